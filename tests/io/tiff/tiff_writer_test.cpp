// The TIFF writer against libtiff: every file written must pass tiffinfo
// with nothing on standard error, libtiff must decode exactly the rows the
// bitmap holds, and our own reader must read back the same pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/io/codecs/codec_test_util.h"
#include "core/stream.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "io/tiff/tiff_writer.h"
#include "tests/io/tiff/tiff_test_util.h"
#include "bitmap/bitmap.h"

namespace {

using qxtest::Quote;
using qxtest::RunCmd;
using TC = TIOTIFFCompression;
using Bytes = std::vector<uint8_t>;

// A bitmap of the format with a pattern that has runs, edges and noise.
void Fill(TQXBitmap& b, TQXPixelFormat pf, int w, int h, int colors = 256) {
  ASSERT_TRUE(b.Allocate(w, h, pf));
  if (pf == qx8p)
    for (int i = 0; i < 256; ++i)
      b.SetPalette(i, TRGB{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3)});
  for (int y = 0; y < h; ++y) {
    uint8_t* row = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      const uint32_t v = (x / 5 == y / 3) ? 0xFFu : static_cast<uint32_t>((x * 31 + y * 17 + (x * y) % 7) % colors);
      switch (pf) {
        case qx1g:
          if (((x * 3 + y) / 4) % 3 == 0) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
          else row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
          break;
        case qx8g:
        case qx8p: row[x] = uint8_t(v); break;
        case qx16g: qx::StoreLE16(row + 2 * x, uint16_t(v * 257 + x)); break;
        case qx24RGB: {
          // colors < 256 limits the image to that many distinct colours
          const uint32_t c = v % colors;
          row[3 * x] = uint8_t(c * 13);
          row[3 * x + 1] = uint8_t(c * 5 + 1);
          row[3 * x + 2] = uint8_t(255 - c);
          break;
        }
        case qxCMYK:
          for (int k = 0; k < 4; ++k) row[4 * x + k] = uint8_t(v * (k + 3) + y);
          break;
        case qx32f: {
          const float f = float(v) / 255.0f + float(y) * 1e-4f;
          std::memcpy(row + 4 * x, &f, 4);
          break;
        }
        case qx48RGB:
          for (int k = 0; k < 3; ++k) qx::StoreLE16(row + 6 * x + 2 * k, uint16_t(v * 251 + k * 1000 + y));
          break;
        case qx32RGB:
          row[4 * x] = uint8_t(v * 13);
          row[4 * x + 1] = uint8_t(v * 5 + y);
          row[4 * x + 2] = uint8_t(255 - v);
          row[4 * x + 3] = 0x5A;  // not alpha: must not reach the file
          break;
        case qxCIELab:
          row[3 * x] = uint8_t(v);
          row[3 * x + 1] = uint8_t(int(v % 200) - 100);
          row[3 * x + 2] = uint8_t(int((v * 7 + y) % 220) - 110);
          break;
        default: break;
      }
    }
  }
}

// An alpha channel that is not all opaque.
void FillAlpha(TQXBitmap& b) {
  TQXBitmap* a = b.GetAlphaChannel();
  for (int y = 0; y < b.GetHeight(); ++y) {
    uint8_t* r = static_cast<uint8_t*>(a->GetScanLine(y));
    for (int x = 0; x < b.GetWidth(); ++x) r[x] = uint8_t(x * 11 + y * 29);
  }
  a->SetFull(false);
}

// The rows libtiff must decode: samples in file order, alpha last at the
// colour depth, pad bits of 1-bit rows cleared.
Bytes ExpectedRows(TQXBitmap& b, bool invert1) {
  Bytes out;
  const int w = b.GetWidth();
  TQXBitmap* alpha = b.GetAlphaChannelOpt();
  if (alpha && alpha->GetFull()) alpha = nullptr;
  for (int y = 0; y < b.GetHeight(); ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(b.GetScanLine(y));
    const uint8_t* a = alpha ? static_cast<const uint8_t*>(alpha->GetScanLine(y)) : nullptr;
    auto putAlpha = [&](int x, bool wide) {
      if (!a) return;
      out.push_back(a[x]);
      if (wide) out.push_back(a[x]);  // x 257, little-endian
    };
    switch (b.GetPixelFormat()) {
      case qx1g: {
        for (int i = 0; i < (w + 7) / 8; ++i) {
          uint8_t v = invert1 ? uint8_t(~row[i]) : row[i];
          out.push_back(v);
        }
        break;
      }
      case qx24RGB:
      case qx32RGB: {
        const int step = b.GetPixelFormat() == qx24RGB ? 3 : 4;
        for (int x = 0; x < w; ++x) {
          out.push_back(row[step * x + 2]);
          out.push_back(row[step * x + 1]);
          out.push_back(row[step * x]);
          putAlpha(x, false);
        }
        break;
      }
      case qxCIELab:
        for (int x = 0; x < w; ++x) {
          out.insert(out.end(), row + 3 * x, row + 3 * x + 3);
          putAlpha(x, false);
        }
        break;
      case qx16g: out.insert(out.end(), row, row + 2 * w); break;
      case qxCMYK:
        for (int x = 0; x < w; ++x) {
          for (int k = 0; k < 4; ++k) out.push_back(uint8_t(255 - row[4 * x + k]));  // ink
          putAlpha(x, false);
        }
        break;
      case qx48RGB:
        for (int x = 0; x < w; ++x) {
          out.insert(out.end(), row + 6 * x, row + 6 * x + 6);
          putAlpha(x, true);
        }
        break;
      case qx32f: out.insert(out.end(), row, row + 4 * w); break;
      default: out.insert(out.end(), row, row + w); break;
    }
  }
  return out;
}

// Clears the bits past the width in each 1-bit row.
void MaskPad(Bytes& rows, int w, int h) {
  const int rb = (w + 7) / 8;
  if (w % 8 == 0) return;
  const uint8_t mask = uint8_t(0xFF << (8 - w % 8));
  for (int y = 0; y < h && size_t(y * rb + rb) <= rows.size(); ++y) rows[size_t(y * rb + rb - 1)] &= mask;
}

// The rows the oracle left under prefix: every strip's decoded bytes in order.
Bytes ReadDecoded(const std::string& prefix, std::string& meta) {
  meta = qxtest::ReadText(prefix + ".meta");
  const Bytes dec = qxtest::ReadBytes(prefix + ".dec");
  Bytes out;
  for (size_t p = 0; p + 4 <= dec.size();) {
    const uint32_t n = qx::LoadLE32(dec.data() + p);
    p += 4;
    out.insert(out.end(), dec.begin() + long(p), dec.begin() + long(p + n));
    p += n;
  }
  return out;
}

Bytes DecodedByLibtiff(const std::string& file, const std::string& prefix, std::string& meta, int page = 0) {
  const auto r = RunCmd(Quote(qxtest::Oracle()) + " dump " + Quote(file) + " " + Quote(prefix) + " " +
                        std::to_string(page));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return ReadDecoded(prefix, meta);
}

// Structure checks libtiff does not make: ascending tags, out-of-line values
// at even offsets inside the file, strips inside the file, and a ColorMap of
// 3 x 2^BitsPerSample values. Walks the whole chain, and the Exif, GPS and
// Interoperability sub-directories of every page (which end the chain).
void CheckStructure(const Bytes& f) {
  ASSERT_GE(f.size(), 8u);
  ASSERT_EQ(f[0], 'I');
  ASSERT_EQ(qx::LoadLE16(f.data() + 2), 42);
  struct Dir {
    uint32_t At;
    bool Sub;
  };
  std::vector<Dir> todo;
  if (qx::LoadLE32(f.data() + 4)) todo.push_back({qx::LoadLE32(f.data() + 4), false});
  std::set<uint32_t> seen;
  while (!todo.empty()) {
    const Dir dir = todo.back();
    todo.pop_back();
    const uint32_t at = dir.At;
    SCOPED_TRACE("directory at " + std::to_string(at));
    ASSERT_TRUE(seen.insert(at).second) << "directory loop";
    ASSERT_EQ(at % 2, 0u);
    ASSERT_LE(size_t(at) + 2, f.size());
    const int n = qx::LoadLE16(f.data() + at);
    ASSERT_GT(n, 0);
    ASSERT_LE(size_t(at) + 2 + 12 * size_t(n) + 4, f.size());
    int prev = -1;
    int bps = 0;
    uint32_t cmapCount = 0;
    std::vector<uint32_t> offs, counts;
    for (int i = 0; i < n; ++i) {
      const uint8_t* e = f.data() + at + 2 + 12 * i;
      const int code = qx::LoadLE16(e), type = qx::LoadLE16(e + 2);
      const uint32_t count = qx::LoadLE32(e + 4), value = qx::LoadLE32(e + 8);
      EXPECT_GT(code, prev) << "tags not ascending";
      prev = code;
      static const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
      ASSERT_TRUE(type >= 1 && type <= 12) << "tag " << code << " of type " << type;
      const uint64_t len = uint64_t(sizes[type]) * count;
      std::vector<uint32_t> vals;
      if (len > 4) {
        EXPECT_EQ(value % 2, 0u) << "tag " << code << " value at an odd offset";
        EXPECT_LE(value + len, f.size()) << "tag " << code;
        if (value + len > f.size()) return;
        for (uint32_t k = 0; k < count && (type == 3 || type == 4); ++k)
          vals.push_back(type == 3 ? qx::LoadLE16(f.data() + value + 2 * k) : qx::LoadLE32(f.data() + value + 4 * k));
      } else if (type == 3) {
        for (uint32_t k = 0; k < count; ++k) vals.push_back(qx::LoadLE16(e + 8 + 2 * k));
      } else if (type == 4) {
        vals.push_back(value);
      }
      const bool pointer = (!dir.Sub && (code == 34665 || code == 34853)) || (dir.Sub && code == 40965);
      if (pointer) {
        EXPECT_EQ(type, 4) << "tag " << code;
        EXPECT_EQ(count, 1u) << "tag " << code;
        todo.push_back({value, true});
      }
      if (dir.Sub) continue;
      if (code == 258 && !vals.empty()) bps = int(vals[0]);
      if (code == 320) cmapCount = count;
      if (code == 273) offs = vals;
      if (code == 279) counts = vals;
    }
    const uint32_t next = qx::LoadLE32(f.data() + at + 2 + 12 * n);
    if (dir.Sub) {
      EXPECT_EQ(next, 0u) << "a sub-directory links on";
      continue;
    }
    ASSERT_EQ(offs.size(), counts.size());
    ASSERT_FALSE(offs.empty()) << "a page without strips";
    for (size_t k = 0; k < offs.size(); ++k) EXPECT_LE(uint64_t(offs[k]) + counts[k], f.size());
    if (cmapCount) {
      EXPECT_EQ(cmapCount, 3u << bps);
    }
    if (next) todo.insert(todo.begin(), {next, false});
  }
}

// libtiff reads every directory and decodes every strip without a word on
// standard error, and ImageMagick reads every page with warnings taken as
// errors.
void ExpectPeersAccept(const std::string& file) {
  const auto r = RunCmd("tiffinfo -D " + Quote(file) + " >/dev/null");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "") << file;
  const auto im = RunCmd("identify -regard-warnings " + Quote(file) + " >/dev/null");
  EXPECT_EQ(im.exitCode, 0) << file << ": " << im.err;
}

// The same checks over many files in one run of each tool; only when a run
// complains are the files checked one by one, to name the culprits.
void ExpectPeersAcceptAll(const std::vector<std::string>& files) {
  std::string list;
  for (const auto& f : files) list += " " + Quote(f);
  const auto r = RunCmd("tiffinfo -D" + list + " >/dev/null");
  const auto im = RunCmd("identify -regard-warnings" + list + " >/dev/null");
  if (r.exitCode == 0 && r.err.empty() && im.exitCode == 0) return;
  for (const auto& f : files) ExpectPeersAccept(f);
}

// Same colours, within tol per channel (0: exactly), and the same alpha
// when the source has one that is not all opaque.
void ExpectSamePixels(TQXBitmap& a, TQXBitmap& b, int tol = 0) {
  ASSERT_EQ(a.GetWidth(), b.GetWidth());
  ASSERT_EQ(a.GetHeight(), b.GetHeight());
  int bad = 0;
  auto off = [tol](int u, int v) { return std::abs(u - v) > tol; };
  for (int y = 0; y < a.GetHeight() && bad < 5; ++y)
    for (int x = 0; x < a.GetWidth() && bad < 5; ++x) {
      const TRGB p = a.GetPixels(x, y), q = b.GetPixels(x, y);
      if (off(p.r, q.r) || off(p.g, q.g) || off(p.b, q.b)) {
        ADD_FAILURE() << "pixel " << x << "," << y << " wrote " << int(p.r) << "," << int(p.g) << "," << int(p.b)
                      << " read " << int(q.r) << "," << int(q.g) << "," << int(q.b);
        ++bad;
      }
    }
  TQXBitmap* aa = a.GetAlphaChannelOpt();
  if (!aa || aa->GetFull()) return;
  TQXBitmap* ba = b.GetAlphaChannelOpt();
  ASSERT_NE(ba, nullptr) << "alpha lost";
  for (int y = 0; y < a.GetHeight(); ++y)
    ASSERT_EQ(std::memcmp(aa->GetScanLine(y), ba->GetScanLine(y), size_t(a.GetWidth())), 0) << "alpha row " << y;
}

double PSNR(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// Smooth content, as photographs are: JPEG is judged on what it is made for.
void FillSmooth(TQXBitmap& b, int w, int h) {
  ASSERT_TRUE(b.Allocate(w, h, qx24RGB));
  for (int y = 0; y < h; ++y) {
    uint8_t* r = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      r[3 * x] = uint8_t(x * 255 / w);
      r[3 * x + 1] = uint8_t(y * 255 / h);
      r[3 * x + 2] = uint8_t(128 + 100 * std::sin(x * 0.1) * std::cos(y * 0.07));
    }
  }
}

// ImageMagick's conversion of the first page to 8-bit sRGB, R, G, B per
// pixel. Its CIELab conversion is exact, where libtiff's RGBA interface
// assumes a D50 white and a rough display model.
Bytes RGBByImageMagick(const std::string& file, const std::string& prefix) {
  const std::string raw = prefix + ".rgb";
  const auto r = RunCmd("convert " + Quote(file + "[0]") + " -colorspace sRGB -depth 8 " + Quote("rgb:" + raw));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return qxtest::ReadBytes(raw);
}

// The colours of every pixel, R, G, B.
Bytes ColoursOf(TQXBitmap& b) {
  Bytes out;
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x) {
      const TRGB p = b.GetPixels(x, y);
      out.insert(out.end(), {p.r, p.g, p.b});
    }
  return out;
}

// One layout of the matrix: a bitmap format, with or without an alpha
// channel that is not all opaque, or a 24-bit bitmap asked to be CIELab.
struct Layout {
  const char* Name;
  TQXPixelFormat Format;
  bool Alpha = false;
  bool ToLab = false;
};

struct Cell {
  Layout L;
  TC Compression;
  int Strips;         // TIFF_StripCount (0 = automatic)
  uint16_t WantCode;  // compression written
  uint16_t WantPhotometric;
  bool Lossy;         // judged by PSNR against libtiff's RGB conversion
  TIOJPEGColorspace ColorSpace = TIOJPEGColorspace::ioJPEG_YCbCr;
};

const char* CompressionName(uint16_t code) {
  switch (code) {
    case 1: return "none";
    case 2: return "CCITT1D";
    case 3: return "G3";
    case 4: return "G4";
    case 5: return "LZW";
    case 7: return "JPEG";
    case 32773: return "PackBits";
    case 32946: return "deflate";
    default: return "?";
  }
}

class TIFFWriterMatrix : public ::testing::Test {
 protected:
  qxtest::TempDir dir;
};

// Every cell is written as a one-page file and inserted into a two-page file
// at index 0, 1 or past the end (in turn); both files must satisfy libtiff,
// ImageMagick and the structure checks, libtiff must decode the page exactly
// (or close, for JPEG and CIELab conversion), and our reader must read the
// same pixels back.
TEST_F(TIFFWriterMatrix, LibtiffDecodesWhatWasWrittenAndOurReaderReadsItBack) {
  const Layout layouts[] = {{"1g", qx1g},         {"8p", qx8p},
                            {"8g", qx8g},         {"16g", qx16g},
                            {"24RGB", qx24RGB},   {"24RGB+alpha", qx24RGB, true},
                            {"32RGB", qx32RGB},   {"32RGB+alpha", qx32RGB, true},
                            {"48RGB", qx48RGB},   {"48RGB+alpha", qx48RGB, true},
                            {"CMYK", qxCMYK},     {"CMYK+alpha", qxCMYK, true},
                            {"CIELab", qxCIELab}, {"24RGB as CIELab", qx24RGB, false, true},
                            {"32f", qx32f}};
  std::vector<Cell> cells;
  const TC lossless[] = {TC::ioTIFF_UNCOMPRESSED, TC::ioTIFF_LZW, TC::ioTIFF_PACKBITS, TC::ioTIFF_DEFLATE};
  const uint16_t codes[] = {1, 5, 32773, 32946};
  for (const Layout& l : layouts) {
    const TQXPixelFormat pf = l.Format;
    const bool oneSample = pf == qx1g || pf == qx8g || pf == qx16g || pf == qx32f;
    const uint16_t photo = l.ToLab || pf == qxCIELab ? 8
                           : pf == qx8p              ? 3
                           : pf == qxCMYK            ? 5
                           : oneSample               ? 1
                                                     : 2;
    for (int c = 0; c < 4; ++c)
      for (int strips : {0, 1, 3, 23}) cells.push_back({l, lossless[c], strips, codes[c], photo, l.ToLab});
    // JPEG: one strip whatever is asked, 8-bit gray or YCbCr, alpha left out
    for (int strips : {0, 3}) cells.push_back({l, TC::ioTIFF_JPEG, strips, 7, uint16_t(oneSample ? 1 : 6), true});
    // CMYK pages asked for the CMYK colour space: four-component JPEG, separated
    if (pf == qxCMYK) cells.push_back({l, TC::ioTIFF_JPEG, 0, 7, 5, true, TIOJPEGColorspace::ioJPEG_CMYK});
  }
  const TC fax[] = {TC::ioTIFF_CCITT1D, TC::ioTIFF_G3FAX1D, TC::ioTIFF_G3FAX2D, TC::ioTIFF_G4FAX};
  const uint16_t faxCodes[] = {2, 3, 3, 4};
  for (int c = 0; c < 4; ++c)
    for (int strips : {0, 3}) cells.push_back({layouts[0], fax[c], strips, faxCodes[c], 0, false});
  // Bilevel codes asked for a colour page: written uncompressed instead.
  cells.push_back({layouts[4], TC::ioTIFF_G4FAX, 0, 1, 2, false});
  // More strips asked for than there are rows: one row per strip.
  cells.push_back({layouts[2], TC::ioTIFF_LZW, 1000, 5, 1, false});

  // The two pages the cells are inserted among.
  const std::string base = dir.File("base.tif");
  {
    TQuorvexIO io;
    Fill(*io.GetQXBitmap(), qx8g, 3, 4);
    ASSERT_TRUE(io.SaveToFileTIFF(base));
    Fill(*io.GetQXBitmap(), qx8g, 4, 4);
    io.Params().TIFF_ImageIndex = 1;
    ASSERT_EQ(io.InsertToFileTIFF(base), 2);
  }
  const Bytes baseBytes = qxtest::ReadBytes(base);

  const int w = 37, h = 23;
  std::map<std::string, std::set<std::string>> done;  // layout -> compressions
  // What the peers are asked about once every cell is written.
  struct Pending {
    const Cell* Of = nullptr;
    std::string Prefix, File, Multi;
    int At = 0;  // page index of the inserted copy
    Bytes Want;  // the rows libtiff must decode, or the colours it must come close to
  };
  std::vector<Pending> pending;
  pending.reserve(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    const Cell& cell = cells[i];
    const std::string name = "cell" + std::to_string(i);
    SCOPED_TRACE(name + " " + cell.L.Name + " compression " + std::to_string(int(cell.Compression)) + " strips " +
                 std::to_string(cell.Strips) + " colour space " + std::to_string(int(cell.ColorSpace)));
    TQuorvexIO io;
    TQXBitmap& b = *io.GetQXBitmap();
    if (cell.Lossy) {
      // Photograph-like content: JPEG is judged on what it is made for, and
      // CIELab away from the gamut's corners, where one unit of a or b moves
      // a channel by tens of levels.
      FillSmooth(b, w, h);
      b.SetPixelFormat(cell.L.Format);
      ASSERT_EQ(b.GetPixelFormat(), cell.L.Format);
    } else {
      Fill(b, cell.L.Format, w, h);
    }
    if (cell.L.Alpha) FillAlpha(b);
    io.Params().TIFF_Compression = cell.Compression;
    io.Params().TIFF_StripCount = cell.Strips;
    io.Params().TIFF_JPEGColorSpace = cell.ColorSpace;
    if (cell.L.ToLab) io.Params().TIFF_PhotometInterpret = TIOTIFFPhotometInterpret::ioTIFF_CIELAB;
    TIOParams asked;
    asked.Assign(io.Params());
    Pending& pd = pending.emplace_back();
    pd.Of = &cell;
    pd.Prefix = dir.File(name);
    pd.File = pd.Prefix + ".tif";
    ASSERT_TRUE(io.SaveToFileTIFF(pd.File));
    CheckStructure(qxtest::ReadBytes(pd.File));

    TQuorvexIO back;
    // deep formats are compared in their own format, every bit of every
    // sample (our reader keeps an alpha sample only beside 8-bit colour)
    const bool native = !cell.Lossy && !cell.L.Alpha &&
                        (cell.L.Format == qxCMYK || cell.L.Format == qx32f || cell.L.Format == qx16g ||
                         cell.L.Format == qx48RGB);
    back.Params().NativePixelFormat = native;
    ASSERT_EQ(back.LoadFromFileTIFF(pd.File), 1);
    if (cell.Lossy) {
      pd.Want = ColoursOf(b);
      EXPECT_GE(PSNR(pd.Want, ColoursOf(*back.GetQXBitmap())), 30.0) << "our decode";
      // libtiff's RGBA interface assumes a D50 white and a rough display
      // model for CIELab; ImageMagick's conversion is exact.
      if (cell.L.ToLab && cell.WantCode != 7) {
        EXPECT_GE(PSNR(pd.Want, RGBByImageMagick(pd.File, pd.Prefix)), 30.0) << "ImageMagick's decode";
      }
    } else {
      pd.Want = ExpectedRows(b, cell.WantPhotometric == 0);
      if (cell.L.Format == qx1g) MaskPad(pd.Want, w, h);
      if (native) {
        ASSERT_EQ(back.GetQXBitmap()->GetPixelFormat(), cell.L.Format);
        EXPECT_TRUE(ExpectedRows(*back.GetQXBitmap(), false) == ExpectedRows(b, false));
      } else {
        // CIELab comes back through our reader's own Lab to RGB conversion
        ExpectSamePixels(b, *back.GetQXBitmap(), cell.L.Format == qxCIELab ? 2 : 0);
      }
    }

    // The same page inserted among two others.
    const int index = int(i % 3) == 2 ? 99 : int(i % 3);
    pd.At = std::min(index, 2);
    pd.Multi = pd.Prefix + "_multi.tif";
    qxtest::WriteBytes(pd.Multi, baseBytes);
    TQuorvexIO ins;
    ins.GetQXBitmap()->Assign(b);
    ins.Params().Assign(asked);
    ins.Params().TIFF_ImageIndex = index;
    ASSERT_EQ(ins.InsertToFileTIFF(pd.Multi), 3);
    CheckStructure(qxtest::ReadBytes(pd.Multi));
    TQuorvexIO backMulti;
    backMulti.Params().NativePixelFormat = native;
    backMulti.Params().TIFF_ImageIndex = pd.At;
    ASSERT_EQ(backMulti.LoadFromFileTIFF(pd.Multi), 3);
    ExpectSamePixels(*back.GetQXBitmap(), *backMulti.GetQXBitmap());
    for (int other : {0, 1, 2}) {
      if (other == pd.At) continue;
      TQuorvexIO o;
      o.Params().TIFF_ImageIndex = other;
      ASSERT_EQ(o.LoadFromFileTIFF(pd.Multi), 3);
      EXPECT_EQ(o.GetQXBitmap()->GetWidth(), (other < pd.At ? other : other - 1) == 0 ? 3 : 4) << "page " << other;
    }
    done[cell.L.Name].insert(std::string(CompressionName(cell.WantCode)) +
                             (cell.ColorSpace == TIOJPEGColorspace::ioJPEG_CMYK ? "(CMYK)" : ""));
  }

  // The peers, each in one run over all the files.
  std::vector<std::string> written;
  std::string list;
  for (const Pending& pd : pending) {
    const bool rgb = pd.Of->Lossy && !pd.Of->L.ToLab;
    list += pd.File + "\t" + pd.Prefix + "\t0\t" + (rgb ? "1" : "0") + "\n";
    list += pd.Multi + "\t" + pd.Prefix + "_multi\t" + std::to_string(pd.At) + "\t0\n";
    written.push_back(pd.File);
    written.push_back(pd.Multi);
  }
  const std::string listFile = dir.File("oracle.list");
  qxtest::WriteBytes(listFile, Bytes(list.begin(), list.end()));
  const auto r = RunCmd(Quote(qxtest::Oracle()) + " dumpall " + Quote(listFile));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ExpectPeersAcceptAll(written);

  for (const Pending& pd : pending) {
    const Cell& cell = *pd.Of;
    SCOPED_TRACE(pd.Prefix + " " + cell.L.Name + " compression " + std::to_string(int(cell.Compression)) +
                 " strips " + std::to_string(cell.Strips));
    std::string meta, metaMulti;
    Bytes got = ReadDecoded(pd.Prefix, meta);
    EXPECT_TRUE(ReadDecoded(pd.Prefix + "_multi", metaMulti) == got) << "the inserted page is not page " << pd.At;
    unsigned mw, mh, bps, spp, comp, fill, t4, rps, strips, pred, photometric;
    ASSERT_EQ(std::sscanf(meta.c_str(), "%u %u %u %u %u %u %u %u %u %u %u", &mw, &mh, &bps, &spp, &comp, &fill, &t4,
                          &rps, &strips, &pred, &photometric),
              11);
    EXPECT_EQ(comp, cell.WantCode);
    EXPECT_EQ(photometric, cell.WantPhotometric);
    const int wantStrips = cell.WantCode == 32946 || cell.WantCode == 7 || cell.Strips <= 1 ? 1
                           : cell.Strips == 3                                               ? 4
                                                                                            : h;  // 23 or more
    EXPECT_EQ(int(strips), wantStrips);
    if (cell.Lossy) {
      if (!cell.L.ToLab) {
        EXPECT_GE(PSNR(pd.Want, qxtest::ReadBytes(pd.Prefix + ".rgb")), 30.0) << "libtiff's decode";
      }
    } else {
      if (cell.L.Format == qx1g) MaskPad(got, w, h);
      EXPECT_TRUE(got == pd.Want) << "libtiff decodes other rows (" << got.size() << " vs " << pd.Want.size()
                                  << " bytes)";
    }
  }
  std::printf("writer matrix: %zu cells, each also inserted at 0, 1 or the end of a two-page file, strips auto/1/3/height\n",
              cells.size());
  for (const auto& [layout, comps] : done) {
    std::printf("  %-16s", layout.c_str());
    for (const auto& c : comps) std::printf(" %s", c.c_str());
    std::printf("\n");
  }
}

TEST_F(TIFFWriterMatrix, QuantisedOutputKeepsColoursAndGrayLevels) {
  struct Q {
    int colors;
    int bps;
    TIOTIFFPhotometInterpret photo;
    bool gray;
  };
  // colours fit the palette, so the output is lossless
  const Q cases[] = {{200, 8, TIOTIFFPhotometInterpret::ioTIFF_RGBPALETTE, false},
                     {16, 4, TIOTIFFPhotometInterpret::ioTIFF_RGBPALETTE, false},
                     {4, 2, TIOTIFFPhotometInterpret::ioTIFF_RGBPALETTE, false},
                     {256, 8, TIOTIFFPhotometInterpret::ioTIFF_BLACKISZERO, true}};
  for (const Q& q : cases) {
    SCOPED_TRACE(std::to_string(q.colors) + " colours, " + std::to_string(q.bps) + " bits");
    for (TC comp : {TC::ioTIFF_UNCOMPRESSED, TC::ioTIFF_LZW}) {
      TQuorvexIO io;
      TQXBitmap& b = *io.GetQXBitmap();
      Fill(b, qx24RGB, 29, 11, q.colors);
      if (q.gray)
        for (int y = 0; y < 11; ++y) {
          uint8_t* r = static_cast<uint8_t*>(b.GetScanLine(y));
          for (int x = 0; x < 29; ++x) r[3 * x] = r[3 * x + 1] = r[3 * x + 2] = uint8_t(x * 9 + y);
        }
      io.Params().SamplesPerPixel = 1;
      io.Params().BitsPerSample = q.bps;
      io.Params().TIFF_PhotometInterpret = q.photo;
      io.Params().TIFF_Compression = comp;
      const std::string file = dir.File("q.tif");
      ASSERT_TRUE(io.SaveToFileTIFF(file));
      ExpectPeersAccept(file);
      CheckStructure(qxtest::ReadBytes(file));
      EXPECT_EQ(io.Params().SamplesPerPixel, 1);
      EXPECT_EQ(io.Params().BitsPerSample, q.bps);
      std::string meta;
      const Bytes got = DecodedByLibtiff(file, dir.File("q"), meta);
      if (q.gray) {
        // gray levels are the pixel values themselves, not palette slots
        for (int y = 0; y < 11; ++y)
          for (int x = 0; x < 29; ++x) ASSERT_EQ(got[size_t(y * 29 + x)], uint8_t(x * 9 + y));
      }
      TQuorvexIO back;
      ASSERT_EQ(back.LoadFromFileTIFF(file), 1);
      ExpectSamePixels(b, *back.GetQXBitmap());
    }
  }
}

TEST_F(TIFFWriterMatrix, DefaultRGBPageHasTheUsualEntries) {
  TQuorvexIO io;
  Fill(*io.GetQXBitmap(), qx24RGB, 10, 10);
  io.Params().TIFF_Compression = TC::ioTIFF_LZW;
  qx::TQXMemoryStream ms;
  ASSERT_TRUE(io.SaveToStreamTIFF(ms));
  const std::string file = dir.File("d.tif");
  qxtest::WriteBytes(file, ms.Bytes());
  const auto dump = qxtest::ParseTiffDump(RunCmd("tiffdump " + Quote(file)).out);
  ASSERT_EQ(dump.size(), 1u);
  std::set<int> codes;
  for (const auto& t : dump[0].tags) codes.insert(t.code);
  for (int c : {254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 296, 317}) EXPECT_TRUE(codes.count(c)) << c;
  EXPECT_FALSE(codes.count(266));
}

TEST_F(TIFFWriterMatrix, AlphaIsAFourthSampleWithoutPredictor) {
  TQuorvexIO io;
  TQXBitmap& b = *io.GetQXBitmap();
  Fill(b, qx24RGB, 9, 7);
  TQXBitmap* a = b.GetAlphaChannel();
  for (int y = 0; y < 7; ++y) static_cast<uint8_t*>(a->GetScanLine(y))[y] = uint8_t(y * 30);
  a->SetFull(false);
  io.Params().TIFF_Compression = TC::ioTIFF_LZW;
  const std::string file = dir.File("a.tif");
  ASSERT_TRUE(io.SaveToFileTIFF(file));
  ExpectPeersAccept(file);
  std::string meta;
  const Bytes got = DecodedByLibtiff(file, dir.File("a"), meta);
  unsigned v[10];
  ASSERT_EQ(std::sscanf(meta.c_str(), "%u %u %u %u %u %u %u %u %u %u", v, v + 1, v + 2, v + 3, v + 4, v + 5, v + 6,
                        v + 7, v + 8, v + 9),
            10);
  EXPECT_EQ(v[3], 4u);  // samples
  EXPECT_EQ(v[9], 1u);  // no predictor
  ASSERT_EQ(got.size(), size_t(9 * 7 * 4));
  for (int y = 0; y < 7; ++y) EXPECT_EQ(got[size_t((y * 9 + y) * 4 + 3)], uint8_t(y * 30));
  // colours come back as they were (not divided by alpha), and so does alpha
  TQuorvexIO back;
  ASSERT_EQ(back.LoadFromFileTIFF(file), 1);
  ExpectSamePixels(b, *back.GetQXBitmap());
  TQXBitmap* ra = back.GetQXBitmap()->GetAlphaChannelOpt();
  ASSERT_NE(ra, nullptr);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(static_cast<uint8_t*>(ra->GetScanLine(y))[x], static_cast<uint8_t*>(a->GetScanLine(y))[x]);
}

// A stream that accepts only a fixed number of bytes.
class TShortStream : public qx::TQXMemoryStream {
 public:
  explicit TShortStream(int64_t limit) : fLimit(limit) {}
  size_t Write(const void* buf, size_t n) override {
    if (fWritten >= fLimit) return 0;
    const size_t k = size_t(std::min<int64_t>(int64_t(n), fLimit - fWritten));
    fWritten += int64_t(k);
    return qx::TQXMemoryStream::Write(buf, k);
  }

 private:
  int64_t fLimit;
  int64_t fWritten = 0;
};

TEST_F(TIFFWriterMatrix, AShortWriteAnywhereFailsAndLeavesNoHeader) {
  TQXBitmap b;
  Fill(b, qx24RGB, 40, 30);
  TIOParams full;
  full.TIFF_Compression = TC::ioTIFF_PACKBITS;
  full.TIFF_StripCount = 3;
  std::atomic<bool> abortFlag{false};
  TProgressRec pr;
  pr.Aborting = &abortFlag;
  qx::TQXMemoryStream whole;
  ASSERT_EQ(WriteTIFFStream(whole, false, b, full, pr), 1);
  const int64_t size = whole.Size();
  for (int64_t limit = 0; limit < size; limit += std::max<int64_t>(1, size / 97)) {
    SCOPED_TRACE(limit);
    TIOParams p;
    p.TIFF_Compression = TC::ioTIFF_PACKBITS;
    p.TIFF_StripCount = 3;
    abortFlag = false;
    TShortStream s(limit);
    EXPECT_EQ(WriteTIFFStream(s, false, b, p, pr), 0);
    EXPECT_TRUE(abortFlag.load());
    // no header that would make the broken page look valid
    if (s.Size() >= 4) {
      EXPECT_NE(s.Data()[0], 'I');
    }
  }
}

void SetCameraExif(TIOParams& p);

// A stream whose write number FailAt accepts nothing; the writes after it
// succeed again, so a writer that goes on after a failure is caught.
class TFailAtStream : public qx::TQXMemoryStream {
 public:
  TFailAtStream(std::vector<uint8_t> bytes, int failAt) : qx::TQXMemoryStream(std::move(bytes)), fFailAt(failAt) {}
  size_t Write(const void* buf, size_t n) override {
    return fCalls++ == fFailAt ? 0 : qx::TQXMemoryStream::Write(buf, n);
  }
  int Calls() const { return fCalls; }

 private:
  int fFailAt;
  int fCalls = 0;
};

// Every single write of a page failing in turn, in both modes, for a page
// with sub-directories and strips: nothing is linked or headed.
TEST_F(TIFFWriterMatrix, AFailedWriteAtAnyIndexLinksNothing) {
  TQXBitmap b;
  Fill(b, qx24RGB, 40, 30);
  std::atomic<bool> abortFlag{false};
  TProgressRec pr;
  pr.Aborting = &abortFlag;
  auto setup = [](TIOParams& p) {
    p.TIFF_Compression = TC::ioTIFF_LZW;
    p.TIFF_StripCount = 3;
    p.TIFF_ImageIndex = 1;
    SetCameraExif(p);
  };
  qx::TQXMemoryStream first;
  TIOParams p0;
  setup(p0);
  ASSERT_EQ(WriteTIFFStream(first, false, b, p0, pr), 1);
  const Bytes file = first.Bytes();
  for (bool insert : {false, true}) {
    TIOParams p;
    setup(p);
    abortFlag = false;
    TFailAtStream counting(insert ? file : Bytes{}, -1);
    ASSERT_EQ(WriteTIFFStream(counting, insert, b, p, pr), insert ? 2 : 1);
    const int calls = counting.Calls();
    ASSERT_GT(calls, 20);
    for (int k = 0; k < calls; ++k) {
      SCOPED_TRACE(std::string(insert ? "insert" : "normal") + ", write " + std::to_string(k) + " of " +
                   std::to_string(calls));
      abortFlag = false;
      TIOParams q;
      setup(q);
      TFailAtStream st(insert ? file : Bytes{}, k);
      EXPECT_EQ(WriteTIFFStream(st, insert, b, q, pr), 0);
      EXPECT_TRUE(abortFlag.load());
      if (insert) {
        // the old pages and their links as they were
        ASSERT_GE(st.Bytes().size(), file.size());
        EXPECT_TRUE(std::equal(file.begin(), file.end(), st.Bytes().begin()));
      } else if (st.Size() >= 4) {
        EXPECT_NE(st.Data()[0], 'I');  // no header that would make the broken page look valid
      }
    }
  }
}

// Rows go to libjpeg as it asks for them: a stop asked from the progress
// event, or an exception thrown by it, must end the page cleanly (the
// sanitizers watch the compressed buffer and the C frames).
TEST_F(TIFFWriterMatrix, AJPEGPageStoppedHalfWayWritesNoHeader) {
  TQXBitmap b;
  FillSmooth(b, 300, 200);
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "the progress event throws" : "abort asked at 50%");
    std::atomic<bool> abortFlag{false};
    TProgressRec pr;
    pr.Aborting = &abortFlag;
    int calls = 0;
    pr.fOnProgress = [&](void*, int per) {
      ++calls;
      if (per < 50) return;
      if (throws) throw std::runtime_error("stop");
      abortFlag = true;
    };
    TIOParams p;
    p.TIFF_Compression = TC::ioTIFF_JPEG;
    qx::TQXMemoryStream s;
    EXPECT_EQ(WriteTIFFStream(s, false, b, p, pr), 0);
    EXPECT_TRUE(abortFlag.load());
    EXPECT_LE(calls, 101);  // stopped at the row it was asked, not at the end
    ASSERT_GE(s.Size(), 8);
    EXPECT_NE(s.Data()[0], 'I');
  }
}

TEST_F(TIFFWriterMatrix, FailedSaveLeavesTheOldFileByteIdentical) {
  const std::string file = dir.File("keep.tif");
  TQuorvexIO io;
  Fill(*io.GetQXBitmap(), qx24RGB, 12, 8);
  ASSERT_TRUE(io.SaveToFileTIFF(file));
  const Bytes before = qxtest::ReadBytes(file);
  // An empty bitmap cannot be written: the save fails before any rename.
  TQuorvexIO empty;
  empty.GetQXBitmap()->Allocate(0, 0, qx24RGB);
  EXPECT_FALSE(empty.SaveToFileTIFF(file));
  EXPECT_TRUE(qxtest::ReadBytes(file) == before);
}

TEST_F(TIFFWriterMatrix, InsertLinksTheNewPageAtTheIndex) {
  const std::string file = dir.File("multi.tif");
  auto page = [](TQuorvexIO& io, int w) { Fill(*io.GetQXBitmap(), qx8g, w, 5); };
  TQuorvexIO io;
  page(io, 3);
  ASSERT_TRUE(io.SaveToFileTIFF(file));
  page(io, 4);
  io.Params().TIFF_ImageIndex = 1;
  EXPECT_EQ(io.InsertToFileTIFF(file), 2);
  struct Step {
    int index, width, pages;
    std::vector<int> order;
  };
  // index 0 goes first, a negative index is taken as 0, past the end appends
  const Step steps[] = {{0, 5, 3, {5, 3, 4}}, {-7, 6, 4, {6, 5, 3, 4}}, {99, 7, 5, {6, 5, 3, 4, 7}},
                        {2, 8, 6, {6, 5, 8, 3, 4, 7}}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.index);
    page(io, st.width);
    io.Params().TIFF_ImageIndex = st.index;
    EXPECT_EQ(io.InsertToFileTIFF(file), st.pages);
    ExpectPeersAccept(file);
    CheckStructure(qxtest::ReadBytes(file));
    for (size_t i = 0; i < st.order.size(); ++i) {
      TQuorvexIO r;
      r.Params().TIFF_ImageIndex = int(i);
      ASSERT_EQ(r.LoadFromFileTIFF(file), int(st.order.size()));
      EXPECT_EQ(r.GetQXBitmap()->GetWidth(), st.order[i]) << "page " << i;
    }
  }
}

TEST_F(TIFFWriterMatrix, InsertRefusesBigEndianAndLoopingChains) {
  TQXBitmap b;
  Fill(b, qx8g, 4, 4);
  std::atomic<bool> abortFlag{false};
  TProgressRec pr;
  pr.Aborting = &abortFlag;
  TIOParams p;
  // a big-endian header
  Bytes be = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
  qx::TQXMemoryStream s1(be);
  EXPECT_EQ(WriteTIFFStream(s1, true, b, p, pr), 0);
  EXPECT_TRUE(abortFlag.load());
  EXPECT_TRUE(s1.Bytes() == be);
  // a directory whose link points back at itself
  Bytes loop(8 + 2 + 4, 0);
  loop[0] = loop[1] = 'I';
  loop[2] = 42;
  qx::StoreLE32(loop.data() + 4, 8);
  qx::StoreLE32(loop.data() + 10, 8);
  abortFlag = false;
  qx::TQXMemoryStream s2(loop);
  p.TIFF_ImageIndex = 5;
  EXPECT_EQ(WriteTIFFStream(s2, true, b, p, pr), 0);
  EXPECT_TRUE(abortFlag.load());
}

TEST_F(TIFFWriterMatrix, ObjectsHolderIsWrittenBackInItsMarkedForm) {
  TQuorvexIO io;
  Fill(*io.GetQXBitmap(), qx24RGB, 6, 6);
  Bytes marked(TQXQuorvexAnnot::ObjectsMarker, TQXQuorvexAnnot::ObjectsMarker + TQXQuorvexAnnot::MarkerSize);
  for (int i = 0; i < 40; ++i) marked.push_back(uint8_t(i * 3));
  io.Params().QuorvexAnnot.Data = marked;
  const std::string file = dir.File("obj.tif");
  ASSERT_TRUE(io.SaveToFileTIFF(file));
  // libtiff does not know the private tag and says so; the file is valid
  const auto r = RunCmd("tiffinfo -D " + Quote(file) + " >/dev/null");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  CheckStructure(qxtest::ReadBytes(file));
  TQuorvexIO back;
  ASSERT_EQ(back.LoadFromFileTIFF(file), 1);
  EXPECT_TRUE(back.Params().QuorvexAnnot.Data == marked);
}

TEST_F(TIFFWriterMatrix, JPEGPagesDecodeCloseToTheSource) {
  struct J {
    TC comp;
    TIOJPEGColorspace cs;
    bool gray;
    uint16_t photometric;
  };
  const J cases[] = {{TC::ioTIFF_JPEG, TIOJPEGColorspace::ioJPEG_YCbCr, false, 6},
                     {TC::ioTIFF_JPEG, TIOJPEGColorspace::ioJPEG_RGB, false, 2},
                     {TC::ioTIFF_OLDJPEG, TIOJPEGColorspace::ioJPEG_YCbCr, false, 6},
                     {TC::ioTIFF_JPEG, TIOJPEGColorspace::ioJPEG_YCbCr, true, 1},
                     // the gray colour space asked for a colour page: its luminance
                     {TC::ioTIFF_JPEG, TIOJPEGColorspace::ioJPEG_GRAYLEV, false, 1},
                     // the CMYK colour space asked for an RGB page: its ink, separated
                     {TC::ioTIFF_JPEG, TIOJPEGColorspace::ioJPEG_CMYK, false, 5}};
  const int w = 64, h = 48;
  for (const J& j : cases) {
    SCOPED_TRACE(std::to_string(int(j.comp)) + "/" + std::to_string(int(j.cs)) + (j.gray ? " gray" : ""));
    TQuorvexIO io;
    TQXBitmap& b = *io.GetQXBitmap();
    FillSmooth(b, w, h);
    if (j.gray) {
      TQXBitmap g;
      ASSERT_TRUE(g.Allocate(w, h, qx8g));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) static_cast<uint8_t*>(g.GetScanLine(y))[x] = static_cast<uint8_t*>(b.GetScanLine(y))[3 * x];
      b.Assign(g);
    }
    io.Params().TIFF_Compression = j.comp;
    io.Params().TIFF_JPEGColorSpace = j.cs;
    io.Params().TIFF_JPEGQuality = 80;
    const std::string file = dir.File("j.tif");
    ASSERT_TRUE(io.SaveToFileTIFF(file));
    EXPECT_EQ(io.Params().TIFF_Compression, TC::ioTIFF_JPEG);
    ExpectPeersAccept(file);
    CheckStructure(qxtest::ReadBytes(file));
    const auto dump = qxtest::ParseTiffDump(RunCmd("tiffdump " + Quote(file)).out);
    ASSERT_EQ(dump.size(), 1u);
    for (const auto& t : dump[0].tags) {
      if (t.code == 259) {
        EXPECT_EQ(qxtest::DumpNumbers(t.values).at(0), 7);
      }
      if (t.code == 262) {
        EXPECT_EQ(qxtest::DumpNumbers(t.values).at(0), j.photometric);
      }
    }
    // libtiff's own conversion to RGBA
    const std::string rgba = dir.File("j_rgba.tif");
    const auto r = RunCmd("tiff2rgba -c none " + Quote(file) + " " + Quote(rgba));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string meta;
    const Bytes got = DecodedByLibtiff(rgba, dir.File("j"), meta);
    ASSERT_EQ(got.size(), size_t(w * h * 4));
    Bytes want, fromLibtiff, ours;
    TQuorvexIO back;
    ASSERT_EQ(back.LoadFromFileTIFF(file), 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        TRGB p = b.GetPixels(x, y);
        const TRGB q = back.GetQXBitmap()->GetPixels(x, y);
        const uint8_t* l = got.data() + 4 * (y * w + x);
        if (j.photometric == 1) {
          // Rec. 601 luminance
          p.r = p.g = p.b = uint8_t(std::lround(0.299 * p.r + 0.587 * p.g + 0.114 * p.b));
        }
        want.insert(want.end(), {p.r, p.g, p.b});
        fromLibtiff.insert(fromLibtiff.end(), {l[0], l[1], l[2]});
        ours.insert(ours.end(), {q.r, q.g, q.b});
      }
    EXPECT_GE(PSNR(want, fromLibtiff), 30.0);
    EXPECT_GE(PSNR(want, ours), 30.0);
  }
}

// A stream that reports positions shifted by a fixed amount, so a page can
// be written "past 4 GiB" without the disk space.
class TShiftedStream : public qx::TQXMemoryStream {
 public:
  explicit TShiftedStream(int64_t shift) : fShift(shift) {}
  bool Seek(int64_t pos) override { return pos >= fShift && qx::TQXMemoryStream::Seek(pos - fShift); }
  int64_t Position() const override { return qx::TQXMemoryStream::Position() + fShift; }
  int64_t Size() const override { return qx::TQXMemoryStream::Size() + fShift; }

 private:
  int64_t fShift;
};

TEST_F(TIFFWriterMatrix, OffsetsPast4GiBAreRefused) {
  TQXBitmap b;
  Fill(b, qx24RGB, 50, 40);
  std::atomic<bool> abortFlag{false};
  TProgressRec pr;
  pr.Aborting = &abortFlag;
  for (int64_t shift : {int64_t(0xFFFFFFFF) - 3000, int64_t(1) << 33}) {
    SCOPED_TRACE(shift);
    abortFlag = false;
    TIOParams p;
    TShiftedStream s(shift);
    ASSERT_TRUE(s.Seek(shift));
    EXPECT_EQ(WriteTIFFStream(s, false, b, p, pr), 0);
    EXPECT_TRUE(abortFlag.load());
  }
  // the same page just below the limit is written
  abortFlag = false;
  TIOParams p;
  TShiftedStream s(int64_t(0xFFFFFFFF) - 100000);
  ASSERT_TRUE(s.Seek(int64_t(0xFFFFFFFF) - 100000));
  EXPECT_EQ(WriteTIFFStream(s, false, b, p, pr), 1);
  EXPECT_FALSE(abortFlag.load());
}

TEST_F(TIFFWriterMatrix, TextResolutionAndBlocksComeBackFromTheFile) {
  TQuorvexIO io;
  Fill(*io.GetQXBitmap(), qx8g, 8, 8);
  TIOParams& p = io.Params();
  p.TIFF_ImageDescription = "a page with a description";
  p.TIFF_DocumentName = "doc";  // fits inside the entry
  p.TIFF_PageName = "first page";
  p.TIFF_PageNumber = 2;
  p.TIFF_PageCount = 7;
  p.SetDpiX(150);
  p.SetDpiY(72);
  p.IPTC_Data = {0x1C, 2, 0, 0, 3, 'a', 'b', 'c', 0x1C};  // not a multiple of 4
  p.XMP_Info = "<x:xmpmeta>packet</x:xmpmeta>";
  p.TIFF_PhotoshopImageResources = {'8', 'B', 'I', 'M', 1, 2, 3};
  const std::string file = dir.File("meta.tif");
  ASSERT_TRUE(io.SaveToFileTIFF(file));
  ExpectPeersAccept(file);
  CheckStructure(qxtest::ReadBytes(file));
  TQuorvexIO back;
  ASSERT_EQ(back.LoadFromFileTIFF(file), 1);
  const TIOParams& q = back.Params();
  EXPECT_EQ(q.TIFF_ImageDescription, p.TIFF_ImageDescription);
  EXPECT_EQ(q.TIFF_DocumentName, p.TIFF_DocumentName);
  EXPECT_EQ(q.TIFF_PageName, p.TIFF_PageName);
  EXPECT_EQ(q.TIFF_PageNumber, 2);
  EXPECT_EQ(q.TIFF_PageCount, 7);
  EXPECT_EQ(q.DpiX(), 150);
  EXPECT_EQ(q.DpiY(), 72);
  // the IPTC block comes back padded to whole 4-byte units
  ASSERT_EQ(q.IPTC_Data.size(), 12u);
  EXPECT_TRUE(std::equal(p.IPTC_Data.begin(), p.IPTC_Data.end(), q.IPTC_Data.begin()));
  EXPECT_EQ(q.XMP_Info, p.XMP_Info);
  EXPECT_TRUE(q.TIFF_PhotoshopImageResources == p.TIFF_PhotoshopImageResources);
}

}  // namespace

namespace {

// EXIF data as a camera leaves it, one field of every kind the directories hold.
void SetCameraExif(TIOParams& p) {
  p.EXIF_HasEXIFData = true;
  p.EXIF_ImageDescription = "harbour at dusk";
  p.EXIF_Make = "Maker";
  p.EXIF_Model = "Model 7";
  p.EXIF_DateTime = "2024:05:06 07:08:09";
  p.EXIF_Software = "tests";
  p.EXIF_Artist = "someone";
  p.EXIF_Copyright = "none reserved";
  p.SetEXIF_Orientation(1);
  p.EXIF_XPRating = 4;
  p.EXIF_XPTitle = u"t\u00eftle";
  p.EXIF_WhitePoint[0] = 0.3127;
  p.EXIF_WhitePoint[1] = 0.329;
  p.EXIF_ExposureTime = 1.0 / 125;
  p.EXIF_FNumber = 5.6;
  p.EXIF_ExposureProgram = 2;
  p.EXIF_ISOSpeedRatings[0] = 400;
  p.EXIF_ExifVersion = "0231";
  p.EXIF_DateTimeOriginal = "2024:05:06 07:08:09";
  p.EXIF_ShutterSpeedValue = 6.97;
  p.EXIF_BrightnessValue = -1.5;  // signed
  p.EXIF_ExposureBiasValue = 0;   // a real value, not "absent"
  p.EXIF_Flash = 16;
  p.EXIF_FocalLength = 35;
  p.EXIF_ColorSpace = 1;
  p.EXIF_ExifImageWidth = 70000;  // needs a LONG
  p.EXIF_ExifImageHeight = 20;
  p.EXIF_SubjectLocationX = 12;
  p.EXIF_SubjectLocationY = 8;
  p.EXIF_FileSource = 3;
  p.EXIF_SceneType = 1;
  p.EXIF_WhiteBalance = 0;
  p.EXIF_LensModel = "50mm";
  p.EXIF_UserCommentCode = "UNICODE";
  p.EXIF_UserComment = u"caf\u00e9";
  p.EXIF_InteropIndex = "R98";
  p.EXIF_InteropVersion = "0100";
  p.EXIF_GPSLatitudeRef = "S";
  p.EXIF_GPSLatitudeDegrees = 33;
  p.EXIF_GPSLatitudeMinutes = 51;
  p.EXIF_GPSLatitudeSeconds = 36;
  p.EXIF_GPSLongitudeRef = "E";
  p.EXIF_GPSLongitudeDegrees = 151;
  p.EXIF_GPSLongitudeMinutes = 12;
  p.EXIF_GPSLongitudeSeconds = 30;
  p.EXIF_GPSAltitudeRef = "0";
  p.EXIF_GPSAltitude = 58.5;
  p.EXIF_GPSTimeStampHour = 7;
  p.EXIF_GPSTimeStampMinute = 8;
  p.EXIF_GPSTimeStampSecond = 9;
  p.EXIF_GPSMapDatum = "WGS-84";
  p.EXIF_GPSDateStamp = "2024:05:06";
}

TEST_F(TIFFWriterMatrix, ExifGPSAndInteropDirectoriesComeBackFromTheFile) {
  TQuorvexIO io;
  Fill(*io.GetQXBitmap(), qx24RGB, 20, 20);
  SetCameraExif(io.Params());
  const TIOParams& p = io.Params();
  const std::string file = dir.File("exif.tif");
  ASSERT_TRUE(io.SaveToFileTIFF(file));
  CheckStructure(qxtest::ReadBytes(file));
  const auto r = RunCmd("tiffinfo -D " + Quote(file) + " >/dev/null");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("rror"), std::string::npos) << r.err;

  // ImageMagick reads the Exif directory through libtiff, which drops (and
  // warns about) any value whose type does not match its tag.
  // The only complaints allowed are about tags libtiff has no name for: the
  // rating, the Windows texts and the Interoperability pointer.
  const auto im = RunCmd("identify -format '%[exif:*]' " + Quote(file));
  EXPECT_EQ(im.exitCode, 0) << im.err;
  std::istringstream complaints(im.err);
  for (std::string line; std::getline(complaints, line);) {
    const bool unnamed = line.find("Unknown field with tag 18246 ") != std::string::npos ||
                         line.find("Unknown field with tag 40091 ") != std::string::npos ||
                         line.find("Unknown field with tag 40965 ") != std::string::npos;
    EXPECT_TRUE(unnamed) << line;
  }
  for (const char* want : {"exif:ExposureTime=0.008\n", "exif:FNumber=5.6\n", "exif:ISOSpeedRatings=400\n",
                           "exif:BrightnessValue=-1.5\n", "exif:ExposureBiasValue=0\n", "exif:Flash=16\n",
                           "exif:PixelXDimension=70000\n", "exif:SubjectLocation=12\n", "exif:WhiteBalance=0\n",
                           "exif:DateTimeOriginal=2024:05:06 07:08:09\n", "exif:ShutterSpeedValue=6.97\n"})
    EXPECT_NE(im.out.find(want), std::string::npos) << want << " missing from\n" << im.out;

  TQuorvexIO back;
  ASSERT_EQ(back.LoadFromFileTIFF(file), 1);
  const TIOParams& q = back.Params();
  EXPECT_TRUE(q.EXIF_HasEXIFData);
  EXPECT_EQ(q.EXIF_ImageDescription, p.EXIF_ImageDescription);
  EXPECT_EQ(q.EXIF_Make, p.EXIF_Make);
  EXPECT_EQ(q.EXIF_Model, p.EXIF_Model);
  EXPECT_EQ(q.EXIF_DateTime, p.EXIF_DateTime);
  EXPECT_EQ(q.EXIF_Software, p.EXIF_Software);
  EXPECT_EQ(q.EXIF_Artist, p.EXIF_Artist);
  EXPECT_EQ(q.EXIF_Copyright, p.EXIF_Copyright);
  EXPECT_EQ(q.EXIF_XPRating, 4);
  EXPECT_TRUE(q.EXIF_XPTitle == p.EXIF_XPTitle);
  EXPECT_NEAR(q.EXIF_WhitePoint[0], 0.3127, 1e-6);
  EXPECT_NEAR(q.EXIF_ExposureTime, 1.0 / 125, 1e-9);
  EXPECT_NEAR(q.EXIF_FNumber, 5.6, 1e-9);
  EXPECT_EQ(q.EXIF_ExposureProgram, 2);
  EXPECT_EQ(q.EXIF_ISOSpeedRatings[0], 400);
  EXPECT_EQ(q.EXIF_ExifVersion, "0231");
  EXPECT_EQ(q.EXIF_DateTimeOriginal, p.EXIF_DateTimeOriginal);
  EXPECT_NEAR(q.EXIF_ShutterSpeedValue, 6.97, 1e-6);
  EXPECT_NEAR(q.EXIF_BrightnessValue, -1.5, 1e-9);
  EXPECT_EQ(q.EXIF_ExposureBiasValue, 0);
  EXPECT_EQ(q.EXIF_Flash, 16);
  EXPECT_EQ(q.EXIF_ColorSpace, 1);
  EXPECT_EQ(q.EXIF_ExifImageWidth, 70000);
  EXPECT_EQ(q.EXIF_SubjectLocationX, 12);
  EXPECT_EQ(q.EXIF_SubjectLocationY, 8);
  EXPECT_EQ(q.EXIF_FileSource, 3);
  EXPECT_EQ(q.EXIF_SceneType, 1);
  EXPECT_EQ(q.EXIF_WhiteBalance, 0);
  EXPECT_EQ(q.EXIF_MeteringMode, -1);  // never set, never written
  EXPECT_EQ(q.EXIF_LensModel, p.EXIF_LensModel);
  EXPECT_EQ(q.EXIF_UserCommentCode, "UNICODE");
  EXPECT_TRUE(q.EXIF_UserComment == p.EXIF_UserComment);
  EXPECT_EQ(q.EXIF_InteropIndex, "R98");
  EXPECT_EQ(q.EXIF_InteropVersion, "0100");
  EXPECT_EQ(q.EXIF_GPSLatitudeRef, "S");
  EXPECT_EQ(q.EXIF_GPSLatitudeDegrees, 33);
  EXPECT_EQ(q.EXIF_GPSLatitudeMinutes, 51);
  EXPECT_NEAR(q.EXIF_GPSLatitudeSeconds, 36, 1e-6);
  EXPECT_EQ(q.EXIF_GPSLongitudeRef, "E");
  EXPECT_EQ(q.EXIF_GPSLongitudeDegrees, 151);
  EXPECT_EQ(q.EXIF_GPSAltitudeRef, "0");
  EXPECT_NEAR(q.EXIF_GPSAltitude, 58.5, 1e-9);
  EXPECT_NEAR(q.EXIF_GPSTimeStampSecond, 9, 1e-9);
  EXPECT_EQ(q.EXIF_GPSMapDatum, "WGS-84");
  EXPECT_EQ(q.EXIF_GPSDateStamp, "2024:05:06");
  EXPECT_EQ(q.EXIF_GPSVersionID, "2.2.0.0");
  ExpectSamePixels(*io.GetQXBitmap(), *back.GetQXBitmap());

  // The loaded parameters save the same directories again (an opened file
  // saves with its own settings), and a page inserted with them links its
  // own sub-directories.
  const std::string again = dir.File("exif2.tif");
  ASSERT_TRUE(back.SaveToFileTIFF(again));
  EXPECT_EQ(RunCmd("identify -format '%[exif:*]' " + Quote(again)).out, im.out);
  back.Params().TIFF_ImageIndex = 0;
  ASSERT_EQ(back.InsertToFileTIFF(again), 2);
  CheckStructure(qxtest::ReadBytes(again));
  EXPECT_EQ(RunCmd("identify -format '%[exif:*]' " + Quote(again + "[0]")).out, im.out);
}

// The subject area of the pixels, as tiffdump shows tag 37396 in the main
// directory and in the Exif one.
struct AreaTags {
  std::vector<double> Main, Exif;
};
AreaTags SubjectAreaTags(const std::string& file) {
  AreaTags out;
  const auto dirs = qxtest::ParseTiffDump(RunCmd("tiffdump " + Quote(file)).out);
  if (dirs.empty()) return out;
  for (const auto& t : dirs[0].tags) {
    if (t.code == 37396) out.Main = qxtest::DumpNumbers(t.values);
    if (t.code != 34665) continue;
    const std::string at = std::to_string(static_cast<uint64_t>(qxtest::DumpNumbers(t.values).at(0)));
    const auto exif = qxtest::ParseTiffDump(RunCmd("tiffdump -o " + at + " " + Quote(file)).out);
    for (const auto& d : exif)
      for (const auto& e : d.tags)
        if (e.code == 37396) out.Exif = qxtest::DumpNumbers(e.values);
  }
  return out;
}

TEST_F(TIFFWriterMatrix, SubjectAreaGoesToTheExifDirectoryAndComesBack) {
  // a point, a circle, a rectangle, and an area too short to be one
  const std::vector<int> areas[] = {{120, 80, -1, -1}, {120, 80, 30, -1}, {120, 80, 40, 20}, {120, -1, -1, -1}};
  for (const auto& area : areas) {
    SCOPED_TRACE(std::to_string(area[0]) + "," + std::to_string(area[1]) + "," + std::to_string(area[2]) + "," +
                 std::to_string(area[3]));
    TQuorvexIO io;
    Fill(*io.GetQXBitmap(), qx24RGB, 8, 8);
    io.Params().EXIF_HasEXIFData = true;
    std::copy(area.begin(), area.end(), io.Params().EXIF_SubjectArea);
    const std::string file = dir.File("area.tif");
    ASSERT_TRUE(io.SaveToFileTIFF(file));
    CheckStructure(qxtest::ReadBytes(file));
    const AreaTags tags = SubjectAreaTags(file);
    EXPECT_TRUE(tags.Main.empty());
    std::vector<double> want;
    for (int v : area)
      if (v >= 0) want.push_back(v);
    if (want.size() < 2) want.clear();
    EXPECT_EQ(tags.Exif, want);

    TQuorvexIO back;
    ASSERT_EQ(back.LoadFromFileTIFF(file), 1);
    const int* got = back.Params().EXIF_SubjectArea;
    EXPECT_EQ(std::vector<int>(got, got + 4), want.empty() ? std::vector<int>(4, -1) : area);
  }

  // Files that keep it in the main directory are read too; where both
  // directories hold one, the Exif one is the area.
  for (bool alsoInExif : {false, true}) {
    SCOPED_TRACE(alsoInExif ? "main and Exif directories" : "main directory only");
    qxtest::TinyTiff t;
    const uint32_t strip = t.Blob({1, 2, 3, 4});
    const uint32_t mainArea = t.Blob({10, 0, 20, 0, 30, 0, 40, 0});
    auto ents = qxtest::GrayPage(strip);
    if (alsoInExif) {
      const uint32_t exif = t.Ifd({{37396, 3, 2, 7u | (9u << 16)}});
      ents.push_back({34665, 4, 1, exif});
    }
    ents.push_back({37396, 3, 4, mainArea});
    t.SetFirst(t.Ifd(ents));
    const std::string file = dir.File("main_area.tif");
    qxtest::WriteBytes(file, t.b);
    TQuorvexIO back;
    ASSERT_EQ(back.LoadFromFileTIFF(file), 1);
    const int* got = back.Params().EXIF_SubjectArea;
    const std::vector<int> want = alsoInExif ? std::vector<int>{7, 9, -1, -1} : std::vector<int>{10, 20, 30, 40};
    EXPECT_EQ(std::vector<int>(got, got + 4), want);

    // Saved again, it moves to the Exif directory.
    const std::string again = dir.File("main_area_again.tif");
    ASSERT_TRUE(back.SaveToFileTIFF(again));
    const AreaTags tags = SubjectAreaTags(again);
    EXPECT_TRUE(tags.Main.empty());
    const std::vector<double> wantTag = alsoInExif ? std::vector<double>{7, 9} : std::vector<double>{10, 20, 30, 40};
    EXPECT_EQ(tags.Exif, wantTag);
  }
}

}  // namespace
