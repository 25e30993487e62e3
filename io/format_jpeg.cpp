// JPEG files through libjpeg plug in here; until then the entries fail
// cleanly.
#include "io/format_jpeg.h"

#include "core/stream.h"

bool QXReadJPEGFormat(TQXReadRequest&) { return false; }

bool QXWriteJPEGFormat(TQXWriteRequest&) { return false; }

bool QXTryJPEGFormat(qx::TQXStream& stream) {
  const int64_t at = stream.Position();
  uint8_t h[3] = {};
  const bool got = stream.ReadExact(h, 3);
  stream.Seek(at);
  return got && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF;
}
