// PNG and JPEG load and save of a 12-megapixel image (4000 x 3000 RGB)
// through our wrappers, against a plain loop over libpng / libjpeg doing the
// same work on the same bytes (the goal: ours <= 1.05 x the plain loop) and,
// when Qt is built, against QImage.
//
// Each iteration times ours and the peers alternately; the benchmark's time
// is ours, and the counters give the medians of the peers and the ratios of
// the medians (ratio_vs_lib = ours / plain loop).
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/stream.h"
#include "io/jpeg/jpeg_io.h"
#include "io/jpeg/jpeg_support.h"
#include "io/png/png_io.h"

#ifdef QX_BENCH_QIMAGE
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#endif

namespace {

// Set for the short CTest run; shrinks the image tenfold in each dimension.
bool Quick() { return std::getenv("QX_BENCH_QUICK") != nullptr; }

// A photograph-like test image: smooth gradients, texture and noise.
TQXBitmap& Image() {
  // Built on first use and shared by every benchmark; IsEmpty tells whether it has been filled
  // yet.
  static TQXBitmap bmp;
  if (bmp.IsEmpty()) {
    const int w = Quick() ? 400 : 4000, h = Quick() ? 300 : 3000;
    bmp.Allocate(w, h, qx24RGB);
    // A fixed seed, so the PNG and JPEG inputs are identical from run to run.
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y) {
      auto* row = static_cast<TRGB*>(bmp.GetScanLine(y));
      for (int x = 0; x < w; ++x) {
        // Noise from -4 to 4, shared by the three channels of a pixel.
        int n = int(rng() % 9) - 4;
        // A 40 x 40 checkerboard that adds 30 to the first channel and takes 30 from the third.
        int t = ((x / 40 + y / 40) & 1) * 30;
        // Each channel is clamped into 0..255 before narrowing to a byte.
        row[x] = CreateRGB(uint8_t(std::clamp(x * 200 / w + t + n, 0, 255)),
                           uint8_t(std::clamp(y * 200 / h + n, 0, 255)),
                           uint8_t(std::clamp((x + y) * 120 / (w + h) + 60 - t + n, 0, 255)));
      }
    }
  }
  return bmp;
}

// Wall time from the steady clock, in seconds.
double Seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy because it sorts. For an even count it returns the upper of the two middle values,
// and 0 for an empty vector.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs ours and the peers alternately, reports ours as the iteration time.
void Compare(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& lib,
             const std::function<void()>& qimage) {
  // Per-iteration seconds for ours, the plain loop and QImage.
  std::vector<double> o, l, q;
  bool oursFirst = true;
  for (auto _ : state) {
    // Alternate the order, so neither side always finds the caches and the
    // freed pages the other left behind.
    if (!oursFirst) l.push_back(Seconds(lib));
    double t = Seconds(ours);
    o.push_back(t);
    // With UseManualTime, this makes the reported time ours alone; the peers' runs are left out.
    state.SetIterationTime(t);
    if (oursFirst) l.push_back(Seconds(lib));
    // qimage is an empty function unless Qt is built, so no QImage times are taken.
    if (qimage) q.push_back(Seconds(qimage));
    oursFirst = !oursFirst;
  }
  const double mo = Median(o), ml = Median(l);
  state.counters["lib_ms"] = ml * 1e3;
  // Medians rather than means, so one slow iteration does not skew the ratio; the ratio is 0 if
  // the plain loop's median is 0.
  state.counters["ratio_vs_lib"] = ml > 0 ? mo / ml : 0;
  if (!q.empty()) {
    state.counters["qimage_ms"] = Median(q) * 1e3;
    state.counters["ratio_vs_qimage"] = mo / Median(q);
  }
  // Items are pixels, so items per second is pixel throughput.
  state.SetItemsProcessed(int64_t(state.iterations()) * Image().GetWidth() * Image().GetHeight());
}

// ---------------------------------------------------------------- PNG peers

struct MemReader {
  // Read cursor and the bytes left after it.
  const uint8_t* p;
  size_t left;
};

// The plain loops decode into a fresh, uninitialised block, as a load into a
// new bitmap must (reusing one block would spare them the page faults).
using Pixels = std::unique_ptr<uint8_t[]>;

// Decodes a whole PNG from memory into a freshly allocated BGR block.
void LibPNGRead(const std::vector<uint8_t>& bytes, Pixels& pixels) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemReader r{bytes.data(), bytes.size()};
  // libpng longjmps here on any error; the benchmark aborts rather than time a failed load.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::abort();
  }
  // The captureless lambda converts to the function pointer libpng expects. A read past the end
  // raises png_error, which jumps back to the setjmp.
  png_set_read_fn(png, &r, [](png_structp p, png_bytep d, size_t n) {
    auto* m = static_cast<MemReader*>(png_get_io_ptr(p));
    if (n > m->left) png_error(p, "short");
    std::memcpy(d, m->p, n);
    m->p += n;
    m->left -= n;
  });
  png_read_info(png, info);
  // Rows come out in BGR order, as our bitmap stores them. png_read_update_info must come after
  // the transform, so rowbytes reflects it.
  png_set_bgr(png);
  png_read_update_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  const int h = int(png_get_image_height(png, info));
  // Plain new[] leaves the block uninitialised, so its page faults happen while the rows are
  // written.
  pixels.reset(new uint8_t[rowBytes * size_t(h)]);
  // One row at a time, with no interlace handling; the input from LibPNGWrite is not interlaced.
  for (int y = 0; y < h; ++y) png_read_row(png, pixels.get() + rowBytes * size_t(y), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
}

// Produces the PNG that the load benchmarks decode, and is also the plain-loop peer for saving.
void LibPNGWrite(TQXBitmap& bmp, std::vector<uint8_t>& out) {
  out.clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), d, d + n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, png_uint_32(bmp.GetWidth()), png_uint_32(bmp.GetHeight()), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  // 11811 pixels per metre is 300 dpi.
  png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
  // Rows are stored unfiltered and deflated at level 5.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 5);
  png_write_info(png, info);
  // The bitmap's BGR rows are swapped back to RGB as they are written.
  png_set_bgr(png);
  for (int y = 0; y < bmp.GetHeight(); ++y) png_write_row(png, static_cast<png_bytep>(bmp.GetScanLine(y)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
}

// --------------------------------------------------------------- JPEG peers

void LibJPEGRead(const std::vector<uint8_t>& bytes, Pixels& pixels) {
  jpeg_decompress_struct ci{};
  jpeg_error_mgr err;
  ci.err = jpeg_std_error(&err);
  jpeg_create_decompress(&ci);
  jpeg_mem_src(&ci, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // TRUE makes a file without an image an error.
  jpeg_read_header(&ci, TRUE);
  // A libjpeg-turbo colour space: the decoder writes BGR directly, with no conversion loop.
  ci.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&ci);
  const size_t rowBytes = size_t(ci.output_width) * 3;
  // An uninitialised fresh block, as in LibPNGRead.
  pixels.reset(new uint8_t[rowBytes * ci.output_height]);
  while (ci.output_scanline < ci.output_height) {
    // output_scanline advances by one with each jpeg_read_scanlines call, which ends the loop.
    JSAMPROW row = pixels.get() + rowBytes * ci.output_scanline;
    jpeg_read_scanlines(&ci, &row, 1);
  }
  jpeg_finish_decompress(&ci);
  jpeg_destroy_decompress(&ci);
}

// Produces the JPEG that the load benchmarks decode, and is also the plain-loop peer for saving,
// at quality 80 and 300 dpi.
void LibJPEGWrite(TQXBitmap& bmp, std::vector<uint8_t>& out) {
  out.clear();
  jpeg_compress_struct ci{};
  jpeg_error_mgr err;
  ci.err = jpeg_std_error(&err);
  jpeg_create_compress(&ci);
  TQXJpegMemoryDest dest;
  QXJpegMemoryDest(&ci, dest, out);
  ci.image_width = JDIMENSION(bmp.GetWidth());
  ci.image_height = JDIMENSION(bmp.GetHeight());
  ci.input_components = 3;
  ci.in_color_space = JCS_EXT_BGR;
  // jpeg_set_defaults depends on in_color_space, which must therefore be set first, and it resets
  // the density, which is therefore set after it.
  jpeg_set_defaults(&ci);
  // Density unit 1 means dots per inch.
  ci.density_unit = 1;
  ci.X_density = ci.Y_density = 300;
  jpeg_set_quality(&ci, 80, TRUE);
  jpeg_start_compress(&ci, TRUE);
  for (int y = 0; y < bmp.GetHeight(); ++y) {
    JSAMPROW row = static_cast<JSAMPROW>(bmp.GetScanLine(y));
    jpeg_write_scanlines(&ci, &row, 1);
  }
  jpeg_finish_compress(&ci);
  jpeg_destroy_compress(&ci);
}

// ------------------------------------------------------------------- ours

struct Rec {
  // Never set, so every load runs to completion. std::atomic cannot be copied, so neither can Rec,
  // and rec.Aborting cannot be left pointing into another object.
  std::atomic<bool> aborting{false};
  TProgressRec rec;
  Rec() { rec.Aborting = &aborting; }
};

// Written once by libpng, then shared by the PNG load benchmarks and reused across iterations.
const std::vector<uint8_t>& PNGBytes() {
  static std::vector<uint8_t> bytes;
  if (bytes.empty()) LibPNGWrite(Image(), bytes);
  return bytes;
}

// Written once by libjpeg at quality 80, then shared by the JPEG load benchmarks.
const std::vector<uint8_t>& JPEGBytes() {
  static std::vector<uint8_t> bytes;
  if (bytes.empty()) LibJPEGWrite(Image(), bytes);
  return bytes;
}

#ifdef QX_BENCH_QIMAGE
// Built once from the test bitmap. Format_RGB888 stores r, g, b bytes, so the channels are copied
// by name from the bitmap's pixels.
QImage& QImageSource() {
  static QImage img;
  if (img.isNull()) {
    TQXBitmap& b = Image();
    img = QImage(b.GetWidth(), b.GetHeight(), QImage::Format_RGB888);
    for (int y = 0; y < b.GetHeight(); ++y) {
      const auto* s = static_cast<const TRGB*>(b.GetScanLine(y));
      uchar* d = img.scanLine(y);
      for (int x = 0; x < b.GetWidth(); ++x) {
        d[3 * x] = s[x].r;
        d[3 * x + 1] = s[x].g;
        d[3 * x + 2] = s[x].b;
      }
    }
  }
  return img;
}
#endif

// Both loaders decode the same bytes. Ours loads into a new bitmap each time, and the plain loop
// frees its block each time, so both pay for fresh memory.
void BM_PNGLoad(benchmark::State& state) {
  const auto& bytes = PNGBytes();
  Pixels pixels;
  std::function<void()> qimage;
#ifdef QX_BENCH_QIMAGE
  qimage = [&] {
    QImage img = QImage::fromData(bytes.data(), int(bytes.size()), "PNG");
    benchmark::DoNotOptimize(img.bits());
  };
#endif
  Compare(
      state,
      [&] {
        qx::TQXMemoryStream s(bytes.data(), bytes.size());
        TQXBitmap bmp;
        TIOParams params;
        Rec r;
        // A failed load aborts the program rather than reporting a time for work not done.
        if (!ReadPNGStream(s, bmp, params, r.rec)) std::abort();
      },
      [&] {
        LibPNGRead(bytes, pixels);
        // Frees the block, so the next run allocates a fresh one.
        pixels.reset();
      },
      qimage);
}

// All three savers encode the same image; the plain loop reuses out, which it clears before each
// write.
void BM_PNGSave(benchmark::State& state) {
  TQXBitmap& bmp = Image();
  std::vector<uint8_t> out;
  std::function<void()> qimage;
#ifdef QX_BENCH_QIMAGE
  QImage& src = QImageSource();
  qimage = [&] {
    QByteArray ba;
    QBuffer buf(&ba);
    buf.open(QIODevice::WriteOnly);
    src.save(&buf, "PNG", 50);  // about zlib level 5, as ours and the plain loop
  };
#endif
  Compare(
      state,
      [&] {
        // A new memory stream on each run, so our output buffer grows from empty, like out after
        // its clear.
        qx::TQXMemoryStream s;
        TIOParams params;
        Rec r;
        if (!WritePNGStream(s, bmp, params, r.rec, nullptr)) std::abort();
      },
      [&] { LibPNGWrite(bmp, out); }, qimage);
}

void BM_JPEGLoad(benchmark::State& state) {
  const auto& bytes = JPEGBytes();
  Pixels pixels;
  std::function<void()> qimage;
#ifdef QX_BENCH_QIMAGE
  qimage = [&] {
    QImage img = QImage::fromData(bytes.data(), int(bytes.size()), "JPEG");
    benchmark::DoNotOptimize(img.bits());
  };
#endif
  Compare(
      state,
      [&] {
        qx::TQXMemoryStream s(bytes.data(), bytes.size());
        TQXBitmap bmp;
        TIOParams params;
        Rec r;
        if (!ReadJpegStream(s, nullptr, bmp, params, r.rec)) std::abort();
      },
      [&] {
        LibJPEGRead(bytes, pixels);
        pixels.reset();
      },
      qimage);
}

void BM_JPEGSave(benchmark::State& state) {
  TQXBitmap& bmp = Image();
  std::vector<uint8_t> out;
  std::function<void()> qimage;
#ifdef QX_BENCH_QIMAGE
  QImage& src = QImageSource();
  qimage = [&] {
    QByteArray ba;
    QBuffer buf(&ba);
    buf.open(QIODevice::WriteOnly);
    src.save(&buf, "JPEG", 80);
  };
#endif
  Compare(
      state,
      [&] {
        qx::TQXMemoryStream s;
        TIOParams params;
        // Quality 80, the value that LibJPEGWrite and the QImage save also use.
        params.JPEG_Quality = 80;
        Rec r;
        if (!WriteJpegStream(s, bmp, params, r.rec)) std::abort();
      },
      [&] { LibJPEGWrite(bmp, out); }, qimage);
}

}  // namespace

// Manual time: each benchmark reports the times Compare passed to SetIterationTime.
BENCHMARK(BM_PNGLoad)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PNGSave)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JPEGLoad)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JPEGSave)->UseManualTime()->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) {
#ifdef QX_BENCH_QIMAGE
  QCoreApplication app(argc, argv);  // image format plugins are found through it
#endif
  benchmark::Initialize(&argc, argv);
  // Unknown flags end the program with status 1 before anything runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
