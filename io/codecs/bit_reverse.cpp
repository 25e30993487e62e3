/*
 * Builds a 256-entry bit-reversal table at compile time and uses it to reverse each byte of a
 * buffer, either into a new vector or in place.
 */
#include "io/codecs/bit_reverse.h"

namespace {
struct TReverseTable {
  uint8_t v[256];
  constexpr TReverseTable() : v() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      // Bit b of i moves to bit 7 - b; for example, i = 0x01 gives 0x80 and i = 0x06 gives 0x60.
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 0x80 >> b;
      v[i] = static_cast<uint8_t>(r);
    }
  }
};
constexpr TReverseTable kTable;
}  // namespace

const uint8_t QXBitReverseTable[256] = {
#define R(i) kTable.v[i]
#define R4(i) R(i), R(i + 1), R(i + 2), R(i + 3)
#define R16(i) R4(i), R4(i + 4), R4(i + 8), R4(i + 12)
#define R64(i) R16(i), R16(i + 16), R16(i + 32), R16(i + 48)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R4
#undef R
};

std::vector<uint8_t> QXReversedCopy(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = QXBitReverseTable[data[i]];
  return out;
}

void QXReverseBitsInPlace(uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) data[i] = QXBitReverseTable[data[i]];
}
