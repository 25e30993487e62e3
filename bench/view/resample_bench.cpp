// Filtered stretches against Qt's smooth image drawing on the same buffers:
// a full frame (1920 x 1080) from a large 24-bit source shown at 25, 100 and
// 300 %, with our bilinear (area-correct when reducing), Lanczos3 and fast
// 2 x 2 bilinear, each against QPainter::drawImage with
// SmoothPixmapTransform (Qt's bilinear) in Source mode:
// - "stretch": StretchRectTo into a 24-bit frame, Qt on the same frame;
// - "render": RenderToTQXBitmap into a 32-bit frame (how the view draws its
//   back buffer), Qt into the same frame as RGB32.
// After the runs a table gives each pair's time per call (wall and process
// CPU) and the ratio ours / Qt. With QX_BENCH_QUICK set the images are small.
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

#include "bench/qt_bench_main.h"
#include "bench/view/bench_timing.h"
#include "view/compositing.h"

namespace {

using namespace qxbench;

bool Quick() { return std::getenv("QX_BENCH_QUICK") != nullptr; }

struct Buffers {
  int w, h, bw, bh;
  std::unique_ptr<TQXBitmap> frame24, frame32, image;
};

Buffers& Get() {
  static std::unique_ptr<Buffers> f;
  if (!f) {
    f = std::make_unique<Buffers>();
    const bool q = Quick();
    f->w = q ? 192 : 1920;
    f->h = q ? 108 : 1080;
    // Large enough for a full frame at 25 %.
    f->bw = 4 * f->w + 64;
    f->bh = 4 * f->h + 64;
    f->frame24 = NewBitmap(f->w, f->h, qx24RGB);
    f->frame24->GetAlphaChannel();
    f->frame32 = NewBitmap(f->w, f->h, qx32RGB);
    f->image = std::make_unique<TQXBitmap>();
    QxAllocateBenchPattern(*f->image, f->bw, f->bh);
  }
  return *f;
}

std::vector<std::string>& Order() {
  static std::vector<std::string> o;
  return o;
}

// The source rectangle shown at `zoom` %, centred in the large image.
void SourceRect(const Buffers& f, int zoom, int& x, int& y, int& w, int& h) {
  w = std::min(f.bw, f.w * 100 / zoom);
  h = std::min(f.bh, f.h * 100 / zoom);
  x = (f.bw - w) / 2;
  y = (f.bh - h) / 2;
}

const char* FilterName(TResampleFilter f) {
  return f == rfBilinear ? "bilinear" : f == rfLanczos3 ? "lanczos3" : "fastlinear";
}

void Ours(benchmark::State& state, bool render, TResampleFilter filter, int zoom) {
  Buffers& f = Get();
  int x, y, w, h;
  SourceRect(f, zoom, x, y, w, h);
  const std::string key = std::string(render ? "render" : "stretch") + "/" + std::to_string(zoom) + "/" +
                          FilterName(filter) + "/ours";
  Measure(state, key, [&] {
    if (render) {
      RenderToTQXBitmapEx(*f.image, *f.frame32, 0, 0, f.w, f.h, x, y, w, h, true, 255, filter);
      benchmark::DoNotOptimize(f.frame32->GetScanLine(0));
    } else {
      StretchRectTo(*f.image, *f.frame24, 0, 0, f.w, f.h, x, y, w, h, filter, 255, 1.0);
      benchmark::DoNotOptimize(f.frame24->GetScanLine(0));
    }
  });
}

void Qt(benchmark::State& state, bool render, int zoom) {
  Buffers& f = Get();
  int x, y, w, h;
  SourceRect(f, zoom, x, y, w, h);
  QImage dst = render ? Wrap(*f.frame32, QImage::Format_RGB32) : Wrap(*f.frame24, QImage::Format_BGR888);
  const QImage src = Wrap(*f.image, QImage::Format_BGR888);
  const std::string key = std::string(render ? "render" : "stretch") + "/" + std::to_string(zoom) + "/qt";
  Measure(state, key, [&] {
    QPainter p(&dst);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(QRectF(0, 0, f.w, f.h), src, QRectF(x, y, w, h));
    p.end();
    benchmark::DoNotOptimize(dst.constBits());
  });
}

void Register() {
  for (bool render : {false, true})
    for (int z : {25, 100, 300}) {
      const std::string base = std::string(render ? "Render" : "Stretch") + "/" + std::to_string(z);
      benchmark::RegisterBenchmark((base + "/qt").c_str(), [=](benchmark::State& s) { Qt(s, render, z); })
          ->Unit(benchmark::kMillisecond);
      for (TResampleFilter filter : {rfBilinear, rfLanczos3, rfFastLinear}) {
        benchmark::RegisterBenchmark((base + "/" + FilterName(filter) + "/ours").c_str(),
                                     [=](benchmark::State& s) { Ours(s, render, filter, z); })
            ->Unit(benchmark::kMillisecond);
        Order().push_back(std::string(render ? "render" : "stretch") + "/" + std::to_string(z) + "/" +
                          FilterName(filter));
      }
    }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  QxRunQtBenchmarks(argc, argv);
  std::printf("\n%-26s %9s %9s %7s | %9s %9s %7s\n", "case (ours vs Qt smooth)", "ours ms", "Qt ms", "wall",
              "ours cpu", "Qt cpu", "cpu");
  for (const std::string& k : Order()) {
    auto& t = Times();
    const auto o = t.find(k + "/ours");
    const auto q = t.find(k.substr(0, k.rfind('/')) + "/qt");
    if (o == t.end() || q == t.end()) continue;
    const Timing a = o->second, b = q->second;
    std::printf("%-26s %9.3f %9.3f %7.2f | %9.3f %9.3f %7.2f\n", k.c_str(), a.wall * 1e3, b.wall * 1e3,
                a.wall / b.wall, a.cpu * 1e3, b.cpu * 1e3, a.cpu / b.cpu);
  }
  return 0;
}
