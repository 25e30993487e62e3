// JPEG reading and writing against libjpeg's own command-line tools (cjpeg
// makes the files, djpeg decodes them) and ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "io/file_formats.h"
#include "io/jpeg/format_jpeg.h"
#include "io/jpeg/jpeg_io.h"
#include "tests/io/pngjpeg_test_util.h"

using namespace pjtest;

namespace {

// A PPM source: smooth gradients and some edges, odd size.
std::string SourcePPM(int w = 203, int h = 101) {
  // Reuses the file when a source of this size already sits in the test directory, so all tests
  // that ask for the same size share one PPM and its bytes never change between them.
  const std::string path = Path("src_" + std::to_string(w) + "x" + std::to_string(h) + ".ppm");
  if (std::filesystem::exists(path)) return path;
  std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<uint8_t> b(head.begin(), head.end());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The image is cut into 16 x 16 cells, and every cell where (cx + cy) % 5 == 0 becomes a
      // flat band with R 250 and B 20. For example, the cell at (0, 0) is such a band. These bands
      // give the encoder hard edges next to the gradients.
      bool edge = ((x / 16) + (y / 16)) % 5 == 0;
      // Red rises from 0 at the left to 253 at x = 202 when w = 203, using integer division. Green
      // does the same from top to bottom, and blue follows x + y.
      b.push_back(uint8_t(edge ? 250 : x * 255 / w));
      b.push_back(uint8_t(y * 255 / h));
      b.push_back(uint8_t(edge ? 20 : (x + y) * 255 / (w + h)));
    }
  WriteFile(path, b);
  return path;
}

// An open failure returns false before any decoding. The tables stream, when given, is passed on
// so that an abbreviated image can take its DQT/DHT from it.
bool LoadJpeg(const std::string& path, TQXBitmap& bmp, TIOParams& params, qx::TQXStream* tables = nullptr) {
  qx::TQXFileStream s;
  if (!s.Open(path, qx::TQXFileMode::Read)) return false;
  Progress p;
  return ReadJpegStream(s, tables, bmp, params, p.Rec);
}

bool SaveJpeg(const std::string& path, TQXBitmap& bmp, TIOParams& params) {
  qx::TQXFileStream s;
  if (!s.Open(path, qx::TQXFileMode::Create)) return false;
  Progress p;
  bool ok = WriteJpegStream(s, bmp, params, p.Rec);
  // Close is evaluated first, so the file is closed even when the encoder failed. The result is
  // true only if both the write and the close succeeded.
  return s.Close() && ok;
}

// djpeg's decoding as 8-bit RGB (gray replicated).
bool Djpeg(const std::string& file, const std::string& args, int& w, int& h, std::vector<uint8_t>& rgb) {
  const std::string out = file + ".djpeg.pnm";
  if (Shell("djpeg " + args + " -outfile '" + out + "' '" + file + "'") != 0) return false;
  int channels = 0;
  if (!ReadPNM(out, w, h, channels, rgb)) return false;
  // A grayscale PGM is expanded to three equal bytes per pixel, so it can be compared byte for
  // byte with BitmapRGB output.
  if (channels == 1) {
    std::vector<uint8_t> x;
    for (uint8_t v : rgb) x.insert(x.end(), {v, v, v});
    rgb.swap(x);
  }
  return true;
}

struct Segment {
  uint8_t Marker;
  size_t Pos, Len;  // whole segment, marker included
};

// The marker segments before the first scan.
std::vector<Segment> Segments(const std::vector<uint8_t>& b) {
  std::vector<Segment> v;
  // Starts at offset 2 to step over SOI (FF D8).
  size_t p = 2;
  // Stops at the first byte that is not 0xFF, or when fewer than four bytes remain for a marker
  // and its length.
  while (p + 4 <= b.size() && b[p] == 0xFF) {
    uint8_t m = b[p + 1];
    // The big-endian length counts its own two bytes but not the marker, so the whole segment is
    // len + 2 bytes.
    size_t len = qx::LoadBE16(&b[p + 2]);
    v.push_back({m, p, len + 2});
    // SOS is recorded and then the walk stops, because entropy-coded data follows it and has no
    // segment structure. For progressive files, markers between later scans are therefore never
    // seen.
    if (m == 0xDA) break;
    p += len + 2;
  }
  return v;
}

int CountMarkers(const std::vector<uint8_t>& b, uint8_t marker) {
  auto segs = Segments(b);
  return int(std::count_if(segs.begin(), segs.end(), [&](const Segment& s) { return s.Marker == marker; }));
}

// Sampling factors (h, v) of each component of the frame header.
std::vector<std::pair<int, int>> Sampling(const std::vector<uint8_t>& b) {
  std::vector<std::pair<int, int>> r;
  for (auto& s : Segments(b))
    if (s.Marker == 0xC0 || s.Marker == 0xC1 || s.Marker == 0xC2) {
      // The frame header is laid out as marker (2), length (2), precision (1), height (2), width
      // (2), then the component count at offset 9. Each component takes three bytes from offset
      // 10: id, sampling, table. Only SOF0, SOF1 and SOF2 are inspected.
      int n = b[s.Pos + 9];
      for (int i = 0; i < n; ++i) {
        uint8_t f = b[s.Pos + 11 + 3 * i];
        // The high nibble is the horizontal factor and the low nibble the vertical one. For
        // example, 0x21 gives (2, 1).
        r.push_back({f >> 4, f & 15});
      }
    }
  return r;
}

// The gradient is always drawn in 24-bit RGB first, then converted into the requested format, so
// every format starts from the same picture.
void MakeImage(TQXBitmap& bmp, int w, int h, TQXPixelFormat pf) {
  TQXBitmap rgb(w, h, qx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      rgb.SetPixels_qx24RGB(x, y, CreateRGB(uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t(128 + (x - y) / 4)));
  bmp.Allocate(w, h, pf);
  bmp.CopyAndConvertFormat(rgb);
}

}  // namespace

// Files from cjpeg and ImageMagick decode to libjpeg's own result (djpeg),
// or to ImageMagick's for CMYK, which djpeg cannot write out.
TEST(JpegRead, FilesFromPeersMatchTheirDecoders) {
  const std::string src = SourcePPM();
  // Make is the cjpeg command without its file arguments. Space, Samples and Progressive are what
  // the reader must report for that file.
  struct Case {
    const char* Name;
    std::string Make;
    TIOJPEGColorspace Space;
    int Samples;
    bool Progressive;
  } cases[] = {
      {"gray", "cjpeg -grayscale", TIOJPEGColorspace::ioJPEG_GRAYLEV, 1, false},
      {"ycc420", "cjpeg -sample 2x2", TIOJPEGColorspace::ioJPEG_YCbCr, 3, false},
      {"ycc444", "cjpeg -sample 1x1 -quality 95", TIOJPEGColorspace::ioJPEG_YCbCr, 3, false},
      {"ycc422", "cjpeg -sample 2x1", TIOJPEGColorspace::ioJPEG_YCbCr, 3, false},
      {"progressive", "cjpeg -progressive", TIOJPEGColorspace::ioJPEG_YCbCr, 3, true},
      {"rgb", "cjpeg -rgb", TIOJPEGColorspace::ioJPEG_RGB, 3, false},
      {"arith_restart", "cjpeg -arithmetic -restart 2", TIOJPEGColorspace::ioJPEG_YCbCr, 3, false},
      {"optimized", "cjpeg -optimize -quality 30", TIOJPEGColorspace::ioJPEG_YCbCr, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = Path(std::string("peer_") + c.Name + ".jpg");
    // ASSERT inside the loop ends the whole test at the first case that fails.
    ASSERT_EQ(Shell(c.Make + " -outfile '" + file + "' '" + src + "'"), 0);
    TQXBitmap bmp;
    TIOParams params;
    ASSERT_TRUE(LoadJpeg(file, bmp, params));
    EXPECT_EQ(params.JPEG_ColorSpace, c.Space);
    EXPECT_EQ(params.SamplesPerPixel, c.Samples);
    EXPECT_EQ(params.JPEG_Progressive, c.Progressive);
    // Without NativePixelFormat, every case, gray included, loads as 24-bit RGB.
    EXPECT_EQ(bmp.GetPixelFormat(), qx24RGB);
    int w = 0, h = 0;
    std::vector<uint8_t> ref;
    ASSERT_TRUE(Djpeg(file, "-ppm", w, h, ref));
    EXPECT_EQ(bmp.GetWidth(), w);
    EXPECT_EQ(bmp.GetHeight(), h);
    // Each channel may differ from djpeg by at most 1.
    EXPECT_LE(MaxDiff(BitmapRGB(bmp), ref), 1);
  }
  // Native gray stays one byte per pixel.
  TQXBitmap g;
  TIOParams gp;
  gp.NativePixelFormat = true;
  // This reuses peer_gray.jpg, which the "gray" case of the loop above created. That case must
  // stay in the table and run first.
  ASSERT_TRUE(LoadJpeg(Path("peer_gray.jpg"), g, gp));
  EXPECT_EQ(g.GetPixelFormat(), qx8g);

  // CMYK (Adobe, inverted) from ImageMagick.
  const std::string cmyk = Path("peer_cmyk.jpg");
  ASSERT_EQ(Shell("convert '" + src + "' -colorspace CMYK -quality 95 '" + cmyk + "'"), 0);
  TQXBitmap bmp;
  TIOParams params;
  ASSERT_TRUE(LoadJpeg(cmyk, bmp, params));
  // Either Adobe space is accepted here, since the test does not fix which one the file carries.
  EXPECT_TRUE(params.JPEG_ColorSpace == TIOJPEGColorspace::ioJPEG_CMYK ||
              params.JPEG_ColorSpace == TIOJPEGColorspace::ioJPEG_YCbCrK);
  EXPECT_EQ(params.SamplesPerPixel, 4);
  // ImageMagick's own CMYK-to-RGB result is the reference, with a tolerance of 2 per channel.
  EXPECT_LE(MaxDiff(BitmapRGB(bmp), DecodeWithMagick(cmyk, "rgb")), 2);
  // and, natively, the samples ImageMagick reads (CMYK, 255 = full ink
  // there; stored inverted here).
  TQXBitmap nat;
  TIOParams np;
  np.NativePixelFormat = true;
  ASSERT_TRUE(LoadJpeg(cmyk, nat, np));
  ASSERT_EQ(nat.GetPixelFormat(), qxCMYK);
  auto imCMYK = DecodeWithMagick(cmyk, "cmyk");
  // ImageMagick's raw CMYK must hold exactly four bytes per pixel of the natively loaded bitmap,
  // or the indexing below would run past its end.
  ASSERT_EQ(imCMYK.size(), size_t(nat.GetWidth() * nat.GetHeight() * 4));
  int worst = 0;
  for (int y = 0; y < nat.GetHeight(); ++y)
    for (int x = 0; x < nat.GetWidth(); ++x) {
      TCMYK v = nat.GetPixels_qxCMYK(x, y);
      const uint8_t* r = &imCMYK[size_t(y * nat.GetWidth() + x) * 4];
      // The native samples are stored inverted, so 255 minus each one must equal ImageMagick's
      // value exactly. For example, a stored c of 55 must meet 200 there.
      worst = std::max({worst, std::abs(255 - v.c - r[0]), std::abs(255 - v.m - r[1]), std::abs(255 - v.y - r[2]),
                        std::abs(255 - v.k - r[3])});
    }
  EXPECT_EQ(worst, 0);
}

// Scaled decoding gives djpeg -scale's sizes and pixels; AUTOCALC picks the
// largest reduction that still covers the wanted size.
TEST(JpegRead, Scaling) {
  const std::string file = Path("scale_src.jpg");
  ASSERT_EQ(Shell("cjpeg -outfile '" + file + "' '" + SourcePPM() + "'"), 0);
  struct Case {
    TIOJPEGScale Scale;
    int D;
  } cases[] = {{TIOJPEGScale::ioJPEG_FULLSIZE, 1},
               {TIOJPEGScale::ioJPEG_HALF, 2},
               {TIOJPEGScale::ioJPEG_QUARTER, 4},
               {TIOJPEGScale::ioJPEG_EIGHTH, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.D);
    TQXBitmap bmp;
    TIOParams params;
    params.JPEG_Scale = c.Scale;
    ASSERT_TRUE(LoadJpeg(file, bmp, params));
    EXPECT_EQ(params.JPEG_Scale_Used, c.D);
    // OriginalWidth keeps the file's full width whatever the scale, while Width below reports the
    // scaled one.
    EXPECT_EQ(params.OriginalWidth, 203);
    int w = 0, h = 0;
    std::vector<uint8_t> ref;
    ASSERT_TRUE(Djpeg(file, "-ppm -scale 1/" + std::to_string(c.D), w, h, ref));
    EXPECT_EQ(bmp.GetWidth(), w);
    EXPECT_EQ(bmp.GetHeight(), h);
    EXPECT_EQ(params.Width, w);
    EXPECT_LE(MaxDiff(BitmapRGB(bmp), ref), 1);
  }

  // Header only: the scaled size, and the bitmap untouched.
  {
    TQXBitmap bmp(4, 4, qx8g);
    TIOParams params;
    params.JPEG_Scale = TIOJPEGScale::ioJPEG_QUARTER;
    qx::TQXFileStream s;
    ASSERT_TRUE(s.Open(file, qx::TQXFileMode::Read));
    Progress p;
    TQXJpegReadOptions options;
    options.HeaderOnly = true;
    ASSERT_TRUE(ReadJpegStream(s, nullptr, bmp, params, p.Rec, options));
    // Scaled sizes round up: 203 / 4 = 50.75 gives 51, and 101 / 4 = 25.25 gives 26.
    EXPECT_EQ(params.Width, 51);
    EXPECT_EQ(params.Height, 26);
    // With HeaderOnly, only params change; the 4 x 4 bitmap keeps its size.
    EXPECT_EQ(bmp.GetWidth(), 4);
  }

  // 1600 x 1200 wanted at 200 x 150: one eighth.
  TQXBitmap big;
  MakeImage(big, 1600, 1200, qx24RGB);
  TIOParams wp;
  const std::string bigFile = Path("big.jpg");
  ASSERT_TRUE(SaveJpeg(bigFile, big, wp));
  struct Auto {
    int W, H, D;
  } autos[] = {{200, 150, 8}, {201, 150, 4}, {800, 600, 2}, {900, 100, 1}, {0, 0, 1}};
  for (const Auto& a : autos) {
    SCOPED_TRACE(a.W);
    TQXBitmap bmp;
    TIOParams params;
    params.JPEG_Scale = TIOJPEGScale::ioJPEG_AUTOCALC;
    params.Width = a.W;
    params.Height = a.H;
    ASSERT_TRUE(LoadJpeg(bigFile, bmp, params));
    EXPECT_EQ(params.JPEG_Scale_Used, a.D);
    // Every divisor divides 1600 and 1200 exactly, so no rounding is involved here.
    EXPECT_EQ(bmp.GetWidth(), 1600 / a.D);
    EXPECT_EQ(bmp.GetHeight(), 1200 / a.D);
  }
}

// What we write opens in ImageMagick and djpeg, holds the promised colour
// space, sampling and progression, and stays close to the source.
TEST(JpegWrite, SettingsAndPeerDecoding) {
  struct Case {
    const char* Name;
    TQXPixelFormat Format;
    TIOJPEGColorspace Space;
    TIOJPEGCromaSubsampling Sub;
    bool Progressive, Optimal;
    TIOJPEGDctMethod Dct;
    // The expected (h, v) factors per component, luma first, as Sampling() reads them from the
    // written frame header.
    std::vector<std::pair<int, int>> Sampling;
  } cases[] = {
      {"ycc_high", qx24RGB, TIOJPEGColorspace::ioJPEG_YCbCr, TIOJPEGCromaSubsampling::ioJPEG_HIGH, false, false,
       TIOJPEGDctMethod::ioJPEG_ISLOW, {{2, 2}, {1, 1}, {1, 1}}},
      {"ycc_medium", qx24RGB, TIOJPEGColorspace::ioJPEG_YCbCr, TIOJPEGCromaSubsampling::ioJPEG_MEDIUM, false, true,
       TIOJPEGDctMethod::ioJPEG_IFAST, {{2, 1}, {1, 1}, {1, 1}}},
      {"ycc_none_prog", qx24RGB, TIOJPEGColorspace::ioJPEG_YCbCr, TIOJPEGCromaSubsampling::ioJPEG_NONE, true, false,
       TIOJPEGDctMethod::ioJPEG_FLOAT, {{1, 1}, {1, 1}, {1, 1}}},
      {"rgb", qx24RGB, TIOJPEGColorspace::ioJPEG_RGB, TIOJPEGCromaSubsampling::ioJPEG_HIGH, false, false,
       TIOJPEGDctMethod::ioJPEG_ISLOW, {{1, 1}, {1, 1}, {1, 1}}},
      {"gray_from_rgb", qx24RGB, TIOJPEGColorspace::ioJPEG_GRAYLEV, TIOJPEGCromaSubsampling::ioJPEG_HIGH, false,
       false, TIOJPEGDctMethod::ioJPEG_ISLOW, {{1, 1}}},
      {"gray_from_gray", qx8g, TIOJPEGColorspace::ioJPEG_GRAYLEV, TIOJPEGCromaSubsampling::ioJPEG_HIGH, false, false,
       TIOJPEGDctMethod::ioJPEG_ISLOW, {{1, 1}}},
      {"ycc_from_48", qx48RGB, TIOJPEGColorspace::ioJPEG_YCbCr, TIOJPEGCromaSubsampling::ioJPEG_HIGH, false, false,
       TIOJPEGDctMethod::ioJPEG_ISLOW, {{2, 2}, {1, 1}, {1, 1}}},
      {"cmyk", qx24RGB, TIOJPEGColorspace::ioJPEG_CMYK, TIOJPEGCromaSubsampling::ioJPEG_HIGH, false, false,
       TIOJPEGDctMethod::ioJPEG_ISLOW, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}},
      {"ycck", qx24RGB, TIOJPEGColorspace::ioJPEG_YCbCrK, TIOJPEGCromaSubsampling::ioJPEG_HIGH, true, false,
       TIOJPEGDctMethod::ioJPEG_ISLOW, {{2, 2}, {1, 1}, {1, 1}, {2, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TQXBitmap bmp;
    // 75 x 41 is not a multiple of any MCU size, so partial blocks at the edges are exercised.
    MakeImage(bmp, 75, 41, c.Format);
    TIOParams params;
    params.JPEG_ColorSpace = c.Space;
    params.JPEG_CromaSubsampling = c.Sub;
    params.JPEG_Progressive = c.Progressive;
    params.JPEG_OptimalHuffman = c.Optimal;
    params.JPEG_DCTMethod = c.Dct;
    params.JPEG_Quality = 92;
    // The two axes get different densities so that a swap of X and Y would show.
    params.SetDpiX(200);
    params.SetDpiY(100);
    const std::string file = Path(std::string("w_") + c.Name + ".jpg");
    ASSERT_TRUE(SaveJpeg(file, bmp, params));
    auto bytes = ReadFile(file);
    EXPECT_EQ(Sampling(bytes), c.Sampling);
    // A progressive file must carry exactly one SOF2 among its header segments; a baseline one
    // must carry none.
    EXPECT_EQ(CountMarkers(bytes, 0xC2) == 1, c.Progressive);

    TQXBitmap back;
    TIOParams bp;
    ASSERT_TRUE(LoadJpeg(file, back, bp));
    EXPECT_EQ(bp.JPEG_ColorSpace, c.Space);
    EXPECT_EQ(bp.JPEG_Progressive, c.Progressive);
    // The density travels in the JFIF marker, which libjpeg writes for
    // YCbCr and gray only.
    const bool jfif = c.Space == TIOJPEGColorspace::ioJPEG_YCbCr || c.Space == TIOJPEGColorspace::ioJPEG_GRAYLEV;
    // Colour spaces without JFIF read back the global default DPI instead of what was written.
    EXPECT_EQ(bp.DpiX(), jfif ? 200 : QXGlobalSettings().DefaultDPIX);
    EXPECT_EQ(bp.DpiY(), jfif ? 100 : QXGlobalSettings().DefaultDPIY);
    // The encoder's output must load without a single libjpeg warning.
    EXPECT_EQ(bp.JPEG_WarningTot, 0);
    auto src = BitmapRGB(bmp);
    if (c.Space == TIOJPEGColorspace::ioJPEG_GRAYLEV)
      for (size_t i = 0; i < src.size(); i += 3) {
        // libjpeg's own gray weights.
        int g = (src[i] * 19595 + src[i + 1] * 38470 + src[i + 2] * 7471 + 32768) >> 16;
        src[i] = src[i + 1] = src[i + 2] = uint8_t(g);
      }
    // The reference for gray cases is the gray source computed above, not the RGB one.
    EXPECT_LT(MeanDiff(BitmapRGB(back), src), 2.5);
    auto im = DecodeWithMagick(file, "rgb");
    EXPECT_LE(MaxDiff(BitmapRGB(back), im), 2);
    // djpeg cannot write CMYK or YCCK to a PPM, so only ImageMagick checks those two.
    if (c.Space != TIOJPEGColorspace::ioJPEG_CMYK && c.Space != TIOJPEGColorspace::ioJPEG_YCbCrK) {
      int w = 0, h = 0;
      std::vector<uint8_t> ref;
      ASSERT_TRUE(Djpeg(file, "-ppm", w, h, ref));
      EXPECT_LE(MaxDiff(BitmapRGB(back), ref), 1);
    }
  }
}

// Alpha is blended onto white for the encoding; the bitmap keeps its alpha.
TEST(JpegWrite, AlphaBlendedOntoWhite) {
  TQXBitmap bmp(32, 16, qx24RGB);
  // The whole bitmap is opaque black; the loop below then makes the left half (x < 16) fully
  // transparent.
  bmp.Fill(TRGBA{0, 0, 0, 255});
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) bmp.SetAlpha(x, y, x < 16 ? 0 : 255);
  TIOParams params;
  // Quality 100 without chroma subsampling keeps the colour step at x = 16 sharp enough for the
  // probes at x = 3 and x = 28.
  params.JPEG_Quality = 100;
  params.JPEG_CromaSubsampling = TIOJPEGCromaSubsampling::ioJPEG_NONE;
  qx::TQXMemoryStream s;
  Progress p;
  ASSERT_TRUE(WriteJpegStream(s, bmp, params, p.Rec));
  // The source bitmap keeps its alpha and its black colour, so blending must happen on a copy.
  EXPECT_EQ(bmp.GetAlpha(0, 0), 0);
  EXPECT_EQ(bmp.GetPixels(0, 0), CreateRGB(0, 0, 0));
  // The memory stream must be rewound before the same bytes are read back.
  s.Seek(0);
  TQXBitmap back;
  TIOParams bp;
  ASSERT_TRUE(ReadJpegStream(s, nullptr, back, bp, p.Rec));
  // Transparent black must come out as white, while opaque black stays black.
  EXPECT_GE(back.GetPixels(3, 8).r, 250);
  EXPECT_LE(back.GetPixels(28, 8).r, 5);
}

// Resolution from JFIF in dots per centimetre, and from EXIF when JFIF only
// gives an aspect ratio.
TEST(JpegRead, Resolution) {
  const std::string file = Path("dens.jpg");
  ASSERT_EQ(Shell("cjpeg -outfile '" + file + "' '" + SourcePPM(16, 16) + "'"), 0);
  auto b = ReadFile(file);
  // The JFIF APP0 follows SOI: "JFIF\0" at 6..10, version at 11..12, units at 13, X density at
  // 14..15 and Y density at 16..17, both big-endian. The compare of five bytes includes the NUL.
  ASSERT_EQ(std::memcmp(&b[6], "JFIF", 5), 0);
  b[13] = 2;  // dots per centimetre
  // 118 dots per cm times 2.54 is 299.72 and 59 dots per cm is 149.86. The expected 299 and 149
  // show that the reader truncates.
  b[14] = 0, b[15] = 118, b[16] = 0, b[17] = 59;
  qx::TQXMemoryStream s(b);
  TQXBitmap bmp;
  TIOParams params;
  Progress p;
  ASSERT_TRUE(ReadJpegStream(s, nullptr, bmp, params, p.Rec));
  EXPECT_EQ(params.DpiX(), 299);
  EXPECT_EQ(params.DpiY(), 149);

  // Aspect ratio only (unit 0, 1:1) and an EXIF block saying 72 x 96 DPI.
  b[13] = 0;
  b[14] = 0, b[15] = 1, b[16] = 0, b[17] = 1;
  // This builds a little-endian TIFF header ("II", 42, first IFD at offset 8), followed by the
  // IFD's entry count of 3.
  std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0};
  // Appends one 12-byte little-endian IFD entry: tag, type, count, then the value or an offset.
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    for (int i = 0; i < 2; ++i) exif.push_back(uint8_t(tag >> (8 * i)));
    for (int i = 0; i < 2; ++i) exif.push_back(uint8_t(type >> (8 * i)));
    for (int i = 0; i < 4; ++i) exif.push_back(uint8_t(count >> (8 * i)));
    for (int i = 0; i < 4; ++i) exif.push_back(uint8_t(value >> (8 * i)));
  };
  // Offsets count from the TIFF header: 8 for the header, 2 for the count, 36 for three entries
  // and 4 for the next-IFD link give 50.
  const uint32_t data = 8 + 2 + 3 * 12 + 4;  // after the directory
  // Two RATIONAL resolutions point at the 8-byte fractions appended below. The SHORT entry sets
  // the resolution unit to 2, inches.
  entry(282, 5, 1, data);
  entry(283, 5, 1, data + 8);
  entry(296, 3, 1, 2);
  // A zero next-IFD offset ends the directory chain.
  for (int i = 0; i < 4; ++i) exif.push_back(0);
  // The fractions 72/1 and 192/2 give 72 and 96 DPI.
  for (uint32_t v : {72u, 1u, 192u, 2u})
    for (int i = 0; i < 4; ++i) exif.push_back(uint8_t(v >> (8 * i)));
  // The first 20 bytes are SOI plus the 18-byte APP0 written by cjpeg. The APP1 is spliced right
  // after them.
  std::vector<uint8_t> withExif(b.begin(), b.begin() + 20);  // SOI + JFIF
  // The APP1 length is big-endian and counts its own two bytes along with the payload.
  withExif.insert(withExif.end(), {0xFF, 0xE1, uint8_t((exif.size() + 2) >> 8), uint8_t(exif.size() + 2)});
  withExif.insert(withExif.end(), exif.begin(), exif.end());
  withExif.insert(withExif.end(), b.begin() + 20, b.end());
  qx::TQXMemoryStream s2(withExif);
  TQXBitmap bmp2;
  TIOParams p2;
  ASSERT_TRUE(ReadJpegStream(s2, nullptr, bmp2, p2, p.Rec));
  EXPECT_TRUE(p2.EXIF_HasEXIFData);
  EXPECT_EQ(p2.DpiX(), 72);
  EXPECT_EQ(p2.DpiY(), 96);
}

// With the adjust switch on, a load turns the image upright by its EXIF
// orientation and then says it is upright. The source is 3 x 2 cells of 16 px,
// each its own gray; the table gives the source cells that must land in the
// output's top-left and top-right corners.
TEST(JpegRead, ExifOrientationTurnsTheImage) {
  const int W = 48, H = 32;
  const std::string ppm = Path("cells.ppm"), file = Path("cells.jpg");
  std::string head = "P6\n48 32\n255\n";
  std::vector<uint8_t> src(head.begin(), head.end());
  // The six cells get levels 30, 90 and 150 on the top row and 130, 190 and 250 on the bottom row.
  // The closest two differ by 20, more than the tolerance of 12 used below.
  auto level = [](int cx, int cy) { return 30 + 60 * cx + 100 * cy; };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) src.push_back(uint8_t(level(x / 16, y / 16)));
  WriteFile(ppm, src);
  ASSERT_EQ(Shell("cjpeg -quality 95 -outfile '" + file + "' '" + ppm + "'"), 0);
  const auto b = ReadFile(file);
  ASSERT_EQ(std::memcmp(&b[6], "JFIF", 5), 0);

  auto withOrientation = [&](int o) {
    // Builds an Exif block with a single IFD entry holding o as a SHORT, followed by a zero
    // next-IFD offset.
    std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                 18, 1, 3, 0, 1, 0, 0, 0, uint8_t(o), 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> out(b.begin(), b.begin() + 20);  // SOI + JFIF
    out.insert(out.end(), {0xFF, 0xE1, uint8_t((exif.size() + 2) >> 8), uint8_t(exif.size() + 2)});
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), b.begin() + 20, b.end());
    return out;
  };
  struct Case {
    // Cell coordinates (column, row) of the source cells expected at the output's top-left and
    // top-right corners. For example, orientation 6 gives a 32 x 48 output whose top-left comes
    // from the bottom-left source cell.
    int orientation, width, height, tlx, tly, trx, try_;
  } cases[] = {
      {1, 48, 32, 0, 0, 2, 0}, {2, 48, 32, 2, 0, 0, 0}, {3, 48, 32, 2, 1, 0, 1}, {4, 48, 32, 0, 1, 2, 1},
      {5, 32, 48, 0, 0, 0, 1}, {6, 32, 48, 0, 1, 0, 0}, {7, 32, 48, 2, 1, 2, 0}, {8, 32, 48, 2, 0, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    const auto bytes = withOrientation(c.orientation);
    for (bool adjust : {true, false}) {
      SCOPED_TRACE(adjust ? "adjusted" : "as stored");
      qx::TQXMemoryStream s(bytes);
      TQXBitmap bmp;
      TIOParams params;
      params.JPEG_EnableAdjustOrientation = adjust;
      Progress p;
      // This goes through the format-level reader rather than ReadJpegStream, with the remaining
      // request fields left at zero or null.
      TQXReadRequest request{s, bmp, params, p.Rec, false, 0, nullptr, nullptr, {}};
      ASSERT_TRUE(QXReadJPEGFormat(request));
      if (!adjust) {
        EXPECT_EQ(bmp.GetWidth(), W);
        // Without the switch, the image stays 48 wide and the stored orientation is reported
        // unchanged.
        EXPECT_EQ(params.EXIF_Orientation(), c.orientation);
        continue;
      }
      ASSERT_EQ(bmp.GetWidth(), c.width);
      ASSERT_EQ(bmp.GetHeight(), c.height);
      // After turning, the params report the image as upright (1), so it will not be turned a
      // second time.
      EXPECT_EQ(params.EXIF_Orientation(), 1);
      EXPECT_NEAR(bmp.GetPixels(8, 8).r, level(c.tlx, c.tly), 12);
      // x = width - 9 and y = 8 sit near the centre of the top-right 16-pixel cell, away from the
      // block edges.
      EXPECT_NEAR(bmp.GetPixels(c.width - 9, 8).r, level(c.trx, c.try_), 12);
    }
  }
}

// Markers travel from a load to the next save without doubling what libjpeg
// writes itself (JFIF, Adobe) or what the profile writes (ICC).
TEST(JpegMarkers, CarriedWithoutDuplicates) {
  TQXBitmap bmp;
  MakeImage(bmp, 40, 30, qx24RGB);
  TIOParams params;
  const std::string comment = "a comment";
  // An XMP APP1 is this namespace string, a NUL, then the packet.
  const std::string xmp = "http://ns.adobe.com/xap/1.0/";
  std::vector<uint8_t> xmpMarker(xmp.begin(), xmp.end());
  xmpMarker.push_back(0);
  const std::string packet = "<x:xmpmeta>packet</x:xmpmeta>";
  xmpMarker.insert(xmpMarker.end(), packet.begin(), packet.end());
  params.JPEG_MarkerList.AddMarker(0xFE, reinterpret_cast<const uint8_t*>(comment.data()), comment.size());
  params.JPEG_MarkerList.AddMarker(0xE1, xmpMarker.data(), xmpMarker.size());
  // A 300-byte pattern stands in for the profile; the writer places it in an APP2 marker.
  std::vector<uint8_t> icc(300);
  for (size_t i = 0; i < icc.size(); ++i) icc[i] = uint8_t(i * 7);
  params.InputICCProfile().Raw = icc;

  qx::TQXMemoryStream first;
  Progress p;
  ASSERT_TRUE(WriteJpegStream(first, bmp, params, p.Rec));
  first.Seek(0);
  TQXBitmap b1;
  TIOParams p1;
  ASSERT_TRUE(ReadJpegStream(first, nullptr, b1, p1, p.Rec));
  // XMP_Info holds only the packet, with the namespace header stripped.
  EXPECT_EQ(p1.XMP_Info, packet);
  ASSERT_TRUE(p1.HasInputICCProfile());
  EXPECT_EQ(p1.InputICCProfile().Raw, icc);
  const int com = p1.JPEG_MarkerList.IndexOf(0xFE);
  ASSERT_GE(com, 0);
  EXPECT_EQ(std::string(p1.JPEG_MarkerList[com].Data.begin(), p1.JPEG_MarkerList[com].Data.end()), comment);

  // Saved again with everything it loaded: one JFIF, one profile marker.
  qx::TQXMemoryStream second;
  // p1 now holds every loaded marker plus the profile. The counts below check that none of them is
  // written twice.
  ASSERT_TRUE(WriteJpegStream(second, b1, p1, p.Rec));
  const auto& bytes = second.Bytes();
  EXPECT_EQ(CountMarkers(bytes, 0xE0), 1);
  // Only one APP2 is expected, since a 300-byte profile needs no splitting.
  EXPECT_EQ(CountMarkers(bytes, 0xE2), 1);
  EXPECT_EQ(CountMarkers(bytes, 0xFE), 1);
  EXPECT_EQ(CountMarkers(bytes, 0xE1), 1);
  const std::string file = Path("markers.jpg");
  WriteFile(file, bytes);
  int w = 0, h = 0;
  std::vector<uint8_t> ref;
  // djpeg must still accept the rewritten file.
  EXPECT_TRUE(Djpeg(file, "-ppm", w, h, ref));
}

// JPEG data inside other streams: the reader finds the image, leaves the
// stream right after it, and takes tables from a separate stream.
TEST(JpegStream, EmbeddedBackToBackAndSeparateTables) {
  TQXBitmap a, b;
  MakeImage(a, 30, 20, qx24RGB);
  MakeImage(b, 9, 33, qx24RGB);
  TIOParams params;
  qx::TQXMemoryStream s;
  // The 13 bytes of non-JPEG data before the first image must be skipped while searching for SOI.
  s.Write("lead-in bytes", 13);
  Progress p;
  ASSERT_TRUE(WriteJpegStream(s, a, params, p.Rec));
  ASSERT_TRUE(WriteJpegStream(s, b, params, p.Rec));
  s.Write("tail", 4);
  s.Seek(0);
  TQXBitmap ra, rb;
  TIOParams qa, qb;
  ASSERT_TRUE(ReadJpegStream(s, nullptr, ra, qa, p.Rec));
  // The second read starts wherever the first one left the stream.
  ASSERT_TRUE(ReadJpegStream(s, nullptr, rb, qb, p.Rec));
  EXPECT_EQ(ra.GetWidth(), 30);
  EXPECT_EQ(rb.GetWidth(), 9);
  char tail[4] = {};
  EXPECT_EQ(s.Read(tail, 4), 4u);
  // After the second image, the stream must sit right after its EOI, so the next four bytes are
  // the trailer.
  EXPECT_EQ(std::string(tail, 4), "tail");

  // Split a file into a tables-only stream (DQT, DHT) and an abbreviated image.
  const std::string file = Path("tables_src.jpg");
  ASSERT_EQ(Shell("cjpeg -outfile '" + file + "' '" + SourcePPM() + "'"), 0);
  auto full = ReadFile(file);
  std::vector<uint8_t> tables = {0xFF, 0xD8}, image = {0xFF, 0xD8};
  auto segs = Segments(full);
  ASSERT_FALSE(segs.empty());
  for (auto& sg : segs) {
    // DQT (0xDB) and DHT (0xC4) go into the tables stream; APP0, SOF and the rest stay with the
    // image.
    auto& to = sg.Marker == 0xDB || sg.Marker == 0xC4 ? tables : image;
    if (sg.Marker == 0xDA) {
      // From SOS on, everything, including the entropy data and EOI, goes into the image
      // unchanged.
      image.insert(image.end(), full.begin() + std::ptrdiff_t(sg.Pos), full.end());
      break;
    }
    to.insert(to.end(), full.begin() + std::ptrdiff_t(sg.Pos), full.begin() + std::ptrdiff_t(sg.Pos + sg.Len));
  }
  // The tables-only stream closes with EOI, like a normal abbreviated table file.
  tables.insert(tables.end(), {0xFF, 0xD9});
  // is2 is a second copy of the image because reading consumes is.
  qx::TQXMemoryStream ts(tables), is(image), is2(image);
  TQXBitmap withTables, whole;
  TIOParams p1, p2;
  ASSERT_TRUE(ReadJpegStream(is, &ts, withTables, p1, p.Rec));
  ASSERT_TRUE(LoadJpeg(file, whole, p2));
  // With tables taken from ts, the decode must match the full file byte for byte.
  EXPECT_EQ(BitmapRGB(withTables), BitmapRGB(whole));
  Progress p3;
  TQXBitmap none;
  // The same abbreviated image without any tables stream must fail to decode.
  EXPECT_FALSE(ReadJpegStream(is2, nullptr, none, p2, p3.Rec));  // no tables: cannot decode
}

// Bad data: no image, a header libjpeg refuses, a file cut short (read with
// warnings, as libjpeg does), a stream that takes too few bytes.
TEST(JpegStream, DamagedDataAndShortWrites) {
  TQXBitmap keep;
  MakeImage(keep, 5, 5, qx24RGB);
  // On every failed read below, this bitmap must come out byte-identical to its state here.
  const auto before = BitmapRGB(keep);
  {
    SCOPED_TRACE("no start of image");
    // The data contains an EOI but never an SOI.
    const uint8_t junk[] = "no jpeg here \xFF\xD9 at all";
    qx::TQXMemoryStream s(junk, sizeof junk);
    TIOParams params;
    Progress p;
    EXPECT_FALSE(ReadJpegStream(s, nullptr, keep, params, p.Rec));
    // A failed read sets Aborting on its progress record.
    EXPECT_TRUE(p.Aborting.load());
    EXPECT_EQ(BitmapRGB(keep), before);
  }
  const std::string file = Path("damage_src.jpg");
  ASSERT_EQ(Shell("cjpeg -outfile '" + file + "' '" + SourcePPM() + "'"), 0);
  auto good = ReadFile(file);
  {
    SCOPED_TRACE("broken frame header");
    auto bad = good;
    for (auto& sg : Segments(bad))
      if (sg.Marker == 0xC0) bad[sg.Pos + 9] = 7;  // seven components
    qx::TQXMemoryStream s(bad);
    TIOParams params;
    Progress p;
    EXPECT_FALSE(ReadJpegStream(s, nullptr, keep, params, p.Rec));
    EXPECT_TRUE(p.Aborting.load());
    EXPECT_EQ(BitmapRGB(keep), before);
  }
  {
    SCOPED_TRACE("65500 x 65500 over a few kilobytes");
    auto big = good;
    for (auto& sg : Segments(big))
      if (sg.Marker == 0xC0) {
        // Height sits at offsets 5..6 and width at 7..8, both big-endian; 0xFFDC is 65500.
        big[sg.Pos + 5] = 0xFF, big[sg.Pos + 6] = 0xDC;
        big[sg.Pos + 7] = 0xFF, big[sg.Pos + 8] = 0xDC;
      }
    qx::TQXMemoryStream s(big);
    TIOParams params;
    Progress p;
    EXPECT_FALSE(ReadJpegStream(s, nullptr, keep, params, p.Rec));
    EXPECT_TRUE(p.Aborting.load());
    EXPECT_EQ(BitmapRGB(keep), before);
  }
  {
    SCOPED_TRACE("cut short");
    // Keeps the first half of the bytes. The read must still succeed at full width, only reporting
    // warnings.
    std::vector<uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
    qx::TQXMemoryStream s(cut);
    TIOParams params;
    Progress p;
    TQXBitmap bmp;
    EXPECT_TRUE(ReadJpegStream(s, nullptr, bmp, params, p.Rec));
    EXPECT_GT(params.JPEG_WarningTot, 0);
    EXPECT_NE(params.JPEG_WarningCode, 0);
    EXPECT_EQ(bmp.GetWidth(), 203);
  }
  {
    SCOPED_TRACE("short write");
    TQXBitmap bmp;
    MakeImage(bmp, 300, 200, qx24RGB);
    LimitedStream s(1000);
    TIOParams params;
    Progress p;
    // The encoded 300 x 200 image needs more than the 1000 bytes this stream accepts, so the write
    // must report failure and abort.
    EXPECT_FALSE(WriteJpegStream(s, bmp, params, p.Rec));
    EXPECT_TRUE(p.Aborting.load());
  }
  {
    SCOPED_TRACE("empty bitmap");
    TQXBitmap empty;
    qx::TQXMemoryStream s;
    TIOParams params;
    Progress p;
    // A bitmap with no pixels cannot be encoded; the write fails and aborts.
    EXPECT_FALSE(WriteJpegStream(s, empty, params, p.Rec));
    EXPECT_TRUE(p.Aborting.load());
  }
}
