// The layout the TIFF writer settles from a bitmap and its parameters, one
// row per rule: what tiffdump finds in the file, what the call leaves in the
// parameters, and the pixels that libtiff and our reader decode from it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "tests/io/codecs/codec_test_util.h"
#include "tests/io/tiff/tiff_test_util.h"

namespace {

using qxtest::Quote;
using qxtest::RunCmd;
using TC = TIOTIFFCompression;
using TP = TIOTIFFPhotometInterpret;
using Bytes = std::vector<uint8_t>;

constexpr int kW = 23, kH = 10;

enum class TContent {
  Colours,    // 40 distinct colours: a palette holds them exactly
  Gray,       // r = g = b, many levels
  TwoColours, // red and yellow only
  Photo,      // smooth, thousands of colours (JPEG, thresholding)
};

void Paint(TQXBitmap& b, TQXPixelFormat pf, TContent content, bool alpha) {
  ASSERT_TRUE(b.Allocate(kW, kH, qx24RGB));
  for (int y = 0; y < kH; ++y) {
    auto* row = static_cast<TRGB*>(b.GetScanLine(y));
    for (int x = 0; x < kW; ++x) {
      TRGB& p = row[x];
      switch (content) {
        case TContent::Colours: {
          const int c = (x * 7 + y * 3) % 40;
          p = TRGB{uint8_t(c * 6), uint8_t(255 - c * 5), uint8_t(c * 61 % 256)};
          break;
        }
        case TContent::Gray: {
          const uint8_t g = uint8_t(x * 11 + y * 7);
          p = TRGB{g, g, g};
          break;
        }
        case TContent::TwoColours:
          p = ((x / 3 + y / 2) % 2) ? TRGB{0, 255, 255} : TRGB{0, 0, 255};  // yellow, red (b, g, r)
          break;
        case TContent::Photo:
          p = TRGB{uint8_t(x * 255 / kW), uint8_t(y * 255 / kH),
                   uint8_t(128 + 100 * std::sin(x * 0.3) * std::cos(y * 0.4))};
          break;
      }
    }
  }
  if (pf != qx24RGB) b.SetPixelFormat(pf);
  ASSERT_EQ(b.GetPixelFormat(), pf);
  if (alpha) {
    TQXBitmap* a = b.GetAlphaChannel();
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) static_cast<uint8_t*>(a->GetScanLine(y))[x] = uint8_t(x * 11 + y * 13);
    a->SetFull(false);
  }
}

enum class TTarget {
  NewFile,     // SaveToFileTIFF
  InsertFirst, // InsertToFileTIFF at index 0 of a two-page file
  BigEndian,   // InsertToFileTIFF into a big-endian file
};

enum class TCheck {
  Same,       // the bitmap's colours, within Tol
  Threshold,  // the bitmap's own conversion to one bit
  Lossy,      // close (PSNR 30 dB)
  None,
};

struct TLayoutCase {
  const char* Name;
  TQXPixelFormat Format = qx24RGB;
  TContent Content = TContent::Colours;
  bool Alpha = false;
  std::function<void(TIOParams&)> Ask = [](TIOParams&) {};
  std::map<int, std::vector<double>> Want = {};  // tag -> values (empty: present)
  std::set<int> Absent = {};
  std::map<int, uint64_t> Counts = {};           // tag -> count of values
  TCheck Check = TCheck::Same;
  int Tol = 0;
  TTarget Target = TTarget::NewFile;
  int WantResult = 1;
  std::function<void(const TIOParams&)> After = [](const TIOParams&) {};
  bool ExactTags = false;  // Want lists every tag of the page
};

// 8-bit R, G, B of every pixel.
Bytes Colours(TQXBitmap& b) {
  Bytes out;
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x) {
      const TRGB p = b.GetPixels(x, y);
      out.insert(out.end(), {p.r, p.g, p.b});
    }
  return out;
}

// R, G, B, A of every pixel, as the file holds them.
Bytes RGBARows(TQXBitmap& b) {
  Bytes out;
  TQXBitmap* a = b.GetAlphaChannelOpt();
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x) {
      const TRGB p = b.GetPixels(x, y);
      out.insert(out.end(), {p.r, p.g, p.b, static_cast<const uint8_t*>(a->GetScanLine(y))[x]});
    }
  return out;
}

// The strips libtiff decoded (the oracle's prefix.dec), joined.
Bytes DecodedRows(const std::string& prefix) {
  const Bytes dec = qxtest::ReadBytes(prefix + ".dec");
  Bytes out;
  for (size_t p = 0; p + 4 <= dec.size();) {
    const uint32_t len = qx::LoadLE32(dec.data() + p);
    p += 4;
    if (p + len > dec.size()) break;
    out.insert(out.end(), dec.begin() + long(p), dec.begin() + long(p + len));
    p += len;
  }
  return out;
}

double PSNR(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

void ExpectClose(const Bytes& want, const Bytes& got, int tol, const char* who) {
  ASSERT_EQ(want.size(), got.size()) << who;
  int bad = 0;
  for (size_t i = 0; i < want.size() && bad < 3; ++i)
    if (std::abs(int(want[i]) - int(got[i])) > tol) {
      ADD_FAILURE() << who << ": pixel " << i / 3 % kW << "," << i / 3 / kW << " channel " << i % 3 << " wrote "
                    << int(want[i]) << " decoded " << int(got[i]);
      ++bad;
    }
}

const std::vector<TLayoutCase>& Cases() {
  auto lzw = [](TIOParams& p) { p.TIFF_Compression = TC::ioTIFF_LZW; };
  auto layout = [](int spp, int bps, TP ph, TC c = TC::ioTIFF_UNCOMPRESSED) {
    return [=](TIOParams& p) {
      p.SamplesPerPixel = spp;
      p.BitsPerSample = bps;
      p.TIFF_PhotometInterpret = ph;
      p.TIFF_Compression = c;
    };
  };
  static const std::vector<TLayoutCase> cases = {
      // The examples of what a save writes.
      {.Name = "24-bit, defaults: the usual entries and no others",
       .Want = {{254, {0}}, {256, {kW}}, {257, {kH}}, {258, {8, 8, 8}}, {259, {1}}, {262, {2}}, {273, {}},
                {277, {3}}, {278, {}}, {279, {}}, {282, {300}}, {283, {300}}, {296, {2}}},
       .Absent = {266, 284, 317},
       .ExactTags = true},
      {.Name = "24-bit, LZW: horizontal predictor", .Ask = lzw, .Want = {{259, {5}}, {317, {2}}, {262, {2}}}},
      // ExtraSamples is 2 (unassociated), not 1: the colours are stored as they
      // are, not multiplied by alpha, and 1 would make readers divide them.
      {.Name = "24-bit with alpha, LZW: four samples, no predictor",
       .Alpha = true,
       .Ask = lzw,
       .Want = {{258, {8, 8, 8, 8}}, {277, {4}}, {338, {2}}},
       .Absent = {317}},
      {.Name = "deflate: one strip",
       .Ask = [](TIOParams& p) { p.TIFF_Compression = TC::ioTIFF_DEFLATE; },
       .Want = {{259, {32946}}, {278, {kH}}},
       .Counts = {{273, 1}, {279, 1}}},
      {.Name = "three strips asked of ten rows: 3, 3, 3 and 1",
       .Ask = [](TIOParams& p) { p.TIFF_StripCount = 3; },
       .Want = {{278, {3}}, {279, {3 * 3 * kW, 3 * 3 * kW, 3 * 3 * kW, 3 * kW}}}},
      {.Name = "inserted at index 0 of two pages: first of three",
       .Want = {{256, {kW}}, {257, {kH}}},
       .Target = TTarget::InsertFirst,
       .WantResult = 3},
      {.Name = "one-bit bitmap, G4: white-is-zero, fax entries",
       .Format = qx1g,
       .Content = TContent::TwoColours,
       .Ask = [](TIOParams& p) { p.TIFF_Compression = TC::ioTIFF_G4FAX; },
       .Want = {{258, {1}}, {259, {4}}, {262, {0}}, {266, {1}}, {277, {1}}, {284, {1}}, {293, {0}}}},
      {.Name = "big-endian file given to insert: refused",
       .Check = TCheck::None,
       .Target = TTarget::BigEndian,
       .WantResult = 0},

      // One sample of 8 bits from a 24-bit bitmap: the quantiser's palette,
      // or gray levels when the image is gray.
      {.Name = "24-bit colour as 1 sample of 8 bits: palette of 256",
       .Ask = [](TIOParams& p) {
         p.SamplesPerPixel = 1;
         p.BitsPerSample = 8;
       },
       .Want = {{258, {8}}, {262, {3}}, {277, {1}}},
       .Counts = {{320, 768}}},
      {.Name = "24-bit gray as 1 sample of 8 bits: black-is-zero",
       .Content = TContent::Gray,
       .Ask = [](TIOParams& p) {
         p.SamplesPerPixel = 1;
         p.BitsPerSample = 8;
       },
       .Want = {{258, {8}}, {262, {1}}, {277, {1}}},
       .Absent = {320}},
      {.Name = "24-bit with alpha as 1 sample of 8 bits: RGB and alpha, uncompressed",
       .Alpha = true,
       .Ask = layout(1, 8, TP::ioTIFF_RGBPALETTE, TC::ioTIFF_LZW),
       .Want = {{258, {8, 8, 8, 8}}, {259, {1}}, {262, {2}}, {277, {4}}},
       .Absent = {320}},
      {.Name = "24-bit colour as 1 sample of 4 bits: palette of 16",
       .Content = TContent::TwoColours,
       .Ask = layout(1, 4, TP::ioTIFF_RGBPALETTE, TC::ioTIFF_PACKBITS),
       .Want = {{258, {4}}, {259, {32773}}, {262, {3}}},
       .Counts = {{320, 48}}},
      {.Name = "24-bit gray as 1 sample of 16 bits: 16-bit levels",
       .Content = TContent::Gray,
       .Ask = layout(1, 16, TP::ioTIFF_BLACKISZERO),
       .Want = {{258, {16}}, {262, {1}}}},
      {.Name = "24-bit colour as 1 sample of 16 bits: 8-bit palette",
       .Ask = layout(1, 16, TP::ioTIFF_BLACKISZERO),
       .Want = {{258, {8}}, {262, {3}}},
       .Counts = {{320, 768}}},
      {.Name = "palette with a fax code: uncompressed",
       .Ask = layout(1, 8, TP::ioTIFF_RGBPALETTE, TC::ioTIFF_G4FAX),
       .Want = {{259, {1}}, {262, {3}}},
       .Absent = {284, 266}},

      // One sample of one bit: a bilevel page, from a two-colour image
      // directly (the lighter colour white), from any other by the bitmap's
      // conversion to one bit.
      {.Name = "24-bit colour as 1 bit, black-is-zero, G4: thresholded fax page",
       .Content = TContent::Photo,
       .Ask = layout(1, 1, TP::ioTIFF_BLACKISZERO, TC::ioTIFF_G4FAX),
       .Want = {{258, {1}}, {259, {4}}, {262, {0}}, {277, {1}}},
       .Absent = {320},
       .Check = TCheck::Threshold},
      {.Name = "24-bit colour as 1 bit with RGB asked: still bilevel",
       .Content = TContent::Photo,
       .Ask = layout(1, 1, TP::ioTIFF_RGB),
       .Want = {{258, {1}}, {259, {1}}, {262, {1}}},
       .Check = TCheck::Threshold},
      {.Name = "8-bit gray bitmap as 1 bit, white-is-zero",
       .Format = qx8g,
       .Content = TContent::Photo,
       .Ask = layout(1, 1, TP::ioTIFF_WHITEISZERO),
       .Want = {{258, {1}}, {262, {0}}},
       .Check = TCheck::Threshold},
      {.Name = "24-bit as 1 bit with JPEG: 8-bit samples",
       .Content = TContent::Photo,
       .Ask = layout(1, 1, TP::ioTIFF_BLACKISZERO, TC::ioTIFF_JPEG),
       .Want = {{258, {8, 8, 8}}, {259, {7}}, {262, {6}}},
       .Check = TCheck::Lossy},

      // Samples and photometric interpretations the rows cannot carry as asked.
      {.Name = "24-bit as 3 samples of palette: RGB",
       .Ask = layout(3, 8, TP::ioTIFF_RGBPALETTE),
       .Want = {{258, {8, 8, 8}}, {262, {2}}},
       .Absent = {320}},
      {.Name = "24-bit as 3 samples of 16 bits: 8-bit RGB",
       .Ask = layout(3, 16, TP::ioTIFF_RGB),
       .Want = {{258, {8, 8, 8}}, {262, {2}}}},
      {.Name = "24-bit as 3 samples of black-is-zero: RGB",
       .Ask = layout(3, 8, TP::ioTIFF_BLACKISZERO),
       .Want = {{262, {2}}, {277, {3}}}},
      {.Name = "24-bit as YCbCr without JPEG: RGB",
       .Ask = layout(3, 8, TP::ioTIFF_YCBCR),
       .Want = {{262, {2}}},
       .Absent = {530}},
      {.Name = "24-bit as 4 samples of RGB: 3",
       .Ask = layout(4, 8, TP::ioTIFF_RGB),
       .Want = {{258, {8, 8, 8}}, {262, {2}}, {277, {3}}},
       .Absent = {338}},
      {.Name = "24-bit as 3 samples of CMYK: ink",
       .Ask = layout(3, 8, TP::ioTIFF_CMYK),
       .Want = {{258, {8, 8, 8, 8}}, {262, {5}}, {277, {4}}},
       .Tol = 2},
      {.Name = "24-bit as 4 samples of CMYK: RGB",
       .Ask = layout(4, 8, TP::ioTIFF_CMYK),
       .Want = {{262, {2}}, {277, {3}}}},
      {.Name = "24-bit as CIELab",
       .Content = TContent::Photo,
       .Ask = layout(3, 8, TP::ioTIFF_CIELAB),
       .Want = {{258, {8, 8, 8}}, {262, {8}}},
       .Check = TCheck::Lossy},
      {.Name = "48-bit bitmap: 3 x 16 RGB whatever is asked",
       .Format = qx48RGB,
       .Ask = layout(1, 8, TP::ioTIFF_RGBPALETTE),
       .Want = {{258, {16, 16, 16}}, {262, {2}}}},
      {.Name = "CMYK bitmap: 4 x 8 ink whatever is asked",
       .Format = qxCMYK,
       .Ask = layout(3, 8, TP::ioTIFF_RGB),
       .Want = {{258, {8, 8, 8, 8}}, {262, {5}}, {277, {4}}},
       .Tol = 2},
      // A one-bit page is never blown up to 24 bits: a one-bit bitmap saved
      // as G4 with untouched parameters would come out an uncompressed 24-bit
      // page, 24 times the size, for the same pixels.
      {.Name = "one-bit bitmap with default parameters: stays one bit",
       .Format = qx1g,
       .Content = TContent::TwoColours,
       .Want = {{258, {1}}, {262, {1}}, {277, {1}}}},
      {.Name = "one-bit bitmap asked white-is-zero: kept",
       .Format = qx1g,
       .Content = TContent::TwoColours,
       .Ask = layout(1, 1, TP::ioTIFF_WHITEISZERO, TC::ioTIFF_PACKBITS),
       .Want = {{258, {1}}, {259, {32773}}, {262, {0}}}},
      {.Name = "8-bit gray bitmap asked white-is-zero: kept",
       .Format = qx8g,
       .Content = TContent::Gray,
       .Ask = layout(1, 8, TP::ioTIFF_WHITEISZERO, TC::ioTIFF_LZW),
       .Want = {{258, {8}}, {259, {5}}, {262, {0}}},
       .Absent = {317}},

      // JPEG: 8-bit samples, 1 or 3, the colour space gives the photometric.
      {.Name = "JPEG of 4 samples: 3, YCbCr",
       .Content = TContent::Photo,
       .Ask = layout(4, 16, TP::ioTIFF_RGB, TC::ioTIFF_JPEG),
       .Want = {{258, {8, 8, 8}}, {259, {7}}, {262, {6}}, {277, {3}}},
       .Check = TCheck::Lossy},
      {.Name = "JPEG in YCbCrK: RGB, and the colour space becomes RGB",
       .Content = TContent::Photo,
       .Ask = [](TIOParams& p) {
         p.TIFF_Compression = TC::ioTIFF_JPEG;
         p.TIFF_JPEGColorSpace = TIOJPEGColorspace::ioJPEG_YCbCrK;
       },
       .Want = {{258, {8, 8, 8}}, {259, {7}}, {262, {2}}, {277, {3}}},
       .Absent = {530},
       .Check = TCheck::Lossy,
       .After = [](const TIOParams& p) { EXPECT_EQ(p.TIFF_JPEGColorSpace, TIOJPEGColorspace::ioJPEG_RGB); }},
  };
  return cases;
}

class TIFFWriterLayout : public ::testing::Test {
 protected:
  // Writes one case into `file` and checks it; a failed check ends only
  // this case.
  void WriteAndCheck(const TLayoutCase& c, const std::string& file, const std::string& twoPages,
                     const std::string& bigEndian) {
    TQuorvexIO io;
    TQXBitmap& b = *io.GetQXBitmap();
    Paint(b, c.Format, c.Content, c.Alpha);
    c.Ask(io.Params());
    int result = 0;
    switch (c.Target) {
      case TTarget::NewFile:
        result = io.SaveToFileTIFF(file) ? 1 : 0;
        break;
      case TTarget::InsertFirst:
      case TTarget::BigEndian:
        qxtest::WriteBytes(file, qxtest::ReadBytes(c.Target == TTarget::BigEndian ? bigEndian : twoPages));
        io.Params().TIFF_ImageIndex = 0;
        result = io.InsertToFileTIFF(file);
        break;
    }
    ASSERT_EQ(result, c.WantResult);
    c.After(io.Params());
    if (c.Target == TTarget::BigEndian) {
      EXPECT_TRUE(qxtest::ReadBytes(file) == qxtest::ReadBytes(bigEndian)) << "the refused file changed";
      return;
    }

    const Bytes bytes = qxtest::ReadBytes(file);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_TRUE(bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0) << "header";
    const auto r = RunCmd("tiffinfo -D " + Quote(file) + " >/dev/null");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const auto dirs = qxtest::ParseTiffDump(RunCmd("tiffdump " + Quote(file)).out);
    ASSERT_EQ(dirs.size(), size_t(c.WantResult));
    std::map<int, qxtest::DumpTag> tags;
    for (const auto& t : dirs[0].tags) tags[t.code] = t;
    for (const auto& [code, values] : c.Want) {
      ASSERT_TRUE(tags.count(code)) << "tag " << code << " missing";
      if (!values.empty()) {
        EXPECT_EQ(qxtest::DumpNumbers(tags[code].values), values) << "tag " << code;
      }
    }
    for (int code : c.Absent) EXPECT_FALSE(tags.count(code)) << "tag " << code << " written";
    for (const auto& [code, count] : c.Counts) {
      ASSERT_TRUE(tags.count(code)) << "tag " << code << " missing";
      EXPECT_EQ(tags[code].count, count) << "tag " << code;
    }
    if (c.ExactTags) {
      EXPECT_EQ(tags.size(), c.Want.size());
    }

    // The pixels: libtiff's decode and ours of the page written.
    TQXBitmap want;
    want.Assign(b);
    want.RemoveAlphaChannel();
    if (c.Check == TCheck::Threshold) want.SetPixelFormat(qx1g);
    const std::string prefix = file + ".oracle";
    const std::string list = file + "\t" + prefix + "\t0\t1\n";
    qxtest::WriteBytes(prefix + ".list", Bytes(list.begin(), list.end()));
    ASSERT_EQ(RunCmd(Quote(qxtest::Oracle()) + " dumpall " + Quote(prefix + ".list")).exitCode, 0);
    const Bytes byLibtiff = qxtest::ReadBytes(prefix + ".rgb");
    TQuorvexIO back;
    ASSERT_EQ(back.LoadFromFileTIFF(file), c.WantResult);
    const Bytes ours = Colours(*back.GetQXBitmap());
    switch (c.Check) {
      case TCheck::Same:
      case TCheck::Threshold:
        ExpectClose(Colours(want), ours, c.Tol, "our reader");
        if (c.Alpha) {
          // libtiff's RGBA interface multiplies by alpha: its rows instead
          EXPECT_TRUE(DecodedRows(prefix) == RGBARows(b)) << "libtiff decodes other rows";
        } else {
          ExpectClose(Colours(want), byLibtiff, c.Tol, "libtiff");
        }
        break;
      case TCheck::Lossy:
        EXPECT_GE(PSNR(Colours(want), ours), 30.0) << "our reader";
        // libtiff's CIELab conversion assumes a D50 white and a rough display
        if (tags[262].values != "8") {
          EXPECT_GE(PSNR(Colours(want), byLibtiff), 30.0) << "libtiff";
        }
        break;
      case TCheck::None:
        break;
    }
  }

  qxtest::TempDir dir;
};

TEST_F(TIFFWriterLayout, EveryRuleGivesItsEntriesAndPixels) {
  // The files the insert rows go into: two small gray pages, little-endian
  // and (through tiffcp) big-endian.
  const std::string twoPages = dir.File("two_pages.tif"), bigEndian = dir.File("big_endian.tif");
  {
    TQuorvexIO io;
    ASSERT_TRUE(io.GetQXBitmap()->Allocate(3, 4, qx8g));
    ASSERT_TRUE(io.SaveToFileTIFF(twoPages));
    ASSERT_TRUE(io.GetQXBitmap()->Allocate(4, 4, qx8g));
    io.Params().TIFF_ImageIndex = 1;
    ASSERT_EQ(io.InsertToFileTIFF(twoPages), 2);
    ASSERT_EQ(RunCmd(Quote(qxtest::Tiffcp()) + " -B " + Quote(twoPages) + " " + Quote(bigEndian)).exitCode, 0);
  }

  int n = 0;
  for (const TLayoutCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    WriteAndCheck(c, dir.File("case" + std::to_string(n++) + ".tif"), twoPages, bigEndian);
  }
}

// A two-colour image as one bit: the colours stay apart whatever their
// levels, where the image's mean would have made both white.
TEST_F(TIFFWriterLayout, TwoColoursBecomeBlackAndWhiteByTheirLevels) {
  struct Two {
    TRGB Dark, Light;  // b, g, r
  };
  const Two pairs[] = {{{0, 0, 255}, {0, 255, 255}},       // red and yellow
                       {{200, 200, 200}, {210, 210, 210}},  // two light grays
                       {{10, 10, 10}, {10, 10, 10}}};       // one dark colour: all black
  for (const Two& t : pairs) {
    SCOPED_TRACE(std::to_string(t.Dark.r) + " and " + std::to_string(t.Light.r));
    TQuorvexIO io;
    TQXBitmap& b = *io.GetQXBitmap();
    ASSERT_TRUE(b.Allocate(kW, kH, qx24RGB));
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) static_cast<TRGB*>(b.GetScanLine(y))[x] = (x + y) % 3 ? t.Dark : t.Light;
    io.Params().SamplesPerPixel = 1;
    io.Params().BitsPerSample = 1;
    io.Params().TIFF_Compression = TC::ioTIFF_G4FAX;
    const std::string file = dir.File("two.tif");
    ASSERT_TRUE(io.SaveToFileTIFF(file));
    TQuorvexIO back;
    ASSERT_EQ(back.LoadFromFileTIFF(file), 1);
    TQXBitmap& r = *back.GetQXBitmap();
    ASSERT_EQ(r.GetPixelFormat(), qx1g);
    const bool oneColour = std::memcmp(&t.Dark, &t.Light, sizeof(TRGB)) == 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        ASSERT_EQ(r.GetPixels(x, y).r, !oneColour && (x + y) % 3 == 0 ? 255 : 0) << x << "," << y;
  }
}

}  // namespace
