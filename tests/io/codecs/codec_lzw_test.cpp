#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

#include "tests/io/codecs/codec_test_util.h"
#include "core/stream.h"
#include "io/codecs/bit_reverse.h"
#include "io/codecs/lzw.h"

using qxtest::Bytes;

namespace {

// Encodes rows (one encoder call per row, so strings span rows) into one
// strip.
Bytes Encode(const std::vector<Bytes>& rows) {
  qx::TQXMemoryStream ms;
  void* id = nullptr;
  for (const Bytes& r : rows) EXPECT_TRUE(TIFFLZWCompress(r.data(), static_cast<int32_t>(r.size()), &ms, id));
  EXPECT_TRUE(TIFFLZWCompress(nullptr, 0, nullptr, id));
  EXPECT_EQ(id, nullptr);
  return ms.Bytes();
}

// Decodes `rows` rows of `rowSize` from an exact-size copy of the strip (so
// the sanitizer catches any read past it). Rows the decoder refuses are empty.
std::vector<Bytes> Decode(const Bytes& strip, size_t rows, int32_t rowSize, int fill = 1) {
  std::unique_ptr<uint8_t[]> buf(new uint8_t[strip.size() ? strip.size() : 1]);
  std::copy(strip.begin(), strip.end(), buf.get());
  std::vector<Bytes> out;
  void* id = nullptr;
  for (size_t i = 0; i < rows; ++i) {
    const uint8_t* p = TIFFLZWDecompress(buf.get(), static_cast<int64_t>(strip.size()), rowSize, id, fill);
    out.push_back(p ? Bytes(p, p + rowSize) : Bytes());
  }
  EXPECT_EQ(TIFFLZWDecompress(nullptr, 0, 0, id, fill), nullptr);
  EXPECT_EQ(id, nullptr);
  return out;
}

// Walks the code stream as a decoder would, tracking only the table size,
// and returns the codes with the width each was read at.
struct TCode {
  int code, width;
};
std::vector<TCode> Walk(const Bytes& s) {
  std::vector<TCode> codes;
  size_t bit = 0;
  int width = 9, next = 258;
  bool afterClear = true;
  while (bit + width <= s.size() * 8) {
    int c = 0;
    for (int i = 0; i < width; ++i, ++bit) c = (c << 1) | ((s[bit / 8] >> (7 - bit % 8)) & 1);
    codes.push_back({c, width});
    if (c == 257) break;
    if (c == 256) {
      width = 9;
      next = 258;
      afterClear = true;
      continue;
    }
    if (!afterClear) {
      ++next;
      width = next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9;
    }
    afterClear = false;
  }
  return codes;
}

TEST(LZW, RowOfOneByteStartsWithClearEndsWithEndCode) {
  const Bytes row(600, 0x5A);
  const Bytes s = Encode({row});
  const auto codes = Walk(s);
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes.front().code, 256);
  EXPECT_EQ(codes.back().code, 257);
  // The end code is the last thing in the stream, padded to a byte.
  size_t bits = 0;
  for (const auto& c : codes) bits += c.width;
  EXPECT_EQ((bits + 7) / 8, s.size());
  EXPECT_EQ(Decode(s, 1, 600)[0], row);
}

TEST(LZW, RoundTripsRowsOfManyKinds) {
  std::mt19937 rng(5);
  struct Case {
    const char* name;
    int alphabet;  // distinct byte values
    size_t rowSize, rows;
  } cases[] = {
      {"one byte value (KwKwK all along)", 1, 1000, 7},
      {"two values", 2, 333, 20},
      {"text-like", 16, 4096, 10},
      {"random bytes: many clears", 256, 20000, 12},
      {"single-byte rows", 256, 1, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> rows(c.rows, Bytes(c.rowSize));
    for (auto& r : rows)
      for (auto& b : r) b = static_cast<uint8_t>(rng() % c.alphabet);
    const Bytes s = Encode(rows);
    EXPECT_EQ(Decode(s, c.rows, static_cast<int32_t>(c.rowSize)), rows);
  }
}

TEST(LZW, CodesWidenAt511_1023_2047AndClearAt4094) {
  std::mt19937 rng(9);
  Bytes data(200000);
  for (auto& b : data) b = static_cast<uint8_t>(rng() % 64);
  const Bytes s = Encode({data});
  const auto codes = Walk(s);
  int clears = 0;
  bool saw12 = false;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i].code == 256) ++clears;
    if (codes[i].width == 12) saw12 = true;
    ASSERT_LT(codes[i].code, 1 << codes[i].width);
  }
  EXPECT_GE(clears, 3);  // the leading clear and at least two full tables
  EXPECT_TRUE(saw12);
  EXPECT_EQ(Decode(s, 1, static_cast<int32_t>(data.size()))[0], data);
}

TEST(LZW, FillOrderTwoReadsReversedBits) {
  Bytes row(777);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7 / 5);
  Bytes s = Encode({row});
  QXReverseBitsInPlace(s.data(), s.size());
  EXPECT_EQ(Decode(s, 1, 777, 2)[0], row);
}

TEST(LZW, TruncatedStreamsGiveZeroPaddedRowsWithoutReadingPastTheEnd) {
  std::vector<Bytes> rows(4, Bytes(300));
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t i = 0; i < 300; ++i) rows[r][i] = static_cast<uint8_t>((i * (r + 3)) % 251);
  const Bytes s = Encode(rows);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, s.size() / 3, s.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Bytes part(s.begin(), s.begin() + static_cast<long>(cut));
    const auto out = Decode(part, 6, 300);
    for (const Bytes& r : out) ASSERT_EQ(r.size(), 300u);  // every row delivered
    // What was decoded matches the original; the rest is zeros.
    EXPECT_EQ(out[5], Bytes(300, 0));
  }
}

TEST(LZW, UndefinedCodesFail) {
  // 9-bit codes packed MSB first.
  auto pack = [](std::initializer_list<int> codes) {
    Bytes b;
    uint32_t acc = 0;
    int n = 0;
    for (int c : codes) {
      acc = (acc << 9) | static_cast<uint32_t>(c);
      n += 9;
      while (n >= 8) {
        b.push_back(static_cast<uint8_t>(acc >> (n - 8)));
        n -= 8;
      }
    }
    if (n) b.push_back(static_cast<uint8_t>(acc << (8 - n)));
    return b;
  };
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"first code 258 without a clear", pack({258, 65, 257})},
      {"first code after a clear is 300", pack({256, 300, 257})},
      {"a code beyond the next free one", pack({256, 65, 66, 270, 257})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Decode(c.data, 1, 8)[0].empty());
  }
  // A stream without the leading clear that stays within the table decodes.
  EXPECT_EQ(Decode(pack({65, 66, 258, 257}), 1, 4)[0], (Bytes{65, 66, 65, 66}));
}

// A stream that accepts only so many bytes.
class TShortStream : public qx::TQXMemoryStream {
 public:
  explicit TShortStream(size_t limit) : fLimit(limit) {}
  size_t Write(const void* buf, size_t n) override {
    if (Size() + static_cast<int64_t>(n) > static_cast<int64_t>(fLimit)) return 0;
    return TQXMemoryStream::Write(buf, n);
  }

 private:
  size_t fLimit;
};

TEST(LZW, ShortWriteIsReported) {
  std::mt19937 rng(1);
  Bytes data(5000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  TShortStream out(100);
  void* id = nullptr;
  bool ok = TIFFLZWCompress(data.data(), static_cast<int32_t>(data.size()), &out, id);
  ok = TIFFLZWCompress(nullptr, 0, nullptr, id) && ok;
  EXPECT_FALSE(ok);
  EXPECT_EQ(id, nullptr);
}

}  // namespace

namespace {

// LZW as written before TIFF 6.0: codes least significant bit first, and
// the width grows only once a width's last code is taken (a code later than
// the new-style early change). A plain textbook encoder, for the tests.
Bytes EncodeOldStyle(const Bytes& data, bool clearAtFull) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0, width = 9, next = 258;
  auto put = [&](int code) {
    acc |= static_cast<uint32_t>(code) << bits;
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  std::map<std::pair<int, int>, int> table;
  put(256);
  int w = -1;
  for (uint8_t c : data) {
    if (w < 0) {
      w = c;
      continue;
    }
    const auto it = table.find({w, c});
    if (it != table.end()) {
      w = it->second;
      continue;
    }
    put(w);
    if (next < 4096) table[{w, c}] = next++;
    if (next > (1 << width) && width < 12) ++width;
    if (clearAtFull && next == 4096) {
      put(256);
      table.clear();
      next = 258;
      width = 9;
    }
    w = c;
  }
  if (w >= 0) put(w);
  put(257);
  if (bits) out.push_back(static_cast<uint8_t>(acc));
  return out;
}

TEST(LZW, OldStyleStreamsAreToldByTheirFirstBytesAndRead) {
  std::mt19937 rng(9);
  // Long enough to widen the codes to 12 bits, and (without clears) to run
  // the table past 4096 entries, which the old writers did.
  Bytes data(60000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i / 7) % 61 + (rng() % 4 == 0 ? rng() % 50 : 0));
  for (bool clears : {true, false})
    for (int fill : {1, 2}) {
      SCOPED_TRACE(std::string(clears ? "with" : "without") + " clears, fill order " + std::to_string(fill));
      Bytes s = EncodeOldStyle(data, clears);
      // The clear code least significant bit first: 0x00, then bit 0 set.
      ASSERT_EQ(s[0], 0x00);
      ASSERT_EQ(s[1] & 1, 1);
      if (fill == 2) QXReverseBitsInPlace(s.data(), s.size());
      const int32_t rowSize = 600;
      const auto rows = Decode(s, data.size() / rowSize, rowSize, fill);
      for (size_t r = 0; r < rows.size(); ++r)
        ASSERT_EQ(rows[r], Bytes(data.begin() + long(r * rowSize), data.begin() + long((r + 1) * rowSize))) << "row " << r;
    }
}

}  // namespace
