// Object search under the mouse: FindObjectAt over 10,000 and 100,000 mixed
// objects spread over a 20000 x 20000 image shown whole (zoom 5% in a
// 1000 x 1000 window), at random points, with the demo's selection limit of
// 10 control pixels and without a limit.
//
// Peer: the same search testing every object's exact distance (what a search
// without the bounds index does). Goals (Release): 10,000 objects <= 0.2 ms,
// 100,000 <= 1 ms per search. With QX_BENCH_QUICK set the inputs shrink tenfold.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "vect/object_hit_test.h"
#include "vect/quorvex_vect.h"
#include "bitmap/bitmap.h"

namespace {

int Scale(int n) { return std::getenv("QX_BENCH_QUICK") ? n / 10 : n; }

constexpr int kImage = 20000;
constexpr int kWindow = 1000;

struct Scene {
  TQXOffscreenHost host{kWindow, kWindow};
  std::unique_ptr<TQuorvexVect> v = std::make_unique<TQuorvexVect>();
  std::vector<qx::TPoint> points;

  explicit Scene(int n) {
    host.Attach(v.get());
    v->SetHost(&host);
    v->SetImageHorizAlignment(qxhLeft);
    v->SetImageVertAlignment(qxvTop);
    v->GetBitmap()->Allocate(kImage, kImage, qx1g);
    v->SetZoom(100.0 * kWindow / kImage);
    std::mt19937 rng(1);
    auto rnd = [&](int m) { return int(rng() % uint32_t(m)); };
    const TQXVObjectKind kinds[] = {qxkLINE, qxkBOX, qxkELLIPSE, qxkTEXT, qxkRULER, qxkPOLYLINE, qxkARC};
    v->LockUpdate();
    for (int i = 0; i < n; ++i) {
      const TQXVObjectKind k = kinds[i % 7];
      const int x = rnd(kImage), y = rnd(kImage);
      const int32_t h = v->AddNewObject(k, qx::TRect{x, y, x + 20 + rnd(400), y + 20 + rnd(400)}, clRed, false);
      v->SetObjPenWidth(h, 1 + rnd(5));
      if (i % 3 == 0) v->SetObjBrushStyle(h, TBrushStyle::bsSolid);
      if (k == qxkPOLYLINE) {
        std::vector<qx::TPoint> pts;
        for (int j = 0; j < 8; ++j) pts.push_back({x + rnd(300), y + rnd(300)});
        v->SetObjPolylinePoints(h, pts);
      }
    }
    v->UnlockUpdate();
    for (int i = 0; i < 1024; ++i) points.push_back({rnd(kWindow), rnd(kWindow)});
  }
};

void BM_FindObjectAt(benchmark::State& state) {
  Scene s(Scale(int(state.range(0))));
  s.v->SetMaxSelectionDistance(int(state.range(1)));
  double d;
  s.v->FindObjectAt(0, 0, d);  // builds the index once, as the first hover does
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const qx::TPoint& p = s.points[i++ & 1023];
    hits += s.v->FindObjectAt(p.X, p.Y, d) >= 0;
  }
  state.counters["objects"] = double(s.v->GetObjectsCount());
  state.counters["hit%"] = 100.0 * double(hits) / double(state.iterations());
}
BENCHMARK(BM_FindObjectAt)->Args({10000, 10})->Args({100000, 10})->Args({10000, -1})->Args({100000, -1})
    ->Unit(benchmark::kMicrosecond);

// The peer: every object's distance, topmost first, strictly smaller wins.
void BM_FindObjectAtEveryObject(benchmark::State& state) {
  Scene s(Scale(int(state.range(0))));
  const double limit = 10 * 100.0 / s.v->GetZoomX();
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const qx::TPoint& p = s.points[i++ & 1023];
    const double px = s.v->XScr2Bmp(p.X), py = s.v->YScr2Bmp(p.Y);
    double best = 2147483647.0;
    int32_t found = -3;
    for (int j = s.v->GetObjectsCount() - 1; j >= 0; --j) {
      const int32_t h = s.v->GetObjFromIndex(j);
      const double dist = QXObjectDistance(s.v->GetObjRecord(h), px, py, {});
      if (dist >= 0 && dist < best) best = dist, found = h;
    }
    hits += found >= 0 && best <= limit;
  }
  state.counters["objects"] = double(s.v->GetObjectsCount());
  state.counters["hit%"] = 100.0 * double(hits) / double(state.iterations());
}
BENCHMARK(BM_FindObjectAtEveryObject)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
