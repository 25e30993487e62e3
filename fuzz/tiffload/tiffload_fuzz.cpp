// Loads arbitrary bytes as a TIFF through the front end, as opening a file
// does, once with 24-bit output and once with native pixel formats; tiles
// are also read one at a time.
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/stream.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "io/tiff_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The page's size first: pixels only for pages a fuzzer can afford many
  // times a second (the reader itself caps real files far higher).
  {
    qx::TQXMemoryStream s(data, size);
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    pr.Aborting = &aborting;
    TIOParams probe;
    int numi = 0;
    ReadTIFFStream(nullptr, s, numi, probe, pr, true, nullptr, false, false, false, false, nullptr);
    if (aborting.load()) return 0;
    if (static_cast<int64_t>(probe.Width) * probe.Height > (int64_t(1) << 20)) return 0;
  }
  for (int pass = 0; pass < 3; ++pass) {
    TQuorvexIO io;
    io.SetNativePixelFormat(pass == 1);
    if (pass == 2) io.Params().TIFF_GetTile = 1;
    qx::TQXMemoryStream s(data, size);
    io.LoadFromStreamTIFF(s);
  }
  return 0;
}
