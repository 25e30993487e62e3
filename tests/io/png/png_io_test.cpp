// PNG reading and writing against the files of tests/io/png/png_fixtures.py
// (every colour type and depth, encoded by hand), against files written by
// ImageMagick and PIL, and against ImageMagick's and pngcheck's view of the
// files we write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "io/io_exceptions.h"
#include "io/png/png_io.h"
#include "io/quorvex_io.h"
#include "tests/io/pngjpeg_test_util.h"

using namespace pjtest;

namespace {

struct Fixture {
  std::string Name;
  int W = 0, H = 0;
};

const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> list = [] {
    std::vector<Fixture> v;
    const std::string dir = Path("fixtures");
    std::filesystem::create_directories(dir);
    const std::string listFile = dir + "/list.txt";
    std::string cmd = Python() + " " QX_SOURCE_DIR "/tests/io/png/png_fixtures.py '" + dir + "' > '" + listFile + "'";
    if (std::system(cmd.c_str()) != 0) return v;
    std::ifstream in(listFile);
    Fixture f;
    while (in >> f.Name >> f.W >> f.H) v.push_back(f);
    return v;
  }();
  return list;
}

std::string FixturePath(const std::string& name, const char* ext = ".png") {
  Fixtures();
  return Path("fixtures/" + name + ext);
}

bool LoadFile(const std::string& path, TQXBitmap& bmp, TIOParams& params) {
  qx::TQXFileStream s;
  if (!s.Open(path, qx::TQXFileMode::Read)) return false;
  Progress p;
  return ReadPNGStream(s, bmp, params, p.Rec);
}

bool SaveFile(const std::string& path, TQXBitmap& bmp, TIOParams& params) {
  qx::TQXFileStream s;
  if (!s.Open(path, qx::TQXFileMode::Create)) return false;
  Progress p;
  TQXBitmap* alpha = bmp.HasAlphaChannel() ? bmp.GetAlphaChannelOpt() : nullptr;
  bool ok = WritePNGStream(s, bmp, params, p.Rec, alpha);
  return s.Close() && ok;
}

// IHDR of a PNG file: bit depth and colour type.
std::pair<int, int> DepthAndType(const std::string& path) {
  auto b = ReadFile(path);
  if (b.size() < 26) return {-1, -1};
  return {b[24], b[25]};
}

bool HasChunk(const std::string& path, const char* type) {
  auto b = ReadFile(path);
  for (size_t p = 8; p + 8 <= b.size();) {
    uint32_t len = qx::LoadBE32(&b[p]);
    if (std::memcmp(&b[p + 4], type, 4) == 0) return true;
    p += 12 + size_t(len);
  }
  return false;
}

// A test image: smooth colours with a few sharp details.
void MakeImage(TQXBitmap& bmp, int w, int h, TQXPixelFormat pf) {
  TQXBitmap rgb(w, h, qx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      rgb.SetPixels_qx24RGB(x, y, CreateRGB(uint8_t(x * 255 / std::max(1, w - 1)), uint8_t(y * 255 / std::max(1, h - 1)),
                                            uint8_t((x * 7 + y * 13) & 0xFF)));
  bmp.Allocate(w, h, pf);
  bmp.CopyAndConvertFormat(rgb);
}

}  // namespace

// Every colour type and depth, plain and Adam7, with and without tRNS: the
// pixels (alpha included) are exactly what the PNG format says they are.
TEST(PngRead, EveryColorTypeAndDepth) {
  ASSERT_GE(Fixtures().size(), 40u) << "fixture script failed";
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.Name);
    TQXBitmap bmp;
    TIOParams params;
    ASSERT_TRUE(LoadFile(FixturePath(f.Name), bmp, params));
    const auto want = ReadFile(FixturePath(f.Name, ".rgba"));
    EXPECT_EQ(bmp.GetWidth(), f.W);
    EXPECT_EQ(bmp.GetHeight(), f.H);
    const bool gray1 = f.Name == "t0_d1" || f.Name.rfind("t0_d1_", 0) == 0;
    EXPECT_EQ(bmp.GetPixelFormat(), gray1 ? qx1g : qx24RGB);
    EXPECT_EQ(BitmapRGBA(bmp), want);
    EXPECT_EQ(params.PNG_Interlaced, f.Name.find("_i") != std::string::npos);
    // The expected pixels agree with ImageMagick (16-bit samples round there).
    const int tol = f.Name.find("_d16") != std::string::npos ? 1 : 0;
    EXPECT_LE(MaxDiff(DecodeWithMagick(FixturePath(f.Name), "rgba"), want), tol);
  }
}

// Native mode keeps 8-bit palettes as indexes and 16-bit gray as words.
TEST(PngRead, NativeFormats) {
  struct Case {
    const char* Name;
    TQXPixelFormat Format;
  } cases[] = {{"t3_d8", qx8p},   {"t3_d8_i_trns", qx8p}, {"t0_d8", qx8g},
               {"t0_d16_trns", qx16g}, {"t0_d16_i", qx16g},    {"t3_d4", qx24RGB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TQXBitmap bmp;
    TIOParams params;
    params.NativePixelFormat = true;
    ASSERT_TRUE(LoadFile(FixturePath(c.Name), bmp, params));
    EXPECT_EQ(bmp.GetPixelFormat(), c.Format);
    EXPECT_EQ(BitmapRGBA(bmp), ReadFile(FixturePath(c.Name, ".rgba")));
  }
  // 16-bit values are whole: ImageMagick's 16-bit gray output is the file's samples.
  TQXBitmap bmp;
  TIOParams params;
  params.NativePixelFormat = true;
  ASSERT_TRUE(LoadFile(FixturePath("t0_d16"), bmp, params));
  const std::string raw = Path("t0_d16.gray16");
  ASSERT_EQ(Shell("convert '" + FixturePath("t0_d16") + "' -depth 16 -endian LSB gray:'" + raw + "'"), 0);
  auto ref = ReadFile(raw);
  ASSERT_EQ(ref.size(), size_t(bmp.GetWidth() * bmp.GetHeight() * 2));
  for (int y = 0; y < bmp.GetHeight(); ++y)
    for (int x = 0; x < bmp.GetWidth(); ++x)
      ASSERT_EQ(bmp.GetPixels_qx16g(x, y), qx::LoadLE16(&ref[size_t(y * bmp.GetWidth() + x) * 2]));
}

// Files written by ImageMagick and PIL read to the pixels ImageMagick decodes.
TEST(PngRead, FilesWrittenByPeers) {
  const std::string src = Path("peer_src.png");
  {
    TQXBitmap bmp;
    MakeImage(bmp, 61, 37, qx24RGB);
    TIOParams params;
    ASSERT_TRUE(SaveFile(src, bmp, params));
  }
  struct Case {
    std::string Name, Cmd;
    int Tol;
  } cases[] = {
      {"im_rgb16_i.png", "convert SRC -depth 16 -interlace PNG png48:OUT", 1},
      {"im_pal.png", "convert SRC -colors 50 png8:OUT", 0},
      {"im_gray.png", "convert SRC -colorspace gray -depth 8 OUT", 0},
      {"im_gray4.png", "convert SRC -colorspace gray -depth 4 -define png:bit-depth=4 -define png:color-type=0 OUT", 0},
      {"im_rgba.png", "convert SRC -alpha set -channel A -fx 'i/w' +channel png32:OUT", 0},
      {"im_graya16.png", "convert SRC -colorspace gray -alpha set -channel A -fx 'j/h' +channel -depth 16 "
                         "-define png:color-type=4 OUT", 1},
      {"im_mono.png", "convert SRC -monochrome OUT", 0},
      {"pil_P.png", "PY -c \"from PIL import Image; Image.open('SRC').convert('P').save('OUT', transparency=3)\"", 0},
      {"pil_LA.png", "PY -c \"from PIL import Image; Image.open('SRC').convert('LA').save('OUT')\"", 0},
      {"pil_I16.png", "PY -c \"from PIL import Image; Image.open('SRC').convert('I').point(lambda v: v * 200)"
                      ".convert('I;16').save('OUT')\"", 1},
      {"pil_1.png", "PY -c \"from PIL import Image; Image.open('SRC').convert('1').save('OUT')\"", 0},
      {"pil_RGBA_opt.png", "PY -c \"from PIL import Image; Image.open('SRC').convert('RGBA').save('OUT', "
                           "optimize=True)\"", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string cmd = c.Cmd, out = Path(c.Name);
    for (auto [k, v] : {std::pair<std::string, std::string>{"SRC", src}, {"OUT", out}, {"PY", Python()}})
      for (size_t p; (p = cmd.find(k)) != std::string::npos;) cmd.replace(p, k.size(), v);
    ASSERT_EQ(Shell(cmd), 0) << cmd;
    TQXBitmap bmp;
    TIOParams params;
    ASSERT_TRUE(LoadFile(out, bmp, params));
    auto ref = DecodeWithMagick(out, "rgba");
    EXPECT_LE(MaxDiff(BitmapRGBA(bmp), ref), c.Tol);
  }
}

// What we write: pngcheck accepts it, ImageMagick reads our pixels, we read
// them back exactly, and the header has the promised layout.
TEST(PngWrite, LayoutsRoundTrip) {
  struct Case {
    const char* Name;
    TQXPixelFormat Format;
    int Samples, Bits;
    bool Alpha, Interlaced;
    int Depth, ColorType;
  } cases[] = {
      {"rgb", qx24RGB, 3, 8, false, false, 8, 2},
      {"rgba", qx24RGB, 3, 8, true, false, 8, 6},
      {"rgba_adam7", qx24RGB, 3, 8, true, true, 8, 6},
      {"rgb_from_gray", qx8g, 3, 8, false, false, 8, 2},
      {"rgb_from_48", qx48RGB, 3, 8, false, false, 8, 2},
      {"gray8", qx8g, 1, 8, false, false, 8, 0},
      {"gray8_adam7", qx8g, 1, 8, false, true, 8, 0},
      {"gray16", qx16g, 1, 16, false, false, 16, 0},
      {"gray16_from8", qx8g, 1, 16, false, false, 16, 0},
      {"gray1", qx1g, 1, 1, false, false, 1, 0},
      {"gray1_adam7", qx1g, 1, 1, false, true, 1, 0},
      {"palette", qx8p, 1, 8, false, false, 8, 3},
      {"palette_alpha", qx8p, 1, 8, true, false, 8, 3},
      {"palette_bits16", qx8p, 1, 16, false, false, 8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TQXBitmap bmp;
    const int w = 45, h = 21;
    if (c.Format == qx8p) {
      // 40 colours: a palette keeps them exactly.
      bmp.Allocate(w, h, qx8p);
      for (int i = 0; i < 256; ++i) bmp.SetPalette(i, CreateRGB(uint8_t(i * 37), uint8_t(i * 11), uint8_t(255 - i)));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.SetPixels_qx8(x, y, uint8_t((x + y * 3) % 40));
    } else if (c.Format == qx16g) {
      bmp.Allocate(w, h, qx16g);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.SetPixels_qx16g(x, y, uint16_t(x * 1409 + y * 3001 + 0x0123));
    } else {
      MakeImage(bmp, w, h, c.Format);
    }
    if (c.Alpha) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.SetAlpha(x, y, (x + y) % 3 == 0 ? 0 : c.Format == qx8p ? 255 : uint8_t(x * 5));
      bmp.SetFull(false);
    }
    TIOParams params;
    params.SamplesPerPixel = c.Samples;
    params.BitsPerSample = c.Bits;
    params.PNG_Interlaced = c.Interlaced;
    const std::string file = Path(std::string("w_") + c.Name + ".png");
    ASSERT_TRUE(SaveFile(file, bmp, params));
    EXPECT_EQ(Shell("pngcheck -q '" + file + "'"), 0);
    EXPECT_EQ(DepthAndType(file), std::make_pair(c.Depth, c.ColorType));
    EXPECT_EQ(HasChunk(file, "tRNS"), c.Alpha && c.ColorType == 3);

    auto want = BitmapRGBA(bmp);
    if (c.Format == qx8p && c.Alpha)  // palette transparency is all or nothing, in the background colour
      for (size_t i = 0; i < want.size(); i += 4)
        if (want[i + 3] != 255) want[i] = want[i + 1] = want[i + 2] = want[i + 3] = 0;
    TQXBitmap back;
    TIOParams backParams;
    backParams.NativePixelFormat = true;
    ASSERT_TRUE(LoadFile(file, back, backParams));
    EXPECT_EQ(BitmapRGBA(back), want);
    EXPECT_EQ(backParams.PNG_Interlaced, c.Interlaced);
    if (c.Format == qx16g) {
      ASSERT_EQ(back.GetPixelFormat(), qx16g);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(back.GetPixels_qx16g(x, y), bmp.GetPixels_qx16g(x, y));
    }
    // ImageMagick sees the same pixels (for palette alpha, the transparent
    // pixels' colour is the background's: compare alpha only there).
    auto im = DecodeWithMagick(file, "rgba");
    ASSERT_EQ(im.size(), want.size());
    const int tol = c.Depth == 16 ? 1 : 0;  // ImageMagick rounds 16-bit samples
    for (size_t i = 0; i < want.size(); i += 4) {
      if (want[i + 3] == 0) {
        ASSERT_EQ(im[i + 3], 0) << "pixel " << i / 4;
        continue;
      }
      for (int k = 0; k < 4; ++k)
        ASSERT_LE(std::abs(im[i + k] - want[i + k]), tol) << "pixel " << i / 4 << " sample " << k;
    }
  }
}

// An alpha channel that is entirely opaque adds nothing: RGB without alpha.
TEST(PngWrite, OpaqueAlphaGivesRGB) {
  TQXBitmap bmp;
  MakeImage(bmp, 20, 10, qx24RGB);
  bmp.AlphaFill(255);
  TIOParams params;
  params.SetDpi(300);
  const std::string file = Path("opaque_alpha.png");
  ASSERT_TRUE(SaveFile(file, bmp, params));
  EXPECT_EQ(DepthAndType(file), std::make_pair(8, 2));
  TQXBitmap back;
  TIOParams p2;
  ASSERT_TRUE(LoadFile(file, back, p2));
  EXPECT_FALSE(back.HasAlphaChannel());
}

// Resolution, text, background and the defaults when a file has none.
TEST(PngWrite, ResolutionTextBackground) {
  TQXBitmap bmp;
  MakeImage(bmp, 16, 8, qx24RGB);
  TIOParams params;
  params.SetDpiX(300);
  params.SetDpiY(150);
  params.PNG_TextKeys = {"Title", "", "Comment"};
  params.PNG_TextValues = {"A picture", "skipped: no keyword", "caf\xe9"};
  params.PNG_Background = CreateRGB(10, 200, 30);
  params.PNG_Filter = TIOPNGFilter::ioPNG_FILTER_ALL;
  params.PNG_Compression = 42;  // out of range: the strongest level
  const std::string file = Path("meta.png");
  ASSERT_TRUE(SaveFile(file, bmp, params));
  EXPECT_EQ(Shell("pngcheck -q '" + file + "'"), 0);
  // 300 DPI is 11811 pixels per metre.
  FILE* f = popen(("pngcheck -v '" + file + "' 2>&1").c_str(), "r");
  std::string text;
  for (char buf[256]; fgets(buf, sizeof buf, f);) text += buf;
  pclose(f);
  EXPECT_NE(text.find("11811x5906 pixels/meter"), std::string::npos) << text;

  TQXBitmap back;
  TIOParams p2;
  ASSERT_TRUE(LoadFile(file, back, p2));
  EXPECT_EQ(p2.DpiX(), 300);
  EXPECT_EQ(p2.DpiY(), 150);
  EXPECT_EQ(p2.PNG_TextKeys, (std::vector<std::string>{"Title", "Comment"}));
  EXPECT_EQ(p2.PNG_TextValues, (std::vector<std::string>{"A picture", "caf\xe9"}));
  EXPECT_EQ(p2.PNG_Background, CreateRGB(10, 200, 30));
  EXPECT_EQ(BitmapRGB(back), BitmapRGB(bmp));

  // No pHYs: the global default resolution.
  TQXBitmap b3;
  TIOParams p3;
  ASSERT_TRUE(LoadFile(FixturePath("t2_d8"), b3, p3));
  EXPECT_EQ(p3.DpiX(), QXGlobalSettings().DefaultDPIX);
}

// Image objects keep their bitmaps as PNG images one after another in one
// stream: each read must stop right after its IEND.
TEST(PngStream, BackToBackImagesReadInTurn) {
  qx::TQXMemoryStream s;
  TQXBitmap a, b;
  MakeImage(a, 33, 17, qx24RGB);
  MakeImage(b, 7, 40, qx8g);
  Progress p;
  TIOParams pa, pb;
  pb.SamplesPerPixel = 1;
  ASSERT_TRUE(WritePNGStream(s, a, pa, p.Rec, nullptr));
  ASSERT_TRUE(WritePNGStream(s, b, pb, p.Rec, nullptr));
  s.Write("tail", 4);
  s.Seek(0);
  TQXBitmap ra, rb;
  TIOParams qa, qb;
  qb.NativePixelFormat = true;
  ASSERT_TRUE(ReadPNGStream(s, ra, qa, p.Rec));
  ASSERT_TRUE(ReadPNGStream(s, rb, qb, p.Rec));
  EXPECT_EQ(BitmapRGB(ra), BitmapRGB(a));
  EXPECT_EQ(BitmapRGB(rb), BitmapRGB(b));
  EXPECT_EQ(rb.GetPixelFormat(), qx8g);
  char tail[4] = {};
  EXPECT_EQ(s.Read(tail, 4), 4u);
  EXPECT_EQ(std::string(tail, 4), "tail");
}

// Damaged files: what libpng can live with reads; what it cannot fails
// cleanly and leaves the bitmap as it was.
TEST(PngRead, DamagedFiles) {
  {
    SCOPED_TRACE("extra compressed data");
    TQXBitmap bmp;
    TIOParams params;
    ASSERT_TRUE(LoadFile(FixturePath("extra_data"), bmp, params));
    EXPECT_EQ(BitmapRGBA(bmp), ReadFile(FixturePath("extra_data", ".rgba")));
  }
  {
    SCOPED_TRACE("indexes past a short palette");
    TQXBitmap bmp;
    TIOParams params;
    ASSERT_TRUE(LoadFile(FixturePath("short_palette"), bmp, params));
    EXPECT_EQ(BitmapRGBA(bmp), ReadFile(FixturePath("short_palette", ".rgba")));
    TQXBitmap nat;
    TIOParams np;
    np.NativePixelFormat = true;
    ASSERT_TRUE(LoadFile(FixturePath("short_palette"), nat, np));
    EXPECT_EQ(nat.GetPaletteLength(), 256);
    EXPECT_EQ(np.ColorMapCount(), 3);
    EXPECT_EQ(BitmapRGBA(nat), ReadFile(FixturePath("short_palette", ".rgba")));
  }
  for (const char* name : {"huge", "truncated"}) {
    SCOPED_TRACE(name);
    TQXBitmap bmp;
    MakeImage(bmp, 5, 4, qx24RGB);
    const auto before = BitmapRGBA(bmp);
    qx::TQXFileStream s;
    ASSERT_TRUE(s.Open(FixturePath(name), qx::TQXFileMode::Read));
    Progress p;
    TIOParams params;
    EXPECT_FALSE(ReadPNGStream(s, bmp, params, p.Rec));
    EXPECT_TRUE(p.Aborting.load());
    EXPECT_EQ(BitmapRGBA(bmp), before);
  }
  {
    SCOPED_TRACE("not a PNG");
    const uint8_t junk[] = "GIF89a this is not a PNG at all";
    qx::TQXMemoryStream s(junk, sizeof junk);
    TQXBitmap bmp;
    TIOParams params;
    Progress p;
    EXPECT_FALSE(ReadPNGStream(s, bmp, params, p.Rec));
    EXPECT_TRUE(p.Aborting.load());
  }
}

// Progress climbs to 100 over all passes; raising the abort flag stops the
// read (the bitmap stays as it was) and the write.
TEST(PngStream, ProgressAndAbort) {
  TQXBitmap bmp;
  MakeImage(bmp, 64, 50, qx24RGB);
  TIOParams params;
  params.PNG_Interlaced = true;
  qx::TQXMemoryStream s;
  Progress p;
  std::vector<int> seen;
  p.Rec.fOnProgress = [&](void*, int per) { seen.push_back(per); };
  ASSERT_TRUE(WritePNGStream(s, bmp, params, p.Rec, nullptr));
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);

  s.Seek(0);
  TQXBitmap target;
  MakeImage(target, 3, 3, qx8g);
  Progress p2;
  p2.Rec.fOnProgress = [&](void*, int per) {
    if (per >= 30) p2.Aborting = true;
  };
  TIOParams rp;
  EXPECT_FALSE(ReadPNGStream(s, target, rp, p2.Rec));
  EXPECT_EQ(target.GetWidth(), 3);

  Progress p3;
  p3.Rec.fOnProgress = [&](void*, int per) {
    if (per >= 50) p3.Aborting = true;
  };
  qx::TQXMemoryStream s3;
  EXPECT_FALSE(WritePNGStream(s3, bmp, params, p3.Rec, nullptr));
}

// A stream that takes fewer bytes than given fails the write with the abort
// flag; libpng refusing an image raises EInvalidGraphic.
TEST(PngWrite, ShortWriteAndRefusedImage) {
  TQXBitmap bmp;
  MakeImage(bmp, 64, 64, qx24RGB);
  TIOParams params;
  LimitedStream s(100);
  Progress p;
  EXPECT_FALSE(WritePNGStream(s, bmp, params, p.Rec, nullptr));
  EXPECT_TRUE(p.Aborting.load());

  TQXBitmap empty;
  qx::TQXMemoryStream m;
  Progress p2;
  EXPECT_THROW(WritePNGStream(m, empty, params, p2.Rec, nullptr), EInvalidGraphic);
}

// The load core: resolution defaults, format code, background both ways.
TEST(PngStream, LoadCore) {
  TQXBitmap bmp;
  MakeImage(bmp, 8, 8, qx24RGB);
  TIOParams params;
  params.PNG_Background = CreateRGB(1, 2, 3);
  params.SetDpi(1);  // written as 39 pixels per metre, read back as 1 DPI
  qx::TQXMemoryStream s;
  Progress ps;
  ASSERT_TRUE(SavePNGCore(s, bmp, params, ps.Rec));
  s.Seek(0);
  TIOParams lp;
  TColor background = clWhite;
  Progress p;
  TQXBitmap out;
  ASSERT_TRUE(LoadPNGCore(s, out, lp, p.Rec, background));
  EXPECT_EQ(background, RGBToColor(1, 2, 3));
  EXPECT_EQ(lp.DpiX(), QXGlobalSettings().DefaultDPIX);
  EXPECT_EQ(lp.FileType, kQXFileTypePNG);
}

// The front end's PNG and JPEG entries, file and stream forms, go through
// these readers and writers; two PNG slots in one stream load in turn.
TEST(PngStream, FrontEndEntries) {
  TQXBitmap src;
  MakeImage(src, 24, 12, qx24RGB);
  for (int x = 0; x < 24; ++x) src.SetAlpha(x, 3, uint8_t(x * 10));
  src.SetFull(false);
  TQuorvexIO io(&src);
  qx::TQXMemoryStream s;
  ASSERT_TRUE(io.SaveToStreamPNG(s));
  ASSERT_TRUE(io.SaveToStreamJPEG(s));
  ASSERT_TRUE(io.SaveToStreamPNG(s));
  s.Seek(0);
  TQXBitmap dst;
  TQuorvexIO in(&dst);
  ASSERT_TRUE(in.LoadFromStreamPNG(s));
  EXPECT_EQ(BitmapRGBA(dst), BitmapRGBA(src));
  EXPECT_EQ(in.Params().FileType, ioPNG);
  ASSERT_TRUE(in.LoadFromStreamJPEG(s));
  EXPECT_EQ(in.Params().FileType, ioJPEG);
  EXPECT_EQ(dst.GetWidth(), 24);
  ASSERT_TRUE(in.LoadFromStreamPNG(s));
  EXPECT_EQ(BitmapRGBA(dst), BitmapRGBA(src));

  const std::string png = Path("frontend.png"), jpg = Path("frontend.jpg");
  ASSERT_TRUE(io.SaveToFilePNG(png));
  ASSERT_TRUE(io.SaveToFileJPEG(jpg));
  EXPECT_EQ(Shell("pngcheck -q '" + png + "'"), 0);
  EXPECT_EQ(Shell("djpeg -outfile /dev/null '" + jpg + "'"), 0);
  ASSERT_TRUE(in.LoadFromFileJPEG(jpg));
  EXPECT_EQ(in.Params().FileType, ioJPEG);
  ASSERT_TRUE(in.LoadFromFilePNG(png));
  EXPECT_EQ(BitmapRGBA(dst), BitmapRGBA(src));
  EXPECT_TRUE(in.LoadFromFile(jpg));  // by content
  EXPECT_EQ(in.Params().FileType, ioJPEG);
}

// A header-only read fills the parameters and leaves the bitmap alone.
TEST(PngRead, HeaderOnly) {
  TQXBitmap bmp;
  MakeImage(bmp, 3, 2, qx8g);
  TIOParams params;
  qx::TQXFileStream s;
  ASSERT_TRUE(s.Open(FixturePath("t3_d4_i_trns"), qx::TQXFileMode::Read));
  Progress p;
  TQXPNGReadOptions options;
  options.HeaderOnly = true;
  ASSERT_TRUE(ReadPNGStream(s, bmp, params, p.Rec, options));
  EXPECT_EQ(params.Width, 13);
  EXPECT_EQ(params.Height, 7);
  EXPECT_EQ(params.ColorMapCount(), 16);
  EXPECT_TRUE(params.PNG_Interlaced);
  EXPECT_EQ(bmp.GetWidth(), 3);
  EXPECT_EQ(bmp.GetPixelFormat(), qx8g);
}
