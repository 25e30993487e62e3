// Multi-page TIFF operations checked against libtiff's own tools: the files
// are made at test time by ImageMagick and tiffcp, every result must pass
// `tiffinfo -D`, and each must equal, page by page (tiffcmp), the chain that
// tiffcp builds from the pages that should be there.
#include <gtest/gtest.h>

#include <regex>

#include "bitmap/bitmap.h"
#include "core/qx_exception.h"
#include "core/stream.h"
#include "io/quorvex_io.h"
#include "io/tiff/tiff_tag_editor.h"
#include "tiff_test_util.h"

namespace {

using namespace qxtest;

// tiffcmp prints a line per difference and "Directory N:" per page pair; its
// exit code does not tell tag differences apart, so the text is read.
// Two lines are left out: tiffcp numbers the pages it copies itself
// (PageNumber) and gives a page without Orientation the default one, while
// an edit here keeps each page's tags as they were.
::testing::AssertionResult SamePages(const std::string& a, const std::string& b) {
  CommandResult r = RunCmd("tiffcmp " + Quote(a) + " " + Quote(b));
  std::istringstream in(r.out + r.err);
  std::string line, diff;
  static const std::regex dir(R"(^Directory \d+:$)");
  while (std::getline(in, line))
    if (!std::regex_match(line, dir) && line.rfind("PageNumber:", 0) != 0 &&
        line.rfind("Orientation tag appears only in " + b, 0) != 0)
      diff += line + "\n";
  if (r.exitCode == 0 && diff.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "tiffcmp " << a << " " << b << " (exit " << r.exitCode << "):\n" << diff;
}

::testing::AssertionResult LibtiffReadsEveryPage(const std::string& file) {
  CommandResult r = RunCmd("tiffinfo -D " + Quote(file) + " >/dev/null");
  if (r.exitCode == 0 && r.err.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "tiffinfo -D " << file << " (exit " << r.exitCode << "): " << r.err;
}

int LibtiffPageCount(const std::string& file) {
  CommandResult r = RunCmd("tiffinfo " + Quote(file) + " 2>/dev/null | grep -c '^TIFF Directory'");
  return std::atoi(r.out.c_str());
}

// The pages a, b, c (three sizes, layouts and compressions), the page that
// insertions add (n, written by our own writer from d), and chains of them.
class TIFFPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string mk = "convert -size ";
    ASSERT_EQ(RunCmd(mk + "120x90 gradient:red-blue -depth 8 -compress none " + Quote(P("a.tif"))).exitCode, 0);
    ASSERT_EQ(RunCmd(mk + "25x50 gradient:green-yellow -depth 8 -compress lzw " + Quote(P("b.tif"))).exitCode, 0);
    ASSERT_EQ(RunCmd(mk + "33x17 gradient:white-black -colorspace gray -depth 8 -compress zip " + Quote(P("c.tif")))
                  .exitCode,
              0);
    ASSERT_EQ(RunCmd(mk + "9x7 gradient:orange-navy -depth 8 -compress none " + Quote(P("d.tif"))).exitCode, 0);
    TQuorvexIO io;
    ASSERT_GE(io.LoadFromFileTIFF(P("d.tif")), 1);
    ASSERT_TRUE(io.SaveToFileTIFF(P("n.tif")));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string P(const std::string& name) { return dir_->File(name); }

  // tiffcp of the named pages (letters a, b, c, n) into `out`; extra flags
  // such as -B pick the byte order.
  static std::string Chain(const std::string& pages, const std::string& out, const std::string& flags = "") {
    std::string cmd = std::string(QX_TIFFCP) + " " + flags;
    for (char c : pages) cmd += " " + Quote(P(std::string(1, c) + ".tif"));
    cmd += " " + Quote(P(out));
    EXPECT_EQ(RunCmd(cmd).exitCode, 0) << cmd;
    return P(out);
  }

  // Loads the page that insertions add into `io`, to be inserted at `index`.
  static void LoadNewPage(TQuorvexIO& io, int index) {
    ASSERT_GE(io.LoadFromFileTIFF(P("d.tif")), 1);
    io.Params().TIFF_ImageIndex = index;
  }

  static TempDir* dir_;
};
TempDir* TIFFPages::dir_ = nullptr;

TEST_F(TIFFPages, DeletingAPageLeavesExactlyTheOthersInOrder) {
  struct Case {
    int index;
    const char* left;  // pages expected afterwards
    const char* flags;
  };
  const Case cases[] = {{0, "bc", ""},  {1, "ac", ""},  {2, "ab", ""},  {7, "abc", ""},
                        {0, "bc", "-B"}, {2, "ab", "-B"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("delete ") + std::to_string(c.index) + " " + c.flags);
    const std::string file = Chain("abc", "del.tif", c.flags);
    const std::string expected = Chain(c.left, "expected.tif", c.flags);
    const std::vector<uint8_t> original = ReadBytes(file);
    TQuorvexIO io;
    EXPECT_EQ(io.DeleteTIFFImage(file, c.index), static_cast<int>(std::strlen(c.left))) << io.LastError();
    EXPECT_TRUE(LibtiffReadsEveryPage(file));
    EXPECT_TRUE(SamePages(file, expected));
    EXPECT_EQ(io.CountTIFFPages(file), static_cast<int>(std::strlen(c.left)));
    // The byte order stays the file's.
    EXPECT_EQ(ReadBytes(file).at(0), c.flags[0] ? 'M' : 'I');
    // Each page on its own, as libtiff's tiffsplit cuts it, is the page
    // tiffsplit cuts from the expected chain.
    ASSERT_EQ(RunCmd("cd " + Quote(dir_->Path()) + " && rm -f got_* want_* && tiffsplit " + Quote(file) +
                     " got_ && tiffsplit " + Quote(expected) + " want_")
                  .exitCode,
              0);
    for (size_t k = 0; k < std::strlen(c.left); ++k) {
      const std::string suffix = std::string("aa") + char('a' + k) + ".tif";
      EXPECT_TRUE(SamePages(P("got_" + suffix), P("want_" + suffix))) << "page " << k;
    }
    // The stream form gives the same bytes and the same length: nothing of
    // the longer original is left behind the rebuilt file.
    qx::TQXMemoryStream stream{std::vector<uint8_t>(original)};
    EXPECT_EQ(io.DeleteTIFFImage(stream, c.index), static_cast<int>(std::strlen(c.left)));
    EXPECT_EQ(stream.Bytes(), ReadBytes(file));
  }
}

TEST_F(TIFFPages, DeletionsThatWouldLoseTheFileAreRefusedAndChangeNothing) {
  const std::string three = Chain("abc", "three.tif");
  std::vector<uint8_t> threeBytes = ReadBytes(three);
  // The last page's link pointing past the end of the file: pages would be lost.
  std::vector<uint8_t> cut = threeBytes;
  {
    qx::TQXMemoryStream s{std::vector<uint8_t>(cut)};
    qx::TQXTIFFHandler h(s);
    ASSERT_EQ(h.GetPagesCount(), 3);
  }
  uint32_t ifd = qx::LoadLE32(cut.data() + 4);
  for (int i = 0; i < 2; ++i) ifd = qx::LoadLE32(cut.data() + ifd + 2 + 12 * qx::LoadLE16(cut.data() + ifd));
  qx::StoreLE32(cut.data() + ifd + 2 + 12 * qx::LoadLE16(cut.data() + ifd), static_cast<uint32_t>(cut.size() + 100));
  // A directory cut off by the end of the file.
  std::vector<uint8_t> truncated(threeBytes.begin(), threeBytes.begin() + (ifd + 20));
  // A page whose strip has no byte counts: there is nothing to copy it by.
  TinyTiff noCounts;
  const uint32_t strip = noCounts.Blob({1, 2, 3, 4});
  auto ents = GrayPage(strip);
  ents.pop_back();  // 279
  uint32_t p1 = noCounts.Ifd(GrayPage(strip));
  uint32_t p0 = noCounts.Ifd(ents, p1);
  noCounts.SetFirst(p0);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int index;
  };
  const std::vector<Case> cases = {
      {"only page", ReadBytes(P("a.tif")), 0},
      {"not a TIFF", std::vector<uint8_t>(200, 'x'), 0},
      {"BigTIFF", ReadBytes(Chain("ab", "big.tif", "-8")), 0},
      {"link past the end", cut, 0},
      {"truncated directory", truncated, 0},
      {"strip without byte counts", noCounts.b, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = P("refused.tif");
    WriteBytes(file, c.bytes);
    TQuorvexIO io;
    EXPECT_EQ(io.DeleteTIFFImage(file, c.index), 0);
    EXPECT_FALSE(io.LastError().empty());
    EXPECT_EQ(ReadBytes(file), c.bytes);
    qx::TQXMemoryStream stream{std::vector<uint8_t>(c.bytes)};
    EXPECT_EQ(io.DeleteTIFFImage(stream, c.index), 0);
    EXPECT_EQ(stream.Bytes(), c.bytes);
  }
  TQuorvexIO io;
  EXPECT_THROW(io.DeleteTIFFImage(P("missing.tif"), 0), EQXException);
}

TEST_F(TIFFPages, ChainsThatLoopEndAtTheFirstDirectoryMetTwice) {
  // Page c's link back to page b (not to itself): the walk must not take b
  // and c again.
  const std::string file = Chain("abc", "loop.tif");
  std::vector<uint8_t> b = ReadBytes(file);
  uint32_t first = qx::LoadLE32(b.data() + 4);
  auto linkOf = [&](uint32_t at) { return at + 2 + 12 * qx::LoadLE16(b.data() + at); };
  const uint32_t second = qx::LoadLE32(b.data() + linkOf(first));
  const uint32_t third = qx::LoadLE32(b.data() + linkOf(second));
  qx::StoreLE32(b.data() + linkOf(third), second);
  WriteBytes(file, b);
  TQuorvexIO io;
  EXPECT_EQ(io.CountTIFFPages(file), 3);
  EXPECT_EQ(io.DeleteTIFFImage(file, 0), 2) << io.LastError();
  EXPECT_TRUE(LibtiffReadsEveryPage(file));
  EXPECT_TRUE(SamePages(file, Chain("bc", "bc.tif")));

  // libtiff's own looping files: each comes out as a proper chain.
  for (const char* peer : {"test_ifd_loop_to_self.tif", "test_ifd_loop_to_first.tif"}) {
    SCOPED_TRACE(peer);
    const std::string copy = P("peer_loop.tif");
    WriteBytes(copy, ReadBytes(std::string(QX_SOURCE_DIR) + "/tests/io/peer/" + peer));
    const int pages = io.CountTIFFPages(copy);
    ASSERT_GE(pages, 1);
    EXPECT_EQ(io.DeleteTIFFImage(copy, 99), pages) << io.LastError();
    EXPECT_TRUE(LibtiffReadsEveryPage(copy));
    EXPECT_EQ(LibtiffPageCount(copy), pages);
  }
}

TEST_F(TIFFPages, InsertReplaceAndTheirPlaces) {
  struct Case {
    const char* name;
    const char* before;
    bool replace;
    int index;
    const char* after;
  };
  const Case cases[] = {
      {"insert at 0", "abc", false, 0, "nabc"},   {"insert in the middle", "abc", false, 2, "abnc"},
      {"insert past the end", "abc", false, 5, "abcn"}, {"replace first of two", "ab", true, 0, "nb"},
      {"replace the middle", "abc", true, 1, "anc"},    {"replace the only page", "a", true, 0, "n"},
      {"replace past the end appends", "ab", true, 4, "abn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Chain(c.before, "edit.tif");
    const std::vector<uint8_t> original = ReadBytes(file);
    TQuorvexIO io;
    LoadNewPage(io, c.index);
    const int expectedPages = static_cast<int>(std::strlen(c.after));
    EXPECT_EQ(c.replace ? io.ReplaceFileTIFF(file) : io.InsertToFileTIFF(file), expectedPages) << io.LastError();
    EXPECT_TRUE(LibtiffReadsEveryPage(file));
    EXPECT_TRUE(SamePages(file, Chain(c.after, "expected.tif")));
    // The stream forms do the same, from position 0 whatever the position.
    qx::TQXMemoryStream stream{std::vector<uint8_t>(original)};
    stream.Seek(5);
    EXPECT_EQ(c.replace ? io.ReplaceStreamTIFF(stream) : io.InsertToStreamTIFF(stream), expectedPages);
    const std::string fromStream = P("stream.tif");
    WriteBytes(fromStream, stream.Bytes());
    EXPECT_TRUE(SamePages(fromStream, Chain(c.after, "expected.tif")));
  }
}

TEST_F(TIFFPages, ReplacingABigPageByASmallOneInAStreamLeavesNoStaleTail) {
  const std::vector<uint8_t> original = ReadBytes(Chain("ab", "tail.tif"));
  qx::TQXMemoryStream stream{std::vector<uint8_t>(original)};
  TQuorvexIO io;
  LoadNewPage(io, 0);
  ASSERT_EQ(io.ReplaceStreamTIFF(stream), 2) << io.LastError();
  // Page a is 32 KB of pixels, the new one a few hundred bytes.
  EXPECT_LT(stream.Size(), static_cast<int64_t>(original.size()) / 2);
  const std::string file = P("tail.tif");
  WriteBytes(file, original);
  ASSERT_EQ(io.ReplaceFileTIFF(file), 2);
  EXPECT_EQ(stream.Bytes(), ReadBytes(file));
}

TEST_F(TIFFPages, ReplacingInABigEndianFileIsRefusedBeforeAnythingIsRemoved) {
  const std::string file = Chain("ab", "be.tif", "-B");
  const std::vector<uint8_t> original = ReadBytes(file);
  TQuorvexIO io;
  LoadNewPage(io, 0);
  EXPECT_EQ(io.ReplaceFileTIFF(file), 0);
  EXPECT_TRUE(io.GetAborting());
  EXPECT_EQ(ReadBytes(file), original);
}

TEST_F(TIFFPages, ExifAndGpsDirectoriesStayValidWhenAnotherPageGoes) {
  const std::string peer = std::string(QX_SOURCE_DIR) + "/tests/io/peer/custom_dir_EXIF_GPS.tiff";
  // libtiff's reading of the Exif and GPS directories, without the lines
  // that name where they lie (which a rebuild changes).
  // The editor leaves maker notes out of every rewrite (their private
  // offsets cannot be relocated), so that line is not compared.
  auto subdirs = [](const std::string& file, int page) {
    CommandResult r = RunCmd(std::string(QX_TIFF_ORACLE) + " subdirs " + Quote(file) + " " + std::to_string(page));
    EXPECT_EQ(r.exitCode, 0) << file << " page " << page;
    std::istringstream in(r.out);
    std::string line, kept;
    while (std::getline(in, line))
      if (line.find("Directory at offset") == std::string::npos && line.find("MakerNote:") == std::string::npos)
        kept += line + "\n";
    return kept;
  };
  const std::string reference = subdirs(peer, 0);
  ASSERT_NE(reference.find("ExposureTime"), std::string::npos) << reference;
  struct Case {
    bool exifFirst;
    int remove;
    int exifPageAfter;
  };
  for (const Case& c : {Case{false, 0, 0}, Case{true, 1, 0}, Case{false, 99, 1}}) {
    SCOPED_TRACE(std::to_string(c.exifFirst) + " remove " + std::to_string(c.remove));
    // The page with Exif sits behind (or before) a 32 KB page, so removing
    // that page moves every offset of the Exif page.
    qx::TQXTIFFHandler h;
    ASSERT_TRUE(h.ReadFile(c.exifFirst ? peer : P("a.tif")));
    ASSERT_TRUE(h.InsertTIFFFile(c.exifFirst ? P("a.tif") : peer, 1));
    const std::string file = P("exif.tif");
    ASSERT_TRUE(h.WriteFile(file));
    TQuorvexIO io;
    EXPECT_EQ(io.DeleteTIFFImage(file, c.remove), c.remove < 2 ? 1 : 2) << io.LastError();
    EXPECT_TRUE(LibtiffReadsEveryPage(file));
    EXPECT_EQ(subdirs(file, c.exifPageAfter), reference);
  }
}

TEST_F(TIFFPages, CountingPages) {
  struct Case {
    const char* name;
    std::string file;
    int pages;
  };
  const std::string notTiff = P("text.tif");
  WriteBytes(notTiff, std::vector<uint8_t>(100, 'x'));
  const std::vector<Case> cases = {
      {"three", Chain("abc", "count3.tif"), 3},          {"one", P("a.tif"), 1},
      {"big-endian", Chain("ab", "countbe.tif", "-B"), 2}, {"BigTIFF", Chain("abc", "count8.tif", "-8"), 3},
      {"not a TIFF", notTiff, 0},                          {"missing", P("none.tif"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQuorvexIO io;
    EXPECT_EQ(io.CountTIFFPages(c.file), c.pages);
  }
}

TEST_F(TIFFPages, SeekLoadsOnlyWhenThePageChangesOrAFileIsNamed) {
  const std::string file = Chain("abc", "seek.tif");
  TQuorvexIO io;
  int loads = 0;
  io.OnFinishWork = [&](void*) { ++loads; };
  auto width = [&] { return io.GetQXBitmap()->GetWidth(); };
  io.Params().TIFF_ImageIndex = 2;
  ASSERT_EQ(io.LoadFromFileTIFF(file), 3);
  io.Params().SetImageIndex(2);
  loads = 0;
  EXPECT_EQ(io.Seek(TQXIOSeekDestination::qxioSeekNext), 2);
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(io.Seek(TQXIOSeekDestination::qxioSeekLast), 2);
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(io.Seek(TQXIOSeekDestination::qxioSeekPrior), 1);
  EXPECT_EQ(width(), 25);
  EXPECT_EQ(io.Seek(TQXIOSeekDestination::qxioSeekFirst), 0);
  EXPECT_EQ(width(), 120);
  loads = 0;
  EXPECT_EQ(io.Seek(TQXIOSeekDestination::qxioSeekPrior), 0);
  EXPECT_EQ(loads, 0);
  // A file named loads again even when the page stays.
  EXPECT_EQ(io.Seek(TQXIOSeekDestination::qxioSeekPrior, file), 0);
  EXPECT_GE(loads, 1);
  EXPECT_EQ(io.Seek(TQXIOSeekDestination::qxioSeekLast, file), 2);
  EXPECT_EQ(width(), 33);
  // The stream form.
  qx::TQXFileStream s;
  ASSERT_TRUE(s.Open(file, qx::TQXFileMode::Read));
  EXPECT_EQ(io.Seek(TQXIOSeekDestination::qxioSeekPrior, s, ioTIFF), 1);
  EXPECT_EQ(width(), 25);
  // A page that cannot be loaded gives -1.
  WriteBytes(P("gone.tif"), std::vector<uint8_t>(50, 'x'));
  EXPECT_EQ(io.Seek(TQXIOSeekDestination::qxioSeekFirst, P("gone.tif")), -1);
}

}  // namespace

namespace {

TEST_F(TIFFPages, TheTagEditorInsertsPagesMadeFromImagesOfAnyFormat) {
  ASSERT_EQ(RunCmd("convert -size 14x10 gradient:red-blue " + Quote(P("img.png"))).exitCode, 0);
  ASSERT_EQ(RunCmd("convert -size 18x6 gradient:white-green " + Quote(P("img.jpg"))).exitCode, 0);
  WriteBytes(P("junk.png"), std::vector<uint8_t>(64, 'j'));
  qx::TQXTIFFHandler h;
  ASSERT_TRUE(h.ReadFile(P("a.tif")));
  EXPECT_TRUE(h.InsertPageAsFile(P("img.png"), 0));
  qx::TQXFileStream jpeg;
  ASSERT_TRUE(jpeg.Open(P("img.jpg"), qx::TQXFileMode::Read));
  EXPECT_TRUE(h.InsertPageAsStream(jpeg, 99));
  TQuorvexIO io;
  ASSERT_GE(io.LoadFromFileTIFF(P("d.tif")), 1);
  EXPECT_TRUE(h.InsertPageAsImage(io, 1));
  // What cannot be read is not inserted, and nothing changes.
  EXPECT_FALSE(h.InsertPageAsFile(P("junk.png"), 0));
  EXPECT_FALSE(h.InsertPageAsFile(P("missing.png"), 0));
  ASSERT_EQ(h.GetPagesCount(), 4);
  const std::string file = P("made.tif");
  ASSERT_TRUE(h.WriteFile(file));
  EXPECT_TRUE(LibtiffReadsEveryPage(file));
  struct Page {
    int width;
    int compression;
  };
  const Page pages[] = {{14, -1}, {9, -1}, {120, 1}, {18, 7}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    TQuorvexIO r;
    r.Params().TIFF_ImageIndex = i;
    ASSERT_EQ(r.LoadFromFileTIFF(file), 4);
    EXPECT_EQ(r.GetQXBitmap()->GetWidth(), pages[i].width);
    if (pages[i].compression >= 0) {
      const int t = h.FindTag(i, 259);
      ASSERT_GE(t, 0);
      EXPECT_EQ(h.GetInteger(i, t, 0), pages[i].compression);
    }
  }
  // Into big-endian pages the writer's little-endian page cannot go.
  qx::TQXTIFFHandler be;
  ASSERT_TRUE(be.ReadFile(Chain("ab", "be2.tif", "-B")));
  EXPECT_FALSE(be.InsertPageAsFile(P("img.png"), 0));
  EXPECT_EQ(be.GetPagesCount(), 2);
}

}  // namespace
