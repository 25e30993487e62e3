#include "platform/canvas.h"

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QVarLengthArray>
#include <QPainterPath>
#include <QPen>
#include <QBrush>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>

#include <mutex>

#include "core/global_settings.h"
#include "core/qx_round.h"
#include "platform/span_raster.h"
#include "platform/sys_colors.h"
#include "bitmap/bitmap.h"

namespace qx {

void TQXPen::SetHandle(uint32_t styleBits, int width, TColor color) {
  ++fVersion;
  fHasHandle = true;
  fHandleStyle = styleBits;
  fHandleWidth = width;
  fHandleColor = color;
}

namespace {

QString ToQString(std::u16string_view s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

QImage::Format DirectFormat(TQXDrawFormat f) {
  switch (f) {
    case TQXDrawFormat::BGR24: return QImage::Format_BGR888;
    case TQXDrawFormat::BGRA32: return QImage::Format_ARGB32;
    case TQXDrawFormat::BGRX32: return QImage::Format_RGB32;
    case TQXDrawFormat::Gray8: return QImage::Format_Grayscale8;
    default: return QImage::Format_Invalid;
  }
}

// 8 x 8 hatch patterns anchored at the surface's corner; bit 0x80 is the leftmost pixel.
constexpr uint8_t kHatch[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF},  // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // forward diagonal "\"
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // backward diagonal "/"
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0xFF},  // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // diagonal cross
};

QImage HatchTexture(TBrushStyle s, const QColor& c) {
  QImage img(8, 8, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  const auto& pat = kHatch[static_cast<int>(s) - static_cast<int>(TBrushStyle::bsHorizontal)];
  const QRgb px = qPremultiply(c.rgba());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if (pat[y] & (0x80 >> x)) img.setPixel(x, y, px);
  return img;
}

// The platform's dash patterns, in pixels for 1-pixel aliased pens and in pen
// widths otherwise (the library's own defaults are different).
QList<qreal> DashPattern(TPenStyle s, bool pixelPen, const std::vector<double>& user) {
  if (pixelPen) {
    switch (s) {
      case TPenStyle::psDash: return {18, 6};
      case TPenStyle::psDot: return {3, 3};
      case TPenStyle::psDashDot: return {9, 6, 3, 6};
      case TPenStyle::psDashDotDot: return {9, 3, 3, 3, 3, 3};
      case TPenStyle::psAlternate: return {1, 1};
      default: break;
    }
  } else {
    switch (s) {
      case TPenStyle::psDash: return {3, 1};
      case TPenStyle::psDot: return {1, 1};
      case TPenStyle::psDashDot: return {3, 1, 1, 1};
      case TPenStyle::psDashDotDot: return {3, 1, 1, 1, 1, 1};
      case TPenStyle::psAlternate: return {1, 1};
      default: break;
    }
  }
  if (s == TPenStyle::psUserStyle && user.size() >= 2) {
    QList<qreal> p;
    for (double v : user) p.append(std::max(v, 0.01));
    if (p.size() % 2) p.append(p.back());
    return p;
  }
  return {};
}

QPainter::CompositionMode ModeFor(TPenMode m, bool sourceCopy) {
  switch (m) {
    case TPenMode::pmNot: return QPainter::RasterOp_NotDestination;
    case TPenMode::pmNotCopy: return QPainter::RasterOp_NotSource;
    case TPenMode::pmMergePenNot: return QPainter::RasterOp_SourceOrNotDestination;
    case TPenMode::pmMaskPenNot: return QPainter::RasterOp_SourceAndNotDestination;
    case TPenMode::pmMergeNotPen: return QPainter::RasterOp_NotSourceOrDestination;
    case TPenMode::pmMaskNotPen: return QPainter::RasterOp_NotSourceAndDestination;
    case TPenMode::pmMerge: return QPainter::RasterOp_SourceOrDestination;
    case TPenMode::pmNotMerge: return QPainter::RasterOp_NotSourceAndNotDestination;
    case TPenMode::pmMask: return QPainter::RasterOp_SourceAndDestination;
    case TPenMode::pmNotMask: return QPainter::RasterOp_NotSourceOrNotDestination;
    case TPenMode::pmXor: return QPainter::RasterOp_SourceXorDestination;
    case TPenMode::pmNotXor: return QPainter::RasterOp_NotSourceXorDestination;
    default: return sourceCopy ? QPainter::CompositionMode_Source : QPainter::CompositionMode_SourceOver;
  }
}

bool IsRasterOp(TPenMode m) {
  return m != TPenMode::pmCopy && m != TPenMode::pmBlack && m != TPenMode::pmWhite &&
         m != TPenMode::pmNop;
}

}  // namespace

struct TQXCanvas::Impl {
  TQXDrawSurface surf;
  std::vector<TColor> palette;  // a copy: the caller's may not outlive us
  QImage image;
  bool temp = false;       // image is a 32-bit copy to write back
  bool hasRegion = false;
  TRect region;
  std::unique_ptr<QPainter> own;
  QFont font;
  bool fontValid = false;
  // The glyphs of the font as last used for positioned text.
  QRawFont raw;
  LogFont rawFor;
  bool rawValid = false;
  TQXTextHinting rawHinting = TQXTextHinting::Full;
  bool dirty = false;
  int depth = 0;  // nesting of drawing calls (a text rectangle draws a text)
  QImage orig;    // the copy as read from the surface, to write back only changes
  // The pen and brush as last built; rebuilt when ours change.
  uint64_t penVersion = 0;
  bool penAA = false;
  QPen pen;
  uint64_t brushVersion = 0;
  TPenMode brushMode = TPenMode::pmCopy;
  QBrush brush;
  bool brushOn = false;
  // Row spans of the aliased figures, kept so each figure does not allocate.
  std::vector<QRect> rows, runs;
  TQXSpanRaster raster;
  std::vector<TQXPointF> pts;
};

// What the span rasteriser needs for one drawing call.
struct TQXCanvas::FastPath {
  TQXRasterTarget t;
  double ox = 0, oy = 0;  // from the caller's coordinates to the surface's
  bool pen = false;       // an outline is drawn
  bool brush = false;     // the inside is filled
  TQXRasterColor penColor, brushColor;
  TQXStrokeStyle stroke;
  bool insideFrame = false;
};

// What to fill or stroke: the common figures go to the painter's own calls,
// which are quicker than a general path.
struct TQXCanvas::Shape {
  enum Kind { None, Line, Rect, Ellipse, RoundRect, Polygon, Polyline, Path } kind = None;
  QLineF line;
  QRectF rect;
  double rx = 0, ry = 0;
  const QPolygonF* poly = nullptr;
  const QPainterPath* path = nullptr;
  void Draw(QPainter& p) const {
    switch (kind) {
      case Line: p.drawLine(line); break;
      case Rect: p.drawRect(rect); break;
      case Ellipse: p.drawEllipse(rect); break;
      case RoundRect: p.drawRoundedRect(rect, rx, ry); break;
      case Polygon: p.drawPolygon(*poly, Qt::OddEvenFill); break;
      case Polyline: p.drawPolyline(*poly); break;
      case Path: p.drawPath(*path); break;
      default: break;
    }
  }
};

void InstallSysColorResolver() {
  static std::once_flag once;
  std::call_once(once, [] { SetSysColorResolver([](int index) { return GetSysColor(index); }); });
}

TQXDrawSurface SurfaceOf(TQXBitmap& bitmap, bool opaque32) {
  const ::TQXSurface b = bitmap.GetSurface();
  TQXDrawSurface s;
  s.Bits = b.Bits;
  s.Width = b.Width;
  s.Height = b.Height;
  s.Stride = b.Stride;
  switch (b.PixelFormat) {
    case qx24RGB: s.Format = TQXDrawFormat::BGR24; break;
    case qx32RGB: s.Format = opaque32 ? TQXDrawFormat::BGRX32 : TQXDrawFormat::BGRA32; break;
    case qx8g: s.Format = TQXDrawFormat::Gray8; break;
    case qx8p: s.Format = TQXDrawFormat::Indexed8; break;
    case qx1g: s.Format = TQXDrawFormat::Mono1; break;
    default: s.Bits = nullptr; break;  // nothing a canvas can draw on
  }
  return s;
}

namespace {
// The palette of a palette bitmap as colours, for the canvas to copy.
std::vector<TColor> PaletteOf(TQXBitmap& bitmap) {
  std::vector<TColor> p;
  if (bitmap.GetPixelFormat() != qx8p) return p;
  const int n = std::min(bitmap.GetPaletteLength(), 256);
  for (int i = 0; i < n; ++i) {
    const TRGB c = bitmap.GetPalette(i);
    p.push_back(RGBColor(c.r, c.g, c.b));
  }
  return p;
}
}  // namespace

TQXCanvas::TQXCanvas(TQXBitmap& bitmap, bool antialias)
    : fAntialias(antialias), fMeasurer(std::make_unique<TQXQtTextMeasurer>()), d(std::make_unique<Impl>()) {
  TQXDrawSurface s = SurfaceOf(bitmap);
  const std::vector<TColor> pal = PaletteOf(bitmap);
  s.Palette = pal.empty() ? nullptr : pal.data();
  s.PaletteCount = int32_t(pal.size());
  Open(s, nullptr);
}

TQXCanvas::TQXCanvas(TQXBitmap& bitmap, const TRect& region, bool antialias)
    : fAntialias(antialias), fMeasurer(std::make_unique<TQXQtTextMeasurer>()), d(std::make_unique<Impl>()) {
  TQXDrawSurface s = SurfaceOf(bitmap);
  const std::vector<TColor> pal = PaletteOf(bitmap);
  s.Palette = pal.empty() ? nullptr : pal.data();
  s.PaletteCount = int32_t(pal.size());
  Open(s, &region);
}

TQXCanvas& BitmapCanvas(TQXBitmap& bitmap) {
  auto cache = std::static_pointer_cast<TQXCanvas>(bitmap.GetCanvasCache());
  if (!cache) {
    cache = std::make_shared<TQXCanvas>(bitmap, QXGlobalSettings().UseGDIPlus);
    bitmap.SetCanvasCache(cache);
  }
  return *cache;
}

TQXCanvas::TQXCanvas(const TQXDrawSurface& s, bool antialias)
    : fAntialias(antialias), fMeasurer(std::make_unique<TQXQtTextMeasurer>()), d(std::make_unique<Impl>()) {
  Open(s, nullptr);
}

TQXCanvas::TQXCanvas(const TQXDrawSurface& s, const TRect& region, bool antialias)
    : fAntialias(antialias), fMeasurer(std::make_unique<TQXQtTextMeasurer>()), d(std::make_unique<Impl>()) {
  Open(s, &region);
}

TQXCanvas::TQXCanvas(QPainter* painter, bool antialias)
    : fAntialias(antialias), fPainter(painter), fMeasurer(std::make_unique<TQXQtTextMeasurer>()),
      d(std::make_unique<Impl>()) {}

TQXCanvas::TQXCanvas(std::unique_ptr<TQXTextMeasurer> measurer)
    : fMeasurer(measurer ? std::move(measurer) : std::make_unique<TQXQtTextMeasurer>()),
      d(std::make_unique<Impl>()) {}

TQXEmptyCanvas::TQXEmptyCanvas() : TQXCanvas(std::unique_ptr<TQXTextMeasurer>()) {}
TQXEmptyCanvas::TQXEmptyCanvas(std::unique_ptr<TQXTextMeasurer> m) : TQXCanvas(std::move(m)) {}

TQXCanvas::~TQXCanvas() {
  Flush();
  if (d->own) d->own->end();
}

void TQXCanvas::Open(const TQXDrawSurface& s, const TRect* region) {
  InstallSysColorResolver();
  d->surf = s;
  if (s.Palette && s.PaletteCount > 0) {
    d->palette.assign(s.Palette, s.Palette + std::min(s.PaletteCount, 256));
    d->surf.Palette = d->palette.data();
    d->surf.PaletteCount = int32_t(d->palette.size());
  } else {
    d->surf.Palette = nullptr;
    d->surf.PaletteCount = 0;
  }
  if (!s.Bits || s.Width <= 0 || s.Height <= 0 || s.Stride <= 0) return;
  TRect full{0, 0, s.Width, s.Height};
  TRect r = region ? *region : full;
  r.Left = std::max(r.Left, 0);
  r.Top = std::max(r.Top, 0);
  r.Right = std::min(r.Right, s.Width);
  r.Bottom = std::min(r.Bottom, s.Height);
  if (r.IsEmpty()) return;
  d->hasRegion = region != nullptr;
  d->region = r;
  const QImage::Format f = DirectFormat(s.Format);
  if (f != QImage::Format_Invalid) {
    d->image = QImage(s.Bits, s.Width, s.Height, static_cast<qsizetype>(s.Stride), f);
  }
  d->own = std::make_unique<QPainter>();
  if (d->image.isNull() || !d->own->begin(&d->image)) {
    // Palette and bilevel layouts cannot be painted directly: draw on a
    // 32-bit copy of the region and map it back on Flush.
    QImage src;
    if (s.Format == TQXDrawFormat::Indexed8) {
      src = QImage(s.Bits, s.Width, s.Height, static_cast<qsizetype>(s.Stride), QImage::Format_Indexed8);
      QList<QRgb> table;
      for (int i = 0; i < 256; ++i) {
        const TColor c = i < d->surf.PaletteCount ? d->surf.Palette[i] : RGBColor(uint8_t(i), uint8_t(i), uint8_t(i));
        table.append(qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
      }
      src.setColorTable(table);
    } else if (s.Format == TQXDrawFormat::Mono1) {
      src = QImage(s.Bits, s.Width, s.Height, static_cast<qsizetype>(s.Stride), QImage::Format_Mono);
      src.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    } else {
      src = d->image;
    }
    d->image = src.copy(r.Left, r.Top, r.Width(), r.Height()).convertToFormat(QImage::Format_RGB32);
    d->orig = d->image.copy();
    d->temp = true;
    if (!d->own->begin(&d->image)) {
      d->own.reset();
      return;
    }
  }
  fPainter = d->own.get();
  if (!d->temp) {
    if (d->hasRegion) fPainter->setClipRect(QRect(r.Left, r.Top, r.Width(), r.Height()));
    fPainter->translate(r.Left, r.Top);
  }
}

void TQXCanvas::Flush() {
  if (!d->temp || !d->dirty || !fPainter) return;
  const TQXDrawSurface& s = d->surf;
  const TRect& r = d->region;
  std::unordered_map<QRgb, uint8_t> nearest;
  for (int y = 0; y < r.Height(); ++y) {
    const QRgb* src = reinterpret_cast<const QRgb*>(d->image.constScanLine(y));
    uint8_t* row = s.Bits + (r.Top + y) * s.Stride;
    const QRgb* was = reinterpret_cast<const QRgb*>(d->orig.constScanLine(y));
    for (int x = 0; x < r.Width(); ++x) {
      const QRgb p = src[x];
      if (p == was[x]) continue;  // untouched: the stored value stays as it was
      const int X = r.Left + x;
      if (s.Format == TQXDrawFormat::Mono1) {
        const bool white = qGray(p) >= 128;
        const uint8_t m = static_cast<uint8_t>(0x80 >> (X & 7));
        if (white) row[X >> 3] |= m; else row[X >> 3] &= static_cast<uint8_t>(~m);
      } else if (s.Format == TQXDrawFormat::Indexed8) {
        auto it = nearest.find(p);
        if (it == nearest.end()) {
          int best = 0;
          int bestD = INT32_MAX;
          const int n = s.Palette ? std::min(s.PaletteCount, 256) : 256;
          for (int i = 0; i < n; ++i) {
            const TColor c = s.Palette ? s.Palette[i] : RGBColor(uint8_t(i), uint8_t(i), uint8_t(i));
            const int dr = qRed(p) - GetRValue(c), dg = qGreen(p) - GetGValue(c), db = qBlue(p) - GetBValue(c);
            const int dd = dr * dr + dg * dg + db * db;
            if (dd < bestD) { bestD = dd; best = i; }
          }
          it = nearest.emplace(p, static_cast<uint8_t>(best)).first;
        }
        row[X] = it->second;
      } else if (s.Format == TQXDrawFormat::Gray8) {
        row[X] = static_cast<uint8_t>(qGray(p));
      }
    }
  }
  d->orig = d->image.copy();
  d->dirty = false;
}

// Palette and bilevel surfaces are drawn on a 32-bit copy: each drawing call
// starts from the surface as it is now and writes its changes back when it
// ends, so the surface is never stale and never overwritten with old pixels,
// however long the canvas lives.
void TQXCanvas::Refresh() {
  const TQXDrawSurface& s = d->surf;
  const TRect& r = d->region;
  QImage src;
  if (s.Format == TQXDrawFormat::Indexed8) {
    src = QImage(s.Bits, s.Width, s.Height, static_cast<qsizetype>(s.Stride), QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i) {
      const TColor c = i < s.PaletteCount ? s.Palette[i] : RGBColor(uint8_t(i), uint8_t(i), uint8_t(i));
      table.append(qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
    }
    src.setColorTable(table);
  } else if (s.Format == TQXDrawFormat::Mono1) {
    src = QImage(s.Bits, s.Width, s.Height, static_cast<qsizetype>(s.Stride), QImage::Format_Mono);
    src.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  } else {
    src = QImage(s.Bits, s.Width, s.Height, static_cast<qsizetype>(s.Stride), QImage::Format_Grayscale8);
  }
  d->orig = src.copy(r.Left, r.Top, r.Width(), r.Height()).convertToFormat(QImage::Format_RGB32);
  // Into the painter's own buffer: the painter stays bound to it.
  for (int y = 0; y < r.Height(); ++y)
    std::memcpy(d->image.scanLine(y), d->orig.constScanLine(y), size_t(r.Width()) * 4);
}

struct TQXCanvas::Scope {
  TQXCanvas& c;
  bool ok;
  explicit Scope(TQXCanvas& canvas) : c(canvas), ok(canvas.Ready()) {
    if (ok && c.d->temp && c.d->depth++ == 0) c.Refresh();
  }
  ~Scope() {
    if (ok && c.d->temp && --c.d->depth == 0) c.Flush();
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

bool TQXCanvas::Ready() {
  if (!fPainter || !fPainter->isActive()) return false;
  d->dirty = true;
  return true;
}

void TQXCanvas::SetFont(const LogFont& font) {
  fMeasurer->SetFont(font);
  d->fontValid = false;
}

const LogFont& TQXCanvas::Font() const { return fMeasurer->Font(); }

const QFont& TQXCanvas::QtFont() {
  if (auto* qm = dynamic_cast<TQXQtTextMeasurer*>(fMeasurer.get())) return qm->QtFont();
  if (!d->fontValid) {
    d->font = LogFontToQFont(fMeasurer->Font());
    d->fontValid = true;
  }
  return d->font;
}

TQXTextSize TQXCanvas::TextExtent(std::u16string_view text) { return fMeasurer->TextExtent(text); }
TQXFontMetrics TQXCanvas::FontMetrics() { return fMeasurer->Metrics(); }

bool TQXCanvas::SetRegion(const TRect& region) {
  if (fPainter != d->own.get() || !d->surf.Bits || d->depth > 0) return false;
  if (d->own) {
    Flush();
    d->own->end();
  }
  // Open copies the palette from the surface it is given: hand it a copy of ours.
  TQXDrawSurface s = d->surf;
  const std::vector<TColor> palette = d->palette;
  s.Palette = palette.empty() ? nullptr : palette.data();
  s.PaletteCount = int32_t(palette.size());
  d->image = QImage();
  d->orig = QImage();
  d->temp = false;
  d->dirty = false;
  d->hasRegion = false;
  d->region = TRect();
  d->own.reset();
  fPainter = nullptr;
  fOrigin = TPoint();
  Open(s, &region);
  return true;
}

void TQXCanvas::MoveOrigin(int32_t dx, int32_t dy) {
  fOrigin.X += dx;
  fOrigin.Y += dy;
  if (fPainter) fPainter->translate(dx, dy);
}

void TQXCanvas::SetSourceCopy(bool on) { fSourceCopy = on; }

TQXCanvas::PenInfo TQXCanvas::ResolvePen() const {
  PenInfo pi;
  TPenStyle style = fPen.Style();
  double w = fPen.Width();
  if (fPen.HasHandle()) {
    w = fPen.HandleWidth();
    const uint32_t st = fPen.HandleStyle() & PS_STYLE_MASK;
    style = st <= PS_INSIDEFRAME ? static_cast<TPenStyle>(st) : TPenStyle::psSolid;
  }
  pi.visible = style != TPenStyle::psClear && fPen.Mode() != TPenMode::pmNop;
  if (!(w == w) || w < 0) w = 0;
  pi.aa = fAntialias && !IsRasterOp(fPen.Mode());
  if (!pi.aa) w = std::max(1.0, std::nearbyint(std::min(w, 1e6)));  // the platform's pens are whole pixels
  else w = std::min(w, 1e6);
  pi.pixel = !pi.aa && w <= 1.0;
  pi.width = w <= 0 ? 1.0 : w;
  return pi;
}

namespace {

// A pen's look: a system pen handle, when there is one, overrides the style,
// colour, caps and joins; without geometric caps the ends follow the drawing
// mode (flat antialiased, round aliased), as the platform's lines do.
struct TPenLook {
  TPenStyle style;
  TColor color;
  TPenJoin join;
  TQXCapStyle cap;
};

TPenLook PenLook(const TQXPen& pen, bool aa) {
  TPenLook r{pen.Style(), pen.Color(), pen.LineJoin(), aa ? TQXCapStyle::Flat : TQXCapStyle::Round};
  if (!pen.HasHandle()) return r;
  const uint32_t b = pen.HandleStyle();
  r.color = pen.HandleColor();
  const uint32_t st = b & PS_STYLE_MASK;
  r.style = st <= PS_INSIDEFRAME ? static_cast<TPenStyle>(st) : TPenStyle::psSolid;
  if (b & PS_GEOMETRIC) {
    switch (b & PS_ENDCAP_MASK) {
      case PS_ENDCAP_SQUARE: r.cap = TQXCapStyle::Square; break;
      case PS_ENDCAP_FLAT: r.cap = TQXCapStyle::Flat; break;
      default: r.cap = TQXCapStyle::Round; break;
    }
    switch (b & PS_JOIN_MASK) {
      case PS_JOIN_BEVEL: r.join = TPenJoin::pjBevel; break;
      case PS_JOIN_MITER: r.join = TPenJoin::pjMiter; break;
      default: r.join = TPenJoin::pjRound; break;
    }
  }
  return r;
}

}  // namespace

// The painter's pen for ours, built only when ours changed.
const QPen& TQXCanvas::CachedPen(const PenInfo& pi) {
  if (d->penVersion == fPen.Version() && d->penAA == pi.aa) return d->pen;

  const TPenLook rp = PenLook(fPen, pi.aa);
  const TPenStyle style = rp.style;
  const TColor color = rp.color;
  const TPenJoin join = rp.join;
  QColor qc = ToQColor(color, fPen.Transparency());
  if (fPen.Mode() == TPenMode::pmBlack) qc = QColor(0, 0, 0, fPen.Transparency());
  if (fPen.Mode() == TPenMode::pmWhite) qc = QColor(255, 255, 255, fPen.Transparency());
  QPen p(qc);
  if (pi.pixel) {
    p.setWidth(1);
    p.setCosmetic(true);
    // A flat-capped one-pixel line leaves out its last pixel, as the platform's lines do.
    p.setCapStyle(Qt::FlatCap);
  } else {
    p.setWidthF(pi.width);
    // Wide aliased pens are round-ended, antialiased ones flat-ended.
    p.setCapStyle(rp.cap == TQXCapStyle::Square ? Qt::SquareCap
                  : rp.cap == TQXCapStyle::Flat ? Qt::FlatCap
                                                : Qt::RoundCap);
  }
  switch (join) {
    case TPenJoin::pjRound: p.setJoinStyle(Qt::RoundJoin); break;
    case TPenJoin::pjBevel: p.setJoinStyle(Qt::BevelJoin); break;
    case TPenJoin::pjMiter:
      // The platform's limit of 10 is the mitre length over the line width,
      // as the SVG-style join measures it; beyond it the platform bevels
      // rather than clipping the tip (the library's default join clips).
      p.setJoinStyle(Qt::SvgMiterJoin);
      p.setMiterLimit(10.0);
      break;
  }
  const QList<qreal> dashes = DashPattern(style, pi.pixel, fPen.UserPattern());
  if (!dashes.isEmpty()) {
    p.setDashPattern(dashes);
    if (!pi.pixel) p.setCapStyle(Qt::FlatCap);
  }
  d->pen = p;
  d->penVersion = fPen.Version();
  d->penAA = pi.aa;
  return d->pen;
}

// Sets the painter's pen, antialiasing and composition from ours.
void TQXCanvas::ApplyPen(const PenInfo& pi) {
  fPainter->setPen(CachedPen(pi));
  // Changing painter state is not free: only what differs is set.
  if (fPainter->testRenderHint(QPainter::Antialiasing) != pi.aa) fPainter->setRenderHint(QPainter::Antialiasing, pi.aa);
  const QPainter::CompositionMode mode = ModeFor(fPen.Mode(), fSourceCopy);
  if (fPainter->compositionMode() != mode) fPainter->setCompositionMode(mode);
}

bool TQXCanvas::ApplyBrush() {
  if (d->brushVersion != fBrush.Version() || d->brushMode != fPen.Mode()) {
    d->brushVersion = fBrush.Version();
    d->brushMode = fPen.Mode();
    d->brushOn = fBrush.Style() != TBrushStyle::bsClear && fPen.Mode() != TPenMode::pmNop;
    QColor c = ToQColor(fBrush.Color(), fBrush.Transparency());
    if (fPen.Mode() == TPenMode::pmBlack) c = QColor(0, 0, 0, fBrush.Transparency());
    if (fPen.Mode() == TPenMode::pmWhite) c = QColor(255, 255, 255, fBrush.Transparency());
    if (!d->brushOn) d->brush = QBrush(Qt::NoBrush);
    else if (fBrush.Style() == TBrushStyle::bsSolid) d->brush = QBrush(c);
    else d->brush = QBrush(HatchTexture(fBrush.Style(), c));
  }
  fPainter->setBrush(d->brush);
  // A hatch stays anchored to the surface's corner, whatever origin shift is
  // in force and whatever part of the surface the canvas is over: a region
  // canvas repainting part of a frame must continue the whole frame's pattern.
  if (d->brushOn && fBrush.Style() != TBrushStyle::bsSolid)
    fPainter->setBrushOrigin(QPointF(-fOrigin.X - d->region.Left, -fOrigin.Y - d->region.Top));
  return d->brushOn;
}

bool TQXCanvas::Fast(FastPath& fp, const PenInfo& pi, bool needBrush) {
  if (!fSpanRaster || !fPainter || fPainter != d->own.get() || d->temp || d->image.isNull()) return false;
  const TQXDrawFormat f = d->surf.Format;
  if (f != TQXDrawFormat::BGR24 && f != TQXDrawFormat::BGRX32 && f != TQXDrawFormat::BGRA32) return false;
  if (fSourceCopy || fPen.Mode() != TPenMode::pmCopy) return false;
  // Only what the painter would draw with a plain solid pen, the pen's look
  // resolved as for the painter.
  const TPenLook rp = PenLook(fPen, pi.aa);
  const TPenStyle style = rp.style;
  const TColor color = rp.color;
  const TPenJoin join = rp.join;
  const TQXCapStyle cap = rp.cap;
  if (style != TPenStyle::psSolid && style != TPenStyle::psInsideFrame && style != TPenStyle::psClear) return false;
  if (needBrush && fBrush.Style() != TBrushStyle::bsSolid && fBrush.Style() != TBrushStyle::bsClear) return false;
  const QTransform& tf = fPainter->worldTransform();
  if (tf.type() > QTransform::TxTranslate || fPainter->opacity() != 1.0) return false;
  if (fPainter->hasClipping() != d->hasRegion) return false;
  fp.ox = tf.dx();
  fp.oy = tf.dy();
  if (!(std::abs(fp.ox) < 1e9 && std::abs(fp.oy) < 1e9)) return false;
  if (!pi.aa && (fp.ox != std::floor(fp.ox) || fp.oy != std::floor(fp.oy))) return false;
  const TQXDrawSurface& su = d->surf;
  fp.t.Bits = su.Bits;
  fp.t.Width = su.Width;
  fp.t.Height = su.Height;
  fp.t.Stride = su.Stride;
  fp.t.BytesPerPixel = f == TQXDrawFormat::BGR24 ? 3 : 4;
  fp.t.StraightAlpha = f == TQXDrawFormat::BGRA32;
  fp.t.ClipLeft = d->region.Left;
  fp.t.ClipTop = d->region.Top;
  fp.t.ClipRight = d->region.Right;
  fp.t.ClipBottom = d->region.Bottom;
  fp.pen = pi.visible;
  fp.insideFrame = style == TPenStyle::psInsideFrame;
  const QColor pc = ToQColor(color, fPen.Transparency());
  fp.penColor = {uint8_t(pc.red()), uint8_t(pc.green()), uint8_t(pc.blue()), uint8_t(pc.alpha())};
  fp.brush = needBrush && fBrush.Style() == TBrushStyle::bsSolid;
  const QColor bc = ToQColor(fBrush.Color(), fBrush.Transparency());
  fp.brushColor = {uint8_t(bc.red()), uint8_t(bc.green()), uint8_t(bc.blue()), uint8_t(bc.alpha())};
  fp.stroke.Width = pi.width;
  fp.stroke.Cap = cap;
  fp.stroke.Join = join == TPenJoin::pjRound ? TQXJoinStyle::Round
                                             : (join == TPenJoin::pjBevel ? TQXJoinStyle::Bevel : TQXJoinStyle::Miter);
  fp.stroke.MiterLimit = 10;
  // The painter draws pens up to a pixel wide as one-pixel thin lines.
  fp.stroke.Hairline = pi.aa && pi.width <= 1;
  if (fp.stroke.Hairline) fp.stroke.Width = 1;
  return true;
}

// Paths are in pixel-centre space: pixel i spans [i, i + 1). The library's
// one-pixel aliased pen puts a point at x on pixel floor(x), hence the half
// pixel shift for it.
void TQXCanvas::StrokeAndFill(const Shape& fillShape, const Shape& strokeShape, bool fill) {
  const PenInfo pi = ResolvePen();
  ApplyPen(pi);
  if (fill && fillShape.kind != Shape::None && ApplyBrush()) {
    fPainter->setPen(Qt::NoPen);
    fillShape.Draw(*fPainter);
    fPainter->setPen(d->pen);
  }
  if (pi.visible && strokeShape.kind != Shape::None) {
    fPainter->setBrush(Qt::NoBrush);
    if (pi.pixel) fPainter->translate(-0.5, -0.5);
    strokeShape.Draw(*fPainter);
    if (pi.pixel) fPainter->translate(0.5, 0.5);
  }
}

namespace {

struct Box {
  double x1, y1, x2, y2;
};

Box Ordered(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return {double(std::min(x1, x2)), double(std::min(y1, y2)), double(std::max(x1, x2)),
          double(std::max(y1, y2))};
}

// The stroke of a closed figure runs through the centres of its outermost
// pixels; an inside-frame pen moves inwards so that its outer edge does.
QRectF StrokeRect(const Box& b, double penWidth, bool insideFrame) {
  double inset = 0.5;
  if (insideFrame && penWidth > 1) inset = penWidth / 2.0;
  QRectF r(QPointF(b.x1 + inset, b.y1 + inset), QPointF(b.x2 - inset, b.y2 - inset));
  if (r.width() < 0) r.setWidth(0);
  if (r.height() < 0) r.setHeight(0);
  return r;
}

// Without an outline, the platform's aliased figures fill one pixel less to
// the right and bottom.
QRectF FillRectFor(const Box& b, bool penOn, bool aa) {
  if (!penOn && !aa)
    return QRectF(QPointF(b.x1, b.y1), QPointF(std::max(b.x1, b.x2 - 1), std::max(b.y1, b.y2 - 1)));
  return QRectF(QPointF(b.x1, b.y1), QPointF(b.x2, b.y2));
}

// Inclusive pixel span [L, R] of row py of the ellipse filling box
// [x1, x2) x [y1, y2): pixels whose centres lie inside the ellipse through
// the box's edges, mirrored exactly about the box centre; never empty.
void EllipseSpan(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t py, int64_t& L, int64_t& R) {
  const double A = (x2 - x1) / 2.0, B = (y2 - y1) / 2.0;
  const double cx = (x1 + x2 - 1) / 2.0, cy = (y1 + y2 - 1) / 2.0;
  const double dy = (py - cy) / B;
  const double hw = A * std::sqrt(std::max(0.0, 1 - dy * dy));
  L = static_cast<int64_t>(std::ceil(cx - hw - 1e-9));
  R = (x1 + x2 - 1) - L;
  if (L > R) {
    L = static_cast<int64_t>(std::floor(cx));
    R = (x1 + x2 - 1) - L;
  }
}

}  // namespace

void TQXCanvas::SpanFigure(int kind, int32_t ix1, int32_t iy1, int32_t ix2, int32_t iy2, int32_t cw,
                           int32_t ch, double t0, double sweep) {
  // kind 0 ellipse, 1 rounded rectangle, 2 arc (outline only)
  const int64_t x1 = ix1, y1 = iy1, x2 = ix2, y2 = iy2;
  cw = std::min<int64_t>(std::abs(int64_t(cw)), x2 - x1);
  ch = std::min<int64_t>(std::abs(int64_t(ch)), y2 - y1);
  auto span = [&](int64_t bx1, int64_t by1, int64_t bx2, int64_t by2, int64_t py, int64_t& L, int64_t& R) {
    if (py < by1 || py >= by2 || bx2 <= bx1) { L = 1; R = 0; return; }
    if (kind != 1 || cw < 2 || ch < 2) {
      EllipseSpan(bx1, by1, bx2, by2, py, L, R);
      return;
    }
    const int64_t h = by2 - by1, half = ch / 2;
    int64_t row = py - by1;
    if (row >= h - half) row = h - 1 - row;  // bottom band mirrors the top
    if (row < half) {
      int64_t cl, cr;
      EllipseSpan(bx1, by1, bx1 + cw, by1 + ch, by1 + row, cl, cr);
      L = cl;
      R = (bx1 + bx2 - 1) - cl;
    } else {
      L = bx1;
      R = bx2 - 1;
    }
  };
  const PenInfo pi = ResolvePen();
  fPainter->save();
  fPainter->setRenderHint(QPainter::Antialiasing, false);
  fPainter->setCompositionMode(ModeFor(fPen.Mode(), fSourceCopy));
  // Clip the rows to what can be seen, so huge figures cost only their visible part.
  const QRect dev = fPainter->device() ? QRect(0, 0, fPainter->device()->width(), fPainter->device()->height()) : QRect();
  const QRect vis = fPainter->worldTransform().inverted().mapRect(dev).adjusted(-1, -1, 1, 1);
  const int64_t ry0 = std::max<int64_t>(y1, vis.top()), ry1 = std::min<int64_t>(y2 - 1, vis.bottom());
  // Opaque spans on a 32-bit image with nothing but a whole-pixel shift in
  // force land as the colour itself, so they are written straight into the
  // rows; the painter's rectangle path costs far more per one-row span.
  QImage* img = nullptr;
  int sx = 0, sy = 0;
  {
    QPaintDevice* dv = fPainter->device();
    const QTransform& tf = fPainter->worldTransform();
    const QPainter::CompositionMode cm = fPainter->compositionMode();
    if (dv && dv->devType() == QInternal::Image && !fPainter->hasClipping() && fPainter->opacity() == 1.0 &&
        tf.type() <= QTransform::TxTranslate && tf.dx() == std::floor(tf.dx()) && tf.dy() == std::floor(tf.dy()) &&
        std::abs(tf.dx()) < 1e9 && std::abs(tf.dy()) < 1e9 &&
        (cm == QPainter::CompositionMode_SourceOver || cm == QPainter::CompositionMode_Source)) {
      QImage* im = static_cast<QImage*>(dv);
      const QImage::Format f = im->format();
      if (f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied) {
        img = im;
        sx = int(tf.dx());
        sy = int(tf.dy());
      }
    }
  }
  FastPath fp;
  const bool fast = Fast(fp, pi, kind != 2);
  auto put = [&](const std::vector<QRect>& spans, const QColor& c) {
    if (spans.empty()) return;
    if (fast) {
      const TQXRasterColor rc{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()), uint8_t(c.alpha())};
      const int64_t ox = int64_t(fp.ox), oy = int64_t(fp.oy);
      for (const QRect& q : spans)
        TQXSpanRaster::FillSpan(fp.t, q.top() + oy, q.left() + ox, int64_t(q.left()) + q.width() + ox, rc);
      return;
    }
    if (!img || c.alpha() != 255) {
      fPainter->drawRects(spans.data(), int(spans.size()));
      return;
    }
    const uint32_t v = c.rgba();
    // constBits: the painter is drawing into this very buffer, and bits()
    // could detach the image from it.
    uchar* base = const_cast<uchar*>(img->constBits());
    const qsizetype bpl = img->bytesPerLine();
    const int64_t W = img->width(), H = img->height();
    for (const QRect& q : spans) {
      const int64_t y = int64_t(q.top()) + sy;
      if (y < 0 || y >= H) continue;
      const int64_t a = std::max<int64_t>(int64_t(q.left()) + sx, 0);
      const int64_t b = std::min<int64_t>(int64_t(q.left()) + q.width() + sx, W);
      if (a >= b) continue;
      uint32_t* row = reinterpret_cast<uint32_t*>(base + y * bpl);
      std::fill(row + a, row + b, v);
    }
  };
  if (kind != 2 && ApplyBrush()) {
    fPainter->setPen(Qt::NoPen);
    const int64_t fx2 = pi.visible ? x2 : std::max(x1 + 1, x2 - 1);
    const int64_t fy2 = pi.visible ? y2 : std::max(y1 + 1, y2 - 1);
    std::vector<QRect>& rows = d->rows;
    rows.clear();
    for (int64_t py = ry0; py <= std::min(ry1, fy2 - 1); ++py) {
      int64_t L, R;
      span(x1, y1, fx2, fy2, py, L, R);
      if (L <= R) rows.emplace_back(int(L), int(py), int(R - L + 1), 1);
    }
    if (d->brush.style() == Qt::SolidPattern) put(rows, d->brush.color());
    else if (!rows.empty()) fPainter->drawRects(rows.data(), int(rows.size()));
  }
  if (pi.visible) {
    QColor qc = ToQColor(fPen.HasHandle() ? fPen.HandleColor() : fPen.Color(), fPen.Transparency());
    if (fPen.Mode() == TPenMode::pmBlack) qc = QColor(0, 0, 0, fPen.Transparency());
    if (fPen.Mode() == TPenMode::pmWhite) qc = QColor(255, 255, 255, fPen.Transparency());
    const double A = (x2 - x1) / 2.0, B = (y2 - y1) / 2.0;
    const double gx = (x1 + x2) / 2.0, gy = (y1 + y2) / 2.0;
    // The arc's wedge in the ellipse's normalised frame (x right, y up): the
    // start and end radials as unit vectors. A pixel well clear of both
    // radial lines is placed by two cross products; only one within a hair
    // of a radial takes the angle itself, so the pixels are those of the
    // angle test everywhere.
    const double r0 = t0 * std::numbers::pi / 180.0, r1 = (t0 + sweep) * std::numbers::pi / 180.0;
    const double u0x = std::cos(r0), u0y = std::sin(r0), u1x = std::cos(r1), u1y = std::sin(r1);
    const bool wide = sweep > 180.0;
    auto byAngle = [&](double X, double Y) {
      double t = std::atan2(Y, X) * 180.0 / std::numbers::pi;
      if (t < 0) t += 360.0;
      double rel = t - t0;
      if (rel < 0) rel += 360.0;
      return rel <= sweep + 1e-9;
    };
    auto inArc = [&](int64_t px, int64_t py) {
      if (kind != 2) return true;
      const double X = (px + 0.5 - gx) / A, Y = -((py + 0.5 - gy) / B);
      const double c0 = u0x * Y - u0y * X;  // > 0: anticlockwise of the start
      const double c1 = X * u1y - Y * u1x;  // > 0: clockwise of the end
      const double eps = 1e-7 * (std::abs(X) + std::abs(Y));
      if (std::abs(c0) <= eps || std::abs(c1) <= eps) return byAngle(X, Y);
      return wide ? (c0 > 0 || c1 > 0) : (c0 > 0 && c1 > 0);
    };
    std::vector<QRect>& runs = d->runs;
    runs.clear();
    auto run = [&](int64_t a, int64_t b, int64_t py) {  // outline pixels a..b of row py
      if (kind != 2) {
        if (a <= b) runs.emplace_back(int(a), int(py), int(b - a + 1), 1);
        return;
      }
      int64_t s = a;
      for (int64_t x = a; x <= b + 1; ++x) {
        const bool on = x <= b && inArc(x, py);
        if (!on) {
          if (x > s) runs.emplace_back(int(s), int(py), int(x - s), 1);
          s = x + 1;
        }
      }
    };
    // Each row's span is worked out once and kept for its neighbours.
    int64_t L = 1, R = 0, uL = 1, uR = 0, dL = 1, dR = 0;
    if (ry0 <= ry1) {
      span(x1, y1, x2, y2, ry0 - 1, uL, uR);
      span(x1, y1, x2, y2, ry0, L, R);
    }
    for (int64_t py = ry0; py <= ry1; ++py, uL = L, uR = R, L = dL, R = dR) {
      span(x1, y1, x2, y2, py + 1, dL, dR);
      // Interior: inside both neighbours' spans and not at this row's ends.
      const int64_t iL = std::max({L + 1, uL, dL}), iR = std::min({R - 1, uR, dR});
      if (iL > iR) {
        run(L, R, py);
      } else {
        run(L, iL - 1, py);
        run(iR + 1, R, py);
      }
    }
    if (!runs.empty()) {
      fPainter->setPen(Qt::NoPen);
      fPainter->setBrush(qc);
      put(runs, qc);
    }
  }
  fPainter->restore();
}

namespace {
// A coordinate a one-pixel line can start or end on exactly.
bool WholePixel(double v) { return v == std::floor(v) && std::abs(v) < 1e15; }

// The pixels of a one-pixel outline through the points, as the toolkit's
// thin pen draws it: each side as a line, and a corner that both its sides
// leave out (it is the far end of both along their major axes) drawn when
// the two sides share their major axis, as one run through it would.
void PixelOutline(const TQXRasterTarget& t, const TPoint* p, size_t n, bool closed, int64_t ox, int64_t oy,
                  TQXRasterColor c) {
  if (n < 2) return;
  const size_t sides = closed ? n : n - 1;
  for (size_t i = 0; i < sides; ++i) {
    const TPoint& a = p[i];
    const TPoint& b = p[(i + 1) % n];
    TQXSpanRaster::PixelLine(t, a.X + ox, a.Y + oy, b.X + ox, b.Y + oy, c);
  }
  for (size_t i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i) {
    const TPoint& a = p[(i + n - 1) % n];
    const TPoint& v = p[i];
    const TPoint& b = p[(i + 1) % n];
    const int64_t dx1 = int64_t(v.X) - a.X, dy1 = int64_t(v.Y) - a.Y, dx2 = int64_t(b.X) - v.X,
                  dy2 = int64_t(b.Y) - v.Y;
    if ((dx1 == 0 && dy1 == 0) || (dx2 == 0 && dy2 == 0)) continue;
    const bool flat1 = std::abs(dx1) >= std::abs(dy1), flat2 = std::abs(dx2) >= std::abs(dy2);
    if (flat1 != flat2) continue;
    const int64_t du1 = flat1 ? dx1 : dy1, du2 = flat2 ? dx2 : dy2;
    if (du1 > 0 && du2 < 0) {
      const int64_t x = v.X + ox, y = v.Y + oy;
      TQXSpanRaster::FillSpan(t, y, x, x + 1, c);
    }
  }
}
}  // namespace

void TQXCanvas::Line(double x1, double y1, double x2, double y2) {
  const Scope scope(*this);
  if (!scope.ok) return;
  FastPath fp;
  const PenInfo pi = ResolvePen();
  if (pi.aa && Fast(fp, pi, false)) {
    if (!fp.pen) return;
    const TQXPointF p[2] = {{x1 + 0.5 + fp.ox, y1 + 0.5 + fp.oy}, {x2 + 0.5 + fp.ox, y2 + 0.5 + fp.oy}};
    d->raster.AddStroke(p, 2, false, fp.stroke);
    d->raster.Fill(fp.t, fp.penColor, TQXFillRule::NonZero, true);
    return;
  }
  if (!pi.aa && Fast(fp, pi, false)) {
    if (!fp.pen) return;
    if (!pi.pixel) {
      const TQXPointF p[2] = {{x1 + 0.5 + fp.ox, y1 + 0.5 + fp.oy}, {x2 + 0.5 + fp.ox, y2 + 0.5 + fp.oy}};
      d->raster.AddStroke(p, 2, false, fp.stroke);
      d->raster.Fill(fp.t, fp.penColor, TQXFillRule::NonZero, false);
      return;
    }
    if (WholePixel(x1) && WholePixel(y1) && WholePixel(x2) && WholePixel(y2)) {
      TQXSpanRaster::PixelLine(fp.t, int64_t(x1 + fp.ox), int64_t(y1 + fp.oy), int64_t(x2 + fp.ox),
                               int64_t(y2 + fp.oy), fp.penColor);
      return;
    }
  }
  Shape line;
  line.kind = Shape::Line;
  line.line = QLineF(x1 + 0.5, y1 + 0.5, x2 + 0.5, y2 + 0.5);
  StrokeAndFill(Shape(), line, false);
}

void TQXCanvas::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const Scope scope(*this);
  if (!scope.ok) return;
  const Box b = Ordered(x1, y1, x2, y2);
  if (b.x2 - b.x1 < 1 || b.y2 - b.y1 < 1) return;
  const PenInfo pi = ResolvePen();
  FastPath fp;
  if (pi.aa && Fast(fp, pi, true)) {
    if (fp.brush) {
      const QRectF fr = FillRectFor(b, pi.visible, pi.aa);
      d->raster.AddRect(fr.left() + fp.ox, fr.top() + fp.oy, fr.right() + fp.ox, fr.bottom() + fp.oy);
      d->raster.Fill(fp.t, fp.brushColor, TQXFillRule::NonZero, true);
    }
    if (fp.pen) {
      const QRectF sr = StrokeRect(b, pi.width, fp.insideFrame).translated(fp.ox, fp.oy);
      const TQXPointF q[4] = {{sr.left(), sr.top()}, {sr.right(), sr.top()}, {sr.right(), sr.bottom()},
                              {sr.left(), sr.bottom()}};
      d->raster.AddStroke(q, 4, true, fp.stroke);
      d->raster.Fill(fp.t, fp.penColor, TQXFillRule::NonZero, true);
    }
    return;
  }
  // A translucent one-pixel outline blends its corners as often as the
  // painter's own stepping reaches them: only the painter draws those.
  if (!pi.aa && Fast(fp, pi, true) && !(fp.pen && pi.pixel && fp.penColor.A != 255)) {
    const int64_t ox = int64_t(fp.ox), oy = int64_t(fp.oy);
    if (fp.brush) {
      const QRectF fr = FillRectFor(b, pi.visible, pi.aa);
      for (int64_t y = std::max<int64_t>(int64_t(fr.top()) + oy, fp.t.ClipTop),
                   ye = std::min<int64_t>(int64_t(fr.bottom()) + oy, fp.t.ClipBottom);
           y < ye; ++y)
        TQXSpanRaster::FillSpan(fp.t, y, int64_t(fr.left()) + ox, int64_t(fr.right()) + ox, fp.brushColor);
    }
    if (fp.pen && pi.pixel) {
      // The whole frame of pixels x1 .. x2 - 1, y1 .. y2 - 1.
      const int64_t l = int64_t(b.x1) + ox, t = int64_t(b.y1) + oy, r = int64_t(b.x2) + ox, bo = int64_t(b.y2) + oy;
      TQXSpanRaster::FillSpan(fp.t, t, l, r, fp.penColor);
      if (bo - 1 > t) TQXSpanRaster::FillSpan(fp.t, bo - 1, l, r, fp.penColor);
      for (int64_t y = std::max<int64_t>(t + 1, fp.t.ClipTop), ye = std::min<int64_t>(bo - 1, fp.t.ClipBottom); y < ye;
           ++y) {
        TQXSpanRaster::FillSpan(fp.t, y, l, l + 1, fp.penColor);
        if (r - 1 > l) TQXSpanRaster::FillSpan(fp.t, y, r - 1, r, fp.penColor);
      }
    } else if (fp.pen) {
      const QRectF sr = StrokeRect(b, pi.width, fp.insideFrame).translated(fp.ox, fp.oy);
      const TQXPointF q[4] = {{sr.left(), sr.top()}, {sr.right(), sr.top()}, {sr.right(), sr.bottom()},
                              {sr.left(), sr.bottom()}};
      d->raster.AddStroke(q, 4, true, fp.stroke);
      d->raster.Fill(fp.t, fp.penColor, TQXFillRule::NonZero, false);
    }
    return;
  }
  Shape fill, stroke;
  fill.kind = stroke.kind = Shape::Rect;
  fill.rect = FillRectFor(b, pi.visible, pi.aa);
  stroke.rect = StrokeRect(b, pi.width, fPen.Style() == TPenStyle::psInsideFrame);
  StrokeAndFill(fill, stroke, true);
}

void TQXCanvas::FillRect(const TRect& r) {
  const Scope scope(*this);
  if (!scope.ok) return;
  const Box b = Ordered(r.Left, r.Top, r.Right, r.Bottom);
  if (b.x2 - b.x1 < 1 || b.y2 - b.y1 < 1) return;
  if (ApplyBrush()) {
    fPainter->setRenderHint(QPainter::Antialiasing, false);
    fPainter->setCompositionMode(ModeFor(fPen.Mode(), fSourceCopy));
    fPainter->setPen(Qt::NoPen);
    fPainter->drawRect(QRectF(QPointF(b.x1, b.y1), QPointF(b.x2, b.y2)));
  }
}

static bool SolidPixelPen(const TQXPen& pen) {
  const TPenStyle s = pen.HasHandle() ? static_cast<TPenStyle>(std::min<uint32_t>(pen.HandleStyle() & PS_STYLE_MASK, 6))
                                      : pen.Style();
  return s == TPenStyle::psSolid || s == TPenStyle::psInsideFrame || s == TPenStyle::psClear;
}

void TQXCanvas::Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const Scope scope(*this);
  if (!scope.ok) return;
  const Box b = Ordered(x1, y1, x2, y2);
  if (b.x2 - b.x1 < 1 || b.y2 - b.y1 < 1) return;
  const PenInfo pi = ResolvePen();
  if (!pi.aa && (pi.pixel || !pi.visible) && SolidPixelPen(fPen)) {
    SpanFigure(0, int32_t(b.x1), int32_t(b.y1), int32_t(b.x2), int32_t(b.y2), 0, 0, 0, 360);
    return;
  }
  const QRectF sr = StrokeRect(b, pi.width, fPen.Style() == TPenStyle::psInsideFrame);
  FastPath fp;
  // Wide aliased pens come here too (one-pixel ones went to the span figure
  // above): the band between the offset curves, filled by pixel centres.
  if (Fast(fp, pi, true)) {
    if (fp.brush) {
      const QRectF fr = (pi.visible ? sr : pi.aa ? FillRectFor(b, pi.visible, true) : StrokeRect(b, 1, false))
                            .translated(fp.ox, fp.oy);
      d->raster.AddEllipse(fr.center().x(), fr.center().y(), fr.width() / 2, fr.height() / 2);
      d->raster.Fill(fp.t, fp.brushColor, TQXFillRule::NonZero, pi.aa);
    }
    if (fp.pen) {
      const QRectF r = sr.translated(fp.ox, fp.oy);
      d->raster.AddArcStroke(r.center().x(), r.center().y(), r.width() / 2, r.height() / 2, 0,
                             2 * std::numbers::pi, true, fp.stroke);
      d->raster.Fill(fp.t, fp.penColor, TQXFillRule::NonZero, pi.aa);
    }
    return;
  }
  Shape fill, stroke;
  fill.kind = stroke.kind = Shape::Ellipse;
  stroke.rect = sr;
  // The library strokes its curves by shifting their control points, which
  // leaves a wide antialiased outline thin by about a sixth of a pixel on
  // each side. So, as for arcs, a solid one is the band between the curves
  // half a pen out and in along the normals (while the inner one does not
  // fold over), and any other one a fine polygon.
  QPolygonF ring;
  QPainterPath band;
  if (pi.aa && pi.visible && pi.width > 1) {
    const double ra = sr.width() / 2, rb = sr.height() / 2, r = std::max({ra, rb, 1.0});
    const double step = 2 * std::acos(std::max(0.0, 1 - (1.0 / 32) / r));
    const int n = int(std::clamp(std::ceil(2 * std::numbers::pi / step), 8.0, 8192.0));
    const double hw = pi.width / 2, sharpest = std::min(ra, rb) * std::min(ra, rb) / std::max({ra, rb, 1e-9});
    const bool solid = CachedPen(pi).style() == Qt::SolidLine && hw < sharpest;
    QPolygonF outer, inner;
    for (int i = 0; i < n; ++i) {
      const double t = 2 * std::numbers::pi * i / n, c = std::cos(t), si = std::sin(t);
      const QPointF p(sr.center().x() + ra * c, sr.center().y() - rb * si);
      if (!solid) {
        ring.append(p);
        continue;
      }
      QPointF nv(rb * c, -ra * si);
      const double len = std::hypot(nv.x(), nv.y());
      if (len > 0) nv *= hw / len;
      outer.append(p + nv);
      inner.prepend(p - nv);
    }
    if (solid) {
      band.setFillRule(Qt::WindingFill);
      band.addPolygon(outer);
      band.closeSubpath();
      band.addPolygon(inner);
      band.closeSubpath();
      if (pi.visible || !pi.aa) fill.rect = sr;
      StrokeAndFill(fill, Shape(), true);
      const QPen& qpen = CachedPen(pi);
      fPainter->setPen(Qt::NoPen);
      fPainter->setBrush(qpen.brush());
      fPainter->drawPath(band);
      fPainter->setPen(qpen);
      return;
    }
    stroke.kind = Shape::Polygon;
    stroke.poly = &ring;
  }
  if (pi.visible || !pi.aa) fill.rect = pi.visible ? sr : StrokeRect(b, 1, false);
  else fill.rect = FillRectFor(b, pi.visible, pi.aa);
  StrokeAndFill(fill, stroke, true);
}

void TQXCanvas::RoundRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t cw, int32_t ch) {
  const Scope scope(*this);
  if (!scope.ok) return;
  const Box b = Ordered(x1, y1, x2, y2);
  if (b.x2 - b.x1 < 1 || b.y2 - b.y1 < 1) return;
  const PenInfo pi = ResolvePen();
  if (!pi.aa && (pi.pixel || !pi.visible) && SolidPixelPen(fPen)) {
    SpanFigure(1, int32_t(b.x1), int32_t(b.y1), int32_t(b.x2), int32_t(b.y2), cw, ch, 0, 360);
    return;
  }
  const QRectF sr = StrokeRect(b, pi.width, fPen.Style() == TPenStyle::psInsideFrame);
  const double rx = std::min(std::abs(double(cw)) / 2.0, sr.width() / 2),
               ry = std::min(std::abs(double(ch)) / 2.0, sr.height() / 2);
  Shape fill, stroke;
  fill.kind = stroke.kind = Shape::RoundRect;
  fill.rx = stroke.rx = rx;
  fill.ry = stroke.ry = ry;
  stroke.rect = sr;
  if (pi.visible || !pi.aa) fill.rect = pi.visible ? sr : StrokeRect(b, 1, false);
  else fill.rect = FillRectFor(b, pi.visible, pi.aa);
  StrokeAndFill(fill, stroke, true);
}

void TQXCanvas::Arc(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
                    int32_t y4) {
  const Scope scope(*this);
  if (!scope.ok) return;
  const Box b = Ordered(x1, y1, x2, y2);
  if (b.x2 - b.x1 < 1 || b.y2 - b.y1 < 1) return;
  // Radials start at the centre of the box in the caller's coordinates; they
  // become the ellipse's parametric angles (the library's arc angles are
  // parametric, and screen y runs downwards, so counter-clockwise on screen
  // is a growing angle).
  const double cx = (b.x1 + b.x2) / 2.0, cy = (b.y1 + b.y2) / 2.0;
  const double a = (b.x2 - b.x1) / 2.0, bb = (b.y2 - b.y1) / 2.0;
  auto param = [&](double px, double py) {
    const double dx = px - cx, dy = py - cy;
    if (dx == 0 && dy == 0) return 0.0;
    double t = std::atan2(-dy * a, dx * bb) * 180.0 / std::numbers::pi;
    return t < 0 ? t + 360.0 : t;
  };
  const double t0 = param(x3, y3), t1 = param(x4, y4);
  double sweep = t1 - t0;
  if (sweep < 0) sweep += 360.0;
  if (sweep <= 1e-9) sweep = 360.0;  // coinciding radials: the whole ellipse
  const PenInfo pi = ResolvePen();
  if (!pi.visible) return;
  if (!pi.aa && pi.pixel && SolidPixelPen(fPen)) {
    SpanFigure(2, int32_t(b.x1), int32_t(b.y1), int32_t(b.x2), int32_t(b.y2), 0, 0, t0, sweep);
    return;
  }
  const QRectF sr = StrokeRect(b, pi.width, fPen.Style() == TPenStyle::psInsideFrame);
  if (!pi.aa) {
    FastPath fp;
    if (Fast(fp, pi, false)) {
      if (!fp.pen) return;
      const QRectF r = sr.translated(fp.ox, fp.oy);
      d->raster.AddArcStroke(r.center().x(), r.center().y(), r.width() / 2, r.height() / 2,
                             t0 * std::numbers::pi / 180, sweep * std::numbers::pi / 180, false, fp.stroke);
      d->raster.Fill(fp.t, fp.penColor, TQXFillRule::NonZero, false);
      return;
    }
    QPainterPath path;
    path.arcMoveTo(sr, t0);
    path.arcTo(sr, t0, sweep);
    Shape stroke;
    stroke.kind = Shape::Path;
    stroke.path = &path;
    StrokeAndFill(Shape(), stroke, false);
    return;
  }
  FastPath fp;
  if (Fast(fp, pi, false)) {
    // Solid flat-ended arcs are bands as below, thin or not.
    if (fp.stroke.Cap == TQXCapStyle::Flat) {
      const double ra = sr.width() / 2, rb = sr.height() / 2;
      if (pi.width / 2 < std::min(ra, rb) * std::min(ra, rb) / std::max({ra, rb, 1e-9})) {
        fp.stroke.Hairline = false;
        fp.stroke.Width = pi.width;
      }
    }
    const QRectF r = sr.translated(fp.ox, fp.oy);
    d->raster.AddArcStroke(r.center().x(), r.center().y(), r.width() / 2, r.height() / 2,
                           t0 * std::numbers::pi / 180, sweep * std::numbers::pi / 180, false, fp.stroke);
    d->raster.Fill(fp.t, fp.penColor, TQXFillRule::NonZero, true);
    return;
  }
  // The library strokes a curved path by shifting the control points of its
  // Bezier pieces, which leaves a wide stroke about a sixth of a pixel thin on
  // each side. So the arc goes down as straight pieces fine enough that no
  // chord strays 1/32 pixel from the ellipse.
  const double ra = sr.width() / 2, rb = sr.height() / 2, r = std::max({ra, rb, 1.0});
  const double step = 2 * std::acos(std::max(0.0, 1 - (1.0 / 32) / r));
  const double span = sweep * std::numbers::pi / 180;
  const int n = int(std::clamp(std::ceil(span / step), 4.0, 8192.0));
  const double ecx = sr.center().x(), ecy = sr.center().y(), s0 = t0 * std::numbers::pi / 180;
  const QPen& qpen = CachedPen(pi);
  const double hw = pi.width / 2;
  // Half a pen inside the sharpest bend of the ellipse the inner curve would
  // fold over itself, and the band would lose its middle.
  const double sharpest = std::min(ra, rb) * std::min(ra, rb) / std::max({ra, rb, 1e-9});
  if (qpen.style() == Qt::SolidLine && qpen.capStyle() == Qt::FlatCap && hw < sharpest) {
    // A solid flat-ended stroke is the band between the two curves half a pen
    // out and in along the ellipse's normals: filled as one polygon it costs
    // far less than stroking as many segments with their joins.
    QPolygonF band(2 * (n + 1));
    for (int i = 0; i <= n; ++i) {
      const double t = s0 + span * i / n, c = std::cos(t), si = std::sin(t);
      const double x = ecx + ra * c, y = ecy - rb * si;
      double nx = rb * c, ny = -ra * si;  // outward normal
      const double len = std::hypot(nx, ny);
      if (len > 0) {
        nx *= hw / len;
        ny *= hw / len;
      }
      band[i] = QPointF(x + nx, y + ny);
      band[2 * n + 1 - i] = QPointF(x - nx, y - ny);
    }
    ApplyPen(pi);
    fPainter->setPen(Qt::NoPen);
    fPainter->setBrush(qpen.brush());
    fPainter->drawPolygon(band, Qt::WindingFill);
    fPainter->setPen(qpen);
    return;
  }
  QPolygonF poly;
  poly.reserve(n + 1);
  for (int i = 0; i <= n; ++i) {
    const double t = s0 + span * i / n;
    poly.append(QPointF(ecx + ra * std::cos(t), ecy - rb * std::sin(t)));
  }
  Shape stroke;
  stroke.kind = Shape::Polyline;
  stroke.poly = &poly;
  StrokeAndFill(Shape(), stroke, false);
}

void TQXCanvas::Polygon(std::span<const TPoint> pts) {
  if (pts.size() < 2) return;
  const Scope scope(*this);
  if (!scope.ok) return;
  const PenInfo pi = ResolvePen();
  FastPath fp;
  if (pi.aa && Fast(fp, pi, true)) {
    std::vector<TQXPointF>& v = d->pts;
    v.clear();
    for (const TPoint& p : pts) v.push_back({p.X + 0.5 + fp.ox, p.Y + 0.5 + fp.oy});
    if (fp.brush) {
      d->raster.AddPolygon(v.data(), v.size());
      d->raster.Fill(fp.t, fp.brushColor, TQXFillRule::EvenOdd, true);
    }
    if (fp.pen) {
      d->raster.AddStroke(v.data(), v.size(), true, fp.stroke);
      d->raster.Fill(fp.t, fp.penColor, TQXFillRule::NonZero, true);
    }
    return;
  }
  if (!pi.aa && Fast(fp, pi, true) && !(fp.pen && pi.pixel && fp.penColor.A != 255)) {
    std::vector<TQXPointF>& v = d->pts;
    v.clear();
    for (const TPoint& p : pts) v.push_back({p.X + 0.5 + fp.ox, p.Y + 0.5 + fp.oy});
    if (fp.brush) {
      d->raster.AddPolygon(v.data(), v.size());
      d->raster.Fill(fp.t, fp.brushColor, TQXFillRule::EvenOdd, false);
    }
    if (fp.pen && pi.pixel) {
      PixelOutline(fp.t, pts.data(), pts.size(), true, int64_t(fp.ox), int64_t(fp.oy), fp.penColor);
    } else if (fp.pen) {
      d->raster.AddStroke(v.data(), v.size(), true, fp.stroke);
      d->raster.Fill(fp.t, fp.penColor, TQXFillRule::NonZero, false);
    }
    return;
  }
  QPolygonF poly;
  poly.reserve(static_cast<qsizetype>(pts.size()));
  for (const TPoint& p : pts) poly.append(QPointF(p.X + 0.5, p.Y + 0.5));
  Shape shape;
  shape.kind = Shape::Polygon;
  shape.poly = &poly;
  StrokeAndFill(shape, shape, true);
}

void TQXCanvas::Polyline(std::span<const TPoint> pts) {
  if (pts.size() < 2) return;
  const Scope scope(*this);
  if (!scope.ok) return;
  const PenInfo pi = ResolvePen();
  FastPath fp;
  if (pi.aa && Fast(fp, pi, false)) {
    if (!fp.pen) return;
    std::vector<TQXPointF>& v = d->pts;
    v.clear();
    for (const TPoint& p : pts) v.push_back({p.X + 0.5 + fp.ox, p.Y + 0.5 + fp.oy});
    d->raster.AddStroke(v.data(), v.size(), false, fp.stroke);
    d->raster.Fill(fp.t, fp.penColor, TQXFillRule::NonZero, true);
    return;
  }
  if (!pi.aa && Fast(fp, pi, false) && !(fp.pen && pi.pixel && fp.penColor.A != 255)) {
    if (!fp.pen) return;
    if (pi.pixel) {
      PixelOutline(fp.t, pts.data(), pts.size(), false, int64_t(fp.ox), int64_t(fp.oy), fp.penColor);
      return;
    }
    std::vector<TQXPointF>& v = d->pts;
    v.clear();
    for (const TPoint& p : pts) v.push_back({p.X + 0.5 + fp.ox, p.Y + 0.5 + fp.oy});
    d->raster.AddStroke(v.data(), v.size(), false, fp.stroke);
    d->raster.Fill(fp.t, fp.penColor, TQXFillRule::NonZero, false);
    return;
  }
  QPolygonF poly;
  poly.reserve(static_cast<qsizetype>(pts.size()));
  for (const TPoint& p : pts) poly.append(QPointF(p.X + 0.5, p.Y + 0.5));
  Shape shape;
  shape.kind = Shape::Polyline;
  shape.poly = &poly;
  StrokeAndFill(Shape(), shape, false);
}

void TQXCanvas::TextOut(int32_t x, int32_t y, std::u16string_view text) {
  if (text.empty()) return;
  const Scope scope(*this);
  if (!scope.ok) return;
  const TQXFontMetrics fm = FontMetrics();
  fPainter->setCompositionMode(fSourceCopy ? QPainter::CompositionMode_Source
                                           : QPainter::CompositionMode_SourceOver);
  const int32_t esc = Font().lfEscapement;
  const QTransform keep = fPainter->transform();
  fPainter->translate(x, y);
  if (esc != 0) fPainter->rotate(-esc / 10.0);
  const bool solid = fBrush.Style() == TBrushStyle::bsSolid;
  const uint32_t h = fTextAlign & TA_HORZ_MASK, v = fTextAlign & TA_VERT_MASK;
  const int32_t cx = (solid || h != TA_LEFT) ? TextExtent(text).cx : 0;
  // The alignment point, in the text's own frame, goes to (x, y).
  const int32_t dx = h == TA_CENTER ? -(cx / 2) : (h == TA_RIGHT ? -cx : 0);
  const int32_t dy = v == TA_BASELINE ? -fm.Ascent : (v == TA_BOTTOM ? -fm.Height : 0);
  if (dx != 0 || dy != 0) fPainter->translate(dx, dy);
  if (solid) {
    fPainter->setRenderHint(QPainter::Antialiasing, fAntialias && esc % 900 != 0);
    fPainter->fillRect(QRectF(0, 0, cx, fm.Height), ToQColor(fBrush.Color(), fBrush.Transparency()));
  }
  fPainter->setFont(QtFont());
  fPainter->setPen(ToQColor(fFontColor, 255));
  fPainter->setRenderHint(QPainter::TextAntialiasing, Font().lfQuality != NONANTIALIASED_QUALITY);
  fPainter->drawText(QPointF(0, fm.Ascent), ToQString(text));
  fPainter->setTransform(keep);
}

void TQXCanvas::ExtTextOut(double x, double y, std::u16string_view text, std::span<const double> xs,
                           const TRect* clip) {
  if (text.empty() || xs.size() < text.size()) return;
  const Scope scope(*this);
  if (!scope.ok) return;
  if (clip) {
    const Box b = Ordered(clip->Left, clip->Top, clip->Right, clip->Bottom);
    fPainter->save();
    fPainter->setClipRect(QRectF(QPointF(b.x1, b.y1), QPointF(b.x2, b.y2)), Qt::IntersectClip);
  }
  const TQXFontMetrics fm = FontMetrics();
  const uint32_t v = fTextAlign & TA_VERT_MASK;
  const double base = v == TA_BASELINE ? 0.0 : (v == TA_BOTTOM ? -double(fm.Descent) : double(fm.Ascent));
  fPainter->setCompositionMode(fSourceCopy ? QPainter::CompositionMode_Source
                                           : QPainter::CompositionMode_SourceOver);
  const int32_t esc = Font().lfEscapement;
  const QTransform keep = fPainter->transform();
  fPainter->translate(x, y);
  if (esc != 0) fPainter->rotate(-esc / 10.0);
  const QFont& qf = QtFont();
  fPainter->setPen(ToQColor(fFontColor, 255));
  fPainter->setRenderHint(QPainter::TextAntialiasing, Font().lfQuality != NONANTIALIASED_QUALITY);
  if (!d->rawValid || !(d->rawFor == Font()) || d->rawHinting != TextHinting()) {
    d->raw = QRawFont::fromFont(qf);
    d->rawFor = Font();
    d->rawHinting = TextHinting();
    d->rawValid = true;
  }
  // One glyph per unit, all in the font itself: a single run of glyphs at
  // their positions. Pairs, and units the font has no glyph for (which the
  // platform finds in another font), are drawn one by one.
  const int n = int(std::min<size_t>(text.size(), INT32_MAX / 4));
  QVarLengthArray<quint32, 64> glyphs(n);
  int ng = n;
  bool run = d->raw.isValid() &&
             d->raw.glyphIndexesForChars(reinterpret_cast<const QChar*>(text.data()), n, glyphs.data(), &ng) && ng == n;
  for (int i = 0; run && i < n; ++i) run = glyphs[i] != 0;
  if (run) {
    QVarLengthArray<QPointF, 64> pos(n);
    for (int i = 0; i < n; ++i) pos[i] = QPointF(xs[size_t(i)], base);
    QGlyphRun g;
    g.setRawFont(d->raw);
    g.setRawData(glyphs.constData(), pos.constData(), n);
    g.setUnderline(qf.underline());
    g.setStrikeOut(qf.strikeOut());
    fPainter->drawGlyphRun(QPointF(0, 0), g);
  } else {
    fPainter->setFont(qf);
    for (int i = 0; i < n; ++i) {
      const bool pair = QChar::isHighSurrogate(text[size_t(i)]) && i + 1 < n &&
                        QChar::isLowSurrogate(text[size_t(i) + 1]);
      const int len = pair ? 2 : 1;
      fPainter->drawText(QPointF(xs[size_t(i)], base), ToQString(text.substr(size_t(i), size_t(len))));
      i += len - 1;
    }
  }
  fPainter->setTransform(keep);
  if (clip) fPainter->restore();
}

void TQXCanvas::TextRect(const TRect& r, int32_t x, int32_t y, std::u16string_view text) {
  const Scope scope(*this);
  if (!scope.ok) return;
  const Box b = Ordered(r.Left, r.Top, r.Right, r.Bottom);
  fPainter->save();
  fPainter->setClipRect(QRectF(QPointF(b.x1, b.y1), QPointF(b.x2, b.y2)), Qt::IntersectClip);
  if (fBrush.Style() == TBrushStyle::bsSolid) {
    fPainter->setCompositionMode(fSourceCopy ? QPainter::CompositionMode_Source
                                             : QPainter::CompositionMode_SourceOver);
    fPainter->fillRect(QRectF(QPointF(b.x1, b.y1), QPointF(b.x2, b.y2)),
                       ToQColor(fBrush.Color(), fBrush.Transparency()));
  }
  const TBrushStyle keep = fBrush.Style();
  fBrush.SetStyle(TBrushStyle::bsClear);  // the rectangle is already painted
  TextOut(x, y, text);
  fBrush.SetStyle(keep);
  fPainter->restore();
}

}  // namespace qx
