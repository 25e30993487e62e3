// Drawing a frame's objects onto a 1920 x 1080 back buffer: the layer's draw
// loop (culling, per-kind drawing, pen and brush set-up, bounds) against the
// toolkit's painter drawing the same shapes straight onto the same buffer,
// which is the floor. Full quality is antialiased; the fast mode of mouse
// drags is not, and its peer is the aliased painter. Mode 2 sends every
// object through the composite cache (a blend operation each), which has no
// painter counterpart: its cost is what compositing adds. The loop case runs
// the layer with nothing painted, to show what the loop itself costs. The
// layer draws whole frames in bands on every core; its wall time is set
// against the painter's, and the layer on one thread against the painter's
// CPU time.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>

#include "bench/qt_bench_main.h"
#include "vect/quorvex_vect.h"
#include "bitmap/bitmap.h"

using qx::TPoint;
using qx::TRect;

namespace {

constexpr int kW = 1920, kH = 1080;

struct Shape {
  TQXVObjectKind kind;
  TRect r;
  TColor pen, brush;
  int width;
  bool filled;
  std::vector<TPoint> pts;
};

// Mixed objects spread over the frame, 10 to 110 pixels across.
std::vector<Shape> Shapes(int n) {
  std::mt19937 rng(42);
  std::vector<Shape> out;
  const TQXVObjectKind kinds[] = {qxkLINE, qxkBOX, qxkELLIPSE, qxkPOLYLINE, qxkARC};
  for (int i = 0; i < n; ++i) {
    Shape s;
    s.kind = kinds[i % 5];
    const int x = int(rng() % (kW - 120)), y = int(rng() % (kH - 120));
    const int w = 10 + int(rng() % 100), h = 10 + int(rng() % 100);
    s.r = TRect{x, y, x + w, y + h};
    s.pen = TColor(rng() & 0xFFFFFF);
    s.brush = TColor(rng() & 0xFFFFFF);
    s.width = 1 + int(rng() % 3);
    s.filled = (i / 5) % 2 == 0;
    if (s.kind == qxkPOLYLINE)
      for (int k = 0; k < 6; ++k) s.pts.push_back({x + int(rng() % uint32_t(w)), y + int(rng() % uint32_t(h))});
    out.push_back(std::move(s));
  }
  return out;
}

// A layer holding the mixed objects over a white 1920 x 1080 image; mode 1
// starts a drag so that the layer draws fast, mode 2 gives every object a
// blend operation so that it goes through the composite cache.
struct LayerScene {
  TQXOffscreenHost host{kW, kH, 0, 17};
  TQuorvexVect v;
  LayerScene(int n, int mode) {
    host.Attach(&v);
    v.SetHost(&host);
    v.SetScrollBars(ssNone);
    v.GetBitmap()->Allocate(kW, kH, clWhite);
    v.SetObjAnchorToLayers(false);
    v.LockUpdate();
    for (const Shape& s : Shapes(n)) {
      const int32_t h = v.AddNewObject(s.kind, s.r, s.pen, false);
      v.SetObjPenWidth(h, s.width);
      if (s.filled) {
        v.SetObjBrushStyle(h, TBrushStyle::bsSolid);
        v.SetObjBrushColor(h, s.brush);
      }
      if (s.kind == qxkLINE) v.SetObjEndShape(h, qxsInArrow);
      if (mode == 2) {
        v.SetObjBlendOperation(h, qxlMul);
        v.SetObjTransparency(h, 160);
      }
      if (s.kind == qxkPOLYLINE) v.SetObjPolylinePoints(h, s.pts);
      if (s.kind == qxkARC) {
        v.SetObjArcStartingAngle(h, 0.3);
        v.SetObjArcEndingAngle(h, 4.0);
      }
    }
    v.UnlockUpdate();
    if (mode == 1) {
      // A drag in progress: the next paint switches the layer to fast drawing.
      host.SetKeyDown(qx::VK_LBUTTON, true);
      v.Paint();
    }
  }
  ~LayerScene() { v.SetHost(nullptr); }
};

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The layer as it draws whole frames: in bands on every core. Timed by the
// wall clock; its CPU column is the whole process's (every band thread).
// The painting thread's own CPU time per frame is shown too: on a machine
// with nothing else to run, a frame whose bands came out even takes about
// that long, which a busy machine's wall clock cannot show.
void BM_Layer(benchmark::State& state) {
  const bool quick = std::getenv("QX_BENCH_QUICK") != nullptr;
  const int n = quick ? 50 : int(state.range(0));
  LayerScene scene(n, int(state.range(1)));
  TQXBitmap back(kW, kH, qx32RGB);
  back.Fill(double(clWhite));
  const double t0 = ThreadCpuMs();
  for (auto _ : state) scene.v.PaintObjectsOverlay(back);
  state.counters["paint_thread_ms"] = benchmark::Counter((ThreadCpuMs() - t0) / double(state.iterations()));
  if (scene.v.GetObjDrawed() != n) state.SkipWithError("not every object was drawn");
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

// The same frames on the painting thread alone.
void BM_LayerOneThread(benchmark::State& state) {
  const bool quick = std::getenv("QX_BENCH_QUICK") != nullptr;
  const int n = quick ? 50 : int(state.range(0));
  LayerScene scene(n, int(state.range(1)));
  scene.v.SetObjDrawBands(1);
  TQXBitmap back(kW, kH, qx32RGB);
  back.Fill(double(clWhite));
  for (auto _ : state) scene.v.PaintObjectsOverlay(back);
  if (scene.v.GetObjDrawed() != n) state.SkipWithError("not every object was drawn");
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

// The draw loop with next to no painting: the same objects and frame, but
// the paint updates only the top-left pixel. Every object is still culled,
// mapped, set up and given its bounds and drawn points as usual; those clear
// of the updated pixel send nothing to the canvas. What is left is the
// loop's own cost per object.
void BM_LayerLoop(benchmark::State& state) {
  const bool quick = std::getenv("QX_BENCH_QUICK") != nullptr;
  const int n = quick ? 50 : int(state.range(0));
  LayerScene scene(n, int(state.range(1)));
  TQXBitmap back(kW, kH, qx32RGB);
  back.Fill(double(clWhite));
  const TRect corner{0, 0, 1, 1};
  for (auto _ : state) scene.v.PaintObjectsOverlay(back, &corner);
  if (scene.v.GetObjDrawed() != n) state.SkipWithError("not every object was drawn");
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  // CPU seconds per object, shown with an SI prefix (n = nanoseconds).
  state.counters["s/object"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Painter(benchmark::State& state) {
  const bool quick = std::getenv("QX_BENCH_QUICK") != nullptr;
  const int n = quick ? 50 : int(state.range(0));
  const bool aa = state.range(1) == 0;
  const std::vector<Shape> shapes = Shapes(n);
  QImage img(kW, kH, QImage::Format_RGB32);
  img.fill(Qt::white);
  auto col = [](TColor c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); };
  for (auto _ : state) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, aa);
    for (const Shape& s : shapes) {
      p.setPen(QPen(col(s.pen), s.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(s.filled ? QBrush(col(s.brush)) : QBrush(Qt::NoBrush));
      const QRect rc(QPoint(s.r.Left, s.r.Top), QPoint(s.r.Right, s.r.Bottom));
      switch (s.kind) {
        case qxkLINE: {
          p.drawLine(s.r.Left, s.r.Top, s.r.Right, s.r.Bottom);
          const QPoint head[3] = {QPoint(s.r.Right, s.r.Bottom), QPoint(s.r.Right - 20, s.r.Bottom - 5),
                                  QPoint(s.r.Right - 5, s.r.Bottom - 20)};
          p.drawPolygon(head, 3);
          break;
        }
        case qxkBOX: p.drawRect(rc); break;
        case qxkELLIPSE: p.drawEllipse(rc); break;
        case qxkARC: p.drawArc(rc, int(-0.3 * 180 / M_PI * 16), int(-(4.0 - 0.3) * 180 / M_PI * 16)); break;
        default: {
          QPolygon poly;
          for (const TPoint& pt : s.pts) poly << QPoint(pt.X, pt.Y);
          p.drawPolyline(poly);
          break;
        }
      }
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void Args(benchmark::internal::Benchmark* b) {
  b->Args({1000, 0})->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Layer)->Apply(Args)->Args({1000, 2})->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_LayerOneThread)->Apply(Args);
BENCHMARK(BM_LayerLoop)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Painter)->Apply(Args)->UseRealTime();

// Besides the CPU ratios: the banded layer's wall time against the
// painter's (one thread, so its wall time is its CPU time on a quiet
// machine), and the layer on one thread against the painter in CPU time.
class TBandRatioReporter : public QxRatioReporter {
 public:
  TBandRatioReporter() : QxRatioReporter("BM_LayerOneThread", "BM_Painter", "one thread, objects/mode (ms)") {}
  void ReportRuns(const std::vector<Run>& runs) override {
    QxRatioReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const std::string& name = r.run_name.function_name;
      if (name == "BM_Layer") fWall[r.run_name.args].first = r.GetAdjustedRealTime();
      else if (name == "BM_Painter") fWall[r.run_name.args].second = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    QxRatioReporter::Finalize();
    for (const auto& [key, t] : fWall) {
      if (t.first <= 0 || t.second <= 0) continue;
      std::printf("in bands, objects/mode (ms) %-12s wall ours %.2f, peer %.2f, ratio %.2f\n", key.c_str(), t.first,
                  t.second, t.first / t.second);
    }
  }

 private:
  std::map<std::string, std::pair<double, double>> fWall;
};

}  // namespace

int main(int argc, char** argv) {
  TBandRatioReporter reporter;
  return QxRunQtBenchmarks(argc, argv, &reporter);
}
