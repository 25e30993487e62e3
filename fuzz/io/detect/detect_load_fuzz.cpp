// Content detection on arbitrary bytes, then the load it chooses: detection
// never moves the stream and answers a code of the format list (or 0), and
// the load either fails with a reason or gives a bitmap of some size.
#include <cstdint>

#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "io/format_detect.h"
#include "io/quorvex_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::TQXMemoryStream s(data, size);
  if (size > 3) s.Seek(3);
  const int64_t at = s.Position();
  const int code = FindStreamFormat(s);
  if (s.Position() != at) __builtin_trap();
  if (code != 0 && !QXFindFileFormat(code)) __builtin_trap();
  s.Seek(0);
  const int whole = FindStreamFormat(s);
  TQuorvexIO io;
  const bool ok = io.LoadFromStream(s, 0);
  if (ok && (whole == 0 || io.GetQXBitmap()->GetWidth() <= 0 || io.GetQXBitmap()->GetHeight() <= 0))
    __builtin_trap();
  if (!ok && io.LastError().empty()) __builtin_trap();
  return 0;
}
