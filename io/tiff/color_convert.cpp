#include "io/tiff/color_convert.h"

#include <algorithm>
#include <cmath>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QX_HAVE_SSSE3_KERNELS 1
#endif

namespace {

uint8_t ClampByte(double v) {
  // NaN compares false everywhere and lands on 0.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v);  // truncation of a value inside 0..255
}

void RGBRow(const uint8_t* s, int stride, uint8_t* d, int w) {
  if (stride == 3) {
    for (int i = 0; i < w; ++i, s += 3, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
    return;
  }
  for (int i = 0; i < w; ++i, s += stride, d += 3) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
  }
}

#ifdef QX_HAVE_SSSE3_KERNELS
// Sixteen pixels (48 bytes, three vectors) per step: each output vector
// gathers its bytes from the input vector at the same place and the bytes
// that cross into it from its neighbours. All three are loaded before any
// is stored, so the step also works in place.
__attribute__((target("ssse3"))) inline void Swap48(const uint8_t* s, uint8_t* d) {
  constexpr char Z = char(0x80);  // a zero byte
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
  const __m128i o0 = _mm_or_si128(
      _mm_shuffle_epi8(a, _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, Z)),
      _mm_shuffle_epi8(b, _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 1)));
  const __m128i o1 = _mm_or_si128(
      _mm_or_si128(_mm_shuffle_epi8(a, _mm_setr_epi8(Z, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z)),
                   _mm_shuffle_epi8(b, _mm_setr_epi8(0, Z, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, Z, 15))),
      _mm_shuffle_epi8(c, _mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 0, Z)));
  const __m128i o2 = _mm_or_si128(
      _mm_shuffle_epi8(b, _mm_setr_epi8(14, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z)),
      _mm_shuffle_epi8(c, _mm_setr_epi8(Z, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), o0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), o1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), o2);
}

// Sixteen pixels a step as above, then five pixels per shuffle: each such
// step loads and stores 16 bytes of which 15 are its pixels; the 16th is the
// next pixel's first byte, stored unchanged and rewritten by the next step.
// Those steps run only while 6 or more pixels are left, so neither side is
// touched past its row.
__attribute__((target("ssse3"))) void RGBRowSSSE3(const uint8_t* s, int stride, uint8_t* d, int w) {
  if (stride != 3) return RGBRow(s, stride, d, w);
  const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  int i = 0;
  for (; i + 16 <= w; i += 16, s += 48, d += 48) Swap48(s, d);
  for (; i + 6 <= w; i += 5, s += 15, d += 15) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(v, swap));
  }
  RGBRow(s, 3, d, w - i);
}
#endif

void SwapRBRow(uint8_t* p, int w) {
  for (int i = 0; i < w; ++i, p += 3) std::swap(p[0], p[2]);
}

#ifdef QX_HAVE_SSSE3_KERNELS
// The shuffle above works in place: each step stores its 16th byte as it
// loaded it, where the next step loads it again.
__attribute__((target("ssse3"))) void SwapRBRowSSSE3(uint8_t* p, int w) {
  const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  int i = 0;
  for (; i + 16 <= w; i += 16, p += 48) Swap48(p, p);
  for (; i + 6 <= w; i += 5, p += 15) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(v, swap));
  }
  SwapRBRow(p, w - i);
}
#endif

void Gray8Row(const uint8_t* s, int stride, uint8_t* d, int w) {
  for (int i = 0; i < w; ++i, s += stride, d += 3) d[0] = d[1] = d[2] = s[0];
}

void Gray16Row(const uint8_t* s, int stride, uint8_t* d, int w) {
  for (int i = 0; i < w; ++i, s += stride, d += 3) d[0] = d[1] = d[2] = s[1];
}

void RGB48Row(const uint8_t* s, int stride, uint8_t* d, int w) {
  for (int i = 0; i < w; ++i, s += stride, d += 3) {
    d[0] = s[5];
    d[1] = s[3];
    d[2] = s[1];
  }
}

void RGB48SERow(const uint8_t* s, int stride, uint8_t* d, int w) {
  for (int i = 0; i < w; ++i, s += stride, d += 3) {
    d[0] = s[4];
    d[1] = s[2];
    d[2] = s[0];
  }
}

void CMYKRow(const uint8_t* s, int stride, uint8_t* d, int w) {
  for (int i = 0; i < w; ++i, s += stride, d += 3) {
    const unsigned k = s[3];
    d[0] = static_cast<uint8_t>(s[2] * k / 255);
    d[1] = static_cast<uint8_t>(s[1] * k / 255);
    d[2] = static_cast<uint8_t>(s[0] * k / 255);
  }
}

void LabRow(const uint8_t* s, int stride, uint8_t* d, int w) {
  for (int i = 0; i < w; ++i, s += stride, d += 3)
    QXLabToBGR(s[0], static_cast<int8_t>(s[1]), static_cast<int8_t>(s[2]), d);
}

void YCbCrRow(const uint8_t* s, int stride, uint8_t* d, int w) {
  for (int i = 0; i < w; ++i, s += stride, d += 3) QXYCbCrToBGR(s[0], s[1], s[2], d);
}

double LabF(double t) {
  const double t3 = t * t * t;
  return t3 > 0.008856 ? t3 : (t - 16.0 / 116.0) / 7.787;
}

double Compand(double v) {
  v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  return v * 255.0;
}

}  // namespace

void QXLabToBGR(uint8_t lByte, int8_t a, int8_t b, uint8_t* bgr) {
  const double L = lByte * 100.0 / 255.0;
  const double fy = (L + 16.0) / 116.0;
  const double fx = fy + a / 500.0;
  const double fz = fy - b / 200.0;
  const double X = 0.95047 * LabF(fx), Y = 1.0 * LabF(fy), Z = 1.08883 * LabF(fz);
  const double r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
  const double g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
  const double bl = 0.0557 * X - 0.2040 * Y + 1.0570 * Z;
  bgr[0] = ClampByte(Compand(bl));
  bgr[1] = ClampByte(Compand(g));
  bgr[2] = ClampByte(Compand(r));
}

void QXYCbCrToBGR(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* bgr) {
  const double Y = y, Cb = cb - 128.0, Cr = cr - 128.0;
  bgr[2] = ClampByte(Y + 1.402 * Cr);
  bgr[1] = ClampByte(Y - 0.34414 * Cb - 0.71414 * Cr);
  bgr[0] = ClampByte(Y + 1.772 * Cb);
}

TQXRowConvertFunc QXRowConverter(TQXCSSource source) {
  switch (source) {
    case TQXCSSource::qxcsRGB:
#ifdef QX_HAVE_SSSE3_KERNELS
      if (__builtin_cpu_supports("ssse3")) return &RGBRowSSSE3;
#endif
      return &RGBRow;
    case TQXCSSource::qxcsGray8: return &Gray8Row;
    case TQXCSSource::qxcsGray16: return &Gray16Row;
    case TQXCSSource::qxcsRGB48: return &RGB48Row;
    case TQXCSSource::qxcsRGB48_SE: return &RGB48SERow;
    case TQXCSSource::qxcsCMYK: return &CMYKRow;
    case TQXCSSource::qxcsCIELab: return &LabRow;
    case TQXCSSource::qxcsYCbCr: return &YCbCrRow;
  }
  return &RGBRow;
}

void QXSwapRBInPlace(uint8_t* rgb, int width) {
#ifdef QX_HAVE_SSSE3_KERNELS
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) return SwapRBRowSSSE3(rgb, width);
#endif
  SwapRBRow(rgb, width);
}
