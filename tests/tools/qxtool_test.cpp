// The command-line program as a user meets it: exit codes, messages, info
// output and a conversion whose pixels are read back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/quorvex_io.h"
#include "bitmap/bitmap.h"
#include "tests/io/tiff/tiff_test_util.h"
#include "tests/tools/qxtool_run.h"

namespace {

using qxtest::Qxtool;
using qxtest::TRun;

// A little-endian RGB TIFF of 3 x 2 pixels, 150 dpi, its directory last: by
// default uncompressed with known colours, else the compression and strip
// given.
std::vector<uint8_t> TinyRGB(uint16_t compression = 1,
                             std::vector<uint8_t> strip = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60,
                                                           70, 80, 90}) {
  // "II" marks a little-endian TIFF and 42 is the TIFF magic number. The four zero bytes hold the
  // first directory's offset until its place is known below. The strip then starts at offset 8,
  // which is the StripOffsets value given in the directory.
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 0, 0, 0, 0};
  f.insert(f.end(), strip.begin(), strip.end());
  // Pads to an even offset so the rationals and the directory start on a word boundary, as TIFF
  // asks. The default 18-byte strip ends at 26 and needs no pad; the 3-byte LZW strip ends at 11
  // and gets one byte.
  if (f.size() & 1) f.push_back(0);
  // X resolution sits at res and Y resolution at res + 8, each a numerator then a denominator.
  // With the default strip, res is 26.
  const uint32_t res = static_cast<uint32_t>(f.size());
  const uint32_t rat[4] = {150, 1, 150, 1};
  // Writes 150/1 twice as little-endian 32-bit words, 16 bytes in all.
  for (uint32_t v : rat)
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (8 * i)));
  // The directory follows the rationals (at 42 with the default strip), and its offset is patched
  // into bytes 4 to 7 of the header.
  const uint32_t ifd = static_cast<uint32_t>(f.size());
  for (int i = 0; i < 4; ++i) f[4 + i] = uint8_t(ifd >> (8 * i));
  struct E { uint16_t tag, type; uint32_t count, value; };
  const uint32_t stripBytes = static_cast<uint32_t>(strip.size());
  // Entries stay in ascending tag order, as TIFF requires; type 3 is SHORT, 4 LONG and 5 RATIONAL.
  // A SHORT of count 1 lives in the low two bytes of the value field, which the little-endian
  // write below gives. They describe width 3, height 2, RGB, one strip of two rows at offset 8,
  // and resolution unit 2, inches.
  const E es[] = {{256, 3, 1, 3}, {257, 3, 1, 2},     {258, 3, 1, 8},       {259, 3, 1, compression},
                  {262, 3, 1, 2}, {273, 4, 1, 8},     {277, 3, 1, 3},       {278, 3, 1, 2},
                  {279, 4, 1, stripBytes}, {282, 5, 1, res}, {283, 5, 1, res + 8}, {296, 3, 1, 2}};
  // Twelve entries; the count is written as a little-endian 16-bit number.
  const uint16_t n = sizeof es / sizeof es[0];
  f.push_back(uint8_t(n));
  f.push_back(uint8_t(n >> 8));
  for (const E& e : es) {
    // Each entry is 12 bytes: tag, type, count and value, all little-endian.
    const uint8_t b[12] = {uint8_t(e.tag), uint8_t(e.tag >> 8), uint8_t(e.type), uint8_t(e.type >> 8),
                           uint8_t(e.count), uint8_t(e.count >> 8), uint8_t(e.count >> 16), uint8_t(e.count >> 24),
                           uint8_t(e.value), uint8_t(e.value >> 8), uint8_t(e.value >> 16), uint8_t(e.value >> 24)};
    f.insert(f.end(), b, b + 12);
  }
  // A zero next-directory offset ends the chain, so the file has one page. The default file is 42
  // + 2 + 144 + 4 = 192 bytes.
  f.insert(f.end(), 4, 0);
  return f;
}

// Each test gets a fresh directory named by the process id, with tiny.tif in it. TearDown deletes
// the directory and everything the test wrote there.
class QxtoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("qxtool_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    tiff = (dir / "tiny.tif").string();
    const auto bytes = TinyRGB();
    std::ofstream(tiff, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::string tiff;
};

// Usage mistakes are expected to exit 2, and files that cannot be read or written to exit 1. Each
// case checks the code and a piece of stderr, not the whole message. "info a b" is expected to
// exit 1 naming b, rather than to be a usage error.
TEST_F(QxtoolTest, UsageErrorsExitTwoAndBadInputExitsOne) {
  struct Case { std::string args; int code; std::string errHas; };
  const std::string junk = (dir / "junk.tif").string();
  std::ofstream(junk) << "this is not an image at all, not even close";
  const Case cases[] = {
      {"", 2, "Usage"},
      {"frobnicate x", 2, "unknown command"},
      {"info", 2, "one file"},
      {"info a b", 1, "cannot read b: no such"},
      {"convert " + tiff, 2, "input and an output"},
      {"convert " + tiff + " out.bmp", 2, "unknown output extension"},
      {"convert " + tiff + " out.png --page", 2, "--page"},
      {"convert " + tiff + " out.png --page -3", 2, "--page"},
      {"convert " + tiff + " out.tif --compression bogus", 2, "unknown compression"},
      {"convert " + tiff + " out.tif --photometric bogus", 2, "unknown photometric"},
      {"convert " + tiff + " out.tif --bits 3", 2, "--bits needs 1, 2, 4, 8 or 16"},
      {"convert " + tiff + " " + (dir / "o.tif").string() + " --photometric rgb --bits 4", 2,
       "--bits 4 does not go with rgb (8, 16)"},
      {"convert " + tiff + " " + (dir / "o.png").string() + " --bits 16", 2, "TIFF's layout"},
      {"info " + tiff + " --bogus", 2, "unknown option"},
      {"info " + (dir / "missing.tif").string(), 1, "cannot read " + (dir / "missing.tif").string() + ": no such"},
      {"info " + junk, 1, "cannot read " + junk + ": not a TIFF file"},
      {"convert " + tiff + " " + (dir / "o.png").string() + " --page 5", 1, "page 5 does not exist"},
      {"convert " + tiff + " " + (dir / "no/such/dir/o.png").string(), 1,
       "cannot write " + (dir / "no/such/dir/o.png").string() + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE puts the arguments into any failure message, so the failing row of the table
    // can be found.
    SCOPED_TRACE(c.args);
    const TRun r = Qxtool(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
  }
  // --help is the one call expected to succeed, and its usage text is looked for on stdout, where
  // the error cases look on stderr.
  const TRun help = Qxtool("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("qxtool convert IN OUT"), std::string::npos);
}

// A file that cannot be read is named with the reason after it, one line,
// whatever is wrong with it.
TEST_F(QxtoolTest, ConvertSaysWhyAFileCannotBeRead) {
  // Writes the bytes to a file in the test directory and returns its path for the case table.
  auto file = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
  };
  // TinyRGB's header points at offset 42 for its directory, so cutting at 30 leaves a valid header
  // whose directory lies beyond the end.
  std::vector<uint8_t> cut = TinyRGB();
  cut.resize(30);  // the pixels stay, the directory after them is gone
  // A directory with a TIFF-like name, so the read fails on the kind of path rather than on its
  // extension.
  std::filesystem::create_directories(dir / "folder.tif");
  struct Case { std::string in, reason; };
  const Case cases[] = {
      {file("cut.tif", cut), "the first directory lies past the end of the file"},
      // A clear code, then code 300, which no LZW table holds yet.
      {file("lzw.tif", TinyRGB(5, {0x80, 0x4B, 0x00})), "LZW code out of range in strip 0"},
      {file("notes.txt", std::vector<uint8_t>(64, 'x')), "not a TIFF, JPEG, BMP or PNG file"},
      {file("empty.tif", {}), "the file is empty"},
      {(dir / "missing.tif").string(), "no such file or directory"},
      {(dir / "folder.tif").string(), "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Every case writes to the same out.png, which is checked absent after each run, so a failed
    // read must leave no output file behind.
    const TRun r = Qxtool("convert " + c.in + " " + (dir / "out.png").string());
    EXPECT_EQ(r.code, 1);
    // The whole stderr is compared: the prefix, the path as given, the reason and exactly one
    // newline, with nothing else.
    EXPECT_EQ(r.err, "qxtool: cannot read " + c.in + ": " + c.reason + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
  }
}

TEST_F(QxtoolTest, InfoDescribesThePage) {
  // Checks the text summary of the one-page fixture by substrings, then the same facts as --json
  // keys.
  const TRun r = Qxtool("info " + tiff);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* s : {"1 page", "size 3 x 2", "3 samples of 8 bits, chunky, strips", "compression 1 (none)",
                        "photometric 2 (RGB)", "resolution 150 x 150 per inch", "tags 256 257 258"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  const TRun j = Qxtool("info " + tiff + " --json");
  ASSERT_EQ(j.code, 0);
  for (const char* s : {"\"width\": 3", "\"height\": 2", "\"compression_name\": \"none\"", "\"x_resolution\": 150"})
    EXPECT_NE(j.out.find(s), std::string::npos) << s << "\n" << j.out;
}

TEST_F(QxtoolTest, ConvertToTIFFTakesTheCompressionAsked) {
  // Converts TIFF to TIFF with LZW, checks through info that the new file says compression 5, then
  // loads it with the library. Pixel (2, 1) is the last one of the strip, bytes 15 to 17: 70, 80,
  // 90.
  const std::string out = (dir / "out.tif").string();
  const TRun r = Qxtool("convert " + tiff + " " + out + " --compression lzw");
  ASSERT_EQ(r.code, 0) << r.err;
  const TRun i = Qxtool("info " + out);
  ASSERT_EQ(i.code, 0) << i.err;
  EXPECT_NE(i.out.find("compression 5 (LZW)"), std::string::npos) << i.out;
  TQuorvexIO io;
  // LoadFromFileTIFF is expected to return 1 for this file.
  ASSERT_EQ(io.LoadFromFileTIFF(out), 1);
  const TRGB q = io.GetQXBitmap()->GetPixels(2, 1);
  EXPECT_EQ(q.r, 70);
  EXPECT_EQ(q.b, 90);
}

TEST_F(QxtoolTest, ConvertWritesThePixelsOfThePage) {
  // Both formats must keep the 3 x 2 size; exact values are checked only for PNG, since JPEG is
  // lossy.
  for (const char* ext : {"png", "jpg"}) {
    SCOPED_TRACE(ext);
    const std::string out = (dir / (std::string("out.") + ext)).string();
    const TRun r = Qxtool("convert " + tiff + " " + out);
    ASSERT_EQ(r.code, 0) << r.err;
    TQuorvexIO io;
    ASSERT_TRUE(io.LoadFromFile(out));
    TQXBitmap* b = io.GetQXBitmap();
    ASSERT_EQ(b->GetWidth(), 3);
    ASSERT_EQ(b->GetHeight(), 2);
    if (std::string(ext) == "png") {
      // (0, 0) is the first strip pixel, pure red; (2, 1) is the last, 70, 80, 90.
      const TRGB p = b->GetPixels(0, 0), q = b->GetPixels(2, 1);
      EXPECT_EQ(p.r, 255);
      EXPECT_EQ(p.g, 0);
      EXPECT_EQ(q.r, 70);
      EXPECT_EQ(q.b, 90);
    }
  }
}

// What tiffinfo says of a file's first page: "Bits/Sample" -> "8", ...
std::map<std::string, std::string> TiffInfo(const std::string& file) {
  // Runs tiffinfo and keeps only lines indented by two spaces that hold ": ". The text between the
  // indent and the colon becomes the key, and the rest the value.
  std::map<std::string, std::string> f;
  const auto r = qxtest::RunCmd("tiffinfo " + qxtest::Quote(file));
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos || line.rfind("  ", 0) != 0) continue;
    // emplace keeps the first value when a key repeats, so later pages' lines never replace the
    // first page's.
    f.emplace(line.substr(2, colon - 2), line.substr(colon + 2));
  }
  return f;
}

// libtiff's decode of a page: its rows as stored (every strip decoded) and
// its RGBA conversion.
struct TLibtiffPage {
  std::vector<uint8_t> Rows, RGBA;
};
// Uses the oracle's dump mode, then the RGBA program. EXPECT rather than ASSERT lets a failed run
// go on to the file reads, which then give short or empty data for the caller's checks to catch.
TLibtiffPage DecodeByLibtiff(const std::string& file) {
  TLibtiffPage p;
  const std::string prefix = file + ".oracle";
  EXPECT_EQ(qxtest::RunCmd(qxtest::Quote(QX_TIFF_ORACLE) + " dump " + qxtest::Quote(file) + " " +
                           qxtest::Quote(prefix))
                .exitCode,
            0)
      << file;
  // The .dec file is a run of records, each a 4-byte little-endian length followed by that many
  // bytes; the records are joined into Rows.
  const std::vector<uint8_t> dec = qxtest::ReadBytes(prefix + ".dec");
  for (size_t at = 0; at + 4 <= dec.size();) {
    const size_t n = dec[at] | dec[at + 1] << 8 | dec[at + 2] << 16 | size_t(dec[at + 3]) << 24;
    at += 4;
    // A record whose length runs past the file ends the loop, so a cut file yields only the whole
    // records before it.
    if (at + n > dec.size()) break;
    p.Rows.insert(p.Rows.end(), dec.begin() + long(at), dec.begin() + long(at + n));
    at += n;
  }
  EXPECT_EQ(qxtest::RunCmd(qxtest::Quote(QX_TIFF_RGBA_ORACLE) + " " + qxtest::Quote(file) + " " +
                           qxtest::Quote(prefix + ".rgba"))
                .exitCode,
            0)
      << file;
  p.RGBA = qxtest::ReadBytes(prefix + ".rgba");
  // Drops the "width height" line. A file with no newline is cleared completely, leaving RGBA
  // empty.
  const auto eol = std::find(p.RGBA.begin(), p.RGBA.end(), uint8_t('\n'));  // after "width height"
  p.RGBA.erase(p.RGBA.begin(), eol == p.RGBA.end() ? eol : eol + 1);
  return p;
}

// Inputs as other programs write them: ImageMagick, and libtiff itself for
// white-is-zero pages.
class QxtoolLayoutTest : public QxtoolTest {
 protected:
  // This is the ImageMagick convert program, not qxtool's command. It draws a 37 x 23 plasma with
  // a fixed seed, so every test starts from the same noisy picture.
  void SetUp() override {
    QxtoolTest::SetUp();
    src = (dir / "src.png").string();
    ASSERT_EQ(qxtest::RunCmd("convert -size 37x23 -seed 7 plasma: " + qxtest::Quote(src)).exitCode, 0);
  }
  // Makes a TIFF from the source picture with the given ImageMagick options. A failed run is
  // reported, but the path is still returned.
  std::string Make(const std::string& name, const std::string& imArgs) {
    const std::string f = (dir / name).string();
    const auto r = qxtest::RunCmd("convert " + qxtest::Quote(src) + " " + imArgs + " " + qxtest::Quote(f));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return f;
  }
  // libtiff writes raw rows of the given layout.
  std::string MakeByLibtiff(const std::string& name, const std::vector<uint8_t>& rows, int bps, int photometric,
                            int compression) {
    // The raw rows go to a file beside the output, and the oracle's write mode builds a 37 x 23
    // TIFF from them. In TIFF's numbering, photometric 0 is WhiteIsZero and compression 1 is none.
    const std::string raw = (dir / (name + ".raw")).string(), f = (dir / name).string();
    qxtest::WriteBytes(raw, rows);
    const auto r = qxtest::RunCmd(qxtest::Quote(QX_TIFF_ORACLE) + " write " + qxtest::Quote(raw) + " " +
                                  qxtest::Quote(f) + " 37 23 " + std::to_string(bps) + " 1 " +
                                  std::to_string(photometric) + " " + std::to_string(compression) + " 23");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return f;
  }
  std::string src;
};

// Builds 23 rows of 37 pixels. rowBytes rounds up, so 8 bits give 37 bytes and 1 bit gives 5 bytes
// (37 bits plus 3 of padding). 8-bit values climb by 7 across a row and by 3 down the rows,
// wrapping past 255; 1-bit rows follow an XOR pattern.
std::vector<uint8_t> GrayRamp(int bits) {
  std::vector<uint8_t> rows;
  const int rowBytes = (37 * bits + 7) / 8;
  for (int y = 0; y < 23; ++y)
    for (int i = 0; i < rowBytes; ++i) rows.push_back(uint8_t(bits == 1 ? (0x5A ^ (y * 29) ^ i) : i * 7 + y * 3));
  if (bits == 1)  // the bits past the last pixel clear, as writers leave them
    for (int y = 0; y < 23; ++y) rows[size_t(y * rowBytes + rowBytes - 1)] &= 0xF8;
  return rows;
}

// The pages a user converts TIFF to TIFF: photometric, samples and bits stay,
// the compression stays unless asked, and libtiff decodes the same rows.
TEST_F(QxtoolLayoutTest, ConvertKeepsTheLayoutOfTheInput) {
  struct Case {
    const char* Name;
    std::string In;
    std::string Options;
    const char* WantCompression;
    bool SameRows;  // the stored rows too, not only the colours
  };
  const Case cases[] = {
      {"gray, LZW to LZW", Make("gray.tif", "-colorspace Gray -depth 8 -compress lzw"), "--compression lzw", "LZW",
       true},
      {"gray, deflate kept", Make("gray_zip.tif", "-colorspace Gray -depth 8 -compress zip"), "", "Deflate", true},
      {"gray, white-is-zero", MakeByLibtiff("gray_wiz.tif", GrayRamp(8), 8, 0, 1), "--compression packbits",
       "PackBits", true},
      {"gray of 16 bits", Make("gray16.tif", "-colorspace Gray -depth 16 -compress none"), "--compression deflate",
       "Deflate", true},
      {"palette of 8 bits", Make("pal8.tif", "-colors 200 -type Palette -depth 8 -compress none"), "", "None", true},
      // Four-bit indexes come through the quantiser: the same colours, maybe
      // in other slots.
      {"palette of 4 bits", Make("pal4.tif", "-colors 12 -type Palette -depth 4 -compress none"),
       "--compression lzw", "LZW", false},
      {"CMYK", Make("cmyk.tif", "-colorspace CMYK -depth 8 -compress lzw"), "", "LZW", true},
      {"RGB of 16 bits", Make("rgb16.tif", "-type TrueColor -depth 16 -compress lzw"), "--compression none", "None",
       true},
      {"bilevel, G4", Make("bw_g4.tif", "-monochrome -compress group4"), "", "CCITT Group 4", true},
      {"bilevel, white-is-zero", MakeByLibtiff("bw_wiz.tif", GrayRamp(1), 1, 0, 1), "--compression packbits",
       "PackBits", true},
  };
  // ASSERT inside the loop stops the whole test at the first case that fails to convert or lacks a
  // layout field.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string out = c.In + ".out.tif";
    const TRun r = Qxtool("convert " + c.In + " " + out + " " + c.Options);
    ASSERT_EQ(r.code, 0) << r.err;
    // Indexing got with a missing key inserts an empty string, so a field absent from the output
    // fails the comparison instead of crashing.
    auto in = TiffInfo(c.In), got = TiffInfo(out);
    for (const char* field : {"Photometric Interpretation", "Samples/Pixel", "Bits/Sample"}) {
      ASSERT_TRUE(in.count(field)) << field;
      EXPECT_EQ(got[field], in[field]) << field;
    }
    EXPECT_EQ(got["Compression Scheme"], c.WantCompression);
    // Input and output both go through the same libtiff decode, so the verdict never rests on
    // qxtool's own reader.
    const TLibtiffPage a = DecodeByLibtiff(c.In), b = DecodeByLibtiff(out);
    ASSERT_FALSE(a.RGBA.empty());
    EXPECT_TRUE(a.RGBA == b.RGBA) << "libtiff shows other colours";
    if (c.SameRows) {
      EXPECT_TRUE(a.Rows == b.Rows) << "libtiff decodes other rows";
    }
  }
}

// PNG and JPEG cannot hold every layout: the page goes out as the colours it
// shows (a gray page as a gray JPEG).
TEST_F(QxtoolLayoutTest, ConvertToPNGAndJPEGShowsTheSameColours) {
  const std::string inputs[] = {Make("gray16.tif", "-colorspace Gray -depth 16 -compress none"),
                                Make("pal8.tif", "-colors 200 -type Palette -depth 8 -compress none"),
                                Make("cmyk.tif", "-colorspace CMYK -depth 8 -compress lzw"),
                                Make("rgb16.tif", "-type TrueColor -depth 16 -compress lzw"),
                                Make("bw_g4.tif", "-monochrome -compress group4")};
  for (const std::string& in : inputs) {
    const std::vector<uint8_t> want = DecodeByLibtiff(in).RGBA;
    // want is libtiff's RGBA of the input: 37 x 23 x 4 = 3404 bytes.
    ASSERT_EQ(want.size(), 37u * 23 * 4);
    const uint8_t* px = want.data();
    for (const char* ext : {"png", "jpg"}) {
      SCOPED_TRACE(in + " to " + ext);
      const std::string out = in + "." + ext;
      const TRun r = Qxtool("convert " + in + " " + out);
      ASSERT_EQ(r.code, 0) << r.err;
      TQuorvexIO io;
      ASSERT_TRUE(io.LoadFromFile(out));
      TQXBitmap& b = *io.GetQXBitmap();
      ASSERT_EQ(b.GetWidth(), 37);
      ASSERT_EQ(b.GetHeight(), 23);
      double se = 0;
      int worst = 0;
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
          const TRGB p = b.GetPixels(x, y);
          const uint8_t* q = px + 4 * (y * 37 + x);
          // Only red, green and blue are compared, never alpha. se sums squared errors over 37 x
          // 23 x 3 = 2553 channel values, and worst keeps the largest single difference.
          for (const auto& [u, v] : {std::pair<int, int>{p.r, q[0]}, {p.g, q[1]}, {p.b, q[2]}}) {
            se += double(u - v) * (u - v);
            worst = std::max(worst, std::abs(u - v));
          }
        }
      if (std::string(ext) == "png") {
        EXPECT_LE(worst, 1);  // CMYK to RGB rounds its own way in libtiff
      } else {
        // a noisy picture at quality 80: wrong channels or levels give far less
        EXPECT_GE(10 * std::log10(255.0 * 255 * 37 * 23 * 3 / std::max(se, 1.0)), 25.0);
      }
    }
  }
  // A 16-bit gray page makes a 16-bit gray PNG and a one-component JPEG.
  EXPECT_EQ(qxtest::RunCmd("identify -format '%[channels] %z' " + qxtest::Quote(inputs[0] + ".png")).out, "gray 16");
  EXPECT_EQ(qxtest::RunCmd("identify -format '%[channels] %z' " + qxtest::Quote(inputs[0] + ".jpg")).out, "gray 8");
}

// Transparency read from a PNG goes into the TIFF as an alpha sample.
TEST_F(QxtoolLayoutTest, ConvertCarriesAlphaFromPNGToTIFF) {
  // -fx 'i/w' sets each pixel's alpha to its column over the width, a left-to-right ramp from 0,
  // so alpha differs across the picture.
  const std::string png = (dir / "rgba.png").string(), out = (dir / "rgba.tif").string();
  ASSERT_EQ(qxtest::RunCmd("convert " + qxtest::Quote(src) + " -depth 8 -alpha set -channel A -fx 'i/w' +channel " +
                           qxtest::Quote(png))
                .exitCode,
            0);
  const TRun r = Qxtool("convert " + png + " " + out);
  ASSERT_EQ(r.code, 0) << r.err;
  // tiffinfo must show four samples, the extra one an unassociated alpha.
  auto got = TiffInfo(out);
  EXPECT_EQ(got["Samples/Pixel"], "4");
  EXPECT_EQ(got["Extra Samples"], "1<unassoc-alpha>");
  const std::string alphaRaw = (dir / "alpha.gray").string();
  // ImageMagick extracts the PNG's alpha as raw 8-bit gray, one byte per pixel, as the reference.
  ASSERT_EQ(qxtest::RunCmd("convert " + qxtest::Quote(png) + " -alpha extract -depth 8 " +
                           qxtest::Quote("gray:" + alphaRaw))
                .exitCode,
            0);
  const std::vector<uint8_t> alpha = qxtest::ReadBytes(alphaRaw), rows = DecodeByLibtiff(out).Rows;
  // The stored rows must hold four bytes per pixel, so pixel i's alpha is byte 4i + 3. Rows is
  // used rather than RGBA, whose colours libtiff premultiplies by alpha.
  ASSERT_EQ(rows.size(), alpha.size() * 4);
  for (size_t i = 0; i < alpha.size(); ++i) ASSERT_EQ(rows[4 * i + 3], alpha[i]) << "pixel " << i;
}

// The layouts a user asks for with --photometric and --bits.
TEST_F(QxtoolLayoutTest, ConvertMakesTheLayoutAskedFor) {
  // Pixels says how the output's colours must relate to the input's, judged on libtiff's RGBA of
  // both.
  struct Case {
    const char* Name;
    std::string In, Options;
    const char* Photometric;
    int Samples, Bits;
    const char* Compression;
    enum { Same, Widened, Gray, TwoLevels, Palette16, Ink } Pixels;
  };
  const std::string rgb = Make("rgb.tif", "-type TrueColor -depth 8 -compress none");
  const std::string gray16 = Make("gray16.tif", "-colorspace Gray -depth 16 -compress none");
  // With RGB input, --bits alone picks the photometric: 1 bit gives min-is-white, and 2 bits a
  // palette.
  const Case cases[] = {
      {"colour as gray", rgb, "--photometric minisblack", "min-is-black", 1, 8, "None", Case::Gray},
      {"colour as a fax page", rgb, "--bits 1 --compression g4", "min-is-white", 1, 1, "CCITT Group 4",
       Case::TwoLevels},
      {"colour as 1-bit white-is-zero", rgb, "--photometric miniswhite --bits 1", "min-is-white", 1, 1, "None",
       Case::TwoLevels},
      {"colour as a 4-bit palette", rgb, "--photometric palette --bits 4 --compression lzw",
       "palette color (RGB from colormap)", 1, 4, "LZW", Case::Palette16},
      {"colour as 2 bits: a palette", rgb, "--bits 2", "palette color (RGB from colormap)", 1, 2, "None",
       Case::Palette16},
      {"colour as CMYK", rgb, "--photometric cmyk", "separated", 4, 8, "None", Case::Ink},
      {"16-bit gray as RGB keeps 16 bits", gray16, "--photometric rgb", "RGB color", 3, 16, "None", Case::Widened},
      {"16-bit gray as 8 bits", gray16, "--bits 8", "min-is-black", 1, 8, "None", Case::Same},
      {"gray as white-is-zero", gray16, "--photometric miniswhite", "min-is-white", 1, 16, "None", Case::Same},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // n gives each case its own output file.
    const std::string out = (dir / ("asked" + std::to_string(n++) + ".tif")).string();
    const TRun r = Qxtool("convert " + c.In + " " + out + " " + c.Options);
    ASSERT_EQ(r.code, 0) << r.err;
    auto got = TiffInfo(out);
    EXPECT_EQ(got["Photometric Interpretation"], c.Photometric);
    EXPECT_EQ(got["Samples/Pixel"], std::to_string(c.Samples));
    EXPECT_EQ(got["Bits/Sample"], std::to_string(c.Bits));
    EXPECT_EQ(got["Compression Scheme"], c.Compression);
    const TLibtiffPage inPage = DecodeByLibtiff(c.In), outPage = DecodeByLibtiff(out);
    const std::vector<uint8_t>&in = inPage.RGBA, &o = outPage.RGBA;
    ASSERT_EQ(in.size(), o.size());
    std::set<uint32_t> colours;
    int far = 0;
    // Each output colour is packed as r << 16 | g << 8 | b into a set, and far keeps the largest
    // channel difference from the input, alpha left out.
    for (size_t i = 0; i + 3 < o.size(); i += 4) {
      colours.insert(uint32_t(o[i]) << 16 | uint32_t(o[i + 1]) << 8 | o[i + 2]);
      for (int k = 0; k < 3; ++k) far = std::max(far, std::abs(int(o[i + k]) - int(in[i + k])));
    }
    switch (c.Pixels) {
      // Same demands identical RGBA.
      case Case::Same: EXPECT_EQ(far, 0); break;
      case Case::Widened: {
        // every 16-bit level three times
        std::vector<uint8_t> want;
        // Widened: each 2-byte gray sample of the input, in stored byte order, must appear three
        // times as the R, G and B samples of the output rows.
        for (size_t i = 0; i + 1 < inPage.Rows.size(); i += 2)
          for (int k = 0; k < 3; ++k) want.insert(want.end(), {inPage.Rows[i], inPage.Rows[i + 1]});
        EXPECT_TRUE(outPage.Rows == want);
        break;
      }
      case Case::Gray:
        // Gray: every colour has equal red, green and blue, and more than 20 distinct levels show
        // the picture was not reduced to a few.
        for (uint32_t col : colours) EXPECT_TRUE((col >> 16) == (col & 0xFF) && (col >> 8 & 0xFF) == (col & 0xFF));
        EXPECT_GT(colours.size(), 20u);
        break;
      // TwoLevels: only black and white may appear.
      case Case::TwoLevels: EXPECT_EQ(colours, (std::set<uint32_t>{0, 0xFFFFFF})); break;
      case Case::Palette16:
        // Palette16: at most 2^Bits colours (16 for 4 bits, 4 for 2 bits), yet more than two.
        EXPECT_LE(colours.size(), size_t(1) << c.Bits);
        EXPECT_GT(colours.size(), 2u);
        break;
      // Ink: going to CMYK and back may move a channel by 2 at most.
      case Case::Ink: EXPECT_LE(far, 2); break;
    }
  }
}

}  // namespace
