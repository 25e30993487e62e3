/*
 * Checks the PackBits row coder on hand-made vectors, on random rows round-tripped through
 * encoding and decoding, and on sources that are truncated or longer than the row. Pack encodes
 * one row into a memory stream. Unpack copies the source into an exact-size heap buffer so a
 * sanitizer catches reads past it, decodes into a row prefilled with 0xEE so untouched bytes show,
 * and can report how many source bytes were consumed.
 */
#include <gtest/gtest.h>

#include <random>

#include "tests/io/codecs/codec_test_util.h"
#include "core/stream.h"
#include "io/codecs/packbits.h"

using qxtest::Bytes;

namespace {

Bytes Pack(const Bytes& row) {
  qx::TQXMemoryStream ms;
  EXPECT_TRUE(PackBitsEncodeRow(row.data(), row.size(), ms));
  return ms.Bytes();
}

Bytes Unpack(const Bytes& src, size_t rowSize, size_t* used = nullptr) {
  std::unique_ptr<uint8_t[]> buf(new uint8_t[src.size() ? src.size() : 1]);
  std::copy(src.begin(), src.end(), buf.get());
  Bytes row(rowSize, 0xEE);
  const size_t n = PackBitsDecodeRow(buf.get(), src.size(), row.data(), rowSize);
  if (used) *used = n;
  return row;
}

// Header bytes are signed: 0x81 is -127, a run of 128 copies; 0x01 is a literal of 2 bytes; 0xFD
// is -3, a run of 4; 0x00 is a literal of 1.
TEST(PackBits, EncodesRunsAndLiteralsAsTheFormatExpects) {
  struct Case {
    const char* name;
    Bytes row, packed;
  } cases[] = {
      {"130 equal bytes: a run of 128, then a literal of 2", Bytes(130, 9), {0x81, 9, 0x01, 9, 9}},
      {"three equal bytes stay in a literal", {1, 2, 2, 2, 3}, {0x04, 1, 2, 2, 2, 3}},
      {"four equal bytes make a run", {1, 2, 2, 2, 2, 3}, {0x00, 1, 0xFD, 2, 0x00, 3}},
      {"empty row", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Pack(c.row), c.packed);
    EXPECT_EQ(Unpack(c.packed, c.row.size()), c.row);
  }
}

TEST(PackBits, RoundTripsRandomRows) {
  std::mt19937 rng(3);
  for (int i = 0; i < 200; ++i) {
    Bytes row(1 + rng() % 700);
    for (size_t p = 0; p < row.size();) {
      // Lengths fall in 1..3 or 1..300, giving both short literals and runs past 128; within a
      // run, about one byte in three is random noise.
      const size_t len = 1 + rng() % (rng() % 2 ? 3 : 300);  // short and long runs
      const uint8_t v = static_cast<uint8_t>(rng() % 4 ? rng() : 0);
      for (size_t k = 0; k < len && p < row.size(); ++k, ++p) row[p] = (rng() % 3) ? v : uint8_t(rng());
    }
    const Bytes packed = Pack(row);
    // The output stays within PackBitsMaxEncodedSize, and the decoder must consume exactly the
    // encoded bytes, no more.
    EXPECT_LE(packed.size(), PackBitsMaxEncodedSize(row.size()));
    size_t used = 0;
    ASSERT_EQ(Unpack(packed, row.size(), &used), row);
    EXPECT_EQ(used, packed.size());
  }
}

// In "literal longer than the row", header 0x04 announces 5 bytes; only 2 fit the row, yet all 5
// are consumed, so used is 6 and the decoder stops before 0xFF.
TEST(PackBits, DecodingStaysInsideSourceAndRow) {
  struct Case {
    const char* name;
    Bytes src;
    size_t rowSize;
    Bytes want;
    size_t used;
  } cases[] = {
      {"literal cut short by the source", {0x05, 1, 2}, 4, {1, 2, 0xEE, 0xEE}, 3},
      {"run header without its byte", {0xFE}, 3, {0xEE, 0xEE, 0xEE}, 1},
      {"run longer than the row", {0x81, 7}, 3, {7, 7, 7}, 2},
      {"literal longer than the row", {0x04, 1, 2, 3, 4, 5, 0xFF, 6}, 2, {1, 2}, 6},
      {"-128 is skipped", {0x80, 0x00, 4}, 1, {4}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t used = 0;
    EXPECT_EQ(Unpack(c.src, c.rowSize, &used), c.want);
    EXPECT_EQ(used, c.used);
  }
}

}  // namespace
