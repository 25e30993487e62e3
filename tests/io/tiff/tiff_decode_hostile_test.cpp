// Files that must fail cleanly (or decode what is there) without reading or
// writing out of bounds: ASan and UBSan watch every case.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>

#include "core/stream.h"
#include "io/codecs/ccitt.h"
#include "io/codecs/codec.h"
#include "io/codecs/packbits.h"
#include "io/jpeg/jpeg_io.h"
#include "tests/io/tiff/tiff_decode_test_util.h"

using qxtest::BuildTiff;
using qxtest::DecodeTiff;
using qxtest::JpegOf;
using qxtest::TPage;

namespace {

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in) {
  uLongf n = compressBound(in.size());
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, in.data(), in.size(), 6);
  out.resize(n);
  return out;
}

std::vector<uint8_t> Encode(uint16_t scheme, const std::vector<uint8_t>& rows, int width, int rowBytes) {
  TQXCodecSetup s;
  s.Width = width;
  s.RowBytes = rowBytes;
  auto enc = QXFindCodec(scheme)->NewEncoder(s);
  qx::TQXMemoryStream out;
  enc->Begin(out);
  for (size_t at = 0; at + rowBytes <= rows.size(); at += rowBytes) enc->EncodeRow(rows.data() + at);
  enc->Finish();
  return out.Bytes();
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 13);
  return v;
}

// An 8 x 8 RGB page of the given compression and blocks.
TPage Rgb(int compression, std::vector<uint8_t> block) {
  TPage p;
  p.Width = p.Height = 8;
  p.Samples = 3;
  p.Photometric = 2;
  p.Compression = compression;
  p.Blocks = {std::move(block)};
  return p;
}

TEST(TiffDecodeHostile, PagesWeCannotDecodeFaithfullyAreRefused) {
  const std::vector<uint8_t> raw = Pattern(8 * 8 * 3);
  std::vector<uint8_t> corrupt = Deflate(raw);
  for (size_t i = 2; i < corrupt.size(); ++i) corrupt[i] = 0xFF;  // Z_DATA_ERROR after a valid header
  struct Case { const char* what; TPage page; };
  std::vector<Case> cases = {
      {"zstd", Rgb(50000, raw)},
      {"LZMA", Rgb(34925, raw)},
      {"LERC", Rgb(34887, raw)},
      {"deflate with corrupt data", Rgb(8, corrupt)},
      {"floating-point predictor", Rgb(8, Deflate(raw)).Add(317, 3, {3})},
      {"YCbCr 3 x 1", Rgb(1, raw).Add(262, 3, {6}).Add(530, 3, {3, 1})},
      {"fax codec on 8-bit samples", Rgb(4, raw)},
  };
  {
    TPage p;  // 11 planar samples
    p.Width = p.Height = 2;
    p.Samples = 11;
    p.Photometric = 2;
    p.Add(284, 3, {2});
    for (int k = 0; k < 11; ++k) p.Blocks.push_back(std::vector<uint8_t>(4, uint8_t(k)));
    cases.push_back({"11 planes", p});
  }
  {
    TPage p;  // 16-bit palette
    p.Bits = 16;
    p.Photometric = 3;
    p.Blocks = {{0, 0}};
    p.Add(320, 3, std::vector<uint32_t>(3 * 65536, 0));
    cases.push_back({"16-bit palette", p});
  }
  {
    TPage p;  // predictor on 4-bit samples
    p.Bits = 4;
    p.Width = 4;
    p.Compression = 8;
    p.Blocks = {Deflate({0x12, 0x34})};
    p.Add(317, 3, {2});
    cases.push_back({"predictor on 4-bit samples", p});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = DecodeTiff(BuildTiff(c.page));
    EXPECT_FALSE(d->Ok);
  }
  // The same pages with a compression we know do decode.
  EXPECT_TRUE(DecodeTiff(BuildTiff(Rgb(8, Deflate(raw))))->Ok);
  EXPECT_TRUE(DecodeTiff(BuildTiff(Rgb(1, raw)))->Ok);
}

TEST(TiffDecodeHostile, EveryTruncationOfEveryCodecFailsOrDecodesCleanly) {
  const std::vector<uint8_t> rgb = Pattern(8 * 8 * 3);
  std::vector<TPage> pages = {Rgb(1, rgb), Rgb(5, Encode(5, rgb, 8, 24)), Rgb(8, Deflate(rgb)),
                              Rgb(32773, Encode(32773, rgb, 8, 24))};
  pages.push_back(Rgb(5, Encode(5, rgb, 8, 24)).Add(317, 3, {2}));
  {
    TPage g4;  // bilevel Group 4
    g4.Width = 40;
    g4.Height = 8;
    g4.Bits = 1;
    g4.Photometric = 0;
    g4.Compression = 4;
    g4.Blocks = {Encode(4, Pattern(5 * 8), 40, 5)};
    pages.push_back(g4);
  }
  {
    TPage j = Rgb(7, JpegOf(16, 16));  // JPEG tiles of a 20 x 12 page
    j.Width = 20;
    j.Height = 12;
    j.Photometric = 6;
    j.TileWidth = j.TileLength = 16;
    j.Blocks = {JpegOf(16, 16), JpegOf(16, 16)};
    pages.push_back(j);
  }
  {
    TPage y = Rgb(1, Pattern(5 * 4 * 3));  // YCbCr 2 x 2
    y.Photometric = 6;
    y.Add(530, 3, {2, 2});
    pages.push_back(y);
  }
  {
    TPage t;  // 12-bit, odd width
    t.Width = 5;
    t.Height = 3;
    t.Bits = 12;
    t.Blocks = {Pattern(8 * 3)};
    pages.push_back(t);
  }
  {
    TPage pl = Rgb(5, {});  // planar LZW with predictor
    pl.Add(284, 3, {2}).Add(317, 3, {2});
    pl.Blocks.clear();
    for (int k = 0; k < 3; ++k) pl.Blocks.push_back(Encode(5, Pattern(64), 8, 8));
    pages.push_back(pl);
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t> whole = BuildTiff(pages[i]);
    EXPECT_TRUE(DecodeTiff(whole)->Ok);
    // The data comes first in these files: cutting the directory off fails,
    // cutting the data short behind a moved directory must not crash.
    for (size_t len = 0; len < whole.size(); ++len) {
      std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len));
      DecodeTiff(cut);
    }
    TPage shortData = pages[i];
    for (auto& b : shortData.Blocks) b.resize(b.size() / 2);
    DecodeTiff(BuildTiff(shortData));
    TPage noise = pages[i];
    for (auto& b : noise.Blocks)
      for (size_t k = 0; k < b.size(); ++k) b[k] = uint8_t(b[k] ^ (k * 37 + 11));
    DecodeTiff(BuildTiff(noise));
  }
}

TEST(TiffDecodeHostile, JpegBlockOfAnotherSizeThanTheTileStaysInside) {
  // 64 x 64 JPEG images in 16 x 16 tiles of a 20 x 20 page are refused
  // before decompressing (as libtiff does); a JPEG smaller than its tile
  // fills what it has.
  for (int jw : {64, 8}) {
    SCOPED_TRACE(jw);
    TPage p;
    p.Width = p.Height = 20;
    p.Samples = 3;
    p.Photometric = 6;
    p.Compression = 7;
    p.TileWidth = p.TileLength = 16;
    for (int i = 0; i < 4; ++i) p.Blocks.push_back(JpegOf(jw, jw));
    auto d = DecodeTiff(BuildTiff(p));
    ASSERT_EQ(d->Ok, jw < 16);
    if (!d->Ok) continue;
    EXPECT_EQ(d->Bitmap.GetWidth(), 20);
    const TRGB px = d->Bitmap.GetPixels_qx24RGB(1, 1);
    EXPECT_NEAR(px.r, 90, 6);
  }
}

TEST(TiffDecodeHostile, OldJpegBoundsEveryLength) {
  const std::vector<uint8_t> jpg = JpegOf(16, 8);
  struct Case { const char* what; uint32_t at, len; bool ok; };
  const Case cases[] = {
      {"the whole stream", 8, uint32_t(jpg.size()), true},
      {"length past the end", 8, 0x7FFFFFFF, true},
      // An interchange pointer that leads nowhere useful is read within the
      // file only; the strip, a whole JPEG image itself, still decodes.
      {"offset past the end", 0x7FFFFFF0, 100, true},
      {"offset into the directory", uint32_t(8 + jpg.size() + 40), 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPage p;
    p.Width = 16;
    p.Height = 8;
    p.Samples = 3;
    p.Photometric = 6;
    p.Compression = 6;
    p.Blocks = {jpg};
    p.Add(513, 4, {c.at}).Add(514, 4, {c.len});
    auto d = DecodeTiff(BuildTiff(p));
    EXPECT_EQ(d->Ok, c.ok);
    if (c.ok) {
      EXPECT_NEAR(d->Bitmap.GetPixels_qx24RGB(0, 7).g, 28, 6);
    }
  }
  // Tables at JPEGInterchangeFormat and strips that are no JPEG at all.
  TPage p;
  p.Width = 16;
  p.Height = 8;
  p.Samples = 3;
  p.Photometric = 6;
  p.Compression = 6;
  p.Blocks = {{0xFF, 0xD8, 0xFF, 0xDB, 0xFF, 0xFF}, {1, 2, 3}};
  p.RowsPerStrip = 4;
  p.Add(513, 4, {8}).Add(514, 4, {6});
  EXPECT_FALSE(DecodeTiff(BuildTiff(p))->Ok);
}

}  // namespace
