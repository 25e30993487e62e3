/*
 * Hands out the rows of an uncompressed block. Row returns a pointer into the data whenever a
 * whole row remains. Otherwise it copies the remaining bytes into the scratch buffer and
 * zero-fills the rest.
 */
#include "io/codecs/uncompressed.h"

#include <cstring>

namespace {

class TUncompressedRowDecoder final : public TQXRowDecoder {
 public:
  explicit TUncompressedRowDecoder(const TQXCodecSetup& s) : fRowBytes(static_cast<size_t>(s.RowBytes)) {}
  bool Begin(const uint8_t* data, size_t size) override {
    fData = data;
    fSize = size;
    fPos = 0;
    return true;
  }
  bool DecodeRow(uint8_t* row) override {
    const uint8_t* r = Row(row);
    if (r != row) std::memcpy(row, r, fRowBytes);
    return true;
  }
  const uint8_t* Row(uint8_t* scratch) override {
    const uint8_t* row = scratch;
    // Example: RowBytes 100 and size 250 give two direct rows, then a third row with 50 copied
    // bytes and 50 zeros. fPos then reaches 300, so Exhausted stays true.
    if (fPos < fSize && fSize - fPos >= fRowBytes) {
      row = fData + fPos;
    } else {
      const size_t have = fPos < fSize ? fSize - fPos : 0;
      if (have) std::memcpy(scratch, fData + fPos, have);
      std::memset(scratch + have, 0, fRowBytes - have);
    }
    fPos += fRowBytes;
    return row;
  }
  bool Exhausted() const override { return fPos >= fSize; }

 private:
  size_t fRowBytes;
  const uint8_t* fData = nullptr;
  size_t fSize = 0, fPos = 0;
};

}  // namespace

std::unique_ptr<TQXRowDecoder> QXNewUncompressedDecoder(const TQXCodecSetup& setup) {
  return std::make_unique<TUncompressedRowDecoder>(setup);
}
