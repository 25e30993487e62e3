// Saving and loading a layered document.
//
// Goal (Release, the project's 2-core machine): a document of 20 image
// layers of 12 megapixels each (4000 x 3000, 24-bit), images stored as
// zlib-compressed raw blocks, saved to a layers stream and loaded from it
// within 1.2 x the time the peer takes: zlib alone compressing (deflate at
// its default level) and inflating the same pixel bytes. The difference is
// what the records, the raw blocks' framing and placing the rows cost.
// With QX_BENCH_QUICK set the document is 2 layers of 400 x 300.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/qt_bench_main.h"
#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "view/layers_stream.h"
#include "view/quorvex_view.h"

namespace {

bool Quick() { return std::getenv("QX_BENCH_QUICK") != nullptr; }
int Layers() { return Quick() ? 2 : 20; }
int W() { return Quick() ? 400 : 4000; }
int H() { return Quick() ? 300 : 3000; }

// Pixels with texture, so that deflate has work to do: a smooth gradient
// with low-amplitude noise, different per layer.
void FillPhotoLike(TQXBitmap& b, int w, int h, uint32_t seed) {
  b.SetLocation(qxMemory);
  b.SetMinFileSize(INT64_MAX);
  b.Allocate(w, h, qx24RGB);
  uint32_t s = seed * 2654435761u + 1;
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      const int n = int(s >> 29);  // 0..7
      row[3 * x] = uint8_t((x / 16 + n) & 0xFF);
      row[3 * x + 1] = uint8_t((y / 12 + n + seed) & 0xFF);
      row[3 * x + 2] = uint8_t(((x + y) / 24 + n) & 0xFF);
    }
  }
}

struct TDocument {
  TQuorvexView view;
  std::vector<uint8_t> stream;      // the document saved
  std::vector<uint8_t> pixels;      // every layer's rows, one after another
  std::vector<uint8_t> compressed;  // pixels through zlib, layer by layer
  std::vector<size_t> compressedSizes;
  TDocument() {
    FillPhotoLike(*view.GetBitmap(), W(), H(), 0);
    for (int i = 1; i < Layers(); ++i) {
      TQXBitmap b;
      FillPhotoLike(b, W(), H(), uint32_t(i));
      view.LayersAddEx(qxlkImage, 0, 0, W(), H(), &b, true);
    }
    for (int i = 0; i < view.LayersCount(); ++i) {
      TQXBitmap* b = static_cast<TQXImageLayer*>(view.Layer(i))->Bitmap();
      for (int y = 0; y < b->GetHeight(); ++y) {
        const auto* row = static_cast<const uint8_t*>(b->GetScanLine(y));
        pixels.insert(pixels.end(), row, row + b->GetRowLen());
      }
    }
    qx::TQXMemoryStream s;
    view.LayersSaveToStream(s, kQXLayersZlibRaw);
    stream = s.TakeBytes();
    const size_t layer = pixels.size() / size_t(Layers());
    for (int i = 0; i < Layers(); ++i) {
      uLongf n = compressBound(uLong(layer));
      const size_t at = compressed.size();
      compressed.resize(at + n);
      compress2(compressed.data() + at, &n, pixels.data() + size_t(i) * layer, uLong(layer), Z_DEFAULT_COMPRESSION);
      compressed.resize(at + n);
      compressedSizes.push_back(n);
    }
  }
};
TDocument& Doc() {
  static TDocument d;
  return d;
}

void BM_SaveLayers(benchmark::State& state) {
  TDocument& d = Doc();
  for (auto _ : state) {
    qx::TQXMemoryStream s;
    if (!d.view.LayersSaveToStream(s, kQXLayersZlibRaw)) state.SkipWithError("the save failed");
    benchmark::DoNotOptimize(s.Size());
  }
  state.SetLabel(std::to_string(Layers()) + " layers, " + std::to_string(d.stream.size() >> 20) + " MiB");
}

void BM_SaveLayersPeer(benchmark::State& state) {
  TDocument& d = Doc();
  const size_t layer = d.pixels.size() / size_t(Layers());
  std::vector<uint8_t> out(compressBound(uLong(layer)));
  for (auto _ : state) {
    for (int i = 0; i < Layers(); ++i) {
      uLongf n = out.size();
      compress2(out.data(), &n, d.pixels.data() + size_t(i) * layer, uLong(layer), Z_DEFAULT_COMPRESSION);
      benchmark::DoNotOptimize(n);
    }
  }
}

void BM_LoadLayers(benchmark::State& state) {
  TDocument& d = Doc();
  TQuorvexView into;
  for (auto _ : state) {
    qx::TQXMemoryStream s(d.stream.data(), d.stream.size());
    if (!into.LayersLoadFromStream(s)) state.SkipWithError("the load failed");
  }
  state.SetLabel(std::to_string(into.LayersCount()) + " layers");
}

void BM_LoadLayersPeer(benchmark::State& state) {
  TDocument& d = Doc();
  const size_t layer = d.pixels.size() / size_t(Layers());
  // The peer inflates into fresh buffers, as a load allocates fresh images.
  for (auto _ : state) {
    size_t at = 0;
    for (int i = 0; i < Layers(); ++i) {
      std::unique_ptr<uint8_t[]> out(new uint8_t[layer]);
      uLongf n = uLongf(layer);
      uncompress(out.get(), &n, d.compressed.data() + at, uLong(d.compressedSizes[size_t(i)]));
      at += d.compressedSizes[size_t(i)];
      benchmark::DoNotOptimize(out.get());
    }
  }
}

// The same inflating into images that stay, allocated as the load allocates
// its own: a load's result outlives it, and the view keeps the previous
// document until the new one is read, so its images come from memory the
// process has not just given back. BM_LoadLayersPeer reuses one layer's
// buffer twenty times over, which the system hands back still mapped; this
// peer separates what the format costs from what fresh memory costs.
void BM_LoadLayersPeerHeld(benchmark::State& state) {
  TDocument& d = Doc();
  const size_t layer = d.pixels.size() / size_t(Layers());
  std::vector<std::unique_ptr<TQXBitmap>> held;
  for (auto _ : state) {
    std::vector<std::unique_ptr<TQXBitmap>> images;
    size_t at = 0;
    for (int i = 0; i < Layers(); ++i) {
      auto b = std::make_unique<TQXBitmap>();
      b->SetOrigin(qxboTOPLEFT);
      if (!b->Allocate(W(), H(), qx24RGB) || size_t(b->GetRowLen()) * size_t(H()) != layer) {
        state.SkipWithError("the image cannot be allocated");
        return;
      }
      uLongf n = uLongf(layer);
      uncompress(static_cast<Bytef*>(b->GetScanLine(0)), &n, d.compressed.data() + at,
                 uLong(d.compressedSizes[size_t(i)]));
      at += d.compressedSizes[size_t(i)];
      images.push_back(std::move(b));
    }
    held = std::move(images);
  }
}

BENCHMARK(BM_SaveLayers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveLayersPeer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadLayers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadLayersPeer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadLayersPeerHeld)->Unit(benchmark::kMillisecond)->UseRealTime();

class TLayersReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      fReal[r.run_name.function_name] = r.GetAdjustedRealTime();
      fCpu[r.run_name.function_name] = r.GetAdjustedCPUTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // CPU time beside real time: on a machine shared with other work the
    // real times stretch with the load, the CPU times much less.
    auto line = [this](const char* what, const std::string& ours, const std::string& peer, bool goal) {
      const double o = fReal[ours], p = fReal[peer];
      if (o <= 0 || p <= 0) return;
      const double oc = fCpu[ours], pc = fCpu[peer];
      std::printf("%-44s ours %9.1f ms, peer %9.1f ms, ratio %.2f (CPU %.2f)", what, o, p, o / p, pc > 0 ? oc / pc : 0.0);
      if (goal) std::printf("  (goal ratio <= 1.20: %s)", o / p <= 1.2 ? "met" : "NOT met");
      std::printf("\n");
    };
    line("save 20 x 12 MP layers (vs deflate)", "BM_SaveLayers", "BM_SaveLayersPeer", true);
    line("load 20 x 12 MP layers (vs inflate)", "BM_LoadLayers", "BM_LoadLayersPeer", true);
    line("load (vs inflate into images kept)", "BM_LoadLayers", "BM_LoadLayersPeerHeld", false);
  }

 private:
  std::map<std::string, double> fReal;
  std::map<std::string, double> fCpu;
};

}  // namespace

int main(int argc, char** argv) {
  TLayersReporter reporter;
  return QxRunQtBenchmarks(argc, argv, &reporter);
}
