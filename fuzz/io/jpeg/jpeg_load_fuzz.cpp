// The JPEG reader on arbitrary bytes, at a scale and pixel-format mode taken
// from the input's length; whatever it accepts is written back and read again.
#include <atomic>
#include <cstdint>

#include "core/stream.h"
#include "io/jpeg/jpeg_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::TQXMemoryStream in(data, size);
  TQXBitmap bmp;
  TIOParams params;
  params.NativePixelFormat = (size & 1) != 0;
  params.JPEG_Scale = static_cast<TIOJPEGScale>(1 + (size >> 1) % 4);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TQXJpegReadOptions options;
  options.MaxPixels = int64_t(1) << 22;  // keeps each run well under a second
  options.MaxMemory = 256L << 20;
  options.MaxScans = 100;
  if (!ReadJpegStream(in, nullptr, bmp, params, progress, options)) return 0;
  qx::TQXMemoryStream out;
  if (!WriteJpegStream(out, bmp, params, progress)) __builtin_trap();
  out.Seek(0);
  TQXBitmap again;
  TIOParams params2;
  params2.NativePixelFormat = params.NativePixelFormat;
  if (!ReadJpegStream(out, nullptr, again, params2, progress, options)) __builtin_trap();
  if (again.GetWidth() != bmp.GetWidth() || again.GetHeight() != bmp.GetHeight()) __builtin_trap();
  return 0;
}
