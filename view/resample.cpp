#include "view/resample.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "bitmap/row_render.h"
#include "view/row_bands.h"

namespace {

// ---------------------------------------------------------------------------
// Kernels

double Sinc(double x) {
  if (x == 0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

// The cubic family of Mitchell and Netravali: (B, C) = (1/3, 1/3) is
// Mitchell's choice, (0, 1/2) is Catmull-Rom.
double Cubic(double x, double B, double C) {
  x = std::fabs(x);
  const double x2 = x * x, x3 = x2 * x;
  if (x < 1)
    return ((12 - 9 * B - 6 * C) * x3 + (-18 + 12 * B + 6 * C) * x2 + (6 - 2 * B)) / 6;
  if (x < 2)
    return ((-B - 6 * C) * x3 + (6 * B + 30 * C) * x2 + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
  return 0;
}

}  // namespace

bool QXIsSmoothFilter(TResampleFilter f) { return f != rfNone && f != rfNearest && f <= rfBicubic; }

double QXFilterSupport(TResampleFilter f) {
  switch (f) {
    case rfTriangle:
    case rfLinear:
    case rfBilinear:
    case rfFastLinear:
    case rfHermite: return 1.0;
    case rfBell: return 1.5;
    case rfBSpline:
    case rfMitchell:
    case rfBicubic: return 2.0;
    case rfLanczos3: return 3.0;
    default: return 0.0;
  }
}

double QXFilterWeight(TResampleFilter f, double x) {
  const double a = std::fabs(x);
  switch (f) {
    case rfTriangle:
    case rfLinear:
    case rfBilinear:
    case rfFastLinear: return a < 1 ? 1 - a : 0;
    case rfHermite: return a < 1 ? (2 * a - 3) * a * a + 1 : 0;
    case rfBell:
      if (a < 0.5) return 0.75 - a * a;
      if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
      return 0;
    case rfBSpline: return Cubic(a, 1, 0);
    case rfLanczos3: return a < 3 ? Sinc(a) * Sinc(a / 3) : 0;
    case rfMitchell: return Cubic(a, 1.0 / 3, 1.0 / 3);
    case rfBicubic: return Cubic(a, 0, 0.5);
    default: return a < 0.5 ? 1 : 0;
  }
}

// ---------------------------------------------------------------------------
// Contribution tables

namespace {

// The kernel sampled finely, read with linear interpolation: the tables of a
// frame need thousands of weights, and Lanczos's sines dominated building
// them. At this spacing the error is far below one 14-bit step.
constexpr int kKernelSteps = 4096;  // samples per source pixel

class KernelTable {
 public:
  explicit KernelTable(TResampleFilter f) : fSupport(std::max(QXFilterSupport(f), 0.5)) {
    const int n = int(std::ceil(fSupport * kKernelSteps)) + 2;
    fV.resize(size_t(n));
    for (int i = 0; i < n; ++i) fV[size_t(i)] = QXFilterWeight(f, double(i) / kKernelSteps);
  }
  double operator()(double x) const {
    const double a = std::fabs(x) * kKernelSteps;
    if (!(a < fSupport * kKernelSteps)) return 0;
    const size_t i = size_t(a);
    const double t = a - double(i);
    return fV[i] + (fV[i + 1] - fV[i]) * t;
  }

 private:
  double fSupport;
  std::vector<double> fV;
};

const KernelTable& KernelOf(TResampleFilter f) {
  static const KernelTable tables[] = {
      KernelTable(rfNone),     KernelTable(rfTriangle), KernelTable(rfHermite),    KernelTable(rfBell),
      KernelTable(rfBSpline),  KernelTable(rfLanczos3), KernelTable(rfMitchell),   KernelTable(rfNearest),
      KernelTable(rfLinear),   KernelTable(rfFastLinear), KernelTable(rfBilinear), KernelTable(rfBicubic),
  };
  return tables[f <= rfBicubic ? f : rfNone];
}

}  // namespace

TQXResampleAxis QXResampleAxis(TResampleFilter f, double srcPos, double srcLen, int64_t dstLen, int64_t outStart,
                               int outCount, int clampLo, int clampHi) {
  TQXResampleAxis ax;
  if (outCount <= 0 || srcLen <= 0 || dstLen <= 0 || clampHi <= clampLo) return ax;
  const KernelTable& kernel = KernelOf(f);
  const double step = srcLen / double(dstLen);  // source pixels per output pixel
  // Reducing widens the kernel so that every source pixel contributes.
  const double fs = f == rfFastLinear ? 1.0 : std::max(1.0, step);
  const double support = std::max(QXFilterSupport(f), 0.5) * fs;

  // Each output's span (first source index and its weights), one after the
  // other in a flat buffer.
  std::vector<int> spanFirst(static_cast<size_t>(outCount)), spanLen(static_cast<size_t>(outCount));
  std::vector<size_t> spanAt(static_cast<size_t>(outCount));
  std::vector<int16_t> flat;
  flat.reserve(size_t(outCount) * size_t(2 * std::ceil(support) + 1));
  std::vector<double> acc;
  std::vector<int16_t> w;
  for (int i = 0; i < outCount; ++i) {
    // Sample position in pixel indexes (pixel k has its centre at k + 0.5).
    const double u = srcPos + (double(outStart + i) + 0.5) * step - 0.5;
    int64_t lo = int64_t(std::floor(u - support)) + 1, hi = int64_t(std::ceil(u + support)) - 1;
    if (lo > hi) lo = hi = int64_t(std::floor(u + 0.5));
    // Taps beyond the clamp range fold onto its edge pixels.
    const int a = int(std::clamp<int64_t>(lo, clampLo, clampHi - 1));
    const int b = int(std::clamp<int64_t>(hi, clampLo, clampHi - 1));
    acc.assign(size_t(b - a + 1), 0.0);
    double sum = 0;
    for (int64_t k = lo; k <= hi; ++k) {
      const double wk = kernel((double(k) - u) / fs);
      acc[size_t(std::clamp<int64_t>(k, a, b) - a)] += wk;
      sum += wk;
    }
    if (sum == 0) {
      // Cannot happen with these kernels; the nearest pixel then.
      std::fill(acc.begin(), acc.end(), 0.0);
      acc[size_t(std::clamp<int64_t>(int64_t(std::floor(u + 0.5)), a, b) - a)] = 1;
      sum = 1;
    }
    // Whole weights summing to exactly one unit: the rounding's remainder
    // goes to the largest weight.
    w.resize(acc.size());
    int total = 0;
    size_t big = 0;
    for (size_t k = 0; k < acc.size(); ++k) {
      w[k] = int16_t(std::lround(acc[k] / sum * kQXResampleOne));
      total += w[k];
      if (std::fabs(acc[k]) > std::fabs(acc[big])) big = k;
    }
    w[big] = int16_t(w[big] + kQXResampleOne - total);
    // Zero weights at either end cost time and read nothing.
    size_t s = 0, e = w.size();
    while (e - s > 1 && w[s] == 0) ++s;
    while (e - s > 1 && w[e - 1] == 0) --e;
    spanFirst[size_t(i)] = a + int(s);
    spanLen[size_t(i)] = int(e - s);
    spanAt[size_t(i)] = flat.size();
    flat.insert(flat.end(), w.begin() + std::ptrdiff_t(s), w.begin() + std::ptrdiff_t(e));
  }
  int first = INT_MAX, end = INT_MIN, taps = 0;
  for (int i = 0; i < outCount; ++i) {
    first = std::min(first, spanFirst[size_t(i)]);
    end = std::max(end, spanFirst[size_t(i)] + spanLen[size_t(i)]);
    taps = std::max(taps, spanLen[size_t(i)]);
  }
  ax.Taps = taps;
  ax.SrcFirst = first;
  ax.SrcCount = end - first;  // at least Taps
  ax.First.resize(size_t(outCount));
  ax.Weights.assign(size_t(outCount) * size_t(taps), 0);
  for (int i = 0; i < outCount; ++i) {
    // Every output reads Taps pixels: a short span is padded with zero
    // weights, moved left where it would read past the end.
    const int rel = spanFirst[size_t(i)] - first;
    const int f0 = std::min(rel, ax.SrcCount - taps);
    ax.First[size_t(i)] = f0;
    std::copy_n(flat.begin() + std::ptrdiff_t(spanAt[size_t(i)]), spanLen[size_t(i)],
                ax.Weights.begin() + std::ptrdiff_t(size_t(i) * size_t(taps) + size_t(rel - f0)));
  }
  const int pairs = (taps + 1) / 2;
  ax.Pairs.assign(size_t(outCount) * size_t(pairs), 0);
  for (int i = 0; i < outCount; ++i)
    for (int k = 0; k < pairs; ++k) {
      const int16_t* wp = ax.Weights.data() + size_t(i) * size_t(taps) + 2 * k;
      const uint32_t hiw = 2 * k + 1 < taps ? uint32_t(uint16_t(wp[1])) << 16 : 0;
      ax.Pairs[size_t(i) * size_t(pairs) + size_t(k)] = int32_t(uint32_t(uint16_t(wp[0])) | hiw);
    }
  return ax;
}

// ---------------------------------------------------------------------------
// The two passes

namespace {

// Horizontal pass of one source row: out[x * C + c] holds the filtered value
// with 6 bits of fraction (the weights' 14 bits less 8), so the vertical pass
// works on more than 8 bits and the result is rounded once.
template <int C>
void FilterRow(const uint8_t* s, const TQXResampleAxis& ax, int n, int16_t* out) {
  const int taps = ax.Taps;
  const int16_t* w = ax.Weights.data();
  const int* first = ax.First.data();
  for (int x = 0; x < n; ++x, w += taps, out += C) {
    const uint8_t* p = s + first[x] * C;
    int32_t acc[C];
    for (int c = 0; c < C; ++c) acc[c] = 128;
    for (int t = 0; t < taps; ++t, p += C) {
      const int32_t wt = w[t];
      for (int c = 0; c < C; ++c) acc[c] += wt * p[c];
    }
    for (int c = 0; c < C; ++c) out[c] = int16_t(acc[c] >> 8);
  }
}

// Two-tap rows (enlarging with the triangle and its kin) are most of what a
// zoomed view draws: the same without the inner loop.
template <int C>
void FilterRow2(const uint8_t* s, const TQXResampleAxis& ax, int n, int16_t* out) {
  const int16_t* w = ax.Weights.data();
  const int* first = ax.First.data();
  for (int x = 0; x < n; ++x, w += 2, out += C) {
    const uint8_t* p = s + first[x] * C;
    const int32_t w0 = w[0], w1 = w[1];
    for (int c = 0; c < C; ++c) out[c] = int16_t((w0 * p[c] + w1 * p[c + C] + 128) >> 8);
  }
}

#if defined(__SSE2__)
// FilterRow for 3- and 4-byte pixels: two neighbouring pixels interleaved
// channel by channel meet their two weights in one multiply-add. Four bytes
// are read per pixel (a 3-byte pixel's fourth is the next pixel's, dropped),
// so pixels whose reads would pass the row's end take the plain loop; `out`
// needs one spare value past the row.
template <int C>
void FilterRowSimd(const uint8_t* s, const TQXResampleAxis& ax, int n, int16_t* out) {
  const int taps = ax.Taps;
  const int16_t* w = ax.Weights.data();
  const int* first = ax.First.data();
  const int64_t end = int64_t(ax.SrcCount) * C;
  const int reach = 2 * ((taps + 1) / 2) - 1;  // last pixel read, past the first
  const __m128i zero = _mm_setzero_si128();
  for (int x = 0; x < n; ++x, w += taps, out += C) {
    const uint8_t* p = s + first[x] * C;
    if (int64_t(first[x] + reach) * C + 4 > end) {
      int32_t acc[C];
      for (int c = 0; c < C; ++c) acc[c] = 128;
      for (int t = 0; t < taps; ++t)
        for (int c = 0; c < C; ++c) acc[c] += int32_t(w[t]) * p[t * C + c];
      for (int c = 0; c < C; ++c) out[c] = int16_t(acc[c] >> 8);
      continue;
    }
    __m128i acc = _mm_set1_epi32(128);
    const int32_t* wpairs = ax.Pairs.data() + size_t(x) * size_t((taps + 1) / 2);
    for (int t = 0; t < taps; t += 2, p += 2 * C) {
      const __m128i wp = _mm_set1_epi32(wpairs[t / 2]);
      uint32_t u, v;
      std::memcpy(&u, p, 4);
      std::memcpy(&v, p + C, 4);
      const __m128i ab = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(u)), _mm_cvtsi32_si128(int32_t(v)));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(ab, zero), wp));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(_mm_srai_epi32(acc, 8), zero));
  }
}
#endif

// Premultiplied b, g, r, a from straight pixels: colours c * a and alpha
// a * 255 (one scale, 0..65025), summed in 32 bits. Exact premultiplied
// values keep a constant picture exactly constant after unpremultiplying.
void FilterRowPremultiplied(const uint8_t* s, const TQXResampleAxis& ax, int n, int32_t* out) {
  const int taps = ax.Taps;
  const int16_t* w = ax.Weights.data();
  const int* first = ax.First.data();
  for (int x = 0; x < n; ++x, w += taps, out += 4) {
    const uint8_t* p = s + first[x] * 4;
    int32_t b = 8192, g = 8192, r = 8192, a = 8192;
    for (int t = 0; t < taps; ++t, p += 4) {
      const int32_t al = p[3];
      const int32_t wa = w[t] * al;
      b += wa * p[0];
      g += wa * p[1];
      r += wa * p[2];
      a += wa * 255;
    }
    out[0] = b >> 14;
    out[1] = g >> 14;
    out[2] = r >> 14;
    out[3] = a >> 14;
  }
}

inline uint8_t ClampByte(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The vertical pass over horizontally filtered rows (6 bits of fraction),
// rounded to bytes: pairs of taps in one multiply-add, 8 values at a time.
void VerticalMidRow(const int16_t* const* rows, const int16_t* w, int taps, size_t len, uint8_t* out) {
  size_t k = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; k + 8 <= len; k += 8) {
    __m128i a0 = _mm_set1_epi32(int32_t(1) << 19), a1 = a0;
    for (int t = 0; t < taps; t += 2) {
      const bool pair = t + 1 < taps;
      const __m128i wp = _mm_set1_epi32(int32_t(uint16_t(w[t])) | (pair ? int32_t(uint32_t(uint16_t(w[t + 1])) << 16) : 0));
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + k));
      const __m128i y = pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + k)) : zero;
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(x, y), wp));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(x, y), wp));
    }
    const __m128i r = _mm_packs_epi32(_mm_srai_epi32(a0, 20), _mm_srai_epi32(a1, 20));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(r, r));
  }
#endif
  for (; k < len; ++k) {
    int32_t acc = int32_t(1) << 19;
    for (int t = 0; t < taps; ++t) acc += int32_t(w[t]) * rows[t][k];
    out[k] = ClampByte(acc >> 20);
  }
}

// Straight colour and alpha from premultiplied sums of one scale.
inline void Unpremultiply(int64_t b, int64_t g, int64_t r, int64_t a, int64_t unit, uint8_t* o) {
  // unit is the sums' scale of one 0..65025 step; alpha = a / (255 unit).
  const int64_t al = (a + 255 * unit / 2) / (255 * unit);
  if (a <= 0 || al <= 0) {
    o[0] = o[1] = o[2] = o[3] = 0;
    return;
  }
  auto ch = [a](int64_t v) -> uint8_t {
    if (v <= 0) return 0;
    const int64_t c = (v * 255 + a / 2) / a;
    return uint8_t(c > 255 ? 255 : c);
  };
  o[0] = ch(b);
  o[1] = ch(g);
  o[2] = ch(r);
  o[3] = uint8_t(al > 255 ? 255 : al);
}

// The vertical pass, one output row at a time, over a ring of the
// horizontally filtered rows it needs (each computed once per band).
template <int C, bool kPremultiplied>
void ResampleBands(const TQXResampleAxis& hx, const TQXResampleAxis& vy, int outH, TQXResampleSource& src,
                   const TQXResampleEmit& emit) {
  using Mid = std::conditional_t<kPremultiplied, int32_t, int16_t>;
  const int n = int(hx.First.size());
  const size_t rowLen = size_t(n) * C;
  qx::ForRowBands(0, outH, int64_t(n) * std::max(hx.Taps, vy.Taps), [&](int64_t j0, int64_t j1, int) {
    const int taps = vy.Taps;
    // Rows of the ring keep a spare value for the 4-lane stores.
    const size_t stride = rowLen + 4;
    std::vector<Mid> ring(size_t(taps) * stride);
    std::vector<int> tags(size_t(taps), INT_MIN);
    std::vector<uint8_t> scratch(size_t(hx.SrcCount) * C + 16);
    std::vector<int32_t> acc(kPremultiplied ? rowLen : 0);
    std::vector<const Mid*> mids(static_cast<size_t>(taps));
    std::vector<uint8_t> out(rowLen + 16);
    for (int64_t j = j0; j < j1; ++j) {
      const int r0 = vy.SrcFirst + vy.First[size_t(j)];
      const int16_t* w = vy.Weights.data() + size_t(j) * size_t(taps);
      if constexpr (kPremultiplied) std::fill(acc.begin(), acc.end(), 0);
      for (int t = 0; t < taps; ++t) {
        const int32_t wt = w[t];
        mids[size_t(t)] = ring.data();  // any row: a zero weight reads nothing that counts
        if (wt == 0) continue;
        const int r = r0 + t;
        const int slot = r % taps;
        Mid* h = ring.data() + size_t(slot) * stride;
        if (tags[size_t(slot)] != r) {
          const uint8_t* s = src.Row(r, hx.SrcFirst, hx.SrcCount, scratch.data());
          if constexpr (kPremultiplied)
            FilterRowPremultiplied(s, hx, n, h);
#if defined(__SSE2__)
          else if constexpr (C == 3 || C == 4)
            FilterRowSimd<C>(s, hx, n, h);
#endif
          else if (hx.Taps == 2)
            FilterRow2<C>(s, hx, n, h);
          else
            FilterRow<C>(s, hx, n, h);
          tags[size_t(slot)] = r;
        }
        mids[size_t(t)] = h;
        if constexpr (kPremultiplied) {
          int32_t* a = acc.data();
          for (size_t k = 0; k < rowLen; ++k) a[k] += wt * h[k];
        }
      }
      if constexpr (kPremultiplied) {
        // Sums of 0..65025 values times one unit of weight.
        for (int x = 0; x < n; ++x) {
          const int32_t* p = acc.data() + size_t(x) * 4;
          Unpremultiply(p[0], p[1], p[2], p[3], kQXResampleOne, out.data() + size_t(x) * 4);
        }
      } else {
        VerticalMidRow(mids.data(), w, taps, rowLen, out.data());
      }
      emit(int(j), out.data());
    }
  });
}

// Reductions filter columns first: the vertical pass then runs over whole
// source rows (contiguous, vectorised), and the horizontal pass, which is
// the costlier per tap, only over the few output rows.
// The vertical pass over source bytes: out[k] = sum of w[t] * rows[t][k]
// with 6 bits of fraction. Pairs of taps go through one multiply-add of
// 16-bit lanes, 16 values at a time, the sums kept in registers.
#if defined(__GNUC__) && defined(__x86_64__)
#define QX_RESAMPLE_X86_DISPATCH 1
// The same 32 values at a time where the processor has AVX2. Unpacking
// works within 128-bit lanes; the final lane swap puts the values back in
// order.
__attribute__((target("avx2"))) size_t VerticalRowAvx2(const uint8_t* const* rows, const int16_t* w, int taps,
                                                       size_t len, int16_t* out) {
  size_t k = 0;
  const __m256i zero = _mm256_setzero_si256();
  for (; k + 32 <= len; k += 32) {
    __m256i a0 = _mm256_set1_epi32(128), a1 = a0, a2 = a0, a3 = a0;
    for (int t = 0; t < taps; t += 2) {
      const bool pair = t + 1 < taps;
      const __m256i wp =
          _mm256_set1_epi32(int32_t(uint16_t(w[t])) | (pair ? int32_t(uint32_t(uint16_t(w[t + 1])) << 16) : 0));
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + k));
      const __m256i y = pair ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t + 1] + k)) : zero;
      const __m256i lo = _mm256_unpacklo_epi8(x, y), hi = _mm256_unpackhi_epi8(x, y);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wp));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wp));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wp));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wp));
    }
    const __m256i r0 = _mm256_packs_epi32(_mm256_srai_epi32(a0, 8), _mm256_srai_epi32(a1, 8));  // 0-7 | 16-23
    const __m256i r1 = _mm256_packs_epi32(_mm256_srai_epi32(a2, 8), _mm256_srai_epi32(a3, 8));  // 8-15 | 24-31
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_permute2x128_si256(r0, r1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k + 16), _mm256_permute2x128_si256(r0, r1, 0x31));
  }
  return k;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

void VerticalRow(const uint8_t* const* rows, const int16_t* w, int taps, size_t len, int16_t* out) {
  size_t k = 0;
#if defined(QX_RESAMPLE_X86_DISPATCH)
  if (HasAvx2()) k = VerticalRowAvx2(rows, w, taps, len, out);
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; k + 16 <= len; k += 16) {
    __m128i a0 = _mm_set1_epi32(128), a1 = a0, a2 = a0, a3 = a0;
    for (int t = 0; t < taps; t += 2) {
      const bool pair = t + 1 < taps;
      const __m128i wp = _mm_set1_epi32(int32_t(uint16_t(w[t])) | (pair ? int32_t(uint32_t(uint16_t(w[t + 1])) << 16) : 0));
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + k));
      const __m128i y = pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + k)) : zero;
      const __m128i lo = _mm_unpacklo_epi8(x, y), hi = _mm_unpackhi_epi8(x, y);  // x0 y0 x1 y1 ...
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wp));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wp));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wp));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wp));
    }
    const __m128i r0 = _mm_packs_epi32(_mm_srai_epi32(a0, 8), _mm_srai_epi32(a1, 8));
    const __m128i r1 = _mm_packs_epi32(_mm_srai_epi32(a2, 8), _mm_srai_epi32(a3, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), r0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 8), r1);
  }
#endif
  for (; k < len; ++k) {
    int32_t acc = 128;
    for (int t = 0; t < taps; ++t) acc += int32_t(w[t]) * rows[t][k];
    out[k] = int16_t(acc >> 8);
  }
}

// The horizontal pass over the vertical pass's values, rounded to bytes.
// `s` must be readable C + 4 values past the last pixel the taps reach.
template <int C>
void FilterMidRow(const int16_t* s, const TQXResampleAxis& ax, int n, uint8_t* out) {
  const int taps = ax.Taps;
  const int16_t* w = ax.Weights.data();
  const int* first = ax.First.data();
#if defined(__SSE2__)
  if constexpr (C == 3 || C == 4) {
    // Two neighbouring pixels interleaved channel by channel meet their
    // two weights in one multiply-add (the fourth lane of a 3-byte pixel
    // is the next pixel's and is dropped).
    const int pairs = (taps + 1) / 2;
    const int32_t* wpairs = ax.Pairs.data();
    for (int x = 0; x < n; ++x, wpairs += pairs, out += C) {
      const int16_t* p = s + first[x] * C;
      __m128i acc = _mm_set1_epi32(int32_t(1) << 19);
      for (int k = 0; k < pairs; ++k, p += 2 * C) {
        const __m128i wp = _mm_set1_epi32(wpairs[k]);
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + C));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), wp));
      }
      // Four clamped bytes at once; for 3-byte pixels the fourth lands on
      // the next pixel (or the output's spare byte) and is overwritten.
      const __m128i r = _mm_packs_epi32(_mm_srai_epi32(acc, 20), _mm_setzero_si128());
      const uint32_t v = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(r, r)));
      std::memcpy(out, &v, 4);
    }
    return;
  }
#endif
  for (int x = 0; x < n; ++x, w += taps, out += C) {
    const int16_t* p = s + first[x] * C;
    int32_t acc[C];
    for (int c = 0; c < C; ++c) acc[c] = int32_t(1) << 19;
    for (int t = 0; t < taps; ++t, p += C) {
      const int32_t wt = w[t];
      for (int c = 0; c < C; ++c) acc[c] += wt * p[c];
    }
    for (int c = 0; c < C; ++c) out[c] = ClampByte(acc[c] >> 20);
  }
}

template <int C>
void ColumnsFirstBands(const TQXResampleAxis& hx, const TQXResampleAxis& vy, int outH, TQXResampleSource& src,
                       const TQXResampleEmit& emit) {
  const int n = int(hx.First.size());
  const size_t midLen = size_t(hx.SrcCount) * C;
  qx::ForRowBands(0, outH, int64_t(hx.SrcCount) * vy.Taps, [&](int64_t j0, int64_t j1, int) {
    const int taps = vy.Taps;
    // Source rows read in place, or gathered once into a ring.
    std::vector<uint8_t> ring(size_t(taps) * (midLen + 16));
    std::vector<int> tags(size_t(taps), INT_MIN);
    std::vector<const uint8_t*> rows(static_cast<size_t>(taps));
    // Room past the end for the paired loads of the horizontal pass.
    std::vector<int16_t> mid(midLen + 2 * C + 8, 0);
    std::vector<uint8_t> out(size_t(n) * C + 16);
    for (int64_t j = j0; j < j1; ++j) {
      const int r0 = vy.SrcFirst + vy.First[size_t(j)];
      for (int t = 0; t < taps; ++t) {
        const int r = r0 + t, slot = r % taps;
        uint8_t* buf = ring.data() + size_t(slot) * (midLen + 16);
        if (tags[size_t(slot)] == r) {
          rows[size_t(t)] = buf;
          continue;
        }
        const uint8_t* s = src.Row(r, hx.SrcFirst, hx.SrcCount, buf);
        tags[size_t(slot)] = s == buf ? r : INT_MIN;
        rows[size_t(t)] = s;
      }
      VerticalRow(rows.data(), vy.Weights.data() + size_t(j) * size_t(taps), taps, midLen, mid.data());
      FilterMidRow<C>(mid.data(), hx, n, out.data());
      emit(int(j), out.data());
    }
  });
}

// rfFastLinear: 2 x 2 interpolation with 8-bit fractions.
template <int C, bool kPremultiplied>
void FastLinearBands(const TQXResampleAxis& hx, const TQXResampleAxis& vy, int outH, TQXResampleSource& src,
                     const TQXResampleEmit& emit) {
  const int n = int(hx.First.size());
  // Per column: byte offsets of the two pixels and the weight of the second.
  std::vector<int> o0(static_cast<size_t>(n)), o1(static_cast<size_t>(n));
  std::vector<int32_t> fx(static_cast<size_t>(n));
  for (int x = 0; x < n; ++x) {
    const int16_t* w = hx.Weights.data() + size_t(x) * size_t(hx.Taps);
    const int f = hx.First[size_t(x)];
    o0[size_t(x)] = f * C;
    o1[size_t(x)] = (hx.Taps > 1 ? f + 1 : f) * C;
    fx[size_t(x)] = hx.Taps > 1 ? (int32_t(w[1]) + 32) >> 6 : 0;  // 14 -> 8 bits
  }
  qx::ForRowBands(0, outH, int64_t(n) * 4, [&](int64_t j0, int64_t j1, int) {
    std::vector<uint8_t> s0(size_t(hx.SrcCount) * C + 16), s1(s0.size());
    std::vector<uint8_t> out(size_t(n) * C + 16);
    for (int64_t j = j0; j < j1; ++j) {
      const int16_t* w = vy.Weights.data() + size_t(j) * size_t(vy.Taps);
      const int r = vy.SrcFirst + vy.First[size_t(j)];
      const int32_t fy = vy.Taps > 1 ? (int32_t(w[1]) + 32) >> 6 : 0;
      const uint8_t* a = src.Row(r, hx.SrcFirst, hx.SrcCount, s0.data());
      const uint8_t* b = fy ? src.Row(r + 1, hx.SrcFirst, hx.SrcCount, s1.data()) : a;
      uint8_t* o = out.data();
      for (int x = 0; x < n; ++x, o += C) {
        const uint8_t *p0 = a + o0[size_t(x)], *p1 = a + o1[size_t(x)];
        const uint8_t *q0 = b + o0[size_t(x)], *q1 = b + o1[size_t(x)];
        const int32_t f1 = fx[size_t(x)], f0 = 256 - f1;
        if constexpr (kPremultiplied) {
          const int64_t w00 = f0 * (256 - fy), w01 = f1 * (256 - fy), w10 = f0 * fy, w11 = f1 * fy;
          const int64_t a00 = w00 * p0[3], a01 = w01 * p1[3], a10 = w10 * q0[3], a11 = w11 * q1[3];
          auto sum = [&](int c) { return a00 * p0[c] + a01 * p1[c] + a10 * q0[c] + a11 * q1[c]; };
          // Weights total 65536: sums of 0..65025 values times 256 units.
          Unpremultiply(sum(0), sum(1), sum(2), (a00 + a01 + a10 + a11) * 255, 65536, o);
        } else {
          for (int c = 0; c < C; ++c) {
            const int32_t top = p0[c] * f0 + p1[c] * f1, bot = q0[c] * f0 + q1[c] * f1;
            o[c] = uint8_t((top * (256 - fy) + bot * fy + 32768) >> 16);
          }
        }
      }
      emit(int(j), out.data());
    }
  });
}

}  // namespace

bool QXResample(TResampleFilter f, const TQXResampleGeometry& g, TQXResampleSource& src, const TQXResampleEmit& emit) {
  if (!QXIsSmoothFilter(f)) return false;
  if (g.SrcWidth <= 0 || g.SrcHeight <= 0 || g.DstWidth <= 0 || g.DstHeight <= 0 || g.OutWidth <= 0 ||
      g.OutHeight <= 0)
    return false;
  qx::TRect cl = g.Clamp;
  if (cl.IsEmpty()) cl = qx::TRect{g.SrcX, g.SrcY, g.SrcX + g.SrcWidth, g.SrcY + g.SrcHeight};
  if (cl.Left < 0 || cl.Top < 0) return false;
  const TQXResampleAxis hx =
      QXResampleAxis(f, g.SrcX, g.SrcWidth, g.DstWidth, g.OutX, g.OutWidth, cl.Left, cl.Right);
  const TQXResampleAxis vy =
      QXResampleAxis(f, g.SrcY, g.SrcHeight, g.DstHeight, g.OutY, g.OutHeight, cl.Top, cl.Bottom);
  if (hx.Taps <= 0 || vy.Taps <= 0) return false;
  const bool pm = src.Premultiplied() && src.Channels() == 4;
  const int C = src.Channels();
  // The fast bilinear reads its four pixels per output pixel when reducing;
  // when enlarging, the separable passes below do the same interpolation
  // with each source row filtered once.
  const bool fast = f == rfFastLinear && (g.SrcWidth > g.DstWidth || g.SrcHeight > g.DstHeight);
  if (pm) {
    if (fast)
      FastLinearBands<4, true>(hx, vy, g.OutHeight, src, emit);
    else
      ResampleBands<4, true>(hx, vy, g.OutHeight, src, emit);
    return true;
  }
  if (fast) {
    switch (C) {
      case 1: FastLinearBands<1, false>(hx, vy, g.OutHeight, src, emit); break;
      case 3: FastLinearBands<3, false>(hx, vy, g.OutHeight, src, emit); break;
      case 4: FastLinearBands<4, false>(hx, vy, g.OutHeight, src, emit); break;
      default: return false;
    }
    return true;
  }
  // Which pass goes first, per output pixel: the rows first filters every
  // source row it touches horizontally once; the columns first filters the
  // source vertically for every output row. A horizontal tap costs about
  // three vertical ones. The choice depends on the scales only, never on the
  // window: the two orders round differently, and every window of a picture
  // must hold the same pixels.
  const double sx = double(g.SrcWidth) / double(g.DstWidth), sy = double(g.SrcHeight) / double(g.DstHeight);
  const double support = QXFilterSupport(f);
  const double tx = 2 * support * std::max(1.0, sx), ty = 2 * support * std::max(1.0, sy);
  const bool columns = ty * sx + 3 * tx < 3 * tx * sy + ty;
  switch (C) {
    case 1: columns ? ColumnsFirstBands<1>(hx, vy, g.OutHeight, src, emit) : ResampleBands<1, false>(hx, vy, g.OutHeight, src, emit); break;
    case 3: columns ? ColumnsFirstBands<3>(hx, vy, g.OutHeight, src, emit) : ResampleBands<3, false>(hx, vy, g.OutHeight, src, emit); break;
    case 4: columns ? ColumnsFirstBands<4>(hx, vy, g.OutHeight, src, emit) : ResampleBands<4, false>(hx, vy, g.OutHeight, src, emit); break;
    default: return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Bitmap sources

namespace {

TQXBitmap* SameSizeAlpha(TQXBitmap& b) {
  TQXBitmap* a = b.GetAlphaChannelOpt();
  if (!a || a->GetWidth() != b.GetWidth() || a->GetHeight() != b.GetHeight() || a->GetPixelFormat() != qx8g)
    return nullptr;
  return a;
}

// A format read in place: 24-bit colour or 8-bit gray.
class DirectSource : public TQXResampleSource {
 public:
  DirectSource(TQXBitmap& b, int channels) : fB(b), fC(channels) {}
  int Channels() const override { return fC; }
  const uint8_t* Row(int y, int x0, int, uint8_t*) override {
    return static_cast<const uint8_t*>(fB.GetScanLine(y)) + size_t(x0) * size_t(fC);
  }

 private:
  TQXBitmap& fB;
  int fC;
};

// qx32RGB with its fourth byte as alpha.
class RGBASource : public TQXResampleSource {
 public:
  explicit RGBASource(TQXBitmap& b) : fB(b) {}
  int Channels() const override { return 4; }
  bool Premultiplied() const override { return true; }
  const uint8_t* Row(int y, int x0, int, uint8_t*) override {
    return static_cast<const uint8_t*>(fB.GetScanLine(y)) + size_t(x0) * 4;
  }

 private:
  TQXBitmap& fB;
};

// Colours as drawing shows them, with or without the alpha channel.
class DisplaySource : public TQXResampleSource {
 public:
  DisplaySource(TQXBitmap& b, TQXBitmap* alpha) : fB(b), fAlpha(alpha) {
    if (b.GetPixelFormat() != qx24RGB) {
      fRenderer = std::make_unique<TQXRowRenderer>(b);
      fCols.resize(size_t(b.GetWidth()));
      for (int i = 0; i < b.GetWidth(); ++i) fCols[size_t(i)] = i;
    }
  }
  int Channels() const override { return fAlpha ? 4 : 3; }
  bool Premultiplied() const override { return fAlpha != nullptr; }
  const uint8_t* Row(int y, int x0, int count, uint8_t* scratch) override {
    const uint8_t* rgb;
    // With alpha, the colours land in the last three quarters of the
    // scratch and spread forward into four bytes a pixel.
    uint8_t* colours = fAlpha ? scratch + count : scratch;
    if (fRenderer) {
      fRenderer->Gather(y, fCols.data() + x0, count, reinterpret_cast<TRGB*>(colours));
      rgb = colours;
    } else {
      rgb = static_cast<const uint8_t*>(fB.GetScanLine(y)) + size_t(x0) * 3;
    }
    if (!fAlpha) return rgb;
    const uint8_t* a = static_cast<const uint8_t*>(fAlpha->GetScanLine(y)) + x0;
    uint8_t* o = scratch;
    for (int i = 0; i < count; ++i, rgb += 3, o += 4) {
      const uint8_t b = rgb[0], g = rgb[1], r = rgb[2];
      o[0] = b;
      o[1] = g;
      o[2] = r;
      o[3] = a[i];
    }
    return scratch;
  }

 private:
  TQXBitmap& fB;
  TQXBitmap* fAlpha;
  std::unique_ptr<TQXRowRenderer> fRenderer;
  std::vector<int> fCols;
};

}  // namespace

std::unique_ptr<TQXResampleSource> QXDisplaySource(TQXBitmap& src, bool withAlpha) {
  TQXBitmap* a = withAlpha ? SameSizeAlpha(src) : nullptr;
  if (a && a->GetFull()) a = nullptr;
  if (!a && src.GetPixelFormat() == qx24RGB) return std::make_unique<DirectSource>(src, 3);
  return std::make_unique<DisplaySource>(src, a);
}

namespace {

// Runs the resampler into a new bitmap of the window's size in outPf
// (the source's channels as they are; four premultiplied channels into a
// 24-bit bitmap go to its colours and its alpha channel).
std::unique_ptr<TQXBitmap> ResampleInto(TQXResampleSource& source, TResampleFilter f, const TQXResampleGeometry& g,
                                        TQXPixelFormat outPf) {
  if (!QXIsSmoothFilter(f) || g.OutWidth <= 0 || g.OutHeight <= 0) return nullptr;
  auto out = std::make_unique<TQXBitmap>();
  out->SetLocation(qxMemory);
  if (!out->Allocate(g.OutWidth, g.OutHeight, outPf)) return nullptr;
  TQXBitmap* outAlpha = nullptr;
  if (outPf == qx24RGB && source.Channels() == 4) {
    outAlpha = out->GetAlphaChannel();
    if (!outAlpha || outAlpha->IsEmpty()) return nullptr;
    outAlpha->SetFull(false);
  }
  const int w = g.OutWidth;
  const size_t rowBytes = size_t(w) * size_t(source.Channels());
  const bool ok = QXResample(f, g, source, [&](int j, const uint8_t* row) {
    uint8_t* d = static_cast<uint8_t*>(out->GetScanLine(j));
    if (!outAlpha) {
      std::memcpy(d, row, rowBytes);
      return;
    }
    uint8_t* a = static_cast<uint8_t*>(outAlpha->GetScanLine(j));
    for (int x = 0; x < w; ++x, row += 4, d += 3) {
      d[0] = row[0];
      d[1] = row[1];
      d[2] = row[2];
      a[x] = row[3];
    }
  });
  if (!ok) return nullptr;
  return out;
}

}  // namespace

std::unique_ptr<TQXBitmap> QXResampleBitmap(TQXBitmap& src, TResampleFilter f, const TQXResampleGeometry& g) {
  if (src.IsEmpty()) return nullptr;
  const TQXPixelFormat pf = src.GetPixelFormat();
  TQXBitmap* alpha = SameSizeAlpha(src);
  if (alpha && alpha->GetFull()) alpha = nullptr;
  if (pf == qx32RGB) {
    RGBASource s(src);
    return ResampleInto(s, f, g, qx32RGB);
  }
  if (pf == qx8g && !alpha) {
    DirectSource s(src, 1);
    return ResampleInto(s, f, g, qx8g);
  }
  return QXResampleDisplay(src, f, g, true);
}

std::unique_ptr<TQXBitmap> QXResampleDisplay(TQXBitmap& src, TResampleFilter f, const TQXResampleGeometry& g,
                                             bool withAlpha) {
  if (src.IsEmpty() || src.GetPixelFormat() == qxnull) return nullptr;
  auto s = QXDisplaySource(src, withAlpha);
  return ResampleInto(*s, f, g, qx24RGB);
}

// ---------------------------------------------------------------------------
// Point sampling (rotation)

void QXSampleRGBA(TQXBitmap& src, TQXBitmap& alpha, TResampleFilter f, double u, double v, TRGB& out,
                  uint8_t& outAlpha) {
  const int w = src.GetWidth(), h = src.GetHeight();
  const bool cubic = QXFilterSupport(f) > 1.5;
  const TResampleFilter k = cubic ? rfBicubic : rfTriangle;
  const int n = cubic ? 4 : 2;
  // Positions in pixel indexes.
  const double x = u - 0.5, y = v - 0.5;
  const int x0 = int(std::floor(x)) - (n / 2 - 1), y0 = int(std::floor(y)) - (n / 2 - 1);
  double wx[4], wy[4];
  for (int i = 0; i < n; ++i) {
    wx[i] = QXFilterWeight(k, x - (x0 + i));
    wy[i] = QXFilterWeight(k, y - (y0 + i));
  }
  double acc[4] = {0, 0, 0, 0};
  for (int j = 0; j < n; ++j) {
    const int yy = y0 + j;
    if (yy < 0 || yy >= h || wy[j] == 0) continue;
    const TRGB* row = static_cast<const TRGB*>(src.GetScanLine(yy));
    const uint8_t* ar = static_cast<const uint8_t*>(alpha.GetScanLine(yy));
    for (int i = 0; i < n; ++i) {
      const int xx = x0 + i;
      if (xx < 0 || xx >= w) continue;
      const double wt = wx[i] * wy[j] * ar[xx];
      acc[0] += wt * row[xx].b;
      acc[1] += wt * row[xx].g;
      acc[2] += wt * row[xx].r;
      acc[3] += wt;
    }
  }
  const double a = acc[3];
  outAlpha = uint8_t(std::clamp(std::nearbyint(a), 0.0, 255.0));
  if (a <= 0 || outAlpha == 0) {
    out = TRGB{0, 0, 0};
    outAlpha = 0;
    return;
  }
  auto ch = [&](double c) { return uint8_t(std::clamp(std::nearbyint(c / a), 0.0, 255.0)); };
  out = TRGB{ch(acc[0]), ch(acc[1]), ch(acc[2])};
}

// ---------------------------------------------------------------------------
// Row helpers

#if defined(QX_RESAMPLE_X86_DISPATCH)
namespace {
__attribute__((target("ssse3"))) int BGRToBGRXSsse3(const uint8_t* s, uint8_t* d, int n) {
  const __m128i shuffle = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(int32_t(0xFF000000u));
  int i = 0;
  for (; i + 4 <= n; i += 4, s += 12, d += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_shuffle_epi8(v, shuffle), opaque));
  }
  return i;
}
}  // namespace
#endif

void QXRowBGRToBGRX(const uint8_t* s, uint8_t* d, int n) {
  int i = 0;
#if defined(QX_RESAMPLE_X86_DISPATCH)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) {
    i = BGRToBGRXSsse3(s, d, n);
    s += 3 * i;
    d += 4 * i;
  }
#endif
  for (; i < n; ++i, s += 3, d += 4) {
    const uint32_t v = uint32_t(s[0]) | (uint32_t(s[1]) << 8) | (uint32_t(s[2]) << 16) | 0xFF000000u;
    std::memcpy(d, &v, 4);
  }
}
