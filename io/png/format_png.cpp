// PNG through libpng (io/png_io.h).
#include "io/png/format_png.h"

#include <cstring>

#include "core/stream.h"
#include "io/png/png_io.h"

bool QXReadPNGFormat(TQXReadRequest& request) {
  TQXPNGReadOptions options;
  // A preview reads only the header and leaves the bitmap as it was.
  options.HeaderOnly = request.Preview;
  if (!ReadPNGStream(request.Stream, request.Bitmap, request.Params, request.Progress, options)) return false;
  request.PageCount = 1;
  return true;
}

bool QXWritePNGFormat(TQXWriteRequest& request) {
  return SavePNGCore(request.Stream, request.Bitmap, request.Params, request.Progress);
}

// Peeks at the eight-byte signature and puts the stream back where it was, whether or not the read
// succeeded.
bool QXTryPNGFormat(qx::TQXStream& stream) {
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const int64_t at = stream.Position();
  uint8_t h[8] = {};
  const bool got = stream.ReadExact(h, 8);
  stream.Seek(at);
  return got && std::memcmp(h, kSig, 8) == 0;
}
