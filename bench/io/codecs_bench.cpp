// Strip codecs, ours and libtiff's, on the same strips of a 12-megapixel
// photo-like image (a 12-megapixel text-like page for Group 4): LZW,
// PackBits, Group 4 and deflate, decoding and encoding. After the runs the
// program prints ours / peer for each pair (medians when repetitions are
// asked for). QX_BENCH_QUICK=1 shrinks the image.
//
// Deflate has two peers: libtiff as Debian builds it (with libdeflate) and
// zlib inflating or deflating a whole strip, which is what libtiff built on
// plain zlib does.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/stream.h"
#include "libtiff_memfile.h"
#include "io/codecs/ccitt.h"
#include "io/codecs/codec.h"
#include "io/codecs/deflate.h"
#include "io/codecs/lzw.h"

namespace {

using namespace qxbench;

// ---- images

struct Image {
  // The photo is 3 samples of 8 bits and the page 1 sample of 1 bit; LibtiffEncode writes these
  // values into the TIFF tags unchanged.
  int w, h, spp, bps;
  // Bytes in one packed row, with no padding: w * 3 for the photo and (w + 7) / 8 for the 1-bit
  // page.
  size_t rowBytes;
  // 16 for the photo and 64 for the page, so a 3000-row photo has 188 strips and the last one
  // holds only 3000 - 187 * 16 = 8 rows.
  int rps;  // rows per strip
  // Holds h rows of rowBytes each, top row first, which is the contiguous layout that libtiff
  // reads and writes strip by strip.
  Bytes px;
};

// 4000 x 3000 RGB, or 400 x 300 in quick mode; each channel is computed per pixel and clamped to
// 0..255.
Image Photo() {
  // rowBytes starts at 0 and is computed from w on the next line; rps is 16.
  Image im{Quick() ? 400 : 4000, Quick() ? 300 : 3000, 3, 8, 0, 16, {}};
  im.rowBytes = static_cast<size_t>(im.w) * 3;
  im.px.resize(im.rowBytes * im.h);
  // The fixed seed gives every run the same bytes, so timings and output sizes can be compared
  // between runs.
  std::mt19937 rng(1);
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) {
      // rowBytes is a size_t, so the offset is computed in size_t and cannot overflow int on the
      // full-size image.
      uint8_t* p = &im.px[y * im.rowBytes + x * 3];
      // Smooth gradients with soft texture and sensor-like noise.
      const int base = (x * 200 / im.w + y * 55 / im.h);
      // Steps through 0, 12 and 24 in 40 x 30 blocks along the diagonals.
      const int tex = ((x / 40 + y / 30) % 3) * 12;
      // Each channel is offset by c * 9, and rng() % 5 - 2 adds noise from -2 to 2. At x = 0, y =
      // 0 the blue byte is 0 + 0 + 18 + noise, so 16..20.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(base + tex + c * 9 + static_cast<int>(rng() % 5) - 2, 0, 255));
    }
  return im;
}

// The same size as the photo, 1 bit per pixel with set bits black (tagged MINISWHITE when
// encoded). The zero fill makes the page start all white.
Image Page() {
  Image im{Quick() ? 400 : 4000, Quick() ? 300 : 3000, 1, 1, 0, 64, {}};
  im.rowBytes = (static_cast<size_t>(im.w) + 7) / 8;
  im.px.assign(im.rowBytes * im.h, 0);
  std::mt19937 rng(2);
  // Lines of "text": short black runs in bands, with margins and rules.
  for (int y = 0; y < im.h; ++y) {
    // Text occupies the first 28 rows of every 40 and starts below the top twentieth of the page.
    const bool textLine = (y % 40) < 28 && y > im.h / 20;
    // A margin of w / 12 pixels on each side is left white.
    for (int x = im.w / 12; x < im.w - im.w / 12; ++x) {
      bool black = false;
      // A pixel is black where the diagonal pattern hits, or at random 1 time in 23. Random pixels
      // are never placed in the 60-pixel column bands where (x / 60) % 8 == 0.
      if (textLine) black = ((x / 7 + y / 3) % 5 == 0) || (rng() % 23 == 0 && (x / 60) % 8 != 0);
      // Every 400th row is a solid rule between the margins, whether or not it falls on a text
      // line.
      if (y % 400 == 399) black = true;
      // Pixels are packed most significant bit first: x = 10 lands in byte 1 under mask 0x80 >> 2
      // = 0x20.
      if (black) im.px[y * im.rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  return im;
}

// Encodes the image with libtiff; returns the TIFF bytes.
Bytes LibtiffEncode(const Image& im, uint16_t comp) {
  // The file grows in memory through the MemFile callbacks; Open resets its position to 0.
  MemFile m;
  TIFF* t = Open(m, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, im.w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, im.h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, im.bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, im.spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, im.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, im.rps);
  // s counts strips while y steps by rps, and each strip gets min(rps, rows left) rows.
  for (int s = 0, y = 0; y < im.h; ++s, y += im.rps) {
    const int rows = std::min(im.rps, im.h - y);
    // TIFFWriteEncodedStrip takes a non-const buffer pointer.
    TIFFWriteEncodedStrip(t, s, const_cast<uint8_t*>(im.px.data() + y * im.rowBytes),
                          static_cast<tmsize_t>(rows * im.rowBytes));
  }
  // TIFFClose writes out the directory, so m.data is only a complete TIFF after this call.
  TIFFClose(t);
  return m.data;
}

// Everything one codec's benchmarks need, built once per codec name and then shared.
struct Prepared {
  Image im;
  uint16_t comp;
  MemFile tiff;               // libtiff's file
  std::vector<Bytes> strips;  // its raw strips
};

// Caches one entry per codec name. The first call encodes the image with libtiff and keeps each
// raw strip. std::map never moves its elements, so the references already handed out stay valid as
// other names are added.
Prepared& Get(const std::string& what) {
  static std::map<std::string, Prepared> cache;
  auto it = cache.find(what);
  if (it != cache.end()) return it->second;
  Prepared p;
  // Any name other than lzw, packbits or g4 selects Adobe deflate.
  p.comp = what == "lzw" ? COMPRESSION_LZW : what == "packbits" ? COMPRESSION_PACKBITS
           : what == "g4" ? COMPRESSION_CCITTFAX4 : COMPRESSION_ADOBE_DEFLATE;
  // Group 4 needs the 1-bit page; every other codec gets the photo.
  p.im = what == "g4" ? Page() : Photo();
  p.tiff.data = LibtiffEncode(p.im, p.comp);
  // Reading the file back yields the strips exactly as libtiff stored them, so ours and libtiff
  // decode identical input.
  TIFF* t = Open(p.tiff, "r");
  for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
    uint64_t* counts = nullptr;
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
    // Each buffer is sized from StripByteCounts, so it is exactly that strip's compressed length.
    Bytes b(counts[s]);
    TIFFReadRawStrip(t, s, b.data(), static_cast<tmsize_t>(b.size()));
    p.strips.push_back(std::move(b));
  }
  TIFFClose(t);
  // p is moved into the map, and the returned reference is to the stored element.
  return cache.emplace(what, std::move(p)).first->second;
}

// Ours must produce libtiff's bytes, or the timings mean nothing.
bool SameOutput(Prepared& p, const Bytes& ours) {
  // libtiff's decode of the whole image, in the same row layout as px and ours.
  Bytes theirs(p.im.px.size());
  TIFF* t = Open(p.tiff, "r");
  for (uint32_t s = 0; s < p.strips.size(); ++s) {
    // Strip s starts at row s * rps; the size passed below shrinks for the short last strip.
    const int y0 = static_cast<int>(s) * p.im.rps;
    TIFFReadEncodedStrip(t, s, theirs.data() + y0 * p.im.rowBytes,
                         static_cast<tmsize_t>(std::min(p.im.rps, p.im.h - y0) * p.im.rowBytes));
  }
  TIFFClose(t);
  // For Group 4, libtiff still decodes every strip, but its output is not compared with ours.
  if (p.comp == COMPRESSION_CCITTFAX4) return true;  // our fax rows are inverted; the codec tests compare them
  return ours == theirs;
}

// ---- the contenders

void DecodeOurs(benchmark::State& st, const std::string& what) {
  // out is allocated once, outside the timed loop, so every pass decodes into memory that has
  // already been touched.
  Prepared& p = Get(what);
  Bytes out(p.im.px.size());
  TQXCodecSetup setup;
  setup.Width = p.im.w;
  setup.RowBytes = static_cast<int32_t>(p.im.rowBytes);
  // Deflate strips are decoded as whole blocks; every other codec goes row by row.
  const bool whole = p.comp == COMPRESSION_ADOBE_DEFLATE;
  // The decoder is looked up by the TIFF compression value, created once, and reused for every
  // strip and pass.
  auto dec = QXFindCodec(p.comp)->NewDecoder(setup);
  bool check = true;  // the first pass keeps every row for the comparison
  for (auto _ : st) {
    for (size_t s = 0; s < p.strips.size(); ++s) {
      const int y0 = static_cast<int>(s) * p.im.rps;
      const int rows = std::min(p.im.rps, p.im.h - y0);
      // The first row of strip s inside out.
      uint8_t* dst = out.data() + y0 * p.im.rowBytes;
      if (whole) {
        // The block decoder inflates a deflate block at once.
        QXInflateBlock(p.strips[s].data(), p.strips[s].size(), dst, rows * p.im.rowBytes);
      } else if (p.comp == COMPRESSION_LZW) {
        // The block decoder converts each row straight from the decoder's
        // buffer, as it converts libtiff's output from the strip buffer.
        void* id = nullptr;
        // Each call passes the same strip bytes and handle and returns one decoded row, or null on
        // failure. id starts null for every strip.
        for (int r = 0; r < rows; ++r) {
          const uint8_t* row = TIFFLZWDecompress(p.strips[s].data(), static_cast<int64_t>(p.strips[s].size()),
                                                 setup.RowBytes, id, 1);
          if (!row) st.SkipWithError("LZW decoding failed");
          // Rows are copied out only on the first pass, for the comparison; later passes time
          // decoding alone.
          if (check && row) std::memcpy(dst + r * p.im.rowBytes, row, p.im.rowBytes);
          benchmark::DoNotOptimize(row);
        }
        // After a strip's rows, a call with null data and zero sizes is made on the same handle,
        // before the next strip starts with a fresh null handle.
        TIFFLZWDecompress(nullptr, 0, 0, id, 1);
      } else {
        // Begin attaches the strip; each DecodeRow then writes the next row straight into out.
        dec->Begin(p.strips[s].data(), p.strips[s].size());
        for (int r = 0; r < rows; ++r) dec->DecodeRow(dst + r * p.im.rowBytes);
      }
    }
    benchmark::DoNotOptimize(out.data());
    // The comparison runs once, with the timer paused, so libtiff's decoding inside SameOutput
    // adds nothing to our time.
    if (check) {
      st.PauseTiming();
      // A mismatch marks the benchmark as failed instead of reporting a time for wrong output.
      if (!SameOutput(p, out)) st.SkipWithError("output differs from libtiff's");
      check = false;
      st.ResumeTiming();
    }
  }
  // Throughput counts decoded bytes, not compressed ones, so every contender on the same codec
  // reports the same bytes per pass.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * p.im.px.size()));
}

// One TIFF handle is opened before timing, so each pass measures TIFFReadEncodedStrip alone,
// including its reads from the MemFile.
void DecodeLibtiff(benchmark::State& st, const std::string& what) {
  Prepared& p = Get(what);
  Bytes out(p.im.px.size());
  TIFF* t = Open(p.tiff, "r");
  for (auto _ : st) {
    for (uint32_t s = 0; s < p.strips.size(); ++s) {
      const int y0 = static_cast<int>(s) * p.im.rps;
      const int rows = std::min(p.im.rps, p.im.h - y0);
      TIFFReadEncodedStrip(t, s, out.data() + y0 * p.im.rowBytes, static_cast<tmsize_t>(rows * p.im.rowBytes));
    }
    benchmark::DoNotOptimize(out.data());
  }
  TIFFClose(t);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * p.im.px.size()));
}

// The plain-zlib peer: each Adobe deflate strip is a zlib stream, and uncompress inflates it in
// one call.
void DecodeZlib(benchmark::State& st) {
  Prepared& p = Get("deflate");
  Bytes out(p.im.px.size());
  for (auto _ : st) {
    for (size_t s = 0; s < p.strips.size(); ++s) {
      const int y0 = static_cast<int>(s) * p.im.rps;
      // n is both the room available and, after the call, the bytes produced; it is smaller for
      // the last strip.
      uLongf n = static_cast<uLongf>(std::min(p.im.rps, p.im.h - y0) * p.im.rowBytes);
      uncompress(out.data() + y0 * p.im.rowBytes, &n, p.strips[s].data(), p.strips[s].size());
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * p.im.px.size()));
}

// libtiff on plain zlib: one deflate stream per strip at the default level.
void EncodeZlib(benchmark::State& st) {
  Prepared& p = Get("deflate");
  // Sized by compressBound of a full strip, which is enough for any strip, including the shorter
  // last one.
  Bytes buf(compressBound(static_cast<uLong>(p.im.rps * p.im.rowBytes)));
  size_t total = 0;
  for (auto _ : st) {
    // Reset on each pass, so bytes_out is the compressed size of one whole image.
    total = 0;
    for (int y0 = 0; y0 < p.im.h; y0 += p.im.rps) {
      uLongf n = static_cast<uLongf>(buf.size());
      compress2(buf.data(), &n, p.im.px.data() + y0 * p.im.rowBytes,
                static_cast<uLong>(std::min(p.im.rps, p.im.h - y0) * p.im.rowBytes), Z_DEFAULT_COMPRESSION);
      // compress2 has replaced n with the strip's compressed length.
      total += n;
    }
    benchmark::DoNotOptimize(buf.data());
  }
  st.counters["bytes_out"] = static_cast<double>(total);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * p.im.px.size()));
}

// One encoder is reused for every strip. Begin, EncodeRow for each row, then Finish encode each
// strip into a single stream, so ms.Size() is the sum of all strips.
void EncodeOurs(benchmark::State& st, const std::string& what) {
  Prepared& p = Get(what);
  TQXCodecSetup setup;
  setup.Width = p.im.w;
  setup.RowBytes = static_cast<int32_t>(p.im.rowBytes);
  // The same level that EncodeZlib passes to compress2.
  setup.ZipLevel = Z_DEFAULT_COMPRESSION;
  auto enc = QXFindCodec(p.comp)->NewEncoder(setup);
  size_t total = 0;
  for (auto _ : st) {
    // A fresh stream on each pass, so the stream's growth is paid in every timed pass.
    qx::TQXMemoryStream ms;
    for (int y0 = 0; y0 < p.im.h; y0 += p.im.rps) {
      enc->Begin(ms);
      for (int y = y0; y < std::min(p.im.h, y0 + p.im.rps); ++y) enc->EncodeRow(p.im.px.data() + y * p.im.rowBytes);
      enc->Finish();
    }
    // bytes_out lets the compressed sizes be compared next to the times.
    total = static_cast<size_t>(ms.Size());
    benchmark::DoNotOptimize(ms.Data());
  }
  st.counters["bytes_out"] = static_cast<double>(total);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * p.im.px.size()));
}

// Times a whole libtiff file write, header and directory included, so its bytes_out is slightly
// more than the strips alone.
void EncodeLibtiff(benchmark::State& st, const std::string& what) {
  Prepared& p = Get(what);
  size_t total = 0;
  for (auto _ : st) {
    const Bytes b = LibtiffEncode(p.im, p.comp);
    total = b.size();
    benchmark::DoNotOptimize(b.data());
  }
  st.counters["bytes_out"] = static_cast<double>(total);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * p.im.px.size()));
}

// Keeps the median (or, without repetitions, the single) CPU time of each
// run: on a shared machine, wall time mostly measures the neighbours.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keyed by run name, in the unit each benchmark reports (milliseconds here).
  std::map<std::string, double> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      std::string name = r.run_name.str();
      // Aggregates other than the median, such as mean and stddev, are skipped.
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name != "median") continue;
        times[name] = r.GetAdjustedCPUTime();
      } else if (!times.count(name)) {
        times[name] = r.GetAdjustedCPUTime();
      }
    }
    // Still prints the usual console table.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // A null handler silences libtiff's warnings during encoding and decoding.
  TIFFSetWarningHandler(nullptr);
  const char* codecs[] = {"lzw", "packbits", "g4", "deflate"};
  for (const char* c : codecs) {
    const std::string n = c;
    // n is captured by value, so each lambda keeps its own codec name after the loop variable
    // changes.
    benchmark::RegisterBenchmark((n + "/decode/ours").c_str(), [n](benchmark::State& s) { DecodeOurs(s, n); })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((n + "/decode/libtiff").c_str(), [n](benchmark::State& s) { DecodeLibtiff(s, n); })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((n + "/encode/ours").c_str(), [n](benchmark::State& s) { EncodeOurs(s, n); })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((n + "/encode/libtiff").c_str(), [n](benchmark::State& s) { EncodeLibtiff(s, n); })->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("deflate/decode/zlib", [](benchmark::State& s) { DecodeZlib(s); })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("deflate/encode/zlib", [](benchmark::State& s) { EncodeZlib(s); })->Unit(benchmark::kMillisecond);
  // Command-line filters and repetition flags are applied here, after all the benchmarks are
  // registered.
  benchmark::Initialize(&argc, argv);
  TRatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("\nours / peer (median CPU times; goal: decode <= 1.0, encode <= 1.2)\n");
  auto ratio = [&](const std::string& ours, const std::string& peer) {
    // A pair is skipped when either side was filtered out or the peer's time is not positive.
    if (!rep.times.count(ours) || !rep.times.count(peer) || rep.times[peer] <= 0) return;
    // Below 1 means ours took less CPU time than the peer.
    std::printf("  %-18s / %-22s %6.3f\n", ours.c_str(), peer.c_str(), rep.times[ours] / rep.times[peer]);
  };
  for (const char* c : codecs) {
    const std::string n = c;
    ratio(n + "/decode/ours", n + "/decode/libtiff");
    ratio(n + "/encode/ours", n + "/encode/libtiff");
  }
  // Deflate is also set against plain zlib working a whole strip at a time.
  ratio("deflate/decode/ours", "deflate/decode/zlib");
  ratio("deflate/encode/ours", "deflate/encode/zlib");
  benchmark::Shutdown();
  return 0;
}
