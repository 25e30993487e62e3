// Files that other producers wrote (fax machines and scanner software,
// old-style JPEG and pre-6.0 LZW writers), kept in tests/io/peer with their
// license, decoded by our reader and by libtiff. Pages within our compression
// set match libtiff's own decode of the stored samples exactly; JPEG pages
// match libtiff's RGBA conversion within 2 per channel (the two YCbCr to RGB
// conversions round differently); pages outside the set are refused with a
// reason that names what is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "tests/io/codecs/codec_test_util.h"
#include "tests/io/tiff/tiff_decode_test_util.h"
#include "core/stream.h"
#include "io/codecs/ccitt.h"

using namespace qxtest;

namespace {

const std::filesystem::path kPeer = std::filesystem::path(QX_SOURCE_DIR) / "tests/io/peer";

enum class Expect { Samples, Rgba, Refused };

struct PeerCase {
  const char* file;
  Expect expect;
  const char* refusal;  // Refused: a word the reason must contain
};
void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.file; }

class PeerFiles : public ::testing::TestWithParam<PeerCase> {};

// libtiff's decode of every strip, concatenated: the page's stored samples.
Bytes LibtiffSamples(const std::filesystem::path& file, const std::filesystem::path& dir, unsigned& photometric) {
  EXPECT_EQ(Shell(Oracle() + " dump " + Q(file) + " " + Q(dir / "s")), 0) << file;
  std::ifstream meta(dir / "s.meta");
  unsigned v[10];
  for (unsigned& x : v) meta >> x;
  meta >> photometric;
  Bytes all;
  for (const Bytes& b : ReadBlocks(dir / "s.dec")) all.insert(all.end(), b.begin(), b.end());
  return all;
}

TEST_P(PeerFiles, DecodeAsLibtiffDoes) {
  const PeerCase& c = GetParam();
  const auto file = kPeer / c.file;
  const Bytes bytes = ReadFile(file);
  ASSERT_FALSE(bytes.empty()) << file;
  auto d = DecodeTiff(bytes, true);
  if (c.expect == Expect::Refused) {
    EXPECT_FALSE(d->Ok);
    EXPECT_NE(d->Reason.find(c.refusal), std::string::npos) << d->Reason;
    return;
  }
  ASSERT_TRUE(d->Ok) << d->Reason;
  TQXBitmap& bmp = d->Bitmap;
  const int w = bmp.GetWidth(), h = bmp.GetHeight();
  const auto dir = ScratchDir(std::string("peer_") + c.file);
  if (c.expect == Expect::Rgba) {
    ASSERT_EQ(Shell(Oracle() + " rgba " + Q(file) + " " + Q(dir / "p.rgba")), 0);
    const Bytes want = ReadFile(dir / "p.rgba");
    ASSERT_EQ(want.size(), size_t(w) * h * 4);
    ASSERT_EQ(bmp.GetPixelFormat(), qx24RGB);
    int worst = 0, worstX = 0, worstY = 0;
    for (int y = 0; y < h; ++y) {
      const auto* row = static_cast<const uint8_t*>(bmp.GetScanLine(y));
      for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          const int diff = std::abs(int(row[x * 3 + 2 - ch]) - int(want[(size_t(y) * w + x) * 4 + ch]));
          if (diff > worst) worst = diff, worstX = x, worstY = y;
        }
    }
    EXPECT_LE(worst, 2) << "at " << worstX << "," << worstY;
    return;
  }
  unsigned photometric = 0;
  const Bytes want = LibtiffSamples(file, dir, photometric);
  const TQXPixelFormat pf = bmp.GetPixelFormat();
  const size_t rowBytes = pf == qx1g ? (size_t(w) + 7) / 8 : pf == qx8g ? size_t(w) : size_t(w) * 3;
  ASSERT_EQ(want.size(), rowBytes * h);
  int firstBad = -1;
  for (int y = 0; y < h && firstBad < 0; ++y) {
    Bytes got(static_cast<const uint8_t*>(bmp.GetScanLine(y)),
              static_cast<const uint8_t*>(bmp.GetScanLine(y)) + rowBytes);
    Bytes ref(want.begin() + long(y * rowBytes), want.begin() + long((y + 1) * rowBytes));
    if (pf == qx1g) {
      // Our bilevel rows have white as set bits; stored white-is-zero rows
      // have it clear.
      if (photometric == 0)
        for (auto& b : ref) b = uint8_t(~b);
      if (w % 8) {
        got.back() &= uint8_t(0xFF << (8 - w % 8));
        ref.back() &= uint8_t(0xFF << (8 - w % 8));
      }
    } else if (pf == qx24RGB) {
      for (size_t x = 0; x < size_t(w); ++x) std::swap(got[x * 3], got[x * 3 + 2]);
    }
    if (got != ref) firstBad = y;
  }
  EXPECT_EQ(firstBad, -1) << "first row that differs";
}

const PeerCase kCases[] = {
    {"testfax4.tiff", Expect::Samples, nullptr},
    {"miniswhite-1c-1b.tiff", Expect::Samples, nullptr},
    {"lzw-single-strip.tiff", Expect::Samples, nullptr},
    {"quad-lzw-compat.tiff", Expect::Samples, nullptr},
    {"ojpeg_chewey_subsamp21_multi_strip.tiff", Expect::Rgba, nullptr},
    {"ojpeg_zackthecat_subsamp22_single_strip.tiff", Expect::Rgba, nullptr},
    {"ojpeg_single_strip_no_rowsperstrip.tiff", Expect::Rgba, nullptr},
    {"logluv-3c-16b.tiff", Expect::Refused, "SGILog"},
    {"webp_lossless_rgba_alpha_fully_opaque.tif", Expect::Refused, "WebP"},
    {"test_float64_predictor2_le_lzw.tif", Expect::Refused, "64"},
};

INSTANTIATE_TEST_SUITE_P(Peer, PeerFiles, ::testing::ValuesIn(kCases), [](const auto& i) {
  std::string n = i.param.file;
  n = n.substr(0, n.find('.'));
  std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
  return n;
});

// Two fax files where libtiff (4.5) is no reference. Its regression file
// for one-dimensional Group 3 without end-of-line codes decodes with
// warnings from its fourth strip on and comes out white from row 110; its
// RGBA interface refuses the page. Each strip holds 37 rows and nothing
// else: the rows we decode, coded again without end-of-line codes, give back
// every stored strip byte for byte, which no other decode can (the codes are
// prefix-free).
TEST(PeerFaxFiles, OneDimensionalWithoutEndOfLinesGivesBackEveryStrip) {
  const auto file = kPeer / "testfax3_bug54_1dnoEOL.tif";
  const auto dir = ScratchDir("peer_fax_noeol");
  auto d = DecodeTiff(ReadFile(file), true);
  ASSERT_TRUE(d->Ok) << d->Reason;
  TQXBitmap& bmp = d->Bitmap;
  const int w = bmp.GetWidth(), h = bmp.GetHeight();
  ASSERT_EQ(bmp.GetPixelFormat(), qx1g);
  unsigned photometric = 0;
  const Bytes libtiff = LibtiffSamples(file, dir, photometric);
  const size_t rb = (size_t(w) + 7) / 8;
  for (int y = 0; y < 110; ++y) {
    const auto* got = static_cast<const uint8_t*>(bmp.GetScanLine(y));
    for (size_t i = 0; i < rb; ++i) ASSERT_EQ(uint8_t(~got[i]), libtiff[y * rb + i]) << "row " << y;
  }
  const auto stored = ReadBlocks(dir / "s.raw");
  const int rps = 37;
  ASSERT_EQ(stored.size(), size_t((h + rps - 1) / rps));
  TQXFaxEncoder enc(w, TQXFaxMode::Group3_1D, 1);
  TQXFaxLayout layout;
  layout.RowEOL = false;
  layout.EndEOLs = 0;
  enc.SetLayout(layout);
  Bytes row(rb);
  for (size_t s = 0; s < stored.size(); ++s) {
    qx::TQXMemoryStream ms;
    enc.Begin(ms);
    for (int y = int(s) * rps; y < std::min(h, int(s + 1) * rps); ++y) {
      const auto* src = static_cast<const uint8_t*>(bmp.GetScanLine(y));
      for (size_t i = 0; i < rb; ++i) row[i] = uint8_t(~src[i]);  // the encoder takes set bits as black
      ASSERT_TRUE(enc.EncodeRow(row.data()));
    }
    ASSERT_TRUE(enc.Finish());
    EXPECT_EQ(ms.Bytes(), stored[s]) << "strip " << s;
  }
}

// libtiff's regression file for a run buffer overflow: a 32-pixel row coded
// as a white run of 0 and then 32 runs of one pixel, and the next row the
// same shifted by one. libtiff stops at row 0 ("Buffer overflow") and
// leaves both rows white; the codes are plain T.4 and say checkerboard.
TEST(PeerFaxFiles, RowOfOnePixelRunsIsACheckerboard) {
  auto d = DecodeTiff(ReadFile(kPeer / "testfax3_bug_513.tiff"), true);
  ASSERT_TRUE(d->Ok) << d->Reason;
  ASSERT_EQ(d->Bitmap.GetPixelFormat(), qx1g);
  ASSERT_EQ(d->Bitmap.GetWidth(), 32);
  ASSERT_EQ(d->Bitmap.GetHeight(), 2);
  for (int y = 0; y < 2; ++y) {
    const auto* r = static_cast<const uint8_t*>(d->Bitmap.GetScanLine(y));
    // Set bits are white: row 0 starts black, row 1 white.
    EXPECT_EQ(Bytes(r, r + 4), Bytes(4, y == 0 ? 0x55 : 0xAA)) << "row " << y;
  }
}

}  // namespace
