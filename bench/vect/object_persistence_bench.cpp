// Saving and loading objects.
//
// Goals (Release, the project's 2-core machine):
//  - 100,000 objects of mixed kinds, each with the demo's 512-byte record of
//    two short texts, saved to an objects stream in at most 0.5 s, and
//    loaded from one in at most 0.5 s. The peers are zlib alone on the same
//    record bytes (its deflate at the default level for the save, inflate
//    for the load): what the records cost through the format's reference
//    compressor. Our writer compresses with libdeflate, so it may beat the
//    save peer.
//  - Open of a 12-megapixel page carrying 10,000 objects (LoadFromFileTIFF,
//    then LoadObjectsFromTIFF) within 1.2 x the peer: LoadFromFileTIFF plus
//    reading the same objects stream from memory. The difference is what
//    finding and reading the objects tag in the file costs.
// With QX_BENCH_QUICK set the inputs shrink twentyfold.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/qt_bench_main.h"
#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "io/quorvex_io.h"
#include "vect/objects_stream.h"
#include "vect/quorvex_vect.h"

namespace {

bool Quick() { return std::getenv("QX_BENCH_QUICK") != nullptr; }
int Scale(int n) { return Quick() ? n / 20 : n; }

// The demo's record: two length-prefixed strings, zero-padded to 512 bytes.
void* DemoRecord(int i) {
  auto* b = static_cast<uint8_t*>(std::calloc(1, 512));
  const std::string t1 = "object " + std::to_string(i), t2 = "note " + std::to_string(i % 97);
  b[0] = uint8_t(t1.size());
  std::memcpy(b + 1, t1.data(), t1.size());
  b[256] = uint8_t(t2.size());
  std::memcpy(b + 257, t2.data(), t2.size());
  return b;
}

void Fill(TQuorvexVect& v, int n, int width, int height) {
  static const TQXVObjectKind kinds[] = {qxkLINE, qxkBOX, qxkELLIPSE, qxkPOLYLINE, qxkTEXT, qxkRULER, qxkANGLE};
  v.LockUpdate();
  for (int i = 0; i < n; ++i) {
    const int x = (i * 37) % (width - 60), y = (i * 53) % (height - 60);
    const TQXVObjectKind kind = kinds[i % 7];
    const int32_t h = v.AddNewObject(kind, qx::TRect{x, y, x + 20 + i % 40, y + 10 + i % 50}, TColor(i * 2654435761u & 0xFFFFFF), false);
    if (kind == qxkPOLYLINE) {
      const qx::TPoint pts[] = {{x, y}, {x + 15, y + 8}, {x + 30, y}, {x + 45, y + 12}};
      v.SetObjPolylinePoints(h, pts);
    } else if (kind == qxkTEXT) {
      v.SetObjText(h, u"label " + std::u16string(1, char16_t(u'A' + i % 26)));
    }
    v.SetObjUserData(h, DemoRecord(i));
    v.SetObjUserDataLength(h, 512);
  }
  v.UnlockUpdate();
}

std::vector<uint8_t> Stream(TQuorvexVect& v) {
  qx::TQXMemoryStream s;
  v.SaveToStreamQXV(s, -3);
  return s.TakeBytes();
}

// The record bytes of a stream (what zlib compresses), for the peers.
std::vector<uint8_t> RecordBytes(TQuorvexVect& v) {
  std::vector<uint8_t> out;
  TQXVByteWriter w(out);
  qx::TQXMemoryStream s;
  v.SaveToStreamQXV(s, -3);
  qx::TQXMemoryStream in(s.Data(), size_t(s.Size()));
  TQXVStreamContent c;
  std::string reason;
  QXVReadObjectsStream(in, c, reason);
  w.I32(int32_t(c.Records.size()));
  for (const TQXVStreamRecord& r : c.Records) QXVWriteObjectRecord(w, r);
  return out;
}

struct TManyObjects {
  TQuorvexVect v;
  std::vector<uint8_t> stream, records, compressed;
  TManyObjects() {
    Fill(v, Scale(100000), 4000, 3000);
    stream = Stream(v);
    records = RecordBytes(v);
    compressed.resize(compressBound(uLong(records.size())));
    uLongf n = compressed.size();
    compress(compressed.data(), &n, records.data(), uLong(records.size()));
    compressed.resize(n);
  }
};
TManyObjects& Many() {
  static TManyObjects m;
  return m;
}

void BM_SaveObjects(benchmark::State& state) {
  TManyObjects& m = Many();
  for (auto _ : state) {
    qx::TQXMemoryStream s;
    m.v.SaveToStreamQXV(s, -3);
    benchmark::DoNotOptimize(s.Size());
  }
  state.SetLabel(std::to_string(m.v.GetObjectsCount()) + " objects");
}

void BM_SaveObjectsPeer(benchmark::State& state) {
  TManyObjects& m = Many();
  std::vector<uint8_t> out(compressBound(uLong(m.records.size())));
  for (auto _ : state) {
    uLongf n = out.size();
    compress(out.data(), &n, m.records.data(), uLong(m.records.size()));
    benchmark::DoNotOptimize(n);
  }
}

void BM_LoadObjects(benchmark::State& state) {
  TManyObjects& m = Many();
  TQuorvexVect into;
  for (auto _ : state) {
    qx::TQXMemoryStream s(m.stream.data(), m.stream.size());
    if (!into.LoadFromStreamQXV(s, false)) state.SkipWithError("the stream did not load");
  }
  state.SetLabel(std::to_string(into.GetObjectsCount()) + " objects");
}

void BM_LoadObjectsPeer(benchmark::State& state) {
  TManyObjects& m = Many();
  std::vector<uint8_t> out(m.records.size());
  for (auto _ : state) {
    uLongf n = out.size();
    uncompress(out.data(), &n, m.compressed.data(), uLong(m.compressed.size()));
    benchmark::DoNotOptimize(n);
  }
}

// A 4000 x 3000 page, saved as the demo saves it, with 10,000 objects.
struct TPage {
  std::string file;
  std::vector<uint8_t> stream;
  TPage() {
    file = (std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp")) + "/qx_open_bench_" +
           std::to_string(getpid()) + ".tif";
    TQuorvexVect v;
    const int w = Quick() ? 800 : 4000, h = Quick() ? 600 : 3000;
    QxAllocateBenchPattern(*v.GetBitmap(), w, h);
    Fill(v, Scale(10000), w, h);
    v.SaveImageAndObjectsToTIFF(file);
    stream = Stream(v);
  }
  ~TPage() { std::remove(file.c_str()); }
};
TPage& Page() {
  static TPage p;
  return p;
}

void BM_Open(benchmark::State& state) {
  TPage& p = Page();
  TQuorvexVect v;
  for (auto _ : state) {
    if (v.IO().LoadFromFileTIFF(p.file) <= 0 || !v.LoadObjectsFromTIFF(p.file, 0))
      state.SkipWithError("the page did not open");
  }
  state.SetLabel(std::to_string(v.GetObjectsCount()) + " objects");
}

void BM_OpenPeer(benchmark::State& state) {
  TPage& p = Page();
  TQuorvexVect v;
  for (auto _ : state) {
    qx::TQXMemoryStream s(p.stream.data(), p.stream.size());
    if (v.IO().LoadFromFileTIFF(p.file) <= 0 || !v.LoadFromStreamQXV(s, false))
      state.SkipWithError("the page did not open");
  }
}

BENCHMARK(BM_SaveObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveObjectsPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadObjectsPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPeer)->Unit(benchmark::kMillisecond);

// The usual table, then one line per goal: our median, the peer's, the
// ratio, and the absolute figure against its goal where there is one.
class TPersistenceReporter : public benchmark::ConsoleReporter {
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
    auto line = [this](const char* what, const std::string& ours, const std::string& peer, double goalMs,
                       double goalRatio) {
      const double o = fReal[ours], p = fReal[peer];
      if (o <= 0 || p <= 0) return;
      std::printf("%-34s ours %8.1f ms, peer %8.1f ms, ratio %.2f", what, o, p, o / p);
      if (goalMs > 0) std::printf("  (goal <= %.0f ms: %s)", goalMs, o <= goalMs ? "met" : "NOT met");
      if (goalRatio > 0) std::printf("  (goal ratio <= %.2f: %s)", goalRatio, o / p <= goalRatio ? "met" : "NOT met");
      std::printf("\n");
    };
    const bool full = !Quick();
    line("save 100,000 objects (vs deflate)", "BM_SaveObjects", "BM_SaveObjectsPeer", full ? 500 : 0, 0);
    line("load 100,000 objects (vs inflate)", "BM_LoadObjects", "BM_LoadObjectsPeer", full ? 500 : 0, 0);
    line("open 12 MP + 10,000 objects", "BM_Open", "BM_OpenPeer", 0, full ? 1.2 : 0);
  }

 private:
  std::map<std::string, double> fReal;
};

}  // namespace

int main(int argc, char** argv) {
  TPersistenceReporter reporter;
  return QxRunQtBenchmarks(argc, argv, &reporter);
}
