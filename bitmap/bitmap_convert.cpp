// Pixel-format conversion of TQXBitmap: row kernels chosen once per image,
// dithering to qx1g, quantisation to qx8p, and the format check.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/global_settings.h"
#include "core/qx_round.h"
#include "bitmap/bitmap.h"
#include "bitmap/file_buffer.h"
#include "bitmap/quantizer.h"
#include "bitmap/row_kernels.h"

namespace {

using K = TQXRowContext;

// The gray coefficients are percentages, so the weighted sum is divided by 100. With coefficients
// summing to 100, white (255, 255, 255) stays 255.
inline uint8_t Gray8(int r, int g, int b, const K& c) {
  return uint8_t((r * c.RedCoef + g * c.GreenCoef + b * c.BlueCoef) / 100);
}
// A float gray level as a byte: clamped to 0..1 first, NaN is black.
inline uint8_t FloatToByte(float v) {
  // Written as !(v > 0) so that NaN, which fails every comparison, falls into the black case
  // together with zero and negatives. Inside the range the value is truncated: 0.5f gives 127, not
  // 128.
  if (!(v > 0.0f)) return 0;  // NaN, negatives
  if (v >= 1.0f) return 255;
  return uint8_t(v * 255.0f);
}
// Same clamping as FloatToByte, scaled to 0..65535. The multiply is done in double.
inline uint16_t FloatToWord(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 65535;
  return uint16_t(double(v) * 65535.0);
}
// Bits are packed most significant first, so pixel x is bit 7 - (x & 7) of byte x >> 3. Example:
// pixel 10 is mask 0x20 of byte 1.
inline bool Bit(const uint8_t* s, int x) { return (s[x >> 3] & (0x80 >> (x & 7))) != 0; }
// memcpy lets words and floats be read or written at any byte offset. Rows of 16-bit or float
// pixels need not be aligned to the value size.
inline uint16_t LoadW(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline void StoreW(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline float LoadF(const uint8_t* p) { float v; std::memcpy(&v, p, 4); return v; }
inline void StoreF(uint8_t* p, float v) { std::memcpy(p, &v, 4); }

// ---- to qx24RGB ------------------------------------------------------------
void k1g_24(const uint8_t* s, uint8_t* d, int w, const K&) {
  // Bilevel to RGB: a set bit becomes white, a clear bit black.
  for (int x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = Bit(s, x) ? 255 : 0;
}
void k8p_24(const uint8_t* s, uint8_t* d, int w, const K& c) {
  for (int x = 0; x < w; ++x, d += 3) {
    // Indexes at or past the palette length read as black, so a short palette never causes a read
    // out of bounds.
    TRGB v = s[x] < c.PaletteLength ? c.Palette[s[x]] : TRGB{0, 0, 0};
    // qx24RGB rows store each pixel as b, g, r, which is why the fields are written in reverse.
    d[0] = v.b; d[1] = v.g; d[2] = v.r;
  }
}
void k8g_24(const uint8_t* s, uint8_t* d, int w, const K& c) {
  // GrayLUT is set only by ConvertInto's gray window; without it levels copy through unchanged.
  if (c.GrayLUT) {
    for (int x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = c.GrayLUT[s[x]];
  } else {
    for (int x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = s[x];
  }
}
void k16g_24(const uint8_t* s, uint8_t* d, int w, const K&) {
  // Keeps the high byte of each little-endian 16-bit sample, i.e. value >> 8. Example: 0xABCD
  // becomes 0xAB.
  for (int x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = s[2 * x + 1];
}
void k32f_24(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = FloatToByte(LoadF(s + 4 * x));
}
void kCMYK_24(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x, s += 4, d += 3) {
    TRGB v = CMYK2RGB(TCMYK{s[0], s[1], s[2], s[3]});
    d[0] = v.b; d[1] = v.g; d[2] = v.r;
  }
}
void k48_24(const uint8_t* s, uint8_t* d, int w, const K&) {
  // Words r, g, b (little-endian): the high bytes.
  for (int x = 0; x < w; ++x, s += 6, d += 3) {
    // Source words are r, g, b, so their high bytes sit at offsets 1, 3 and 5. They are written in
    // b, g, r order.
    d[0] = s[5]; d[1] = s[3]; d[2] = s[1];
  }
}
void kLab_24(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x, s += 3, d += 3) {
    // The a and b components are stored as bytes but are signed, hence the int8_t casts.
    TRGB v = CIELab2RGB(TCIELab{s[0], int8_t(s[1]), int8_t(s[2])});
    d[0] = v.b; d[1] = v.g; d[2] = v.r;
  }
}
void k32_24(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x, s += 4, d += 3) {
    // Drops the fourth byte of each 32-bit pixel and keeps b, g, r.
    d[0] = s[0]; d[1] = s[1]; d[2] = s[2];
  }
}

// ---- SSSE3 versions of the two hottest kernels (chosen at run time) -------
#if defined(__x86_64__) || defined(__i386__)
#define QX_HAVE_SSSE3_KERNELS 1
// The CPU is queried once; the static keeps the answer for every later row.
bool HasSSSE3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

// 16 pixels (48 bytes) to 16 gray bytes; the caller checked the coefficients
// (sum <= 100, so S = r*cr + g*cg + b*cb fits 16 bits and mulhi(S, 5243) >> 3
// is S div 100 exactly).
template <bool Stream>
__attribute__((target("ssse3"))) inline void Store16(uint8_t* d, __m128i v) {
  // A streaming store bypasses the caches and requires 16-byte alignment. The plain store accepts
  // any address.
  if constexpr (Stream) _mm_stream_si128(reinterpret_cast<__m128i*>(d), v);
  else _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
}

// With Stream, d must be 16-byte aligned. The shuffles gather (b, g) byte
// pairs and (r, 0) pairs of 8 pixels straight from the interleaved source,
// so one multiply-add per pair forms b*cb + g*cg and r*cr.
template <bool Stream>
__attribute__((target("ssse3"))) int Gray8SSSE3(const uint8_t* s, uint8_t* d, int w, int cr, int cg, int cb) {
  // The shuffle masks are built once. Each mask picks bytes for 8 pixels out of one of two
  // adjacent source registers; -128 (high bit set) makes the shuffle write zero there. OR-ing the
  // two shuffles assembles the 8 pixels even where they straddle a register boundary.
  alignas(16) static const struct Masks {
    int8_t bg[2][2][16];  // [half][first or second source register][output byte]
    int8_t r[2][2][16];
    Masks() {
      for (int half = 0; half < 2; ++half)
        for (int k = 0; k < 2; ++k) {
          // Pixels 0-7 occupy bytes 0..23 (registers 0 and 1); pixels 8-15 occupy bytes 24..47
          // (registers 1 and 2).
          int reg = half + k;  // half 0 lies in registers 0-1, half 1 in 1-2
          for (int j = 0; j < 16; ++j) {
            int p = half * 8 + j / 2;
            // Output pair j/2 receives b (even j) and g (odd j) of pixel p.
            int posBG = 3 * p + (j % 2);
            int posR = 3 * p + 2;
            bg[half][k][j] = posBG / 16 == reg ? int8_t(posBG % 16) : int8_t(-128);
            // Only the even byte of each pair takes r. The odd byte stays zero, so that pair
            // multiplies to r*cr.
            r[half][k][j] = (j % 2 == 0 && posR / 16 == reg) ? int8_t(posR % 16) : int8_t(-128);
          }
        }
    }
  } k;
  // The low byte holds cb and the high byte cg, matching the (b, g) order of the gathered pairs in
  // the multiply-add.
  const __m128i cBG = _mm_set1_epi16(int16_t(cb | (cg << 8)));
  const __m128i cR = _mm_set1_epi16(int16_t(cr));
  const __m128i div = _mm_set1_epi16(5243);
  const __m128i* BG = reinterpret_cast<const __m128i*>(k.bg);
  const __m128i* R = reinterpret_cast<const __m128i*>(k.r);
  int x = 0;
  for (; x + 16 <= w; x += 16, s += 48, d += 16) {
    __m128i in[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32))};
    __m128i g[2];
    for (int half = 0; half < 2; ++half) {
      __m128i bg = _mm_or_si128(_mm_shuffle_epi8(in[half], _mm_load_si128(BG + half * 2)),
                                _mm_shuffle_epi8(in[half + 1], _mm_load_si128(BG + half * 2 + 1)));
      __m128i r = _mm_or_si128(_mm_shuffle_epi8(in[half], _mm_load_si128(R + half * 2)),
                               _mm_shuffle_epi8(in[half + 1], _mm_load_si128(R + half * 2 + 1)));
      __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(bg, cBG), _mm_maddubs_epi16(r, cR));
      // mulhi keeps (S * 5243) >> 16; the extra shift by 3 makes it >> 19, i.e. S div 100.
      // Example: S = 25500 gives 255.
      g[half] = _mm_srli_epi16(_mm_mulhi_epu16(sum, div), 3);
    }
    // Unsigned saturating pack of two 8-lane halves into 16 gray bytes. Each value is at most 255,
    // so nothing is clipped.
    Store16<Stream>(d, _mm_packus_epi16(g[0], g[1]));
  }
  // Streaming stores are weakly ordered; the fence makes them visible before later ordinary
  // stores.
  if constexpr (Stream) _mm_sfence();
  // Returns how many pixels were done, a multiple of 16. The caller finishes the remainder with
  // scalar code.
  return x;
}

// 16 pixels (48 bytes) to 64 bytes with alpha 255. With Stream, d must be
// 16-byte aligned.
template <bool Stream>
__attribute__((target("ssse3"))) int To32SSSE3(const uint8_t* s, uint8_t* d, int w) {
  // Spreads four 3-byte pixels over four 4-byte slots. The zeroed fourth byte is then OR-ed with
  // 0xFF to give alpha 255.
  const __m128i shuf = _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
  const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
  int x = 0;
  for (; x + 16 <= w; x += 16, s += 48, d += 64) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    __m128i p0 = _mm_shuffle_epi8(a, shuf);
    // alignr moves the window to byte 12, where pixel 4 begins. The next two windows start at
    // bytes 24 (pixel 8) and 36 (pixel 12).
    __m128i p1 = _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), shuf);
    __m128i p2 = _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), shuf);
    __m128i p3 = _mm_shuffle_epi8(_mm_srli_si128(c, 4), shuf);
    Store16<Stream>(d, _mm_or_si128(p0, alpha));
    Store16<Stream>(d + 16, _mm_or_si128(p1, alpha));
    Store16<Stream>(d + 32, _mm_or_si128(p2, alpha));
    Store16<Stream>(d + 48, _mm_or_si128(p3, alpha));
  }
  if constexpr (Stream) _mm_sfence();
  return x;
}
#endif

// ---- from qx24RGB ----------------------------------------------------------
void k24_8g(const uint8_t* s, uint8_t* d, int w, const K& c) {
  const int cr = c.RedCoef, cg = c.GreenCoef, cb = c.BlueCoef;
  // The fast paths need non-negative coefficients whose sum is at most 100. Any other setting uses
  // the plain division loop at the end.
  if (cr >= 0 && cg >= 0 && cb >= 0 && cr + cg + cb <= 100) {
    // (Each coefficient is then at most 100, so it fits the signed bytes of
    // the vector multiply-add, and b*cb + g*cg cannot saturate.)
    // Sums stay below 25600, where (S * 5243) >> 19 equals S div 100 exactly;
    // the multiply vectorises, the division does not.
    const uint32_t ur = uint32_t(cr) * 5243u, ug = uint32_t(cg) * 5243u, ub = uint32_t(cb) * 5243u;
    // Scalar form of the same reciprocal trick, used for the head before alignment and for the
    // tail.
    auto one = [&](int x) { d[x] = uint8_t((s[3 * x + 2] * ur + s[3 * x + 1] * ug + s[3 * x] * ub) >> 19); };
    int x = 0;
#ifdef QX_HAVE_SSSE3_KERNELS
    if (HasSSSE3()) {
      if (c.Streaming) {
        // Scalar pixels are converted until the destination reaches a 16-byte boundary, because
        // streaming stores demand it.
        for (; x < w && (reinterpret_cast<uintptr_t>(d + x) & 15); ++x) one(x);
        // The vector kernel gets the remaining width; its count is added to x so the tail loop
        // resumes at the first pixel it did not handle.
        x += Gray8SSSE3<true>(s + 3 * x, d + x, w - x, cr, cg, cb);
      } else {
        x = Gray8SSSE3<false>(s, d, w, cr, cg, cb);
      }
    }
#endif
    for (; x < w; ++x) one(x);
    return;
  }
  for (int x = 0; x < w; ++x, s += 3) d[x] = uint8_t((s[2] * cr + s[1] * cg + s[0] * cb) / 100);
}
void k24_16g(const uint8_t* s, uint8_t* d, int w, const K&) {
  // Coefficients 54484 + 183241 + 19275 = 257000, so white gives 255 * 257000 / 1000 = 65535, the
  // full 16-bit range.
  for (int x = 0; x < w; ++x, s += 3)
    StoreW(d + 2 * x, uint16_t((s[2] * 54484 + s[1] * 183241 + s[0] * 19275) / 1000));
}
void k24_32f(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x, s += 3)
    StoreF(d + 4 * x, float((s[2] * 0.2126 + s[1] * 0.7152 + s[0] * 0.0722) / 255.0));
}
void k24_48(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x, s += 3, d += 6) {
    // Multiplying by 257 repeats the byte into both halves. 255 becomes 65535 and 0x12 becomes
    // 0x1212.
    StoreW(d, uint16_t(s[2] * 257));
    StoreW(d + 2, uint16_t(s[1] * 257));
    StoreW(d + 4, uint16_t(s[0] * 257));
  }
}
void k24_32(const uint8_t* s, uint8_t* d, int w, const K& c) {
  int x = 0;
#ifdef QX_HAVE_SSSE3_KERNELS
  if (HasSSSE3()) {
    if (c.Streaming) {
      // Pixels are converted one by one until d is 16-byte aligned. Because d moves in steps of 4,
      // this ends only if d was already 4-byte aligned.
      for (; x < w && (reinterpret_cast<uintptr_t>(d) & 15); ++x, s += 3, d += 4) {
        d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 255;
      }
      // s and d are advanced past the vector part so that the word loop and the tail loop continue
      // from there.
      int n = To32SSSE3<true>(s, d, w - x);
      x += n;
      s += 3 * n;
      d += 4 * n;
    } else {
      x = To32SSSE3<false>(s, d, w);
      s += 3 * x;
      d += 4 * x;
    }
  }
#endif
  // Four pixels (12 bytes in, 16 out) per step through 32-bit words.
  for (; x + 4 <= w; x += 4, s += 12, d += 16) {
    uint32_t a, b, c;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + 4, 4);
    std::memcpy(&c, s + 8, 4);
    uint32_t p0 = a | 0xFF000000u;
    // With the bytes read into words in little-endian order, pixel 1 begins in the top byte of a
    // and continues in b. Each shift brings the next pixel's b, g, r into the low three bytes, and
    // the fourth byte is forced to 255.
    uint32_t p1 = (a >> 24) | (b << 8) | 0xFF000000u;
    uint32_t p2 = (b >> 16) | (c << 16) | 0xFF000000u;
    uint32_t p3 = (c >> 8) | 0xFF000000u;
    std::memcpy(d, &p0, 4);
    std::memcpy(d + 4, &p1, 4);
    std::memcpy(d + 8, &p2, 4);
    std::memcpy(d + 12, &p3, 4);
  }
  for (; x < w; ++x, s += 3, d += 4) {
    d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 255;
  }
}
void k24_CMYK(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x, s += 3, d += 4) {
    TCMYK v = RGB2CMYK(TRGB{s[0], s[1], s[2]});
    // RGB2CMYK receives b, g, r in the order the row stores them.
    d[0] = v.c; d[1] = v.m; d[2] = v.y; d[3] = v.k;
  }
}
void k24_Lab(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x, s += 3, d += 3) {
    TCIELab v = RGB2CIELab(TRGB{s[0], s[1], s[2]});
    // a and b are signed; they are stored as their byte patterns, which kLab_24 casts back.
    d[0] = v.l; d[1] = uint8_t(v.a); d[2] = uint8_t(v.b);
  }
}

// ---- gray and bilevel pairs -------------------------------------------------
void k8g_16g(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x) StoreW(d + 2 * x, uint16_t(s[x] * 257));
}
void k8g_48(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x, d += 6) {
    uint16_t v = uint16_t(s[x] * 257);
    StoreW(d, v); StoreW(d + 2, v); StoreW(d + 4, v);
  }
}
void k8g_32f(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x) StoreF(d + 4 * x, float(s[x] / 255.0));
}
void k8g_32(const uint8_t* s, uint8_t* d, int w, const K& c) {
  for (int x = 0; x < w; ++x, d += 4) {
    uint8_t v = c.GrayLUT ? c.GrayLUT[s[x]] : s[x];
    d[0] = d[1] = d[2] = v;
    d[3] = 255;
  }
}
void k8p_8g(const uint8_t* s, uint8_t* d, int w, const K& c) {
  for (int x = 0; x < w; ++x) {
    TRGB v = s[x] < c.PaletteLength ? c.Palette[s[x]] : TRGB{0, 0, 0};
    // Palette colours are reduced to gray with the same percentage coefficients as RGB rows.
    // Indexes past the palette count as black.
    d[x] = Gray8(v.r, v.g, v.b, c);
  }
}
void k1g_8g(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x) d[x] = Bit(s, x) ? 255 : 0;
}
void k1g_16g(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x) StoreW(d + 2 * x, Bit(s, x) ? 65535 : 0);
}
void k1g_32f(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x) StoreF(d + 4 * x, Bit(s, x) ? 1.0f : 0.0f);
}
void k1g_48(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x, d += 6) {
    uint16_t v = Bit(s, x) ? 65535 : 0;
    StoreW(d, v); StoreW(d + 2, v); StoreW(d + 4, v);
  }
}
void k1g_32(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x, d += 4) {
    d[0] = d[1] = d[2] = Bit(s, x) ? 255 : 0;
    d[3] = 255;
  }
}
void k16g_8g(const uint8_t* s, uint8_t* d, int w, const K&) {
  // As in k16g_24, the high byte of each word is kept.
  for (int x = 0; x < w; ++x) d[x] = s[2 * x + 1];
}
void k16g_32f(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x) StoreF(d + 4 * x, float(LoadW(s + 2 * x) / 65535.0));
}
void k16g_48(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x, d += 6) {
    uint16_t v = LoadW(s + 2 * x);
    StoreW(d, v); StoreW(d + 2, v); StoreW(d + 4, v);
  }
}
void k32f_8g(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x) d[x] = FloatToByte(LoadF(s + 4 * x));
}
void k32f_16g(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x) StoreW(d + 2 * x, FloatToWord(LoadF(s + 4 * x)));
}
void k48_16g(const uint8_t* s, uint8_t* d, int w, const K&) {
  for (int x = 0; x < w; ++x, s += 6) {
    // Weights 2126 + 7152 + 722 = 10000, so white (65535 in every channel) stays 65535. The 64-bit
    // sum keeps 65535 * 7152 from overflowing.
    uint64_t v = (uint64_t(LoadW(s)) * 2126 + uint64_t(LoadW(s + 2)) * 7152 + uint64_t(LoadW(s + 4)) * 722) / 10000;
    StoreW(d + 2 * x, uint16_t(v));
  }
}

struct Pair {
  TQXPixelFormat from, to;
  TQXRowKernel fn;
};
// Direct row kernels, looked up by (from, to). A pair missing from this table is converted through
// qx24RGB, which needs both a to-24RGB and a from-24RGB entry.
constexpr Pair kKernels[] = {
    {qx1g, qx24RGB, k1g_24},     {qx8p, qx24RGB, k8p_24},      {qx8g, qx24RGB, k8g_24},
    {qx16g, qx24RGB, k16g_24},   {qx32f, qx24RGB, k32f_24},    {qxCMYK, qx24RGB, kCMYK_24},
    {qx48RGB, qx24RGB, k48_24},  {qxCIELab, qx24RGB, kLab_24}, {qx32RGB, qx24RGB, k32_24},
    {qx24RGB, qx8g, k24_8g},     {qx24RGB, qx16g, k24_16g},    {qx24RGB, qx32f, k24_32f},
    {qx24RGB, qx48RGB, k24_48},  {qx24RGB, qx32RGB, k24_32},   {qx24RGB, qxCMYK, k24_CMYK},
    {qx24RGB, qxCIELab, k24_Lab}, {qx8g, qx16g, k8g_16g},      {qx8g, qx48RGB, k8g_48},
    {qx8g, qx32f, k8g_32f},      {qx8g, qx32RGB, k8g_32},      {qx8p, qx8g, k8p_8g},
    {qx1g, qx8g, k1g_8g},        {qx1g, qx16g, k1g_16g},       {qx1g, qx32f, k1g_32f},
    {qx1g, qx48RGB, k1g_48},     {qx1g, qx32RGB, k1g_32},      {qx16g, qx8g, k16g_8g},
    {qx16g, qx32f, k16g_32f},    {qx16g, qx48RGB, k16g_48},    {qx32f, qx8g, k32f_8g},
    {qx32f, qx16g, k32f_16g},    {qx48RGB, qx16g, k48_16g},
};

TQXRowKernel FindKernel(TQXPixelFormat from, TQXPixelFormat to) {
  // Linear search over the table. It runs once per converter or row read, not per pixel.
  for (const Pair& p : kKernels)
    if (p.from == from && p.to == to) return p.fn;
  return nullptr;
}

// Only the palette and the gray coefficients are filled here. GrayLUT and Streaming are set by
// ConvertInto when needed.
TQXRowContext MakeContext(TQXBitmap& src) {
  TQXRowContext c;
  c.Palette = src.GetPaletteBuffer();
  c.PaletteLength = src.GetPaletteLength();
  const auto& s = QXGlobalSettings();
  c.RedCoef = s.RedToGrayCoef;
  c.GreenCoef = s.GreenToGrayCoef;
  c.BlueCoef = s.BlueToGrayCoef;
  return c;
}

// Targets past this size are written around the caches.
constexpr int64_t kStreamingBytes = int64_t(16) << 20;

// 8 x 8 ordered-dither matrix of the thresholds 0..63. ConvertInto compares each entry with the
// gray level divided by 4.
constexpr uint8_t kOrdered[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

}  // namespace

TQXRowConverter::TQXRowConverter(TQXPixelFormat from, TQXPixelFormat to, int width) : fWidth(width) {
  // Unknown or null formats leave the converter invalid, and Run then does nothing.
  if (from == qxnull || to == qxnull || from >= kQXPixelFormatCount || to >= kQXPixelFormatCount) return;
  if (from == to) {
    // A same-format row is a raw copy of its whole bytes, rounded up. Example: 10 pixels of qx1g
    // copy 2 bytes.
    fCopyBytes = size_t((int64_t(width) * QXBitsPerPixel(from) + 7) / 8);
    fValid = true;
    return;
  }
  // qx1g and qx8p targets need the whole image (dithering, a palette), so ConvertInto handles them
  // itself.
  if (to == qx1g || to == qx8p) return;
  fDirect = FindKernel(from, to);
  if (!fDirect) {
    // A qx24RGB source needs no first step; the second step alone reads it.
    fToRGB = from == qx24RGB ? nullptr : FindKernel(from, qx24RGB);
    fFromRGB = FindKernel(qx24RGB, to);
    if ((from != qx24RGB && !fToRGB) || !fFromRGB) return;
    // fTmp holds the intermediate qx24RGB row between the two kernels; it is sized once for this
    // width.
    fTmp.resize(size_t(width) + 2);
  }
  fValid = true;
}

void TQXRowConverter::Run(const uint8_t* src, uint8_t* dst) {
  // Exactly one path runs. An invalid converter has none of these set.
  if (fCopyBytes) std::memcpy(dst, src, fCopyBytes);
  else if (fDirect) fDirect(src, dst, fWidth, fCtx);
  else if (fFromRGB) {
    uint8_t* t = reinterpret_cast<uint8_t*>(fTmp.data());
    fToRGB(src, t, fWidth, fCtx);
    fFromRGB(t, dst, fWidth, fCtx);
  }
}

// Fills out with w pixels of row `row` in qx24RGB byte order. out is left untouched when the row
// is null or no kernel reads this format.
void QXReadRowAsRGB(TQXBitmap& bmp, int row, TRGB* out) {
  TQXPixelFormat pf = bmp.GetPixelFormat();
  const uint8_t* s = static_cast<const uint8_t*>(bmp.GetScanLine(row));
  int w = bmp.GetWidth();
  if (!s) return;
  if (pf == qx24RGB) {
    std::memcpy(out, s, size_t(w) * 3);
    return;
  }
  TQXRowKernel k = FindKernel(pf, qx24RGB);
  if (k) k(s, reinterpret_cast<uint8_t*>(out), w, MakeContext(bmp));
}

// ---------------------------------------------------------------------------

void TQXBitmap::ConvertInto(TQXBitmap& source) {
  const int w = fWidth, h = fHeight;
  const TQXPixelFormat from = source.fPixelFormat, to = fPixelFormat;
  // Same format: pixels and palette are copied instead of converted.
  if (from == to) {
    CopyPixelsFrom(source);
    source.CopyPaletteTo(*this);
    return;
  }
  if (to == qx1g) {
    // Every source is read as gray bytes, then thresholded or dithered.
    TQXRowConverter toGray(from, qx8g, w);
    toGray.Context() = MakeContext(source);
    // The row is padded by 8 bytes beyond the width.
    std::vector<uint8_t> gray(size_t(w) + 8);
    int threshold = 128;
    if (fDefaultDitherMethod == qxThreshold) {
      // Threshold = gray8 of the mean colour (per-row channel means, then
      // the mean of those), in integer arithmetic.
      std::vector<TRGB> rgb(size_t(w) + 2);
      uint64_t sr = 0, sg = 0, sb = 0;
      for (int y = 0; y < h; ++y) {
        QXReadRowAsRGB(source, y, rgb.data());
        uint64_t r = 0, g = 0, b = 0;
        for (int x = 0; x < w; ++x) {
          r += rgb[size_t(x)].r;
          g += rgb[size_t(x)].g;
          b += rgb[size_t(x)].b;
        }
        // Dividing each row's sum by w keeps the totals small; the means are then averaged over h
        // rows. Integer division truncates at both steps.
        sr += r / uint64_t(w);
        sg += g / uint64_t(w);
        sb += b / uint64_t(w);
      }
      threshold = QXGray8(int(sr / uint64_t(h)), int(sg / uint64_t(h)), int(sb / uint64_t(h)));
    }
    std::vector<int> err, nextErr;
    if (fDefaultDitherMethod == qxDithering) {
      // Two error rows offset by one slot: index x + 1 belongs to pixel x, which leaves room for
      // the left neighbour's x - 1 entry at x.
      err.assign(size_t(w) + 2, 0);
      nextErr.assign(size_t(w) + 2, 0);
    }
    for (int y = 0; y < h; ++y) {
      toGray.Run(static_cast<const uint8_t*>(source.GetScanLine(y)), gray.data());
      uint8_t* d = RowAddress(y);
      // Output rows are cleared first because only white bits are set below.
      std::memset(d, 0, size_t((int64_t(w) + 7) / 8));
      for (int x = 0; x < w; ++x) {
        int g = gray[size_t(x)];
        bool white;
        switch (fDefaultDitherMethod) {
          case qxOrdered:
            // g >> 2 maps 0..255 onto 0..63. Black (0) is never white; 255 gives 63, which beats
            // 63 of the 64 matrix cells.
            white = kOrdered[x & 7][y & 7] < (g >> 2);
            break;
          case qxDithering: {
            // Floyd-Steinberg error diffusion.
            int v = g + err[size_t(x) + 1] / 16;
            white = v >= 128;
            int e = v - (white ? 255 : 0);
            err[size_t(x) + 2] += e * 7;
            nextErr[size_t(x)] += e * 3;
            nextErr[size_t(x) + 1] += e * 5;
            nextErr[size_t(x) + 2] += e;
            break;
          }
          default:
            white = g >= threshold;
        }
        if (white) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
      }
      if (fDefaultDitherMethod == qxDithering) {
        // The next row's errors become current, and the buffer that is now spare is zeroed for the
        // row after.
        err.swap(nextErr);
        std::fill(nextErr.begin(), nextErr.end(), 0);
      }
    }
    return;
  }
  if (to == qx8p) {
    // The palette always gets 256 entries; unused ones stay black.
    fRGBPalette.assign(256, TRGB{0, 0, 0});
    if (from == qx8g) {
      // Gray maps to an identity gray palette, so the rows copy over byte for byte.
      for (int i = 0; i < 256; ++i) fRGBPalette[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
      for (int y = 0; y < h; ++y) std::memcpy(RowAddress(y), source.GetScanLine(y), size_t(w));
      return;
    }
    if (from == qx1g) {
      // Bilevel keeps index 0 black and index 1 white; each bit becomes a whole index byte.
      fRGBPalette[1] = TRGB{255, 255, 255};
      for (int y = 0; y < h; ++y) {
        const uint8_t* s = static_cast<const uint8_t*>(source.GetScanLine(y));
        uint8_t* d = RowAddress(y);
        for (int x = 0; x < w; ++x) d[x] = Bit(s, x) ? 1 : 0;
      }
      return;
    }
    // Other sources are quantised to fPaletteUsed colours, or 256 when it is 0 or less, and each
    // RGB row is mapped to palette indexes.
    TQXQuantizer q(source, fPaletteUsed > 0 ? fPaletteUsed : 256);
    q.FillColorMap(fRGBPalette.data(), 256);
    std::vector<TRGB> rgb(size_t(w) + 2);
    for (int y = 0; y < h; ++y) {
      QXReadRowAsRGB(source, y, rgb.data());
      q.MapRow(rgb.data(), RowAddress(y), w);
    }
    return;
  }
  TQXRowConverter conv(from, to, w);
  // An unsupported pair leaves the newly allocated rows as they are.
  if (!conv.Valid()) return;
  conv.Context() = MakeContext(source);
  // The gray window: only a real window (White > Black) maps levels; the
  // result is clamped to 0..255 so no level can wrap.
  uint8_t lut[256];
  // The window applies only to qx8g to RGB. It is reset to 0 after any conversion of that kind
  // where White differs from Black, so it is used once.
  if (from == qx8g && (to == qx24RGB || to == qx32RGB) && fWhiteValue != fBlackValue) {
    if (fWhiteValue > fBlackValue) {
      const int black = qx::Trunc(fBlackValue);
      const double range = fWhiteValue - fBlackValue;
      // Example: Black 50, White 200 gives range 150; level 125 maps to 75 / 150 * 255 = 127.5,
      // truncated to 127. Levels below 50 clamp to 0 and levels above 200 clamp to 255.
      for (int g = 0; g < 256; ++g) lut[g] = qx::TruncToByte((g - black) / range * 255.0);
      conv.Context().GrayLUT = lut;
    }
    fBlackValue = fWhiteValue = 0;
  }
  // Only targets larger than 16 MiB are written with streaming stores, so rows that would be
  // reused soon stay in the cache.
  conv.Context().Streaming = GetImageSize() > kStreamingBytes;
  for (int y = 0; y < h; ++y) conv.Run(static_cast<const uint8_t*>(source.GetScanLine(y)), RowAddress(y));
}

void TQXBitmap::SetPixelFormat(TQXPixelFormat value) {
  // Values past the known formats are ignored.
  if (value == fPixelFormat || value >= kQXPixelFormatCount) return;
  if (IsEmpty()) {
    fPixelFormat = value;
    // An empty qx8p bitmap is given a black 256-entry palette so that palette reads have entries.
    if (value == qx8p && fRGBPalette.empty()) fRGBPalette.assign(256, TRGB{0, 0, 0});
    return;
  }
  if (value == qxnull) {
    FreeImage(true);
    fPixelFormat = qxnull;
    Changed();
    return;
  }
  TQXBitmap holder;
  // The pixels move into holder, which ConvertInto then reads as the source while this bitmap is
  // reallocated in the new format.
  SwitchTo(holder);
  if (!AllocateStorage(holder.fWidth, holder.fHeight, value)) {
    holder.SwitchTo(*this);  // no room for the new format: keep the image
    return;
  }
  ConvertInto(holder);
  // The alpha channel does not depend on the pixel format, so it is carried over as is.
  fAlphaChannel = std::move(holder.fAlphaChannel);
  Changed();
}

void TQXBitmap::CopyAndConvertFormat(TQXBitmap& source) {
  // Both bitmaps must be allocated and of the same size, and a bitmap cannot convert from itself.
  if (&source == this || source.IsEmpty() || IsEmpty()) return;
  if (source.fWidth != fWidth || source.fHeight != fHeight) return;
  ConvertInto(source);
  if (source.fAlphaChannel && !fIsAlpha) {
    // The source's alpha is copied into this bitmap's channel, which is created when missing,
    // unless this bitmap is itself an alpha bitmap.
    if (TQXBitmap* a = GetAlphaChannel()) a->AssignEx(*source.fAlphaChannel, false);
  }
  Changed();
}

bool TQXBitmap::CheckFormat(TQXPixelFormatSet allowedFormats, bool autoConvert) {
  // An empty set accepts any format.
  if (allowedFormats.Empty() || allowedFormats.Contains(fPixelFormat)) return true;
  if (!autoConvert) return false;
  // Preferred targets for each current format, tried in order. The first one the set allows is
  // chosen.
  static const std::vector<TQXPixelFormat> kPrefs[kQXPixelFormatCount] = {
      {},                                                   // qxnull
      {qx8g, qx16g, qx32f, qx24RGB},                        // qx1g
      {qx24RGB, qxCMYK, qx48RGB, qxCIELab},                 // qx8p
      {qx16g, qx32f, qx24RGB, qxCMYK, qx48RGB},             // qx8g
      {qx32f, qx8g, qx48RGB, qx24RGB, qxCMYK},              // qx16g
      {qxCMYK, qxCIELab, qx48RGB, qx8p, qx16g, qx8g},       // qx24RGB
      {qx16g, qx8g, qx24RGB, qx48RGB, qxCIELab},            // qx32f
      {qx24RGB, qx48RGB, qxCIELab, qx8g},                   // qxCMYK
      {qx24RGB, qxCMYK, qxCIELab, qx16g},                   // qx48RGB
      {qx24RGB, qxCMYK, qx48RGB, qx8g},                     // qxCIELab
      {qx24RGB, qxCMYK, qx48RGB, qx8g},                     // qx32RGB
  };
  const auto& prefs = kPrefs[fPixelFormat < kQXPixelFormatCount ? fPixelFormat : 0];
  for (TQXPixelFormat f : prefs)
    if (allowedFormats.Contains(f)) {
      SetPixelFormat(f);
      // SetPixelFormat keeps the old format when storage cannot be obtained, so success is checked
      // by comparing formats.
      return fPixelFormat == f;
    }
  // Otherwise formats are scanned from qx32RGB down to qxnull, taking the first one allowed.
  if (prefs.size() < 7) {
    for (int f = qx32RGB; f >= qxnull; --f)
      if (allowedFormats.Contains(TQXPixelFormat(f))) {
        SetPixelFormat(TQXPixelFormat(f));
        return fPixelFormat == TQXPixelFormat(f);
      }
  }
  return false;
}
