/*
 * Encodes and decodes PackBits one row at a time. A signed header byte n gives a literal block of
 * n + 1 bytes (n 0..127), a run of 1 - n copies of the next byte (n -1..-127), or nothing (n
 * -128). The row decoder keeps a position in the block and asks PackBitsDecodeRow for one row per
 * call, zero-filling what the data leaves short. The row encoder encodes each row on its own into
 * a buffer sized once, so Finish has nothing left to write.
 */
#include "io/codecs/packbits.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/stream.h"
#include "io/codecs/bit_reverse.h"

namespace {

// Literal blocks are short and of every length up to 128: an inlined
// variable-length memcpy becomes a string move whose start-up costs more
// than the copy. Fixed 16-byte moves (the last one overlapping) do not.
inline void CopyLiteral(uint8_t* d, const uint8_t* s, size_t n) {
  // Example: n = 20 copies bytes 0..15, then bytes 4..19; the overlap only rewrites equal values.
  if (n >= 16) {
    const size_t last = n - 16;
    for (size_t i = 0; i < last; i += 16) std::memcpy(d + i, s + i, 16);
    std::memcpy(d + last, s + last, 16);
  } else if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  }
}

template <bool Rev>
size_t DecodeRow(const uint8_t* src, size_t srcSize, uint8_t* row, size_t rowSize, size_t* filled) {
  // With fill order 2, header and run bytes are reversed through get and literal bytes in the loop
  // below, so every source byte is reversed before use.
  auto get = [&](size_t i) { return Rev ? QXReverseBits(src[i]) : src[i]; };
  size_t s = 0, d = 0;
  while (d < rowSize && s < srcSize) {
    const int n = static_cast<int8_t>(get(s++));
    if (n >= 0) {
      // Literal block of n + 1 bytes, cut to what the source holds and the
      // row can take.
      const size_t count = static_cast<size_t>(n) + 1;
      const size_t avail = std::min(count, srcSize - s);
      const size_t take = std::min(avail, rowSize - d);
      if (Rev) {
        for (size_t i = 0; i < take; ++i) row[d + i] = QXReverseBits(src[s + i]);
      } else {
        CopyLiteral(row + d, src + s, take);
      }
      d += take;
      // s skips the whole available literal even when the row took fewer bytes, so the cut-off
      // part is dropped rather than carried into the next row.
      s += avail;
    } else if (n != -128) {
      // A run header at the very end of the source has no byte to repeat, so decoding stops there.
      // Example: header 0xFD is -3, so the next byte is written 4 times.
      if (s >= srcSize) break;
      const uint8_t b = get(s++);
      const size_t count = static_cast<size_t>(-n) + 1;
      const size_t take = std::min(count, rowSize - d);
      std::memset(row + d, b, take);
      d += take;
    }
  }
  if (filled) *filled = d;
  return s;
}

}  // namespace

size_t PackBitsDecodeRow(const uint8_t* src, size_t srcSize, uint8_t* row, size_t rowSize,
                         int fillOrder, size_t* filled) {
  return fillOrder == 2 ? DecodeRow<true>(src, srcSize, row, rowSize, filled)
                        : DecodeRow<false>(src, srcSize, row, rowSize, filled);
}

size_t PackBitsEncodeRowTo(const uint8_t* row, size_t size, uint8_t* out) {
  size_t o = 0;
  size_t s = 0, p = 0;
  auto flushLiteral = [&](size_t end) {
    if (end > s) {
      out[o++] = static_cast<uint8_t>(end - s - 1);
      std::memcpy(out + o, row + s, end - s);
      o += end - s;
    }
  };
  while (p < size) {
    // Run of equal bytes at p, at most 128.
    size_t r = 1;
    const size_t lim = std::min<size_t>(128, size - p);
    while (r < lim && row[p + r] == row[p]) ++r;
    // Runs shorter than 4 stay in the pending literal. Once that literal reaches 128 bytes it is
    // flushed and a new one starts at p, so every literal header stays within 0..127.
    if (r < 4) {
      if (p - s >= 128) {
        flushLiteral(p);
        s = p;
      } else {
        ++p;
      }
    } else {
      flushLiteral(p);
      // For r from 4 to 128 the header 1 - r lies in -3..-127. Example: the row A B C C C C C D
      // encodes as 01 A B, FC C, 00 D, which is 7 bytes.
      out[o++] = static_cast<uint8_t>(1 - static_cast<int>(r));
      out[o++] = row[p];
      p += r;
      s = p;
    }
  }
  // A literal block never exceeds 128 bytes: the loop above flushes at 128.
  flushLiteral(size);
  return o;
}

bool PackBitsEncodeRow(const uint8_t* row, size_t size, qx::TQXStream& out) {
  std::vector<uint8_t> buf(PackBitsMaxEncodedSize(size) + 2);
  const size_t n = PackBitsEncodeRowTo(row, size, buf.data());
  return out.WriteExact(buf.data(), n);
}

namespace {

class TPackBitsRowDecoder final : public TQXRowDecoder {
 public:
  explicit TPackBitsRowDecoder(const TQXCodecSetup& s) : fSetup(s) {}
  bool Begin(const uint8_t* data, size_t size) override {
    fData = data;
    fSize = size;
    fPos = 0;
    return true;
  }
  bool DecodeRow(uint8_t* row) override {
    const size_t rowSize = static_cast<size_t>(fSetup.RowBytes);
    size_t filled = 0;
    if (fPos < fSize)
      fPos += PackBitsDecodeRow(fData + fPos, fSize - fPos, row, rowSize, fSetup.FillOrder, &filled);
    // What the data does not reach is zeros rather than stale bytes.
    if (filled < rowSize) std::memset(row + filled, 0, rowSize - filled);
    return true;
  }
  bool Exhausted() const override { return fPos >= fSize; }

 private:
  TQXCodecSetup fSetup;
  const uint8_t* fData = nullptr;
  size_t fSize = 0;
  size_t fPos = 0;
};

class TPackBitsRowEncoder final : public TQXRowEncoder {
 public:
  explicit TPackBitsRowEncoder(const TQXCodecSetup& s)
      : fSetup(s), fBuf(PackBitsMaxEncodedSize(static_cast<size_t>(std::max(s.RowBytes, 0))) + 2) {}
  bool Begin(qx::TQXStream& out) override {
    fOut = &out;
    return true;
  }
  bool EncodeRow(const uint8_t* row) override {
    const size_t n = PackBitsEncodeRowTo(row, static_cast<size_t>(fSetup.RowBytes), fBuf.data());
    // Fails when Begin was never called, because fOut is then null.
    return fOut && fOut->WriteExact(fBuf.data(), n);
  }
  bool Finish() override { return true; }

 private:
  TQXCodecSetup fSetup;
  std::vector<uint8_t> fBuf;
  qx::TQXStream* fOut = nullptr;
};

}  // namespace

std::unique_ptr<TQXRowDecoder> QXNewPackBitsDecoder(const TQXCodecSetup& setup) {
  return std::make_unique<TPackBitsRowDecoder>(setup);
}

std::unique_ptr<TQXRowEncoder> QXNewPackBitsEncoder(const TQXCodecSetup& setup) {
  return std::make_unique<TPackBitsRowEncoder>(setup);
}
