// Putting one bitmap's pixels onto another: the per-pixel blend operations,
// the rectangle render, the stretch-copy with opacity, the alpha-compositing
// merge, region-of-interest bitmaps and canvases that write themselves back
// into their parent, and alpha edge feathering.
//
// Transparency values are clamped to 0..255 and opacities to 0..1 (NaN = 0)
// wherever they enter, so values read from files can never push a blend
// weight out of range.
#pragma once

#include <cstdint>
#include <memory>

#include "core/geometry.h"
#include "platform/canvas.h"
#include "view/render.h"

// ---- blend operations -------------------------------------------------------

// o = op(s, d) for one pixel (b, g, r alike for the separable operations).
// `row` is the destination row: the interlaced stereo operations take its
// parity. qxlNormal gives s.
TRGB QXBlendPixel(TQXRenderOperation op, TRGB s, TRGB d, int row);
// The same over n pixels: o[i] = op(s[i], d[i]). o may alias s or d.
void QXBlendRow(TQXRenderOperation op, const TRGB* s, const TRGB* d, TRGB* o, int n, int row);
// The name of an operation ("Normal", "Screen" ...), for messages and tests.
const char* QXRenderOperationName(TQXRenderOperation op);

// Transparency and opacity as blends use them.
inline int QXClampTransparency(int64_t t) { return t < 0 ? 0 : (t > 255 ? 255 : int(t)); }
double QXClampOpacity(double opacity);

// ---- renders --------------------------------------------------------------

// RenderToTQXBitmap with no update rectangle and no coordinate tables.
void RenderToTQXBitmapEx(TQXBitmap& src, TQXBitmap& dest, int xDst, int yDst, int dxDst, int dyDst,
                         int xSrc, int ySrc, int dxSrc, int dySrc, bool bEnableAlpha = true,
                         int Transparency = 255, TResampleFilter Filter = rfNone,
                         TQXRenderOperation RenderOperation = qxlNormal, double Opacity = 1.0);

// Copies the source rectangle of src into the destination rectangle of a
// qx24RGB dest (clipped), without blending colours, and writes dest's alpha
// channel (created when missing): the source alpha through the same maps
// times Opacity, limited by Transparency. A qx1g source gives white/black
// (with a filter and a reduction, averaged grays). Without a filter, sources
// of other formats change only the alpha channel. Source indexes are kept
// inside src. Columns map through a 14-bit ratio, rows likewise. With a
// smooth filter (view/resample.h) and a size change, the source rectangle of
// any format is resampled, its alpha channel with it, and copied.
void StretchRectTo(TQXBitmap& src, TQXBitmap& dest, int xDst, int yDst, int dxDst, int dyDst, int xSrc,
                   int ySrc, int dxSrc, int dySrc, TResampleFilter Filter = rfNone, int Transparency = 255,
                   double Opacity = 1.0);

// Source-over compositing of `source` onto `dest` at (DstX, DstY), through
// both alpha channels (dest's is created when missing). DstWidth/DstHeight
// -1 = the source's size; with Resample and another size the source is
// resampled first with ResampleFilter (nearest for rfNone and rfNearest). The rectangle is clipped to both bitmaps. Sources other
// than qx24RGB (alpha channel) and qx32RGB (fourth byte) merge nothing.
void MergeWithAlpha(TQXBitmap& dest, TQXBitmap& source, int DstX = 0, int DstY = 0, int DstWidth = -1,
                    int DstHeight = -1, int Transparency = 255, TResampleFilter ResampleFilter = rfNone,
                    TQXRenderOperation Operation = qxlNormal, bool Resample = false, int SrcX = 0,
                    int SrcY = 0, double Opacity = 1.0);

// ---- regions of interest ----------------------------------------------------

// A bitmap cut from a parent, written back into it when destroyed (or by
// WriteBack): a qx32RGB region is merged with alpha, any other is converted
// to the parent's format and copied. Only the part of the rectangle that
// lies inside the parent is written. The parent must outlive the region.
class TQXROIBitmap : public TQXBitmap {
 public:
  TQXROIBitmap(TQXBitmap* parent, const qx::TRect& rect) : fROIOriginalBitmap(parent), fROIOriginalRect(rect) {}
  ~TQXROIBitmap() override;
  // Writes the region back now; later destruction writes nothing more.
  void WriteBack();
  // Forgets the parent: nothing is written back.
  void Detach() { fROIOriginalBitmap = nullptr; }

  TQXBitmap* fROIOriginalBitmap;
  qx::TRect fROIOriginalRect;  // inclusive corners in the parent
};

// Rect has inclusive corners, in any order. With PerformAlphaCompositing the
// region is a transparent qx32RGB bitmap; otherwise a copy of that part of
// the parent (with its alpha channel), converted to ROIPixelFormat unless it
// is qxnull. Parts outside the parent start black (transparent).
std::unique_ptr<TQXROIBitmap> CreateROIBitmap(TQXBitmap& parent, qx::TRect Rect, TQXPixelFormat ROIPixelFormat,
                                              bool PerformAlphaCompositing);

// A canvas over a region bitmap, in the parent's coordinates. Destroying it
// ends the drawing and writes the region back.
class TQXROICanvas;
std::unique_ptr<TQXROICanvas> CreateROICanvas(TQXBitmap& parent, qx::TRect Rect, bool AntiAlias, bool UseGDIPlus,
                                              bool PerformAlphaCompositing);
std::unique_ptr<TQXROICanvas> CreateROICanvas(TQXBitmap& parent, bool AntiAlias, bool UseGDIPlus,
                                              bool PerformAlphaCompositing);

namespace qx_detail {
struct ROIHolder {
  std::unique_ptr<TQXROIBitmap> fROIBitmap;
};
}  // namespace qx_detail

class TQXROICanvas : private qx_detail::ROIHolder, public qx::TQXCanvas {
 public:
  TQXROICanvas(std::unique_ptr<TQXROIBitmap> roi, bool antialias);
  ~TQXROICanvas() override;
  TQXROIBitmap& ROIBitmap() { return *fROIBitmap; }
};

// ---- feathering ---------------------------------------------------------------

// Ramps the alpha channel up from transparent pixels and from the border by
// max(1, 256 div depth) per pixel (never above a pixel's own alpha), then
// smooths it. A depth <= 0 only smooths. Nothing for an alpha bitmap or a
// bitmap without alpha channel.
void FeatherAlphaEdges(TQXBitmap& bitmap, int iFeatherDepth);
