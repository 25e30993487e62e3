// Opening a TIFF: our whole load (reader, block decoder, colour conversion
// into a 24-bit BGR bitmap) against libtiff reading the same bytes from
// memory into the same BGR layout, for a 12-megapixel photo-like image in
// every common compression and three block layouts, and an A4 300-dpi
// Group 4 page (1-bit rows, set bits white, on both sides). After the runs
// the program prints ours / libtiff for each pair (wall clock and CPU time),
// and the uncompressed loads against one memcpy of the image (into a warm
// block, and into a fresh one). QX_BENCH_QUICK=1 shrinks the
// inputs.
//
// Debian's libtiff inflates with libdeflate; deflate files also have a
// second peer, libtiff's reading on plain zlib: libtiff's raw blocks
// inflated whole by zlib, then converted the same way.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/stream.h"
#include "libtiff_memfile.h"
#include "io/quorvex_io.h"
#include "bitmap/bitmap.h"

namespace {

using namespace qxbench;

// A libtiff warning handler that drops every message.
void Quiet(const char*, const char*, va_list) {}

// ---- inputs

struct Photo {
  int w, h;
  Bytes rgb;  // rows of r, g, b
};

// Built once, on first use, by a static initialiser; every file and the memcpy baselines share
// these bytes.
const Photo& ThePhoto() {
  static const Photo p = [] {
    // The same formula and seed as the photo generator in codecs_bench.cpp, at 4000 x 3000 or 400
    // x 300 in quick mode.
    Photo im{Quick() ? 400 : 4000, Quick() ? 300 : 3000, {}};
    im.rgb.resize(size_t(im.w) * im.h * 3);
    std::mt19937 rng(1);
    for (int y = 0; y < im.h; ++y)
      for (int x = 0; x < im.w; ++x) {
        uint8_t* q = &im.rgb[(size_t(y) * im.w + x) * 3];
        // Smooth gradients with soft texture and sensor-like noise.
        const int base = x * 200 / im.w + y * 55 / im.h;
        const int tex = ((x / 40 + y / 30) % 3) * 12;
        for (int c = 0; c < 3; ++c)
          q[c] = static_cast<uint8_t>(std::clamp(base + tex + c * 9 + int(rng() % 5) - 2, 0, 255));
      }
    return im;
  }();
  return p;
}

// 16-row strips, strips of about 512 KiB, and 256 x 256 tiles.
enum class TLayout { Strips16, Strips512K, Tiles256 };

struct TCase {
  std::string name;
  // A libtiff compression value; predictor 1 means none and 2 means horizontal differencing.
  int compression;
  int predictor;
  TLayout layout;
};

// Writes the photo with libtiff in the given compression and layout and returns the file bytes.
Bytes WritePhoto(const TCase& c) {
  const Photo& im = ThePhoto();
  MemFile m;
  TIFF* t = Open(m, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, im.h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  // The file stores YCbCr, while JPEGCOLORMODE_RGB lets libtiff take the RGB rows and convert them
  // itself.
  const bool jpeg = c.compression == COMPRESSION_JPEG;
  if (jpeg) {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  } else {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  }
  // The predictor tag is written only when one is asked for.
  if (c.predictor > 1) TIFFSetField(t, TIFFTAG_PREDICTOR, c.predictor);
  const size_t rowBytes = size_t(im.w) * 3;
  if (c.layout == TLayout::Tiles256) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 256);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 256);
    // One full tile; edge tiles past the right or bottom of the image are padded.
    Bytes tile(256 * 256 * 3);
    for (int ty = 0; ty < im.h; ty += 256)
      for (int tx = 0; tx < im.w; tx += 256) {
        // Cleared for every tile, so the padding is zeros rather than the previous tile's pixels.
        std::fill(tile.begin(), tile.end(), 0);
        for (int r = 0; r < 256 && ty + r < im.h; ++r)
          std::memcpy(&tile[size_t(r) * 256 * 3], &im.rgb[size_t(ty + r) * rowBytes + size_t(tx) * 3],
                      size_t(std::min(256, im.w - tx)) * 3);
        TIFFWriteTile(t, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0);
      }
  } else {
    // 524288 / 12000 gives 43 rows per strip at full width. In quick mode 524288 / 1200 = 436,
    // more than the 300 rows, so the image is one strip.
    int rps = c.layout == TLayout::Strips16 ? 16 : int((512 * 1024) / rowBytes);
    // Rounded down to a multiple of 16, minimum 16, as libtiff's default 2 x 2 YCbCr subsampling
    // needs: 43 becomes 32.
    if (jpeg) rps = std::max(16, rps / 16 * 16);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);
    // TIFFWriteScanline fills the strips row by row in order.
    for (int y = 0; y < im.h; ++y)
      TIFFWriteScanline(t, const_cast<uint8_t*>(&im.rgb[size_t(y) * rowBytes]), uint32_t(y), 0);
  }
  TIFFWriteDirectory(t);
  TIFFClose(t);
  return m.data;
}

// An A4 page at 300 dpi is 2480 x 3508 pixels; quick mode uses a quarter of each side.
Bytes WriteFaxPage() {
  const int w = Quick() ? 620 : 2480, h = Quick() ? 877 : 3508;
  const size_t rb = (size_t(w) + 7) / 8;
  Bytes px(rb * h, 0);
  std::mt19937 rng(2);
  for (int y = 0; y < h; ++y) {
    // Text lines also stop above the bottom twentieth of the page.
    const bool textLine = (y % 40) < 28 && y > h / 20 && y < h - h / 20;
    for (int x = w / 12; x < w - w / 12; ++x) {
      // A pixel is black where the diagonal pattern hits, or at random 1 time in 23 outside every
      // eighth 60-pixel column band.
      bool black = textLine && (((x / 7 + y / 3) % 5 == 0) || (rng() % 23 == 0 && (x / 60) % 8 != 0));
      if (y % 400 == 399) black = true;
      // Most significant bit first, set bits black, as MINISWHITE stores them.
      if (black) px[y * rb + x / 8] |= uint8_t(0x80 >> (x & 7));
    }
  }
  MemFile m;
  TIFF* t = Open(m, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // The whole page is a single strip.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  for (int y = 0; y < h; ++y) TIFFWriteScanline(t, &px[y * rb], uint32_t(y), 0);
  TIFFWriteDirectory(t);
  TIFFClose(t);
  return m.data;
}

// ---- the two readers

void Ours(benchmark::State& st, const Bytes& file) {
  for (auto _ : st) {
    // A new reader on each pass, so allocating the bitmap is timed on every load.
    TQuorvexIO io;
    qx::TQXMemoryStream s(file.data(), file.size());
    // A negative result marks the run as failed.
    if (io.LoadFromStreamTIFF(s) < 0) st.SkipWithError("our load failed");
    benchmark::DoNotOptimize(io.GetQXBitmap()->GetScanLine(0));
  }
}

// libtiff's blocks converted into rows of b, g, r (4-byte aligned), as our
// bitmap holds them.
void Libtiff(benchmark::State& st, const Bytes& file) {
  TIFFSetWarningHandler(Quiet);
  MemFile m;
  // The file is copied once, outside the timed loop; Open rewinds the position on every pass.
  m.data = file;
  for (auto _ : st) {
    TIFF* t = Open(m, "r");
    uint32_t w = 0, h = 0;
    // Starting values in case a tag is missing; bits per sample also falls back to libtiff's
    // default.
    uint16_t comp = 1, bps = 8;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    // Asks libtiff to deliver RGB rather than YCbCr, so the conversion is inside the timed load,
    // as in ours.
    if (comp == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    const bool bilevel = bps == 1;
    // Rows padded to 4 bytes, as in our bitmap: 1-bit rows to 32-bit words, and 24-bit rows so
    // that w = 401 gives 1203, rounded up to 1204.
    const size_t stride = bilevel ? ((size_t(w) + 31) / 32) * 4 : ((size_t(w) * 3 + 3) / 4) * 4;
    // An uninitialised fresh block on each pass, as a new bitmap would be.
    std::unique_ptr<uint8_t[]> dst(new uint8_t[stride * h]);
    auto rgbToBgr = [](const uint8_t* s, uint8_t* d, size_t n) {
      for (size_t i = 0; i < n; ++i, s += 3, d += 3) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
      }
    };
    if (TIFFIsTiled(t)) {
      uint32_t tw = 0, tl = 0;
      TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
      TIFFGetField(t, TIFFTAG_TILELENGTH, &tl);
      // Large enough for one whole decoded tile.
      std::unique_ptr<uint8_t[]> buf(new uint8_t[size_t(TIFFTileSize(t))]);
      for (uint32_t ty = 0; ty < h; ty += tl)
        for (uint32_t tx = 0; tx < w; tx += tw) {
          // A size of -1 reads the whole tile.
          TIFFReadEncodedTile(t, TIFFComputeTile(t, tx, ty, 0, 0), buf.get(), -1);
          // Skips the padding in right-edge tiles; the row loop below skips bottom padding.
          const uint32_t n = std::min(tw, w - tx);
          for (uint32_t r = 0; r < tl && ty + r < h; ++r)
            rgbToBgr(buf.get() + size_t(r) * tw * 3, dst.get() + size_t(ty + r) * stride + size_t(tx) * 3, n);
        }
    } else {
      // Falls back to h when the rows-per-strip tag is missing.
      uint32_t rps = h;
      TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
      // Packed source rows: (w + 7) / 8 bytes for bilevel, w * 3 for RGB.
      const size_t rowBytes = bilevel ? (size_t(w) + 7) / 8 : size_t(w) * 3;
      std::unique_ptr<uint8_t[]> buf(new uint8_t[size_t(TIFFStripSize(t))]);
      for (uint32_t s = 0, y = 0; y < h; ++s, y += rps) {
        // A size of -1 decodes the whole strip into buf.
        TIFFReadEncodedStrip(t, s, buf.get(), -1);
        for (uint32_t r = 0; r < rps && y + r < h; ++r) {
          const uint8_t* src = buf.get() + size_t(r) * rowBytes;
          uint8_t* d = dst.get() + size_t(y + r) * stride;
          if (bilevel) {
            for (size_t i = 0; i < rowBytes; ++i) d[i] = uint8_t(~src[i]);  // set bits white
          } else {
            // Converts w pixels, leaving the row's padding bytes untouched.
            rgbToBgr(src, d, w);
          }
        }
      }
    }
    TIFFClose(t);
    benchmark::DoNotOptimize(dst.get());
  }
}

// libtiff's directory and raw blocks, inflated by plain zlib a block at a
// time (what libtiff built on zlib does), into the same BGR rows.
void LibtiffZlib(benchmark::State& st, const Bytes& file) {
  // Registered only for deflate files, where the raw blocks are zlib streams.
  MemFile m;
  m.data = file;
  for (auto _ : st) {
    TIFF* t = Open(m, "r");
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    const size_t stride = ((size_t(w) * 3 + 3) / 4) * 4;
    std::unique_ptr<uint8_t[]> dst(new uint8_t[stride * h]);
    const bool tiled = TIFFIsTiled(t);
    // Strips are handled as blocks w pixels wide; tl becomes the rows per strip.
    uint32_t tw = w, tl = h;
    if (tiled) {
      TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
      TIFFGetField(t, TIFFTAG_TILELENGTH, &tl);
    } else {
      TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &tl);
    }
    // The uncompressed size of a full block, for example 4000 * 16 * 3 = 192000 bytes for
    // strips16.
    const size_t blockBytes = size_t(tw) * tl * 3;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[blockBytes]);
    const uint32_t n = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    uint64_t* counts = nullptr;
    // The raw size of each block, from libtiff's byte-count array.
    TIFFGetField(t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
    std::vector<uint8_t> raw;
    // Tiles per row, rounded up: 4000 / 256 gives 16.
    const uint32_t across = tiled ? (w + tw - 1) / tw : 1;
    for (uint32_t i = 0; i < n; ++i) {
      raw.resize(size_t(counts[i]));
      if (tiled) TIFFReadRawTile(t, i, raw.data(), tmsize_t(raw.size()));
      else TIFFReadRawStrip(t, i, raw.data(), tmsize_t(raw.size()));
      uLongf got = uLongf(blockBytes);
      // Inflates one whole block in a single call; got caps the output at blockBytes.
      uncompress(buf.get(), &got, raw.data(), uLong(raw.size()));
      // Tile i sits at column i % across and row i / across; strip i starts at row i * tl.
      const uint32_t x0 = tiled ? (i % across) * tw : 0, y0 = tiled ? (i / across) * tl : i * tl;
      // Clips the right-edge tiles to the image width.
      const uint32_t cols = std::min(tw, w - x0);
      for (uint32_t r = 0; r < tl && y0 + r < h; ++r) {
        const uint8_t* s = buf.get() + size_t(r) * tw * 3;
        uint8_t* d = dst.get() + size_t(y0 + r) * stride + size_t(x0) * 3;
        for (uint32_t k = 0; k < cols; ++k, s += 3, d += 3) {
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
        }
      }
    }
    TIFFClose(t);
    benchmark::DoNotOptimize(dst.get());
  }
}

// A warm copy: the same destination block is reused on every pass.
void Memcpy(benchmark::State& st) {
  const Bytes& src = ThePhoto().rgb;
  std::unique_ptr<uint8_t[]> dst(new uint8_t[src.size()]);
  for (auto _ : st) {
    std::memcpy(dst.get(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.get());
  }
}

// The same copy into a block allocated for it, as a load must write into a
// new bitmap: the page faults of fresh memory are part of every load.
void MemcpyFresh(benchmark::State& st) {
  const Bytes& src = ThePhoto().rgb;
  for (auto _ : st) {
    // Allocated inside the loop, so each pass pays the page faults of a new block.
    std::unique_ptr<uint8_t[]> dst(new uint8_t[src.size()]);
    std::memcpy(dst.get(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.get());
  }
}

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  // Wall-clock and CPU times; on a shared machine the CPU times (user and
  // system, so page faults count) are the steadier ratio.
  std::map<std::string, double> Times, Cpu;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Medians when repetitions are asked for, else the single run.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      std::string n = r.benchmark_name();
      // A median's name carries a _median suffix. Cutting it makes the median overwrite the
      // single-run entry under the same key.
      const size_t cut = n.find("_median");
      if (cut != std::string::npos) n.erase(cut);
      // Real time for the ratio column, CPU time for the cpu ratio column.
      Times[n] = r.GetAdjustedRealTime();
      Cpu[n] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(Quiet);
  // A negative value marks LZW with predictor 2; std::abs recovers the compression value below.
  const std::vector<std::pair<std::string, int>> comps = {
      {"none", COMPRESSION_NONE},       {"lzw", COMPRESSION_LZW},           {"lzw+pred", -COMPRESSION_LZW},
      {"deflate", COMPRESSION_ADOBE_DEFLATE}, {"packbits", COMPRESSION_PACKBITS}, {"jpeg", COMPRESSION_JPEG}};
  const std::vector<std::pair<std::string, TLayout>> layouts = {
      {"strips16", TLayout::Strips16}, {"strips512K", TLayout::Strips512K}, {"tiles256", TLayout::Tiles256}};
  static std::vector<std::pair<std::string, Bytes>> files;
  // All files are written before any benchmark runs, so encoding is never timed.
  for (const auto& [cn, cv] : comps)
    for (const auto& [ln, lv] : layouts) {
      // For example, lzw+pred with strips16 becomes lzw+pred/strips16, with LZW compression and
      // predictor 2.
      TCase c{cn + "/" + ln, std::abs(cv), cv < 0 ? 2 : 1, lv};
      files.emplace_back(c.name, WritePhoto(c));
    }
  files.emplace_back("g4/a4-300dpi", WriteFaxPage());
  for (const auto& f : files) {
    benchmark::RegisterBenchmark((f.first + "/ours").c_str(), Ours, f.second)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((f.first + "/libtiff").c_str(), Libtiff, f.second)->Unit(benchmark::kMillisecond);
    // rfind with position 0 tests for the deflate/ prefix.
    if (f.first.rfind("deflate/", 0) == 0)
      benchmark::RegisterBenchmark((f.first + "/libtiff-zlib").c_str(), LibtiffZlib, f.second)
          ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("memcpy/photo", Memcpy)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("memcpy-fresh/photo", MemcpyFresh)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  TRatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("\n%-24s %12s %12s %8s %10s\n", "file", "ours ms", "libtiff ms", "ratio", "cpu ratio");
  auto line = [&](const std::string& label, const std::string& ours, const std::string& peer) {
    const auto a = rep.Times.find(ours), b = rep.Times.find(peer);
    // A pair is skipped when either side was filtered out or the peer's time is not positive.
    if (a == rep.Times.end() || b == rep.Times.end() || b->second <= 0) return;
    // operator[] inserts 0 for a missing CPU entry, and the division below is guarded by cb > 0.
    const double ca = rep.Cpu[ours], cb = rep.Cpu[peer];
    std::printf("%-24s %12.2f %12.2f %8.2f %10.2f\n", label.c_str(), a->second, b->second, a->second / b->second,
                cb > 0 ? ca / cb : 0.0);
  };
  for (const auto& f : files) {
    line(f.first, f.first + "/ours", f.first + "/libtiff");
    // Files without a libtiff-zlib run print nothing here, because line returns when the peer is
    // missing.
    line(f.first + " (zlib)", f.first + "/ours", f.first + "/libtiff-zlib");
  }
  for (const char* base : {"memcpy/photo", "memcpy-fresh/photo"}) {
    const auto mc = rep.Times.find(base);
    if (mc == rep.Times.end() || mc->second <= 0 || rep.Cpu[base] <= 0) continue;
    // Each uncompressed load is expressed in memcpy passes: 2.5 means the load takes as long as
    // two and a half copies of the image.
    for (const char* l : {"none/strips16", "none/strips512K", "none/tiles256"}) {
      const auto a = rep.Times.find(std::string(l) + "/ours");
      if (a != rep.Times.end())
        std::printf("%-24s %8.2f passes of %s (cpu %.2f)\n", l, a->second / mc->second, base,
                    rep.Cpu[std::string(l) + "/ours"] / rep.Cpu[base]);
    }
  }
  // Releases the library's state before the program ends.
  benchmark::Shutdown();
  return 0;
}
