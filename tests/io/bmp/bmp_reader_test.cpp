// The BMP reader against ImageMagick: bitmaps it writes in every layout the
// reader knows (24 and 32 bits, 16-bit fields, palettes of 1, 4 and 8 bits,
// RLE8) decode to the pixels ImageMagick decodes from the same file; a
// top-down and an RLE4 file made here do too. A read leaves the stream where
// the file ends, every prefix of a file fails cleanly, and headers that lie
// are refused with a reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "io/bmp/bmp_reader.h"
#include "io/quorvex_io.h"

namespace {

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "qxbmp_" + std::to_string(getpid()) + "_" + name;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> b;
  qx::ReadWholeFile(path, b, 1 << 24);
  return b;
}

struct TImage {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;  // rows top first
};

// ImageMagick's decoding of a file, as 8-bit RGB.
TImage MagickPixels(const std::string& file) {
  TImage img;
  const std::string ppm = file + ".ppm";
  if (std::system(("convert " + file + " -depth 8 ppm:" + ppm + " 2>/dev/null").c_str()) != 0) return img;
  const std::vector<uint8_t> b = ReadFile(ppm);
  std::remove(ppm.c_str());
  int maxv = 0, consumed = 0;
  if (std::sscanf(reinterpret_cast<const char*>(b.data()), "P6 %d %d %d%n", &img.w, &img.h, &maxv, &consumed) != 3)
    return img;
  img.rgb.assign(b.begin() + consumed + 1, b.end());
  return img;
}

TImage OurPixels(const std::vector<uint8_t>& bytes, int64_t* endPosition = nullptr) {
  TImage img;
  TQuorvexIO io;
  qx::TQXMemoryStream s(bytes.data(), bytes.size());
  if (!io.LoadFromStreamBMP(s)) return img;
  if (endPosition) *endPosition = s.Position();
  TQXBitmap& b = *io.GetQXBitmap();
  img.w = b.GetWidth();
  img.h = b.GetHeight();
  for (int y = 0; y < img.h; ++y) {
    const auto* row = static_cast<const uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < img.w; ++x) {
      if (b.GetPixelFormat() == qx1g) {
        const uint8_t v = ((row[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0;
        img.rgb.insert(img.rgb.end(), {v, v, v});
      } else {
        img.rgb.insert(img.rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
      }
    }
  }
  return img;
}

void ExpectSame(const TImage& ours, const TImage& theirs, int tolerance) {
  ASSERT_EQ(ours.w, theirs.w);
  ASSERT_EQ(ours.h, theirs.h);
  ASSERT_EQ(ours.rgb.size(), theirs.rgb.size());
  for (size_t i = 0; i < ours.rgb.size(); ++i)
    ASSERT_LE(std::abs(int(ours.rgb[i]) - int(theirs.rgb[i])), tolerance)
        << "pixel " << i / 3 % size_t(ours.w) << ", " << i / 3 / size_t(ours.w);
}

class BMPLayouts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source = TempPath("source.ppm");
    ASSERT_EQ(std::system(("convert -size 37x23 gradient:red-blue -fx 'p + (i%5)/20 - (j%3)/9' " + source +
                           " 2>/dev/null").c_str()),
              0);
  }
  static void TearDownTestSuite() { std::remove(source.c_str()); }
  static std::string source;
};
std::string BMPLayouts::source;

TEST_F(BMPLayouts, EachLayoutDecodesAsImageMagickDecodesIt) {
  struct TCase {
    const char* name;
    const char* options;  // for convert, before the output
    uint16_t bits;
    uint32_t compression;
    int tolerance;  // 5- and 6-bit fields widen to 8 bits by rounding
  };
  const TCase cases[] = {
      {"rgb24", "-type TrueColor bmp3:", 24, 0, 0},
      {"rgb32", "-type TrueColorAlpha bmp:", 32, 3, 0},
      {"rgb565", "-define bmp:subtype=RGB565 bmp:", 16, 3, 1},
      {"pal8", "-colors 200 -type Palette -compress None bmp3:", 8, 0, 0},
      {"rle8", "-colors 100 -type Palette -compress RLE bmp3:", 8, 1, 0},
      {"pal4", "-colors 12 -type Palette -compress None bmp3:", 4, 0, 0},
      {"mono", "-monochrome bmp3:", 1, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = TempPath(std::string(c.name) + ".bmp");
    ASSERT_EQ(std::system(("convert " + source + " " + c.options + file + " 2>/dev/null").c_str()), 0);
    std::vector<uint8_t> bytes = ReadFile(file);
    ASSERT_GT(bytes.size(), 54u);
    // Make sure ImageMagick wrote the layout this case is about.
    ASSERT_EQ(qx::LoadLE16(bytes.data() + 28), c.bits);
    ASSERT_EQ(qx::LoadLE32(bytes.data() + 30), c.compression);
    const TImage theirs = MagickPixels(file);
    // More data follows in the stream: the read stops where the file ends.
    const size_t size = bytes.size();
    bytes.insert(bytes.end(), {'n', 'e', 'x', 't'});
    int64_t end = -1;
    const TImage ours = OurPixels(bytes, &end);
    ExpectSame(ours, theirs, c.tolerance);
    EXPECT_EQ(end, int64_t(size));
    std::remove(file.c_str());
  }
}

TEST_F(BMPLayouts, TopDownRowsAndRLE4) {
  const std::string file = TempPath("bottomup.bmp");
  ASSERT_EQ(std::system(("convert " + source + " -type TrueColor bmp3:" + file + " 2>/dev/null").c_str()), 0);
  std::vector<uint8_t> b = ReadFile(file);
  const TImage expected = MagickPixels(file);
  // The same pixels with the rows top first and a negative height.
  const int w = 37, h = 23;
  const size_t stride = (w * 3 + 3) / 4 * 4, off = qx::LoadLE32(b.data() + 10);
  std::vector<uint8_t> flipped(b);
  for (int y = 0; y < h; ++y)
    std::memcpy(flipped.data() + off + size_t(y) * stride, b.data() + off + size_t(h - 1 - y) * stride, stride);
  qx::StoreLE32(flipped.data() + 22, uint32_t(-h));
  ExpectSame(OurPixels(flipped), expected, 0);
  std::remove(file.c_str());

  // RLE4, 6 x 3: a run of alternating indexes, an absolute run, an end of
  // line, a delta and the end of the bitmap.
  std::vector<uint8_t> rle = {0x04, 0x12,                    // row 0: 1 2 1 2
                              0x00, 0x03, 0x34, 0x50,        // then 3 4 5 (absolute, padded)
                              0x00, 0x00,                    // end of line
                              0x02, 0x66,                    // row 1: 6 6
                              0x00, 0x02, 0x01, 0x01,        // delta: 1 right, 1 up
                              0x01, 0x77,                    // row 2, x 3: 7
                              0x00, 0x01};                   // end of bitmap
  std::vector<uint8_t> f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint32_t palette = 16 * 4;
  qx::StoreLE32(f.data() + 10, 14 + 40 + palette);
  std::vector<uint8_t> info(40, 0);
  qx::StoreLE32(info.data(), 40);
  qx::StoreLE32(info.data() + 4, 6);
  qx::StoreLE32(info.data() + 8, 3);
  qx::StoreLE16(info.data() + 12, 1);
  qx::StoreLE16(info.data() + 14, 4);
  qx::StoreLE32(info.data() + 16, 2);  // RLE4
  f.insert(f.end(), info.begin(), info.end());
  for (int i = 0; i < 16; ++i) f.insert(f.end(), {uint8_t(i * 16), uint8_t(i * 8), uint8_t(i), 0});
  f.insert(f.end(), rle.begin(), rle.end());
  int64_t end = -1;
  const TImage ours = OurPixels(f, &end);
  ASSERT_EQ(ours.w, 6);
  EXPECT_EQ(end, int64_t(f.size()));
  // Rows top first: row 2 of the file is the top row.
  // Palette entry i has red i. Pixels no code reaches take entry 0.
  const int top[6] = {0, 0, 0, 7, 0, 0}, mid[6] = {6, 6, 0, 0, 0, 0}, bottom[6] = {1, 2, 1, 2, 3, 4};
  for (int x = 0; x < 6; ++x) {
    EXPECT_EQ(ours.rgb[size_t(3 * x)], top[x]) << x;
    EXPECT_EQ(ours.rgb[size_t(18 + 3 * x)], mid[x]) << x;
    EXPECT_EQ(ours.rgb[size_t(36 + 3 * x)], bottom[x]) << x;
  }
}

TEST_F(BMPLayouts, EveryPrefixFailsCleanly) {
  for (const char* options : {"-type TrueColor bmp3:", "-colors 100 -type Palette -compress RLE bmp3:"}) {
    SCOPED_TRACE(options);
    const std::string file = TempPath("prefix.bmp");
    ASSERT_EQ(std::system(("convert " + source + " " + options + file + " 2>/dev/null").c_str()), 0);
    const std::vector<uint8_t> whole = ReadFile(file);
    TQuorvexIO io;
    io.GetQXBitmap()->Allocate(3, 2, qx24RGB);
    for (size_t n = 0; n < whole.size(); ++n) {
      qx::TQXMemoryStream s(whole.data(), n);
      ASSERT_FALSE(io.LoadFromStreamBMP(s)) << n;
      ASSERT_FALSE(io.LastError().empty());
      ASSERT_EQ(io.GetQXBitmap()->GetWidth(), 3);
    }
    qx::TQXMemoryStream s(whole.data(), whole.size());
    EXPECT_TRUE(io.LoadFromStreamBMP(s));
    std::remove(file.c_str());
  }
}

TEST(BMPHeaders, LiesAreRefusedWithAReason) {
  auto header = [](int32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t offBits) {
    std::vector<uint8_t> f(54, 0);
    f[0] = 'B';
    f[1] = 'M';
    qx::StoreLE32(f.data() + 10, offBits);
    qx::StoreLE32(f.data() + 14, 40);
    qx::StoreLE32(f.data() + 18, uint32_t(w));
    qx::StoreLE32(f.data() + 22, uint32_t(h));
    qx::StoreLE16(f.data() + 26, 1);
    qx::StoreLE16(f.data() + 28, bits);
    qx::StoreLE32(f.data() + 30, compression);
    f.resize(f.size() + 64, 0x11);
    return f;
  };
  // An RLE8 page of skips only: 60 deltas of 255 x 255, then its end.
  auto sparse = [&](int32_t w, int32_t h) {
    std::vector<uint8_t> f = header(w, h, 8, 1, 54 + 1024);
    f.resize(54 + 1024, 0);
    for (int k = 0; k < 60; ++k) f.insert(f.end(), {0, 2, 255, 255});
    f.insert(f.end(), {0, 1});
    return f;
  };
  struct TCase {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  const TCase cases[] = {
      {"huge", header(2000000, 2000000, 24, 0, 54), "size is out of range"},
      {"zero width", header(0, 5, 24, 0, 54), "size is out of range"},
      {"pixels past the end", header(100, 100, 24, 0, 54), "past the end"},
      {"offset past the end", header(2, 2, 24, 0, 100000), "offset is out of range"},
      {"offset inside the headers", header(2, 2, 24, 0, 20), "offset is out of range"},
      {"odd depth", header(2, 2, 7, 0, 54), "not supported"},
      {"RLE8 of 24 bits", header(2, 2, 24, 1, 54), "not supported"},
      {"top-down RLE", header(2, -2, 8, 1, 54 + 1024), "cannot be RLE"},
      {"no palette", header(2, 2, 8, 0, 54), "palette is missing"},
      {"RLE without its end", header(2, 2, 8, 1, 54 + 4), "has no end"},
      // A few hundred bytes of skips claiming 320 M pixels (about 1 GB).
      {"RLE codes that give almost nothing of a huge page", sparse(20000, 16000), "gives 0 of the 320000000"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TQuorvexIO io;
    qx::TQXMemoryStream s(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(io.LoadFromStreamBMP(s));
    EXPECT_NE(io.LastError().find(c.reason), std::string::npos) << io.LastError();
  }
  // A small page of skips is still read: what the codes leave is index 0.
  const std::vector<uint8_t> small = sparse(300, 200);
  TQuorvexIO io;
  qx::TQXMemoryStream s(small.data(), small.size());
  EXPECT_TRUE(io.LoadFromStreamBMP(s)) << io.LastError();
  EXPECT_EQ(io.GetQXBitmap()->GetWidth(), 300);
}

}  // namespace
