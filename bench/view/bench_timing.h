// What the compositing and resampling benchmarks share: in-memory bitmaps,
// QImages over their rows, and timing by wall clock and by process CPU.
#pragma once

#include <benchmark/benchmark.h>

#include <QImage>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "bitmap/bitmap.h"

namespace qxbench {

inline std::unique_ptr<TQXBitmap> NewBitmap(int w, int h, TQXPixelFormat pf) {
  auto b = std::make_unique<TQXBitmap>();
  b->SetLocation(qxMemory);
  b->SetMinFileSize(INT64_MAX);
  b->Allocate(w, h, pf);
  return b;
}

// A QImage over a bitmap's own rows (top-down surface), no copy.
inline QImage Wrap(TQXBitmap& b, QImage::Format fmt) {
  const TQXSurface s = b.GetSurface();
  return QImage(s.Bits, s.Width, s.Height, qsizetype(s.Stride), fmt);
}

// CPU time of the whole process: Qt's raster engine hands parts of a
// drawing to its own threads, and on a loaded machine wall time mostly
// measures the wait for a core.
inline double ProcessCpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Timing {
  double wall = 0, cpu = 0;
};

inline std::map<std::string, Timing>& Times() {
  static std::map<std::string, Timing> t;
  return t;
}

// Times one call of fn per iteration: wall and process CPU, also reported
// as counters (per call, in ms).
template <typename F>
void Measure(benchmark::State& state, const std::string& key, F&& fn) {
  Timing sum;
  for (auto _ : state) {
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = ProcessCpu();
    fn();
    sum.cpu += ProcessCpu() - c0;
    sum.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  }
  if (state.iterations() == 0) return;
  const double n = double(state.iterations());
  Times()[key] = Timing{sum.wall / n, sum.cpu / n};
  state.counters["process_cpu_ms"] = sum.cpu / n * 1e3;
}

}  // namespace qxbench
