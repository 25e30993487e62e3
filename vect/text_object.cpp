#include "vect/text_object.h"

#include <cmath>
#include <numbers>

#include "core/qx_round.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Products of the sine and cosine land a hair beside the whole numbers the
// exact angle gives (cos 120 degrees x 10 = 4.999999999999998): those are
// taken as the whole number before truncating.
int32_t TruncExact(double v) {
  const double r = std::nearbyint(v);
  return qx::Trunc(std::abs(v - r) < 1e-9 ? r : v);
}

}  // namespace

void QXEscapementSinCos(int32_t escapement, double& s, double& c) {
  const int64_t e = ((int64_t(escapement) % 3600) + 3600) % 3600;
  switch (e) {
    case 0: s = 0; c = 1; return;
    case 900: s = 1; c = 0; return;
    case 1800: s = 0; c = -1; return;
    case 2700: s = -1; c = 0; return;
    default: break;
  }
  const double a = double(e) / 10.0 * kPi / 180.0;
  s = std::sin(a);
  c = std::cos(a);
}

TQXTextBoxPlacement QXTextBoxPlacement(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t cx, int32_t cy,
                                       int32_t escapement, TQXAlignment align, bool autoSize, bool maintainAlignment,
                                       int32_t penInset) {
  double s, c;
  QXEscapementSinCos(escapement, s, c);
  TQXTextBoxPlacement p;
  if (autoSize) {
    p.right = TruncExact(std::abs(s * cy) + std::abs(c * cx) + x1);
    p.bottom = TruncExact(std::abs(c * cy) + std::abs(s * cx) + y1);
  } else {
    p.right = x2;
    p.bottom = y2;
  }
  const double w = double(p.right) - x1;
  p.v = TruncExact(s * cx + (double(p.bottom) - y1) - c * cy) / 2;
  // The quadrant of the angle, from the escapement itself so that its
  // edges are exact.
  const int quadrant = escapement >= 0 && escapement < 3600 ? escapement / 900 : -1;
  switch (align) {
    case qxjLeft: {
      int32_t h = 0;
      switch (quadrant) {
        case 1: h = TruncExact(c * -cx); break;
        case 2: h = TruncExact(c * -cx - s * cy); break;
        case 3: h = TruncExact(s * -cy); break;
        default: break;
      }
      if (maintainAlignment && TruncExact(s) == 0 && TruncExact(c) == -1) h = qx::Trunc(w) - h;
      p.h = qx::SaturateCast<int32_t>(int64_t(h) + penInset);
      break;
    }
    case qxjRight: {
      int32_t h = 0;
      switch (quadrant) {
        case 0: h = TruncExact(w - c * cx - s * cy); break;
        case 1: h = TruncExact(w - s * cy); break;
        case 2: h = TruncExact(w); break;
        case 3: h = TruncExact(w - c * cx); break;
        default: break;
      }
      p.h = qx::SaturateCast<int32_t>(int64_t(h) - penInset);
      break;
    }
    default:
      p.h = TruncExact(w - c * cx - s * cy) / 2;
      break;
  }
  return p;
}

std::vector<TQXDPoint> QXCurveShapePoints(TQXCurve shape, int32_t phase, bool forward) {
  constexpr double kStep = 0.01745329252;  // one degree
  const double p = phase * kPi / 180.0;
  std::vector<TQXDPoint> out;
  // Angles from a to b in whole steps, both ends included; down from b
  // when `down`.
  auto sweep = [&](double a, double b, bool down, auto&& point) {
    const int n = int(std::lround((b - a) / kStep));
    for (int k = 0; k <= n; ++k) point(k, down ? b - k * kStep : a + k * kStep);
  };
  auto ellipse = [&](int, double t) { out.push_back({std::sin(t) / 2 + 0.5, std::cos(t) / 2 + 0.5}); };
  switch (shape) {
    case qxcEllipse: sweep(p, p + 2 * kPi, forward, ellipse); break;
    case qxcArc: sweep(p - kPi / 2, p + kPi / 2, forward, ellipse); break;
    case qxcCosine:
      sweep(p, p + 2 * kPi, true, [&](int k, double t) { out.push_back({(k + 1) / 360.0, std::cos(t) / 2 + 0.5}); });
      break;
    case qxcVertical:
      if (forward) out = {{0.5, 0}, {0.5, 1}};
      else out = {{0.5, 1}, {0.5, 0}};
      break;
    case qxcHorizontal:
      if (forward) out = {{0, 0.5}, {1, 0.5}};
      else out = {{1, 0.5}, {0, 0.5}};
      break;
    default: break;
  }
  return out;
}

std::vector<TQXCurveGlyph> QXWalkCurve(std::span<const TQXDPoint> curve, double spacing, size_t count) {
  std::vector<TQXCurveGlyph> out;
  if (!(spacing > 0) || curve.empty() || count == 0) return out;
  // The point at arc length d, walking on from segment `seg` (whose start
  // lies at arc length `segStart`); false past the end of the curve.
  size_t seg = 0;
  double segStart = 0;
  auto at = [&](double d, double& x, double& y) {
    while (seg + 1 < curve.size()) {
      const double sx = curve[seg + 1].x - curve[seg].x, sy = curve[seg + 1].y - curve[seg].y;
      const double len = std::hypot(sx, sy);
      if (d <= segStart + len) {
        const double f = len > 0 ? (d - segStart) / len : 0.0;
        x = curve[seg].x + sx * f;
        y = curve[seg].y + sy * f;
        return true;
      }
      segStart += len;
      ++seg;
    }
    if (d <= segStart) {  // a curve of one point, or its very end
      x = curve.back().x;
      y = curve.back().y;
      return d == segStart;
    }
    return false;
  };
  double px, py;
  if (!at(0, px, py)) return out;
  for (size_t k = 0; k < count; ++k) {
    double qx, qy;
    if (!at(double(k + 1) * spacing, qx, qy)) break;
    out.push_back({px, py, qx - px, qy - py});
    px = qx;
    py = qy;
  }
  return out;
}

int32_t QXCurveCharAngle(double dx, double dy) {
  if (std::abs(dx) < 0.01) return dy > 0 ? 2700 : 900;
  double t = std::atan(-dy / dx);
  if (dx < 0) t += kPi;
  return qx::Trunc(t * 1800 / kPi + 0.5);
}

bool QXTextNeedsShaping(std::u16string_view text) {
  for (const char16_t c : text) {
    if (c < 0x0300) continue;
    if ((c <= 0x036F) ||                   // combining diacritical marks
        (c >= 0x0483 && c <= 0x0489) ||    // Cyrillic combining marks
        (c >= 0x0590 && c <= 0x1DFF) ||    // Hebrew, Arabic, Indic, South-East Asian, ... and more marks
        (c >= 0x200B && c <= 0x200F) ||    // zero widths, joiners, direction marks
        (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
        (c >= 0x20D0 && c <= 0x20FF) ||    // marks for symbols
        (c >= 0xA800 && c <= 0xABFF) ||    // more Indic and South-East Asian scripts
        (c >= 0xD800 && c <= 0xDFFF) ||    // beyond the basic plane (emoji sequences among them)
        (c >= 0xFB1D && c <= 0xFDFF) ||    // Hebrew and Arabic presentation forms
        (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xFE70 && c <= 0xFEFF))
      return true;
  }
  return false;
}
