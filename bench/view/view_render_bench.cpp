// Composing and blitting one frame of the view: a 1920 x 1080 frame of a
// 20000 x 20000 24-bit image at several zooms and at fit, with and without
// an alpha channel, next to a plain memcpy of the frame's bytes (the floor).
//
// "Blit" is what the window's raster backing store does with the back
// buffer: a QPainter drawImage of the frame onto a 32-bit image of the window
// size. With QX_BENCH_QUICK set the image and frame are small.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/qt_bench_main.h"
#include "view/quorvex_view.h"

namespace {

bool Quick() { return std::getenv("QX_BENCH_QUICK") != nullptr; }

struct Scene {
  int imgW, imgH, frameW, frameH;
  std::unique_ptr<TQXOffscreenHost> host;
  std::unique_ptr<TQuorvexView> view;
  std::unique_ptr<TQXBitmap> frame;
  QImage window;
  bool alpha = false;
};

Scene& GetScene(bool alpha) {
  static std::unique_ptr<Scene> s;
  if (!s) {
    s = std::make_unique<Scene>();
    const bool q = Quick();
    s->imgW = s->imgH = q ? 2000 : 20000;
    s->frameW = q ? 320 : 1920;
    s->frameH = q ? 240 : 1080;
    s->host = std::make_unique<TQXOffscreenHost>(s->frameW, s->frameH, 0, 0);
    s->view = std::make_unique<TQuorvexView>();
    s->host->Attach(s->view.get());
    QxAllocateBenchPattern(*s->view->GetBitmap(), s->imgW, s->imgH);
    s->view->SetHost(s->host.get());
    s->frame = std::make_unique<TQXBitmap>();
    s->frame->SetLocation(qxMemory);
    s->frame->Allocate(s->frameW, s->frameH, qx32RGB);
    s->window = QImage(s->frameW, s->frameH, QImage::Format_RGB32);
  }
  if (alpha != s->alpha) {
    TQXBitmap* b = s->view->GetBitmap();
    if (alpha) {
      TQXBitmap* a = b->GetAlphaChannel();
      for (int y = 0; y < s->imgH; ++y) {
        auto* row = static_cast<uint8_t*>(a->GetScanLine(y));
        for (int x = 0; x < s->imgW; ++x) row[x] = uint8_t((x + y) | 0x40);
      }
      a->SetFull(false);
    } else {
      b->RemoveAlphaChannel(false);
    }
    s->alpha = alpha;
    s->view->Update();
  }
  return *s;
}

void Compose(benchmark::State& state, double zoom, bool alpha) {
  Scene& s = GetScene(alpha);
  if (zoom > 0) s.view->SetZoom(zoom);
  else s.view->Fit(true);
  // Look at the middle of the image.
  int mx, my;
  s.view->GetMaxViewXY(mx, my);
  s.view->SetViewXY(mx / 2, my / 2);
  s.view->SetStable(true);
  const TQXSurface surf = s.frame->GetSurface();
  for (auto _ : state) {
    s.view->PaintToEx(*s.frame, nullptr, true, true);
    QImage wrapped(surf.Bits, surf.Width, surf.Height, int(surf.Stride), QImage::Format_RGB32);
    QPainter p(&s.window);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, wrapped);
    p.end();
    benchmark::DoNotOptimize(s.window.constBits());
  }
  state.counters["zoom"] = s.view->GetZoom();
  // Storage beyond the raw pixels (3 bytes each) and the alpha bytes.
  TQXBitmap* b = s.view->GetBitmap();
  const double raw = double(s.imgW) * s.imgH * (alpha ? 4 : 3);
  double held = double(b->GetImageSize());
  if (TQXBitmap* a = b->GetAlphaChannelOpt()) held += double(a->GetImageSize());
  state.counters["overhead_pct"] = (held - raw) / raw * 100;
}

void Memcpy(benchmark::State& state) {
  Scene& s = GetScene(false);
  const size_t bytes = size_t(s.frameW) * size_t(s.frameH) * 4;
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
}

void Register() {
  benchmark::RegisterBenchmark("FrameMemcpyFloor", Memcpy)->Unit(benchmark::kMillisecond);
  for (bool alpha : {false, true}) {
    for (double z : {25.0, 50.0, 100.0, 300.0, 0.0}) {
      std::string name = std::string("ComposeBlit/") + (z > 0 ? std::to_string(int(z)) : std::string("fit")) +
                         (alpha ? "/alpha" : "/opaque");
      benchmark::RegisterBenchmark(name.c_str(), [z, alpha](benchmark::State& st) { Compose(st, z, alpha); })
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
