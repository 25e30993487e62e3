#include "view/layers.h"

#include "view/bitmap/bitmap.h"

int TQXImageLayer::Width() const { return fBitmap ? fBitmap->GetWidth() : 0; }
int TQXImageLayer::Height() const { return fBitmap ? fBitmap->GetHeight() : 0; }

void TQXImageLayer::PaintTo(TQXBitmap& dst, const TQXRenderParams& p) {
  if (!fBitmap) return;
  TQXRenderParams q = p;
  q.Transparency = Transparency;
  q.Opacity = Opacity;
  q.Operation = Operation;
  if (UseResampleFilter) q.Filter = ResampleFilter;
  RenderToTQXBitmap(*fBitmap, dst, q);
}
