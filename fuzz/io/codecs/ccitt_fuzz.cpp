// CCITT decoders (Modified Huffman, Group 3 one- and two-dimensional, Group
// 4): the first three bytes choose the mode, fill order and width; the rest
// is the strip.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "io/codecs/ccitt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const auto mode = static_cast<TQXFaxMode>(data[0] & 3);
  const int fill = (data[0] & 4) ? 2 : 1;
  const int32_t width = 1 + (data[1] | (data[2] << 8)) % 9000;
  const size_t n = size - 3;
  std::unique_ptr<uint8_t[]> strip(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(strip.get(), data + 3, n);
  TQXFaxDecoder dec(width, mode, fill);
  dec.Begin(strip.get(), n);
  std::vector<uint8_t> row((static_cast<size_t>(width) + 7) / 8);
  for (int r = 0; r < 200 && !dec.AtEnd(); ++r)
    if (!dec.DecodeRow(row.data())) break;  // uncompressed mode: the strip stops
  return 0;
}
