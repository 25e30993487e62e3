// The BMP reader on arbitrary bytes: a read either fails or leaves the stream
// exactly where the headers say the file ends, and the header reader alone
// agrees with it.
#include <atomic>
#include <cstdint>
#include <string>

#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "io/bmp/bmp_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::TQXMemoryStream info(data, size);
  TQXBMPInfo header;
  std::string reason;
  const bool known = QXReadBMPInfo(info, header, reason);
  if (info.Position() != 0) __builtin_trap();  // the header reader restores the position

  qx::TQXMemoryStream in(data, size);
  TQXBitmap bmp;
  TIOParams params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TQXBMPReadOptions options;
  options.MaxPixels = int64_t(1) << 22;  // keeps each run well under a second
  if (!ReadBMPStream(in, bmp, params, progress, options)) return 0;
  if (!known || in.Position() != header.Extent) __builtin_trap();
  if (bmp.GetWidth() != header.Width || bmp.GetHeight() != header.Height) __builtin_trap();
  return 0;
}
