// qxtool's page commands on files made by ImageMagick and tiffcp, their
// results checked by libtiff's tools, and info naming the detected format.
#include <gtest/gtest.h>

#include <string>

#include "bitmap/bitmap.h"
#include "io/quorvex_io.h"
#include "tests/io/tiff/tiff_test_util.h"
#include "tests/tools/qxtool_run.h"

namespace {

using qxtest::Qxtool;
using qxtest::Quote;
using qxtest::RunCmd;
using qxtest::TRun;

// ImageMagick draws three TIFFs of different sizes plus a PNG and a JPEG. tiffcp then chains a, b
// and c into three.tif, so each page can be recognised by its width.
class QxtoolPages : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, spec] : {std::pair<const char*, const char*>{"a.tif", "40x30 gradient:red-blue"},
                                     {"b.tif", "25x50 gradient:green-yellow"},
                                     {"c.tif", "33x17 gradient:white-black"},
                                     {"img.png", "12x9 gradient:orange-navy"},
                                     {"img.jpg", "16x8 gradient:white-purple"}})
      ASSERT_EQ(RunCmd("convert -size " + std::string(spec) + " -depth 8 " + Quote(P(name))).exitCode, 0);
    three = Chain("abc", "three.tif");
  }
  std::string P(const std::string& n) const { return dir.File(n); }
  // Each character names one page file, so "ac" chains a.tif and c.tif. EXPECT is used because the
  // function returns a value.
  std::string Chain(const std::string& pages, const std::string& out) const {
    std::string cmd = "tiffcp";
    for (char c : pages) cmd += " " + Quote(P(std::string(1, c) + ".tif"));
    EXPECT_EQ(RunCmd(cmd + " " + Quote(P(out))).exitCode, 0);
    return P(out);
  }
  qxtest::TempDir dir;
  std::string three;
};

TEST_F(QxtoolPages, CountDeleteAndInsert) {
  TRun r = Qxtool("pages " + three);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "3\n");

  // Deleting page 1 (b) prints the pages left, which is 2.
  r = Qxtool("delete-page " + three + " 1");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "2\n");
  const TRun cmp = Qxtool("pages " + three);
  EXPECT_EQ(cmp.out, "2\n");
  // three.tif must match a fresh chain of a and c. Lines about Directory and PageNumber are
  // filtered out, so an empty output means everything else is equal.
  const auto diff = RunCmd("tiffcmp " + Quote(three) + " " + Quote(Chain("ac", "ac.tif")) + " | grep -v '^Directory' | grep -v '^PageNumber'");
  EXPECT_EQ(diff.out, "");

  // A PNG and a JPEG go in at the place asked, and read back with their pixels.
  for (const auto& [image, at, count] : {std::tuple<const char*, int, int>{"img.png", 0, 3}, {"img.jpg", 9, 4}}) {
    SCOPED_TRACE(image);
    r = Qxtool("insert-page " + three + " " + P(image) + " " + std::to_string(at));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(count) + "\n");
    // tiffinfo -D reads every directory, so an empty stderr means libtiff accepts the rewritten
    // file.
    EXPECT_EQ(RunCmd("tiffinfo -D " + Quote(three) + " >/dev/null").err, "");
    TQuorvexIO page, source;
    // Clamping gives the page that was inserted: min(0, 2) = 0 for the PNG and min(9, 3) = 3 for
    // the JPEG.
    page.Params().TIFF_ImageIndex = std::min(at, count - 1);
    // LoadFromFileTIFF returns the file's page count, so this also checks the count.
    ASSERT_EQ(page.LoadFromFileTIFF(three), count);
    ASSERT_TRUE(source.LoadFromFile(P(image)));
    ASSERT_EQ(page.GetQXBitmap()->GetWidth(), source.GetQXBitmap()->GetWidth());
    ASSERT_EQ(page.GetQXBitmap()->GetHeight(), source.GetQXBitmap()->GetHeight());
    // PNG exactly; the JPEG within what its recompression moves.
    const int tolerance = std::string(image).find("jpg") != std::string::npos ? 12 : 0;
    // Every third pixel in each direction is sampled, which is enough to show a shift or a wrong
    // page.
    for (int y = 0; y < page.GetQXBitmap()->GetHeight(); y += 3)
      for (int x = 0; x < page.GetQXBitmap()->GetWidth(); x += 3) {
        const TRGB p = page.GetQXBitmap()->GetPixels(x, y), s = source.GetQXBitmap()->GetPixels(x, y);
        EXPECT_NEAR(p.r, s.r, tolerance);
        EXPECT_NEAR(p.g, s.g, tolerance);
        EXPECT_NEAR(p.b, s.b, tolerance);
      }
  }

  // convert --page takes any page: now the PNG, a, c and the JPEG.
  for (const auto& [page, width] : {std::pair<int, int>{0, 12}, {2, 33}, {3, 16}}) {
    // The order is now PNG (12 wide), a (40), c (33), JPEG (16), so page 2 must be 33 wide and
    // page 3 must be 16 wide.
    r = Qxtool("convert " + three + " " + P("page.png") + " --page " + std::to_string(page));
    EXPECT_EQ(r.code, 0) << r.err;
    TQuorvexIO out;
    ASSERT_TRUE(out.LoadFromFile(P("page.png")));
    EXPECT_EQ(out.GetQXBitmap()->GetWidth(), width) << "page " << page;
  }
}

TEST_F(QxtoolPages, RefusalsSayWhyAndLeaveTheFile) {
  const std::string png = P("img.png");
  struct Case {
    std::string args;
    int code;
    std::string errHas;
  };
  // Code 2 marks bad arguments (a page that is not a number, a missing file). Code 1 marks
  // refusals about the files themselves. Page 3 is out of range because pages count from 0.
  const Case cases[] = {
      {"delete-page " + P("a.tif") + " 0", 1, "only page"},
      {"delete-page " + three + " 3", 1, "has 3 pages"},
      {"delete-page " + three + " x", 2, "not a page number"},
      {"delete-page " + png + " 0", 1, "not a TIFF"},
      {"insert-page " + png + " " + png + " 0", 1, "cannot insert"},
      {"insert-page " + three + " " + P("missing.png") + " 0", 1, "no such"},
      {"pages " + png, 1, "not a TIFF"},
      {"pages " + P("missing.tif"), 1, "no such"},
      {"pages", 2, "takes one file"},
  };
  // Snapshots are taken before the cases run, so the checks below can prove that no refusal
  // changed either file.
  const auto before = qxtest::ReadBytes(three);
  const auto pngBefore = qxtest::ReadBytes(png);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const TRun r = Qxtool(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
  }
  EXPECT_EQ(qxtest::ReadBytes(three), before);
  EXPECT_EQ(qxtest::ReadBytes(png), pngBefore);
}

TEST_F(QxtoolPages, InfoNamesTheDetectedFormat) {
  struct Case {
    std::string file;
    const char* format;
  };
  // A PNG under a .tif name must still be reported as PNG, so detection is made from the content,
  // not the extension.
  const std::string disguised = P("really_png.tif");
  ASSERT_EQ(RunCmd("cp " + Quote(P("img.png")) + " " + Quote(disguised)).exitCode, 0);
  for (const Case& c : {Case{three, "TIFF Image (code 1)"}, Case{P("img.png"), "Portable Network Graphics (code 8)"},
                        Case{P("img.jpg"), "JPEG Image (code 3)"}, Case{disguised, "Portable Network Graphics (code 8)"}}) {
    SCOPED_TRACE(c.file);
    const TRun r = Qxtool("info " + c.file);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("format ") + c.format), std::string::npos) << r.out;
    const TRun j = Qxtool("info " + c.file + " --json");
    // The JSON output must carry the same format name and code as the text output.
    EXPECT_NE(j.out.find(std::string("\"format\": \"") + c.format + "\""), std::string::npos) << j.out;
  }
}

}  // namespace
