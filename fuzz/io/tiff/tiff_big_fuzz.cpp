// Loads arbitrary bytes as a TIFF through the front end with no cap of its
// own on the page's size: the reader's own limits are what keeps a claim of
// gigapixels from costing gigabytes. Run it with inputs and memory chosen as
// a pair, so that an honest page fits and a small file's huge claim cannot:
//
//   tiff_big_fuzzer -max_len=65536 -rss_limit_mb=2048 -timeout=60 CORPUS
//
// 64 KiB of data decode to at most a few hundred MB at the best ratio any
// codec allows, well under 2 GB; a read that takes more than that allocated
// for what the data cannot fill.
#include <cstdint>

#include "core/stream.h"
#include "io/quorvex_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int pass = 0; pass < 2; ++pass) {
    TQuorvexIO io;
    io.SetNativePixelFormat(pass == 1);
    qx::TQXMemoryStream s(data, size);
    io.LoadFromStreamTIFF(s);
  }
  return 0;
}
