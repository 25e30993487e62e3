// Polygon tools: tracing a page-sized region, reducing 100,000 vertices to
// 100, fitting a 10,000-step staircase. Goals on the project's machine
// (Release): tracing 4000 x 3000 within 1.5 s and 250 MB, simplifying
// within 0.5 s, fitting within 100 ms. The peer for tracing (OpenCV's
// findContours, whole process) is timed by bench/vect/trace_peer.sh.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <sys/resource.h>

#include "bench/vect/trace_region_shape.h"
#include "vect/polygon_tools.h"
#include "view/pixel_mask.h"

namespace {

bool Quick() { return std::getenv("QX_BENCH_QUICK") != nullptr; }

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_TraceRegion(benchmark::State& state) {
  const int w = Quick() ? 400 : 4000, h = Quick() ? 300 : 3000;
  TQXBitmap img;
  QXBenchRegionImage(img, w, h);
  size_t points = 0;
  for (auto _ : state) {
    TQXMask region;
    QXSeedFill(img, w / 2, h / 2, 0, region);
    const auto outline = QXTraceRegionOutline(region, false);
    points = outline.size();
    benchmark::DoNotOptimize(outline.data());
  }
  state.counters["points"] = double(points);
  state.counters["peak_rss_MB"] = double(PeakRssKb()) / 1024.0;
}
BENCHMARK(BM_TraceRegion)->Unit(benchmark::kMillisecond)->UseRealTime();

// A noisy circle of 100,000 vertices.
std::vector<qx::TPoint> NoisyCircle(int n) {
  std::vector<qx::TPoint> p;
  uint32_t s = 12345;
  for (int i = 0; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    const double a = 2 * M_PI * i / n, r = 5000 + double((s >> 16) % 7);
    p.push_back({int(std::lround(6000 + r * std::cos(a))), int(std::lround(6000 + r * std::sin(a)))});
  }
  return p;
}

void BM_Simplify100kTo100(benchmark::State& state) {
  const auto pts = NoisyCircle(Quick() ? 10000 : 100000);
  size_t left = 0;
  for (auto _ : state) {
    const auto r = QXSimplifyCumulative(pts, 100);
    left = r.size();
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["vertices_left"] = double(left);
}
BENCHMARK(BM_Simplify100kTo100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fit10kSteps(benchmark::State& state) {
  // A disc whose outline has 10,000 one-pixel steps (8 x radius).
  const int r = Quick() ? 125 : 1250;
  TQXMask m(2 * r + 2, 2 * r + 2);
  QXMaskEllipse(m, 1, 1, 2 * r, 2 * r, qxsmReplace);
  auto v = QXTraceRegionOutline(m, false);
  if (v.size() > 1 && v.front() == v.back()) v.pop_back();
  size_t out = 0;
  for (auto _ : state) {
    std::vector<qx::TPoint> fit;
    QXFitStaircase(v, fit);
    out = fit.size();
    benchmark::DoNotOptimize(fit.data());
  }
  state.counters["vertices"] = double(out);
}
BENCHMARK(BM_Fit10kSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
