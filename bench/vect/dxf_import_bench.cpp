// DXF import speed: a drawing of 100,000 entities (lines, circles and arcs in
// equal shares, header extents, layer and Z codes as drawings carry them)
// imported onto a 2000 x 1500 image, and the reader alone.
//
// Goal (Release, the 2-core machine): the import of 100,000 entities <= 1 s.
// bench/vect/dxf_vs_ezdxf.py times the whole process against ezdxf.
// With QX_BENCH_QUICK set the drawing shrinks tenfold.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "vect/dxf_reader.h"
#include "vect/quorvex_vect.h"

namespace {

int Scale(int n) { return std::getenv("QX_BENCH_QUICK") ? n / 10 : n; }

// The drawing, written once per process and removed at its end.
struct TDrawingFile {
  std::string Path;
  TDrawingFile();
  ~TDrawingFile() { std::filesystem::remove(Path); }
};

TDrawingFile::TDrawingFile() {
  const int n = Scale(100000);
  std::string s = "0\nSECTION\n2\nHEADER\n9\n$EXTMIN\n10\n0.0\n20\n0.0\n30\n0.0\n9\n$EXTMAX\n10\n4000.0\n20\n3000.0\n"
                  "30\n0.0\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
  char b[256];
  for (int i = 0; i < n; ++i) {
    const double x = (i * 37) % 4000 + 0.125, y = (i * 91) % 3000 + 0.5;
    switch (i % 3) {
      case 0:
        std::snprintf(b, sizeof b, "0\nLINE\n8\n0\n10\n%.6f\n20\n%.6f\n30\n0.0\n11\n%.6f\n21\n%.6f\n31\n0.0\n", x, y,
                      x + 25.5, y + 12.25);
        break;
      case 1:
        std::snprintf(b, sizeof b, "0\nCIRCLE\n8\n0\n10\n%.6f\n20\n%.6f\n30\n0.0\n40\n%.6f\n", x, y, 5 + i % 50 * 0.5);
        break;
      default:
        std::snprintf(b, sizeof b, "0\nARC\n8\n0\n10\n%.6f\n20\n%.6f\n30\n0.0\n40\n%.6f\n50\n%.6f\n51\n%.6f\n", x, y,
                      5 + i % 50 * 0.5, double(i % 360), double((i * 7) % 360));
    }
    s += b;
  }
  s += "0\nENDSEC\n0\nEOF\n";
  Path = (std::filesystem::temp_directory_path() / ("qx_bench_dxf_" + std::to_string(getpid()) + ".dxf")).string();
  std::ofstream(Path, std::ios::binary) << s;
}

const std::string& Drawing() {
  static const TDrawingFile file;
  return file.Path;
}

void BM_ImportDXF(benchmark::State& state) {
  const std::string& file = Drawing();
  for (auto _ : state) {
    state.PauseTiming();
    auto v = std::make_unique<TQuorvexVect>();
    v->GetQXBitmap()->Allocate(2000, 1500, qx24RGB);
    state.ResumeTiming();
    if (!v->ImportDXF(file)) state.SkipWithError(v->GetObjectsError().c_str());
    benchmark::DoNotOptimize(v->GetObjectsCount());
    state.PauseTiming();
    if (v->GetObjectsCount() != Scale(100000)) state.SkipWithError("not every entity was imported");
    v.reset();
    state.ResumeTiming();
  }
  state.counters["entities"] = Scale(100000);
}
BENCHMARK(BM_ImportDXF)->Unit(benchmark::kMillisecond);

void BM_ReadDXF(benchmark::State& state) {
  const std::string& file = Drawing();
  for (auto _ : state) {
    TQXDXFDrawing d;
    std::string why;
    if (!QXReadDXFFile(file, d, why)) state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(d.Entities.data());
  }
  state.counters["entities"] = Scale(100000);
}
BENCHMARK(BM_ReadDXF)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
