// Old-style JPEG pages in the shapes writers used, built from JPEG images of
// each strip or tile: the tables and frame header in an interchange stream
// with the scan header leading the first strip, the tables in tags 519-521,
// no RowsPerStrip, tiles, and an interchange stream that is the whole image.
// Each must show the pixels of the block images; a damaged strip that still
// gives its rows leaves the page readable but reported damaged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "tests/io/tiff/tiff_decode_test_util.h"
#include "io/codecs/jpeg_codec.h"
#include "io/tiff/tiff_ojpeg.h"

using namespace qxtest;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int W = 72, H = 40;

// A photo-like RGB image.
Bytes Pattern(int w, int h) {
  Bytes px(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 3];
      p[0] = uint8_t(x * 3 + y);
      p[1] = uint8_t(y * 5 + ((x / 9) % 2) * 60);
      p[2] = uint8_t(200 - x - y);
    }
  return px;
}

Bytes Crop(const Bytes& px, int w, int x0, int y0, int cw, int ch) {
  Bytes out(size_t(cw) * ch * 3, 0);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x)
      for (int c = 0; c < 3; ++c) {
        const int sx = std::min(x0 + x, w - 1), sy = std::min(y0 + y, H - 1);  // edge pixels repeat
        out[(size_t(y) * cw + x) * 3 + c] = px[(size_t(sy) * w + sx) * 3 + c];
      }
  return out;
}

Bytes Jpeg(const Bytes& px, int w, int h) {
  qx::TQXMemoryStream ms;
  EXPECT_TRUE(QXJPEGEncode(px.data(), w, h, 3, 90, true, ms));
  return ms.Bytes();
}

// A JPEG image in its pieces: everything before the scan header, the scan
// header, and the entropy-coded data (without the end-of-image marker).
struct TPieces {
  Bytes Head, Scan, Data;
  Bytes Segment(uint8_t marker) const {  // the first segment with this marker in Head
    for (size_t p = 2; p + 4 <= Head.size();) {
      const size_t len = size_t(Head[p + 2]) << 8 | Head[p + 3];
      if (Head[p + 1] == marker) return Bytes(Head.begin() + long(p), Head.begin() + long(p + 2 + len));
      p += 2 + len;
    }
    return {};
  }
};
TPieces Split(const Bytes& j) {
  TPieces t;
  size_t p = 2;
  while (p + 4 <= j.size() && j[p + 1] != 0xDA) p += 2 + (size_t(j[p + 2]) << 8 | j[p + 3]);
  const size_t sosEnd = p + 2 + (size_t(j[p + 2]) << 8 | j[p + 3]);
  t.Head.assign(j.begin(), j.begin() + long(p));
  t.Scan.assign(j.begin() + long(p), j.begin() + long(sosEnd));
  t.Data.assign(j.begin() + long(sosEnd), j.end() - 2);
  return t;
}

// The page as the block images show it: each block decoded alone, YCbCr
// converted with the full-range formula.
void Expected(const std::vector<Bytes>& jpegs, int bw, int bh, bool tiled, Bytes& out) {
  out.assign(size_t(W) * H * 3, 0);
  const int across = tiled ? (W + bw - 1) / bw : 1;
  for (size_t i = 0; i < jpegs.size(); ++i) {
    TQXJPEGImage im;
    ASSERT_TRUE(QXJPEGDecode(nullptr, 0, jpegs[i].data(), jpegs[i].size(), TQXJPEGOutput::StoredReplicated, im));
    const int x0 = tiled ? int(i % across) * bw : 0, y0 = tiled ? int(i / across) * bh : int(i) * bh;
    for (int y = 0; y < im.Height && y0 + y < H; ++y)
      for (int x = 0; x < im.Width && x0 + x < W; ++x) {
        const uint8_t* s = &im.Pixels[(size_t(y) * im.Width + x) * 3];
        const double Y = s[0], cb = s[1] - 128.0, cr = s[2] - 128.0;
        const double rgb[3] = {Y + 1.402 * cr, Y - 0.344136 * cb - 0.714136 * cr, Y + 1.772 * cb};
        for (int c = 0; c < 3; ++c)
          out[(size_t(y0 + y) * W + x0 + x) * 3 + c] = uint8_t(std::clamp(std::lround(rgb[c]), 0L, 255L));
      }
  }
}

int WorstDifference(TQXBitmap& bmp, const Bytes& want, int firstRow = 0, int lastRow = H, int columns = W) {
  int worst = 0;
  for (int y = firstRow; y < lastRow; ++y) {
    const auto* r = static_cast<const uint8_t*>(bmp.GetScanLine(y));
    for (int x = 0; x < columns; ++x)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int(r[x * 3 + 2 - c]) - int(want[(size_t(y) * W + x) * 3 + c])));
  }
  return worst;
}

// Builds the page twice: once to learn where the end of the file is, then
// with the tags that point at `extra`, which goes there.
Bytes WithExtra(TPage p, const Bytes& extra, const std::function<void(TPage&, uint32_t)>& tags) {
  TPage probe = p;
  tags(probe, 0);
  const size_t at = (BuildTiff(probe).size() + 1) & ~size_t(1);
  tags(p, uint32_t(at));
  Bytes f = BuildTiff(p);
  EXPECT_EQ((f.size() + 1) & ~size_t(1), at);
  f.resize(at, 0);
  f.insert(f.end(), extra.begin(), extra.end());
  return f;
}

TPage OldJpegPage() {
  TPage p;
  p.Width = W;
  p.Height = H;
  p.Samples = 3;
  p.Photometric = 6;
  p.Compression = 6;
  p.Add(530, 3, {2, 2});
  return p;
}

// Strips of 16 rows (two MCU rows of 2 x 2 subsampled data), the last one
// shorter.
constexpr int kRps = 16;
std::vector<Bytes> StripJpegs(const Bytes& px) {
  std::vector<Bytes> out;
  for (int y = 0; y < H; y += kRps) out.push_back(Jpeg(Crop(px, W, 0, y, W, std::min(kRps, H - y)), W, std::min(kRps, H - y)));
  return out;
}

// The tables of a JPEG image as tags 519-521 want them: per component the
// 64 quantisation values, and the DC and AC Huffman tables as 16 counts and
// the values. Returns the bytes and fills the three offset lists.
Bytes TagTables(const TPieces& t, uint32_t base, std::vector<uint32_t>& q, std::vector<uint32_t>& dc,
                std::vector<uint32_t>& ac) {
  Bytes out;
  std::map<int, uint32_t> qAt, hAt[2];
  for (size_t p = 2; p + 4 <= t.Head.size();) {
    const size_t len = size_t(t.Head[p + 2]) << 8 | t.Head[p + 3];
    const uint8_t m = t.Head[p + 1];
    size_t s = p + 4;
    const size_t e = p + 2 + len;
    while (m == 0xDB && s < e) {
      qAt[t.Head[s] & 15] = base + uint32_t(out.size());
      out.insert(out.end(), t.Head.begin() + long(s + 1), t.Head.begin() + long(s + 65));
      s += 65;
    }
    while (m == 0xC4 && s < e) {
      const int cls = t.Head[s] >> 4, id = t.Head[s] & 15;
      size_t n = 0;
      for (int k = 0; k < 16; ++k) n += t.Head[s + 1 + k];
      hAt[cls][id] = base + uint32_t(out.size());
      out.insert(out.end(), t.Head.begin() + long(s + 1), t.Head.begin() + long(s + 17 + n));
      s += 17 + n;
    }
    p = e;
  }
  // libjpeg's defaults: luma uses table 0, chroma table 1.
  for (int c = 0; c < 3; ++c) {
    q.push_back(qAt[c ? 1 : 0]);
    dc.push_back(hAt[0][c ? 1 : 0]);
    ac.push_back(hAt[1][c ? 1 : 0]);
  }
  return out;
}

// The page with the tables of `t` in tags 519-521, stored after it.
Bytes WithTagTables(const TPage& p, const TPieces& t) {
  TPage probe = p;
  probe.Add(519, 4, {0, 0, 0}).Add(520, 4, {0, 0, 0}).Add(521, 4, {0, 0, 0});
  const uint32_t at = uint32_t((BuildTiff(probe).size() + 1) & ~size_t(1));
  std::vector<uint32_t> qt, dc, ac;
  const Bytes tables = TagTables(t, at, qt, dc, ac);
  return WithExtra(p, tables, [&](TPage& q, uint32_t) { q.Add(519, 4, qt).Add(520, 4, dc).Add(521, 4, ac); });
}

// Removes a tag's entry from the (only) directory.
void DropTag(Bytes& f, uint16_t code) {
  const uint32_t ifd = f[4] | f[5] << 8 | f[6] << 16 | uint32_t(f[7]) << 24;
  const int n = f[ifd] | f[ifd + 1] << 8;
  for (int e = 0; e < n; ++e) {
    uint8_t* entry = &f[ifd + 2 + 12 * size_t(e)];
    if ((entry[0] | entry[1] << 8) != code) continue;
    std::memmove(entry, entry + 12, 12 * size_t(n - 1 - e));
    f[ifd] = uint8_t(n - 1);
    f[ifd + 1] = uint8_t((n - 1) >> 8);
    std::memset(&f[ifd + 2 + 12 * size_t(n - 1)], 0, 4);  // no next directory
    return;
  }
}

struct TResult {
  bool Ok, Damaged;
  std::string Reason;
  TQXBitmap Bitmap;
};
std::unique_ptr<TResult> Read(const Bytes& file) {
  auto r = std::make_unique<TResult>();
  qx::TQXMemoryStream s(file.data(), file.size());
  std::atomic<bool> aborting{false}, damaged{false};
  TQXFailureReason why;
  TProgressRec pr;
  pr.Aborting = &aborting;
  pr.Damage = &damaged;
  pr.Reason = &why;
  TIOParams params;
  params.NativePixelFormat = true;
  int numi = 0;
  std::unique_ptr<TQXBitmap> alpha;
  ReadTIFFStream(&r->Bitmap, s, numi, params, pr, &alpha);
  r->Ok = !aborting.load();
  r->Damaged = damaged.load();
  r->Reason = why.Get();
  return r;
}

TEST(OldJpeg, EveryCommonShapeShowsTheBlockImages) {
  const Bytes px = Pattern(W, H);
  const std::vector<Bytes> strips = StripJpegs(px);
  std::vector<TPieces> parts;
  for (const Bytes& j : strips) parts.push_back(Split(j));
  Bytes want;
  Expected(strips, W, kRps, false, want);

  struct Case {
    const char* what;
    Bytes file;
  };
  std::vector<Case> cases;
  {  // Interchange stream with the tables and frame; the scan header leads strip 0.
    TPage p = OldJpegPage();
    p.RowsPerStrip = kRps;
    for (size_t i = 0; i < parts.size(); ++i) {
      Bytes b = i == 0 ? parts[0].Scan : Bytes();
      b.insert(b.end(), parts[i].Data.begin(), parts[i].Data.end());
      p.Blocks.push_back(b);
    }
    const Bytes head = parts[0].Head;
    cases.push_back({"interchange stream, scan header in the first strip",
                     WithExtra(p, head, [&](TPage& q, uint32_t at) {
                       q.Add(513, 4, {at}).Add(514, 4, {uint32_t(head.size())});
                     })});
  }
  {  // Tables in tags 519-521, strips of bare data.
    TPage p = OldJpegPage();
    p.RowsPerStrip = kRps;
    p.Add(512, 3, {1});
    for (const TPieces& t : parts) p.Blocks.push_back(t.Data);
    cases.push_back({"tables in tags", WithTagTables(p, parts[0])});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Read(c.file);
    ASSERT_TRUE(r->Ok) << r->Reason;
    EXPECT_FALSE(r->Damaged) << r->Reason;
    ASSERT_EQ(r->Bitmap.GetPixelFormat(), qx24RGB);
    EXPECT_LE(WorstDifference(r->Bitmap, want), 2);
  }
}

TEST(OldJpeg, OneStripWithoutRowsPerStripTilesAndAWholeInterchangeImage) {
  const Bytes px = Pattern(W, H);
  const Bytes whole = Jpeg(px, W, H);
  const TPieces t = Split(whole);
  Bytes wantWhole;
  Expected({whole}, W, H, false, wantWhole);
  {  // One strip, no RowsPerStrip tag, tables in tags.
    TPage p = OldJpegPage();
    p.Blocks = {t.Data};
    Bytes f = WithTagTables(p, t);
    DropTag(f, 278);
    auto r = Read(f);
    ASSERT_TRUE(r->Ok) << r->Reason;
    EXPECT_FALSE(r->Damaged);
    EXPECT_LE(WorstDifference(r->Bitmap, wantWhole), 2);
  }
  {  // Tiles of 32 x 16 crossing the right and bottom edges, tables in tags.
    const int tw = 32, th = 16;
    std::vector<Bytes> tiles;
    for (int y = 0; y < H; y += th)
      for (int x = 0; x < W; x += tw) tiles.push_back(Jpeg(Crop(px, W, x, y, tw, th), tw, th));
    Bytes want;
    Expected(tiles, tw, th, true, want);
    TPage p = OldJpegPage();
    p.TileWidth = tw;
    p.TileLength = th;
    for (const Bytes& j : tiles) p.Blocks.push_back(Split(j).Data);
    auto r = Read(WithTagTables(p, Split(tiles[0])));
    ASSERT_TRUE(r->Ok) << r->Reason;
    EXPECT_LE(WorstDifference(r->Bitmap, want), 2);
  }
  {  // The interchange stream is the whole image; the strip points into it.
    TPage p = OldJpegPage();
    p.Blocks = {whole};
    p.Add(513, 4, {8}).Add(514, 4, {uint32_t(whole.size())});
    auto r = Read(BuildTiff(p));
    ASSERT_TRUE(r->Ok) << r->Reason;
    EXPECT_LE(WorstDifference(r->Bitmap, wantWhole), 2);
  }
}

TEST(OldJpeg, ADamagedStripIsKeptAndThePageReportedDamaged) {
  const Bytes px = Pattern(W, H);
  const std::vector<Bytes> strips = StripJpegs(px);
  std::vector<TPieces> parts;
  for (const Bytes& j : strips) parts.push_back(Split(j));
  Bytes want;
  Expected(strips, W, kRps, false, want);
  TPage p = OldJpegPage();
  p.RowsPerStrip = kRps;
  for (size_t i = 0; i < parts.size(); ++i) {
    Bytes b = i == 0 ? parts[0].Scan : Bytes();
    b.insert(b.end(), parts[i].Data.begin(), parts[i].Data.end());
    if (i == 1) b.resize(b.size() * 3 / 4);  // the end of strip 1 is lost
    p.Blocks.push_back(b);
  }
  const Bytes head = parts[0].Head;
  auto r = Read(WithExtra(p, head, [&](TPage& q, uint32_t at) {
    q.Add(513, 4, {at}).Add(514, 4, {uint32_t(head.size())});
  }));
  ASSERT_TRUE(r->Ok) << r->Reason;
  EXPECT_TRUE(r->Damaged);
  EXPECT_NE(r->Reason.find("strip 1"), std::string::npos) << r->Reason;
  // The strips around it are whole, and so is the start of strip 1 (its
  // first 16 x 16 block of pixels: one MCU).
  EXPECT_LE(WorstDifference(r->Bitmap, want, 0, kRps), 2);
  EXPECT_LE(WorstDifference(r->Bitmap, want, kRps, 2 * kRps, 16), 2);
  EXPECT_LE(WorstDifference(r->Bitmap, want, 2 * kRps, H), 2);
}

// A tile is decoded across its whole width: one vastly wider than the page
// is refused rather than decoded for nothing.
TEST(OldJpeg, ATileFarWiderThanThePageIsRefused) {
  TPage p = OldJpegPage();
  p.Width = 16;
  p.Height = 64;
  p.TileWidth = 32768;
  p.TileLength = 64;
  p.Blocks = {Bytes(64, 0)};
  auto r = Read(BuildTiff(p));
  EXPECT_FALSE(r->Ok);
  EXPECT_NE(r->Reason.find("too large"), std::string::npos) << r->Reason;
}

// Restart markers of a block count from 0 whatever the writer numbered, the
// block's own end-of-image ends its data, and segments leading a block win
// over the page's.
TEST(OldJpeg, BlockImageAssembly) {
  TQXOldJPEGParts page;
  page.Tables = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x02};
  page.Frame = {0xFF, 0xC0, 0x00, 0x11, 8, 0, 0, 0, 0, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
  page.Scan = {0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
  const Bytes block = {0x12, 0xFF, 0xD5, 0x34, 0xFF, 0x00, 0xFF, 0xD6, 0x56, 0xFF, 0xD9, 0x99};
  const Bytes img = QXOldJPEGBlockImage(page, block.data(), block.size(), 300, 17);
  Bytes want = {0xFF, 0xD8};
  want.insert(want.end(), page.Tables.begin(), page.Tables.end());
  Bytes frame = page.Frame;
  frame[5] = 0, frame[6] = 17, frame[7] = 1, frame[8] = 44;  // 17 rows of 300
  want.insert(want.end(), frame.begin(), frame.end());
  want.insert(want.end(), page.Scan.begin(), page.Scan.end());
  want.insert(want.end(), {0x12, 0xFF, 0xD0, 0x34, 0xFF, 0x00, 0xFF, 0xD1, 0x56, 0xFF, 0xD9});
  EXPECT_EQ(img, want);
  // A block that leads with its own scan header uses it.
  Bytes led = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 63, 0, 0x42};
  const Bytes img2 = QXOldJPEGBlockImage(page, led.data(), led.size(), 8, 8);
  const Bytes tail(img2.end() - 13, img2.end());
  EXPECT_EQ(tail, (Bytes{0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 63, 0, 0x42, 0xFF, 0xD9}));
}

}  // namespace
