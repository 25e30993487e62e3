/*
 * Wraps the bitmap's pixels in a QImage without copying them. Draws rc with Source composition so
 * they replace the canvas's pixels, then restores the painter's mode.
 */
#include "platform/blit.h"

#include <QImage>
#include <QPainter>

#include "platform/canvas.h"
#include "bitmap/bitmap.h"

namespace qx {

void BlitBitmap(TQXCanvas& canvas, TQXBitmap& bmp, const TRect& rc) {
  QPainter* p = canvas.Painter();
  const TQXPixelFormat pf = bmp.GetPixelFormat();
  if (!p || rc.IsEmpty() || (pf != qx24RGB && pf != qx32RGB)) return;
  const TQXDrawSurface s = SurfaceOf(bmp);
  if (!s.Bits) return;
  // The image borrows s.Bits; Format_RGB32 takes the fourth byte as opaque.
  const QImage img(s.Bits, s.Width, s.Height, qsizetype(s.Stride),
                   pf == qx24RGB ? QImage::Format_BGR888 : QImage::Format_RGB32);
  const QPainter::CompositionMode mode = p->compositionMode();
  p->setCompositionMode(QPainter::CompositionMode_Source);
  // The painter already carries the canvas origin.
  p->drawImage(QPoint(rc.Left, rc.Top), img, QRect(rc.Left, rc.Top, rc.Width(), rc.Height()));
  p->setCompositionMode(mode);
}

}  // namespace qx
