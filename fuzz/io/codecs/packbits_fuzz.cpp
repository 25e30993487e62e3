// PackBits row decoder: the first two bytes choose the row size and fill
// order, the rest is the strip.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "io/codecs/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TQXCodecSetup setup;
  setup.RowBytes = 1 + (data[0] | ((data[1] & 0x7F) << 8)) % 4096;
  setup.FillOrder = (data[1] & 0x80) ? 2 : 1;
  const size_t n = size - 2;
  std::unique_ptr<uint8_t[]> strip(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(strip.get(), data + 2, n);
  auto dec = QXFindCodec(32773)->NewDecoder(setup);
  dec->Begin(strip.get(), n);
  std::vector<uint8_t> row(static_cast<size_t>(setup.RowBytes));
  for (int r = 0; r < 64; ++r)
    if (!dec->DecodeRow(row.data())) break;
  return 0;
}
