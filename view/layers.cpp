/*
 * Implements the view's layers and the random identifiers they carry. Each layer draws its look
 * once, through the virtual DrawContent, into a cached 24-bit bitmap with an alpha channel at its
 * original size (ContentBitmap). CopyToBitmap and PaintTo both read that cache, and SetRect,
 * Assign and Update drop it so the next read redraws. Coordinate conversions first remove the
 * layer's zoomed origin and then go through the owner view's screen/bitmap mappings. Image layers
 * wrap a bitmap they may or may not own, while the other kinds draw a plain canvas picture of
 * their settings.
 */
#include "view/layers.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "core/qx_round.h"
#include "platform/canvas.h"
#include "bitmap/bitmap.h"
#include "view/compositing.h"
#include "view/quorvex_view.h"

using qx::Round;
using qx::TRect;
using qx::Trunc;

TQXGuid TQXGuid::New() {
  // A version 4 (random) identifier.
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  TQXGuid g;
  // Two 64-bit draws fill the 16 bytes, each spread low byte first.
  for (int i = 0; i < 16; i += 8) {
    uint64_t v = gen();
    for (int k = 0; k < 8; ++k) g.Bytes[i + k] = uint8_t(v >> (8 * k));
  }
  // The high nibble of byte 7 becomes 4 and the top two bits of byte 8 become 10; every other bit
  // stays random.
  g.Bytes[7] = uint8_t((g.Bytes[7] & 0x0F) | 0x40);
  g.Bytes[8] = uint8_t((g.Bytes[8] & 0x3F) | 0x80);
  return g;
}

// ---------------------------------------------------------------------------
// TQXLayer

TQXLayer::TQXLayer(TQuorvexView* owner, TQXLayerKind kind) : fGuid(TQXGuid::New()), fOwner(owner), fKind(kind) {}

TQXLayer::~TQXLayer() = default;

// Returns null for a kind outside the enumeration, so callers reading a stored ordinal must check
// the result.
std::unique_ptr<TQXLayer> TQXLayer::Create(TQuorvexView* owner, TQXLayerKind kind) {
  switch (kind) {
    case qxlkImage: return std::make_unique<TQXImageLayer>(owner);
    case qxlkShape: return std::make_unique<TQXShapeLayer>(owner);
    case qxlkLine: return std::make_unique<TQXLineLayer>(owner);
    case qxlkPolyline: return std::make_unique<TQXPolylineLayer>(owner);
    case qxlkText: return std::make_unique<TQXTextLayer>(owner);
    case qxlkAngle: return std::make_unique<TQXAngleLayer>(owner);
  }
  return nullptr;
}

// Truncates toward zero, so a position of -0.7 gives 0, not -1.
int TQXLayer::PosX() const { return Trunc(fPosX); }
int TQXLayer::PosY() const { return Trunc(fPosY); }
// Never below 1, even for a size of 0 or one that rounds to 0 (0.4 gives 1).
int TQXLayer::Width() const { return std::max(1, Round(fResizedWidth)); }
int TQXLayer::Height() const { return std::max(1, Round(fResizedHeight)); }

void TQXLayer::SetRect(double x, double y, double width, double height) {
  fPosX = x;
  fPosY = y;
  fResizedWidth = width;
  fResizedHeight = height;
  Update();
}

// Right and bottom are the position plus the shown size, summed in 64 bits and saturated into the
// int32 range.
TRect TQXLayer::Rect() const {
  const int64_t x = PosX(), y = PosY();
  return TRect{int(x), int(y), qx::SaturateCast<int32_t>(double(x + Width())),
               qx::SaturateCast<int32_t>(double(y + Height()))};
}

// Removes the layer's zoomed origin (PosX 10 at zoom 200 shifts x by 20), maps the rest through
// the owner's screen-to-bitmap table, then scales shown pixels to original ones: with
// OriginalWidth 100 and Width 200, a mapped value of 15 gives 7.
int TQXLayer::ConvXScr2Bmp(int x) const {
  const int w = Width();
  if (!fOwner || w == 0) return 0;
  const double zx = fOwner->GetZoomX();
  const int64_t shifted = int64_t(x) - Trunc(PosX() * zx / 100);
  return Trunc(double(fOwner->XScr2Bmp(qx::SaturateCast<int32_t>(double(shifted)), false)) * OriginalWidth() / w);
}

int TQXLayer::ConvYScr2Bmp(int y) const {
  const int h = Height();
  if (!fOwner || h == 0) return 0;
  const double zy = fOwner->GetZoomY();
  const int64_t shifted = int64_t(y) - Trunc(PosY() * zy / 100);
  return Trunc(double(fOwner->YScr2Bmp(qx::SaturateCast<int32_t>(double(shifted)), false)) * OriginalHeight() / h);
}

// The inverse of ConvXScr2Bmp: scales original pixels to shown ones, maps them through the owner's
// bitmap-to-screen table, then adds the zoomed origin back. It returns 0 without an owner or with
// an empty original.
int TQXLayer::ConvXBmp2Scr(int x) const {
  const int ow = OriginalWidth();
  if (!fOwner || ow <= 0) return 0;
  const double zx = fOwner->GetZoomX();
  return fOwner->XBmp2Scr(Trunc(double(Width()) * x / ow), false) + Trunc(PosX() * zx / 100);
}

int TQXLayer::ConvYBmp2Scr(int y) const {
  const int oh = OriginalHeight();
  if (!fOwner || oh <= 0) return 0;
  const double zy = fOwner->GetZoomY();
  return fOwner->YBmp2Scr(Trunc(double(Height()) * y / oh), false) + Trunc(PosY() * zy / 100);
}

// Copies only the shared settings; the identifier, owner and kind stay this layer's own. It marks
// the layer modified and drops the cached drawing.
void TQXLayer::Assign(const TQXLayer& s) {
  fName = s.fName;
  fTag = s.fTag;
  fGroupIndex = s.fGroupIndex;
  fPosX = s.fPosX;
  fPosY = s.fPosY;
  fResizedWidth = s.fResizedWidth;
  fResizedHeight = s.fResizedHeight;
  fRotate = s.fRotate;
  fRotateCenterX = s.fRotateCenterX;
  fRotateCenterY = s.fRotateCenterY;
  fOriginalAspectRatio = s.fOriginalAspectRatio;
  fAspectRatioLocked = s.fAspectRatioLocked;
  fVisible = s.fVisible;
  fVisibleBox = s.fVisibleBox;
  fSelectable = s.fSelectable;
  fLocked = s.fLocked;
  fSelected = s.fSelected;
  fCropped = s.fCropped;
  fDrawOuter = s.fDrawOuter;
  fAntiAlias = s.fAntiAlias;
  fTransparency = s.fTransparency;
  fOpacity = s.fOpacity;
  fFillOpacity = s.fFillOpacity;
  fOperation = s.fOperation;
  fIsMask = s.fIsMask;
  fMaskInverted = s.fMaskInverted;
  fAlphaEdgeFeathering = s.fAlphaEdgeFeathering;
  fBorderColor = s.fBorderColor;
  fBorderWidth = s.fBorderWidth;
  fFillColor = s.fFillColor;
  fFillColor2 = s.fFillColor2;
  fFillGradient = s.fFillGradient;
  SoftShadow = s.SoftShadow;
  UserData = s.UserData;
  fModified = true;
  Update();
}

// Dropping the cache is all it takes: the next ContentBitmap allocates and redraws.
void TQXLayer::Update() { fCache.reset(); }

// The base kind draws nothing, so its content stays fully transparent black.
void TQXLayer::DrawContent(TQXBitmap&) {}

// The cache is keyed only by the original size. It is rebuilt when missing or when that size
// changed, and is otherwise reused until Update.
TQXBitmap* TQXLayer::ContentBitmap() {
  const int w = OriginalWidth(), h = OriginalHeight();
  if (w <= 0 || h <= 0) return nullptr;
  // Drawings larger than this are not cached: they would not fit a frame.
  constexpr int64_t kMaxCachePixels = int64_t(1) << 26;
  // Returns null above 2^26 pixels (8192 x 8192 is already past it), so callers skip drawing
  // instead of allocating.
  if (int64_t(w) * h > kMaxCachePixels) return nullptr;
  if (!fCache || fCache->GetWidth() != w || fCache->GetHeight() != h) {
    auto b = std::make_unique<TQXBitmap>();
    b->SetLocation(qxMemory);
    // On a failed allocation the previous cache, if any, is kept and null is returned.
    if (!b->Allocate(w, h, qx24RGB)) return nullptr;
    b->Fill(0.0);
    b->GetAlphaChannel()->Fill(0.0);
    b->GetAlphaChannel()->SetFull(false);
    // DrawContent always receives a cleared bitmap, black with zero alpha, and fCache is only
    // replaced after the drawing is done.
    DrawContent(*b);
    fCache = std::move(b);
  }
  return fCache.get();
}

void TQXLayer::CopyToBitmap(TQXBitmap& dest, int createWidth, int createHeight, bool enableAlpha, bool useDisplayAR) {
  TQXBitmap* src = ContentBitmap();
  // A negative requested size means the layer's shown size.
  int w = createWidth < 0 ? Width() : createWidth;
  int h = createHeight < 0 ? Height() : createHeight;
  // Fits the shown aspect ratio inside the requested box: Width 200, Height 100 and a 50 x 50
  // request give r = min(0.25, 0.5) = 0.25, so 50 x 25.
  if (useDisplayAR && Width() > 0 && Height() > 0 && w > 0 && h > 0) {
    const double r = std::min(double(w) / Width(), double(h) / Height());
    w = std::max(1, Round(Width() * r));
    h = std::max(1, Round(Height() * r));
  }
  // The destination is allocated and filled black even when there is no content to copy.
  if (w <= 0 || h <= 0 || !dest.Allocate(w, h, qx24RGB)) return;
  dest.Fill(0.0);
  if (!src || src->GetWidth() <= 0) return;
  // An image layer copies with the filter it is drawn with, so a reduced copy
  // looks like the layer on screen rather than like every n-th pixel of it.
  TResampleFilter filter = rfNone;
  if (const auto* il = dynamic_cast<const TQXImageLayer*>(this); il && il->fUseResampleFilter)
    filter = il->fResampleFilter;
  StretchRectTo(*src, dest, 0, 0, w, h, 0, 0, src->GetWidth(), src->GetHeight(), filter,
                QXClampTransparency(fTransparency), QXClampOpacity(fOpacity));
  // With enableAlpha false the alpha channel is dropped and only the colours remain.
  if (!enableAlpha) dest.RemoveAlphaChannel(false);
}

// The caller's parameters are kept except transparency, opacity and operation, which always come
// from the layer, clamped.
void TQXLayer::PaintTo(TQXBitmap& dst, const TQXRenderParams& p) {
  TQXBitmap* src = ContentBitmap();
  if (!src) return;
  TQXRenderParams q = p;
  q.Transparency = QXClampTransparency(fTransparency);
  q.Opacity = QXClampOpacity(fOpacity);
  q.Operation = fOperation;
  RenderToTQXBitmap(*src, dst, q);
}

// ---------------------------------------------------------------------------
// Image layers

TQXImageLayer::TQXImageLayer(TQuorvexView* owner, TQXBitmap* bitmap) : TQXLayer(owner, qxlkImage) {
  // A bitmap passed in is not owned; without one the layer allocates its own 1 x 1 bitmap and
  // frees it on destruction.
  if (bitmap) {
    fBitmap = bitmap;
  } else {
    fBitmap = new TQXBitmap();
    fBitmap->Allocate(1, 1, qx24RGB);
    fFreeBitmapOnDestroy = true;
  }
}

TQXImageLayer::~TQXImageLayer() {
  if (fFreeBitmapOnDestroy) delete fBitmap;
}

// Setting the current bitmap again only updates the ownership flag, so it is never deleted while
// still in use.
void TQXImageLayer::SetBitmap(TQXBitmap* bitmap, bool freeOnDestroy) {
  if (bitmap == fBitmap) {
    fFreeBitmapOnDestroy = freeOnDestroy;
    return;
  }
  // An owned previous bitmap is freed before the new one takes its place.
  if (fFreeBitmapOnDestroy) delete fBitmap;
  fBitmap = bitmap;
  fFreeBitmapOnDestroy = freeOnDestroy;
}

// A resized width of exactly 0 means the original width; any other value rounds to at least 1.
int TQXImageLayer::Width() const {
  return fResizedWidth == 0 ? OriginalWidth() : std::max(1, Round(fResizedWidth));
}
int TQXImageLayer::Height() const {
  return fResizedHeight == 0 ? OriginalHeight() : std::max(1, Round(fResizedHeight));
}
int TQXImageLayer::OriginalWidth() const { return fBitmap ? fBitmap->GetWidth() : 0; }
int TQXImageLayer::OriginalHeight() const { return fBitmap ? fBitmap->GetHeight() : 0; }

void TQXImageLayer::Assign(const TQXLayer& source) {
  TQXLayer::Assign(source);
  if (auto* s = dynamic_cast<const TQXImageLayer*>(&source)) {
    Magnify = s->Magnify;
    fResampleFilter = s->fResampleFilter;
    fUseResampleFilter = s->fUseResampleFilter;
    // Copies the pixels into this layer's own bitmap rather than sharing the pointer, and skips
    // the copy when either bitmap is null or both are the same.
    if (fBitmap && s->fBitmap && fBitmap != s->fBitmap) fBitmap->Assign(*s->fBitmap);
  }
}

// ---------------------------------------------------------------------------
// Other kinds: a plain drawing of what they hold, enough to show them.

namespace {

// Runs draw on a canvas over a 32-bit scratch copy, then moves the colours
// and coverage into the 24-bit target and its alpha channel.
template <typename F>
void DrawWithCanvas(TQXBitmap& target, bool antialias, F draw) {
  // Draws into a 32-bit scratch bitmap cleared to zero alpha, so whatever the canvas leaves
  // untouched ends up transparent in the target.
  const int w = target.GetWidth(), h = target.GetHeight();
  TQXBitmap scratch;
  scratch.SetLocation(qxMemory);
  // If the scratch cannot be allocated, the target is left as it was.
  if (!scratch.Allocate(w, h, qx32RGB)) return;
  scratch.Fill(TRGBA{0, 0, 0, 0});
  {
    qx::TQXCanvas c(qx::SurfaceOf(scratch), antialias);
    draw(c);
  }
  TQXBitmap* alpha = target.GetAlphaChannel();
  for (int y = 0; y < h; ++y) {
    const TRGBA* s = static_cast<const TRGBA*>(scratch.GetScanLine(y));
    TRGB* d = static_cast<TRGB*>(target.GetScanLine(y));
    uint8_t* a = static_cast<uint8_t*>(alpha->GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      // The colour channels go to the 24-bit line in TRGB's initialiser order, and coverage goes
      // to the separate alpha channel.
      d[x] = TRGB{s[x].b, s[x].g, s[x].r};
      a[x] = s[x].a;
    }
  }
  // Marks the alpha channel as not fully opaque, since the drawing may have left gaps.
  alpha->SetFull(false);
}

}  // namespace

void TQXShapeLayer::Assign(const TQXLayer& source) {
  TQXLayer::Assign(source);
  if (auto* s = dynamic_cast<const TQXShapeLayer*>(&source)) {
    fShape = s->fShape;
    fShapeModifier = s->fShapeModifier;
  }
}

void TQXShapeLayer::DrawContent(TQXBitmap& target) {
  const int w = target.GetWidth(), h = target.GetHeight();
  DrawWithCanvas(target, fAntiAlias, [&](qx::TQXCanvas& c) {
    c.Brush().SetColor(fFillColor);
    // clNone as fill gives a clear brush. A border width of 0 clears the pen, while the pen width
    // itself is kept at least 1.
    c.Brush().SetStyle(fFillColor == clNone ? qx::TBrushStyle::bsClear : qx::TBrushStyle::bsSolid);
    c.Pen().SetColor(fBorderColor);
    c.Pen().SetWidth(std::max(1, fBorderWidth));
    c.Pen().SetStyle(fBorderWidth > 0 ? qx::TPenStyle::psSolid : qx::TPenStyle::psClear);
    // Only the ellipse and the rounded rectangle are drawn as such, with corners of a quarter of
    // the size; every other shape is drawn as a rectangle.
    if (fShape == qxsEllipse) c.Ellipse(0, 0, w, h);
    else if (fShape == qxsRoundRect) c.RoundRect(0, 0, w, h, w / 4, h / 4);
    else c.Rectangle(0, 0, w, h);
  });
}

void TQXLineLayer::Assign(const TQXLayer& source) {
  TQXLayer::Assign(source);
  if (auto* s = dynamic_cast<const TQXLineLayer*>(&source)) {
    fLineColor = s->fLineColor;
    fLineWidth = s->fLineWidth;
    fLineFillColor = s->fLineFillColor;
    fLabelFont = s->fLabelFont;
    fLabelText = s->fLabelText;
    fLabelAlignment = s->fLabelAlignment;
    fLabelPosition = s->fLabelPosition;
    fLabelShape = s->fLabelShape;
    fReadOnly = s->fReadOnly;
    fShapeSize = s->fShapeSize;
    fStartShape = s->fStartShape;
    fEndShape = s->fEndShape;
    fLineLength = s->fLineLength;
    fLastLineLength = s->fLastLineLength;
    fAutoSize = s->fAutoSize;
    fIsRuler = s->fIsRuler;
    fRulerUnits = s->fRulerUnits;
    fLabelHorzMargin = s->fLabelHorzMargin;
    fLabelVertMargin = s->fLabelVertMargin;
    fTextOverflow = s->fTextOverflow;
  }
}

void TQXLineLayer::DrawContent(TQXBitmap& target) {
  const int w = target.GetWidth(), h = target.GetHeight();
  DrawWithCanvas(target, fAntiAlias, [&](qx::TQXCanvas& c) {
    c.Pen().SetColor(fLineColor);
    c.Pen().SetWidth(std::max(1, fLineWidth));
    // A single line from the top-left pixel to the bottom-right pixel of the content.
    c.Line(0, 0, w - 1, h - 1);
  });
}

void TQXPolylineLayer::Assign(const TQXLayer& source) {
  TQXLayer::Assign(source);
  if (auto* s = dynamic_cast<const TQXPolylineLayer*>(&source)) {
    fPolyPoints = s->fPolyPoints;
    fPolylineClosed = s->fPolylineClosed;
    fAutoSize = s->fAutoSize;
  }
}

void TQXPolylineLayer::DrawContent(TQXBitmap& target) {
  // With fewer than two points nothing is drawn, and the content stays transparent.
  if (fPolyPoints.size() < 2) return;
  DrawWithCanvas(target, fAntiAlias, [&](qx::TQXCanvas& c) {
    c.Pen().SetColor(fBorderColor);
    c.Pen().SetWidth(std::max(1, fBorderWidth));
    // A closed polyline is filled as a polygon; an open one only gets its outline.
    if (fPolylineClosed) {
      c.Brush().SetColor(fFillColor);
      c.Brush().SetStyle(fFillColor == clNone ? qx::TBrushStyle::bsClear : qx::TBrushStyle::bsSolid);
      c.Polygon(fPolyPoints);
    } else {
      c.Polyline(fPolyPoints);
    }
  });
}

void TQXTextLayer::Assign(const TQXLayer& source) {
  TQXLayer::Assign(source);
  if (auto* s = dynamic_cast<const TQXTextLayer*>(&source)) {
    fText = s->fText;
    fBorderShape = s->fBorderShape;
    fFont = s->fFont;
    fAutoSize = s->fAutoSize;
    fReadOnly = s->fReadOnly;
    fAlignment = s->fAlignment;
    fLayout = s->fLayout;
    fWordWrap = s->fWordWrap;
    fHorzMargin = s->fHorzMargin;
    fVertMargin = s->fVertMargin;
    fTextOverflow = s->fTextOverflow;
    fIsRuler = s->fIsRuler;
    fRulerUnits = s->fRulerUnits;
    fBorderRotate = s->fBorderRotate;
  }
}

void TQXTextLayer::DrawContent(TQXBitmap& target) {
  const int w = target.GetWidth(), h = target.GetHeight();
  DrawWithCanvas(target, fAntiAlias, [&](qx::TQXCanvas& c) {
    c.Brush().SetColor(fFillColor);
    c.Brush().SetStyle(fFillColor == clNone ? qx::TBrushStyle::bsClear : qx::TBrushStyle::bsSolid);
    c.Pen().SetColor(fBorderColor);
    c.Pen().SetStyle(fBorderWidth > 0 ? qx::TPenStyle::psSolid : qx::TPenStyle::psClear);
    c.Rectangle(0, 0, w, h);
    // The brush is cleared after the background so the text is drawn without a background box,
    // inset by the rounded margins.
    c.Brush().SetStyle(qx::TBrushStyle::bsClear);
    c.SetFontColor(fFont.Color);
    c.TextRect(TRect{0, 0, w, h}, Round(fHorzMargin), Round(fVertMargin), fText);
  });
}

void TQXAngleLayer::Assign(const TQXLayer& source) {
  TQXLayer::Assign(source);
  if (auto* s = dynamic_cast<const TQXAngleLayer*>(&source)) {
    fLabelFont = s->fLabelFont;
    fLabelText = s->fLabelText;
    fLabelDecimalPlaces = s->fLabelDecimalPlaces;
    fAngleMode = s->fAngleMode;
    for (int i = 0; i < 3; ++i) fPoints[i] = s->fPoints[i];
    fRealPosX = s->fRealPosX;
    fRealPosY = s->fRealPosY;
    fRealWidth = s->fRealWidth;
    fRealHeight = s->fRealHeight;
    fWasRotate = s->fWasRotate;
    fOffset = s->fOffset;
  }
}

// The angle layer's box is its real box grown by fOffset: fRealPosX 10 and Left 3 give 7, and Left
// 3, fRealWidth 20 and Right 2 give a width of 25.
int TQXAngleLayer::PosX() const { return Trunc(fRealPosX - fOffset.Left); }
int TQXAngleLayer::PosY() const { return Trunc(fRealPosY - fOffset.Top); }
int TQXAngleLayer::Width() const { return std::max(1, Round(fOffset.Left + fRealWidth + fOffset.Right)); }
int TQXAngleLayer::Height() const { return std::max(1, Round(fOffset.Top + fRealHeight + fOffset.Bottom)); }

void TQXAngleLayer::DrawContent(TQXBitmap& target) {
  DrawWithCanvas(target, fAntiAlias, [&](qx::TQXCanvas& c) {
    c.Pen().SetColor(fBorderColor);
    c.Pen().SetWidth(std::max(1, fBorderWidth));
    const qx::TPoint pts[3] = {fPoints[0], fPoints[1], fPoints[2]};
    // The three points are joined as an open two-segment polyline, the middle point being the
    // vertex.
    c.Polyline(pts);
  });
}
