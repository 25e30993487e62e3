// Whole-image pixel-format conversion of a 20-megapixel image, reported as
// source bytes per second next to memcpy of the same bytes on the same
// machine (the peer: no conversion can beat a plain copy).
//
// With QX_BENCH_QUICK set (CTest), the image shrinks to 256 x 256.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bitmap/bitmap.h"

namespace {

int Side(bool wide) {
  bool quick = std::getenv("QX_BENCH_QUICK") != nullptr;
  if (quick) return 256;
  return wide ? 5472 : 3648;  // 5472 x 3648 = 19.96 megapixels
}

TQXBitmap& Source() {
  static TQXBitmap* src = [] {
    auto* b = new TQXBitmap();
    b->SetMinFileSize(int64_t(1) << 40);  // keep it in memory: we measure the kernels
    b->Allocate(Side(true), Side(false), qx24RGB);
    uint32_t seed = 12345;
    for (int y = 0; y < b->GetHeight(); ++y) {
      auto* p = static_cast<uint8_t*>(b->GetScanLine(y));
      for (int64_t i = 0; i < b->GetRowLen(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        p[i] = uint8_t(seed >> 24);
      }
    }
    return b;
  }();
  return *src;
}

// Seconds for one memcpy of the source bytes into a buffer already touched
// (best of a few), measured right next to the conversion it is compared with.
double MemcpySeconds(const TQXBitmap& srcConst) {
  TQXBitmap& src = const_cast<TQXBitmap&>(srcConst);
  size_t n = size_t(src.GetImageSize());
  std::vector<uint8_t> dst(n, 1);
  const uint8_t* s = static_cast<const uint8_t*>(src.GetScanLine(src.GetHeight() - 1));
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    std::memcpy(dst.data(), s, n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void Convert(benchmark::State& state, TQXPixelFormat to) {
  TQXBitmap& src = Source();
  TQXBitmap dst;
  dst.SetMinFileSize(int64_t(1) << 40);
  dst.Allocate(src.GetWidth(), src.GetHeight(), to);
  dst.CopyAndConvertFormat(src);  // pages touched before timing, as for memcpy
  double copy = MemcpySeconds(src);
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    dst.CopyAndConvertFormat(src);
    benchmark::DoNotOptimize(dst.GetScanLine(0));
    benchmark::ClobberMemory();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * src.GetImageSize());
  // Conversion speed as a fraction of memcpy speed on the same bytes (1 = as fast as a copy).
  if (state.iterations() > 0 && total > 0) state.counters["vs_memcpy"] = copy / (total / double(state.iterations()));
  state.counters["megapixels"] = double(src.GetWidth()) * src.GetHeight() / 1e6;
}

void BM_Convert24To32(benchmark::State& state) { Convert(state, qx32RGB); }
void BM_Convert24To8Gray(benchmark::State& state) { Convert(state, qx8g); }

// The same source bytes copied into a buffer of the 32-bit target's size.
void BM_Memcpy(benchmark::State& state) {
  TQXBitmap& src = Source();
  size_t n = size_t(src.GetImageSize());
  std::vector<uint8_t> dst(n, 1);
  const uint8_t* s = static_cast<const uint8_t*>(src.GetScanLine(src.GetHeight() - 1));
  for (auto _ : state) {
    std::memcpy(dst.data(), s, n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convert24To32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convert24To8Gray)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
