// Measures of the vector layer: unit coefficients and the scale, the value
// text, the geometry of lengths, angles and polygons, the measures of single
// objects, and the floating measure hint's content and place.
#include "vect/measure.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "core/global_settings.h"
#include "core/qx_exception.h"
#include "core/qx_round.h"
#include "platform/canvas.h"
#include "vect/quorvex_vect.h"

using qx::TPoint;
using qx::TRect;

namespace {

// Units per inch of every unit but pixels.
double UnitsPerInch(TQXUnits unit) {
  switch (unit) {
    case qxuInches: return 1;
    case qxuKM: return 0.0000254;
    case qxuMeters: return 0.0254;
    case qxuCentimeters: return 2.54;
    case qxuMillimeters: return 25.4;
    case qxuMicrons: return 25400;
    case qxuNanometers: return 25400000;
    case qxuFeet: return 1.0 / 12;
    case qxuYards: return 1.0 / 36;
    case qxuMiles: return 1.0 / 63360;
    default: throw EQXException("Invalid TQXUnit");
  }
}

std::u16string Ascii(const char* s) {
  std::u16string out;
  for (; *s; ++s) out.push_back(char16_t(static_cast<unsigned char>(*s)));
  return out;
}

int32_t Sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

// ---------------------------------------------------------------------------
// Units and text

TQXUnitCoefficients QXUnitCoefficients(TQXUnits unit, int32_t dpiX, int32_t dpiY, double scale) {
  TQXUnitCoefficients c;
  if (unit != qxuPixels) {
    const double u = UnitsPerInch(unit);
    if (dpiX > 0 && dpiY > 0) {
      c.X = u / dpiX;
      c.Y = u / dpiY;
    }
  }
  c.X *= scale;
  c.Y *= scale;
  return c;
}

std::u16string QXUnitName(TQXUnits unit) {
  if (unit > qxuMiles) throw EQXException("Invalid TQXUnit");
  const auto& names = QXGlobalSettings().MeasureUnits;
  return size_t(unit) < names.size() ? names[size_t(unit)] : std::u16string();
}

std::u16string QXFormatFixed(double value, int32_t precision, int32_t digits, char16_t separator) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value > 0 ? u"INF" : u"-INF";
  precision = std::clamp(precision, 1, 18);
  digits = std::clamp(digits, 0, 18);
  const bool negative = std::signbit(value);
  const double a = std::abs(value);
  char buf[64];
  std::string intPart = "0", fracPart;
  if (a != 0) {
    std::snprintf(buf, sizeof buf, "%.17e", a);
    const int e0 = std::atoi(std::strchr(buf, 'e') + 1);
    const int wholeDigits = e0 + 1;
    if (wholeDigits > precision) {
      // More whole digits than the precision keeps: scientific notation.
      std::snprintf(buf, sizeof buf, "%.*E", precision - 1, a);
      std::u16string s = Ascii(buf);
      std::replace(s.begin(), s.end(), u'.', separator);
      return negative ? u"-" + s : s;
    }
    // Significant digits kept: the precision, or fewer when the decimals end first.
    const int keep = std::min(precision, wholeDigits + digits);
    std::string mant;
    int e = e0;
    if (keep >= 1) {
      std::snprintf(buf, sizeof buf, "%.*e", keep - 1, a);
      e = std::atoi(std::strchr(buf, 'e') + 1);
      for (const char* p = buf; *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') mant.push_back(*p);
    } else if (keep == 0 && a >= 0.5 * std::pow(10.0, -digits)) {
      // Rounds up to one unit of the last decimal.
      mant = "1";
      e = -digits;
    }
    if (!mant.empty()) {
      if (e >= 0) {
        // mant holds e + 1 whole digits (padded with zeros) and the rest.
        while (int(mant.size()) < e + 1) mant.push_back('0');
        intPart = mant.substr(0, size_t(e) + 1);
        fracPart = mant.substr(size_t(e) + 1);
      } else {
        fracPart = std::string(size_t(-e - 1), '0') + mant;
      }
    }
  }
  if (int(fracPart.size()) < digits) fracPart.append(size_t(digits) - fracPart.size(), '0');
  fracPart.resize(size_t(digits));
  const bool zero = intPart.find_first_not_of('0') == std::string::npos &&
                    fracPart.find_first_not_of('0') == std::string::npos;
  std::u16string s = (negative && !zero) ? u"-" : u"";
  s += Ascii(intPart.c_str());
  if (digits > 0) {
    s.push_back(separator);
    s += Ascii(fracPart.c_str());
  }
  return s;
}

char16_t QXDecimalSeparator() {
  const std::lconv* lc = std::localeconv();
  const char c = lc && lc->decimal_point && lc->decimal_point[0] ? lc->decimal_point[0] : '.';
  return char16_t(static_cast<unsigned char>(c));
}

// ---------------------------------------------------------------------------
// Geometry

int32_t QXCounterClockwise(TPoint p0, TPoint p1, TPoint p2) {
  const int64_t dx1 = int64_t(p1.X) - p0.X, dy1 = int64_t(p1.Y) - p0.Y;
  const int64_t dx2 = int64_t(p2.X) - p0.X, dy2 = int64_t(p2.Y) - p0.Y;
  // Products of 33-bit differences fit in 64 bits; compared in long double
  // they would not stay exact, so compare as 128-bit integers.
  const __int128 l = __int128(dx1) * dy2, r = __int128(dy1) * dx2;
  if (l > r) return 1;
  if (l < r) return -1;
  if (dx1 * dx2 < 0 || dy1 * dy2 < 0) return -1;
  const __int128 n1 = __int128(dx1) * dx1 + __int128(dy1) * dy1;
  const __int128 n2 = __int128(dx2) * dx2 + __int128(dy2) * dy2;
  return n1 < n2 ? 1 : 0;
}

double QXAngleDegrees(TPoint p0, TPoint p1, TPoint p2) {
  const double a = std::hypot(double(p2.X) - p1.X, double(p2.Y) - p1.Y);
  const double b = std::hypot(double(p0.X) - p1.X, double(p0.Y) - p1.Y);
  const double c = std::hypot(double(p2.X) - p0.X, double(p2.Y) - p0.Y);
  if (a == 0 || b == 0) return 0;
  // Rounding can put the cosine of nearly straight or nearly closed legs
  // just outside -1..1, where the arc cosine is not a number.
  const double cosine = std::clamp((a * a + b * b - c * c) / (2 * a * b), -1.0, 1.0);
  double angle = std::acos(cosine);
  // Legs along one ray make no turn either way: 0, never 360.
  if (angle != 0 && QXCounterClockwise(p0, p1, p2) == -1) angle = 2 * std::numbers::pi - angle;
  return angle * 180 / std::numbers::pi;
}

double QXPolylineLength(std::span<const TQXDPoint> pts, double coefX, double coefY) {
  return QXPolylineLengthOf(pts, coefX, coefY);
}

double QXPolygonArea(std::span<const TQXDPoint> pts) { return QXPolygonAreaOf(pts); }

bool QXPolygonCentroid(std::span<const TQXDPoint> pts, TQXDPoint& out) {
  const size_t n = pts.size();
  if (n < 3) return false;
  double s = 0, sx = 0, sy = 0;
  for (size_t i = 0; i < n; ++i) {
    const TQXDPoint& p = pts[(i + n - 1) % n];  // the previous vertex
    const TQXDPoint& q = pts[i];
    const double cross = p.x * q.y - q.x * p.y;
    s += cross;
    sx += cross * (q.x + p.x);
    sy += cross * (q.y + p.y);
  }
  if (s == 0) return false;
  out = TQXDPoint{sx / (3 * s), sy / (3 * s)};
  return true;
}

std::vector<TQXDPoint> QXPolylineRealVertices(const TQXVObject& rec) {
  std::vector<TQXDPoint> out;
  if (rec.Kind != qxkPOLYLINE) return out;
  const double bw = double(rec.PolyBaseX2) - rec.PolyBaseX1, bh = double(rec.PolyBaseY2) - rec.PolyBaseY1;
  const double sx = bw != 0 ? (double(rec.x2) - rec.x1) / bw : 1.0;
  const double sy = bh != 0 ? (double(rec.y2) - rec.y1) / bh : 1.0;
  out.reserve(rec.PolyPoints.size());
  for (const TPoint& p : rec.PolyPoints)
    out.push_back({rec.x1 + (double(p.X) - rec.PolyBaseX1) * sx, rec.y1 + (double(p.Y) - rec.PolyBaseY1) * sy});
  return out;
}

// ---------------------------------------------------------------------------
// Units of the layer

void TQuorvexVect::GetUnitCoefficients(TQXUnits unit, double& coefX, double& coefY) {
  // Pixels need no resolution: asking for it would create the front end.
  const TQXUnitCoefficients c = unit == qxuPixels ? QXUnitCoefficients(unit, 0, 0, fScaleFactor)
                                                  : QXUnitCoefficients(unit, GetDpiX(), GetDpiY(), fScaleFactor);
  coefX = c.X;
  coefY = c.Y;
}

void TQuorvexVect::RecomputeCoefficients() {
  GetUnitCoefficients(fMUnit, fMeasure.fCoef.X, fMeasure.fCoef.Y);
}

void TQuorvexVect::SetMUnit(TQXUnits value) {
  QXUnitName(value);  // an unknown unit raises before anything changes
  fNewObj.RulerUnit = value;
  fMUnit = value;
  RecomputeCoefficients();
  RefreshMeasureHint();
}

void TQuorvexVect::SetScaleFactor(double value) {
  // A scale of 0 (or one that is not a number) would make every measure 0
  // or meaningless, and it travels with the objects when they are saved.
  if (!QXValidScaleFactor(value)) throw EQXException("Invalid scale factor");
  fScaleFactor = value;
  SetScaleX(value);
  SetScaleY(value);
  RecomputeCoefficients();
  RefreshMeasureHint();
  Update();
}

void TQuorvexVect::SetScaleFromPixels(int32_t px, double value) {
  if (px <= 0 || !QXValidScaleFactor(value)) throw EQXException("Invalid scale factor");
  // fCoef.X / fScaleFactor is MUnit per pixel before scaling.
  SetScaleFactor(value / px / (fMeasure.fCoef.X / fScaleFactor));
}

void TQuorvexVect::UpdateDpi() {
  RecomputeCoefficients();
  RefreshMeasureHint();
  Update();
}

void TQuorvexVect::SetFloatDigits(int32_t value) {
  fFloatDigits = value;
  RefreshMeasureHint();
}

void TQuorvexVect::SetFloatPrecision(int32_t value) {
  fFloatPrecision = value;
  RefreshMeasureHint();
}

std::u16string TQuorvexVect::FormatMeasure(double value) const {
  return QXFormatFixed(value, fFloatPrecision, fFloatDigits, QXDecimalSeparator());
}

// ---------------------------------------------------------------------------
// Measures of objects

TQXUnits QXRulerUnit(const TQXVObject& rec) { return rec.RulerUnit <= qxuMiles ? rec.RulerUnit : qxuPixels; }

double TQuorvexVect::GetRulerLen(int32_t hobj) { return RulerLen(GetObjRecord(hobj)); }

double TQuorvexVect::RulerLen(const TQXVObject& r) {
  if (r.Kind != qxkRULER) return 0;
  double cx, cy;
  GetUnitCoefficients(QXRulerUnit(r), cx, cy);
  return QXMeasureLength(double(r.x2) - r.x1, double(r.y2) - r.y1, cx, cy);
}

double TQuorvexVect::GetPolylineLen(int32_t hobj) {
  const std::vector<TQXDPoint> pts = QXPolylineRealVertices(GetObjRecord(hobj));
  return QXPolylineLength(pts, fMeasure.fCoef.X, fMeasure.fCoef.Y);
}

double TQuorvexVect::GetPolylineArea(int32_t hobj) {
  const std::vector<TQXDPoint> pts = QXPolylineRealVertices(GetObjRecord(hobj));
  return QXPolygonArea(pts) * fMeasure.fCoef.X * fMeasure.fCoef.Y;
}

TPoint TQuorvexVect::GetPolylineCentroid(int32_t hobj) {
  // In pixels whatever the unit: the centroid needs no coefficients, so the
  // layer's unit (and the template's ruler unit) stay as they are.
  const std::vector<TQXDPoint> pts = QXPolylineRealVertices(GetObjRecord(hobj));
  TQXDPoint c;
  if (!QXPolygonCentroid(pts, c)) return TPoint{};
  return TPoint{qx::Trunc(c.x), qx::Trunc(c.y)};
}

double TQuorvexVect::GetAngleValue(int32_t hobj) {
  const TQXVObject& r = GetObjRecord(hobj);
  if (r.Kind != qxkANGLE) return 0;
  for (const TPoint& p : r.AnglePoints)
    if (p.X == -1000000) return 0;
  return QXAngleDegrees(r.AnglePoints[0], r.AnglePoints[1], r.AnglePoints[2]);
}

double TQuorvexVect::GetObjDiagLen(int32_t hobj) {
  const TQXVObject& r = GetObjRecord(hobj);
  return QXMeasureLength(double(r.x2) - r.x1, double(r.y2) - r.y1, fMeasure.fCoef.X, fMeasure.fCoef.Y);
}

// ---------------------------------------------------------------------------
// The measure hint: what it says and where it stands. It is painted over the
// window after every frame (PaintMeasureHint), so showing, moving and
// removing it only invalidate its box.

bool TQuorvexVect::MeasureHintValue(double& value, TQXVValType& type, TQXUnits& unit) {
  const TQXVPlacementState& s = fPlace;
  type = qxvtLength;
  if (fInserting == qxkRULER && fMeasure.fPreview) {
    // The ruler being dragged out, in the unit it will have.
    value = PreviewRulerLength(unit);
    return true;
  }
  if ((fMouseInteractVt & QXMouseInteract(miDragLen)) && s.fLeftDown) {
    unit = fMUnit;
    value = DragLenValue();
    return true;
  }
  // The measuring modes: what the view's selection measures.
  if (fMouseInteractVt & QXMouseInteract(miArea)) {
    unit = fMUnit;
    type = qxvtArea;
    value = GetSelectionArea();
    return true;
  }
  if (fMouseInteractVt & QXMouseInteract(miLineLen)) {
    unit = fMUnit;
    value = GetSelectionLen();
    return true;
  }
  return false;
}

double TQuorvexVect::DragLenValue() const {
  // Client pixels to bitmap pixels by the zoom, then the length rule.
  const TQXVPlacementState& s = fPlace;
  const double dx = (double(s.fVMoveX) - s.fHSX0) * 100.0 / GetZoomX();
  const double dy = (double(s.fVMoveY) - s.fHSY0) * 100.0 / GetZoomY();
  return QXMeasureLength(dx, dy, fMeasure.fCoef.X, fMeasure.fCoef.Y);
}

void TQuorvexVect::DrawMeasureHint(int32_t x, int32_t y) {
  TQXVMeasureState& m = fMeasure;
  if (x == -1000000) {
    x = m.fHintX;
    y = m.fHintY;
  }
  x = std::max(x, 0);
  y = std::max(y, 0);
  m.fHintX = x;
  m.fHintY = y;
  double value = 0;
  TQXVValType type = qxvtLength;
  TQXUnits unit = fMUnit;
  if (!m.fShowHint || !MeasureHintValue(value, type, unit)) {
    RemoveMeasureHint();
    return;
  }
  m.fLastHintValue = value;
  std::u16string text = FormatMeasure(value) + u" " + QXUnitName(unit);
  if (type == qxvtArea) text += u"\u00B2";
  if (OnMeasureHint) OnMeasureHint(this, text, value);
  if (OnPresentMeasure) OnPresentMeasure(this, text, value, type);
  qx::TQXEmptyCanvas measure;
  measure.SetFont(fMeasureHintFont);
  const qx::TQXTextSize ext = measure.TextExtent(text);
  const int32_t w = ext.cx + 12, h = ext.cy + 12;
  // Left and up as far as needed to stay a pixel inside the client area.
  const int32_t cw = ClientWidth(), ch = ClientHeight();
  if (int64_t(x) + w > int64_t(cw) - 1) x = std::max(0, Sat(int64_t(cw) - 1 - w));
  if (int64_t(y) + h > int64_t(ch) - 1) y = std::max(0, Sat(int64_t(ch) - 1 - h));
  const TRect box{x, y, Sat(int64_t(x) + w), Sat(int64_t(y) + h)};
  if (box == m.fHintBox && text == m.fHintText) return;
  InvalidateHintBox();
  m.fHintText = std::move(text);
  m.fHintBox = box;
  InvalidateHintBox();
}

void TQuorvexVect::RemoveMeasureHint() {
  InvalidateHintBox();
  fMeasure.fHintBox = TRect{};
}

void TQuorvexVect::InvalidateHintBox() {
  const TRect& b = fMeasure.fHintBox;
  if (b.IsEmpty()) return;
  if (TQXViewHost* host = Host()) host->Invalidate(&b);
}

void TQuorvexVect::RefreshMeasureHint() {
  if (fMeasure.fShowHint && !fMeasure.fHintBox.IsEmpty()) DrawMeasureHint(-1000000, -1000000);
}

void TQuorvexVect::SetMeasureHintShown(bool show) {
  fMeasure.fShowHint = show;
  if (!show) RemoveMeasureHint();
}
