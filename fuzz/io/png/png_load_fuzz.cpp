// The PNG reader on arbitrary bytes, in both pixel-format modes; whatever it
// accepts is written back and read again, so the writer sees every layout
// the reader can produce.
#include <atomic>
#include <cstdint>

#include "core/stream.h"
#include "io/png/png_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool native : {false, true}) {
    qx::TQXMemoryStream in(data, size);
    TQXBitmap bmp;
    TIOParams params;
    params.NativePixelFormat = native;
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TQXPNGReadOptions options;
    options.MaxPixels = int64_t(1) << 22;  // keeps each run well under a second
    options.IgnoreCRC = true;
    if (!ReadPNGStream(in, bmp, params, progress, options)) continue;
    qx::TQXMemoryStream out;
    TQXBitmap* alpha = bmp.HasAlphaChannel() ? bmp.GetAlphaChannelOpt() : nullptr;
    if (!WritePNGStream(out, bmp, params, progress, alpha)) __builtin_trap();
    out.Seek(0);
    TQXBitmap again;
    TIOParams params2;
    params2.NativePixelFormat = native;
    options.IgnoreCRC = false;
    if (!ReadPNGStream(out, again, params2, progress, options)) __builtin_trap();
    if (again.GetWidth() != bmp.GetWidth() || again.GetHeight() != bmp.GetHeight()) __builtin_trap();
  }
  return 0;
}
