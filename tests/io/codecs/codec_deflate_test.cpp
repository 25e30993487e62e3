/*
 * Tests for the zlib-format codecs and the horizontal predictor. The codecs covered are the row
 * and whole-block encoders and decoders that QXFindCodec returns by scheme number, plus the
 * bounded QXInflateBlock. Results are checked against zlib itself and, for the whole-strip
 * encoder, against Python's zlib. Damaged, truncated, oversized and empty inputs must return a
 * bounded result rather than throw or overrun.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <random>

#include "tests/io/codecs/codec_test_util.h"
#include "core/stream.h"
#include "io/codecs/codec.h"
#include "io/codecs/deflate.h"
#include "io/codecs/predictor.h"

using qxtest::Bytes;

namespace {

// Sizes the output with compressBound, the worst case for this input, then shrinks it to the
// length compress2 reports in n.
Bytes Compress(const Bytes& data, int level = Z_DEFAULT_COMPRESSION) {
  uLongf n = compressBound(data.size());
  Bytes out(n);
  EXPECT_EQ(compress2(out.data(), &n, data.data(), data.size(), level), Z_OK);
  out.resize(n);
  return out;
}

TEST(Deflate, RowEncoderAndBothDecodersRoundTrip) {
  const Bytes px = qxtest::PhotoLike(123, 37, 3, 4);
  TQXCodecSetup setup;
  setup.RowBytes = 123 * 3;
  // The three level choices map to zlib levels 1, default and 9, as the checks after the loop
  // confirm.
  for (int zip : {0, 1, 2}) {
    SCOPED_TRACE("level choice " + std::to_string(zip));
    setup.ZipLevel = QXZipLevel(zip);
    // Scheme 8 encodes row by row and scheme 32946 decodes row by row. Each must read the other's
    // strips, and QXInflateBlock must read them whole.
    auto enc = QXFindCodec(8)->NewEncoder(setup);
    qx::TQXMemoryStream ms;
    ASSERT_TRUE(enc->Begin(ms));
    for (int y = 0; y < 37; ++y) ASSERT_TRUE(enc->EncodeRow(px.data() + y * setup.RowBytes));
    ASSERT_TRUE(enc->Finish());
    const Bytes strip = ms.Bytes();

    Bytes whole(px.size());
    // The output buffer holds exactly the image, so the full count shows nothing was lost.
    EXPECT_EQ(QXInflateBlock(strip.data(), strip.size(), whole.data(), whole.size()), px.size());
    EXPECT_EQ(whole, px);

    auto dec = QXFindCodec(32946)->NewDecoder(setup);
    ASSERT_TRUE(dec->Begin(strip.data(), strip.size()));
    Bytes rows(px.size());
    for (int y = 0; y < 37; ++y) ASSERT_TRUE(dec->DecodeRow(rows.data() + y * setup.RowBytes));
    EXPECT_EQ(rows, px);
  }
  EXPECT_EQ(QXZipLevel(0), 1);
  EXPECT_EQ(QXZipLevel(1), Z_DEFAULT_COMPRESSION);
  EXPECT_EQ(QXZipLevel(2), 9);
}

TEST(Deflate, DamagedStreamsEndTheDataWithoutThrowing) {
  Bytes data(5000);
  // A repeating byte pattern compresses well, so cutting the stream loses output.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
  const Bytes z = Compress(data);
  Bytes corrupt = z;
  // Flipping bits in the middle leaves the header valid, so the damage is found only while
  // inflating.
  corrupt[z.size() / 2] ^= 0x5A;
  struct Case {
    const char* name;
    Bytes in;
  } cases[] = {
      {"cut short", Bytes(z.begin(), z.begin() + static_cast<long>(z.size() / 2))},
      {"corrupt", corrupt},
      {"not zlib at all", Bytes{1, 2, 3, 4, 5}},
      {"empty", Bytes{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size heap copy of at least one byte, so any over-read falls outside it.
    std::unique_ptr<uint8_t[]> in(new uint8_t[c.in.size() ? c.in.size() : 1]);
    std::copy(c.in.begin(), c.in.end(), in.get());
    // The 0xEE prefill shows which bytes were written. The check below requires every byte past
    // the produced count to be zeroed.
    Bytes out(data.size(), 0xEE);
    const size_t n = QXInflateBlock(in.get(), c.in.size(), out.data(), out.size());
    // No damaged input may produce the full 5000 bytes.
    ASSERT_LT(n, data.size());
    // What a cut stream produced is right; a corrupt one may differ before
    // zlib notices.
    if (c.in.size() < z.size() && c.in.size() > 2) {
      // This applies to the cut stream and to the five-byte input; for the latter it holds
      // trivially if nothing was produced.
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(n), data.begin()));
    }
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(n), out.end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST(Deflate, InflationStopsWhenTheRowsAreFull) {
  // 200 MB of zeros in a few hundred kilobytes: only the 4 KB the strip's
  // rows need are produced, however much the stream holds.
  z_stream zs{};
  // Builds a stream of 200 one-mebibyte blocks of zeros. The output buffer doubles whenever less
  // than 64 KiB of it remains.
  ASSERT_EQ(deflateInit(&zs, 9), Z_OK);
  Bytes zeros(1 << 20, 0), z(1 << 20);
  size_t zlen = 0;
  for (int i = 0; i < 200; ++i) {
    zs.next_in = zeros.data();
    zs.avail_in = static_cast<uInt>(zeros.size());
    do {
      if (z.size() - zlen < 65536) z.resize(z.size() * 2);
      zs.next_out = z.data() + zlen;
      zs.avail_out = static_cast<uInt>(z.size() - zlen);
      // Only the last block finishes the stream. On that block the loop repeats while deflate
      // fills the output completely, since more output may be pending.
      deflate(&zs, i == 199 ? Z_FINISH : Z_NO_FLUSH);
      zlen = z.size() - zs.avail_out;
    } while (zs.avail_in > 0 || (i == 199 && zs.avail_out == 0));
  }
  deflateEnd(&zs);
  Bytes out(4096, 0xEE);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(QXInflateBlock(z.data(), zlen, out.data(), out.size()), out.size());
  // The time limit fails if the decoder inflates the whole 200 MB instead of stopping at 4096
  // bytes.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  EXPECT_EQ(out, Bytes(4096, 0));
}

// What zlib alone makes of a block: the answer the whole-block decoder must
// keep whichever library does the work.
struct ZlibAnswer {
  // False only when zlib reported a real error; partial output still counts as ok.
  bool ok;
  size_t produced;
  Bytes out;
};
// Makes one inflate call with Z_FINISH into a buffer of outSize bytes. Window bits of 15 expect
// the zlib header and trailer.
ZlibAnswer ZlibInflate(const Bytes& in, size_t outSize) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15), Z_OK);
  ZlibAnswer a{true, 0, Bytes(outSize)};
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = a.out.data();
  zs.avail_out = static_cast<uInt>(outSize);
  const int r = inflate(&zs, Z_FINISH);
  a.produced = outSize - zs.avail_out;
  // Z_BUF_ERROR, caused by full output or exhausted input, counts as success with whatever was
  // produced. The decoder under test must therefore return true in those cases too.
  a.ok = r == Z_OK || r == Z_STREAM_END || r == Z_BUF_ERROR;
  inflateEnd(&zs);
  return a;
}

TEST(Deflate, WholeBlockDecoderAnswersAsZlibDoes) {
  const Bytes px = qxtest::PhotoLike(97, 31, 3, 9);
  const Bytes z = Compress(px);
  Bytes trailing = z;
  trailing.insert(trailing.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  Bytes badSum = z;
  badSum.back() ^= 0x01;  // only the Adler-32 check differs
  Bytes corrupt = z;
  for (size_t i = z.size() / 3; i < z.size() / 3 + 8; ++i) corrupt[i] ^= 0xA5;
  Bytes dict = {0x78, 0xBB, 0, 0, 0, 1};  // asks for a preset dictionary
  struct Case {
    const char* name;
    Bytes in;
    size_t outSize;
  } cases[] = {
      {"exactly the block", z, px.size()},
      {"more than the block holds", z, px.size() - 1000},
      {"less than the block", z, px.size() + 777},
      {"cut short", Bytes(z.begin(), z.begin() + static_cast<long>(z.size() / 2)), px.size()},
      {"bytes after the stream", trailing, px.size()},
      {"wrong check sum", badSum, px.size()},
      {"corrupt", corrupt, px.size()},
      {"preset dictionary", dict, px.size()},
      {"empty", Bytes{}, 64},
  };
  for (uint16_t scheme : {8, 32946}) {
    // One decoder for all the blocks, as a page uses it.
    auto dec = QXFindCodec(scheme)->NewBlockDecoder(TQXCodecSetup{});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", scheme " + std::to_string(scheme));
      const ZlibAnswer want = ZlibInflate(c.in, c.outSize);
      std::unique_ptr<uint8_t[]> in(new uint8_t[std::max<size_t>(c.in.size(), 1)]);
      std::copy(c.in.begin(), c.in.end(), in.get());
      Bytes out(c.outSize, 0xEE);
      // When zlib fails, only the returned flag is compared. Otherwise the produced count and the
      // bytes must match zlib's exactly.
      EXPECT_EQ(dec->Decode(in.get(), c.in.size(), out.data(), out.size()), want.ok);
      if (!want.ok) continue;
      ASSERT_EQ(dec->Produced(), want.produced);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(want.produced), want.out.begin()));
    }
  }
}

TEST(Deflate, WholeStripEncoderWritesStreamsZlibAndPythonRead) {
  const Bytes px = qxtest::PhotoLike(301, 83, 3, 5);
  const auto dir = qxtest::ScratchDir("deflate_block");
  size_t sizes[3] = {};
  for (int zip : {0, 1, 2}) {
    SCOPED_TRACE("level choice " + std::to_string(zip));
    TQXCodecSetup setup;
    setup.RowBytes = 301 * 3;
    setup.ZipLevel = QXZipLevel(zip);
    auto enc = QXFindCodec(32946)->NewBlockEncoder(setup);
    ASSERT_NE(enc, nullptr);
    // Prefilled with three bytes to show that Encode replaces the strip's contents.
    Bytes strip{1, 2, 3};  // replaced, not appended to
    ASSERT_TRUE(enc->Encode(px.data(), px.size(), strip));
    sizes[zip] = strip.size();
    // zlib format: the header zlib itself checks, then the stream.
    ASSERT_GE(strip.size(), 6u);
    // The first two header bytes, read as a 16-bit number, must be divisible by 31. The low nibble
    // of the first byte must name deflate, method 8.
    EXPECT_EQ((strip[0] << 8 | strip[1]) % 31, 0);
    EXPECT_EQ(strip[0] & 0x0F, 8);
    uLongf n = px.size();
    Bytes back(px.size());
    ASSERT_EQ(uncompress(back.data(), &n, strip.data(), strip.size()), Z_OK);
    EXPECT_EQ(n, px.size());
    EXPECT_EQ(back, px);
    // The same encoder again: nothing of the last strip stays in it.
    Bytes again;
    // Encoding again with the same encoder must give identical bytes.
    ASSERT_TRUE(enc->Encode(px.data(), px.size(), again));
    EXPECT_EQ(again, strip);
    // Python's zlib, a reader that is not ours.
    qxtest::WriteFile(dir / "strip.z", strip);
    qxtest::WriteFile(dir / "px.raw", px);
    // python3 exits 0 only when the decompressed strip equals the raw pixels, because
    // sys.exit(False) exits with 0.
    EXPECT_EQ(qxtest::Shell("python3 -c \"import sys, zlib; "
                            "sys.exit(zlib.decompress(open(sys.argv[1], 'rb').read()) != "
                            "open(sys.argv[2], 'rb').read())\" " +
                            qxtest::Q(dir / "strip.z") + " " + qxtest::Q(dir / "px.raw")),
              0);
  }
  // The level asked for is the level used: fastest is largest.
  EXPECT_GT(sizes[0], sizes[1]);
  // The default level and level 9 may tie, so only the fastest level must be strictly larger.
  EXPECT_GE(sizes[1], sizes[2]);
  std::filesystem::remove_all(dir);
}

TEST(Predictor, ApplyThenUndoIsTheIdentity) {
  std::mt19937 rng(2);
  struct Case {
    int samples, bits;
    bool big;
  } cases[] = {{1, 8, false}, {3, 8, false}, {4, 8, false}, {5, 8, false},
               {1, 16, false}, {3, 16, true}, {1, 16, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.samples) + " x " + std::to_string(c.bits));
    const int w = 97;
    // The row is 97 pixels times samples times bits / 8 bytes; 3 samples of 16 bits give 582
    // bytes.
    Bytes row(static_cast<size_t>(w) * c.samples * c.bits / 8);
    for (auto& b : row) b = static_cast<uint8_t>(rng());
    Bytes work = row;
    QXApplyHorizontalPredictor(work.data(), w, c.samples, c.bits, c.big);
    // With random data the predictor almost surely changes the row, so an undo that did nothing
    // could not pass.
    EXPECT_NE(work, row);
    QXUndoHorizontalPredictor(work.data(), w, c.samples, c.bits, c.big);
    EXPECT_EQ(work, row);
  }
  Bytes diffs{10, 1, 255, 2};  // 8-bit, one sample: sums modulo 256
  // Undo accumulates modulo 256: 10, then 10+1 = 11, then 11+255 = 266 → 10, then 10+2 = 12.
  QXUndoHorizontalPredictor(diffs.data(), 4, 1, 8, false);
  EXPECT_EQ(diffs, (Bytes{10, 11, 10, 12}));
}

}  // namespace
