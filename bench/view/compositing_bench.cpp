// Compositing against Qt's own raster engine on the same buffers:
// - a full-frame (1920 x 1080) alpha merge of a 32-bit source over a 24-bit
//   destination (MergeWithAlpha) against QPainter::drawImage in SourceOver;
// - a stretch of a 20000 x 20000 24-bit source into a 1920 x 1080 frame at
//   25, 100 and 300 % (StretchRectTo) against QPainter::drawImage of the same
//   source rectangle in Source mode, unsmoothed (nearest).
// After the runs a table gives each pair's mean time per call and the ratio
// ours / Qt (for medians, run with --benchmark_repetitions=N and read
// Google Benchmark's own median rows). With QX_BENCH_QUICK set the images
// are small.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/view/bench_timing.h"
#include "view/compositing.h"

namespace {

using namespace qxbench;

bool Quick() { return std::getenv("QX_BENCH_QUICK") != nullptr; }

struct Frames {
  int w, h, big;
  std::unique_ptr<TQXBitmap> dst;      // 24-bit frame with its alpha channel
  std::unique_ptr<TQXBitmap> overlay;  // 32-bit source of the merge
  std::unique_ptr<TQXBitmap> image;    // the large 24-bit source of the stretch
};

Frames& GetFrames(bool needImage) {
  static std::unique_ptr<Frames> f;
  if (!f) {
    f = std::make_unique<Frames>();
    const bool q = Quick();
    f->w = q ? 320 : 1920;
    f->h = q ? 180 : 1080;
    f->big = q ? 2000 : 20000;
    f->dst = NewBitmap(f->w, f->h, qx24RGB);
    f->dst->Fill(double(clTeal));
    f->dst->GetAlphaChannel();  // opaque
    f->overlay = NewBitmap(f->w, f->h, qx32RGB);
    for (int y = 0; y < f->h; ++y) {
      auto* row = static_cast<TRGBA*>(f->overlay->GetScanLine(y));
      for (int x = 0; x < f->w; ++x) {
        // Every alpha value, opaque and clear runs included.
        const int a = (x / 64) % 3 == 0 ? 255 : (x / 64) % 3 == 1 ? 0 : (x + y) & 255;
        row[x] = TRGBA{uint8_t(x), uint8_t(y), uint8_t(x ^ y), uint8_t(a)};
      }
    }
  }
  if (needImage && !f->image) {
    f->image = NewBitmap(f->big, f->big, qx24RGB);
    for (int y = 0; y < f->big; ++y) {
      auto* row = static_cast<uint8_t*>(f->image->GetScanLine(y));
      for (int x = 0; x < f->big; ++x) {
        row[3 * x] = uint8_t(x);
        row[3 * x + 1] = uint8_t(y);
        row[3 * x + 2] = uint8_t(x ^ y);
      }
    }
  }
  return *f;
}

void MergeOurs(benchmark::State& state) {
  Frames& f = GetFrames(false);
  f.dst->GetSurface();
  f.overlay->GetSurface();
  Measure(state, "merge/ours", [&] {
    MergeWithAlpha(*f.dst, *f.overlay);
    benchmark::DoNotOptimize(f.dst->GetScanLine(0));
  });
}

void MergeQt(benchmark::State& state) {
  Frames& f = GetFrames(false);
  QImage dst = Wrap(*f.dst, QImage::Format_BGR888);
  const QImage src = Wrap(*f.overlay, QImage::Format_ARGB32);
  Measure(state, "merge/qt", [&] {
    QPainter p(&dst);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(0, 0, src);
    p.end();
    benchmark::DoNotOptimize(dst.constBits());
  });
}

// The source rectangle shown at `zoom` %, centred in the large image.
void SourceRect(const Frames& f, double zoom, int& x, int& y, int& w, int& h) {
  w = std::min(f.big, int(f.w * 100 / zoom));
  h = std::min(f.big, int(f.h * 100 / zoom));
  x = (f.big - w) / 2;
  y = (f.big - h) / 2;
}

void StretchOurs(benchmark::State& state, double zoom) {
  Frames& f = GetFrames(true);
  int x, y, w, h;
  SourceRect(f, zoom, x, y, w, h);
  Measure(state, "stretch" + std::to_string(int(zoom)) + "/ours", [&] {
    StretchRectTo(*f.image, *f.dst, 0, 0, f.w, f.h, x, y, w, h, rfNone, 255, 1.0);
    benchmark::DoNotOptimize(f.dst->GetScanLine(0));
  });
}

void StretchQt(benchmark::State& state, double zoom) {
  Frames& f = GetFrames(true);
  int x, y, w, h;
  SourceRect(f, zoom, x, y, w, h);
  QImage dst = Wrap(*f.dst, QImage::Format_BGR888);
  const QImage src = Wrap(*f.image, QImage::Format_BGR888);
  Measure(state, "stretch" + std::to_string(int(zoom)) + "/qt", [&] {
    QPainter p(&dst);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRectF(0, 0, f.w, f.h), src, QRectF(x, y, w, h));
    p.end();
    benchmark::DoNotOptimize(dst.constBits());
  });
}

void Register() {
  benchmark::RegisterBenchmark("Merge1080p/ours", MergeOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Merge1080p/qt", MergeQt)->Unit(benchmark::kMillisecond);
  for (double z : {25.0, 100.0, 300.0}) {
    const std::string n = std::to_string(int(z));
    benchmark::RegisterBenchmark(("Stretch/" + n + "/ours").c_str(), [z](benchmark::State& s) { StretchOurs(s, z); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Stretch/" + n + "/qt").c_str(), [z](benchmark::State& s) { StretchQt(s, z); })
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Per call, from the last run of each: wall time, process CPU time, ratios.
  std::printf("\n%-11s %9s %9s %7s | %9s %9s %7s\n", "case", "ours ms", "Qt ms", "wall", "ours cpu", "Qt cpu",
              "cpu");
  for (const char* k : {"merge", "stretch25", "stretch100", "stretch300"}) {
    auto& t = Times();
    const auto o = t.find(std::string(k) + "/ours"), q = t.find(std::string(k) + "/qt");
    if (o == t.end() || q == t.end()) continue;
    const Timing a = o->second, b = q->second;
    std::printf("%-11s %9.3f %9.3f %7.2f | %9.3f %9.3f %7.2f\n", k, a.wall * 1e3, b.wall * 1e3, a.wall / b.wall,
                a.cpu * 1e3, b.cpu * 1e3, a.cpu / b.cpu);
  }
  return 0;
}
