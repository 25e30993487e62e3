// Drawing of the measuring objects: rulers (quoted or graduated) and angles
// with their value text, the ruler preview while one is dragged out, and the
// floating measure hint. Rulers and angles draw through the same routine for
// objects, previews and the extent measuring pass (an empty canvas).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "core/qx_round.h"
#include "platform/canvas.h"
#include "vect/measure.h"
#include "vect/quorvex_vect.h"

using qx::TPoint;
using qx::TQXCanvas;
using qx::TRect;
using qx::Trunc;

namespace {

int32_t Sat(double v) { return qx::SaturateCast<int32_t>(std::trunc(v)); }
int32_t SatRound(double v) { return qx::Round(v); }

void AddPoint(TRect& b, double x, double y) {
  QXBoundsAdd(b, Sat(std::floor(x)), Sat(std::floor(y)));
  QXBoundsAdd(b, Sat(std::ceil(x)), Sat(std::ceil(y)));
}

// The font a measuring object writes with: its own, or Arial when it has none.
TLogFont MeasureFont(const TQXVObject& rec) {
  return rec.LogFont ? *rec.LogFont : qx::MakeLogFont(u"Arial", 12);
}

// |lfHeight| times the zoom, truncated (0 for a height that does not fit).
int32_t ZoomedFontSize(const TLogFont& lf, double z) { return Sat(std::abs(double(lf.lfHeight)) * z); }

void SetSolidPen(TQXCanvas& c, TColor color, int32_t width) {
  qx::TQXPen& p = c.Pen();
  if (p.HasHandle() || p.Style() != qx::TPenStyle::psSolid) p.SetStyle(qx::TPenStyle::psSolid);
  if (p.Mode() != qx::TPenMode::pmCopy) p.SetMode(qx::TPenMode::pmCopy);
  if (p.Width() != double(width)) p.SetWidth(width);
  if (p.Color() != color) p.SetColor(color);
  if (c.Brush().Style() != qx::TBrushStyle::bsClear) c.Brush().SetStyle(qx::TBrushStyle::bsClear);
}

// The part [t0, t1] of the segment p + t d (t in 0..1) that lies in the
// rectangle [l, r] x [t, b]; false when none does.
bool ClipSegment(double px, double py, double dx, double dy, double l, double t, double r, double b, double& t0,
                 double& t1) {
  t0 = 0;
  t1 = 1;
  auto edge = [&](double p, double q) {
    if (p == 0) return q >= 0;
    const double u = q / p;
    if (p < 0) {
      if (u > t1) return false;
      t0 = std::max(t0, u);
    } else {
      if (u < t0) return false;
      t1 = std::min(t1, u);
    }
    return true;
  };
  return edge(-dx, px - l) && edge(dx, r - px) && edge(-dy, py - t) && edge(dy, b - py) && t0 <= t1;
}

std::u16string Digits(int64_t v) {
  std::u16string s;
  for (char ch : std::to_string(v)) s.push_back(char16_t(ch));
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rulers

int32_t QXQuoteFontSize(TQXCanvas& c, TLogFont lf, std::u16string_view text, double zy, double lineLength) {
  const int32_t size = ZoomedFontSize(lf, zy);
  if (size >= 8) return size;
  // Too small to read at this zoom: the largest size from 8 down that still
  // fits the line.
  for (int32_t s = 8; s >= 2; --s) {
    lf.lfHeight = -s;
    c.SetFont(lf);
    if (c.TextWidth(text) <= lineLength) return s;
  }
  return 2;
}

void TQuorvexVect::DrawRulerObject(TQXVDrawPass& pass, TQXVObject& rec, int32_t /*hobj*/) {
  DrawRuler(pass, rec, RulerLen(rec), QXRulerUnit(rec));
}

void TQuorvexVect::DrawRuler(TQXVDrawPass& pass, const TQXVObject& rec, double length, TQXUnits unit) {
  const double x1 = pass.x1, y1 = pass.y1, x2 = pass.x2, y2 = pass.y2;
  if (x1 == x2 && y1 == y2) return;
  TQXCanvas& c = *pass.canvas;
  TRect& bounds = *pass.bounds;
  const double len = std::hypot(x2 - x1, y2 - y1);
  const double ux = (x2 - x1) / len, uy = (y2 - y1) / len;  // along the line, output pixels
  // The normal on the upper side (the left side of a vertical line).
  double nx = uy, ny = -ux;
  if (ny > 0 || (ny == 0 && nx > 0)) {
    nx = -nx;
    ny = -ny;
  }
  // The pen keeps its width at every zoom (times the supersampling factor,
  // which the drawing is reduced by afterwards).
  SetSolidPen(c, rec.PenColor, std::max(1, rec.PenWidth) * std::max(1, pass.factor));
  TLogFont lf = MeasureFont(rec);
  lf.lfEscapement = 0;
  lf.lfOrientation = 0;
  c.SetFontColor(rec.PenColor);

  if (rec.RulerType == qxrtRuler) {
    lf.lfHeight = -std::max(3, ZoomedFontSize(lf, pass.zy));
    c.SetFont(lf);
    if (!pass.measuring) c.Line(x1, y1, x2, y2);
    AddPoint(bounds, x1, y1);
    AddPoint(bounds, x2, y2);
    // A tick every tenth of the unit. Ticks closer than 2 output pixels
    // would only smear the line (and a nanometre ruler would ask for
    // billions of them): then there are none.
    const double step = len / (10 * length);
    if (!(length > 0) || !std::isfinite(step) || !(std::abs(step) >= 2)) return;
    const int32_t h10 = Trunc(12 * pass.zy), h5 = Trunc(8 * pass.zy), h1 = Trunc(6 * pass.zy);
    const int64_t last = qx::Trunc64(std::ceil(len / step)) - 1;  // ticks while below the length
    const qx::TQXTextSize widest = c.TextExtent(Digits(last / 10));
    const double labelReach = h10 + 2 + std::max(widest.cx, widest.cy);
    AddPoint(bounds, std::min(x1, x2) - labelReach, std::min(y1, y2) - labelReach);
    AddPoint(bounds, std::max(x1, x2) + labelReach, std::max(y1, y2) + labelReach);
    if (pass.measuring) return;
    // Only the ticks that can show in the part of the target drawn.
    TRect area;
    if (pass.clip) area = *pass.clip;
    else if (pass.bitmap) area = TRect{0, 0, pass.bitmap->GetWidth(), pass.bitmap->GetHeight()};
    else area = TRect{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2};
    double t0, t1;
    if (!ClipSegment(x1, y1, x2 - x1, y2 - y1, double(area.Left) - labelReach, double(area.Top) - labelReach,
                     double(area.Right) + labelReach, double(area.Bottom) + labelReach, t0, t1))
      return;
    const int64_t kFrom = std::max<int64_t>(0, qx::Trunc64(std::floor(t0 * len / step)));
    const int64_t kTo = std::min<int64_t>(last, qx::Trunc64(std::ceil(t1 * len / step)));
    for (int64_t k = kFrom; k <= kTo; ++k) {
      const double bx = x1 + ux * step * double(k), by = y1 + uy * step * double(k);
      const int32_t h = k % 10 == 0 ? h10 : k % 5 == 0 ? h5 : h1;
      c.Line(bx + nx * h, by + ny * h, bx - nx * h, by - ny * h);
      if (k % 10 != 0) continue;
      const std::u16string label = Digits(k / 10);
      const qx::TQXTextSize e = c.TextExtent(label);
      const double reach = h + 2 + (std::abs(nx) * e.cx + std::abs(ny) * e.cy) / 2;
      c.TextOut(SatRound(bx + nx * reach - e.cx / 2.0), SatRound(by + ny * reach - e.cy / 2.0), label);
    }
    return;
  }

  // A quote: the length, a space and the unit, along the line.
  std::u16string text = FormatMeasure(length) + u" " + QXUnitName(unit);
  if (OnPresentMeasure) OnPresentMeasure(this, text, length, qxvtLength);
  lf.lfHeight = -QXQuoteFontSize(c, lf, text, pass.zy, len);
  // Direction of the line in degrees, counter-clockwise from the right.
  double dir = std::atan2(-(y2 - y1), x2 - x1) * 180 / std::numbers::pi;
  if (dir < 0) dir += 360;
  const bool turned = fObjRulerQuoteHorizon && dir > 90 && dir < 270;
  const double textDeg = turned ? dir - 180 : dir;
  lf.lfEscapement = qx::Round(textDeg * 10);
  c.SetFont(lf);
  const double a = textDeg * std::numbers::pi / 180;
  const double tx = std::cos(a), ty = -std::sin(a);  // along the text, output pixels
  if (rec.RulerType == qxrtQuoteBegin) text = u" " + text;
  else if (rec.RulerType == qxrtQuoteEnd) text += u" ";
  const qx::TQXTextSize ext = c.TextExtent(text);
  const double cxText = ext.cx;
  double px, py;
  switch (rec.RulerType) {
    case qxrtQuoteBegin:
      px = turned ? x2 : x1;
      py = turned ? y2 : y1;
      break;
    case qxrtQuoteEnd:
      px = (turned ? x2 : x1) + tx * (len - cxText);
      py = (turned ? y2 : y1) + ty * (len - cxText);
      break;
    default:  // centre
      px = turned ? x1 - tx * (cxText + len) / 2 : x1 + tx * (len - cxText) / 2;
      py = turned ? y1 - ty * (cxText + len) / 2 : y1 + ty * (len - cxText) / 2;
      break;
  }
  const int32_t tickX = Trunc(9 * pass.zx), tickY = Trunc(9 * pass.zy);
  if (!pass.measuring) {
    c.Line(x1, y1, x2, y2);
    c.Line(x1 + nx * tickX, y1 + ny * tickY, x1 - nx * tickX, y1 - ny * tickY);
    c.Line(x2 + nx * tickX, y2 + ny * tickY, x2 - nx * tickX, y2 - ny * tickY);
    c.TextOut(SatRound(px), SatRound(py), text);
  }
  AddPoint(bounds, x1 + nx * tickX, y1 + ny * tickY);
  AddPoint(bounds, x1 - nx * tickX, y1 - ny * tickY);
  AddPoint(bounds, x2 + nx * tickX, y2 + ny * tickY);
  AddPoint(bounds, x2 - nx * tickX, y2 - ny * tickY);
  // The text box (rotated) and 15 pixels around each corner.
  const double vx = -ty, vy = tx;  // down the text
  for (int i = 0; i < 4; ++i) {
    const double cxp = px + (i & 1 ? tx * cxText : 0) + (i & 2 ? vx * ext.cy : 0);
    const double cyp = py + (i & 1 ? ty * cxText : 0) + (i & 2 ? vy * ext.cy : 0);
    AddPoint(bounds, cxp - 15, cyp - 15);
    AddPoint(bounds, cxp + 15, cyp + 15);
  }
}

// ---------------------------------------------------------------------------
// Angles

TPoint TQuorvexVect::MapToOutput(const TQXVDrawPass& pass, const TQXVObject& rec, TPoint p) {
  if (!pass.zoomMapping) return TPoint{Sat(double(p.X) * pass.factor), Sat(double(p.Y) * pass.factor)};
  return TPoint{Sat(double(ObjToScrX(p.X, rec.Layer)) * pass.factor),
                Sat(double(ObjToScrY(p.Y, rec.Layer)) * pass.factor)};
}

void TQuorvexVect::DrawAngleObject(TQXVDrawPass& pass, TQXVObject& rec, int32_t /*hobj*/) {
  if (rec.AnglePoints[0].X == -1000000) return;
  TQXCanvas& c = *pass.canvas;
  TRect& bounds = *pass.bounds;
  SetSolidPen(c, rec.PenColor, std::max(1, rec.PenWidth) * std::max(1, pass.factor));
  TLogFont lf = MeasureFont(rec);
  lf.lfHeight = -std::max(3, ZoomedFontSize(lf, pass.zy));
  lf.lfEscapement = 0;
  lf.lfOrientation = 0;
  c.SetFont(lf);
  c.SetFontColor(rec.PenColor);
  TPoint out[3];
  int n = 0;
  while (n < 3 && rec.AnglePoints[n].X != -1000000) {
    out[n] = MapToOutput(pass, rec, rec.AnglePoints[n]);
    QXBoundsAdd(bounds, out[n].X, out[n].Y);
    ++n;
  }
  if (!pass.measuring && n > 1) c.Polyline(std::span<const TPoint>(out, size_t(n)));
  if (n < 3) return;
  double value = QXAngleDegrees(rec.AnglePoints[0], rec.AnglePoints[1], rec.AnglePoints[2]);
  const bool small = fObjAngleShowSmall && value >= 180;
  if (small) value = 360 - value;
  const std::u16string text = FormatMeasure(value) + u"\u00B0";
  const TPoint apex = out[1];
  const qx::TQXTextSize ext = c.TextExtent(text);
  QXBoundsAdd(bounds, Sat(double(apex.X) + ext.cx), Sat(double(apex.Y) + ext.cy));
  // Whole quarters of the shorter leg, on screen.
  const int64_t l0 = qx::Trunc64(std::hypot(double(out[0].X) - apex.X, double(out[0].Y) - apex.Y));
  const int64_t l2 = qx::Trunc64(std::hypot(double(out[2].X) - apex.X, double(out[2].Y) - apex.Y));
  const int32_t r = int32_t(std::min(l2 / 4, l0 / 4));
  if (!pass.measuring) {
    c.TextOut(apex.X, apex.Y, text);
    if (r > 0) {
      const TPoint from = small ? out[2] : out[0], to = small ? out[0] : out[2];
      c.Arc(Sat(double(apex.X) - r), Sat(double(apex.Y) - r), Sat(double(apex.X) + r), Sat(double(apex.Y) + r),
            from.X, from.Y, to.X, to.Y);
    }
  }
}

qx::TRect TQuorvexVect::MeasureCullRect(const TQXVObject& rec, const TRect& r, int f, double zx, double zy) {
  const TLogFont lf = MeasureFont(rec);
  const int64_t size = std::max(3, ZoomedFontSize(lf, zy));
  if (rec.Kind == qxkRULER) {
    // Ticks, graduation numbers and a quote that may be longer than the line.
    const int64_t g = 15 + qx::Trunc64(12 * std::max(zx, zy)) + 10 * size;
    return TRect{Sat(double(r.Left) - g), Sat(double(r.Top) - g), Sat(double(r.Right) + g), Sat(double(r.Bottom) + g)};
  }
  if (rec.Kind != qxkANGLE || rec.AnglePoints[0].X == -1000000) return r;
  // The legs need not lie inside the rectangle: the vertices decide, with
  // the value text at the apex.
  TQXVDrawPass pass;
  pass.zoomMapping = true;
  pass.factor = f;
  TRect b = kQXEmptyBounds;
  for (const TPoint& p : rec.AnglePoints) {
    if (p.X == -1000000) break;
    const TPoint o = MapToOutput(pass, rec, p);
    QXBoundsAdd(b, o.X, o.Y);
  }
  const int64_t g = int64_t(std::max(1, rec.PenWidth)) + 6 * size;
  return TRect{Sat(double(b.Left) - g), Sat(double(b.Top) - g), Sat(double(b.Right) + g + 1),
               Sat(double(b.Bottom) + g + 1)};
}

// ---------------------------------------------------------------------------
// What the layer paints over the window: rubber bands, the ruler preview and
// the measure hint.

void TQuorvexVect::PaintOverlay(qx::TQXCanvas& canvas) {
  PaintPlacementOverlay(canvas);
  PaintRulerPreview(canvas);
  PaintMeasureHint(canvas);
}

double TQuorvexVect::PreviewRulerLength(TQXUnits& unit) {
  unit = QXRulerUnit(fNewObj);
  double cx, cy;
  GetUnitCoefficients(unit, cx, cy);
  const TPoint a = PlaceScrToObj(fMeasure.fPreviewA, fNewObj.Layer);
  const TPoint b = PlaceScrToObj(fMeasure.fPreviewB, fNewObj.Layer);
  return QXMeasureLength(double(b.X) - a.X, double(b.Y) - a.Y, cx, cy);
}

void TQuorvexVect::PreviewPass(TQXVDrawPass& pass, qx::TQXCanvas& canvas, TRect& bounds) {
  pass.canvas = &canvas;
  pass.zx = GetZoomX() / 100;
  pass.zy = GetZoomY() / 100;
  pass.bounds = &bounds;
  pass.x1 = fMeasure.fPreviewA.X;
  pass.y1 = fMeasure.fPreviewA.Y;
  pass.x2 = fMeasure.fPreviewB.X;
  pass.y2 = fMeasure.fPreviewB.Y;
}

void TQuorvexVect::SetRulerPreview(bool on, TPoint a, TPoint b) {
  TQXVMeasureState& m = fMeasure;
  if (on == m.fPreview && (!on || (a == m.fPreviewA && b == m.fPreviewB))) return;
  const TRect old = m.fPreviewBounds;
  m.fPreview = on;
  m.fPreviewA = a;
  m.fPreviewB = b;
  m.fPreviewBounds = TRect{};
  if (on) {
    // What the drawing will cover, found by a measuring pass, and a margin
    // for the pen and antialiasing.
    qx::TQXEmptyCanvas measure;
    TRect bounds = kQXEmptyBounds;
    TQXVDrawPass pass;
    pass.measuring = true;
    PreviewPass(pass, measure, bounds);
    TQXUnits unit;
    const double length = PreviewRulerLength(unit);
    DrawRuler(pass, fNewObj, length, unit);
    if (!QXBoundsEmpty(bounds)) {
      const int64_t g = int64_t(std::max(1, fNewObj.PenWidth)) + 2;
      m.fPreviewBounds = TRect{Sat(double(bounds.Left) - g), Sat(double(bounds.Top) - g),
                               Sat(double(bounds.Right) + g + 1), Sat(double(bounds.Bottom) + g + 1)};
    }
  }
  if (TQXViewHost* host = Host()) {
    if (!old.IsEmpty()) host->Invalidate(&old);
    if (!m.fPreviewBounds.IsEmpty()) host->Invalidate(&m.fPreviewBounds);
  }
}

void TQuorvexVect::PaintRulerPreview(qx::TQXCanvas& canvas) {
  if (!fMeasure.fPreview) return;
  const bool aa = canvas.Antialias();
  canvas.SetAntialias(fObjAntialias);
  TRect bounds = kQXEmptyBounds;
  const TRect client{0, 0, ClientWidth(), ClientHeight()};
  TQXVDrawPass pass;
  pass.clip = &client;
  PreviewPass(pass, canvas, bounds);
  canvas.Pen().SetTransparency(std::clamp(fNewObj.Transparency, 0, 255));
  TQXUnits unit;
  const double length = PreviewRulerLength(unit);
  DrawRuler(pass, fNewObj, length, unit);
  canvas.Pen().SetTransparency(255);
  canvas.SetAntialias(aa);
}

void TQuorvexVect::PaintMeasureHint(qx::TQXCanvas& c) {
  const TQXVMeasureState& m = fMeasure;
  if (!m.fShowHint || m.fHintBox.IsEmpty()) return;
  const TRect& box = m.fHintBox;
  const TRect fill{box.Left + 6, box.Top + 6, box.Right, box.Bottom};
  const bool aa = c.Antialias();
  c.SetAntialias(false);
  c.Pen().SetMode(qx::TPenMode::pmCopy);
  if (fMeasureHintBrush.Style() != qx::TBrushStyle::bsClear) {
    c.Brush().SetColor(fMeasureHintBrush.Color());
    c.Brush().SetStyle(fMeasureHintBrush.Style());
    c.FillRect(fill);
  }
  // A raised bevel: light above and left, dark below and right.
  c.Brush().SetStyle(qx::TBrushStyle::bsSolid);
  c.Brush().SetColor(fMeasureHintBorder1);
  c.FillRect(TRect{fill.Left, fill.Top, fill.Right, fill.Top + 1});
  c.FillRect(TRect{fill.Left, fill.Top, fill.Left + 1, fill.Bottom});
  c.Brush().SetColor(fMeasureHintBorder2);
  c.FillRect(TRect{fill.Left, fill.Bottom - 1, fill.Right, fill.Bottom});
  c.FillRect(TRect{fill.Right - 1, fill.Top, fill.Right, fill.Bottom});
  c.Brush().SetStyle(qx::TBrushStyle::bsClear);
  c.SetFont(fMeasureHintFont);
  c.SetFontColor(fMeasureHintFontColor);
  c.TextOut(box.Left + 9, box.Top + 9, m.fHintText);
  c.SetAntialias(aa);
}
