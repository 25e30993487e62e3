// Reads arbitrary bytes with the TIFF reader: every page parameter, the
// Exif/GPS/Interop directories, and (through the block decoder) the strip
// and tile loops.
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/stream.h"
#include "io/io_params.h"
#include "io/tiff/tiff_reader.h"
#include "bitmap/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto read = [&](int page, int sub, int tile, bool preview, TIOParams& params) {
    qx::TQXMemoryStream s(data, size);
    std::atomic<bool> aborting{false};
    TQXFailureReason why;
    TProgressRec pr;
    pr.Aborting = &aborting;
    pr.Reason = &why;
    params.TIFF_ImageIndex = page;
    params.TIFF_SubIndex = sub;
    params.TIFF_GetTile = tile;
    TQXBitmap bmp;
    std::unique_ptr<TQXBitmap> alpha;
    int numi = 0;
    TTIFFReadOptions options;
    options.Preview = preview;
    ReadTIFFStream(&bmp, s, numi, params, pr, &alpha, options);
    // Every failure says why.
    if (aborting.load() && why.Get().empty()) __builtin_trap();
    return !aborting.load();
  };
  TIOParams probe;
  if (!read(0, -1, -1, true, probe)) return 0;
  // Pixels only for pages of a size a fuzzer can afford many times a second.
  if (static_cast<int64_t>(probe.Width) * probe.Height <= (int64_t(1) << 20)) {
    TIOParams p;
    read(0, -1, -1, false, p);
    TIOParams t;
    read(0, -1, 1, false, t);
  }
  TIOParams q;
  read(1, 0, -1, true, q);
  return 0;
}
