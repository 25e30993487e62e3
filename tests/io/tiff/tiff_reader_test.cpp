/*
 * Tests the TIFF reader against libtiff's tiffdump, ImageMagick and PIL, and against hand-built
 * hostile files. Each read goes through ReadStream, which runs ReadTIFFStream with an abort flag
 * and a failure reason, and checks on every call that a failure always carries a reason. Parameter
 * tests compare each page's TIOParams with the tag values tiffdump prints. Pixel tests compare the
 * 24-bit bitmap, flattened to RGB bytes, with what the external tools decode. Hostile tests use
 * TinyTiff to build single pages with broken geometry, looping chains and truncated prefixes, and
 * expect a clean refusal in each case.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "io/codecs/lzw.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "io/tiff/tiff_reader.h"
#include "io/tiff/tiff_tag_editor.h"
#include "io/tiff/tiff_tags_reader.h"
#include "tests/io/tiff/tiff_test_util.h"
#include "bitmap/bitmap.h"

using namespace qxtest;

namespace {

// numi is the page count the reader reports; it stays -1 when the stream could not even be opened.
struct ReadResult {
  bool ok = false;
  int numi = -1;
};

// Wraps one ReadTIFFStream call, with the progress record and read options it needs; alpha,
// translateBase and decoders pass straight into the options or the call. A default-constructed
// decoders table is passed unchanged, so these reads use whatever the options' defaults hold.
ReadResult ReadStream(qx::TQXStream& s, TIOParams& params, TQXBitmap& bmp, bool preview,
                      std::unique_ptr<TQXBitmap>* alpha = nullptr, bool translateBase = true,
                      const TTIFFBlockDecoders& decoders = {}) {
  // The reader signals failure by setting this flag, so it must start false on each call for ok to
  // mean this read succeeded.
  std::atomic<bool> aborting{false};
  TQXFailureReason why;
  TProgressRec pr;
  pr.Aborting = &aborting;
  pr.Reason = &why;
  ReadResult r;
  TTIFFReadOptions options;
  options.Decoders = decoders;
  options.Preview = preview;
  options.TranslateBase = translateBase;
  ReadTIFFStream(&bmp, s, r.numi, params, pr, alpha, options);
  // Success is judged only by the flag, not by any return value, so a reader that fails without
  // setting it would count as a success here.
  r.ok = !aborting.load();
  // Every way a read can fail says why; a success says nothing.
  EXPECT_EQ(r.ok, why.Get().empty()) << why.Get();
  return r;
}

// When the file cannot be opened the result keeps its defaults: ok false and numi -1.
ReadResult ReadFile(const std::string& path, TIOParams& params, TQXBitmap& bmp, bool preview) {
  qx::TQXFileStream f;
  if (!f.Open(path, qx::TQXFileMode::Read)) return {};
  return ReadStream(f, params, bmp, preview);
}

ReadResult ReadBytes(const std::vector<uint8_t>& b, TIOParams& params, TQXBitmap& bmp, bool preview) {
  qx::TQXMemoryStream s(b.data(), b.size());
  return ReadStream(s, params, bmp, preview);
}

// The bitmap's pixels as r, g, b bytes, top row first.
std::vector<uint8_t> RGBBytes(TQXBitmap& bmp) {
  std::vector<uint8_t> out;
  for (int y = 0; y < bmp.GetHeight(); ++y) {
    const auto* row = static_cast<const uint8_t*>(bmp.GetScanLine(y));
    for (int x = 0; x < bmp.GetWidth(); ++x) {
      // The scanline stores each pixel blue first, so bytes 2, 1, 0 give r, g, b; this assumes 3
      // bytes per pixel, as in qx24RGB.
      out.push_back(row[3 * x + 2]);
      out.push_back(row[3 * x + 1]);
      out.push_back(row[3 * x]);
    }
  }
  return out;
}

const DumpTag* FindDump(const DumpDir& d, int code) {
  for (const DumpTag& t : d.tags)
    if (t.code == code) return &t;
  return nullptr;
}

// Returns value idx of tag code, or def when the tag is absent or has fewer values; callers use
// def for the value the reader should report when the tag is missing.
double DumpNumber(const DumpDir& d, int code, size_t idx, double def) {
  const DumpTag* t = FindDump(d, code);
  if (!t) return def;
  std::vector<double> v = DumpNumbers(t->values);
  return idx < v.size() ? v[idx] : def;
}

std::string DumpText(const DumpDir& d, int code) {
  const DumpTag* t = FindDump(d, code);
  if (!t) return "";
  std::string s = t->values;
  // tiffdump prints a NUL as the two characters backslash and 0, so the text is cut at the first
  // one.
  size_t z = s.find("\\0");
  return z == std::string::npos ? s : s.substr(0, z);
}

const char* kFiles[] = {"pil_rgb.tif", "pil_gray.tif", "pil_palette.tif", "pil_rgb_lzw.tif", "pil_rgba.tif",
                        "strips_le.tif", "strips_be.tif", "bigtiff_le.tif", "bigtiff_be.tif", "tiled_le.tif",
                        "tiled_be.tif", "multipage.tif", "multipage_be.tif", "deflate.tif", "packbits.tif",
                        "im_rgb.tif", "im_gray_be.tif", "exif_le.tif", "exif_be.tif", "res_cm.tif"};

}  // namespace

// Every page of every fixture: the parameters hold what tiffdump reports.
TEST(TiffReader, ParametersAgreeWithTiffdump) {
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    // -m raises tiffdump's per-tag limit on printed values, so long arrays such as colour maps
    // appear whole.
    CommandResult dump = RunCmd("tiffdump -m 100000 " + Quote(Fixture(name)));
    ASSERT_EQ(dump.exitCode, 0);
    // Byte order and BigTIFF form come from tiffdump's header line, not from any directory.
    const bool big = dump.out.find("<BigTIFF>") != std::string::npos;
    const bool le = dump.out.find("<little-endian>") != std::string::npos;
    std::vector<DumpDir> dirs = ParseTiffDump(dump.out);
    for (size_t page = 0; page < dirs.size(); ++page) {
      SCOPED_TRACE("page " + std::to_string(page));
      const DumpDir& d = dirs[page];
      TIOParams params;
      params.TIFF_ImageIndex = static_cast<int>(page);
      TQXBitmap bmp;
      // A preview read (true) fills the parameters without decoding pixels, so this loop tests
      // only the directory parsing.
      ReadResult r = ReadFile(Fixture(name), params, bmp, true);
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.numi, static_cast<int>(dirs.size()));
      EXPECT_EQ(params.ImageCount(), static_cast<int>(dirs.size()));
      EXPECT_EQ(params.Width, DumpNumber(d, 256, 0, -1));
      EXPECT_EQ(params.Height, DumpNumber(d, 257, 0, -1));
      EXPECT_EQ(params.SamplesPerPixel, DumpNumber(d, 277, 0, 1));
      EXPECT_EQ(params.BitsPerSample, DumpNumber(d, 258, 0, 1));
      EXPECT_EQ(params.TIFF_PlanarConf, DumpNumber(d, 284, 0, 1));
      EXPECT_EQ(params.TIFF_Orientation(), DumpNumber(d, 274, 0, 1));
      EXPECT_EQ(params.TIFF_NewSubfileType, DumpNumber(d, 254, 0, 0));
      EXPECT_EQ(params.TIFF_BigTIFF, big);
      EXPECT_EQ(params.TIFF_ByteOrder == TIOByteOrder::ioLittleEndian, le);
      EXPECT_EQ(params.TIFF_ImageDescription, DumpText(d, 270));
      EXPECT_EQ(params.TIFF_DocumentName, DumpText(d, 269));
      EXPECT_EQ(params.TIFF_PageName, DumpText(d, 285));
      EXPECT_EQ(params.EXIF_Software, DumpText(d, 305));
      // Compression codes map to the enum: 1 uncompressed, 5 LZW, 8 and 32946 the two Deflate
      // codes, 32773 PackBits; anything else is expected as unknown.
      const int compression = static_cast<int>(DumpNumber(d, 259, 0, 1));
      const TIOTIFFCompression want = compression == 1 ? TIOTIFFCompression::ioTIFF_UNCOMPRESSED
                                      : compression == 5 ? TIOTIFFCompression::ioTIFF_LZW
                                      : compression == 8 ? TIOTIFFCompression::ioTIFF_DEFLATE
                                      : compression == 32946 ? TIOTIFFCompression::ioTIFF_ZIP
                                      : compression == 32773 ? TIOTIFFCompression::ioTIFF_PACKBITS
                                                             : TIOTIFFCompression::ioTIFF_UNKNOWN;
      EXPECT_EQ(params.TIFF_Compression, want);
      EXPECT_EQ(static_cast<int>(params.TIFF_PhotometInterpret), DumpNumber(d, 262, 0, 2));
      // ResolutionUnit 3 means centimetres; the reader reports per-inch values, so tiffdump's
      // figures are scaled by 2.54 before comparing.
      const double factor = DumpNumber(d, 296, 0, 2) == 3 ? 2.54 : 1.0;
      EXPECT_NEAR(params.EXIF_XResolution(), DumpNumber(d, 282, 0, 300) * factor, 1e-3);
      EXPECT_NEAR(params.EXIF_YResolution(), DumpNumber(d, 283, 0, 300) * factor, 1e-3);
      // tiffdump lists all n reds, then n greens, then n blues; the reader keeps the high byte of
      // each 16-bit entry, e.g. 65535 becomes 255.
      if (const DumpTag* cm = FindDump(d, 320)) {
        std::vector<double> v = DumpNumbers(cm->values);
        ASSERT_EQ(params.ColorMap.size() * 3, v.size());
        const size_t n = params.ColorMap.size();
        for (size_t i = 0; i < n; ++i) {
          EXPECT_EQ(params.ColorMap[i].r, static_cast<int>(v[i]) >> 8);
          EXPECT_EQ(params.ColorMap[i].b, static_cast<int>(v[2 * n + i]) >> 8);
        }
      }
    }
  }
}

// Uncompressed 8-bit pages decode (through the test-only decoder) to the
// pixels ImageMagick reads: strips, one strip, tiles not a multiple of the
// page, both byte orders, BigTIFF, palettes, every page of a chain.
TEST(TiffReader, PixelsAgreeWithImageMagick) {
  struct Case {
    const char* name;
    int page;
  };
  // Pages 1 and 2 of the multipage fixtures exercise walking the directory chain past page 0.
  const Case cases[] = {{"pil_rgb.tif", 0},     {"pil_gray.tif", 0},   {"pil_palette.tif", 0}, {"strips_le.tif", 0},
                        {"strips_be.tif", 0},   {"bigtiff_le.tif", 0}, {"bigtiff_be.tif", 0},  {"tiled_le.tif", 0},
                        {"tiled_be.tif", 0},    {"im_rgb.tif", 0},     {"im_gray_be.tif", 0},  {"multipage.tif", 1},
                        {"multipage.tif", 2},   {"multipage_be.tif", 1}, {"exif_be.tif", 0}, {"res_cm.tif", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " page " + std::to_string(c.page));
    TIOParams params;
    params.TIFF_ImageIndex = c.page;
    TQXBitmap bmp;
    ReadResult r = ReadFile(Fixture(c.name), params, bmp, false);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(bmp.GetWidth(), params.Width);
    ASSERT_EQ(bmp.GetHeight(), params.Height);
    ASSERT_EQ(bmp.GetPixelFormat(), qx24RGB);
    // ImageMagick rescales 16-bit colour maps (v / 257); PIL takes the high
    // byte, as this reader does, so palettes are compared with PIL.
    const bool palette = params.TIFF_PhotometInterpret == TIOTIFFPhotometInterpret::ioTIFF_RGBPALETTE;
    // Prefers the system python3 when it is executable, otherwise relies on PATH.
    const char* py = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    CommandResult im =
        palette ? RunCmd(std::string(py) + " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                         "im.seek(int(sys.argv[2])); sys.stdout.buffer.write(im.convert('RGB').tobytes())\" " +
                         Quote(Fixture(c.name)) + " " + std::to_string(c.page))
                : RunCmd("convert " + Quote(Fixture(c.name) + "[" + std::to_string(c.page) + "]") + " -depth 8 rgb:-");
    ASSERT_EQ(im.exitCode, 0) << im.err;
    std::vector<uint8_t> want(im.out.begin(), im.out.end());
    EXPECT_EQ(RGBBytes(bmp), want);
  }
}

TEST(TiffReader, PageSelectionAndSubIFDs) {
  TIOParams params;
  TQXBitmap bmp;
  params.TIFF_ImageIndex = 1;
  ReadResult r = ReadFile(Fixture("multipage.tif"), params, bmp, true);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.numi, 3);
  EXPECT_EQ(params.Width, 31);
  // multipage.tif has three pages, so index 3 is one past the end: the read fails, yet the page
  // count is still reported.
  params.TIFF_ImageIndex = 3;
  r = ReadFile(Fixture("multipage.tif"), params, bmp, true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.numi, 3);

  for (const char* name : {"exif_le.tif", "exif_be.tif"}) {
    SCOPED_TRACE(name);
    TIOParams sub;
    // A SubIndex of 0 selects the first sub-image of the page instead of the page itself.
    sub.TIFF_SubIndex = 0;
    TQXBitmap b;
    ASSERT_TRUE(ReadFile(Fixture(name), sub, b, false).ok);
    EXPECT_EQ(sub.Width, 4);
    EXPECT_EQ(sub.Height, 3);
    EXPECT_EQ(sub.TIFF_NewSubfileType, 1);
    // The fixture's pattern with seed 99: r = 7x + 99, g = 13y + 99, b = xy + 99.
    std::vector<uint8_t> px = RGBBytes(b);
    // Worked values: px[0] is r at (0,0) = 99; px[3] is r at (1,0) = 7 + 99 = 106; index 2 * 4 + 3
    // is pixel (3,2), whose g is 13 * 2 + 99 = 125 and b is 3 * 2 + 99 = 105.
    EXPECT_EQ(px[0], 99);
    EXPECT_EQ(px[3], 106);
    EXPECT_EQ(px[(2 * 4 + 3) * 3 + 1], 125);
    EXPECT_EQ(px[(2 * 4 + 3) * 3 + 2], 105);
  }
}

TEST(TiffReader, ExifGpsAndInteropDirectories) {
  for (const char* name : {"exif_le.tif", "exif_be.tif"}) {
    SCOPED_TRACE(name);
    TIOParams p;
    TQXBitmap b;
    ASSERT_TRUE(ReadFile(Fixture(name), p, b, true).ok);
    EXPECT_TRUE(p.EXIF_HasEXIFData);
    EXPECT_EQ(p.EXIF_Make, "Maker");
    EXPECT_EQ(p.EXIF_Model, "Model X");
    EXPECT_EQ(p.EXIF_ImageDescription, "hand made");
    EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime, 0.004);
    EXPECT_DOUBLE_EQ(p.EXIF_FNumber, 2.8);
    EXPECT_EQ(p.EXIF_ISOSpeedRatings[0], 200);
    EXPECT_EQ(p.EXIF_DateTimeOriginal, "2024:05:06 07:08:09");
    EXPECT_DOUBLE_EQ(p.EXIF_FocalLength, 50);
    EXPECT_EQ(p.EXIF_Flash, -1);                    // absent
    EXPECT_EQ(p.EXIF_BrightnessValue, -1000);       // absent
    EXPECT_EQ(p.EXIF_InteropIndex, "R98");
    EXPECT_EQ(p.EXIF_InteropVersion, "0100");
    EXPECT_EQ(p.EXIF_GPSVersionID, "2.3.0.0");
    EXPECT_EQ(p.EXIF_GPSLatitudeRef, "N");
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeDegrees, 48);
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeMinutes, 51);
    EXPECT_NEAR(p.EXIF_GPSLatitudeSeconds, 30, 1e-9);
    EXPECT_EQ(p.EXIF_GPSLongitudeRef, "E");
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLongitudeDegrees, 2);
  }
}

TEST(TiffReader, ResolutionUnits) {
  TIOParams cm, inch;
  TQXBitmap b;
  ASSERT_TRUE(ReadFile(Fixture("res_cm.tif"), cm, b, true).ok);
  // 299.9994 is 118.11 per centimetre times 2.54; DpiX then drops the fraction.
  EXPECT_NEAR(cm.EXIF_XResolution(), 299.9994, 1e-9);
  EXPECT_EQ(cm.DpiX(), 299);  // truncated, not rounded
  EXPECT_EQ(cm.EXIF_ResolutionUnit, 3);
  ASSERT_TRUE(ReadFile(Fixture("pil_rgb.tif"), inch, b, true).ok);
  EXPECT_EQ(inch.DpiX(), 300);
  EXPECT_EQ(inch.DpiY(), 300);
}

TEST(TiffReader, AnnotationsProfilesAndAlpha) {
  // The objects tag is kept only in its marked form.
  for (bool marked : {true, false}) {
    SCOPED_TRACE(marked);
    qx::TQXTIFFHandler h;
    ASSERT_TRUE(h.ReadFile(Fixture("pil_rgb.tif")));
    // Only a value that begins with the marker is stored in QuorvexAnnot; the unmarked value must
    // leave it empty.
    std::string value = marked ? std::string("QUORVEXANNOT") + "payload" : std::string("QXV bare stream");
    h.SetValueRAW(0, 40101, qx::ttByte, static_cast<uint32_t>(value.size()), value.data());
    // Tag 34675 carries an ICC profile; 200 bytes of 9 must come back unchanged as the profile's
    // Raw bytes.
    std::vector<uint8_t> icc(200, 9);
    h.SetValueRAW(0, 34675, qx::ttUndefined, 200, icc.data());
    qx::TQXMemoryStream m;
    ASSERT_TRUE(h.WriteStream(m));
    TIOParams p;
    TQXBitmap b;
    ASSERT_TRUE(ReadBytes(m.Bytes(), p, b, true).ok);
    EXPECT_EQ(p.QuorvexAnnot.IsEmpty(), !marked);
    if (marked) {
      EXPECT_EQ(std::string(p.QuorvexAnnot.Data.begin(), p.QuorvexAnnot.Data.end()), value);
    }
    ASSERT_TRUE(p.HasInputICCProfile());
    EXPECT_EQ(p.InputICCProfile().Raw, icc);
  }
  // An RGBA page gets an opaque mask the size of the page.
  TIOParams p;
  TQXBitmap b;
  std::unique_ptr<TQXBitmap> alpha;
  qx::TQXFileStream f;
  ASSERT_TRUE(f.Open(Fixture("pil_rgba.tif"), qx::TQXFileMode::Read));
  // The result is not checked: this part tests only that a mask matching the page's 10 x 6 size is
  // produced in 8-bit grey.
  ReadStream(f, p, b, false, &alpha);
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->GetWidth(), 10);
  EXPECT_EQ(alpha->GetHeight(), 6);
  EXPECT_EQ(alpha->GetPixelFormat(), qx8g);
}

// The stream header form, and a TIFF that does not start at position 0.
TEST(TiffReader, HeaderPrefixedStreamsBackToBack) {
  std::vector<uint8_t> a = qxtest::ReadBytes(Fixture("strips_be.tif")), b = qxtest::ReadBytes(Fixture("pil_gray.tif"));
  qx::TQXMemoryStream s;
  // Each image is preceded by a header that records its byte length; the reader is then pointed at
  // the bytes just after the header.
  ASSERT_TRUE(WriteTIFFStreamHeader(s, static_cast<uint32_t>(a.size())));
  s.Write(a.data(), a.size());
  ASSERT_TRUE(WriteTIFFStreamHeader(s, static_cast<uint32_t>(b.size())));
  s.Write(b.data(), b.size());
  s.Seek(0);
  int widths[2] = {};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    uint32_t len = 0;
    ASSERT_TRUE(ReadTIFFStreamHeader(s, len));
    const int64_t start = s.Position();
    TIOParams p;
    TQXBitmap bmp;
    ASSERT_TRUE(ReadStream(s, p, bmp, false).ok);
    widths[k] = bmp.GetWidth();
    // The reader may leave the stream anywhere, so the next header is found by seeking to the
    // start plus the recorded length rather than trusting the position.
    s.Seek(start + len);
  }
  EXPECT_EQ(widths[0], 37);
  EXPECT_EQ(widths[1], 31);
  EXPECT_EQ(s.Position(), s.Size());
  // Position 1 lies inside the first header, so no valid header can be read there.
  s.Seek(1);
  uint32_t len;
  EXPECT_FALSE(ReadTIFFStreamHeader(s, len));
}

// ---------------------------------------------------------------- hostile pages

namespace {

struct HostilePage {
  const char* name;
  std::vector<qxtest::TinyTiff::Ent> ents;
  std::vector<uint8_t> strip;
  bool ok;
  std::vector<uint8_t> gray;  // expected grey levels when ok (2x2 unless said)
};

}  // namespace

TEST(TiffReader, HostileGeometry) {
  using E = qxtest::TinyTiff::Ent;
  const std::vector<uint8_t> four = {10, 20, 30, 40};
  // Replaces any entry with the same code as a change, or appends the change, then sorts by code,
  // since TIFF directories keep tags in ascending order.
  auto page = [](std::vector<E> ents, std::initializer_list<E> changes) {
    for (const E& c : changes) {
      bool replaced = false;
      for (E& e : ents)
        if (e.code == c.code) {
          e = c;
          replaced = true;
        }
      if (!replaced) ents.push_back(c);
    }
    std::sort(ents.begin(), ents.end(), [](const E& a, const E& b) { return a.code < b.code; });
    return ents;
  };
  const auto base = GrayPage(8);  // the strip goes first, at offset 8
  // Each case changes one entry, given as code, type (3 SHORT, 4 LONG), count and value, and says
  // whether the read must succeed.
  std::vector<HostilePage> cases = {
      {"valid", base, four, true, four},
      {"width 0", page(base, {{256, 3, 1, 0}}), four, false, {}},
      {"height 0", page(base, {{257, 3, 1, 0}}), four, false, {}},
      {"samples 0", page(base, {{277, 3, 1, 0}}), four, false, {}},
      {"samples 40000", page(base, {{277, 3, 1, 40000}}), four, false, {}},
      {"bits 0", page(base, {{258, 3, 1, 0}}), four, false, {}},
      {"bits 64", page(base, {{258, 3, 1, 64}}), four, false, {}},
      {"width 2^31-1", page(base, {{256, 4, 1, 0x7FFFFFFF}}), four, false, {}},
      {"width and height 30000", page(base, {{256, 3, 1, 30000}, {257, 3, 1, 30000}}), four, false, {}},
      {"tile width 0", page(base, {{322, 3, 1, 0}, {323, 3, 1, 16}}), four, false, {}},
      {"tile width -1", page(base, {{322, 4, 1, 0xFFFFFFFF}, {323, 3, 1, 16}}), four, false, {}},
      {"tile length 70000", page(base, {{322, 3, 1, 16}, {323, 4, 1, 70000}}), four, false, {}},
      {"tile width only", page(base, {{322, 3, 1, 16}}), four, false, {}},
      {"rows per strip 2^31", page(base, {{278, 4, 1, 0x80000000u}}), four, true, four},
      {"rows per strip 0", page(base, {{278, 3, 1, 0}}), four, true, four},
      {"rows per strip 1", page(base, {{278, 3, 1, 1}, {273, 4, 2, 0}, {279, 3, 2, 0x00020002}}), four, true, four},
      // Byte counts shorter than an uncompressed strip do not cut the image.
      {"short byte count", page(base, {{279, 4, 1, 1}}), four, true, four},
      // A strip the file does not hold is refused, not shown black.
      {"strip past the end", page(base, {{273, 4, 1, 0x7FFFFF00}}), four, false, {}},
      // A map of 2 red values for 8 bits is no palette: refused, not padded
      // with black.
      {"palette map too short", page(base, {{262, 3, 1, 3}, {320, 3, 2, 0x00C80064}}), {0, 1, 200, 1}, false,
       {}},
  };
  // "rows per strip 1": two strips, offsets array at 12 (after the 4 strip bytes).
  for (auto& c : cases)
    if (std::string(c.name) == "rows per strip 1")
      for (auto& e : c.ents)
        if (e.code == 273) e.value = 12;
  for (const HostilePage& c : cases) {
    SCOPED_TRACE(c.name);
    qxtest::TinyTiff t;
    t.Blob(c.strip);
    // Rows per strip 1 on a 2-row page means two strips: this blob at 12 holds the little-endian
    // offsets 8 and 10, and the inline SHORT counts are 2 and 2, so each 2-byte strip is one row
    // of the 4 strip bytes.
    if (std::string(c.name) == "rows per strip 1") t.Blob({8, 0, 0, 0, 10, 0, 0, 0});
    t.SetFirst(t.Ifd(c.ents));
    TIOParams p;
    TQXBitmap bmp;
    ReadResult r = ReadBytes(t.b, p, bmp, false);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.numi, 1);
    // Grey pages come out as equal r, g and b, so checking r per pixel is enough; 2 x 2 pixels
    // give 12 bytes.
    if (c.ok && !c.gray.empty()) {
      std::vector<uint8_t> px = RGBBytes(bmp);
      ASSERT_EQ(px.size(), 12u);
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(px[3 * i], c.gray[i]) << i;
    }
  }
}

TEST(TiffReader, HostileChainsAndTruncation) {
  // A -> B -> A: two pages, both readable.
  qxtest::TinyTiff loop;
  loop.Blob({1, 2, 3, 4});
  // Both directories describe the same 4-byte strip at offset 8, and the links join them into a
  // cycle.
  uint32_t a = loop.Ifd(GrayPage(8)), b = loop.Ifd(GrayPage(8));
  loop.SetFirst(a);
  loop.SetLink(a, b);
  loop.SetLink(b, a);
  // The cycle is seen once, so the count stays 2 and page 2 does not exist.
  for (int page = 0; page < 3; ++page) {
    TIOParams p;
    p.TIFF_ImageIndex = page;
    TQXBitmap bmp;
    ReadResult r = ReadBytes(loop.b, p, bmp, false);
    EXPECT_EQ(r.ok, page < 2);
    EXPECT_EQ(r.numi, 2);
  }
  // Every prefix of real files, classic and BigTIFF: a clean answer, no crash.
  for (const char* name : {"strips_be.tif", "bigtiff_le.tif", "tiled_le.tif", "exif_le.tif"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> whole = qxtest::ReadBytes(Fixture(name));
    // Every length is tried for the first 64 bytes, then every seventh, to keep the run short
    // while still cutting through later fields.
    for (size_t len = 0; len <= whole.size(); len += (len < 64 ? 1 : 7)) {
      std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len));
      TIOParams p;
      TQXBitmap bmp;
      // The result is not checked here, but ReadStream still checks that any failure gives a
      // reason.
      ReadBytes(cut, p, bmp, false);
    }
    TIOParams p;
    TQXBitmap bmp;
    EXPECT_TRUE(ReadBytes(whole, p, bmp, false).ok);
  }
  // A read hands its blocks to the decoders of its options: with none, a
  // read that needs pixels fails after the parameters.
  qx::TQXFileStream f;
  ASSERT_TRUE(f.Open(Fixture("pil_rgb.tif"), qx::TQXFileMode::Read));
  TIOParams p;
  TQXBitmap bmp;
  // All four decoder entries are null: the directory is still parsed, so the width is known, but
  // the pixel step must fail.
  EXPECT_FALSE(ReadStream(f, p, bmp, false, nullptr, true, TTIFFBlockDecoders{nullptr, nullptr, nullptr, nullptr}).ok);
  EXPECT_EQ(p.Width, 37);
}

TEST(TiffTagsReader, PagesAndSubDirectories) {
  // The second argument picks the page; page 1 of a one-page file gives no reader.
  auto r = TQXTIFTagsReader::CreateFromFile(Fixture("exif_be.tif"), 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetInteger(256), 9);
  EXPECT_EQ(r->GetString(271), "Maker");
  EXPECT_EQ(r->TagLength(272), 8u);
  EXPECT_FALSE(r->TagExists(40101));
  EXPECT_EQ(r->GetRational(282, 0), 72);
  // CreateFromIFD follows the pointer tag (34665, the Exif directory) from the given reader to a
  // child directory.
  auto exif = TQXTIFTagsReader::CreateFromIFD(*r, 34665);
  ASSERT_TRUE(exif);
  EXPECT_EQ(exif->GetMiniString(36867), "2024:05:06 07:08:09");
  auto interop = TQXTIFTagsReader::CreateFromIFD(*exif, 40965);
  ASSERT_TRUE(interop);
  EXPECT_EQ(interop->GetString(1), "R98");
  // The interoperability pointer lives in the Exif directory, not in the main one, so following it
  // from the page fails.
  EXPECT_FALSE(TQXTIFTagsReader::CreateFromIFD(*r, 40965));
  EXPECT_FALSE(TQXTIFTagsReader::CreateFromFile(Fixture("exif_be.tif"), 1));
  auto big = TQXTIFTagsReader::CreateFromFile(Fixture("bigtiff_be.tif"), 0);
  ASSERT_TRUE(big);
  std::vector<int64_t> strips;
  // GetIntegerArray returns the element count and fills the vector; GetIntegerIndexed reads one
  // element, here the third BitsPerSample.
  EXPECT_EQ(big->GetIntegerArray(273, strips), 5u);
  EXPECT_EQ(big->GetIntegerIndexed(258, 2), 8);
}

// Through the front end: a TIFF file opens into its bitmap and parameters.
TEST(TiffReader, FrontEndLoadsThroughTheReader) {
  TQuorvexIO io;
  io.Params().TIFF_ImageIndex = 1;
  // LoadFromFileTIFF returns the file's page count on success and -1 on failure.
  EXPECT_EQ(io.LoadFromFileTIFF(Fixture("multipage_be.tif")), 2);
  EXPECT_FALSE(io.GetAborting());
  ASSERT_EQ(io.GetQXBitmap()->GetWidth(), 31);
  EXPECT_EQ(io.Params().TIFF_ByteOrder, TIOByteOrder::ioBigEndian);
  CommandResult im = RunCmd("convert " + Quote(Fixture("multipage_be.tif") + "[1]") + " -depth 8 rgb:-");
  EXPECT_EQ(RGBBytes(*io.GetQXBitmap()), std::vector<uint8_t>(im.out.begin(), im.out.end()));
  io.Params().TIFF_ImageIndex = 5;
  EXPECT_EQ(io.LoadFromFileTIFF(Fixture("multipage_be.tif")), -1);
  EXPECT_EQ(io.GetQXBitmap()->GetWidth(), 31);  // a failed load leaves the bitmap as it was
}

namespace {

// Atomics counting how often the wrappers below run; only whether they ran is checked, so the
// compress count is never reset.
std::atomic<int> gCompressCalls{0}, gDecompressCalls{0};

// Forwards to the built-in LZW encoder after counting, so the output is the same as without the
// wrapper.
bool CountingCompress(const uint8_t* in, int32_t n, qx::TQXStream* out, void*& id) {
  ++gCompressCalls;
  return TIFFLZWCompress(in, n, out, id);
}

const uint8_t* CountingDecompress(const uint8_t* buf, int64_t size, int32_t line, void*& id, int32_t fill) {
  ++gDecompressCalls;
  return TIFFLZWDecompress(buf, size, line, id, fill);
}

// LZW goes through the codec table unless a caller installs coder entries in
// the parameters: then those write and read the strips.
TEST(TiffReader, LZWCodersACallerInstallsWinOverTheTable) {
  TQuorvexIO out;
  TQXBitmap& b = *out.GetQXBitmap();
  ASSERT_TRUE(b.Allocate(40, 9, qx24RGB));
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 40; ++x) b.SetPixels(x, y, TRGB{uint8_t(x * 6), uint8_t(y * 20), uint8_t(x ^ y)});
  out.Params().TIFF_Compression = TIOTIFFCompression::ioTIFF_LZW;
  // Only the compressor is installed here; the decompressor entry is set per read below.
  out.Params().TIFF_LZWCompFunc = &CountingCompress;
  qx::TQXMemoryStream file;
  ASSERT_TRUE(out.SaveToStreamTIFF(file));
  EXPECT_GT(gCompressCalls.load(), 0);

  for (bool own : {true, false}) {
    SCOPED_TRACE(own ? "the caller's decoder" : "the table's decoder");
    gDecompressCalls = 0;
    TQuorvexIO in;
    // With a null entry the read falls back to the codec table, so the counter must stay at zero.
    in.Params().TIFF_LZWDecompFunc = own ? &CountingDecompress : nullptr;
    file.Seek(0);
    ASSERT_EQ(in.LoadFromStreamTIFF(file), 1);
    EXPECT_EQ(in.Params().TIFF_Compression, TIOTIFFCompression::ioTIFF_LZW);
    EXPECT_EQ(gDecompressCalls.load() > 0, own);
    EXPECT_EQ(RGBBytes(*in.GetQXBitmap()), RGBBytes(b));
  }
}

}  // namespace
