// Saving a TIFF: our writer (layout, row conversion from the bitmap, strip
// encoding, directory) against libtiff writing the same pixels with the same
// settings (strips of about 512 KiB, one strip for deflate and JPEG), both
// into memory; libtiff gets deflate strips whole, as it compresses them best. A 12-megapixel photo-like image in every compression, and an
// A4 300-dpi Group 4 page. After the runs the program prints ours / libtiff
// for time and for output size. QX_BENCH_QUICK=1 shrinks the inputs.
//
// The "lzw" row is an 8-bit gray page (our writer puts the predictor on every
// 8-bit RGB LZW page), "lzw+pred" the RGB page with predictor 2.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/stream.h"
#include "libtiff_memfile.h"
#include "io/io_params.h"
#include "io/tiff/tiff_writer.h"
#include "bitmap/bitmap.h"

namespace {

using namespace qxbench;
void Quiet(const char*, const char*, va_list) {}

enum class TKind { RGB, Gray, Fax };

struct TCase {
  std::string name;
  TKind kind;
  TIOTIFFCompression ours;
  int libtiff;
  int predictor;
};

TQXBitmap& Image(TKind kind) {
  static std::map<TKind, TQXBitmap> images;
  auto it = images.find(kind);
  if (it != images.end()) return it->second;
  TQXBitmap& b = images[kind];
  std::mt19937 rng(1);
  if (kind == TKind::Fax) {
    const int w = Quick() ? 620 : 2480, h = Quick() ? 877 : 3508;
    b.Allocate(w, h, qx1g);
    for (int y = 0; y < h; ++y) {
      uint8_t* r = static_cast<uint8_t*>(b.GetScanLine(y));
      std::memset(r, 0xFF, size_t((w + 7) / 8));
      // lines of text-like marks on white
      if ((y / 40) % 2 == 0 && y % 40 < 24)
        for (int x = 100; x < w - 100; ++x)
          if (((x / 7) % 3 == 0) != ((y + x / 50) % 5 == 0)) r[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
    }
    return b;
  }
  const int w = Quick() ? 400 : 4000, h = Quick() ? 300 : 3000;
  b.Allocate(w, h, kind == TKind::RGB ? qx24RGB : qx8g);
  const int spp = kind == TKind::RGB ? 3 : 1;
  for (int y = 0; y < h; ++y) {
    uint8_t* q = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      const int base = x * 200 / w + y * 55 / h;
      const int tex = ((x / 40 + y / 30) % 3) * 12;
      for (int c = 0; c < spp; ++c)
        q[x * spp + c] = static_cast<uint8_t>(std::clamp(base + tex + c * 9 + int(rng() % 5) - 2, 0, 255));
    }
  }
  return b;
}

Bytes WriteOurs(const TCase& c) {
  TQXBitmap& b = Image(c.kind);
  TIOParams p;
  p.TIFF_Compression = c.ours;
  p.TIFF_JPEGQuality = 80;
  std::atomic<bool> abortFlag{false};
  TProgressRec pr;
  pr.Aborting = &abortFlag;
  qx::TQXMemoryStream s;
  if (WriteTIFFStream(s, false, b, p, pr) != 1) return {};
  return s.TakeBytes();
}

Bytes WriteLibtiff(const TCase& c) {
  TQXBitmap& b = Image(c.kind);
  const int w = b.GetWidth(), h = b.GetHeight();
  MemFile m;
  TIFF* t = TIFFClientOpen("mem", "w", &m, MRead, MWrite, MSeek, MClose, MSize, MMap, MUnmap);
  const int spp = c.kind == TKind::RGB ? 3 : 1;
  const int bps = c.kind == TKind::Fax ? 1 : 8;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.libtiff);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (c.libtiff == COMPRESSION_JPEG) {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, 80);
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  } else if (c.kind == TKind::Fax) {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  } else {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  }
  if (c.predictor > 1) TIFFSetField(t, TIFFTAG_PREDICTOR, c.predictor);
  const bool oneStrip = c.libtiff == COMPRESSION_JPEG || c.libtiff == COMPRESSION_ADOBE_DEFLATE;
  const int rps = oneStrip ? h : std::max<int>(1, h / std::max<int64_t>(1, int64_t(h) * b.GetRowLen() / 524288));
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);
  const size_t rowBytes = size_t((int64_t(w) * spp * bps + 7) / 8);
  // Deflate strips handed to libtiff whole: that is when Debian's libtiff
  // compresses with libdeflate (rows one at a time go through zlib).
  const bool whole = c.libtiff == COMPRESSION_ADOBE_DEFLATE;
  Bytes strip(whole ? rowBytes * size_t(rps) : 0);
  Bytes row(rowBytes);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = static_cast<const uint8_t*>(b.GetScanLine(y));
    if (c.kind == TKind::RGB) {
      for (int x = 0; x < w; ++x) {
        row[3 * x] = src[3 * x + 2];
        row[3 * x + 1] = src[3 * x + 1];
        row[3 * x + 2] = src[3 * x];
      }
    } else if (c.kind == TKind::Fax) {
      for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(~src[i]);
    } else {
      std::memcpy(row.data(), src, rowBytes);
    }
    if (!whole) {
      TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
      continue;
    }
    std::memcpy(&strip[size_t(y % rps) * rowBytes], row.data(), rowBytes);
    if (y % rps == rps - 1 || y == h - 1)
      TIFFWriteEncodedStrip(t, uint32_t(y / rps), strip.data(), tmsize_t(size_t(y % rps + 1) * rowBytes));
  }
  TIFFClose(t);
  return std::move(m.data);
}

std::map<std::string, size_t> gSizes;

void Ours(benchmark::State& st, TCase c) {
  for (auto _ : st) {
    Bytes out = WriteOurs(c);
    if (out.empty()) st.SkipWithError("write failed");
    gSizes[c.name + "/ours"] = out.size();
    benchmark::DoNotOptimize(out.data());
  }
}

void Libtiff(benchmark::State& st, TCase c) {
  for (auto _ : st) {
    Bytes out = WriteLibtiff(c);
    gSizes[c.name + "/libtiff"] = out.size();
    benchmark::DoNotOptimize(out.data());
  }
}

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> Times, CPUTimes;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      std::string n = r.benchmark_name();
      const size_t cut = n.find("_median");
      if (cut != std::string::npos) n.erase(cut);
      Times[n] = r.GetAdjustedRealTime();
      CPUTimes[n] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(Quiet);
  using TC = TIOTIFFCompression;
  const std::vector<TCase> cases = {
      {"none", TKind::RGB, TC::ioTIFF_UNCOMPRESSED, COMPRESSION_NONE, 1},
      {"lzw(gray8)", TKind::Gray, TC::ioTIFF_LZW, COMPRESSION_LZW, 1},
      {"lzw+pred", TKind::RGB, TC::ioTIFF_LZW, COMPRESSION_LZW, 2},
      {"deflate", TKind::RGB, TC::ioTIFF_DEFLATE, COMPRESSION_ADOBE_DEFLATE, 1},
      {"packbits", TKind::RGB, TC::ioTIFF_PACKBITS, COMPRESSION_PACKBITS, 1},
      {"jpeg-q80", TKind::RGB, TC::ioTIFF_JPEG, COMPRESSION_JPEG, 1},
      {"g4/a4-300dpi", TKind::Fax, TC::ioTIFF_G4FAX, COMPRESSION_CCITTFAX4, 1},
  };
  for (const TCase& c : cases) {
    Image(c.kind);  // built outside the timed region
    benchmark::RegisterBenchmark((c.name + "/ours").c_str(), Ours, c)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((c.name + "/libtiff").c_str(), Libtiff, c)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  TRatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  // Wall-clock medians, and the CPU-time ratio too: on a shared machine the
  // wall clock also counts the time other processes held the core.
  std::printf("\n%-16s %10s %10s %7s %9s %12s %12s %7s\n", "save", "ours ms", "libtiff ms", "ratio", "cpu ratio",
              "ours bytes", "libtiff B", "size");
  for (const TCase& c : cases) {
    const auto a = rep.Times.find(c.name + "/ours"), b = rep.Times.find(c.name + "/libtiff");
    if (a == rep.Times.end() || b == rep.Times.end() || b->second <= 0) continue;
    const double so = double(gSizes[c.name + "/ours"]), sl = double(gSizes[c.name + "/libtiff"]);
    const double co = rep.CPUTimes[c.name + "/ours"], cl = rep.CPUTimes[c.name + "/libtiff"];
    std::printf("%-16s %10.2f %10.2f %7.2f %9.2f %12.0f %12.0f %7.3f\n", c.name.c_str(), a->second, b->second,
                a->second / b->second, cl > 0 ? co / cl : 0.0, so, sl, sl > 0 ? so / sl : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
