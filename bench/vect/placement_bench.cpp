// Freehand polyline drawing: the cost of one mouse move at the end of a long
// stroke, mouse message to painted window, in a 1024 x 768 window over a
// 1024 x 768 image.
//
// Ours repaints only the rectangle around the new segment; the peer is the
// same move followed by a repaint of the whole view, as a layer that
// repaints fully on every move would do. Goal (Release): a move at the end
// of a 5,000-vertex stroke stays under 16 ms. With QX_BENCH_QUICK the
// stroke is 500 vertices.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "bench/qt_bench_main.h"
#include "platform/fake_control.h"
#include "vect/quorvex_vect.h"
#include "view/view_control.h"

namespace {

int StrokeLength() { return std::getenv("QX_BENCH_QUICK") ? 500 : 5000; }

struct Stroke {
  qx::TQXFakeBackend* fake;
  std::unique_ptr<TQXViewControl> control;
  TQuorvexVect* vect;
  int step = 0;

  Stroke() {
    auto be = std::make_unique<qx::TQXFakeBackend>(1024, 768);
    fake = be.get();
    control = std::make_unique<TQXViewControl>(std::make_unique<TQuorvexVect>(), std::move(be));
    vect = static_cast<TQuorvexVect*>(&control->View());
    vect->GetBitmap()->Allocate(1024, 768, qx::RGBColor(230, 230, 230));
    vect->Update();
    vect->SetMouseInteractVt(QXMouseInteract(miPutPolyLine));
    vect->SetPolylineEndingMode(qxemMouseUp);
    vect->SetObjPenWidth(-1, 2);
    fake->ProcessEvents();
    const qx::TPoint p = Point(0);
    vect->PlaceMouseDown(qx::TMouseButton::mbLeft, qx::ssLeft, p.X, p.Y);
    for (int i = 1; i < StrokeLength(); ++i) Move();
    fake->ProcessPaint();
  }
  // A wandering stroke that covers the window.
  static qx::TPoint Point(int i) {
    const double t = i * 0.01;
    return {int(512 + 480 * std::sin(t * 1.3) * std::cos(t * 0.07)), int(384 + 360 * std::sin(t * 0.9 + 1))};
  }
  void Move() {
    const qx::TPoint p = Point(++step);
    vect->PlaceMouseMove(qx::ssLeft, p.X, p.Y);
  }
};

void BM_FreehandMove(benchmark::State& state) {
  Stroke s;
  for (auto _ : state) {
    s.Move();
    s.fake->ProcessPaint();
  }
  state.counters["vertices"] = double(s.vect->GetObjPolylinePointsCount(-2));
}
BENCHMARK(BM_FreehandMove)->Unit(benchmark::kMillisecond);

void BM_FreehandMoveFullRepaint(benchmark::State& state) {
  Stroke s;
  for (auto _ : state) {
    s.Move();
    s.vect->Update();
    s.fake->ProcessPaint();
  }
  state.counters["vertices"] = double(s.vect->GetObjPolylinePointsCount(-2));
}
BENCHMARK(BM_FreehandMoveFullRepaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return QxRunQtBenchmarks(argc, argv);
}
