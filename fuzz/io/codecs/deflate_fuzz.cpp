// Deflate strips: the first two bytes choose the row size, the rest is the
// strip; the whole-block inflation (libdeflate, zlib for what it hands back),
// the page's block decoder and the row-by-row inflation (zlib) run, and the
// rows the block decoder accepts must be the rows zlib makes of them.
#include <algorithm>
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
  std::vector<uint8_t> whole(block.size());
  auto blockDec = QXFindCodec(8)->NewBlockDecoder(setup);
  const bool wholeOk = blockDec->Decode(strip.get(), n, whole.data(), whole.size());
  auto dec = QXFindCodec(8)->NewDecoder(setup);
  if (dec->Begin(strip.get(), n)) {
    const size_t rb = static_cast<size_t>(setup.RowBytes);
    std::vector<uint8_t> row(rb);
    bool rowsOk = true;
    for (size_t r = 0; r < rows && rowsOk; ++r) {
      rowsOk = dec->DecodeRow(row.data());
      if (!rowsOk || !wholeOk) continue;
      const size_t from = r * rb;
      if (from >= blockDec->Produced()) continue;
      const size_t m = std::min(rb, blockDec->Produced() - from);
      if (std::memcmp(row.data(), whole.data() + from, m) != 0) __builtin_trap();
    }
  }
  return 0;
}
