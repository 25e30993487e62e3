// The per-pixel blend operations. Separable operations (each channel from
// the same channel of s and d) are served from a 256 x 256 table per
// operation, built on first use, so a row costs one look-up per channel
// whatever the formula. The others (hue and its kin, the single-channel and
// the stereo operations) are computed per pixel.
//
// Operations up to qxlExclusion follow their integer formulas exactly. The
// photographic modes follow the W3C Compositing and Blending Level 1
// definitions where that document has them (overlay, hard and soft light,
// colour dodge and burn, hue, saturation, colour, luminosity), computed on
// 0..1 and rounded to nearest; the rest use the customary pixel formulas
// noted beside each.
#include <array>
#include <cmath>
#include <memory>
#include <mutex>

#include "core/qx_round.h"
#include "view/compositing.h"

namespace {

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int Clamp255D(double v) { return Clamp255(qx::Round(v)); }
inline int Abs(int v) { return v < 0 ? -v : v; }

// W3C separable blend functions on 0..1 (b = backdrop = d, s = source).
double W3CMultiply(double b, double s) { return b * s; }
double W3CScreen(double b, double s) { return b + s - b * s; }
double W3CHardLight(double b, double s) {
  return s <= 0.5 ? W3CMultiply(b, 2 * s) : W3CScreen(b, 2 * s - 1);
}
double W3COverlay(double b, double s) { return W3CHardLight(s, b); }
double W3CSoftLight(double b, double s) {
  if (s <= 0.5) return b - (1 - 2 * s) * b * (1 - b);
  const double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
  return b + (2 * s - 1) * (d - b);
}
double W3CColorDodge(double b, double s) {
  if (b == 0) return 0;
  if (s >= 1) return 1;
  return std::min(1.0, b / (1 - s));
}
double W3CColorBurn(double b, double s) {
  if (b >= 1) return 1;
  if (s <= 0) return 0;
  return 1 - std::min(1.0, (1 - b) / s);
}

int W3C(double (*f)(double, double), int s, int d) { return Clamp255D(f(d / 255.0, s / 255.0) * 255.0); }

bool IsSeparable(TQXRenderOperation op) { return op <= qxlStamp; }

// One channel of a separable operation.
int Separable(TQXRenderOperation op, int s, int d) {
  switch (op) {
    case qxlNormal: return s;
    case qxlAdd: return Clamp255(d + s);
    case qxlSub: return Abs(d - s);
    case qxlDiv: return Clamp255(d / (s < 1 ? 1 : s));
    case qxlMul: return (s * d) >> 8;
    case qxlOR: return d | s;
    case qxlAND: return d & s;
    case qxlXOR: return d ^ s;
    case qxlMAX: return std::max(d, s);
    case qxlMIN: return std::min(d, s);
    case qxlAverage: return (s + d) >> 1;
    case qxlScreen: return qx::Trunc(255 - (255 - d) * (255 - s) / 255.0);
    case qxlNegation: return 255 - Abs(255 - s - d);
    case qxlExclusion: return d + s - (s * d) / 128;
    case qxlOverlay: return W3C(W3COverlay, s, d);
    case qxlHardLight: return W3C(W3CHardLight, s, d);
    case qxlSoftLight: return W3C(W3CSoftLight, s, d);
    // Cross-fade: the source fades in by its own brightness.
    case qxlXFader: return (s * s + d * (255 - s) + 127) / 255;
    case qxlColorEdge: return W3C(W3CColorDodge, s, d);
    case qxlColorBurn: return W3C(W3CColorBurn, s, d);
    // The dodge and burn with the roles of source and backdrop exchanged.
    case qxlInverseColorDodge: return W3C(W3CColorDodge, d, s);
    case qxlInverseColorBurn: return W3C(W3CColorBurn, d, s);
    case qxlSoftDodge:
      if (d + s < 256) return s == 255 ? 255 : std::min(255, d * 128 / (255 - s));
      return std::max(0, 255 - (255 - s) * 128 / d);
    case qxlSoftBurn:
      if (d + s < 256) return d == 255 ? 255 : std::min(255, s * 128 / (255 - d));
      return std::max(0, 255 - (255 - d) * 128 / s);
    case qxlReflect: return s == 255 ? 255 : std::min(255, d * d / (255 - s));
    case qxlGlow: return d == 255 ? 255 : std::min(255, s * s / (255 - d));
    case qxlFreeze: return s == 0 ? 0 : std::max(0, 255 - (255 - d) * (255 - d) / s);
    case qxlEat: return d == 0 ? 0 : std::max(0, 255 - (255 - s) * (255 - s) / d);
    case qxlSubtractive: return std::max(0, d + s - 255);
    case qxlInterpolation: {
      constexpr double pi = 3.14159265358979323846;
      return Clamp255D(128 - 64 * std::cos(pi * s / 255.0) - 64 * std::cos(pi * d / 255.0));
    }
    case qxlStamp: return Clamp255(d + 2 * s - 256);
    default: return s;
  }
}

using Table = std::array<uint8_t, 65536>;  // [s * 256 + d]

const Table& TableOf(TQXRenderOperation op) {
  static std::unique_ptr<Table> tables[kQXRenderOperationCount];
  static std::once_flag once[kQXRenderOperationCount];
  std::call_once(once[op], [op] {
    auto t = std::make_unique<Table>();
    for (int s = 0; s < 256; ++s)
      for (int d = 0; d < 256; ++d) (*t)[size_t(s * 256 + d)] = uint8_t(Separable(op, s, d));
    tables[op] = std::move(t);
  });
  return *tables[op];
}

// ---- non-separable operations (W3C), on 0..255 doubles --------------------

struct C3 {
  double r, g, b;
};

struct LumWeights {
  double r, g, b;
};
constexpr LumWeights kW3C{0.3, 0.59, 0.11};
constexpr LumWeights kRec709{0.2126, 0.7152, 0.0722};

double Lum(const C3& c, const LumWeights& w) { return w.r * c.r + w.g * c.g + w.b * c.b; }

C3 ClipColor(C3 c, const LumWeights& w) {
  const double l = Lum(c, w);
  const double n = std::min({c.r, c.g, c.b}), x = std::max({c.r, c.g, c.b});
  if (n < 0 && l - n != 0) {
    c = C3{l + (c.r - l) * l / (l - n), l + (c.g - l) * l / (l - n), l + (c.b - l) * l / (l - n)};
  }
  if (x > 255 && x - l != 0) {
    c = C3{l + (c.r - l) * (255 - l) / (x - l), l + (c.g - l) * (255 - l) / (x - l),
           l + (c.b - l) * (255 - l) / (x - l)};
  }
  return c;
}

C3 SetLum(C3 c, double l, const LumWeights& w) {
  const double d = l - Lum(c, w);
  return ClipColor(C3{c.r + d, c.g + d, c.b + d}, w);
}

double Sat(const C3& c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }

C3 SetSat(C3 c, double s) {
  double* v[3] = {&c.r, &c.g, &c.b};
  // Sort the three pointers by value: mn, md, mx.
  if (*v[0] > *v[1]) std::swap(v[0], v[1]);
  if (*v[1] > *v[2]) std::swap(v[1], v[2]);
  if (*v[0] > *v[1]) std::swap(v[0], v[1]);
  if (*v[2] > *v[0]) {
    *v[1] = (*v[1] - *v[0]) * s / (*v[2] - *v[0]);
    *v[2] = s;
  } else {
    *v[1] = *v[2] = 0;
  }
  *v[0] = 0;
  return c;
}

TRGB ToRGB(const C3& c) { return TRGB{uint8_t(Clamp255D(c.b)), uint8_t(Clamp255D(c.g)), uint8_t(Clamp255D(c.r))}; }
C3 ToC3(TRGB p) { return C3{double(p.r), double(p.g), double(p.b)}; }

TRGB NonSeparable(TQXRenderOperation op, TRGB sp, TRGB dp, int row) {
  const C3 s = ToC3(sp), d = ToC3(dp);
  switch (op) {
    case qxlRed: return TRGB{dp.b, dp.g, sp.r};
    case qxlGreen: return TRGB{dp.b, sp.g, dp.r};
    case qxlBlue: return TRGB{sp.b, dp.g, dp.r};
    case qxlHue: return ToRGB(SetLum(SetSat(s, Sat(d)), Lum(d, kW3C), kW3C));
    case qxlSaturation: return ToRGB(SetLum(SetSat(d, Sat(s)), Lum(d, kW3C), kW3C));
    case qxlColor: return ToRGB(SetLum(s, Lum(d, kW3C), kW3C));
    case qxlLuminosity: return ToRGB(SetLum(d, Lum(s, kW3C), kW3C));
    // The same with the luma weights of HD video.
    case qxlLuminosity2: return ToRGB(SetLum(d, Lum(s, kRec709), kRec709));
    // Red-cyan anaglyphs: the destination is the left (red) eye, the source
    // the right (cyan) one.
    case qxlStereoBW: {
      const uint8_t l = uint8_t(Clamp255D(Lum(d, kW3C))), r = uint8_t(Clamp255D(Lum(s, kW3C)));
      return TRGB{r, r, l};
    }
    case qxlStereoColor: return TRGB{sp.b, sp.g, dp.r};
    case qxlStereoColorDubois: {
      // The least-squares red-cyan projection (Dubois).
      const double r = 0.437 * d.r + 0.449 * d.g + 0.164 * d.b - 0.011 * s.r - 0.032 * s.g - 0.007 * s.b;
      const double g = -0.062 * d.r - 0.062 * d.g - 0.024 * d.b + 0.377 * s.r + 0.761 * s.g + 0.009 * s.b;
      const double b = -0.048 * d.r - 0.050 * d.g - 0.017 * d.b - 0.026 * s.r - 0.093 * s.g + 1.234 * s.b;
      return ToRGB(C3{r, g, b});
    }
    // Row interlacing for shutter-less displays: one eye per row parity.
    case qxlStereoEven: return (row & 1) == 0 ? sp : dp;
    case qxlStereoOdd: return (row & 1) != 0 ? sp : dp;
    default: return sp;
  }
}

}  // namespace

double QXClampOpacity(double opacity) { return qx::ClampD(opacity, 0.0, 1.0); }

TRGB QXBlendPixel(TQXRenderOperation op, TRGB s, TRGB d, int row) {
  if (op >= kQXRenderOperationCount) op = qxlNormal;
  if (op == qxlNormal) return s;
  if (IsSeparable(op)) {
    const Table& t = TableOf(op);
    return TRGB{t[size_t(s.b * 256 + d.b)], t[size_t(s.g * 256 + d.g)], t[size_t(s.r * 256 + d.r)]};
  }
  return NonSeparable(op, s, d, row);
}

void QXBlendRow(TQXRenderOperation op, const TRGB* s, const TRGB* d, TRGB* o, int n, int row) {
  if (op >= kQXRenderOperationCount) op = qxlNormal;
  if (op == qxlNormal) {
    if (o != s)
      for (int i = 0; i < n; ++i) o[i] = s[i];
    return;
  }
  if (IsSeparable(op)) {
    const uint8_t* t = TableOf(op).data();
    for (int i = 0; i < n; ++i) {
      const TRGB a = s[i], b = d[i];
      o[i] = TRGB{t[a.b * 256 + b.b], t[a.g * 256 + b.g], t[a.r * 256 + b.r]};
    }
    return;
  }
  for (int i = 0; i < n; ++i) o[i] = NonSeparable(op, s[i], d[i], row);
}

const char* QXRenderOperationName(TQXRenderOperation op) {
  static const char* const names[kQXRenderOperationCount] = {
      "Normal", "Add", "Sub", "Div", "Mul", "OR", "AND", "XOR", "MAX", "MIN", "Average", "Screen",
      "Negation", "Exclusion", "Overlay", "HardLight", "SoftLight", "XFader", "ColorEdge", "ColorBurn",
      "InverseColorDodge", "InverseColorBurn", "SoftDodge", "SoftBurn", "Reflect", "Glow", "Freeze", "Eat",
      "Subtractive", "Interpolation", "Stamp", "Red", "Green", "Blue", "Hue", "Saturation", "Color",
      "Luminosity", "StereoBW", "StereoColor", "StereoColorDubois", "StereoEven", "StereoOdd", "Luminosity2"};
  return op < kQXRenderOperationCount ? names[op] : "?";
}
