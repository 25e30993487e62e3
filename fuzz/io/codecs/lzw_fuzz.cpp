// LZW strip decoder: the first two bytes choose the row size and fill order,
// the rest is the strip. Rows are requested until the decoder fails or a
// strip's worth of rows is out.
#include <cstdint>
#include <cstring>
#include <memory>

#include "io/codecs/lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t lineSize = 1 + (data[0] | ((data[1] & 0x7F) << 8)) % 2048;
  const int fill = (data[1] & 0x80) ? 2 : 1;
  // An exact-size copy so that any read past the strip is caught.
  const size_t n = size - 2;
  std::unique_ptr<uint8_t[]> strip(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(strip.get(), data + 2, n);
  void* id = nullptr;
  volatile uint8_t sink = 0;
  for (int row = 0; row < 256; ++row) {
    const uint8_t* p = TIFFLZWDecompress(strip.get(), static_cast<int64_t>(n), lineSize, id, fill);
    if (!p) break;
    sink = static_cast<uint8_t>(sink ^ p[0] ^ p[lineSize - 1]);
  }
  TIFFLZWDecompress(nullptr, 0, 0, id, fill);
  (void)sink;
  return 0;
}
