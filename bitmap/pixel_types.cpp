#include "bitmap/pixel_types.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/global_settings.h"
#include "core/qx_round.h"

namespace {

constexpr int kBits[kQXPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
constexpr int kChannels[kQXPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};
constexpr const char* kNames[kQXPixelFormatCount] = {"qxnull", "qx1g",   "qx8p",   "qx8g",
                                                     "qx16g",  "qx24RGB", "qx32f",  "qxCMYK",
                                                     "qx48RGB", "qxCIELab", "qx32RGB"};

// The desktop's stock values of the system colour indexes, as (r, g, b).
constexpr uint8_t kSysColors[][3] = {
    {200, 200, 200},  // 0 scroll bar
    {0, 0, 0},        // 1 background
    {153, 180, 209},  // 2 active caption
    {191, 205, 219},  // 3 inactive caption
    {240, 240, 240},  // 4 menu
    {255, 255, 255},  // 5 window
    {100, 100, 100},  // 6 window frame
    {0, 0, 0},        // 7 menu text
    {0, 0, 0},        // 8 window text
    {0, 0, 0},        // 9 caption text
    {180, 180, 180},  // 10 active border
    {244, 247, 252},  // 11 inactive border
    {171, 171, 171},  // 12 application workspace
    {0, 120, 215},    // 13 highlight
    {255, 255, 255},  // 14 highlight text
    {240, 240, 240},  // 15 button face
    {160, 160, 160},  // 16 button shadow
    {109, 109, 109},  // 17 gray text
    {0, 0, 0},        // 18 button text
    {0, 0, 0},        // 19 inactive caption text
    {255, 255, 255},  // 20 button highlight
    {105, 105, 105},  // 21 3D dark shadow
    {227, 227, 227},  // 22 3D light
    {0, 0, 0},        // 23 info text
    {255, 255, 225},  // 24 info background
    {0, 0, 0},        // 25 (unused)
    {0, 102, 204},    // 26 hot light
    {185, 209, 234},  // 27 gradient active caption
    {215, 228, 242},  // 28 gradient inactive caption
    {51, 153, 255},   // 29 menu highlight
    {240, 240, 240},  // 30 menu bar
};

std::mutex gResolverMutex;
TQXSysColorResolver gResolver;

}  // namespace

int QXBitsPerPixel(TQXPixelFormat pf) { return pf < kQXPixelFormatCount ? kBits[pf] : 0; }
int QXChannelCount(TQXPixelFormat pf) { return pf < kQXPixelFormatCount ? kChannels[pf] : 0; }
const char* QXPixelFormatName(TQXPixelFormat pf) { return pf < kQXPixelFormatCount ? kNames[pf] : "?"; }

TColor DefaultSysColor(int index) {
  if (index < 0 || index >= int(sizeof(kSysColors) / sizeof(kSysColors[0]))) return clBlack;
  return RGBToColor(kSysColors[index][0], kSysColors[index][1], kSysColors[index][2]);
}

void SetSysColorResolver(TQXSysColorResolver resolver) {
  std::lock_guard<std::mutex> lock(gResolverMutex);
  gResolver = std::move(resolver);
}

TColor QXColorToRGB(TColor c) {
  // Any value with the sign bit set names a system colour by its low byte,
  // the way negative colour values always have.
  if (!(c & 0x80000000u)) return c & 0xFFFFFF;
  int index = int(c & 0xFF);
  TQXSysColorResolver r;
  {
    std::lock_guard<std::mutex> lock(gResolverMutex);
    r = gResolver;
  }
  return (r ? r(index) : DefaultSysColor(index)) & 0xFFFFFF;
}

int QXGray8(int r, int g, int b) {
  const auto& s = QXGlobalSettings();
  return (r * s.RedToGrayCoef + g * s.GreenToGrayCoef + b * s.BlueToGrayCoef) / 100;
}

TCMYK RGB2CMYK(TRGB v) {
  int k = std::max(v.r, std::max(v.g, v.b));
  // Black carries no colour ink: c, m, y stay at "no ink" (255, stored inverted).
  if (k == 0) return TCMYK{255, 255, 255, 0};
  return TCMYK{uint8_t(v.r * 255 / k), uint8_t(v.g * 255 / k), uint8_t(v.b * 255 / k), uint8_t(k)};
}

TRGB CMYK2RGB(TCMYK v) {
  return TRGB{uint8_t(v.y * v.k / 255), uint8_t(v.m * v.k / 255), uint8_t(v.c * v.k / 255)};
}

namespace {

// sRGB (D65) <-> CIE XYZ <-> L*a*b*.
constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;

double SrgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double LinearToSrgb(double c) {
  return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}
double LabF(double t) {
  constexpr double d = 6.0 / 29.0;
  return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29.0;
}
double LabFInv(double t) {
  constexpr double d = 6.0 / 29.0;
  return t > d ? t * t * t : 3 * d * d * (t - 4.0 / 29.0);
}

struct LinearTable {
  double v[256];
  LinearTable() {
    for (int i = 0; i < 256; ++i) v[i] = SrgbToLinear(i / 255.0);
  }
};

uint8_t ToByte(double v) { return static_cast<uint8_t>(qx::Round(qx::ClampD(v, 0.0, 255.0))); }
int8_t ToSByte(double v) { return static_cast<int8_t>(qx::Round(qx::ClampD(v, -128.0, 127.0))); }

}  // namespace

TCIELab RGB2CIELab(TRGB v) {
  static const LinearTable lin;
  double r = lin.v[v.r], g = lin.v[v.g], b = lin.v[v.b];
  double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  double fx = LabF(x / kXn), fy = LabF(y / kYn), fz = LabF(z / kZn);
  double L = 116.0 * fy - 16.0;
  return TCIELab{ToByte(L * 2.55), ToSByte(500.0 * (fx - fy)), ToSByte(200.0 * (fy - fz))};
}

TRGB CIELab2RGB(TCIELab v) {
  double L = v.l / 2.55;
  double fy = (L + 16.0) / 116.0;
  double fx = fy + v.a / 500.0;
  double fz = fy - v.b / 200.0;
  double x = kXn * LabFInv(fx), y = kYn * LabFInv(fy), z = kZn * LabFInv(fz);
  double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  auto enc = [](double c) { return ToByte(255.0 * LinearToSrgb(qx::ClampD(c, 0.0, 1.0))); };
  return TRGB{enc(b), enc(g), enc(r)};
}
