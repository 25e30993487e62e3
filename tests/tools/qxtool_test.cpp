// The command-line program as a user meets it: exit codes, messages, info
// output and a conversion whose pixels are read back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "io/quorvex_io.h"
#include "bitmap/bitmap.h"

namespace {

struct TRun {
  int code = -1;
  std::string out, err;
};

TRun Qxtool(const std::string& args) {
  const std::string errPath = std::filesystem::temp_directory_path() / ("qxtool_err_" + std::to_string(getpid()));
  TRun r;
  FILE* p = popen((std::string(QX_QXTOOL) + " " + args + " 2>" + errPath).c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream e(errPath);
  r.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
  std::filesystem::remove(errPath);
  return r;
}

// A little-endian RGB TIFF of 3 x 2 pixels, 150 dpi, its directory last: by
// default uncompressed with known colours, else the compression and strip
// given.
std::vector<uint8_t> TinyRGB(uint16_t compression = 1,
                             std::vector<uint8_t> strip = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60,
                                                           70, 80, 90}) {
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 0, 0, 0, 0};
  f.insert(f.end(), strip.begin(), strip.end());
  if (f.size() & 1) f.push_back(0);
  const uint32_t res = static_cast<uint32_t>(f.size());
  const uint32_t rat[4] = {150, 1, 150, 1};
  for (uint32_t v : rat)
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (8 * i)));
  const uint32_t ifd = static_cast<uint32_t>(f.size());
  for (int i = 0; i < 4; ++i) f[4 + i] = uint8_t(ifd >> (8 * i));
  struct E { uint16_t tag, type; uint32_t count, value; };
  const uint32_t stripBytes = static_cast<uint32_t>(strip.size());
  const E es[] = {{256, 3, 1, 3}, {257, 3, 1, 2},     {258, 3, 1, 8},       {259, 3, 1, compression},
                  {262, 3, 1, 2}, {273, 4, 1, 8},     {277, 3, 1, 3},       {278, 3, 1, 2},
                  {279, 4, 1, stripBytes}, {282, 5, 1, res}, {283, 5, 1, res + 8}, {296, 3, 1, 2}};
  const uint16_t n = sizeof es / sizeof es[0];
  f.push_back(uint8_t(n));
  f.push_back(uint8_t(n >> 8));
  for (const E& e : es) {
    const uint8_t b[12] = {uint8_t(e.tag), uint8_t(e.tag >> 8), uint8_t(e.type), uint8_t(e.type >> 8),
                           uint8_t(e.count), uint8_t(e.count >> 8), uint8_t(e.count >> 16), uint8_t(e.count >> 24),
                           uint8_t(e.value), uint8_t(e.value >> 8), uint8_t(e.value >> 16), uint8_t(e.value >> 24)};
    f.insert(f.end(), b, b + 12);
  }
  f.insert(f.end(), 4, 0);
  return f;
}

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

TEST_F(QxtoolTest, UsageErrorsExitTwoAndBadInputExitsOne) {
  struct Case { std::string args; int code; std::string errHas; };
  const std::string junk = (dir / "junk.tif").string();
  std::ofstream(junk) << "this is not an image at all, not even close";
  const Case cases[] = {
      {"", 2, "Usage"},
      {"frobnicate x", 2, "unknown command"},
      {"info", 2, "one file"},
      {"info a b", 2, "one file"},
      {"convert " + tiff, 2, "input and an output"},
      {"convert " + tiff + " out.bmp", 2, "unknown output extension"},
      {"convert " + tiff + " out.png --page", 2, "--page"},
      {"convert " + tiff + " out.png --page -3", 2, "--page"},
      {"convert " + tiff + " out.tif --compression bogus", 2, "unknown compression"},
      {"info " + tiff + " --bogus", 2, "unknown option"},
      {"info " + (dir / "missing.tif").string(), 1, "cannot read " + (dir / "missing.tif").string() + ": no such"},
      {"info " + junk, 1, "cannot read " + junk + ": not a TIFF file"},
      {"convert " + tiff + " " + (dir / "o.png").string() + " --page 5", 1, "page 5 does not exist"},
      {"convert " + tiff + " " + (dir / "no/such/dir/o.png").string(), 1,
       "cannot write " + (dir / "no/such/dir/o.png").string() + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const TRun r = Qxtool(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
  }
  const TRun help = Qxtool("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("qxtool convert IN OUT"), std::string::npos);
}

// A file that cannot be read is named with the reason after it, one line,
// whatever is wrong with it.
TEST_F(QxtoolTest, ConvertSaysWhyAFileCannotBeRead) {
  auto file = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
  };
  std::vector<uint8_t> cut = TinyRGB();
  cut.resize(30);  // the pixels stay, the directory after them is gone
  std::filesystem::create_directories(dir / "folder.tif");
  struct Case { std::string in, reason; };
  const Case cases[] = {
      {file("cut.tif", cut), "the first directory lies past the end of the file"},
      // A clear code, then code 300, which no LZW table holds yet.
      {file("lzw.tif", TinyRGB(5, {0x80, 0x4B, 0x00})), "LZW code out of range in strip 0"},
      {file("notes.txt", std::vector<uint8_t>(64, 'x')), "not a TIFF, JPEG or PNG file"},
      {file("empty.tif", {}), "the file is empty"},
      {(dir / "missing.tif").string(), "no such file or directory"},
      {(dir / "folder.tif").string(), "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const TRun r = Qxtool("convert " + c.in + " " + (dir / "out.png").string());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "qxtool: cannot read " + c.in + ": " + c.reason + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
  }
}

TEST_F(QxtoolTest, InfoDescribesThePage) {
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
  const std::string out = (dir / "out.tif").string();
  const TRun r = Qxtool("convert " + tiff + " " + out + " --compression lzw");
  ASSERT_EQ(r.code, 0) << r.err;
  const TRun i = Qxtool("info " + out);
  ASSERT_EQ(i.code, 0) << i.err;
  EXPECT_NE(i.out.find("compression 5 (LZW)"), std::string::npos) << i.out;
  TQuorvexIO io;
  ASSERT_EQ(io.LoadFromFileTIFF(out), 1);
  const TRGB q = io.GetQXBitmap()->GetPixels(2, 1);
  EXPECT_EQ(q.r, 70);
  EXPECT_EQ(q.b, 90);
}

TEST_F(QxtoolTest, ConvertWritesThePixelsOfThePage) {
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
      const TRGB p = b->GetPixels(0, 0), q = b->GetPixels(2, 1);
      EXPECT_EQ(p.r, 255);
      EXPECT_EQ(p.g, 0);
      EXPECT_EQ(q.r, 70);
      EXPECT_EQ(q.b, 90);
    }
  }
}

}  // namespace
