// The draw loop of TQuorvexVect: which objects are drawn where (the view's
// frame, a layer's bitmap, any bitmap on request), the direct path through
// the canvas, the composite path through the off-screen cache (transparency
// of text, blend operations, the highlighter, soft shadows), the per-kind
// drawing and the fast mode of mouse drags.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "core/global_settings.h"
#include "core/qx_round.h"
#include "platform/canvas.h"
#include "vect/banded_draw.h"
#include "vect/quorvex_vect.h"
#include "bitmap/bitmap.h"
#include "view/compositing.h"
#include "view/layers.h"
#include "view/render.h"

using qx::SaturateCast;
using qx::TPoint;
using qx::TQXCanvas;
using qx::TRect;
using qx::Trunc;

namespace {

// Strokes only the runs of consecutive segments that come within `reach` of
// the clip. A long freehand stroke is repainted a small rectangle at a time,
// and stroking thousands of segments outside it would cost more than the
// rest of the frame. A run ends at a vertex farther than `reach` from the
// clip, so its cap or join there stays outside. For solid, opaque pens only:
// a dash pattern would restart at each run, and separate runs would blend
// twice where they cross.
void QXStrokeRunsInClip(TQXCanvas& c, const std::vector<TPoint>& pts, const TRect& clip, int64_t reach) {
  const int64_t l = int64_t(clip.Left) - reach, t = int64_t(clip.Top) - reach;
  const int64_t r = int64_t(clip.Right) + reach, b = int64_t(clip.Bottom) + reach;
  auto touches = [&](size_t i) {
    const TPoint& p = pts[i];
    const TPoint& q = pts[i + 1];
    return std::max(p.X, q.X) >= l && std::min(p.X, q.X) < r && std::max(p.Y, q.Y) >= t && std::min(p.Y, q.Y) < b;
  };
  const size_t n = pts.size();
  size_t i = 0;
  while (i + 1 < n) {
    if (!touches(i)) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i + 1 < n && touches(i)) ++i;
    c.Polyline(std::span<const TPoint>(pts.data() + start, i - start + 1));
  }
}

TRect Intersect(const TRect& a, const TRect& b) {
  return TRect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
               std::min(a.Bottom, b.Bottom)};
}

int32_t Sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

uint8_t LfQuality(TQXFontQuality q) {
  switch (q) {
    case qxfqAntialiased: return qx::ANTIALIASED_QUALITY;
    case qxfqClearType: return qx::CLEARTYPE_QUALITY;
    case qxfqClearTypeNatural: return qx::CLEARTYPE_NATURAL_QUALITY;
    case qxfqDraft: return qx::DRAFT_QUALITY;
    case qxfqNonAntialiased: return qx::NONANTIALIASED_QUALITY;
    case qxfqProof: return qx::PROOF_QUALITY;
    default: return qx::DEFAULT_QUALITY;
  }
}

// A canvas over bmp drawing in the bitmap's own coordinates, clipped to clip
// (half-open) when given. A 32-bit frame is drawn with its fourth byte kept
// opaque: it is not transparency.
std::unique_ptr<TQXCanvas> OpenCanvas(TQXBitmap& bmp, const TRect* clip, bool aa) {
  const TRect whole{0, 0, bmp.GetWidth(), bmp.GetHeight()};
  const TRect r = clip ? Intersect(whole, *clip) : whole;
  std::unique_ptr<TQXCanvas> c;
  if (bmp.GetPixelFormat() == qx32RGB) c = std::make_unique<TQXCanvas>(qx::SurfaceOf(bmp, true), r, aa);
  else c = std::make_unique<TQXCanvas>(bmp, r, aa);
  c->MoveOrigin(-r.Left, -r.Top);
  return c;
}

// A canvas builds its platform pen or brush again after any property of ours
// is set, even to the value it already has. Objects drawn one after another
// mostly share pens and brushes (or parts of them), so the loop sets only
// what differs from what the canvas holds.
void SetPen(qx::TQXPen& p, TPenStyle style, int32_t width, TColor color, int32_t transparency, qx::TPenJoin join) {
  // A system pen left by a wide line goes with the first property set: one
  // is set even when every value agrees.
  if (p.HasHandle() || p.Style() != style) p.SetStyle(style);
  if (p.Width() != double(width)) p.SetWidth(width);
  if (p.Mode() != qx::TPenMode::pmCopy) p.SetMode(qx::TPenMode::pmCopy);
  if (p.Color() != color) p.SetColor(color);
  if (p.Transparency() != std::clamp(transparency, 0, 255)) p.SetTransparency(transparency);
  if (p.LineJoin() != join) p.SetLineJoin(join);
}

void SetJoin(qx::TQXPen& p, qx::TPenJoin join) {
  if (p.HasHandle() || p.LineJoin() != join) p.SetLineJoin(join);
}

// The round-ended system pen of a wide line.
constexpr uint32_t kWideLinePen = qx::PS_GEOMETRIC | qx::PS_SOLID | qx::PS_ENDCAP_ROUND | qx::PS_JOIN_ROUND;

bool HasWideLinePen(const qx::TQXPen& p, int32_t w, TColor color) {
  return p.HasHandle() && p.HandleStyle() == kWideLinePen && p.HandleWidth() == w && p.HandleColor() == color;
}

void SetBrush(qx::TQXBrush& b, TColor color, TBrushStyle style) {
  if (b.Color() != color) b.SetColor(color);
  if (b.Style() != style) b.SetStyle(style);
}

void SetBrushTransparency(qx::TQXBrush& b, int32_t transparency) {
  if (b.Transparency() != std::clamp(transparency, 0, 255)) b.SetTransparency(transparency);
}

// The joins each kind is outlined with.
qx::TPenJoin KindJoin(TQXVObjectKind k) {
  switch (k) {
    case qxkBOX:
    case qxkTEXT:
    case qxkMEMO:
    case qxkRULER:
    case qxkANGLE: return qx::TPenJoin::pjMiter;
    default: return qx::TPenJoin::pjRound;
  }
}

// Whether the kind draws with the object's own brush (every kind that draws).
bool KindTakesBrush(TQXVObjectKind k) {
  switch (k) {
    case qxkLINE:
    case qxkLINELABEL:
    case qxkBOX:
    case qxkELLIPSE:
    case qxkARC:
    case qxkBITMAP:
    case qxkTEXT:
    case qxkMEMO:
    case qxkRULER:
    case qxkANGLE:
    case qxkPOLYLINE:
    case qxkEXTENDED: return true;
    default: return false;
  }
}

// Kinds whose pixels all come from the canvas, inside their rectangle grown
// by the pen (and a line's arrow heads): labels, texts, rulers and plug-ins
// draw beyond it, images and highlighters write pixels themselves.
bool CanvasOnlyKind(const TQXVObject& rec) {
  switch (rec.Kind) {
    case qxkLINE:
    case qxkELLIPSE:
    case qxkARC:
    case qxkPOLYLINE: return true;
    case qxkBOX: return !rec.BoxHighlight;
    default: return false;
  }
}

// Whether r grown by margin meets the half-open rectangle c.
bool Reaches(const TRect& r, int64_t margin, const TRect& c) {
  return int64_t(r.Left) - margin < c.Right && int64_t(r.Right) + margin >= c.Left &&
         int64_t(r.Top) - margin < c.Bottom && int64_t(r.Bottom) + margin >= c.Top;
}

// Whether the draw loop sends the object straight to the target's canvas
// (the alternative being the composite cache).
bool DrawsDirect(const TQXVObject& rec, bool fast, bool targetAlpha) {
  if (fast) return true;
  const bool textKind = rec.Kind == qxkTEXT || rec.Kind == qxkMEMO;
  return !rec.softShadow.Enabled && !rec.BoxHighlight && (rec.Transparency >= 255 || !textKind) &&
         rec.BlendOperation == qxlNormal && !targetAlpha;
}

bool HasImage(TQXVBitmapPool& pool, const TQXVObject& rec) {
  TQXBitmap* b = pool.Get(rec.BitmapIdx);
  return b && b->GetWidth() > 0 && b->GetHeight() > 0;
}

// Fills the half-open rc of the cache black, with alpha 0.
void ClearCache(TQXBitmap& cache, const TRect& rcIn) {
  const TRect rc = Intersect(rcIn, TRect{0, 0, cache.GetWidth(), cache.GetHeight()});
  if (rc.IsEmpty()) return;
  TQXBitmap* a = cache.GetAlphaChannelOpt();
  for (int y = rc.Top; y < rc.Bottom; ++y) {
    std::memset(static_cast<uint8_t*>(cache.GetScanLine(y)) + int64_t(rc.Left) * 3, 0, size_t(rc.Width()) * 3);
    if (a) std::memset(static_cast<uint8_t*>(a->GetScanLine(y)) + rc.Left, 0, size_t(rc.Width()));
  }
}

// Draws the half-open src rectangle of a 24-bit bitmap with an 8-bit alpha
// channel at (dx, dy) of target. This is the one place where the objects'
// pixels meet the picture: the blend operation goes to the compositing code.
void CompositeCache(TQXBitmap& src, const TRect& rc, TQXBitmap& target, int dx, int dy, TQXRenderOperation op,
                    const TRect* clip, std::vector<TRGB>& scratch) {
  if (rc.IsEmpty()) return;
  TQXBitmap* sa = src.GetAlphaChannel();
  sa->SetFull(false);
  TQXBitmap* ta = target.GetAlphaChannelOpt();
  if (ta && !target.GetIsAlpha()) {
    // A target with its own transparency: the object goes over it and the
    // target's alpha grows by the object's.
    MergeWithAlpha(target, src, dx, dy, rc.Width(), rc.Height(), 255, rfNone, op, false, rc.Left, rc.Top);
    return;
  }
  const TQXPixelFormat tf = target.GetPixelFormat();
  if ((tf == qx24RGB || tf == qx32RGB) && sa->GetPixelFormat() == qx8g && sa->GetWidth() == src.GetWidth() &&
      sa->GetHeight() == src.GetHeight()) {
    // Only the object's own spans are blended.
    QXCompositeSpans(src, rc, target, dx, dy, op, clip, scratch);
    return;
  }
  TQXRenderParams p;
  p.xDst = dx;
  p.yDst = dy;
  p.dxDst = rc.Width();
  p.dyDst = rc.Height();
  p.xSrc = rc.Left;
  p.ySrc = rc.Top;
  p.dxSrc = rc.Width();
  p.dySrc = rc.Height();
  p.UpdRect = clip;
  p.EnableAlpha = true;
  p.Operation = op;
  RenderToTQXBitmap(src, target, p);
}

struct HalfSize {
  int w = 0, h = 0;
};

// The supersampled cache region reduced by 2 into the top-left of out:
// colours averaged by their opacity, the opacity averaged. out is reused from
// object to object and grows only when a region needs more than it has; the
// reduced size comes back (0 x 0 when there is nothing).
HalfSize Halve(TQXBitmap& cache, const TRect& rc, std::unique_ptr<TQXBitmap>& out) {
  const int w = rc.Width() / 2, h = rc.Height() / 2;
  if (w <= 0 || h <= 0) return {};
  if (!out || out->GetWidth() < w || out->GetHeight() < h) {
    out = std::make_unique<TQXBitmap>(std::max(w, out ? out->GetWidth() : 0),
                                      std::max(h, out ? out->GetHeight() : 0), qx24RGB);
  }
  TQXBitmap* oa = out->GetAlphaChannel();
  TQXBitmap* ca = cache.GetAlphaChannel();
  for (int y = 0; y < h; ++y) {
    const int sy = rc.Top + 2 * y;
    const uint8_t* s0 = static_cast<const uint8_t*>(cache.GetScanLine(sy));
    const uint8_t* s1 = static_cast<const uint8_t*>(cache.GetScanLine(sy + 1));
    const uint8_t* a0 = static_cast<const uint8_t*>(ca->GetScanLine(sy));
    const uint8_t* a1 = static_cast<const uint8_t*>(ca->GetScanLine(sy + 1));
    uint8_t* d = static_cast<uint8_t*>(out->GetScanLine(y));
    uint8_t* da = static_cast<uint8_t*>(oa->GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      const int sx = rc.Left + 2 * x;
      const int a[4] = {a0[sx], a0[sx + 1], a1[sx], a1[sx + 1]};
      const uint8_t* p[4] = {s0 + sx * 3, s0 + sx * 3 + 3, s1 + sx * 3, s1 + sx * 3 + 3};
      const int sum = a[0] + a[1] + a[2] + a[3];
      for (int ch = 0; ch < 3; ++ch) {
        int v = 0;
        for (int k = 0; k < 4; ++k) v += p[k][ch] * a[k];
        d[x * 3 + ch] = sum ? uint8_t((v + sum / 2) / sum) : 0;
      }
      da[x] = uint8_t((sum + 2) / 4);
    }
  }
  oa->SetFull(false);
  return {w, h};
}

}  // namespace

// What one call of the draw loop shares between its objects.
struct TQuorvexVect::DrawRun {
  bool zoomMapping = true;
  bool regionMode = false;
  int32_t layer = -1;
  bool canvasAA = true;
  const TRect* clip = nullptr;  // half-open part of the target drawn
  TRect clipStore;
  TQXBitmap* target = nullptr;
  std::unique_ptr<TQXCanvas> targetCanvas;
  std::unique_ptr<TQXCanvas> cacheCanvas;
  int cacheF = 0;
  int32_t maskTransparency = 255;  // the object's opacity while the cache draws it at 255
  std::vector<TPoint> polyPts;     // a polyline's output vertices, reused from object to object
  std::vector<TRGB> rowBuffer;     // a row of the picture under a highlighter
  // Objects that draw through the canvas alone and stay clear of the update
  // rectangle keep their bookkeeping (bounds, drawn points, count) but send
  // nothing to the target's canvas: it would clip all of it away, at nearly
  // the cost of drawing it. Only when no event handler looks at the canvas.
  bool cullToClip = false;
  std::unique_ptr<TQXCanvas> idleCanvas;
  TQXCanvas& IdleCanvas() {
    if (!idleCanvas) idleCanvas = std::make_unique<qx::TQXEmptyCanvas>();
    return *idleCanvas;
  }
  // One band of a frame drawn in bands (vect/banded_draw.h): the clip is
  // the band's; only the band that owns an object records where it was
  // drawn (the others keep its bounds here) and counts it.
  bool inBand = false;
  bool owner = true;
  int32_t* drawnCount = nullptr;  // null: the layer's own count
  TRect otherBounds;
  const TRect* ClipFor(int f, TRect& scaled) const {
    if (!clip) return nullptr;
    scaled = TRect{Sat(int64_t(clip->Left) * f), Sat(int64_t(clip->Top) * f), Sat(int64_t(clip->Right) * f),
                   Sat(int64_t(clip->Bottom) * f)};
    return &scaled;
  }
};

// ---------------------------------------------------------------------------
// Settings, coordinates, visibility

int32_t TQuorvexVect::GetObjDrawed() const { return fRender->objDrawed; }
void TQuorvexVect::ObjLockPaint() { ++fRender->objLockPaint; }
void TQuorvexVect::ObjUnLockPaint() {
  if (fRender->objLockPaint > 0) --fRender->objLockPaint;
}
bool TQuorvexVect::GetFastDrawing() const { return fRender->fastDrawing; }

void TQuorvexVect::SetZoomObjectsWidth(bool value) {
  fZoomObjectsWidth = value;
  Update();
}

void TQuorvexVect::SetObjAntialias(bool value) {
  if (fObjAntialias == value) return;
  fObjAntialias = value;
  Update();
}

void TQuorvexVect::SetObjGraphicRender(bool value) {
  fObjGraphicRender = value;
  Update();
}

void TQuorvexVect::SetBitmapResampleFilter(TResampleFilter value) {
  fBitmapResampleFilter = value;
  Update();
}

// With anchoring, an object lives in its layer's pixels and maps through the
// layer's own conversions; otherwise (or for a layer that does not exist)
// through the view's.
TQXLayer* TQuorvexVect::AnchorLayer(int32_t layer) const {
  return fObjAnchorToLayers && layer >= 0 && layer < LayersCount() ? Layer(layer) : nullptr;
}
int32_t TQuorvexVect::ObjToScrX(int32_t x, int32_t layer) {
  TQXLayer* l = AnchorLayer(layer);
  return l ? l->ConvXBmp2Scr(x) : XBmp2Scr(x, false);
}
int32_t TQuorvexVect::ObjToScrY(int32_t y, int32_t layer) {
  TQXLayer* l = AnchorLayer(layer);
  return l ? l->ConvYBmp2Scr(y) : YBmp2Scr(y, false);
}
int32_t TQuorvexVect::ScrToObjX(int32_t x, int32_t layer) {
  TQXLayer* l = AnchorLayer(layer);
  return l ? l->ConvXScr2Bmp(x) : XScr2Bmp(x, false);
}
int32_t TQuorvexVect::ScrToObjY(int32_t y, int32_t layer) {
  TQXLayer* l = AnchorLayer(layer);
  return l ? l->ConvYScr2Bmp(y) : YScr2Bmp(y, false);
}

bool TQuorvexVect::IntersectsView(const TRect& r, int f, int32_t layer) {
  int64_t x = GetOffsetX(), y = GetOffsetY(), w = GetExtentX(), h = GetExtentY();
  if (TQXLayer* l = AnchorLayer(layer); l && l->fDrawingInfo.WidthDst > 0 && l->fDrawingInfo.HeightDst > 0) {
    // Where the layer was last drawn.
    x = l->fDrawingInfo.XDst;
    y = l->fDrawingInfo.YDst;
    w = l->fDrawingInfo.WidthDst;
    h = l->fDrawingInfo.HeightDst;
  }
  const int64_t left = x * f, top = y * f, right = (x + w) * f, bottom = (y + h) * f;
  return r.Left < right && r.Right > left && r.Top < bottom && r.Bottom > top;
}

bool TQuorvexVect::ObjIsVisible(int32_t hobj) {
  if (fAllObjectsHidden) return false;
  TQXVObject& rec = GetObjRecord(hobj);
  if (rec.BoxHighlight) rec.PenWidth = 1;
  if (!(rec.Style & qxvsVisible)) return false;
  const double zx = GetZoomX() / 100, zy = GetZoomY() / 100;
  const int32_t w = QXEffectivePenWidth(rec.PenWidth, fZoomObjectsWidth, zx, zy);
  const int32_t X1 = ObjToScrX(rec.x1, rec.Layer), Y1 = ObjToScrY(rec.y1, rec.Layer);
  const int32_t X2 = ObjToScrX(Sat(int64_t(rec.x2) + 1), rec.Layer), Y2 = ObjToScrY(Sat(int64_t(rec.y2) + 1), rec.Layer);
  const TRect r{Sat(int64_t(std::min(X1, X2)) - w), Sat(int64_t(std::min(Y1, Y2)) - w), Sat(int64_t(std::max(X1, X2)) + w),
                Sat(int64_t(std::max(Y1, Y2)) + w)};
  return IntersectsView(r, 1, rec.Layer);
}

// ---------------------------------------------------------------------------
// Painting hooks

void TQuorvexVect::PaintToEx(TQXBitmap& bmp, const TRect* updRect, bool drawBackground, bool drawGadgets) {
  // The count covers the whole frame, anchored objects included.
  fRender->objDrawed = 0;
  if (PaintFromInteractionCache(bmp, updRect, drawBackground, drawGadgets)) return;
  TQuorvexView::PaintToEx(bmp, updRect, drawBackground, drawGadgets);
}

void TQuorvexVect::AfterDrawLayer(int layerIndex, TQXBitmap& bmp, const TRect* updRect) {
  TQuorvexView::AfterDrawLayer(layerIndex, bmp, updRect);
  if (fObjAnchorToLayers && fRender->objLockPaint == 0)
    DrawObjects(true, bmp, false, layerIndex, -3, fObjAntialias, updRect);
}

void TQuorvexVect::AfterDrawLayers(TQXBitmap& bmp, const TRect* updRect, bool drawBackground, bool drawGadgets) {
  TQuorvexView::AfterDrawLayers(bmp, updRect, drawBackground, drawGadgets);
  if (fRender->objLockPaint == 0 && (drawBackground || drawGadgets || GetObjectsCount() > 0))
    PaintObjectsOverlay(bmp, updRect);
  // Grips go over the objects of every frame.
  if (drawGadgets) DrawObjectGrips(bmp);
}

void TQuorvexVect::PaintObjectsOverlay(TQXBitmap& bitmap, const TRect* updRect) {
  if (!fObjAnchorToLayers) {
    fRender->objDrawed = 0;
    DrawObjects(true, bitmap, false, -1, -3, fObjAntialias, updRect);
  }
  // Polyline edit points of the one selected polyline.
  if ((fMouseInteractVt & QXMouseInteract(miEditPolyline)) && fSelObj.size() == 1 && IsObjectAlive(fSelObj[0])) {
    TQXVObject& rec = fObjHeap[size_t(fSelObj[0])];
    if (rec.Kind == qxkPOLYLINE && !rec.DrawnPoints.empty()) {
      auto c = OpenCanvas(bitmap, updRect, false);
      c->Pen().SetStyle(TPenStyle::psSolid);
      c->Pen().SetWidth(1);
      c->Pen().SetColor(clBlack);
      c->Brush().SetStyle(TBrushStyle::bsSolid);
      c->Brush().SetColor(255);
      for (const TPoint& p : rec.DrawnPoints) c->Ellipse(p.X - 3, p.Y - 3, p.X + 3, p.Y + 3);
    }
  }
}

// The platform reports buttons as logical ones: the left button is the
// primary one, whether or not the system swaps them.
bool TQuorvexVect::PrimaryButtonDown() const { return Host() && Host()->GetKeyState(qx::VK_LBUTTON) < 0; }

void TQuorvexVect::Paint() {
  TQXVRenderState& rs = *fRender;
  // A drag starts: draw fast until the button has been up for a tick.
  if (!rs.mouseStableTimer && !rs.fastDrawing && PrimaryButtonDown()) {
    rs.fastDrawing = true;
    rs.mouseStableTimer = true;
    Host()->SetTimer(kQXMouseStableTimerId, kQXMouseStableTimerInterval, true);
  }
  TQuorvexView::Paint();
}

void TQuorvexVect::TimerTick(int id) {
  if (id != kQXMouseStableTimerId) {
    TQuorvexView::TimerTick(id);
    return;
  }
  TQXVRenderState& rs = *fRender;
  // The same button the start tested: a swapped mouse ends its drags too.
  if (PrimaryButtonDown()) return;
  rs.mouseStableTimer = false;
  if (Host()) Host()->SetTimer(kQXMouseStableTimerId, kQXMouseStableTimerInterval, false);
  if (rs.fastDrawing) {
    rs.fastDrawing = false;
    Update();
  }
}

// ---------------------------------------------------------------------------
// Drawing into bitmaps

namespace {

// Restores the settings a bitmap drawing changes for its duration.
struct SavedDrawSettings {
  bool& graphicRender;
  bool& fast;
  bool gr, fd;
  SavedDrawSettings(bool& g, bool& f) : graphicRender(g), fast(f), gr(g), fd(f) {}
  ~SavedDrawSettings() {
    graphicRender = gr;
    fast = fd;
  }
};

// The largest image the drawing allocates for an empty target.
constexpr int64_t kMaxAllocatedPixels = int64_t(1) << 28;

}  // namespace

void TQuorvexVect::DrawToBitmap(int32_t which, TQXBitmap& target, bool antialias, bool adapt, int32_t layer) {
  SavedDrawSettings saved(fObjGraphicRender, fRender->fastDrawing);
  if (antialias) fObjGraphicRender = true;
  fRender->fastDrawing = false;
  if (adapt && target.GetPixelFormat() != qx24RGB && !target.IsEmpty()) target.SetPixelFormat(qx24RGB);
  if (target.GetWidth() <= 0 || target.GetHeight() <= 0) {
    // Extents of what can be drawn: a polyline that has no vertices (placing
    // abandoned) carries a sentinel rectangle and is never drawn.
    int64_t R = 0, B = 0;
    auto take = [&](const TQXVObject& r) {
      if (r.Kind == qxkPOLYLINE && r.PolyPoints.empty()) return;
      R = std::max<int64_t>(R, int64_t(std::max(r.x1, r.x2)) + 1);
      B = std::max<int64_t>(B, int64_t(std::max(r.y1, r.y2)) + 1);
    };
    if (which == -3) {
      for (int32_t h : fObj) take(fObjHeap[size_t(h)]);
    } else {
      take(GetObjRecord(which));
    }
    if (R <= 0 || B <= 0 || R * B > kMaxAllocatedPixels) return;
    const TQXPixelFormat pf = target.GetPixelFormat() == qxnull ? qx24RGB : target.GetPixelFormat();
    if (!target.Allocate(int(R), int(B), pf)) return;
    target.Fill(double(clWhite));
  }
  DrawObjects(false, target, true, layer, which, antialias, nullptr);
}

void TQuorvexVect::DrawObjectsToBitmap(TQXBitmap& target, bool Antialias, bool AdaptBitmapPixelFormat) {
  DrawToBitmap(-3, target, Antialias, AdaptBitmapPixelFormat, -1);
}

void TQuorvexVect::DrawOneObjectToBitmap(int32_t hobj, TQXBitmap& target, bool Antialias, bool AdaptBitmapPixelFormat) {
  GetObjRecord(hobj);  // a bad handle raises
  if (hobj == -2) hobj = GetObjHeapCount() - 1;
  DrawToBitmap(hobj, target, Antialias, AdaptBitmapPixelFormat, -1);
}

void TQuorvexVect::CopyObjectsToBack(bool Antialias, bool AdaptBitmapPixelFormat) {
  CopyObjectToBack(-3, Antialias, AdaptBitmapPixelFormat);
}

void TQuorvexVect::CopyObjectToBack(int32_t hobj, bool Antialias, bool AdaptBitmapPixelFormat) {
  std::vector<int32_t> handles;
  if (hobj == -9) {
    handles = fSelObj;
  } else if (hobj == -3) {
    handles.push_back(-3);
  } else {
    GetObjRecord(hobj);
    handles.push_back(hobj == -2 ? GetObjHeapCount() - 1 : hobj);
  }
  for (int32_t h : handles) {
    if (fObjAnchorToLayers) {
      for (int i = 0; i < LayersCount(); ++i) {
        auto* il = dynamic_cast<TQXImageLayer*>(Layer(i));
        if (il && il->Bitmap()) DrawToBitmap(h, *il->Bitmap(), Antialias, AdaptBitmapPixelFormat, i);
      }
    } else {
      DrawToBitmap(h, *GetBitmap(), Antialias, AdaptBitmapPixelFormat, -1);
    }
  }
  Update();
  ImageChange(2);
}

// ---------------------------------------------------------------------------
// The draw loop

void TQuorvexVect::DrawObjects(bool zoomMapping, TQXBitmap& target, bool regionMode, int32_t layer, int32_t which,
                               bool antialias, const TRect* updRect) {
  if (fAllObjectsHidden) return;
  if (target.GetWidth() <= 0 || target.GetHeight() <= 0) return;
  DrawRun run;
  run.zoomMapping = zoomMapping;
  run.regionMode = regionMode;
  run.layer = layer;
  run.target = &target;
  if (updRect) {
    run.clipStore = *updRect;
    run.clip = &run.clipStore;
  }
  const bool fast = fRender->fastDrawing && fObjEnableFastDrawing;
  const bool gdiPlus = QXGlobalSettings().UseGDIPlus;
  run.canvasAA = gdiPlus && fObjAntialias && !fast;
  const bool supersample = fObjGraphicRender && GetObjectsCount() > 0 && !gdiPlus && !fast;
  const int f = supersample && antialias ? 2 : 1;
  const bool targetAlpha = target.HasAlphaChannel();
  run.cullToClip = updRect && zoomMapping && !regionMode && !OnBeforeDrawObject && !OnAfterDrawObject;

  auto one = [&](int32_t h) {
    TQXVObject& rec = fObjHeap[size_t(h)];
    // Objects of other layers and hidden ones cost nothing.
    if (fObjAnchorToLayers && layer >= 0 && rec.Layer != layer) return;
    if (!(rec.Style & qxvsVisible)) return;
    if (supersample) DrawObjectThroughCache(run, rec, h, target, f);
    else if (DrawsDirect(rec, fast, targetAlpha)) DrawObject(run, rec, h, target, 1, false, true, nullptr);
    else DrawObjectThroughCache(run, rec, h, target, 1);
  };
  if (which == -3) {
    // A frame of a mouse step starts from the kept picture of the objects
    // below the first one the mouse changes, or keeps that picture as it
    // passes there (vect/interaction_cache.h).
    TQXVInteractionCache& ic = *fICache;
    const bool frame = (ic.building || ic.drawing) && &target == &BackBuffer();
    size_t from = 0;
    if (frame && ic.drawing) {
      from = std::min(ic.from, fObj.size());
      fRender->objDrawed = ic.objDrawed;
    }
    // A handler may change the order while it runs: walk a copy.
    const std::vector<int32_t> order(fObj.begin() + static_cast<std::ptrdiff_t>(from), fObj.end());
    // A whole frame goes to the bands when nothing asks for one thread.
    if (!updRect && zoomMapping && !regionMode && !supersample && !OnBeforeDrawObject && !OnAfterDrawObject &&
        DrawOrderInBands(run, order, frame && ic.building ? ic.from : SIZE_MAX, fast, one))
      return;
    for (size_t i = 0; i < order.size(); ++i) {
      if (frame && ic.building && i == ic.from) KeepInteractionPicture(target);
      if (IsObjectAlive(order[i])) one(order[i]);
    }
    if (frame && ic.building && ic.from >= order.size()) KeepInteractionPicture(target);
  } else if (IsObjectAlive(which)) {
    one(which);
  }
}

bool TQuorvexVect::DrawObject(DrawRun& run, TQXVObject& rec, int32_t hobj, TQXBitmap& bmp, int f, bool mask,
                              bool blendImages, TQXCanvas* canvas) {
  if (fAllObjectsHidden) return false;
  if (fObjAnchorToLayers && run.layer >= 0 && rec.Layer != run.layer) return false;
  double zx = run.zoomMapping ? GetZoomX() / 100 : 1.0, zy = run.zoomMapping ? GetZoomY() / 100 : 1.0;
  if (f > 1) {
    zx *= f;
    zy *= f;
  }
  // The object's layer (or the view) maps all its coordinates: looked up once.
  TQXLayer* const mapLayer = run.zoomMapping ? AnchorLayer(rec.Layer) : nullptr;
  auto mapX = [&](int64_t x) {
    const int32_t v = Sat(x);
    if (!run.zoomMapping) return Sat(int64_t(v) * f);
    return Sat(int64_t(mapLayer ? mapLayer->ConvXBmp2Scr(v) : XBmp2Scr(v, false)) * f);
  };
  auto mapY = [&](int64_t y) {
    const int32_t v = Sat(y);
    if (!run.zoomMapping) return Sat(int64_t(v) * f);
    return Sat(int64_t(mapLayer ? mapLayer->ConvYBmp2Scr(v) : YBmp2Scr(v, false)) * f);
  };
  TQXVDrawPass pass;
  pass.x1 = mapX(rec.x1);
  pass.y1 = mapY(rec.y1);
  pass.x2 = mapX(rec.x2);
  pass.y2 = mapY(rec.y2);
  const int32_t x2p = mapX(int64_t(rec.x2) + 1), y2p = mapY(int64_t(rec.y2) + 1);
  if (rec.BoxHighlight) rec.PenWidth = 1;
  const int32_t w = QXEffectivePenWidth(rec.PenWidth, fZoomObjectsWidth, zx, zy);
  if (rec.Kind == qxkBITMAP) {
    // The image covers whole zoomed pixels.
    if (zx != 1) pass.x2 = x2p - 1;
    if (zy != 1) pass.y2 = y2p - 1;
  }
  TRect& plim = run.owner ? rec.plim : run.otherBounds;
  plim = kQXEmptyBounds;
  if (run.owner) rec.pwidth = w;
  if (!(rec.Style & qxvsVisible)) return false;
  const bool lineKind = rec.Kind == qxkLINE || rec.Kind == qxkLINELABEL;
  if (run.zoomMapping) {
    // Culling: the object's box with its pen (and arrow heads) against the image area.
    int64_t g = w;
    if (lineKind)
      g += qx::Trunc64(std::ceil(std::max(std::abs(double(rec.ShapeWidth)), std::abs(double(rec.ShapeHeight))) *
                                 std::max(zx, zy)));
    const TRect r{Sat(std::min<int64_t>(pass.x1, std::min(pass.x2, x2p)) - g),
                  Sat(std::min<int64_t>(pass.y1, std::min(pass.y2, y2p)) - g),
                  Sat(std::max<int64_t>(pass.x1, std::max(pass.x2, x2p)) + g + 1),
                  Sat(std::max<int64_t>(pass.y1, std::max(pass.y2, y2p)) + g + 1)};
    if (!IntersectsView(rec.Kind == qxkRULER || rec.Kind == qxkANGLE ? MeasureCullRect(rec, r, f, zx, zy) : r, f,
                        rec.Layer))
      return false;
    // A polyline's vertices may stray from its rectangle: it is judged once
    // they are mapped.
    if (run.cullToClip && !canvas && rec.Kind != qxkPOLYLINE && CanvasOnlyKind(rec) && run.clip && f == 1 &&
        !Reaches(r, 2, *run.clip))
      canvas = &run.IdleCanvas();
  }

  TRect scaledClip;
  const TRect* clip = run.ClipFor(f, scaledClip);
  std::unique_ptr<TQXCanvas> own;
  TRect regionClip;
  if (!canvas) {
    if (run.regionMode) {
      // Only the object's grown extent is opened: the pen on each side, and
      // the arrow heads of a line, which stand out of its rectangle.
      const TRect e = GetObjectExtent(hobj);
      int64_t g = 2 * int64_t(w) + 1;
      if (lineKind)
        g += qx::Trunc64(std::ceil(std::max(std::abs(double(rec.ShapeWidth)), std::abs(double(rec.ShapeHeight))) *
                                   std::max(zx, zy)));
      regionClip = TRect{Sat(int64_t(mapX(e.Left)) - g), Sat(int64_t(mapY(e.Top)) - g),
                         Sat(int64_t(mapX(int64_t(e.Right) + 1)) + g), Sat(int64_t(mapY(int64_t(e.Bottom) + 1)) + g)};
      if (clip) regionClip = Intersect(regionClip, *clip);
      regionClip = Intersect(regionClip, TRect{0, 0, bmp.GetWidth(), bmp.GetHeight()});
      if (regionClip.IsEmpty()) return false;
      own = OpenCanvas(bmp, &regionClip, run.canvasAA);
      canvas = own.get();
      clip = &regionClip;
    } else {
      if (!run.targetCanvas) run.targetCanvas = OpenCanvas(bmp, clip, run.canvasAA);
      canvas = run.targetCanvas.get();
    }
  }
  canvas->SetAntialias(run.canvasAA);
  qx::TQXPen& pen = canvas->Pen();
  qx::TQXBrush& brush = canvas->Brush();
  const bool handlers = OnBeforeDrawObject || OnAfterDrawObject;
  if (handlers) {
    // A handler finds the canvas as the object's drawing starts: the pen with
    // round joins, no brush yet.
    SetPen(pen, rec.PenStyle, w, rec.PenColor, rec.Transparency, qx::TPenJoin::pjRound);
    SetBrushTransparency(brush, rec.Transparency);
    if (brush.Style() != TBrushStyle::bsClear) brush.SetStyle(TBrushStyle::bsClear);
  } else {
    // Nothing looks in between: the pen and brush go straight to what the
    // kind draws with, and a wide line keeps the system pen it shares with
    // the line before.
    const int32_t t = std::clamp(rec.Transparency, 0, 255);
    if (!(lineKind && w > 1 && HasWideLinePen(pen, w, rec.PenColor) && pen.Mode() == qx::TPenMode::pmCopy &&
          pen.Transparency() == t))
      SetPen(pen, rec.PenStyle, w, rec.PenColor, t, KindJoin(rec.Kind));
    SetBrushTransparency(brush, t);
    if (KindTakesBrush(rec.Kind)) SetBrush(brush, rec.BrushColor, rec.BrushStyle);
    else if (brush.Style() != TBrushStyle::bsClear) brush.SetStyle(TBrushStyle::bsClear);
  }

  pass.canvas = canvas;
  pass.bitmap = &bmp;
  pass.zx = zx;
  pass.zy = zy;
  pass.mask = mask;
  pass.bounds = &plim;
  pass.keepDrawn = run.owner;
  pass.clip = clip;
  pass.zoomMapping = run.zoomMapping;
  pass.factor = f;
  const TRect destRect{pass.x1, pass.y1, pass.x2, pass.y2};
  bool handled = false;
  if (OnBeforeDrawObject) OnBeforeDrawObject(this, hobj, bmp, *canvas, destRect, mask, handled);
  QXBoundsAdd(plim, pass.x1, pass.y1);
  QXBoundsAdd(plim, pass.x2, pass.y2);
  if (!handled) {
    DrawKind(run, pass, rec, hobj, f, blendImages, w, x2p, y2p);
    if (!mask && run.owner) ++(run.drawnCount ? *run.drawnCount : fRender->objDrawed);
  }
  if (OnAfterDrawObject) OnAfterDrawObject(this, hobj, bmp, *canvas, destRect, mask, handled);
  QXBoundsAdd(plim, pass.x1, pass.y1);
  QXBoundsAdd(plim, pass.x2, pass.y2);
  return true;
}

void TQuorvexVect::DrawKind(DrawRun& run, TQXVDrawPass& pass, TQXVObject& rec, int32_t hobj, int f, bool blendImages,
                            int32_t w, int32_t x2p, int32_t y2p) {
  TQXCanvas& c = *pass.canvas;
  qx::TRect& b = *pass.bounds;
  auto brush = [&] { SetBrush(c.Brush(), rec.BrushColor, rec.BrushStyle); };
  switch (rec.Kind) {
    case qxkLINE:
    case qxkLINELABEL: {
      if (w > 1 && !HasWideLinePen(c.Pen(), w, rec.PenColor)) c.Pen().SetHandle(kWideLinePen, w, rec.PenColor);
      c.Line(pass.x1, pass.y1, pass.x2, pass.y2);
      QXBoundsAdd(b, pass.x1, pass.y1);
      QXBoundsAdd(b, pass.x2, pass.y2);
      const int32_t sw = Trunc(rec.ShapeWidth * pass.zx), sh = Trunc(rec.ShapeHeight * pass.zy);
      brush();
      auto end = [&](int32_t x, int32_t y, int32_t xo, int32_t yo, TQXVArrowShape s) {
        if (s != qxsInArrow && s != qxsOutArrow) return;
        const auto pts = QXArrowHeadPoints(x, y, xo, yo, s, sw, sh);
        c.Polygon(pts);
        for (const TPoint& p : pts) QXBoundsAdd(b, p.X, p.Y);
      };
      end(pass.x1, pass.y1, pass.x2, pass.y2, rec.BeginShape);
      end(pass.x2, pass.y2, pass.x1, pass.y1, rec.EndShape);
      if (rec.Kind == qxkLINELABEL) DrawLineLabel(pass, rec, run.zoomMapping, f);
      break;
    }
    case qxkBOX:
      brush();
      SetJoin(c.Pen(), qx::TPenJoin::pjMiter);
      if (rec.BoxHighlight) {
        QXDrawBoxHighlight(*pass.bitmap, TRect{pass.x1, pass.y1, x2p - 1, y2p - 1}, rec.BrushColor, pass.mask,
                           pass.clip);
      } else {
        c.Rectangle(pass.x1, pass.y1, x2p, y2p);
      }
      QXBoundsAdd(b, pass.x1, pass.y1);
      QXBoundsAdd(b, x2p, y2p);
      break;
    case qxkELLIPSE:
      brush();
      c.Ellipse(pass.x1, pass.y1, x2p, y2p);
      QXBoundsAdd(b, pass.x1, pass.y1);
      QXBoundsAdd(b, x2p, y2p);
      break;
    case qxkARC: {
      brush();
      const double rx = (double(pass.x2) - pass.x1) / 2, ry = (double(pass.y2) - pass.y1) / 2;
      const int32_t sx = Sat(pass.x1 + int64_t(Trunc(rx + std::cos(rec.a1) * rx)));
      const int32_t sy = Sat(pass.y1 + int64_t(Trunc(ry + std::sin(rec.a1) * ry)));
      const int32_t ex = Sat(pass.x1 + int64_t(Trunc(rx + std::cos(rec.a2) * rx)));
      const int32_t ey = Sat(pass.y1 + int64_t(Trunc(ry + std::sin(rec.a2) * ry)));
      c.Arc(pass.x1, pass.y1, x2p, y2p, sx, sy, ex, ey);
      QXBoundsAdd(b, pass.x1, pass.y1);
      QXBoundsAdd(b, x2p, y2p);
      break;
    }
    case qxkBITMAP:
      brush();
      if (!pass.mask) DrawBitmapObject(&run, pass, rec, blendImages, w);
      break;
    case qxkTEXT:
    case qxkMEMO:
      SetJoin(c.Pen(), qx::TPenJoin::pjMiter);
      brush();
      if (rec.MemoHasBitmap && !pass.mask) DrawBitmapObject(&run, pass, rec, blendImages, w);
      if (rec.Kind == qxkTEXT) DrawTextObject(pass, rec, hobj);
      else DrawMemoObject(pass, rec, hobj);
      break;
    case qxkRULER:
      SetJoin(c.Pen(), qx::TPenJoin::pjMiter);
      brush();
      DrawRulerObject(pass, rec, hobj);
      break;
    case qxkANGLE:
      SetJoin(c.Pen(), qx::TPenJoin::pjMiter);
      brush();
      DrawAngleObject(pass, rec, hobj);
      break;
    case qxkPOLYLINE: {
      brush();
      SetJoin(c.Pen(), qx::TPenJoin::pjRound);
      const int32_t n = rec.PolyPointsCount();
      if ((rec.PolyBaseX1 == rec.PolyBaseX2 && rec.PolyBaseY1 == rec.PolyBaseY2) || n <= 0) break;
      std::vector<TPoint>& pts = run.polyPts;
      pts.resize(static_cast<size_t>(n));
      QXPolyVertices(rec, pts);
      TQXLayer* const mapLayer = run.zoomMapping ? AnchorLayer(rec.Layer) : nullptr;
      for (TPoint& p : pts) {
        if (run.zoomMapping) {
          p.X = mapLayer ? mapLayer->ConvXBmp2Scr(p.X) : XBmp2Scr(p.X, false);
          p.Y = mapLayer ? mapLayer->ConvYBmp2Scr(p.Y) : YBmp2Scr(p.Y, false);
        }
        p = TPoint{Sat(int64_t(p.X) * f), Sat(int64_t(p.Y) * f)};
        QXBoundsAdd(b, p.X, p.Y);
      }
      TRect scaledClip;
      const TRect* clip = run.ClipFor(f, scaledClip);
      if (run.cullToClip && clip && pass.canvas == run.targetCanvas.get() && !Reaches(b, int64_t(w) * f + 2, *clip)) {
        // Clear of the update rectangle: only the drawn points are wanted.
      } else if (rec.PolyClosed) c.Polygon(pts);
      else if (clip && !run.inBand && n > 64 && rec.PenStyle == TPenStyle::psSolid && rec.Transparency >= 255)
        QXStrokeRunsInClip(c, pts, *clip, int64_t(w) * f + 2);
      else c.Polyline(pts);
      // Hit testing and the edit points work in client pixels: only a pass
      // through the view's mapping says where the vertices are on screen.
      if (run.zoomMapping && !pass.mask && pass.keepDrawn) {
        rec.DrawnPoints.resize(pts.size());
        for (size_t i = 0; i < pts.size(); ++i) rec.DrawnPoints[i] = TPoint{pts[i].X / f, pts[i].Y / f};
      }
      break;
    }
    case qxkEXTENDED:
      brush();
      if (rec.extendedObject)
        rec.extendedObject->Draw(*pass.bitmap, pass.x1, pass.y1, pass.x2, pass.y2, pass.mask, pass.zx, pass.zy);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// The composite path

void TQuorvexVect::DrawObjectThroughCache(DrawRun& run, TQXVObject& rec, int32_t hobj, TQXBitmap& target, int f) {
  const int W = int(std::min<int64_t>(int64_t(target.GetWidth()) * f, INT32_MAX));
  const int H = int(std::min<int64_t>(int64_t(target.GetHeight()) * f, INT32_MAX));
  TQXVRenderState& rs = *fRender;
  if (!rs.cache || rs.cache->GetWidth() != W || rs.cache->GetHeight() != H) {
    run.cacheCanvas.reset();
    rs.cache = std::make_unique<TQXBitmap>();
    if (!rs.cache->Allocate(W, H, qx24RGB)) {
      rs.cache.reset();
      return;
    }
    rs.cache->SetOrigin(qxboTOPLEFT);
    rs.cache->Fill(0.0);
    rs.cache->GetAlphaChannel()->Fill(0.0);
    rs.cacheDirty = TRect{};
  }
  TQXBitmap& cache = *rs.cache;
  TQXBitmap& alpha = *cache.GetAlphaChannel();
  if (run.cacheF != f) {
    run.cacheCanvas.reset();
    run.cacheF = f;
  }
  // Only what the previous object left behind is cleared.
  ClearCache(cache, rs.cacheDirty);
  rs.cacheDirty = TRect{};
  const TRect whole{0, 0, W, H};
  TRect scaledClip;
  const TRect* clip = run.ClipFor(f, scaledClip);

  if (rec.BoxHighlight) {
    // The picture under the box, which the highlighter then tints.
    const int32_t tx1 = run.zoomMapping ? ObjToScrX(rec.x1, rec.Layer) : rec.x1;
    const int32_t ty1 = run.zoomMapping ? ObjToScrY(rec.y1, rec.Layer) : rec.y1;
    const int32_t tx2 = run.zoomMapping ? ObjToScrX(Sat(int64_t(rec.x2) + 1), rec.Layer) : Sat(int64_t(rec.x2) + 1);
    const int32_t ty2 = run.zoomMapping ? ObjToScrY(Sat(int64_t(rec.y2) + 1), rec.Layer) : Sat(int64_t(rec.y2) + 1);
    TRect t{std::min(tx1, tx2), std::min(ty1, ty2), std::max(tx1, tx2), std::max(ty1, ty2)};
    t = Intersect(t, TRect{0, 0, target.GetWidth(), target.GetHeight()});
    if (run.clip) t = Intersect(t, *run.clip);
    if (!t.IsEmpty()) {
      std::vector<TRGB>& row = run.rowBuffer;
      row.resize(size_t(t.Width()));
      for (int y = t.Top; y < t.Bottom; ++y) {
        for (int x = t.Left; x < t.Right; ++x) row[size_t(x - t.Left)] = target.GetPixels(x, y);
        for (int sy = 0; sy < f; ++sy) {
          TRGB* d = static_cast<TRGB*>(cache.GetScanLine(y * f + sy));
          for (int x = t.Left; x < t.Right; ++x)
            for (int sx = 0; sx < f; ++sx) d[x * f + sx] = row[size_t(x - t.Left)];
        }
      }
      rs.cacheDirty = TRect{t.Left * f, t.Top * f, t.Right * f, t.Bottom * f};
    }
  }

  struct Restore {
    TQXVObject& r;
    int32_t t;
    TColor pen, brush, label, memo;
    ~Restore() {
      r.Transparency = t;
      r.PenColor = pen;
      r.BrushColor = brush;
      r.LabelBrushColor = label;
      r.MemoBorderColor = memo;
    }
  } restore{rec, rec.Transparency, rec.PenColor, rec.BrushColor, rec.LabelBrushColor, rec.MemoBorderColor};
  // Opacity outside 0..255 would spill into the other channels of the grey.
  const int32_t t = std::clamp(rec.Transparency, 0, 255);
  run.maskTransparency = t;
  rec.Transparency = 255;
  if (!run.cacheCanvas) run.cacheCanvas = OpenCanvas(cache, clip, run.canvasAA);
  const bool drawn = DrawObject(run, rec, hobj, cache, f, false, false, run.cacheCanvas.get());
  // An extended object may draw anywhere: its whole cache is cleared next time.
  if (rec.Kind == qxkEXTENDED) rs.cacheDirty = whole;
  // Nothing drawn: nothing to compose, and no sentinel bounds to compose over.
  if (!drawn || QXBoundsEmpty(rec.plim)) return;
  const bool image = rec.Kind == qxkBITMAP && HasImage(fBitmaps, rec);
  TRect firstBounds = rec.plim;
  const int32_t pw = rec.pwidth;
  if (!image) {
    const TColor grey = TColor(t) | (TColor(t) << 8) | (TColor(t) << 16);
    rec.PenColor = rec.BrushColor = rec.LabelBrushColor = rec.MemoBorderColor = grey;
    // The mask canvas covers only what the colour pass touched: an 8-bit
    // surface is drawn through a copy of the canvas's area.
    const int64_t mg = int64_t(std::max(pw, 0)) + 2;
    TRect maskArea = Intersect(TRect{Sat(rec.plim.Left - mg), Sat(rec.plim.Top - mg), Sat(rec.plim.Right + mg + 1),
                                     Sat(rec.plim.Bottom + mg + 1)},
                               whole);
    if (clip) maskArea = Intersect(maskArea, *clip);
    if (rec.Kind == qxkEXTENDED || maskArea.IsEmpty()) maskArea = clip ? Intersect(*clip, whole) : whole;
    // Kinds that draw only through the canvas get a picture the size of
    // their mask area, which stays in the processor's caches from object to
    // object; the others (a highlighter or an extended object writes the
    // bitmap itself, a measure sizes itself on it) one the cache's size.
    const bool local = !rec.BoxHighlight && rec.Kind != qxkEXTENDED && rec.Kind != qxkRULER && rec.Kind != qxkANGLE;
    const int mw = maskArea.Width(), mh = maskArea.Height();
    std::unique_ptr<TQXBitmap>& held = local ? rs.maskLocal : rs.maskPicture;
    const int needW = local ? mw : W, needH = local ? mh : H;
    if (!held || held->GetWidth() < needW || held->GetHeight() < needH || (!local && held->GetWidth() != W) ||
        (!local && held->GetHeight() != H)) {
      const int aw = local && held ? std::max(needW, held->GetWidth()) : needW;
      const int ah = local && held ? std::max(needH, held->GetHeight()) : needH;
      held = std::make_unique<TQXBitmap>();
      if (!held->Allocate(aw, ah, qx32RGB)) {
        held.reset();
        return;
      }
      held->SetOrigin(qxboTOPLEFT);
      held->Fill(0.0);
    }
    TQXBitmap& maskPic = *held;
    // Where maskArea's top-left lies in the picture.
    const int ox = local ? 0 : maskArea.Left, oy = local ? 0 : maskArea.Top;
    {
      std::unique_ptr<TQXCanvas> maskCanvas;
      if (local) {
        const TRect own{0, 0, mw, mh};
        maskCanvas = OpenCanvas(maskPic, &own, run.canvasAA);
        maskCanvas->MoveOrigin(-maskArea.Left, -maskArea.Top);
      } else {
        maskCanvas = OpenCanvas(maskPic, &maskArea, run.canvasAA);
      }
      DrawObject(run, rec, hobj, maskPic, f, true, false, maskCanvas.get());
    }
    // Grey as the toolkit weighs it (what an 8-bit surface kept of a 32-bit
    // drawing); the picture is left black again.
    for (int y = 0; y < mh; ++y) {
      uint8_t* row = static_cast<uint8_t*>(maskPic.GetScanLine(oy + y)) + int64_t(ox) * 4;
      uint8_t* a = static_cast<uint8_t*>(alpha.GetScanLine(maskArea.Top + y)) + maskArea.Left;
      // Most of the area is untouched black: two pixels at a time skip it.
      int x = 0;
      for (; x + 2 <= mw; x += 2) {
        uint64_t two;
        std::memcpy(&two, row + int64_t(x) * 4, 8);
        if ((two & 0x00FFFFFF00FFFFFFull) == 0) continue;
        for (int k = x; k < x + 2; ++k) {
          const uint8_t* m = row + int64_t(k) * 4;
          if (m[0] | m[1] | m[2]) a[k] = uint8_t((m[2] * 11 + m[1] * 16 + m[0] * 5) / 32);
        }
      }
      for (; x < mw; ++x) {
        const uint8_t* m = row + int64_t(x) * 4;
        if (m[0] | m[1] | m[2]) a[x] = uint8_t((m[2] * 11 + m[1] * 16 + m[0] * 5) / 32);
      }
      std::memset(row, 0, size_t(mw) * 4);
    }
    rec.PenColor = restore.pen;
    rec.BrushColor = restore.brush;
    rec.LabelBrushColor = restore.label;
    rec.MemoBorderColor = restore.memo;
    firstBounds = UnionRect(TRect{firstBounds.Left, firstBounds.Top, firstBounds.Right + 1, firstBounds.Bottom + 1},
                            TRect{rec.plim.Left, rec.plim.Top, rec.plim.Right + 1, rec.plim.Bottom + 1});
    firstBounds.Right -= 1;
    firstBounds.Bottom -= 1;
    rec.plim = firstBounds;
  }
  // Region: the bounds grown by the pen, within the cache.
  const int64_t g = int64_t(std::max(pw, 0)) + 1;
  TRect region{Sat(rec.plim.Left - g), Sat(rec.plim.Top - g), Sat(int64_t(rec.plim.Right) + g + 1),
               Sat(int64_t(rec.plim.Bottom) + g + 1)};
  region = Intersect(region, whole);
  rs.cacheDirty = UnionRect(rs.cacheDirty, region);
  if (f > 1) region = TRect{region.Left + 2, region.Top + 2, region.Right - 2, region.Bottom - 2};
  if (region.IsEmpty()) return;

  if (!image) {
    // Drawn over black, an antialiased edge holds colour x coverage: back to
    // the colour itself, so the composite does not darken edges. Faint
    // fringes of the mask (<= 7) are dropped.
    for (int y = region.Top; y < region.Bottom; ++y) {
      uint8_t* a = static_cast<uint8_t*>(alpha.GetScanLine(y));
      uint8_t* p = static_cast<uint8_t*>(cache.GetScanLine(y));
      for (int x = region.Left; x < region.Right; ++x) {
        const int av = a[x];
        if (av <= 7) {
          a[x] = 0;
          continue;
        }
        if (av >= t) continue;
        uint8_t* q = p + x * 3;
        for (int ch = 0; ch < 3; ++ch) q[ch] = uint8_t(std::min(255, (q[ch] * t + av / 2) / av));
      }
    }
  }
  if (rec.softShadow.Enabled) {
    const TQXVSoftShadow& s = rec.softShadow;
    const int32_t m = QXSoftShadow(cache, TRect{region.Left, region.Top, region.Right - 1, region.Bottom - 1},
                                   Sat(int64_t(s.OffsetX) * f), Sat(int64_t(s.OffsetY) * f),
                                   qx::ClampD(s.Radius, 0, kQXShadowMaxRadius) * f, s.ShadowColor, s.Intensity);
    region = Intersect(TRect{Sat(int64_t(region.Left) - m), Sat(int64_t(region.Top) - m),
                             Sat(int64_t(region.Right) + m), Sat(int64_t(region.Bottom) + m)},
                       whole);
    rs.cacheDirty = UnionRect(rs.cacheDirty, region);
  }
  if (f == 1) {
    CompositeCache(cache, region, target, region.Left, region.Top, rec.BlendOperation, run.clip, rs.spanScratch);
  } else {
    TRect even{region.Left & ~1, region.Top & ~1, region.Right, region.Bottom};
    const HalfSize half = Halve(cache, even, rs.halfCache);
    if (half.w > 0)
      CompositeCache(*rs.halfCache, TRect{0, 0, half.w, half.h}, target, even.Left / 2, even.Top / 2,
                     rec.BlendOperation, run.clip, rs.spanScratch);
  }
}

// ---------------------------------------------------------------------------
// Kinds with more to them

void TQuorvexVect::DrawBitmapObject(DrawRun* run, TQXVDrawPass& pass, TQXVObject& rec, bool blend, int32_t w) {
  if (rec.BitmapIdx < 0) return;
  TQXBitmap* img = fBitmaps.Get(rec.BitmapIdx);
  if (!img || img->GetWidth() <= 0 || img->GetHeight() <= 0) return;
  TQXBitmap& target = *pass.bitmap;
  TRect rc{std::min(pass.x1, pass.x2), std::min(pass.y1, pass.y2), std::max(pass.x1, pass.x2),
           std::max(pass.y1, pass.y2)};
  QXBoundsAdd(*pass.bounds, rc.Left, rc.Top);
  QXBoundsAdd(*pass.bounds, rc.Right, rc.Bottom);
  const TRect* clip = pass.clip;
  if (rec.BitmapBorder) QXDrawBorderRings(target, rc, w, rec.PenColor, clip);
  if (rc.Left > rc.Right || rc.Top > rc.Bottom) return;
  TQXRenderParams p;
  p.xDst = rc.Left;
  p.yDst = rc.Top;
  p.dxDst = Sat(int64_t(rc.Right) - rc.Left + 1);
  p.dyDst = Sat(int64_t(rc.Bottom) - rc.Top + 1);
  p.dxSrc = img->GetWidth();
  p.dySrc = img->GetHeight();
  p.UpdRect = clip;
  p.EnableAlpha = blend;
  p.Transparency = std::clamp(rec.Transparency, 0, 255);
  p.Filter = fVStable > 0 ? rfNone : fBitmapResampleFilter;
  RenderToTQXBitmap(*img, target, p);
  // Copied into a bitmap with its own transparency (the cache), the image's
  // opacity goes with it: it is the object's mask.
  TQXBitmap* ta = target.GetAlphaChannelOpt();
  if (blend || !ta || ta->GetWidth() != target.GetWidth() || ta->GetHeight() != target.GetHeight()) return;
  const int32_t t = run ? run->maskTransparency : 255;
  TQXBitmap* ia = img->GetAlphaChannelOpt();
  const TRect d = Intersect(TRect{rc.Left, rc.Top, Sat(int64_t(rc.Right) + 1), Sat(int64_t(rc.Bottom) + 1)},
                            clip ? Intersect(*clip, TRect{0, 0, ta->GetWidth(), ta->GetHeight()})
                                 : TRect{0, 0, ta->GetWidth(), ta->GetHeight()});
  for (int y = d.Top; y < d.Bottom; ++y) {
    uint8_t* arow = static_cast<uint8_t*>(ta->GetScanLine(y));
    const int sy = std::clamp(Trunc(double(int64_t(y) - p.yDst) * p.dySrc / p.dyDst), 0, p.dySrc - 1);
    const uint8_t* irow = ia ? static_cast<const uint8_t*>(ia->GetScanLine(sy)) : nullptr;
    for (int x = d.Left; x < d.Right; ++x) {
      const int sx = std::clamp(Trunc(double(int64_t(x) - p.xDst) * p.dxSrc / p.dxDst), 0, p.dxSrc - 1);
      const int a = irow ? irow[sx] : 255;
      arow[x] = uint8_t((a * t + 127) / 255);
    }
  }
  ta->SetFull(false);
}

void TQuorvexVect::DrawLineLabel(TQXVDrawPass& pass, TQXVObject& rec, bool zoomMapping, int f) {
  if (!rec.Text || rec.Text->empty()) return;
  TQXCanvas& c = *pass.canvas;
  int32_t lx = pass.x1, ly = pass.y1, ox = pass.x2, oy = pass.y2;
  if (rec.LabelPosition == qxlEnd) {
    std::swap(lx, ox);
    std::swap(ly, oy);
  }
  TLogFont lf = rec.LogFont ? *rec.LogFont : TLogFont{};
  lf.lfQuality = LfQuality(rec.FontQuality);
  lf.lfHeight = qx::Round(lf.lfHeight * pass.zy);
  c.SetFont(lf);
  c.SetFontColor(rec.PenColor);
  const std::u16string& text = *rec.Text;
  const qx::TQXTextSize ext = c.TextExtent(text);
  const int32_t cx = ext.cx, cy = ext.cy;
  const int32_t left = lx < ox ? lx - cx : lx;
  int32_t top;
  if (rec.LabelBorder == qxlRectangle) top = ly < oy ? ly - cy : ly;
  else top = ly - cy / 2;
  const int32_t right = left + cx, bottom = top + cy;
  const double a = lf.lfEscapement / 10.0 * std::numbers::pi / 180.0;
  int32_t offx;
  switch (rec.TextAlign) {
    case qxjLeft: offx = std::abs(Trunc(std::sin(a) * cy)); break;
    case qxjRight: offx = Trunc(cx - std::cos(a) * cx); break;
    default: offx = Trunc((cx - std::cos(a) * cx - std::sin(a) * cy) / 2); break;
  }
  const int32_t offy = Trunc((cy - std::cos(a) * cy + std::sin(a) * cx) / 2);
  if (!pass.measuring) {
    c.Brush().SetColor(rec.LabelBrushColor);
    c.Brush().SetStyle(rec.LabelBrushStyle);
    c.Pen().SetStyle(rec.LabelBorder != qxlNone ? TPenStyle::psSolid : TPenStyle::psClear);
    c.Pen().SetColor(rec.PenColor);
    switch (rec.LabelBorder) {
      case qxlRoundRect: c.RoundRect(left, top, right + 1, bottom + 1, 10, 10); break;
      case qxlEllipse: c.Ellipse(left, top - cy, right + 1, bottom + cy + 1); break;
      default: c.Rectangle(left, top, right + 1, bottom + 1); break;
    }
    c.Brush().SetStyle(TBrushStyle::bsClear);
    c.TextRect(TRect{left, top, right + 1, bottom + 1}, left + offx, top + offy, text);
    if (pass.keepDrawn && zoomMapping) {
      rec.DrawnLabelBox = TRect{ScrToObjX(left / f, rec.Layer), ScrToObjY(top / f, rec.Layer),
                                ScrToObjX(right / f, rec.Layer), ScrToObjY(bottom / f, rec.Layer)};
    } else if (pass.keepDrawn) {
      rec.DrawnLabelBox = TRect{left / f, top / f, right / f, bottom / f};
    }
  }
  QXBoundsAdd(*pass.bounds, left, top);
  QXBoundsAdd(*pass.bounds, right, bottom);
  if (rec.LabelBorder == qxlEllipse) {
    QXBoundsAdd(*pass.bounds, left, top - cy);
    QXBoundsAdd(*pass.bounds, right, bottom + cy);
  }
}

TRect TQuorvexVect::GetObjectExtent(int32_t hobj) {
  TQXVObject& rec = GetObjRecord(hobj);
  TRect e{std::min(rec.x1, rec.x2), std::min(rec.y1, rec.y2), std::max(rec.x1, rec.x2), std::max(rec.y1, rec.y2)};
  const TQXVObjectKind k = rec.Kind;
  if (k != qxkTEXT && k != qxkMEMO && k != qxkRULER && k != qxkANGLE && k != qxkLINELABEL) return e;
  qx::TQXEmptyCanvas canvas;
  TRect bounds = kQXEmptyBounds;
  TQXVDrawPass pass;
  pass.canvas = &canvas;
  pass.measuring = true;
  pass.bounds = &bounds;
  pass.x1 = rec.x1;
  pass.y1 = rec.y1;
  pass.x2 = rec.x2;
  pass.y2 = rec.y2;
  switch (k) {
    case qxkTEXT: DrawTextObject(pass, rec, hobj); break;
    case qxkMEMO: DrawMemoObject(pass, rec, hobj); break;
    case qxkRULER: DrawRulerObject(pass, rec, hobj); break;
    case qxkANGLE: DrawAngleObject(pass, rec, hobj); break;
    default: DrawLineLabel(pass, rec, false, 1); break;
  }
  if (!QXBoundsEmpty(bounds)) {
    e.Left = std::min(e.Left, bounds.Left);
    e.Top = std::min(e.Top, bounds.Top);
    e.Right = std::max(e.Right, bounds.Right);
    e.Bottom = std::max(e.Bottom, bounds.Bottom);
  }
  return e;
}

// Texts and memos are drawn in text_render.cpp, rulers and angles in
// measure_render.cpp.

// ---------------------------------------------------------------------------
// Whole frames in bands (vect/banded_draw.h)

namespace {

// How an object of a banded frame is drawn: in the bands its drawn box
// touches, in every band (what it draws around its rectangle is known only
// once drawn: texts, labels, rulers), or by the painting thread between
// bands (memos are lent to a text control, plug-ins may draw anywhere,
// images are copied through the bitmaps' own bookkeeping, their access
// guard and modified flag, which one thread at a time may touch).
enum class TBandRoute : uint8_t { Box, Every, Alone };

TBandRoute KindBandRoute(TQXVObjectKind k) {
  switch (k) {
    case qxkLINE:
    case qxkBOX:
    case qxkELLIPSE:
    case qxkARC:
    case qxkPOLYLINE: return TBandRoute::Box;
    case qxkLINELABEL:
    case qxkTEXT:
    case qxkRULER:
    case qxkANGLE: return TBandRoute::Every;
    default: return TBandRoute::Alone;
  }
}

// Fewer object draws than this in a batch are drawn on the painting thread:
// waking the pool would cost more than it saves.
constexpr size_t kMinBandBatch = 48;

}  // namespace

int64_t TQuorvexVect::GetObjBandBatches() const { return fRender->bandBatches; }

void TQuorvexVect::SetObjDrawThreads(int32_t threads) {
  fDrawThreads = std::max(threads, 0);
  fOwnBandPool = fDrawThreads > 0 ? std::make_shared<TQXVBandPool>(fDrawThreads) : nullptr;
}

// The pixels a kind of the Box route can touch, as the draw computes its
// points: the mapped rectangle (or a polyline's vertices) grown by the pen,
// a line's arrow heads and a pixel of antialiasing.
void TQuorvexVect::BandBox(TQXVObject& rec, TRect& box) {
  const double zx = GetZoomX() / 100, zy = GetZoomY() / 100;
  TQXLayer* const ml = AnchorLayer(rec.Layer);
  auto mapX = [&](int64_t x) { return ml ? ml->ConvXBmp2Scr(Sat(x)) : XBmp2Scr(Sat(x), false); };
  auto mapY = [&](int64_t y) { return ml ? ml->ConvYBmp2Scr(Sat(y)) : YBmp2Scr(Sat(y), false); };
  int64_t g = int64_t(QXEffectivePenWidth(rec.PenWidth, fZoomObjectsWidth, zx, zy)) + 2;
  int64_t l, t, r, b;
  if (rec.Kind == qxkPOLYLINE && !rec.PolyPoints.empty()) {
    thread_local std::vector<TPoint> pts;
    pts.resize(rec.PolyPoints.size());
    QXPolyVertices(rec, pts);
    l = t = INT64_MAX;
    r = b = INT64_MIN;
    for (const TPoint& p : pts) {
      const int64_t x = mapX(p.X), y = mapY(p.Y);
      l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
    }
  } else {
    const int64_t x1 = mapX(rec.x1), x2 = mapX(rec.x2), x2p = mapX(int64_t(rec.x2) + 1);
    const int64_t y1 = mapY(rec.y1), y2 = mapY(rec.y2), y2p = mapY(int64_t(rec.y2) + 1);
    l = std::min({x1, x2, x2p}), r = std::max({x1, x2, x2p});
    t = std::min({y1, y2, y2p}), b = std::max({y1, y2, y2p});
    if (rec.Kind == qxkLINE)
      g += qx::Trunc64(std::ceil(std::max(std::abs(double(rec.ShapeWidth)), std::abs(double(rec.ShapeHeight))) *
                                 std::max(zx, zy)));
  }
  box = TRect{Sat(l - g), Sat(t - g), Sat(r + g + 1), Sat(b + g + 1)};
}

bool TQuorvexVect::DrawOrderInBands(DrawRun& run, const std::vector<int32_t>& order, size_t keepAt, bool fast,
                                    const std::function<void(int32_t)>& one) {
  TQXBitmap& target = *run.target;
  const TQXPixelFormat pf = target.GetPixelFormat();
  if (pf != qx24RGB && pf != qx32RGB) return false;
  const std::shared_ptr<TQXVBandPool> pool = fOwnBandPool ? fOwnBandPool : TQXVBandPool::Shared();
  // Two bands a thread let a thread whose band came out light take another.
  const int wanted = fDrawBands > 0 ? fDrawBands : (pool->Threads() > 1 ? 2 * pool->Threads() : 1);
  if (wanted <= 1) return false;
  const std::vector<TRect> bands = QXBandRects(TRect{0, 0, target.GetWidth(), target.GetHeight()}, wanted);
  if (bands.size() <= 1) return false;
  // The bands' canvases find the target's rows where this puts them.
  qx::SurfaceOf(target, true);
  const bool targetAlpha = target.HasAlphaChannel();

  struct Item {
    int32_t h;
    bool owner;
  };
  std::vector<std::vector<Item>> lists(bands.size());
  std::vector<int32_t> batch;  // the batch's objects in drawing order
  size_t draws = 0;
  std::vector<int32_t> counts(bands.size());
  auto flush = [&] {
    if (batch.empty()) return;
    if (draws < kMinBandBatch) {
      for (const int32_t h : batch) one(h);
    } else {
      std::fill(counts.begin(), counts.end(), 0);
      pool->Run(int(bands.size()), [&](int i) {
        DrawRun br;
        br.zoomMapping = run.zoomMapping;
        br.layer = run.layer;
        br.target = &target;
        br.canvasAA = run.canvasAA;
        br.clipStore = bands[size_t(i)];
        br.clip = &br.clipStore;
        br.cullToClip = true;
        br.inBand = true;
        br.drawnCount = &counts[size_t(i)];
        for (const Item& it : lists[size_t(i)]) {
          br.owner = it.owner;
          DrawObject(br, fObjHeap[size_t(it.h)], it.h, target, 1, false, true, nullptr);
        }
      });
      for (const int32_t c : counts) fRender->objDrawed += c;
      ++fRender->bandBatches;
    }
    for (std::vector<Item>& l : lists) l.clear();
    batch.clear();
    draws = 0;
  };
  for (size_t i = 0; i < order.size(); ++i) {
    if (i == keepAt) {
      flush();
      KeepInteractionPicture(target);
    }
    const int32_t h = order[i];
    if (!IsObjectAlive(h)) continue;
    TQXVObject& rec = fObjHeap[size_t(h)];
    if (fObjAnchorToLayers && run.layer >= 0 && rec.Layer != run.layer) continue;
    if (!(rec.Style & qxvsVisible)) continue;
    // A highlighter resets its pen as it is drawn: one thread only.
    const TBandRoute route = DrawsDirect(rec, fast, targetAlpha) && !rec.BoxHighlight ? KindBandRoute(rec.Kind)
                                                                                       : TBandRoute::Alone;
    if (route == TBandRoute::Alone) {
      flush();
      one(h);
      continue;
    }
    // A ruler's length in units other than pixels reads the resolution from
    // the front end, made on first use: here, not on a band's thread.
    if (rec.Kind == qxkRULER) RulerLen(rec);
    int first = 0, last = int(bands.size()) - 1;
    if (route == TBandRoute::Box) {
      TRect box;
      BandBox(rec, box);
      QXBandSpan(bands, box.Top, box.Bottom, first, last);
    }
    for (int b = first; b <= last; ++b) lists[size_t(b)].push_back({h, b == first});
    batch.push_back(h);
    draws += size_t(last - first + 1);
  }
  flush();
  if (keepAt != SIZE_MAX && keepAt >= order.size()) KeepInteractionPicture(target);
  return true;
}
