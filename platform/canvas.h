// The 2D canvas wrapper on which objects, grips, texts and memos are drawn.
//
// Coordinates are the platform's: integer coordinate i names pixel i, and a
// rectangle, ellipse or rounded rectangle (x1, y1, x2, y2) covers pixels
// x1 .. x2 - 1 and y1 .. y2 - 1 (right and bottom edges excluded). "GDI" mode
// draws aliased, "GDI+" mode antialiased; dash patterns, hatches, the mitre
// limit and the not mode follow the platform's drawing, not the library's
// defaults, because the objects' look depends on them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/geometry.h"
#include "platform/logfont.h"
#include "platform/text_metrics.h"

class QPainter;
class QFont;
class TQXBitmap;
class QImage;
class QPainterPath;
class QPen;

namespace qx {

// Pixel layouts a canvas can draw on. Rows are top-down.
enum class TQXDrawFormat : uint8_t {
  BGR24,     // bytes b, g, r
  BGRA32,    // bytes b, g, r, a (straight alpha)
  BGRX32,    // bytes b, g, r, unused: the fastest layout for internal buffers
  Gray8,
  Indexed8,  // drawn through a 32-bit copy, mapped back to the nearest palette entry
  Mono1,     // 1 = white, first pixel in bit 7; drawn through a copy, thresholded back
};

// A pixel block owned elsewhere; the canvas draws into it without copying
// (except for the palette and bilevel formats, see above).
struct TQXDrawSurface {
  uint8_t* Bits = nullptr;  // first (top) row
  int32_t Width = 0;
  int32_t Height = 0;
  int64_t Stride = 0;       // bytes from one row to the next (positive)
  TQXDrawFormat Format = TQXDrawFormat::BGR24;
  const TColor* Palette = nullptr;  // Indexed8: PaletteCount colours
  int32_t PaletteCount = 0;
};

enum class TPenStyle : uint8_t {
  psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame, psUserStyle, psAlternate
};
enum class TPenMode : uint8_t {
  pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmMergePenNot, pmMaskPenNot,
  pmMergeNotPen, pmMaskNotPen, pmMerge, pmNotMerge, pmMask, pmNotMask, pmXor, pmNotXor
};
enum class TPenJoin : uint8_t { pjRound, pjBevel, pjMiter };
enum class TPenCap : uint8_t { pcRound, pcSquare, pcFlat };
enum class TBrushStyle : uint8_t {
  bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross
};

// Where the point given to the text calls lies on the text: horizontally
// its left end, centre or right end; vertically the top of its cell, its
// baseline or the bottom of its cell (in the text's own, rotated, frame).
constexpr uint32_t TA_LEFT = 0, TA_RIGHT = 2, TA_CENTER = 6, TA_HORZ_MASK = 6;
constexpr uint32_t TA_TOP = 0, TA_BOTTOM = 8, TA_BASELINE = 24, TA_VERT_MASK = 24;

// Pen style bits of a system ("geometric") pen.
constexpr uint32_t PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4,
                   PS_NULL = 5, PS_INSIDEFRAME = 6, PS_STYLE_MASK = 0xF;
constexpr uint32_t PS_ENDCAP_ROUND = 0, PS_ENDCAP_SQUARE = 0x100, PS_ENDCAP_FLAT = 0x200,
                   PS_ENDCAP_MASK = 0xF00;
constexpr uint32_t PS_JOIN_ROUND = 0, PS_JOIN_BEVEL = 0x1000, PS_JOIN_MITER = 0x2000,
                   PS_JOIN_MASK = 0xF000;
constexpr uint32_t PS_COSMETIC = 0, PS_GEOMETRIC = 0x10000;

class TQXPen {
 public:
  TColor Color() const { return fColor; }
  void SetColor(TColor c) { fColor = c; Changed(); }
  // 255 = opaque, 0 = invisible.
  int Transparency() const { return fTransparency; }
  void SetTransparency(int t) { fTransparency = t < 0 ? 0 : (t > 255 ? 255 : t); Changed(); }
  double Width() const { return fWidth; }
  void SetWidth(double w) { fWidth = w; Changed(); }
  TPenStyle Style() const { return fStyle; }
  void SetStyle(TPenStyle s) { fStyle = s; Changed(); }
  TPenMode Mode() const { return fMode; }
  void SetMode(TPenMode m) { fMode = m; Changed(); }
  TPenJoin LineJoin() const { return fJoin; }
  void SetLineJoin(TPenJoin j) { fJoin = j; Changed(); }
  // psUserStyle: on/off lengths in pen widths.
  const std::vector<double>& UserPattern() const { return fUser; }
  void SetUserPattern(std::vector<double> p) { fUser = std::move(p); Changed(); }

  // Replaces the pen by a system pen (style bits PS_*, integer width, colour);
  // any later property change returns to the ordinary pen.
  void SetHandle(uint32_t styleBits, int width, TColor color);
  bool HasHandle() const { return fHasHandle; }
  uint32_t HandleStyle() const { return fHandleStyle; }
  int HandleWidth() const { return fHandleWidth; }
  TColor HandleColor() const { return fHandleColor; }

  uint64_t Version() const { return fVersion; }

 private:
  void Changed() { fHasHandle = false; ++fVersion; }
  TColor fColor = clBlack;
  int fTransparency = 255;
  double fWidth = 1.0;
  TPenStyle fStyle = TPenStyle::psSolid;
  TPenMode fMode = TPenMode::pmCopy;
  TPenJoin fJoin = TPenJoin::pjRound;
  std::vector<double> fUser;
  bool fHasHandle = false;
  uint32_t fHandleStyle = 0;
  int fHandleWidth = 1;
  TColor fHandleColor = clBlack;
  uint64_t fVersion = 1;
};

class TQXBrush {
 public:
  TColor Color() const { return fColor; }
  void SetColor(TColor c) { fColor = c; ++fVersion; }
  int Transparency() const { return fTransparency; }
  void SetTransparency(int t) { fTransparency = t < 0 ? 0 : (t > 255 ? 255 : t); ++fVersion; }
  TBrushStyle Style() const { return fStyle; }
  void SetStyle(TBrushStyle s) { fStyle = s; ++fVersion; }
  uint64_t Version() const { return fVersion; }

 private:
  TColor fColor = clWhite;
  int fTransparency = 255;
  TBrushStyle fStyle = TBrushStyle::bsSolid;
  uint64_t fVersion = 1;
};

class TQXCanvas {
 public:
  // Over a whole surface.
  TQXCanvas(const TQXDrawSurface& surface, bool antialias);
  // Over a sub-rectangle (half-open) of a surface: drawing is clipped to it and
  // coordinate (0, 0) is its top-left pixel.
  TQXCanvas(const TQXDrawSurface& surface, const TRect& region, bool antialias);
  // Over a bitmap's own rows, without copying (the bitmap moves to its
  // drawable location): the whole bitmap, or a half-open sub-rectangle of it
  // whose top-left becomes (0, 0).
  TQXCanvas(TQXBitmap& bitmap, bool antialias);
  TQXCanvas(TQXBitmap& bitmap, const TRect& region, bool antialias);
  // Over a painter that is already active (a window being painted); the
  // caller keeps owning it.
  TQXCanvas(QPainter* painter, bool antialias);
  virtual ~TQXCanvas();
  TQXCanvas(const TQXCanvas&) = delete;
  TQXCanvas& operator=(const TQXCanvas&) = delete;

  TQXPen& Pen() { return fPen; }
  TQXBrush& Brush() { return fBrush; }

  // The font, its colour and its measuring.
  void SetFont(const LogFont& font);
  const LogFont& Font() const;
  void SetFontColor(TColor c) { fFontColor = c; }
  TColor FontColor() const { return fFontColor; }
  TQXTextSize TextExtent(std::u16string_view text);
  int32_t TextWidth(std::u16string_view text) { return TextExtent(text).cx; }
  int32_t TextHeight(std::u16string_view text) { return TextExtent(text).cy; }
  TQXFontMetrics FontMetrics();
  TQXTextMeasurer& Measurer() { return *fMeasurer; }

  // TA_* flags, TA_LEFT | TA_TOP by default.
  void SetTextAlign(uint32_t flags) { fTextAlign = flags; }
  uint32_t TextAlign() const { return fTextAlign; }

  bool Antialias() const { return fAntialias; }
  void SetAntialias(bool on) { fAntialias = on; }

  // Moves a canvas opened over a surface (or a bitmap) onto another
  // half-open sub-rectangle of it, keeping pen, brush, font and settings:
  // drawing is then clipped to the new rectangle and (0, 0) is its top-left
  // pixel again (the origin shift is reset). Drawn copies of palette and
  // bilevel surfaces are written back first. False, with nothing changed,
  // for a canvas over a caller's painter or over no surface. An empty
  // rectangle leaves a canvas that draws nothing until moved again.
  bool SetRegion(const TRect& region);

  // Shifts the coordinate origin: later drawing at (x, y) lands at (x + dx, y + dy).
  void MoveOrigin(int32_t dx, int32_t dy);
  TPoint Origin() const { return fOrigin; }
  // Source-copy compositing replaces destination pixels (alpha included)
  // instead of blending over them.
  void SetSourceCopy(bool on);
  bool SourceCopy() const { return fSourceCopy; }
  // Solid pens and brushes in copy mode are drawn by our own span rasteriser
  // straight into the rows of a 24- or 32-bit surface (far quicker than the
  // painter, to the same pixels aliased and the same coverage antialiased);
  // off sends everything through the painter.
  void SetSpanRaster(bool on) { fSpanRaster = on; }
  bool SpanRaster() const { return fSpanRaster; }

  virtual void Line(double x1, double y1, double x2, double y2);
  virtual void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
  // Fills with the brush only (no outline), right and bottom excluded.
  virtual void FillRect(const TRect& r);
  virtual void Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // Corner ellipses of width w and height h.
  virtual void RoundRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t w, int32_t h);
  // The part of the ellipse in the box running counter-clockwise from its
  // radial through (x3, y3) to its radial through (x4, y4); the whole ellipse
  // when the two radials coincide.
  virtual void Arc(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                   int32_t x4, int32_t y4);
  // Closed, filled with the even-odd rule.
  virtual void Polygon(std::span<const TPoint> pts);
  virtual void Polyline(std::span<const TPoint> pts);
  // The text with the point the text alignment names at (x, y) (the top-left
  // of its cell by default), rotated about it by the font's escapement; a
  // solid brush paints the cell first.
  virtual void TextOut(int32_t x, int32_t y, std::u16string_view text);
  // The same, clipped to r; a solid brush paints r first.
  virtual void TextRect(const TRect& r, int32_t x, int32_t y, std::u16string_view text);
  // Each unit i of the text with its origin at x + xs[i] (xs has one entry
  // per unit; a surrogate pair is placed by its first unit) on a common
  // line through y, which the vertical text alignment places (the
  // horizontal one is not used); fractional positions are kept, and the
  // whole rotates about (x, y) by the font's escapement; clipped to `clip`
  // when given. Nothing fills the background, whatever the brush.
  virtual void ExtTextOut(double x, double y, std::u16string_view text, std::span<const double> xs,
                          const TRect* clip = nullptr);

  // The platform objects underneath (null for a measuring canvas).
  QPainter* Painter() const { return fPainter; }
  const QFont& QtFont();

  // Writes a drawn copy back into a palette or bilevel surface; done by the
  // destructor too.
  void Flush();

 protected:
  explicit TQXCanvas(std::unique_ptr<TQXTextMeasurer> measurer);

 private:
  struct Impl;
  struct FastPath;
  struct PenInfo {
    double width = 1;     // effective stroke width
    bool visible = false;
    bool pixel = false;   // a one-pixel aliased pen, drawn by the platform's pixel rules
    bool aa = false;
  };
  void Open(const TQXDrawSurface& s, const TRect* region);
  bool Ready();
  PenInfo ResolvePen() const;
  void ApplyPen(const PenInfo& pi);
  const QPen& CachedPen(const PenInfo& pi);
  bool ApplyBrush();
  struct Shape;
  struct Scope;
  void Refresh();
  void StrokeAndFill(const Shape& fillShape, const Shape& strokeShape, bool fill);
  // Ellipses, rounded rectangles and arcs with a one-pixel aliased pen are
  // built from row spans, so they come out symmetric as the platform draws them.
  // The span rasteriser's target and colours for this call, when it can
  // draw it (false: the painter draws).
  bool Fast(FastPath& fp, const PenInfo& pi, bool needBrush);
  void SpanFigure(int kind, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t cw, int32_t ch,
                  double t0, double sweep);

  TQXPen fPen;
  TQXBrush fBrush;
  TColor fFontColor = clBlack;
  uint32_t fTextAlign = TA_LEFT | TA_TOP;
  bool fAntialias = true;
  bool fSourceCopy = false;
  bool fSpanRaster = true;
  TPoint fOrigin;
  QPainter* fPainter = nullptr;
  std::unique_ptr<TQXTextMeasurer> fMeasurer;
  std::unique_ptr<Impl> d;
};

// The drawable surface of a bitmap (moving it to its drawable location);
// Bits is null for an empty bitmap. With opaque32, a qx32RGB bitmap whose
// alpha bytes are all 255 (a back buffer) is drawn as BGRX32, the fastest
// layout; drawing then keeps those bytes at 255.
TQXDrawSurface SurfaceOf(TQXBitmap& bitmap, bool opaque32 = false);

// The bitmap's own canvas (its "QXCanvas"), kept with the bitmap until its
// storage changes; antialiased when the process-wide settings ask for the
// antialiased path.
TQXCanvas& BitmapCanvas(TQXBitmap& bitmap);

// Makes system colours (clBtnFace ...) in the bitmap container resolve
// through the desktop's palette; done by every canvas and control, and
// callable at start-up.
void InstallSysColorResolver();

// Measures text without drawing anything; drawing calls are ignored.
class TQXEmptyCanvas : public TQXCanvas {
 public:
  TQXEmptyCanvas();  // real fonts
  explicit TQXEmptyCanvas(std::unique_ptr<TQXTextMeasurer> measurer);
};

}  // namespace qx
