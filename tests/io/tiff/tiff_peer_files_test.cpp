// The images of libtiff's own test suite, many of them from producers other
// than libtiff (fax machines and scanner software, old-style JPEG and
// pre-6.0 LZW writers), kept in tests/io/peer with libtiff's license and
// decoded by our reader and by libtiff. Pages within our compression set
// and sample formats match libtiff's decode of the stored samples exactly,
// in the pixel format the page loads in; pages that load as colours from a
// palette match libtiff's RGBA conversion exactly, JPEG pages within 2 per
// channel (the two YCbCr to RGB conversions round differently); pages
// outside the set are refused with a reason that names what is missing.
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
  int tolerance = 0;    // Rgba: per channel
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
    EXPECT_LE(worst, c.tolerance) << "at " << worstX << "," << worstY;
    return;
  }
  // libtiff's stored samples of the whole page, against ours pixel by
  // pixel in the pixel format the page was loaded in.
  ASSERT_EQ(Shell(Oracle() + " samples " + Q(file) + " " + Q(dir / "smp.raw")), 0);
  const Bytes want = ReadFile(dir / "smp.raw");
  std::ifstream meta(dir / "smp.raw.meta");
  unsigned mw = 0, mh = 0, bps = 0, spp = 0, photometric = 0, extra = 0, extraType = 0;
  meta >> mw >> mh >> bps >> spp >> photometric >> extra >> extraType;
  ASSERT_TRUE(meta) << "no layout from the oracle";
  ASSERT_EQ(int(mw), w);
  ASSERT_EQ(int(mh), h);
  const size_t rowBytes = (size_t(w) * spp * bps + 7) / 8;
  ASSERT_EQ(want.size(), rowBytes * h);
  auto sample = [&](const uint8_t* row, size_t i) -> unsigned {  // sample i of a stored row
    if (bps == 16) return unsigned(row[2 * i]) | unsigned(row[2 * i + 1]) << 8;  // host order: little-endian
    if (bps == 8) return row[i];
    const size_t bit = i * bps;
    return (row[bit / 8] >> (8 - bps - bit % 8)) & ((1u << bps) - 1);
  };
  const TQXPixelFormat pf = bmp.GetPixelFormat();
  TQXBitmap* alpha = extra > 0 ? d->Alpha.get() : nullptr;
  std::string firstBad;
  for (int y = 0; y < h && firstBad.empty(); ++y) {
    const uint8_t* ref = want.data() + size_t(y) * rowBytes;
    const auto* got = static_cast<const uint8_t*>(bmp.GetScanLine(y));
    const auto* a = alpha ? static_cast<const uint8_t*>(alpha->GetScanLine(y)) : nullptr;
    for (int x = 0; x < w && firstBad.empty(); ++x) {
      const size_t s0 = size_t(x) * spp;
      std::vector<unsigned> ours, theirs;
      switch (pf) {
        case qx1g:
          // Set bits are white; stored white-is-zero pages have them clear.
          ours = {unsigned((got[x / 8] >> (7 - x % 8)) & 1)};
          theirs = {sample(ref, s0) ^ (photometric == 0 ? 1u : 0u)};
          break;
        case qx8p:
        case qx8g:
          ours = {got[x]};
          theirs = {sample(ref, s0)};
          break;
        case qx16g:
          ours = {unsigned(got[2 * x]) | unsigned(got[2 * x + 1]) << 8};
          theirs = {sample(ref, s0)};
          break;
        case qx24RGB:
          ours = {got[3 * x + 2], got[3 * x + 1], got[3 * x]};
          if (spp - extra >= 3) {
            theirs = {sample(ref, s0), sample(ref, s0 + 1), sample(ref, s0 + 2)};
          } else {  // gray, shown as RGB
            const unsigned g = photometric == 0 ? 255 - sample(ref, s0) : sample(ref, s0);
            theirs = {g, g, g};
          }
          break;
        case qx48RGB: {
          const auto* p = reinterpret_cast<const TRGB48*>(got) + x;
          ours = {p->r, p->g, p->b};
          theirs = {sample(ref, s0), sample(ref, s0 + 1), sample(ref, s0 + 2)};
          break;
        }
        default:
          FAIL() << "pixel format " << int(pf);
      }
      if (a) {
        const unsigned al = sample(ref, s0 + spp - 1);
        // Colours stored premultiplied by alpha come out straight: taken
        // back to premultiplied, they are the stored ones within rounding.
        if (extraType == 1 && pf == qx24RGB)
          for (size_t k = 0; k < 3; ++k) {
            const unsigned pre = ours[k] * al / 255;
            ours[k] = pre + 1 == theirs[k] ? theirs[k] : pre;
          }
        ours.push_back(a[x]);
        theirs.push_back(al);
      }
      if (ours != theirs) firstBad = "row " + std::to_string(y) + " column " + std::to_string(x);
    }
  }
  EXPECT_EQ(firstBad, "") << "first pixel that differs (pixel format " << int(pf) << ")";
  if (extra > 0) {
    EXPECT_NE(alpha, nullptr) << "the page's alpha channel was not read";
  }
}

const PeerCase kCases[] = {
    {"testfax4.tiff", Expect::Samples, nullptr},
    {"miniswhite-1c-1b.tiff", Expect::Samples, nullptr},
    {"lzw-single-strip.tiff", Expect::Samples, nullptr},
    {"quad-lzw-compat.tiff", Expect::Samples, nullptr},
    {"minisblack-1c-8b.tiff", Expect::Samples, nullptr},
    {"minisblack-1c-16b.tiff", Expect::Samples, nullptr},
    {"minisblack-2c-8b-alpha.tiff", Expect::Samples, nullptr},
    // Palettes of 1 and 4 bits load as colours: libtiff's RGBA, exactly.
    {"palette-1c-1b.tiff", Expect::Rgba, nullptr, 0},
    {"palette-1c-4b.tiff", Expect::Rgba, nullptr, 0},
    {"palette-1c-8b.tiff", Expect::Samples, nullptr},
    {"rgb-3c-8b.tiff", Expect::Samples, nullptr},
    {"rgb-3c-16b.tiff", Expect::Samples, nullptr},
    {"32bpp-None.tiff", Expect::Samples, nullptr},
    {"32bpp-None-jpeg.tiff", Expect::Samples, nullptr},
    {"custom_dir_EXIF_GPS.tiff", Expect::Samples, nullptr},
    {"deflate-last-strip-extra-data.tiff", Expect::Samples, nullptr},
    {"tiff_with_subifd_chain.tif", Expect::Samples, nullptr},
    {"test_two_ifds.tif", Expect::Samples, nullptr},
    {"test_ifd_loop_to_self.tif", Expect::Samples, nullptr},
    {"test_ifd_loop_to_first.tif", Expect::Samples, nullptr},
    {"test_ifd_loop_subifd.tif", Expect::Samples, nullptr},
    {"ojpeg_chewey_subsamp21_multi_strip.tiff", Expect::Rgba, nullptr, 2},
    {"ojpeg_zackthecat_subsamp22_single_strip.tiff", Expect::Rgba, nullptr, 2},
    {"ojpeg_single_strip_no_rowsperstrip.tiff", Expect::Rgba, nullptr, 2},
    {"quad-tile.jpg.tiff", Expect::Rgba, nullptr, 2},
    {"logluv-3c-16b.tiff", Expect::Refused, "SGILog"},
    {"webp_lossless_rgba_alpha_fully_opaque.tif", Expect::Refused, "WebP"},
    {"test_float64_predictor2_le_lzw.tif", Expect::Refused, "64 bits"},
    {"test_float64_predictor2_be_lzw.tif", Expect::Refused, "64 bits"},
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
