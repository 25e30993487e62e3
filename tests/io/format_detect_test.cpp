// Format detection on real headers: files written at test time by
// ImageMagick, and the header bytes of formats it cannot or may not write
// here, each recognised by content, by name and by both.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "io/format_detect.h"
#include "io/quorvex_io.h"
#include "tests/io/tiff/tiff_test_util.h"

namespace {

using namespace qxtest;

int StreamFormat(const std::vector<uint8_t>& bytes) {
  qx::TQXMemoryStream s(bytes.data(), bytes.size());
  return FindStreamFormat(s);
}

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class FormatDetect : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new TempDir(); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string P(const std::string& n) { return dir_->File(n); }
  static TempDir* dir_;
};
TempDir* FormatDetect::dir_ = nullptr;

TEST_F(FormatDetect, ImageMagickFilesAreRecognisedByContent) {
  struct Case {
    const char* out;  // ImageMagick's output, its prefix naming the format
    const char* options;
    int code;
  };
  const Case cases[] = {
      {"TIFF:le.bin", "-endian LSB", 1},  {"TIFF:be.bin", "-endian MSB", 1}, {"TIFF64:big.bin", "", 1},
      {"PNG:png.bin", "", 8},             {"JPEG:jpg.bin", "", 3},           {"BMP:bmp.bin", "", 5},
      {"BMP3:bmp3.bin", "", 5},           {"GIF:gif.bin", "", 2},            {"PCX:pcx.bin", "", 4},
      {"DCX:dcx.bin", "", 19},            {"PGM:pgm.bin", "", 12},           {"PPM:ppm.bin", "-compress none", 12},
      {"PBM:pbm.bin", "", 12},            {"ICO:ico.bin", "", 6},
      {"CUR:cur.bin", "", 6},  // ImageMagick writes its cursors with the icon type
      {"TGA:tga.bin", "", 11},            {"PSD:psd.bin", "", 24},           {"JP2:jp2.bin", "", 13},
      {"J2K:j2k.bin", "", 14},
      // Only the system's decoders read these; io alone knows nothing of them.
      {"WEBP:webp.bin", "", 0},           {"XPM:xpm.bin", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string out = c.out;
    const std::string file = P(out.substr(out.find(':') + 1));
    const CommandResult r = RunCmd(std::string("convert -size 24x16 gradient:red-blue ") + c.options + " " +
                                   Quote(out.substr(0, out.find(':') + 1) + file));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(FindFileFormat(file), c.code);
    // The same bytes after a prefix: a stream is read from its position.
    std::vector<uint8_t> bytes = ReadBytes(file);
    bytes.insert(bytes.begin(), 7, 0xEE);
    qx::TQXMemoryStream s(bytes.data(), bytes.size());
    s.Seek(7);
    EXPECT_EQ(FindStreamFormat(s), c.code);
    EXPECT_EQ(s.Position(), 7);
  }
}

TEST_F(FormatDetect, HeadersWrittenByHand) {
  std::vector<uint8_t> emf(88, 0);
  emf[0] = 1;
  std::memcpy(emf.data() + 40, " EMF", 4);
  std::vector<uint8_t> wmf = {0xD7, 0xCD, 0xC6, 0x9A};
  wmf.resize(22, 0);
  const uint8_t wmfHeader[18] = {1, 0, 9, 0, 0, 3, 0x40, 0, 0, 0, 1, 0, 0x10, 0, 0, 0, 0, 0};
  wmf.insert(wmf.end(), wmfHeader, wmfHeader + 18);
  std::vector<uint8_t> dicom(200, 0);
  std::memcpy(dicom.data() + 128, "DICM", 4);
  std::vector<uint8_t> avi = Text(std::string("RIFF\x10\0\0\0AVI LIST", 16));
  std::vector<uint8_t> hdPhoto;
  {
    TinyTiff t;
    t.b[2] = 0xBC;
    t.b[3] = 0x01;
    t.SetFirst(t.Ifd({{48129, 4, 1, 0}, {48256, 4, 1, 0}, {48257, 4, 1, 0}, {48320, 4, 1, 0}, {48321, 4, 1, 0}}));
    hdPhoto = t.b;
  }
  std::vector<uint8_t> dng;  // a TIFF page that is a camera's raw data
  {
    TinyTiff t;
    const uint32_t strip = t.Blob({1, 2, 3, 4});
    auto e = GrayPage(strip);
    e.push_back({50706, 1, 4, 0x00000401});
    t.SetFirst(t.Ifd(e));
    dng = t.b;
  }
  std::vector<uint8_t> tiff;
  {
    TinyTiff t;
    t.SetFirst(t.Ifd(GrayPage(t.Blob({1, 2, 3, 4}))));
    tiff = t.b;
  }
  std::vector<uint8_t> tiffNoSize;  // a directory without width and length
  {
    TinyTiff t;
    t.SetFirst(t.Ifd({{259, 3, 1, 1}, {262, 3, 1, 1}}));
    tiffNoSize = t.b;
    tiffNoSize.resize(40, 0);
  }
  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
  jpeg.resize(64, 0);
  auto after = [&](size_t n) {
    std::vector<uint8_t> v(n, 0);
    v.insert(v.end(), jpeg.begin(), jpeg.end());
    return v;
  };
  std::vector<uint8_t> streamHeader = Text(std::string("TIFF\0\0\0\0", 8));
  streamHeader.insert(streamHeader.end(), tiff.begin(), tiff.end());
  std::vector<uint8_t> pxmComments = Text("P5\n# made by hand\n#another\n  12 # width\n 7\n255\n");
  pxmComments.resize(200, 0);
  std::vector<uint8_t> pxmEndless = Text("P6\n");
  for (int i = 0; i < 2000; ++i) pxmEndless.insert(pxmEndless.end(), {'#', 'x', '\n'});
  for (char c : std::string("12 7\n255\n")) pxmEndless.push_back(static_cast<uint8_t>(c));

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int code;
  };
  const std::vector<Case> cases = {
      {"EMF", emf, 10},
      {"WMF placeable", wmf, 9},
      {"DICOM", dicom, 28},
      {"AVI", avi, 15},
      {"HD Photo", hdPhoto, 29},
      {"raw camera data in a TIFF", dng, 0},
      {"TIFF", tiff, 1},
      {"TIFF directory without a size", tiffNoSize, 0},
      {"TIFF stream header", streamHeader, 1},
      {"JPEG at 149", after(149), 3},
      {"JPEG at 150", after(150), 0},
      {"PDF (no reader)", Text("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< >>\nendobj\n"), 0},
      {"PXM with comments", pxmComments, 12},
      {"PXM whose size lies past the scan limit", pxmEndless, 0},
      {"empty", {}, 0},
      {"two bytes", {'I', 'I'}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StreamFormat(c.bytes), c.code);
  }
}

TEST_F(FormatDetect, NameAndContentCombined) {
  const std::string tiff = P("pages.tif");
  ASSERT_EQ(RunCmd("convert -size 8x8 xc:red " + Quote("TIFF:" + tiff)).exitCode, 0);
  const std::string tiffAsJpg = P("really_tiff.jpg");
  WriteBytes(tiffAsJpg, ReadBytes(tiff));
  // A real cursor: an icon file whose type word says 2.
  const std::string cursorAsIco = P("cursor.ico");
  ASSERT_EQ(RunCmd("convert -size 8x8 xc:red " + Quote("ICO:" + cursorAsIco)).exitCode, 0);
  std::vector<uint8_t> cursor = ReadBytes(cursorAsIco);
  ASSERT_GT(cursor.size(), 23u);
  cursor[2] = 2;
  WriteBytes(cursorAsIco, cursor);
  const std::string junkPng = P("junk.png");
  WriteBytes(junkPng, Text("nothing an image reader would take"));
  const std::string tiffAsDng = P("raw.dng");
  WriteBytes(tiffAsDng, ReadBytes(tiff));
  const std::string junkNoExt = P("junk");
  WriteBytes(junkNoExt, Text("nothing at all"));

  struct Case {
    std::string file;
    int content, agrees, orExt;  // modes 0, 1, 2
  };
  const Case cases[] = {
      {tiff, 1, 1, 1},
      {tiffAsJpg, 1, 0, 1},
      {cursorAsIco, 7, 6, 7},  // the name tells an icon from a cursor
      {junkPng, 0, 0, 8},
      {tiffAsDng, 20, 20, 20},
      {junkNoExt, 0, 0, 0},
      {"", 0, 0, 0},
      {P("missing.tif"), 0, 0, 0},
      {dir_->Path(), 0, 0, 0},  // a directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(FindFileFormat(c.file, qxffContent), c.content);
    EXPECT_EQ(FindFileFormat(c.file, qxffContentAgrees), c.agrees);
    EXPECT_EQ(FindFileFormat(c.file, qxffContentElseExt), c.orExt);
  }

  struct Ext {
    const char* name;
    int code;
  };
  for (const Ext& e : {Ext{"a.TIF", 1}, Ext{"a.tiff", 1}, Ext{"b.Jpeg", 3}, Ext{"c.png", 8}, Ext{"d.pgm", 12},
                       Ext{"e.mpeg", 23}, Ext{"e.MPG", 23}, Ext{"f.wmv", 22}, Ext{"g.xyz", 0}, Ext{"noext", 0},
                       Ext{"dir.tif/file", 0}, Ext{"trailing.", 0}}) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(FormatFromExtension(e.name), e.code);
  }

  // A TIFF named .jpg: the JPEG load fails, then the content is asked.
  TQuorvexIO io;
  EXPECT_FALSE(io.LoadFromFile(tiffAsJpg, false));
  EXPECT_TRUE(io.LoadFromFile(tiffAsJpg, true)) << io.LastError();
  EXPECT_EQ(io.GetQXBitmap()->GetWidth(), 8);
  EXPECT_EQ(io.Params().FileType, ioTIFF);
  EXPECT_TRUE(io.LoadFromFileAuto(tiffAsJpg));
  EXPECT_FALSE(io.LoadFromFileFormat(tiffAsJpg, 0));
  EXPECT_FALSE(io.LoadFromFileAuto(junkNoExt));
  EXPECT_FALSE(io.LastError().empty());
  // A name that promises nothing does not keep the content from deciding.
  const std::string noExt = P("scan");
  WriteBytes(noExt, ReadBytes(tiff));
  EXPECT_TRUE(io.LoadFromFile(noExt, true));
}

TEST_F(FormatDetect, FramedStreamsAreWholeTIFFsAndLoadWhateverStreamHeadersSays) {
  TQuorvexIO writer;
  ASSERT_TRUE(writer.GetQXBitmap()->Allocate(5, 4, qx24RGB));
  writer.SetStreamHeaders(true);
  qx::TQXMemoryStream s;
  ASSERT_TRUE(writer.SaveToStreamTIFF(s));
  EXPECT_EQ(StreamFormat(s.Bytes()), ioTIFF);
  // The framed TIFF stands on its own: its offsets count from its first byte.
  WriteBytes(P("framed.tif"), std::vector<uint8_t>(s.Bytes().begin() + 12, s.Bytes().end()));
  const CommandResult info = RunCmd("tiffinfo -D " + Quote(P("framed.tif")) + " >/dev/null");
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_EQ(info.err, "");
  s.Seek(0);
  TQuorvexIO framed;
  framed.SetStreamHeaders(true);
  EXPECT_EQ(framed.LoadFromStreamTIFF(s), 1) << framed.LastError();
  s.Seek(0);
  TQuorvexIO reader;
  EXPECT_TRUE(reader.LoadFromStream(s)) << reader.LastError();
  EXPECT_EQ(reader.GetQXBitmap()->GetWidth(), 5);
}

// Formats registered from outside are found through their try functions:
// the layers stream's code through the list entry it fills in, and a format
// of an outside module by its own entry, whose name then wins.
bool TryLayers(qx::TQXStream& s) {
  uint8_t h[13];
  const int64_t at = s.Position();
  const bool ok = s.ReadExact(h, 13) && std::memcmp(h, "QUORVEXLAYERS", 13) == 0;
  s.Seek(at);
  return ok;
}
bool TryOutside(qx::TQXStream& s) {
  uint8_t h[4];
  const int64_t at = s.Position();
  const bool ok = s.ReadExact(h, 4) && std::memcmp(h, "OUTS", 4) == 0;
  s.Seek(at);
  return ok;
}

TEST_F(FormatDetect, RegisteredFormatsAnswerThroughTheirTryFunctions) {
  TQXFileFormatInfo* layers = QXFindFileFormat(26);
  ASSERT_NE(layers, nullptr);
  const TQXTryFunction kept = layers->TryFunction;
  layers->TryFunction = &TryLayers;
  std::vector<uint8_t> stream = Text("QUORVEXLAYERS");
  stream.resize(64, 0);
  EXPECT_EQ(StreamFormat(stream), 26);
  layers->TryFunction = kept;

  QXFileFormats().push_back(
      TQXFileFormatInfo{777, "Outside", "OUT", "out", false, 0, nullptr, nullptr, &TryOutside});
  std::vector<uint8_t> outside = Text("OUTSIDE DATA");
  EXPECT_EQ(StreamFormat(outside), 777);
  // The registered extension wins whatever the content.
  const std::string named = P("x.out");
  WriteBytes(named, Text("not outside at all"));
  EXPECT_EQ(FindFileFormat(named, qxffContentAgrees), 777);
  QXFileFormats().pop_back();
}

TEST_F(FormatDetect, TheSystemDecodersAreAskedLastAndCanBeSwitchedOff) {
  static int asked;
  asked = 0;
  const TQXSystemImageTest kept = QXGetSystemImageTest();
  QXSetSystemImageTest([](qx::TQXStream&, int code) {
    ++asked;
    return code == 34;
  });
  const std::vector<uint8_t> unknown = Text(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
  EXPECT_EQ(StreamFormat(unknown), 34);
  EXPECT_EQ(asked, 3);  // 32 and 33 first
  // A format found earlier in the chain never reaches them.
  asked = 0;
  EXPECT_EQ(StreamFormat(Text("GIF89a and more bytes")), 2);
  EXPECT_EQ(asked, 0);
  QXWICFileTypes() = "-";
  EXPECT_EQ(StreamFormat(unknown), 0);
  QXWICFileTypes().clear();
  QXSetSystemImageTest(kept);
}

}  // namespace
