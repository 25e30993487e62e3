// Deflate strips: the first two bytes choose the row size, the rest is the
// strip; both the whole-block and the row-by-row inflation run.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "io/codecs/codec.h"
#include "io/codecs/deflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TQXCodecSetup setup;
  setup.RowBytes = 1 + (data[0] | (data[1] << 8)) % 4096;
  const size_t n = size - 2;
  std::unique_ptr<uint8_t[]> strip(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(strip.get(), data + 2, n);
  const size_t rows = 32;
  std::vector<uint8_t> block(rows * static_cast<size_t>(setup.RowBytes));
  QXInflateBlock(strip.get(), n, block.data(), block.size());
  auto dec = QXFindCodec(8)->NewDecoder(setup);
  if (dec->Begin(strip.get(), n)) {
    std::vector<uint8_t> row(static_cast<size_t>(setup.RowBytes));
    for (size_t r = 0; r < rows; ++r) dec->DecodeRow(row.data());
  }
  return 0;
}
