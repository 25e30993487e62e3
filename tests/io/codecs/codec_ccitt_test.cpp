/*
 * Round-trip and robustness tests for the bilevel fax codec in all four modes. EncodeStrip runs
 * TQXFaxEncoder over a list of rows into a memory stream, and DecodeStrip feeds those bytes back
 * through TQXFaxDecoder. Rows builds a pseudo-random image plus fixed rows to compare against.
 * Rows use one bit per pixel, with set bits meaning black and the bits past the width cleared, so
 * results compare byte for byte.
 */
#include <gtest/gtest.h>

#include <random>

#include "tests/io/codecs/codec_test_util.h"
#include "core/stream.h"
#include "io/codecs/ccitt.h"

using qxtest::Bytes;

namespace {

// Bytes per packed row, rounded up: a width of 9 needs 2.
size_t RowBytes(int w) { return (static_cast<size_t>(w) + 7) / 8; }

Bytes EncodeStrip(const std::vector<Bytes>& rows, int w, TQXFaxMode mode, int fill) {
  // Begin must come before the rows and Finish after the last one. Rows are passed without a
  // length, so each must hold RowBytes(w) bytes.
  TQXFaxEncoder enc(w, mode, fill);
  qx::TQXMemoryStream ms;
  enc.Begin(ms);
  for (const Bytes& r : rows) EXPECT_TRUE(enc.EncodeRow(r.data()));
  EXPECT_TRUE(enc.Finish());
  return ms.Bytes();
}

// Decoded rows, inverted back to "set is black" with the pad bits cleared.
std::vector<Bytes> DecodeStrip(const Bytes& strip, size_t rows, int w, TQXFaxMode mode, int fill) {
  // An exact-size heap copy, at least one byte so an empty strip still allocates, so any read past
  // the strip falls outside the allocation.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[strip.size() ? strip.size() : 1]);
  std::copy(strip.begin(), strip.end(), buf.get());
  TQXFaxDecoder dec(w, mode, fill);
  dec.Begin(buf.get(), strip.size());
  std::vector<Bytes> out;
  for (size_t i = 0; i < rows; ++i) {
    Bytes r(RowBytes(w));
    // The return value is ignored because a damaged strip must still yield every requested row.
    dec.DecodeRow(r.data());
    for (auto& b : r) b = static_cast<uint8_t>(~b);
    // Clears the pad bits that inversion set. For w = 9, w % 8 is 1 and the mask keeps only the
    // top bit, 0x80.
    if (w % 8) r.back() &= static_cast<uint8_t>(0xFF << (8 - w % 8));
    out.push_back(r);
  }
  return out;
}

// Seeding with the width gives each width its own image. The h random rows are followed by four
// fixed ones, so h = 30 yields 34 rows.
std::vector<Bytes> Rows(int w, int h, uint32_t seed) {
  const Bytes px = qxtest::Bilevel(w, h, seed);
  std::vector<Bytes> rows;
  for (int y = 0; y < h; ++y)
    rows.emplace_back(px.begin() + static_cast<long>(y * RowBytes(w)), px.begin() + static_cast<long>((y + 1) * RowBytes(w)));
  // Rows that stress the coders: all black, all white, alternating pixels.
  rows.push_back(Bytes(RowBytes(w), 0xFF));
  rows.push_back(Bytes(RowBytes(w), 0x00));
  rows.push_back(Bytes(RowBytes(w), 0xAA));
  rows.push_back(Bytes(RowBytes(w), 0x55));
  for (auto& r : rows)
    if (w % 8) r.back() &= static_cast<uint8_t>(0xFF << (8 - w % 8));
  return rows;
}

const char* Name(TQXFaxMode m) {
  switch (m) {
    case TQXFaxMode::ModifiedHuffman: return "MH";
    case TQXFaxMode::Group3_1D: return "G3 1D";
    case TQXFaxMode::Group3_2D: return "G3 2D";
    default: return "G4";
  }
}

const TQXFaxMode kModes[] = {TQXFaxMode::ModifiedHuffman, TQXFaxMode::Group3_1D, TQXFaxMode::Group3_2D,
                             TQXFaxMode::Group4};

// The widths cover a single pixel, both sides of a byte edge, and long rows whose runs exceed the
// longest terminating codes.
TEST(CCITT, EveryModeRoundTripsIncludingLongRunsAndOddWidths) {
  for (TQXFaxMode mode : kModes)
    for (int fill : {1, 2})
      for (int w : {1, 7, 8, 9, 1001, 2560, 2561, 6007}) {
        SCOPED_TRACE(std::string(Name(mode)) + " fill " + std::to_string(fill) + " width " + std::to_string(w));
        const auto rows = Rows(w, 30, static_cast<uint32_t>(w));
        const Bytes strip = EncodeStrip(rows, w, mode, fill);
        ASSERT_EQ(DecodeStrip(strip, rows.size(), w, mode, fill), rows);
      }
}

TEST(CCITT, ModifiedHuffmanRowsStartOnAByte) {
  const int w = 37;
  const auto rows = Rows(w, 14, 5);
  Bytes joined;
  for (const Bytes& r : rows) {
    // Each row is encoded as its own strip. Equality with the joined strip means rows carry no
    // state between them and each ends on a byte boundary.
    const Bytes one = EncodeStrip({r}, w, TQXFaxMode::ModifiedHuffman, 1);
    joined.insert(joined.end(), one.begin(), one.end());
  }
  EXPECT_EQ(EncodeStrip(rows, w, TQXFaxMode::ModifiedHuffman, 1), joined);
}

TEST(CCITT, Group4StripEndsWithEndOfBlockPaddedToAByte) {
  const int w = 45;
  const auto rows = Rows(w, 3, 8);
  const Bytes s = EncodeStrip(rows, w, TQXFaxMode::Group4, 1);
  // The last 24 code bits are two end-of-line codes; only zeros follow.
  size_t lastOne = s.size() * 8;
  while (lastOne > 0 && !((s[(lastOne - 1) / 8] >> (7 - (lastOne - 1) % 8)) & 1)) --lastOne;
  // The loop above scans back from the end for the last set bit. The 24 bits before it hold two
  // 12-bit codes, each eleven zeros and a one, hence the ones at lastOne - 13 and lastOne - 1.
  // Fewer than 8 zero bits may follow.
  ASSERT_GE(lastOne, 24u);
  EXPECT_LT(s.size() * 8 - lastOne, 8u);
  auto bit = [&](size_t i) { return (s[i / 8] >> (7 - i % 8)) & 1; };
  for (size_t i = lastOne - 24; i < lastOne; ++i)
    EXPECT_EQ(bit(i), (i == lastOne - 13 || i == lastOne - 1) ? 1 : 0) << i;
}

TEST(CCITT, DamagedStripsNeverReadPastTheirBytes) {
  const int w = 1001;
  const auto rows = Rows(w, 20, 6);
  std::mt19937 rng(12);
  for (TQXFaxMode mode : kModes) {
    SCOPED_TRACE(Name(mode));
    const Bytes s = EncodeStrip(rows, w, mode, 1);
    // Cut anywhere: rows still come out, and rows past the data are white.
    // The same with random bytes changed must merely stay in bounds.
    for (size_t cut : {size_t{0}, size_t{1}, size_t{3}, s.size() / 2, s.size() - 1}) {
      Bytes part(s.begin(), s.begin() + static_cast<long>(cut));
      // Pass 0 decodes the clean cut. Pass 1 then overwrites about one byte in five of the same
      // buffer in place, so pass 0 must run first.
      for (int k = 0; k < 2; ++k) {
        if (k == 1)
          for (auto& b : part)
            if (rng() % 5 == 0) b = static_cast<uint8_t>(rng());
        // Five more rows than were encoded are requested, so the last row always lies past the
        // data.
        const auto out = DecodeStrip(part, rows.size() + 5, w, mode, 1);
        if (k == 0) {
          EXPECT_EQ(out.back(), Bytes(RowBytes(w), 0));  // inverted: white reads as zeros
        }
      }
    }
  }
  // Pure noise, including long zero runs that look like end-of-line codes.
  for (int i = 0; i < 200; ++i) {
    Bytes noise(1 + rng() % 200);
    // About one byte in three is zero, which makes long zero runs. Width and fill order vary per
    // strip, and only staying in bounds is checked.
    for (auto& b : noise) b = static_cast<uint8_t>(rng() % 3 ? rng() : 0);
    for (TQXFaxMode mode : kModes) DecodeStrip(noise, 10, 1 + static_cast<int>(rng() % 3000), mode, 1 + i % 2);
  }
}

}  // namespace
