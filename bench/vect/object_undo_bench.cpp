// Undo snapshots over a large image object.
//
// Goals (Release, the project's 2-core machine): a snapshot of 1,000 objects
// lying over an image object whose 12-megapixel bitmap did not change since
// the last snapshot in at most 20 ms, and the undo of such a snapshot in at
// most 20 ms. The peer is what a snapshot would cost without keeping the
// image's PNG: the objects stream written afresh (SaveToStreamQXV), which
// encodes the bitmap again.
// With QX_BENCH_QUICK set the image shrinks to 1 megapixel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "bench/qt_bench_main.h"
#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "vect/quorvex_vect.h"

namespace {

bool Quick() { return std::getenv("QX_BENCH_QUICK") != nullptr; }

// A photograph-like picture: smooth shading with a little grain, which PNG
// compresses about as it compresses a photograph.
std::unique_ptr<TQXBitmap> Photo(int w, int h) {
  auto b = std::make_unique<TQXBitmap>(w, h, qx24RGB);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = int(seed >> 29) - 4;
      row[3 * x] = uint8_t(std::clamp(x * 255 / w + grain, 0, 255));
      row[3 * x + 1] = uint8_t(std::clamp(y * 255 / h + grain, 0, 255));
      row[3 * x + 2] = uint8_t(std::clamp((x + y) * 255 / (w + h) + grain, 0, 255));
    }
  }
  return b;
}

struct TScene {
  TQuorvexVect v;
  TScene() {
    const int w = Quick() ? 1200 : 4000, h = Quick() ? 900 : 3000;  // 12 MP in full
    v.SetObjUndoLimit(50);
    v.LockUpdate();
    const int32_t img = v.AddNewObject(qxkBITMAP, qx::TRect{0, 0, w, h}, clBlack, false);
    auto photo = Photo(w, h);
    v.SetObjBitmap(img, photo.get());
    static const TQXVObjectKind kinds[] = {qxkLINE, qxkBOX, qxkELLIPSE, qxkPOLYLINE, qxkTEXT, qxkRULER, qxkANGLE};
    for (int i = 0; i < 1000; ++i) {
      const int x = (i * 37) % (w - 60), y = (i * 53) % (h - 60);
      const TQXVObjectKind kind = kinds[i % 7];
      const int32_t o = v.AddNewObject(kind, qx::TRect{x, y, x + 40, y + 30}, TColor(i * 2654435761u & 0xFFFFFF), false);
      if (kind == qxkPOLYLINE) {
        const qx::TPoint pts[] = {{x, y}, {x + 15, y + 8}, {x + 30, y}, {x + 45, y + 12}};
        v.SetObjPolylinePoints(o, pts);
      } else if (kind == qxkTEXT) {
        v.SetObjText(o, u"note " + std::u16string(1, char16_t(u'a' + i % 26)));
      }
      void* block = std::calloc(1, 512);
      std::memcpy(block, "\x05texts", 6);
      v.SetObjUserData(o, block);
      v.SetObjUserDataLength(o, 512);
    }
    v.UnlockUpdate(false);
    v.ObjSaveUndo();  // the image is encoded once, here
  }
};

TScene& Scene() {
  static TScene s;
  return s;
}

void BM_Snapshot(benchmark::State& state) {
  TScene& s = Scene();
  for (auto _ : state) s.v.ObjSaveUndo();
}

void BM_SnapshotPeer(benchmark::State& state) {
  TScene& s = Scene();
  for (auto _ : state) {
    qx::TQXMemoryStream out;
    s.v.SaveToStreamQXV(out, -3);
    benchmark::DoNotOptimize(out.Size());
  }
}

void BM_Undo(benchmark::State& state) {
  TScene& s = Scene();
  for (auto _ : state) s.v.ObjUndo();
  state.counters["objects"] = s.v.GetObjectsCount();
}

BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Undo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotPeer)->Unit(benchmark::kMillisecond)->Iterations(3);

class TUndoReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      fReal[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double snap = fReal["BM_Snapshot"], undo = fReal["BM_Undo"], peer = fReal["BM_SnapshotPeer"];
    const bool full = !Quick();
    if (snap > 0 && peer > 0)
      std::printf("snapshot 1,000 objects over 12 MP   ours %8.1f ms, peer %8.1f ms, ratio %.3f  (goal <= 20 ms: %s)\n",
                  snap, peer, snap / peer, !full ? "quick run" : snap <= 20 ? "met" : "NOT met");
    if (undo > 0)
      std::printf("undo of it                          ours %8.1f ms  (goal <= 20 ms: %s)\n", undo,
                  !full ? "quick run" : undo <= 20 ? "met" : "NOT met");
  }

 private:
  std::map<std::string, double> fReal;
};

}  // namespace

int main(int argc, char** argv) {
  TUndoReporter reporter;
  return QxRunQtBenchmarks(argc, argv, &reporter);
}
