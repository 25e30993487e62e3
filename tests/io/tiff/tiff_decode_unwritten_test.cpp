// The page's bitmap is not cleared before decoding: whatever no block
// reaches is zero-filled afterwards. These loads go into a bitmap of the same
// size and format that already holds a 0xAB pattern (Allocate keeps the
// block), so any byte the reader forgot shows up as 0xAB instead of passing
// by chance on fresh zero pages.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <functional>

#include "core/stream.h"
#include "io/jpeg/jpeg_io.h"
#include "tests/io/tiff/tiff_decode_test_util.h"

using qxtest::BuildTiff;
using qxtest::JpegOf;
using qxtest::TPage;

namespace {

constexpr uint8_t kStale = 0xAB;

std::vector<uint8_t> Ramp(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(1 + i % 160);  // never 0, never kStale
  return v;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in) {
  uLongf n = compressBound(in.size());
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, in.data(), in.size(), 6);
  out.resize(n);
  return out;
}

// Reads the TIFF from `s` into `bmp`; true when the load reports success
// (damaged, when given, tells whether the page was decoded only in part).
bool Load(qx::TQXStream& s, TQXBitmap& bmp, bool* damaged = nullptr) {
  TIOParams params;
  params.NativePixelFormat = true;
  std::atomic<bool> aborting{false}, damage{false};
  TProgressRec pr;
  pr.Aborting = &aborting;
  pr.Damage = &damage;
  if (damaged) *damaged = false;
  std::unique_ptr<TQXBitmap> alpha;
  int numi = 0;
  ReadTIFFStream(&bmp, s, numi, params, pr, &alpha);
  if (damaged) *damaged = damage.load();
  return !aborting.load();
}

// A bitmap of the page's size and format whose every byte (padding
// included) is kStale.
void Stale(TQXBitmap& bmp, int w, int h, TQXPixelFormat pf) {
  ASSERT_TRUE(bmp.Allocate(w, h, pf));
  for (int y = 0; y < h; ++y) std::memset(bmp.GetScanLine(y), kStale, size_t(bmp.GetRowLen()));
}

// Every pixel for which `written(x, y)` is false is zero, every byte and bit
// past the last pixel of a row is zero, and no written pixel kept kStale.
void ExpectOnlyWrittenPixels(TQXBitmap& bmp, const std::function<bool(int, int)>& written) {
  const int bpp = bmp.GetBitCount();
  int stale = 0, dirty = 0;
  for (int y = 0; y < bmp.GetHeight(); ++y) {
    const auto* row = static_cast<const uint8_t*>(bmp.GetScanLine(y));
    for (int64_t bit = 0; bit < bmp.GetRowLen() * 8; bit += bpp) {
      const int x = int(bit / bpp);
      bool zero = true, staleByte = bpp >= 8;
      for (int k = 0; k < bpp; ++k) {
        const int64_t b = bit + k;
        if ((row[b >> 3] >> (7 - (b & 7))) & 1) zero = false;
        if (bpp >= 8 && (k & 7) == 0 && row[b >> 3] != kStale) staleByte = false;
      }
      if (x < bmp.GetWidth() && written(x, y)) {
        if (staleByte) ++stale;
      } else if (!zero) {
        ++dirty;
      }
    }
  }
  EXPECT_EQ(dirty, 0) << "pixels or padding no block wrote are not zero";
  EXPECT_EQ(stale, 0) << "decoded pixels kept the old bytes";
}

// Loads the bytes from a scratch file, where blocks are read from the file
// stream rather than from memory.
bool LoadFromScratchFile(const std::vector<uint8_t>& bytes, TQXBitmap& bmp) {
  std::string path = qx::SystemTempDir() + "/qx_unwritten_XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    ADD_FAILURE() << "no scratch file";
    return false;
  }
  const bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  close(fd);
  EXPECT_TRUE(written);
  qx::TQXFileStream fs;
  const bool opened = written && fs.Open(path, qx::TQXFileMode::Read);
  EXPECT_TRUE(opened);
  const bool ok = opened && Load(fs, bmp);
  std::remove(path.c_str());
  return ok;
}

// Rows of two pages of the same size that are not byte-identical.
int RowsThatDiffer(TQXBitmap& a, TQXBitmap& b, int h) {
  int differ = 0;
  for (int y = 0; y < h; ++y)
    differ += std::memcmp(a.GetScanLine(y), b.GetScanLine(y), size_t(a.GetRowLen())) != 0;
  return differ;
}

// Blocks the file lacks, or whose data ends early, fail the page; what a
// page decoded only in part does not reach is zeroed, and the page is
// reported damaged.
TEST(TiffDecodeUnwritten, WhatNoBlockReachesIsZeroed) {
  struct Case {
    const char* what;
    TPage page;
    TQXPixelFormat pf;
    bool ok;
    std::function<bool(int, int)> written;
  };
  std::vector<Case> cases;
  {
    TPage p;  // 7 x 8 RGB in strips of 4 rows; the second strip is missing
    p.Width = 7;
    p.Height = 8;
    p.Samples = 3;
    p.Photometric = 2;
    p.RowsPerStrip = 4;
    p.Blocks = {Ramp(7 * 4 * 3)};
    cases.push_back({"missing strip", p, qx24RGB, false, nullptr});
  }
  {
    TPage p;  // deflate data of 3 of its 8 rows
    p.Width = 7;
    p.Height = 8;
    p.Compression = 8;
    p.Blocks = {Deflate(Ramp(7 * 3))};
    cases.push_back({"short deflate strip", p, qx8g, false, nullptr});
  }
  {
    TPage p;  // 20 x 12 gray page in 16 x 16 tiles; the right tile is missing
    p.Width = 20;
    p.Height = 12;
    p.TileWidth = p.TileLength = 16;
    p.Blocks = {Ramp(16 * 16)};
    cases.push_back({"missing tile", p, qx8g, false, nullptr});
  }
  {
    TPage p;  // 8 x 8 JPEG images in the 16 x 16 tiles of a 20 x 12 page
    p.Width = 20;
    p.Height = 12;
    p.Samples = 3;
    p.Photometric = 6;
    p.Compression = 7;
    p.TileWidth = p.TileLength = 16;
    p.Blocks = {JpegOf(8, 8), JpegOf(8, 8)};
    cases.push_back({"JPEG smaller than its tiles", p, qx24RGB, true,
                     [](int x, int y) { return y < 8 && (x < 8 || (x >= 16 && x < 24)); }});
  }
  {
    TPage p;  // 13-pixel bilevel rows (spare bits in the last byte), 1 strip of 3
    p.Width = 13;
    p.Height = 6;
    p.Bits = 1;
    p.Photometric = 1;
    p.RowsPerStrip = 2;
    p.Blocks = {{0xFF, 0xFF, 0xFF, 0xFF}};
    cases.push_back({"short bilevel strip", p, qx1g, false, nullptr});
  }
  {
    TPage p;  // deflate data that goes bad after a valid header
    p.Width = 7;
    p.Height = 8;
    p.Compression = 8;
    p.Blocks = {Deflate(Ramp(7 * 8))};
    for (size_t i = 2; i < p.Blocks[0].size(); ++i) p.Blocks[0][i] = 0xFF;
    cases.push_back({"corrupt deflate", p, qx8g, false, nullptr});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> file = BuildTiff(c.page);
    TQXBitmap bmp;
    Stale(bmp, c.page.Width, c.page.Height, c.pf);
    qx::TQXMemoryStream s(file.data(), file.size());
    bool damaged = false;
    ASSERT_EQ(Load(s, bmp, &damaged), c.ok);
    if (!c.ok) continue;
    EXPECT_TRUE(damaged);
    ASSERT_EQ(bmp.GetPixelFormat(), c.pf);
    ExpectOnlyWrittenPixels(bmp, c.written);
  }
}

// One uncompressed strip read from a file goes through the reader's bounded
// runs of rows: the pixels are those of the file, and a file cut short of
// its strip is refused before the page is allocated.
TEST(TiffDecodeUnwritten, UncompressedStripFromAFileReadsInRunsOfRows) {
  const int w = 1500, h = 1000;  // 1500-byte rows: more than one run of about 1 MiB
  const std::vector<uint8_t> pixels = Ramp(size_t(w) * h);
  // The directory first and the strip at the end, so cutting the file cuts
  // the strip (inline tag values keep the size independent of the offset).
  TPage p;
  p.Width = w;
  p.Height = h;
  p.Add(273, 4, {0}).Add(279, 4, {uint32_t(w * h)});
  const uint32_t dataAt = uint32_t(BuildTiff(p).size());
  p.Add(273, 4, {dataAt});
  const std::vector<uint8_t> head = BuildTiff(p);
  ASSERT_EQ(head.size(), dataAt);
  for (int have : {h, 700}) {
    SCOPED_TRACE(have);
    std::vector<uint8_t> file = head;
    file.insert(file.end(), pixels.begin(), pixels.begin() + std::ptrdiff_t(size_t(w) * have));
    TQXBitmap bmp;
    Stale(bmp, w, h, qx8g);
    const bool ok = LoadFromScratchFile(file, bmp);
    EXPECT_EQ(ok, have == h);
    if (!ok) continue;
    ExpectOnlyWrittenPixels(bmp, [&](int, int y) { return y < have; });
    bool same = true;
    for (int y = 0; y < have && same; ++y)
      same = std::memcmp(bmp.GetScanLine(y), pixels.data() + size_t(y) * w, size_t(w)) == 0;
    EXPECT_TRUE(same);
  }
}

// Uncompressed strips read from a file go straight into the bitmap's rows and
// are converted there; from memory they are converted out of the file's
// bytes. Both must give the same page, complete or cut anywhere (inside a
// row, at a strip's end, before the strips), for every layout converted in
// place, rows with and without padding, and bits stored in reverse order.
TEST(TiffDecodeUnwritten, UncompressedStripsFromAFileMatchTheSameBytesInMemory) {
  struct TCase {
    const char* Name;
    int Width, Bits, Samples, Photometric;
    TQXPixelFormat Format;
    int FillOrder;
  };
  const TCase cases[] = {
      {"rgb, padded rows", 5, 8, 3, 2, qx24RGB, 1},
      {"rgb, rows end to end", 4, 8, 3, 2, qx24RGB, 1},
      {"rgb, reversed bits", 5, 8, 3, 2, qx24RGB, 2},
      {"gray white-is-zero", 6, 8, 1, 0, qx8g, 1},
      {"palette", 7, 8, 1, 3, qx8p, 1},
      {"bilevel white-is-zero", 13, 1, 1, 0, qx1g, 1},
      {"bilevel black-is-zero", 13, 1, 1, 1, qx1g, 2},
      {"rgb + alpha (converted out of place)", 5, 8, 4, 2, qx24RGB, 1},
  };
  const int h = 7, rps = 3;
  for (const TCase& c : cases) {
    const int64_t rowBytes = (int64_t(c.Width) * c.Bits * c.Samples + 7) / 8;
    TPage p;
    p.Width = c.Width;
    p.Height = h;
    p.Bits = c.Bits;
    p.Samples = c.Samples;
    p.Photometric = c.Photometric;
    p.RowsPerStrip = rps;
    const std::vector<uint8_t> all = Ramp(size_t(rowBytes) * h);
    if (c.FillOrder == 2) p.Add(266, 3, {2});
    if (c.Photometric == 3) p.Add(320, 3, std::vector<uint32_t>(3 * 256, 0x4000));
    if (c.Samples == 4) p.Add(338, 3, {2});
    // The directory first and the strips after it, end to end, so that
    // cutting the file cuts the strips (the header's size does not depend
    // on the offsets' values).
    std::vector<uint32_t> offsets, counts;
    for (int y = 0; y < h; y += rps) {
      offsets.push_back(0);
      counts.push_back(uint32_t(std::min(rps, h - y) * rowBytes));
    }
    p.Add(273, 4, offsets).Add(279, 4, counts);
    const size_t dataAt = BuildTiff(p).size();
    for (size_t k = 0; k < offsets.size(); ++k) offsets[k] = uint32_t(dataAt + k * rps * size_t(rowBytes));
    p.Add(273, 4, offsets);
    std::vector<uint8_t> file = BuildTiff(p);
    ASSERT_EQ(file.size(), dataAt);
    file.insert(file.end(), all.begin(), all.end());
    for (size_t cut : {file.size(), dataAt + size_t(rowBytes) * 4 + 1, dataAt + size_t(rowBytes) * rps,
                       dataAt + size_t(rowBytes) / 2, dataAt}) {
      SCOPED_TRACE(std::string(c.Name) + ", cut at " + std::to_string(cut - dataAt));
      const std::vector<uint8_t> bytes(file.begin(), file.begin() + std::ptrdiff_t(cut));
      qx::TQXMemoryStream ms(bytes.data(), bytes.size());
      TQXBitmap fromMemory, fromFile;
      Stale(fromMemory, c.Width, h, c.Format);
      Stale(fromFile, c.Width, h, c.Format);
      const bool memOk = Load(ms, fromMemory);
      const bool fileOk = LoadFromScratchFile(bytes, fromFile);
      EXPECT_EQ(fileOk, memOk);
      if (cut == file.size()) {
        EXPECT_TRUE(fileOk);
      }
      ASSERT_EQ(fromFile.GetPixelFormat(), c.Format);
      EXPECT_EQ(RowsThatDiffer(fromFile, fromMemory, h), 0);
    }
  }
}

// Uncompressed tiles held in memory are converted a slice of rows at a time
// across each row of tiles; from a file each tile is read and converted
// whole. Tall tiles (more than one slice) with edge tiles on both sides, cut
// inside a slice, must give the same page both ways.
TEST(TiffDecodeUnwritten, UncompressedTilesSlicedInMemoryMatchWholeTilesFromAFile) {
  struct TCase {
    const char* Name;
    int Bits, Samples, Photometric, Extra;
    TQXPixelFormat Format;
  };
  const TCase cases[] = {
      {"rgb", 8, 3, 2, 0, qx24RGB},
      {"rgb + alpha", 8, 4, 2, 2, qx24RGB},
      {"bilevel white-is-zero", 1, 1, 0, 0, qx1g},
  };
  const int w = 21, h = 700, tw = 16, tl = 400;  // 2 x 2 tiles, the right and bottom ones clipped
  for (const TCase& c : cases) {
    const size_t tileRow = (size_t(tw) * c.Bits * c.Samples + 7) / 8, tileBytes = tileRow * tl;
    TPage p;
    p.Width = w;
    p.Height = h;
    p.Bits = c.Bits;
    p.Samples = c.Samples;
    p.Photometric = c.Photometric;
    p.TileWidth = tw;
    p.TileLength = tl;
    if (c.Extra) p.Add(338, 3, {uint32_t(c.Extra)});
    const std::vector<uint8_t> all = Ramp(tileBytes * 4);
    std::vector<uint32_t> offsets(4, 0), counts(4, uint32_t(tileBytes));
    p.Add(324, 4, offsets).Add(325, 4, counts);
    const size_t dataAt = BuildTiff(p).size();
    for (size_t k = 0; k < 4; ++k) offsets[k] = uint32_t(dataAt + k * tileBytes);
    p.Add(324, 4, offsets);
    std::vector<uint8_t> file = BuildTiff(p);
    ASSERT_EQ(file.size(), dataAt);
    file.insert(file.end(), all.begin(), all.end());
    for (size_t cut : {file.size(), dataAt + 2 * tileBytes + tileRow * 370 + 1, dataAt + tileRow * 5 / 2}) {
      SCOPED_TRACE(std::string(c.Name) + ", cut at " + std::to_string(cut - dataAt));
      const std::vector<uint8_t> bytes(file.begin(), file.begin() + std::ptrdiff_t(cut));
      qx::TQXMemoryStream ms(bytes.data(), bytes.size());
      TQXBitmap fromMemory, fromFile;
      Stale(fromMemory, w, h, c.Format);
      Stale(fromFile, w, h, c.Format);
      const bool memOk = Load(ms, fromMemory);
      const bool fileOk = LoadFromScratchFile(bytes, fromFile);
      EXPECT_EQ(memOk, fileOk);
      EXPECT_EQ(RowsThatDiffer(fromFile, fromMemory, h), 0);
    }
  }
}

// Deflate strips of rows with no padding are inflated straight into the
// bitmap and converted there. Each page must equal the same rows stored
// uncompressed: whole streams with and without the predictor, and cut
// streams, whose missing rows are zeros as if stored so.
TEST(TiffDecodeUnwritten, DeflateStripsInflatedIntoTheBitmapMatchTheRowsStoredPlain) {
  struct TCase {
    const char* Name;
    int Width, Samples, Photometric;
    TQXPixelFormat Format;
  };
  const TCase cases[] = {
      {"rgb", 4, 3, 2, qx24RGB},
      {"gray", 8, 1, 1, qx8g},
      {"gray white-is-zero", 8, 1, 0, qx8g},
      {"palette", 4, 1, 3, qx8p},
  };
  const int h = 9, rps = 4;
  for (const TCase& c : cases) {
    const size_t rowBytes = size_t(c.Width) * c.Samples;
    for (int predictor : {1, 2}) {
      for (bool cut : {false, true}) {
        if (cut && predictor == 2) continue;  // a cut row's zeros are not zeros once the predictor is undone
        SCOPED_TRACE(std::string(c.Name) + ", predictor " + std::to_string(predictor) + (cut ? ", cut" : ""));
        const std::vector<uint8_t> pixels = Ramp(rowBytes * h);
        TPage plain, packed;
        for (TPage* p : {&plain, &packed}) {
          p->Width = c.Width;
          p->Height = h;
          p->Samples = c.Samples;
          p->Photometric = c.Photometric;
          p->RowsPerStrip = rps;
          if (c.Photometric == 3) p->Add(320, 3, std::vector<uint32_t>(3 * 256, 0x4000));
        }
        packed.Compression = 8;
        if (predictor == 2) packed.Add(317, 3, {2});
        for (int y = 0; y < h; y += rps) {
          const size_t n = size_t(std::min(rps, h - y)) * rowBytes;
          std::vector<uint8_t> rows(pixels.begin() + std::ptrdiff_t(y * rowBytes),
                                    pixels.begin() + std::ptrdiff_t(y * rowBytes + n));
          std::vector<uint8_t> stored = rows;
          if (predictor == 2)
            for (size_t r = 0; r < n; r += rowBytes)
              for (size_t i = rowBytes - 1; i >= size_t(c.Samples); --i)
                stored[r + i] = uint8_t(stored[r + i] - stored[r + i - c.Samples]);
          std::vector<uint8_t> z = Deflate(stored);
          if (cut && y == rps) {
            // Inflate what is left, as the reader will, for the plain page.
            z.resize(z.size() / 2);
            std::vector<uint8_t> got(n, 0);
            z_stream st{};
            inflateInit(&st);
            st.next_in = z.data();
            st.avail_in = uInt(z.size());
            st.next_out = got.data();
            st.avail_out = uInt(n);
            inflate(&st, Z_SYNC_FLUSH);
            inflateEnd(&st);
            ASSERT_LT(st.total_out, n);
            rows = got;
          }
          plain.Blocks.push_back(rows);
          packed.Blocks.push_back(z);
        }
        const std::vector<uint8_t> plainFile = BuildTiff(plain), packedFile = BuildTiff(packed);
        qx::TQXMemoryStream ps(plainFile.data(), plainFile.size()), zs(packedFile.data(), packedFile.size());
        TQXBitmap want, got;
        Stale(want, c.Width, h, c.Format);
        Stale(got, c.Width, h, c.Format);
        EXPECT_TRUE(Load(ps, want));
        if (cut) {
          // A strip whose data ends before its rows do fails the page.
          EXPECT_FALSE(Load(zs, got));
          continue;
        }
        EXPECT_TRUE(Load(zs, got));
        ASSERT_EQ(got.GetPixelFormat(), c.Format);
        ASSERT_EQ(got.GetRowLen(), int64_t(rowBytes));  // rows end to end: the path under test
        EXPECT_EQ(RowsThatDiffer(got, want, h), 0);
      }
    }
  }
}

}  // namespace
