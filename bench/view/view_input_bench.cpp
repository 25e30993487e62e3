// One step of wheel zoom and one step of drag scrolling, as the user makes
// them: the input enters the windowed control (over the platform's in-memory
// backend, whose paint is a QPainter on a 32-bit window image as on screen),
// the view recomputes its geometry and repaints a 1920 x 1080 window (compose
// into the back buffer, then the blit into the window). The frame budget is
// 16 ms a step.
//
// Peer: Qt's own scaled drawImage of the same visible part of the image onto
// a window-sized 32-bit image (what a plain QPainter-based viewer would do per
// frame). Each benchmark reports the median step, the peer's median on the
// same frame and their ratio (in CPU time; the wall median beside it). With QX_BENCH_QUICK set the image and window
// are small.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/qt_bench_main.h"
#include "platform/fake_control.h"
#include "view/view_control.h"

namespace {

bool Quick() { return std::getenv("QX_BENCH_QUICK") != nullptr; }

// Steps are timed in the process's CPU time (all threads: the peer paints on
// several): on a machine shared with other work the wall clock counts the
// waits for a core too. Wall medians are reported beside them.
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct StepTimes {
  std::vector<double> cpu, wall;
  template <typename F>
  void Time(F&& f) {
    const double c0 = CpuMs();
    const auto w0 = Clock::now();
    f();
    cpu.push_back(CpuMs() - c0);
    wall.push_back(Ms(Clock::now() - w0));
  }
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Scene {
  int imgW, imgH, winW, winH;
  qx::TQXFakeBackend* fake = nullptr;
  std::unique_ptr<TQXViewControl> control;
  TQuorvexView* view = nullptr;
  QImage window;  // the peer's target
};

Scene& GetScene() {
  static std::unique_ptr<Scene> s;
  if (!s) {
    s = std::make_unique<Scene>();
    const bool q = Quick();
    s->imgW = q ? 1500 : 8000;
    s->imgH = q ? 1000 : 6000;
    s->winW = q ? 320 : 1920;
    s->winH = q ? 240 : 1080;
    auto backend = std::make_unique<qx::TQXFakeBackend>(s->winW, s->winH);
    s->fake = backend.get();
    s->control = std::make_unique<TQXViewControl>(std::make_unique<TQuorvexView>(), std::move(backend));
    s->view = &s->control->View();
    QxAllocateBenchPattern(*s->view->GetBitmap(), s->imgW, s->imgH);
    s->view->Update();
    s->fake->ProcessEvents();
    s->window = QImage(s->winW, s->winH, QImage::Format_RGB32);
  }
  return *s;
}

// Qt's scaled blit of what the view shows now.
double PeerFrameMs(Scene& s) {
  TQuorvexView& v = *s.view;
  TQXSurface src = v.GetBitmap()->GetSurface();
  const QImage img(src.Bits, src.Width, src.Height, qsizetype(src.Stride), QImage::Format_BGR888);
  const double z = v.GetZoom() / 100;
  const QRectF target(v.GetOffsetX(), v.GetOffsetY(), v.GetExtentX(), v.GetExtentY());
  const QRectF source(v.GetViewX() / z, v.GetViewY() / z, v.GetExtentX() / z, v.GetExtentY() / z);
  StepTimes t;
  for (int i = 0; i < 15; ++i) {
    t.Time([&] {
      QPainter p(&s.window);
      p.setRenderHint(QPainter::SmoothPixmapTransform, false);
      p.fillRect(s.window.rect(), Qt::gray);
      p.drawImage(target, img, source);
      p.end();
      benchmark::DoNotOptimize(s.window.constBits());
    });
  }
  return Median(t.cpu);
}

void Report(benchmark::State& state, Scene& s, const StepTimes& steps) {
  const double ours = Median(steps.cpu), peer = PeerFrameMs(s);
  state.counters["step_ms"] = ours;
  state.counters["step_wall_ms"] = Median(steps.wall);
  state.counters["peer_ms"] = peer;
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
  state.counters["within_16ms"] = ours <= 16 ? 1 : 0;
  state.counters["paints"] = s.fake->PaintCount();
}

// One wheel notch per step, alternately toward and away from the user, at
// the pointer or about the centre.
void WheelZoom(benchmark::State& state, double startZoom, TQXMouseWheelParamsZoomPosition pos) {
  Scene& s = GetScene();
  TQuorvexView& v = *s.view;
  v.MouseWheelParams() = TQXMouseWheelParams(qxmwZoom);
  v.MouseWheelParams().ZoomPosition = pos;
  v.SetZoom(startZoom);
  int mx, my;
  v.GetMaxViewXY(mx, my);
  v.SetViewXY(mx / 2, my / 2);
  s.fake->ProcessPaint();
  const int px = s.winW / 3, py = s.winH / 2;
  StepTimes steps;
  int delta = -120;
  for (auto _ : state) {
    steps.Time([&] {
      s.fake->Wheel(delta, px, py);
      s.fake->ProcessPaint();  // what the event loop does next, when the step left it to it
    });
    delta = -delta;
    // Rounding lets the zoom creep; bring it back outside the timing.
    if (v.GetZoom() < startZoom * 0.8 || v.GetZoom() > startZoom * 1.25) {
      state.PauseTiming();
      v.SetZoom(startZoom);
      state.ResumeTiming();
    }
  }
  Report(state, s, steps);
}

// A drag with miScroll: every move scrolls the view and repaints it.
void DragScroll(benchmark::State& state, double zoom) {
  Scene& s = GetScene();
  TQuorvexView& v = *s.view;
  v.SetZoom(zoom);
  int mx, my;
  v.GetMaxViewXY(mx, my);
  v.SetViewXY(mx / 2, my / 2);
  s.fake->ProcessPaint();
  v.SetMouseInteractGeneral(TQXMouseInteract{miScroll});
  const int cx = s.winW / 2, cy = s.winH / 2;
  s.fake->MouseDown(TMouseButton::mbLeft, cx, cy);
  StepTimes steps;
  int i = 0;
  for (auto _ : state) {
    // Back and forth along a short path, a few pixels per move as a hand does.
    const int k = (i++ % 16) - 8;
    const int x = cx + 5 * (k < 0 ? -k : k), y = cy + 3 * (k < 0 ? -k : k);
    steps.Time([&] {
      s.fake->MouseMove(x, y);
      s.fake->ProcessPaint();
    });
  }
  s.fake->MouseUp(TMouseButton::mbLeft, cx, cy);
  v.SetMouseInteractGeneral(TQXMouseInteract{});
  Report(state, s, steps);
}

void Register() {
  for (double z : {50.0, 100.0, 300.0}) {
    for (auto pos : {qxmwMouse, qxmwCenter}) {
      const std::string name = "WheelZoomStep/" + std::to_string(int(z)) + (pos == qxmwMouse ? "/mouse" : "/center");
      benchmark::RegisterBenchmark(name.c_str(), [z, pos](benchmark::State& st) { WheelZoom(st, z, pos); })
          ->Unit(benchmark::kMillisecond);
    }
    const std::string name = "DragScrollStep/" + std::to_string(int(z));
    benchmark::RegisterBenchmark(name.c_str(), [z](benchmark::State& st) { DragScroll(st, z); })
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The control loads its cursors as pixmaps: an application object is needed.
  Register();
  return QxRunQtBenchmarks(argc, argv);
}
