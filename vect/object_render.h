// Drawing of vector objects: the pieces of geometry and pixel work that the
// layer's draw loop (object_render.cpp) is built from, kept as free functions
// so each can be checked on its own, and the runtime state the loop keeps
// between paints.
//
// Output coordinates are pixels of the bitmap drawn into: bitmap coordinates
// of an object mapped through the view (zoom, scrolling) or, when drawing
// into an image, taken as they are.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "bitmap/pixel_types.h"
#include "core/geometry.h"
#include "vect/vect_types.h"
#include "view/render.h"
#include "view/soft_shadow.h"

class TQuorvexVect;
class TQXBitmap;
struct TQXVObject;
namespace qx {
class TQXCanvas;
}

// Fired around the drawing of each object. destRect is the object's output
// rectangle; drawingAlpha is set on the pass that draws the object's opacity
// mask; setting handled in OnBeforeDrawObject suppresses the built-in drawing
// (OnAfterDrawObject still fires).
using TQXDrawObjectEvent =
    std::function<void(TQuorvexVect* sender, int32_t hobj, TQXBitmap& destination, qx::TQXCanvas& destCanvas,
                       const qx::TRect& destRect, bool drawingAlpha, bool& handled)>;

// What a kind's drawing routine is given: the canvas (and the bitmap under it,
// null while only measuring), the zoom factors from bitmap to output pixels,
// whether this is the mask pass, and the bounds record it grows with
// everything it draws.
struct TQXVDrawPass {
  qx::TQXCanvas* canvas = nullptr;
  TQXBitmap* bitmap = nullptr;
  double zx = 1.0, zy = 1.0;
  bool mask = false;
  bool measuring = false;
  qx::TRect* bounds = nullptr;
  // The part of the bitmap that may change (half-open); null = all of it.
  const qx::TRect* clip = nullptr;
  // Output rectangle of the object: mapped x1, y1, x2, y2.
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // How other points of the object map the same way: through the view (or
  // its layer) when zoomMapping, as they are otherwise; times factor.
  bool zoomMapping = false;
  int factor = 1;
  // Whether the pass records where the object was drawn (drawn points, a
  // label's box): off for the other bands of an object that crosses bands.
  bool keepDrawn = true;
};

// The bounds record's starting value: nothing drawn yet.
constexpr qx::TRect kQXEmptyBounds{2000000000, 2000000000, -2000000000, -2000000000};
inline bool QXBoundsEmpty(const qx::TRect& r) { return r.Left > r.Right || r.Top > r.Bottom; }
inline void QXBoundsAdd(qx::TRect& r, int32_t x, int32_t y) {
  r.Left = std::min(r.Left, x);
  r.Top = std::min(r.Top, y);
  r.Right = std::max(r.Right, x);
  r.Bottom = std::max(r.Bottom, y);
}

// The three vertices of an arrow head at line end (x, y) of a line whose
// other end is (xOther, yOther): base sw wide, height sh along the line. An
// in-arrow has its base on the end and its apex sh inside the line; an
// out-arrow its apex on the end. All zero for qxsNone.
std::array<qx::TPoint, 3> QXArrowHeadPoints(int32_t x, int32_t y, int32_t xOther, int32_t yOther,
                                            TQXVArrowShape shape, int32_t sw, int32_t sh);

// The pen width objects are drawn with: penWidth as it is, or, when widths
// follow the zoom, ceil(max(min(zx, zy) * penWidth, 1)).
int32_t QXEffectivePenWidth(int32_t penWidth, bool zoomObjectsWidth, double zx, double zy);

// Vertex i of a polyline in bitmap coordinates, mapped from its base
// rectangle to its current one (rounding to nearest, ties to even).
qx::TPoint QXPolyVertex(const TQXVObject& rec, int32_t i);
// The first out.size() vertices the same way (out no longer than the
// polyline).
void QXPolyVertices(const TQXVObject& rec, std::span<qx::TPoint> out);

// The highlighter: within rc (inclusive, clamped to the bitmap and ordered)
// the colour channels of a 24- or 32-bit bitmap are ANDed with the colour's,
// or set to them on the mask pass; an 8-bit bitmap takes the colour's blue
// byte. Other formats are left alone.
void QXDrawBoxHighlight(TQXBitmap& bmp, qx::TRect rc, TColor color, bool mask, const qx::TRect* clip = nullptr);

// The frame of an image object: w rings in `color` written into the pixels
// of rc (inclusive, ordered), alpha 255 where the bitmap has an alpha
// channel; rows and columns outside the bitmap (or clip) are skipped. rc
// comes back shrunk by the rings drawn, i.e. what the image fills.
void QXDrawBorderRings(TQXBitmap& bmp, qx::TRect& rc, int32_t w, TColor color, const qx::TRect* clip = nullptr);

// Draws the half-open rc of a 24-bit bitmap with an 8-bit alpha channel (the
// composite cache) at (dx, dy) of a 24- or 32-bit target, clipped to clip
// (half-open) when given: each pixel becomes d + ((a * (o - d)) >> 8) with
// o = op(s, d), the render operation's result. Runs of alpha 0 are skipped
// (they leave the target as it is), so only the spans the object covers are
// blended: the same pixels as rendering the whole rectangle with its alpha.
// scratch is reused from call to call.
void QXCompositeSpans(TQXBitmap& src, const qx::TRect& rc, TQXBitmap& target, int dx, int dy, TQXRenderOperation op,
                      const qx::TRect* clip, std::vector<TRGB>& scratch);

// Runtime drawing state of a layer: the composite cache and the fast mode.
struct TQXVRenderState {
  std::unique_ptr<TQXBitmap> cache;  // 24-bit with an 8-bit alpha channel
  // The supersampled cache's region reduced to output pixels, reused.
  std::unique_ptr<TQXBitmap> halfCache;
  // Part of the cache that may hold something else than black with alpha 0
  // (half-open); everything outside it is clean.
  qx::TRect cacheDirty{};
  std::vector<TRGB> spanScratch;  // the composite's rows of source and target, reused
  // The mask pass is drawn in grey onto this 32-bit picture (the cache's
  // size, black outside the pass being drawn), so it takes the canvas's span
  // drawing rather than the toolkit's painter over a converted copy of an
  // 8-bit surface; its grey goes to the cache's alpha.
  std::unique_ptr<TQXBitmap> maskPicture;
  std::unique_ptr<TQXBitmap> maskLocal;  // the same for one object's mask area, grown as needed
  bool fastDrawing = false;
  bool mouseStableTimer = false;
  int32_t objDrawed = 0;
  int32_t objLockPaint = 0;
  int64_t bandBatches = 0;  // batches of objects drawn in bands (vect/banded_draw.h)
  TQXVRenderState();
  ~TQXVRenderState();
};

// Id of the layer's 50 ms timer that ends fast drawing.
constexpr int kQXMouseStableTimerId = 20;  // clear of the view's own timer ids
constexpr int kQXMouseStableTimerInterval = 50;
