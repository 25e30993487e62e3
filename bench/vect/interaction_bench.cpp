// Frames of mouse interaction at scale: one mouse step and the frame it
// paints (mouse message to blitted window) in a 1920 x 1080 client area over
// a 20000 x 20000 image holding 1,000 or 100,000 mixed objects, at the zoom
// (22.77 %) that shows a tenth of the image: about 10,000 of the 100,000.
//
//   drag     one object (the top one) moved by its grip
//   range    a rubber band of range selection growing and shrinking (presses
//            select on release, so the band starts over objects too); the
//            band takes a few hundred objects at 100,000, whose grips are drawn
//   place    a new line being placed (its rubber band)
//   dragfull the drag step with the frame composed in full (an Update after
//            each step), as every step was drawn before the kept picture
//
// Goal: drag, range and place frames at most 8 ms, and each grows by less
// than 20 % from 1,000 to 100,000 objects. After the runs the program prints
// each 100,000 / 1,000 ratio (CPU medians when repetitions are asked for).
// QX_BENCH_QUICK=1 shrinks the image and the counts a hundredfold.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "bench/qt_bench_main.h"
#include "vect/quorvex_vect.h"
#include "bitmap/bitmap.h"

using qx::TPoint;
using qx::TRect;

namespace {

constexpr int kW = 1920, kH = 1080;
bool Quick() { return std::getenv("QX_BENCH_QUICK") != nullptr; }
int Side() { return Quick() ? 2000 : 20000; }

struct Scene {
  TQXOffscreenHost host{kW, kH, 0, 17};
  TQuorvexVect v;
  int32_t top = -1;
  TPoint grip;

  explicit Scene(int n) {
    host.Attach(&v);
    v.SetHost(&host);
    v.SetScrollBars(ssNone);
    v.SetImageHorizAlignment(qxhLeft);
    v.SetImageVertAlignment(qxvTop);
    TQXBitmap& bmp = *v.GetBitmap();
    bmp.SetLocation(qxMemory);
    bmp.SetMinFileSize(INT64_MAX);
    const int side = Side();
    bmp.Allocate(side, side, qx24RGB);
    for (int y = 0; y < side; ++y) {
      auto* row = static_cast<uint8_t*>(bmp.GetScanLine(y));
      for (int x = 0; x < side; ++x) {
        row[3 * x] = uint8_t(x >> 4);
        row[3 * x + 1] = uint8_t(y >> 4);
        row[3 * x + 2] = 200;
      }
    }
    v.LockUpdate();
    std::mt19937 rng(7);
    const TQXVObjectKind kinds[] = {qxkLINE, qxkBOX, qxkELLIPSE, qxkPOLYLINE, qxkARC};
    const int count = Quick() ? n / 100 : n;
    for (int i = 0; i < count; ++i) {
      const TQXVObjectKind k = kinds[i % 5];
      const int w = 40 + int(rng() % 400), h = 40 + int(rng() % 400);
      const int x = int(rng() % uint32_t(side - w)), y = int(rng() % uint32_t(side - h));
      const int32_t o = v.AddNewObject(k, TRect{x, y, x + w, y + h}, TColor(rng() & 0xFFFFFF), false);
      v.SetObjPenWidth(o, 1 + int(rng() % 3));
      if ((i / 5) % 2 == 0) {
        v.SetObjBrushStyle(o, TBrushStyle::bsSolid);
        v.SetObjBrushColor(o, TColor(rng() & 0xFFFFFF));
      }
      if (k == qxkLINE) v.SetObjEndShape(o, qxsInArrow);
      if (k == qxkPOLYLINE) {
        TPoint pts[6];
        for (TPoint& p : pts) p = TPoint{x + int(rng() % uint32_t(w)), y + int(rng() % uint32_t(h))};
        v.SetObjPolylinePoints(o, pts);
      }
      if (k == qxkARC) {
        v.SetObjArcStartingAngle(o, 0.3);
        v.SetObjArcEndingAngle(o, 4.0);
      }
    }
    // The object the mouse drags: a box on top, in the middle of the view.
    top = v.AddNewObject(qxkBOX, TRect{2000, 1200, 2600, 1700}, clRed, false);
    v.SetObjPenWidth(top, 2);
    v.SetZoom(22.77);
    v.UnlockUpdate();
    host.ProcessPaint();
    grip = TPoint{v.ObjToScrX(2100, 0), v.ObjToScrY(1200, 0)};
  }
  ~Scene() { v.SetHost(nullptr); }
};

int Count(const benchmark::State& st) { return int(st.range(0)); }

// After the frame that keeps the picture, times a step and its frame per
// iteration, and counts the frames drawn from the kept picture as a share
// of those timed.
template <typename Move>
void TimeFrames(benchmark::State& st, Scene& s, Move& move) {
  s.host.ProcessPaint();
  const int64_t hits0 = s.v.GetInteractionCacheHits();
  for (auto _ : st) {
    move();
    s.host.ProcessPaint();
  }
  st.counters["kept"] = double(s.v.GetInteractionCacheHits() - hits0) / double(std::max<int64_t>(st.iterations(), 1));
}

void BM_Drag(benchmark::State& st) {
  Scene s(Count(st));
  s.v.SetMouseInteractVt(QXMouseInteract(miObjectSelect));
  s.v.AddSelObject(s.top);
  s.v.SelectMouseDown(qx::TMouseButton::mbLeft, 0, s.grip.X, s.grip.Y);
  int step = 0;
  auto move = [&] {
    ++step;
    s.v.SelectMouseDrag(qx::ssLeft, s.grip.X + (step & 7) * 3, s.grip.Y + (step & 3) * 2);
  };
  move();
  s.host.ProcessPaint();  // the frame that keeps the picture
  for (auto _ : st) {
    move();
    s.host.ProcessPaint();
  }
  st.counters["drawn"] = s.v.GetObjDrawed();
}

void BM_DragFull(benchmark::State& st) {
  Scene s(Count(st));
  s.v.SetMouseInteractVt(QXMouseInteract(miObjectSelect));
  s.v.AddSelObject(s.top);
  s.v.SelectMouseDown(qx::TMouseButton::mbLeft, 0, s.grip.X, s.grip.Y);
  int step = 0;
  for (auto _ : st) {
    ++step;
    s.v.SelectMouseDrag(qx::ssLeft, s.grip.X + (step & 7) * 3, s.grip.Y + (step & 3) * 2);
    s.v.Update();
    s.host.ProcessPaint();
  }
  st.counters["drawn"] = s.v.GetObjDrawed();
}

void BM_Range(benchmark::State& st) {
  Scene s(Count(st));
  s.v.SetMouseInteractVt(QXMouseInteract(miObjectSelect));
  // A press on an object would select and drag it, and 100,000 objects of
  // this size leave no bare image to start from: presses select on release
  // here, so a press anywhere not on a grip starts the rubber band.
  s.v.SetSelectOnMouseDown(false);
  const TPoint press{100, 100};
  s.v.SelectMouseDown(qx::TMouseButton::mbLeft, 0, press.X, press.Y);
  int step = 0;
  auto move = [&] {
    ++step;
    s.v.SelectMouseDrag(qx::ssLeft, press.X + 200 + (step & 15) * 20, press.Y + 150 + (step & 7) * 15);
  };
  move();
  if (s.v.GetRangeSelectionRect().IsEmpty()) {
    st.SkipWithError("the press did not start a rubber band");
    return;
  }
  TimeFrames(st, s, move);
  st.counters["selected"] = s.v.GetSelObjectsCount();
  st.counters["patched"] = double(s.v.GetGripPatchedFrames()) / double(std::max<int64_t>(st.iterations(), 1));
}

void BM_Place(benchmark::State& st) {
  Scene s(Count(st));
  s.v.SetMouseInteractVt(QXMouseInteract(miPutLine));
  s.v.PlaceMouseDown(qx::TMouseButton::mbLeft, qx::ssLeft, 500, 400);
  int step = 0;
  auto move = [&] {
    ++step;
    s.v.PlaceMouseMove(qx::ssLeft, 700 + (step & 15) * 20, 500 + (step & 7) * 15);
  };
  move();
  TimeFrames(st, s, move);
}

void Counts(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
}
BENCHMARK(BM_Drag)->Apply(Counts);
BENCHMARK(BM_Range)->Apply(Counts);
BENCHMARK(BM_Place)->Apply(Counts);
BENCHMARK(BM_DragFull)->Apply(Counts);

// Prints, per interaction, the frame at 1,000 and at 100,000 objects and
// their ratio.
class TScaleReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      fCpu[r.run_name.function_name][r.run_name.args] = r.GetAdjustedCPUTime();
      fWall[r.run_name.function_name][r.run_name.args] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-12s %12s %12s %8s %12s\n", "frame", "1,000 ms", "100,000 ms", "growth", "wall 100k");
    for (const auto& [name, byCount] : fCpu) {
      const auto a = byCount.find("1000"), b = byCount.find("100000");
      if (a == byCount.end() || b == byCount.end() || a->second <= 0) continue;
      std::printf("%-12s %12.2f %12.2f %7.0f%% %12.2f\n", name.c_str(), a->second, b->second,
                  (b->second / a->second - 1) * 100, fWall[name]["100000"]);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> fCpu, fWall;
};

}  // namespace

int main(int argc, char** argv) {
  TScaleReporter reporter;
  return QxRunQtBenchmarks(argc, argv, &reporter);
}
