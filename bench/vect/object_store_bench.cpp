// Object store speed: adding many objects, removing a large selection, and
// adding image objects whose bitmaps are shared by content.
//
// Goals (Release): 100,000 adds < 50 ms; removing 50,000 selected of 100,000
// < 20 ms; 1,000 image objects over 100 distinct 256 x 256 bitmaps < 100 ms.
// With QX_BENCH_QUICK set the inputs shrink tenfold.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "vect/quorvex_vect.h"
#include "bitmap/bitmap.h"

namespace {

// Only whether QX_BENCH_QUICK is set counts, not its value; integer division then shrinks every
// input, e.g. 100,000 to 10,000 and 100 to 10.
int Scale(int n) { return std::getenv("QX_BENCH_QUICK") ? n / 10 : n; }

// Making and freeing the store run with timing paused, so each iteration times only the n adds.
void BM_AddObjects(benchmark::State& state) {
  const int n = Scale(100000);
  for (auto _ : state) {
    state.PauseTiming();
    auto v = std::make_unique<TQuorvexVect>();
    state.ResumeTiming();
    // The boxes tile a grid 1,000 columns wide: i = 1234 gives {234, 1, 254, 21}.
    for (int i = 0; i < n; ++i)
      v->AddNewObject(qxkBOX, qx::TRect{i % 1000, i / 1000, i % 1000 + 20, i / 1000 + 20}, clRed, false);
    benchmark::DoNotOptimize(v->GetObjectsCount());
    state.PauseTiming();
    v.reset();
    state.ResumeTiming();
  }
  state.counters["objects"] = n;
}
BENCHMARK(BM_AddObjects)->Unit(benchmark::kMillisecond);

// The same adds batched as a bulk import would: updates locked, one repaint.
void BM_AddObjectsLocked(benchmark::State& state) {
  const int n = Scale(100000);
  for (auto _ : state) {
    state.PauseTiming();
    auto v = std::make_unique<TQuorvexVect>();
    state.ResumeTiming();
    // The lock is taken before the first add and released after the last, so the loop runs with
    // updates locked throughout.
    v->LockUpdate();
    for (int i = 0; i < n; ++i)
      v->AddNewObject(qxkBOX, qx::TRect{i % 1000, i / 1000, i % 1000 + 20, i / 1000 + 20}, clRed, false);
    v->UnlockUpdate();
    benchmark::DoNotOptimize(v->GetObjectsCount());
    state.PauseTiming();
    v.reset();
    state.ResumeTiming();
  }
  state.counters["objects"] = n;
}
BENCHMARK(BM_AddObjectsLocked)->Unit(benchmark::kMillisecond);

void BM_RemoveSelected(benchmark::State& state) {
  const int n = Scale(100000);
  for (auto _ : state) {
    state.PauseTiming();
    auto v = std::make_unique<TQuorvexVect>();
    // The whole setup is untimed: n identical boxes, then half of them selected.
    for (int i = 0; i < n; ++i) v->AddNewObject(qxkBOX, qx::TRect{0, 0, 10, 10}, clRed, false);
    // Every other object, selected from the top down.
    for (int h = n - 1; h >= 0; h -= 2) v->AddSelObject(h);
    state.ResumeTiming();
    // Only this call is timed; for n = 100,000 the loop above selected handles 99999, 99997, ...,
    // 1, the 50,000 counted as removed.
    v->RemoveObject(-9);
    benchmark::DoNotOptimize(v->GetObjectsCount());
    state.PauseTiming();
    v.reset();
    state.ResumeTiming();
  }
  state.counters["removed"] = n / 2;
}
BENCHMARK(BM_RemoveSelected)->Unit(benchmark::kMillisecond);

void BM_ReorderSelected(benchmark::State& state) {
  const int n = Scale(100000);
  // The store is built once, so every iteration works on the same objects; even handles 0, 2, 4,
  // ... are selected.
  auto v = std::make_unique<TQuorvexVect>();
  for (int i = 0; i < n; ++i) v->AddNewObject(qxkBOX, qx::TRect{0, 0, 10, 10}, clRed, false);
  for (int h = 0; h < n; h += 2) v->AddSelObject(h);
  bool front = true;
  for (auto _ : state) {
    if (front) v->SetObjFrontOf(-9, -1);
    else v->SetObjBackTo(-9, -1);
    // Toggling alternates the two moves, so the timed calls never move the selection the same way
    // twice in a row.
    front = !front;
  }
  state.counters["moved"] = n / 2;
}
BENCHMARK(BM_ReorderSelected)->Unit(benchmark::kMillisecond);

void BM_SharedImageObjects(benchmark::State& state) {
  const int objects = Scale(1000), distinct = Scale(100);
  std::vector<std::unique_ptr<TQXBitmap>> bitmaps;
  // Since 17 is odd, k * 17 differs modulo 256 for every k below 256, so the bitmaps hold
  // different pixels.
  for (int k = 0; k < distinct; ++k) {
    auto b = std::make_unique<TQXBitmap>(256, 256, qx24RGB);
    for (int y = 0; y < 256; ++y) {
      auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
      for (int x = 0; x < 256 * 3; ++x) row[x] = uint8_t(x + y * 3 + k * 17);
    }
    bitmaps.push_back(std::move(b));
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto v = std::make_unique<TQuorvexVect>();
    v->SetObjKind(-1, qxkBITMAP);
    state.ResumeTiming();
    for (int i = 0; i < objects; ++i) {
      const int32_t h = v->AddNewObject(false);
      // Cycling with i % distinct gives each bitmap to objects / distinct objects, 10 in both
      // modes.
      v->SetObjBitmap(h, bitmaps[size_t(i % distinct)].get());
    }
    // Anything other than distinct + 1 pool entries in use fails the run instead of reporting its
    // time.
    if (v->GetBitmapPool().UsedCount() != distinct + 1) state.SkipWithError("bitmaps were not shared");
    state.PauseTiming();
    v.reset();
    state.ResumeTiming();
  }
  state.counters["objects"] = objects;
}
BENCHMARK(BM_SharedImageObjects)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
