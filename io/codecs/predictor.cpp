/*
 * Reverses and applies the horizontal predictor in place, with arithmetic wrapping modulo 256 or
 * 65536. Example with 8-bit gray: applying turns 10, 12, 15 into 10, 2, 3, and undoing restores
 * it. A row narrower than two pixels is left untouched, because the first pixel is always stored
 * as is.
 */
#include "io/codecs/predictor.h"

#include <cstddef>

namespace {

inline uint16_t Load16(const uint8_t* p, bool be) {
  return be ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void Store16(uint8_t* p, uint16_t v, bool be) {
  if (be) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
}

}  // namespace

void QXUndoHorizontalPredictor(uint8_t* row, int32_t width, int samples, int bits, bool bigEndian) {
  if (width < 2 || samples < 1) return;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(samples);
  const size_t s = static_cast<size_t>(samples);
  if (bits == 8) {
    // For one and three samples, the running sums are kept in locals instead of being reloaded
    // from the row.
    if (samples == 1) {
      uint8_t acc = row[0];
      for (size_t i = 1; i < n; ++i) row[i] = acc = static_cast<uint8_t>(acc + row[i]);
    } else if (samples == 3) {
      uint8_t r = row[0], g = row[1], b = row[2];
      for (size_t i = 3; i < n; i += 3) {
        row[i] = r = static_cast<uint8_t>(r + row[i]);
        row[i + 1] = g = static_cast<uint8_t>(g + row[i + 1]);
        row[i + 2] = b = static_cast<uint8_t>(b + row[i + 2]);
      }
    } else {
      // This goes left to right, so row[i - s] has already been undone.
      for (size_t i = s; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - s]);
    }
  } else if (bits == 16) {
    for (size_t i = s; i < n; ++i) {
      // A 16-bit sample i starts at byte 2 * i.
      const uint16_t v = static_cast<uint16_t>(Load16(row + 2 * i, bigEndian) + Load16(row + 2 * (i - s), bigEndian));
      Store16(row + 2 * i, v, bigEndian);
    }
  }
}

void QXApplyHorizontalPredictor(uint8_t* row, int32_t width, int samples, int bits, bool bigEndian) {
  if (width < 2 || samples < 1) return;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(samples);
  const size_t s = static_cast<size_t>(samples);
  if (bits == 8) {
    // This goes right to left, so row[i - s] still holds the original value when it is subtracted.
    for (size_t i = n; i-- > s;) row[i] = static_cast<uint8_t>(row[i] - row[i - s]);
  } else if (bits == 16) {
    for (size_t i = n; i-- > s;) {
      const uint16_t v = static_cast<uint16_t>(Load16(row + 2 * i, bigEndian) - Load16(row + 2 * (i - s), bigEndian));
      Store16(row + 2 * i, v, bigEndian);
    }
  }
}
