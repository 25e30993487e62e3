/*
 * Tests the tag editor, TQXTIFFHandler, which holds each page's tags, values, data blocks and
 * sub-directories in memory and writes them out as a new layout. Round trips of every classic
 * fixture are checked tag by tag and against tiffcmp and tiffinfo, and rewrites must come out
 * ordered, relocated and identical from one write to the next. Edits cover typed and raw values,
 * tag codes and page order. Hostile and truncated files built with TinyTiff must fail with the
 * pages that could be read kept, no rewrite, and the file on disk left unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/qx_exception.h"
#include "io/tiff/tiff_ifd.h"
#include "io/tiff/tiff_tag_editor.h"
#include "tests/io/tiff/tiff_test_util.h"

using namespace qx;
using namespace qxtest;

namespace {

// Two reads of the same content must hold the same tags, values, blocks and
// sub-directories.
void ExpectSamePage(const TQXTIFFPage& a, const TQXTIFFPage& b) {
  // Compares tag by tag in stored order, so the same tags in a different order count as different.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE("tag " + std::to_string(a[i].Code));
    EXPECT_EQ(a[i].Code, b[i].Code);
    EXPECT_EQ(a[i].Type, b[i].Type);
    EXPECT_EQ(a[i].Count, b[i].Count);
    EXPECT_EQ(a[i].TagKind, b[i].TagKind);
    // Inline is the 4-byte value field of a classic entry; all four bytes are compared, padding
    // included.
    EXPECT_EQ(0, std::memcmp(a[i].Inline, b[i].Inline, 4));
    EXPECT_EQ(a[i].Value, b[i].Value);
    EXPECT_EQ(a[i].Blocks, b[i].Blocks);
    ASSERT_EQ(a[i].SubIFDs.size(), b[i].SubIFDs.size());
    for (size_t k = 0; k < a[i].SubIFDs.size(); ++k) ExpectSamePage(a[i].SubIFDs[k], b[i].SubIFDs[k]);
  }
}

// Byte order is compared as well as the pages, since two handlers with the same tags can still
// differ in how they write them.
void ExpectSameHandler(const TQXTIFFHandler& a, const TQXTIFFHandler& b) {
  ASSERT_EQ(a.GetPagesCount(), b.GetPagesCount());
  EXPECT_EQ(a.BigEndian(), b.BigEndian());
  for (int p = 0; p < a.GetPagesCount(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    ExpectSamePage(a.Page(p), b.Page(p));
  }
}

// Equal neighbouring codes pass; only a decrease fails, in the page and in every sub-directory.
bool Ascending(const TQXTIFFPage& page) {
  for (size_t i = 1; i < page.size(); ++i)
    if (page[i - 1].Code > page[i].Code) return false;
  for (const auto& t : page)
    for (const auto& sub : t.SubIFDs)
      if (!Ascending(sub)) return false;
  return true;
}

// tiffcmp compares scanlines; tiled files are first copied to strips by tiffcp.
void ExpectSameImageData(const std::string& a, const std::string& b, const TempDir& tmp) {
  std::string x = a, y = b;
  // The choice rests on the word tiled appearing in the path, which holds for the fixture names
  // used here.
  if (a.find("tiled") != std::string::npos) {
    x = tmp.File("cmp_a.tif");
    y = tmp.File("cmp_b.tif");
    // -s writes strips and -c none drops compression, giving tiffcmp two files it can compare line
    // by line.
    ASSERT_EQ(RunCmd("tiffcp -s -c none " + Quote(a) + " " + Quote(x)).exitCode, 0);
    ASSERT_EQ(RunCmd("tiffcp -s -c none " + Quote(b) + " " + Quote(y)).exitCode, 0);
  }
  CommandResult cmp = RunCmd("tiffcmp " + Quote(x) + " " + Quote(y));
  EXPECT_EQ(cmp.exitCode, 0) << cmp.out << cmp.err;
}

// libtiff reports every private tag it has no definition for; the objects tag
// is ours, so that one line is expected and nothing else is.
std::string WarningsBesidesObjectsTag(const std::string& err) {
  std::string out;
  std::istringstream in(err);
  std::string line;
  // Every stderr line that does not mention tag 40101 is kept, so an empty result means no other
  // warning.
  while (std::getline(in, line))
    if (line.find("Unknown field with tag 40101") == std::string::npos) out += line + "\n";
  return out;
}

}  // namespace

// Every classic fixture: read -> write -> read keeps every tag, the image data
// compares equal in tiffcmp, and tiffinfo -D finds nothing new to complain about.
TEST(TiffTagEditor, RoundTripKeepsTagsAndImageData) {
  // BigTIFF fixtures are not listed; the hostile cases below expect the editor to refuse them.
  const char* files[] = {"pil_rgb.tif", "pil_gray.tif", "pil_palette.tif", "pil_rgb_lzw.tif",
                         "strips_le.tif", "strips_be.tif", "tiled_le.tif", "tiled_be.tif",
                         "multipage.tif", "multipage_be.tif", "deflate.tif", "packbits.tif",
                         "im_rgb.tif", "im_gray_be.tif", "exif_le.tif", "exif_be.tif"};
  TempDir tmp;
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const std::string src = Fixture(name), dst = tmp.File(std::string("rt_") + name);
    TQXTIFFHandler h;
    ASSERT_TRUE(h.ReadFile(src));
    ASSERT_TRUE(h.IsComplete());
    ASSERT_TRUE(h.WriteFile(dst));
    // The byte order is the file's.
    EXPECT_EQ(ReadBytes(dst)[0], ReadBytes(src)[0]);

    TQXTIFFHandler back;
    ASSERT_TRUE(back.ReadFile(dst));
    ExpectSameHandler(h, back);
    // Pages written by the editor must have ascending tag codes even where the source did not.
    for (int p = 0; p < back.GetPagesCount(); ++p) EXPECT_TRUE(Ascending(back.Page(p)));

    ExpectSameImageData(src, dst, tmp);
    CommandResult before = RunCmd("tiffinfo -D " + Quote(src));
    CommandResult after = RunCmd("tiffinfo -D " + Quote(dst));
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(after.err, before.err);  // no warning the original did not already earn

    // A second rewrite is byte for byte the first.
    TQXMemoryStream again;
    // back was read from dst, so writing it again must give dst's exact bytes; this checks the
    // layout depends only on the content.
    ASSERT_TRUE(back.WriteStream(again));
    EXPECT_EQ(again.Bytes(), ReadBytes(dst));
  }
}

TEST(TiffTagEditor, ObjectsTagAddedOnPageZeroShowsInTiffdump) {
  TempDir tmp;
  const std::string path = tmp.File("objects.tif");
  WriteBytes(path, ReadBytes(Fixture("strips_le.tif")));
  std::vector<uint8_t> payload(1000);
  // The payload is i * 31 modulo 256, so a shifted or reversed copy would not match.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31);
  {
    TQXTIFFHandler h;
    ASSERT_TRUE(h.ReadFile(path));
    h.SetValueRAW(0, 40101, ttByte, 1000, payload.data());
    ASSERT_TRUE(h.WriteFile(path));  // over the file it read
  }
  CommandResult dump = RunCmd("tiffdump " + Quote(path));
  ASSERT_EQ(dump.exitCode, 0);
  auto dirs = ParseTiffDump(dump.out);
  ASSERT_EQ(dirs.size(), 1u);
  int prev = -1;
  bool seen = false;
  // Codes must rise strictly: a duplicate 40101 or one out of order would fail here.
  for (const DumpTag& t : dirs[0].tags) {
    EXPECT_GT(t.code, prev);
    prev = t.code;
    if (t.code == 40101) {
      seen = true;
      EXPECT_EQ(t.typeName, "BYTE");
      EXPECT_EQ(t.count, 1000u);
    }
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(RunCmd("tiffcmp " + Quote(Fixture("strips_le.tif")) + " " + Quote(path)).exitCode, 0);
  CommandResult info = RunCmd("tiffinfo -D " + Quote(path));
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_EQ(WarningsBesidesObjectsTag(info.err), "");

  // The value lies at an even offset and reads back as written.
  TQXFileStream f;
  ASSERT_TRUE(f.Open(path, TQXFileMode::Read));
  TQXTIFFIFDReader r;
  r.Stream = &f;
  int n = 0;
  // The rewrite puts page 0's directory straight after the 8-byte header, so 8 is read directly.
  ASSERT_TRUE(r.ReadIFD(0, 8, n));
  int t = r.FindTAG(40101);
  ASSERT_GE(t, 0);
  // The value is longer than 4 bytes, so it lies outside the entry and its offset must be even.
  EXPECT_EQ(r.GetDataPos(t) % 2, 0u);
  EXPECT_EQ(r.ReadRawDataAsArrayOfByte(40101), payload);

  TQXTIFFHandler h;
  ASSERT_TRUE(h.ReadFile(path));
  int idx = h.FindTag(0, 40101);
  ASSERT_GE(idx, 0);
  ASSERT_EQ(h.GetTagLengthInBytes(0, idx), 1000);
  EXPECT_EQ(0, std::memcmp(h.GetValueRAW(0, idx, 0), payload.data(), 1000));
}

TEST(TiffTagEditor, EditingTags) {
  TQXTIFFHandler h;
  ASSERT_TRUE(h.ReadFile(Fixture("strips_be.tif")));
  ASSERT_TRUE(h.BigEndian());
  const uint8_t three[3] = {1, 2, 3};
  // Three bytes fit in the 4-byte value field, so the value is stored inline and Value stays
  // empty.
  h.SetValueRAW(0, 50000, ttByte, 3, three);
  h.SetValueRAW(0, 50000, ttByte, 3, three);  // replaces, never duplicates
  int count = 0;
  for (int i = 0; i < h.GetTagsCount(0); ++i) count += h.GetTagCode(0, i) == 50000;
  EXPECT_EQ(count, 1);
  int t = h.FindTag(0, 50000);
  EXPECT_EQ(h.GetTagLengthInBytes(0, t), 3);
  EXPECT_TRUE(h.Page(0)[t].Value.empty());  // inline
  EXPECT_EQ(h.GetInteger(0, t, 2), 3);

  // Typed values are stored in the file's byte order.
  h.SetValue(0, 50001, ttShort, int64_t{0x1234});
  h.SetValue(0, 50002, ttRational, 2.5);
  h.SetValue(0, 50003, ttAscii, std::string("hello"));
  h.SetValue(0, 50004, ttDouble, -1.25);
  h.SetValue(0, 50005, ttSShort, int64_t{-7});
  // The file is big-endian, so the SHORT 0x1234 is stored high byte first and byte 0 is 0x12.
  EXPECT_EQ(h.GetValueRAW(0, h.FindTag(0, 50001), 0)[0], 0x12);
  EXPECT_EQ(std::get<int64_t>(h.GetValue(0, h.FindTag(0, 50001), 0)), 0x1234);
  EXPECT_DOUBLE_EQ(std::get<double>(h.GetValue(0, h.FindTag(0, 50002), 0)), 2.5);
  EXPECT_EQ(std::get<std::string>(h.GetValue(0, h.FindTag(0, 50003), 0)), "hello");
  // The ASCII length counts the terminating NUL: hello is 5 characters, 6 values.
  EXPECT_EQ(h.GetTagLength(0, h.FindTag(0, 50003)), 6);
  EXPECT_DOUBLE_EQ(h.GetFloat(0, h.FindTag(0, 50004), 0), -1.25);
  EXPECT_EQ(h.GetInteger(0, h.FindTag(0, 50005), 0), -7);

  // Image-data tags keep their code.
  int strips = h.FindTag(0, 273);
  // The strip offsets tag keeps 273 because its blocks are image data; a plain text tag such as
  // 270 can be renumbered.
  h.ChangeTagCode(0, strips, 274);
  EXPECT_EQ(h.GetTagCode(0, strips), 273);
  int desc = h.FindTag(0, 270);
  h.ChangeTagCode(0, desc, 285);
  EXPECT_EQ(h.GetTagCode(0, desc), 285);
  h.DeleteTag(0, h.FindTag(0, 50003));
  EXPECT_EQ(h.FindTag(0, 50003), -1);

  TempDir tmp;
  ASSERT_TRUE(h.WriteFile(tmp.File("edited.tif")));
  EXPECT_EQ(ReadBytes(tmp.File("edited.tif"))[0], 'M');
  TQXTIFFHandler back;
  ASSERT_TRUE(back.ReadFile(tmp.File("edited.tif")));
  // h is written to memory and read back first, so both sides of the comparison are in their
  // written, sorted form.
  ExpectSameHandler([&] { TQXTIFFHandler s; TQXMemoryStream m; h.WriteStream(m); s.ReadStream(m); return s; }(), back);
  EXPECT_TRUE(Ascending(back.Page(0)));
  // The renamed description keeps its text, now under 285.
  EXPECT_EQ(back.GetString(0, back.FindTag(0, 285)), "pil rgb");
  EXPECT_EQ(RunCmd("tiffcmp " + Quote(Fixture("strips_be.tif")) + " " + Quote(tmp.File("edited.tif"))).exitCode, 0);
}

// Strips are written back to back in element order, followed by the padded
// array of their new offsets.
TEST(TiffTagEditor, StripsLaidOutBackToBack) {
  TQXTIFFHandler h;
  ASSERT_TRUE(h.ReadFile(Fixture("strips_le.tif")));
  TQXMemoryStream out;
  ASSERT_TRUE(h.WriteStream(out));
  TQXMemoryStream in(out.Bytes());
  TQXTIFFIFDReader r;
  r.Stream = &in;
  int n = 0;
  ASSERT_TRUE(r.ReadIFD(0, 8, n));
  std::vector<int64_t> offs, counts;
  ASSERT_EQ(r.ReadArrayIntegers(offs, 273), 8u);
  ASSERT_EQ(r.ReadArrayIntegers(counts, 279), 8u);
  // Each strip starts where the previous one ends: no gaps, in element order.
  for (size_t i = 1; i < offs.size(); ++i) EXPECT_EQ(offs[i], offs[i - 1] + counts[i - 1]);
  // The offsets array follows the last strip at an even position, with at most one pad byte.
  const uint64_t arrayPos = r.GetDataPos(r.FindTAG(273));
  EXPECT_EQ(arrayPos % 2, 0u);
  EXPECT_GE(arrayPos, static_cast<uint64_t>(offs.back() + counts.back()));
  EXPECT_LE(arrayPos, static_cast<uint64_t>(offs.back() + counts.back() + 1));
}

TEST(TiffTagEditor, PagesCanBeReorderedCopiedAndDeleted) {
  TQXTIFFHandler h, other;
  ASSERT_TRUE(h.ReadFile(Fixture("multipage.tif")));
  ASSERT_EQ(h.GetPagesCount(), 3);
  ASSERT_TRUE(other.ReadFile(Fixture("pil_rgb_lzw.tif")));
  const int w0 = static_cast<int>(h.GetInteger(0, h.FindTag(0, 256), 0));
  const int w1 = static_cast<int>(h.GetInteger(1, h.FindTag(1, 256), 0));
  // After the exchange the order is w1, w0, w2; moving page 0 to 2 gives w0, w2, w1.
  h.ExchangePage(0, 1);
  EXPECT_EQ(h.GetInteger(0, h.FindTag(0, 256), 0), w1);
  h.MovePage(0, 2);
  EXPECT_EQ(h.GetInteger(2, h.FindTag(2, 256), 0), w1);
  EXPECT_EQ(h.GetInteger(0, h.FindTag(0, 256), 0), w0);
  // Inserts a copy of page 0 of other before page 1 and returns its new index.
  int idx = h.InsertPage(1, other, 0);
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(h.GetPagesCount(), 4);
  h.DeletePage(3);
  EXPECT_EQ(h.GetPagesCount(), 3);
  // An out-of-range page throws for edits and deletes, while FindTag and GetTagCode answer -1.
  EXPECT_THROW(h.DeletePage(3), EQXException);
  EXPECT_THROW(h.SetValueRAW(7, 1, ttByte, 0, nullptr), EQXException);
  EXPECT_EQ(h.FindTag(9, 256), -1);
  EXPECT_EQ(h.GetTagCode(9, 0), -1);

  TempDir tmp;
  ASSERT_TRUE(h.WriteFile(tmp.File("pages.tif")));
  CommandResult info = RunCmd("tiffinfo -D " + Quote(tmp.File("pages.tif")));
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_EQ(info.err, "");
  // The inserted page is the other file's page, image data included.
  TQXTIFFHandler single;
  ASSERT_TRUE(single.ReadFile(tmp.File("pages.tif")));
  // The second argument writes only page 1, the inserted page, as a file of its own.
  ASSERT_TRUE(single.WriteFile(tmp.File("page1.tif"), 1));
  EXPECT_EQ(RunCmd("tiffcmp " + Quote(Fixture("pil_rgb_lzw.tif")) + " " + Quote(tmp.File("page1.tif"))).exitCode, 0);

  // Inserting a whole file appends its pages; another byte order is refused.
  EXPECT_TRUE(single.InsertTIFFFile(Fixture("pil_gray.tif"), single.GetPagesCount()));
  EXPECT_EQ(single.GetPagesCount(), 4);
  // The inserted file's byte order differs from this handler's, so nothing is added and the count
  // stays 4.
  EXPECT_FALSE(single.InsertTIFFFile(Fixture("strips_be.tif"), 0));
  EXPECT_EQ(single.GetPagesCount(), 4);
}

TEST(TiffTagEditor, SubDirectoriesAreRelocated) {
  TempDir tmp;
  for (const char* name : {"exif_le.tif", "exif_be.tif"}) {
    SCOPED_TRACE(name);
    TQXTIFFHandler h;
    ASSERT_TRUE(h.ReadFile(Fixture(name)));
    // Grow page 0 in front of everything so that every old offset would be wrong.
    h.SetValueRAW(0, 270, ttAscii, 600, std::vector<uint8_t>(600, 'a').data());
    const std::string dst = tmp.File(std::string("moved_") + name);
    ASSERT_TRUE(h.WriteFile(dst));
    TQXFileStream f;
    ASSERT_TRUE(f.Open(dst, TQXFileMode::Read));
    TQXTIFFIFDReader main, exif, interop, sub;
    main.Stream = &f;
    main.LittleEndian = h.LittleEndian();
    int n = 0;
    // Load32 reads the first directory offset from header bytes 4 to 7 in the file's byte order,
    // since this layout need not place it at 8.
    ASSERT_TRUE(main.ReadIFD(0, TQXTIFFIFDReader::Load32(ReadBytes(dst).data() + 4, h.LittleEndian()), n));
    exif.Assign(main);
    // Each sub-directory is found through its pointer tag's value in the rewritten file: 34665 for
    // Exif, 40965 for interoperability, 330 for sub-images.
    ASSERT_TRUE(exif.ReadSingleIFD(main.ReadInteger(34665, 0, 0)));
    EXPECT_EQ(exif.ReadString(36867, true), "2024:05:06 07:08:09");
    EXPECT_DOUBLE_EQ(exif.ReadRational(33434, 0, 0), 0.004);
    interop.Assign(exif);
    ASSERT_TRUE(interop.ReadSingleIFD(exif.ReadInteger(40965, 0, 0)));
    EXPECT_EQ(interop.ReadString(1, true), "R98");
    sub.Assign(main);
    ASSERT_TRUE(sub.ReadSingleIFD(main.ReadInteger(330, 0, 0)));
    EXPECT_EQ(sub.ReadInteger(256, 0, 0), 4);
    std::vector<int64_t> offs;
    ASSERT_EQ(sub.ReadArrayIntegers(offs, 273), 1u);
    // The sub-image's strip moved with it: its first pixel is the fixture's.
    TQXTIFFHandler src;
    ASSERT_TRUE(src.ReadFile(Fixture(name)));
    // The expected bytes come from the source handler's first sub-directory strip block.
    const auto& subPage = src.Page(0)[src.FindTag(0, 330)].SubIFDs[0];
    const auto it = std::find_if(subPage.begin(), subPage.end(), [](const TQXTIFFTag& t) { return t.Code == 273; });
    ASSERT_NE(it, subPage.end());
    std::vector<uint8_t> px(it->Blocks[0].size());
    ASSERT_TRUE(f.Seek(offs[0]) && f.ReadExact(px.data(), px.size()));
    EXPECT_EQ(px, it->Blocks[0]);
    EXPECT_EQ(RunCmd("tiffcmp " + Quote(Fixture(name)) + " " + Quote(dst)).exitCode, 0);
  }
}

TEST(TiffTagEditor, OldStyleJPEGKeepsOnlyTheInterchangeStream) {
  TQXTIFFHandler h;
  ASSERT_TRUE(h.ReadFile(Fixture("old_jpeg.tif")));
  // The strip lay inside the interchange stream: it goes, the tables stay.
  for (int code : {273, 279}) EXPECT_EQ(h.FindTag(0, code), -1) << code;
  for (int code : {519, 520, 521}) EXPECT_GE(h.FindTag(0, code), 0) << code;
  // 16 code-length counts and one value.
  EXPECT_EQ(h.Page(0)[h.FindTag(0, 520)].Blocks[0].size(), 17u);  // 16 lengths, 1 value
  ASSERT_GE(h.FindTag(0, 513), 0);
  TQXMemoryStream out;
  ASSERT_TRUE(h.WriteStream(out));
  TQXMemoryStream in(out.Bytes());
  TQXTIFFIFDReader r;
  r.Stream = &in;
  int n = 0;
  ASSERT_TRUE(r.ReadIFD(0, 8, n));
  // A one-strip view of the scan data is written: it starts at the FF DA pair.
  const int64_t jif = r.ReadInteger(513, 0, 0), strip = r.ReadInteger(273, 0, 0);
  // 513 and 514 give the interchange stream's offset and length; the strip starts 14 bytes into
  // it, at the scan marker, and runs to its end.
  EXPECT_EQ(strip, jif + 14);
  EXPECT_EQ(out.Bytes()[strip], 0xFF);
  EXPECT_EQ(out.Bytes()[strip + 1], 0xDA);
  EXPECT_EQ(r.ReadInteger(279, 0, 0) + 14, r.ReadInteger(514, 0, 0));
  TQXTIFFHandler back;
  ASSERT_TRUE(back.ReadStream(in));
  ExpectSameHandler(h, back);

  // Strips outside the interchange stream carry data of their own and stay,
  // and the tables are relocated with them.
  TinyTiff t;
  // The strip below lies outside the 8-byte stream at jifPos, so it holds data of its own.
  uint32_t jifPos = t.Blob({0xFF, 0xD8, 0xFF, 0xDA, 1, 2, 0xFF, 0xD9});
  uint32_t strip2 = t.Blob({9, 9, 9, 9});
  uint32_t q = t.Blob(std::vector<uint8_t>(64, 7));
  uint32_t ifd = t.Ifd({{256, 3, 1, 2}, {257, 3, 1, 2}, {259, 3, 1, 6}, {273, 4, 1, strip2},
                        {279, 4, 1, 4}, {513, 4, 1, jifPos}, {514, 4, 1, 8}, {519, 4, 1, q}});
  t.SetFirst(ifd);
  TQXMemoryStream ms(t.b);
  TQXTIFFHandler k;
  ASSERT_TRUE(k.ReadStream(ms));
  ASSERT_GE(k.FindTag(0, 273), 0);
  ASSERT_GE(k.FindTag(0, 519), 0);
  // The 64-byte table block is carried over with its contents unchanged.
  EXPECT_EQ(k.Page(0)[k.FindTag(0, 519)].Blocks[0], std::vector<uint8_t>(64, 7));
}

TEST(TiffTagEditor, TagOutOfThisLayoutIsLeftOut) {
  // Free-space lists and maker notes point into the old layout; the rewrite
  // leaves them out rather than let them dangle.
  TinyTiff t;
  uint32_t strip = t.Blob({1, 2, 3, 4});
  auto ents = GrayPage(strip);
  // 288 and 289 are free-space offsets and byte counts, pointing into the old layout.
  ents.push_back({288, 4, 1, 100});
  ents.push_back({289, 4, 1, 20});
  t.SetFirst(t.Ifd(ents));
  TQXMemoryStream ms(t.b);
  TQXTIFFHandler h;
  ASSERT_TRUE(h.ReadStream(ms));
  EXPECT_GE(h.FindTag(0, 288), 0);  // still visible to the caller
  TQXMemoryStream out;
  ASSERT_TRUE(h.WriteStream(out));
  TQXTIFFHandler back;
  ASSERT_TRUE(back.ReadStream(out));
  // Both are left out on write, while the strip offsets survive.
  EXPECT_EQ(back.FindTag(0, 288), -1);
  EXPECT_EQ(back.FindTag(0, 289), -1);
  EXPECT_GE(back.FindTag(0, 273), 0);
}

TEST(TiffTagEditor, Descriptions) {
  EXPECT_EQ(TQXTIFFHandler::TagDescription(256), "ImageWidth");
  EXPECT_EQ(TQXTIFFHandler::TagDescription(290), "GratResponseUnit");
  EXPECT_EQ(TQXTIFFHandler::TagDescription(33432), "Copyright");
  EXPECT_EQ(TQXTIFFHandler::TagDescription(50706), "DNGVersion");
  // 40101 has no description, and an empty handler's page 0 also gives Unknown instead of failing.
  EXPECT_EQ(TQXTIFFHandler::TagDescription(40101), "Unknown");
  TQXTIFFHandler h;
  EXPECT_EQ(h.GetTagDescription(0, 0), "Unknown");
}

// ---------------------------------------------------------------- hostile files

namespace {

struct HostileCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool readOk;   // ReadStream's answer
  int pages;     // pages kept for inspection
};

std::vector<HostileCase> HostileCases() {
  std::vector<HostileCase> cases;
  // Builds a one-page grey file with its strip first and lets edit change the entries before the
  // directory is written.
  auto simple = [](auto&& edit) {
    TinyTiff t;
    uint32_t strip = t.Blob({1, 2, 3, 4});
    auto ents = GrayPage(strip);
    edit(t, ents);
    t.SetFirst(t.Ifd(ents));
    return t.b;
  };
  {  // A -> B -> A
    TinyTiff t;
    uint32_t strip = t.Blob({1, 2, 3, 4});
    uint32_t a = t.Ifd(GrayPage(strip)), b = t.Ifd(GrayPage(strip));
    t.SetFirst(a);
    t.SetLink(a, b);
    t.SetLink(b, a);
    // The loop is cut after two pages; both are complete, so the read succeeds.
    cases.push_back({"loop A->B->A", t.b, true, 2});
  }
  {  // A -> A
    TinyTiff t;
    uint32_t strip = t.Blob({1, 2, 3, 4});
    uint32_t a = t.Ifd(GrayPage(strip));
    t.SetFirst(a);
    t.SetLink(a, a);
    cases.push_back({"self link", t.b, true, 1});
  }
  {  // link far outside the file: pages may be missing
    TinyTiff t;
    uint32_t strip = t.Blob({1, 2, 3, 4});
    // The second Ifd argument is the link to the next directory, here far beyond the file's end.
    t.SetFirst(t.Ifd(GrayPage(strip), 0x7FFFFFF0));
    cases.push_back({"link past the end", t.b, false, 1});
  }
  {  // link into the header
    TinyTiff t;
    uint32_t strip = t.Blob({1, 2, 3, 4});
    t.SetFirst(t.Ifd(GrayPage(strip), 4));
    cases.push_back({"link into the header", t.b, false, 1});
  }
  // 2^31 LONG values need 8 GiB, far more than the file holds, so the read must refuse without
  // allocating.
  cases.push_back({"count 2^31 LONG", simple([](TinyTiff&, auto& e) { e.push_back({700, 4, 0x80000000u, 8}); }),
                   false, 1});
  cases.push_back({"count 2^32-1 DOUBLE", simple([](TinyTiff&, auto& e) { e.push_back({700, 12, 0xFFFFFFFFu, 8}); }),
                   false, 1});
  // Index 5 is the strip offsets entry and index 8 the byte counts, as the overlapping case below
  // shows.
  cases.push_back({"strip past the end", simple([](TinyTiff&, auto& e) { e[5].value = 0xFFFFFF00u; }), false, 1});
  cases.push_back({"strip count 2^31", simple([](TinyTiff&, auto& e) { e[8].value = 0x80000000u; }), false, 1});
  cases.push_back({"strip counts mismatch", simple([](TinyTiff&, auto& e) { e[8].count = 2; e[8].type = 3; }),
                   false, 1});
  cases.push_back({"strips without byte counts", simple([](TinyTiff&, auto& e) { e.pop_back(); }), false, 1});
  {  // Exif pointer to its own page
    TinyTiff t;
    uint32_t strip = t.Blob({1, 2, 3, 4});
    auto ents = GrayPage(strip);
    // The next even offset is where the directory will be written, so the Exif pointer refers back
    // to its own page.
    uint32_t at = static_cast<uint32_t>(t.b.size() + (t.b.size() & 1));
    ents.push_back({34665, 4, 1, at});
    t.SetFirst(t.Ifd(ents));
    cases.push_back({"Exif pointer to its parent", t.b, false, 1});
  }
  {  // sub-directories nested deeper than any real file
    TinyTiff t;
    uint32_t strip = t.Blob({1, 2, 3, 4});
    uint32_t inner = t.Ifd({{256, 3, 1, 1}});
    // One innermost directory wrapped 12 times gives 13 levels below the sub-image pointer.
    for (int i = 0; i < 12; ++i) inner = t.Ifd({{34665, 4, 1, inner}});
    auto ents = GrayPage(strip);
    ents.push_back({330, 4, 1, inner});
    t.SetFirst(t.Ifd(ents));
    cases.push_back({"sub-directories 13 deep", t.b, false, 1});
  }
  {  // many strips on one big block: the loaded bytes would dwarf the file
    TinyTiff t;
    uint32_t big = t.Blob(std::vector<uint8_t>(4096, 5));
    std::vector<uint8_t> offs, counts;
    for (int i = 0; i < 200; ++i) {
      // The offsets and counts are written little-endian, one LONG per strip; 200 strips of 4096
      // bytes would load 819,200 bytes from one 4096-byte block.
      for (int k = 0; k < 4; ++k) offs.push_back(uint8_t(big >> (8 * k)));
      for (int k = 0; k < 4; ++k) counts.push_back(uint8_t(4096u >> (8 * k)));
    }
    uint32_t o = t.Blob(offs), c = t.Blob(counts);
    auto ents = GrayPage(0);
    ents[5] = {273, 4, 200, o};
    ents[8] = {279, 4, 200, c};
    t.SetFirst(t.Ifd(ents));
    cases.push_back({"strips overlapping 200 times", t.b, false, 1});
  }
  {  // entry count far beyond the file
    TinyTiff t;
    uint32_t strip = t.Blob({1, 2, 3, 4});
    uint32_t ifd = t.Ifd(GrayPage(strip));
    // Overwrites the directory's 2-byte entry count.
    t.b[ifd] = 0xFF;
    t.b[ifd + 1] = 0xFF;
    t.SetFirst(ifd);
    cases.push_back({"entry count 65535", t.b, false, 1});
  }
  {
    TinyTiff t;
    t.SetFirst(0);
    // A first offset of 0 means no directories, so no pages.
    cases.push_back({"first offset 0", t.b, false, 0});
  }
  {
    std::vector<uint8_t> b = ReadBytes(Fixture("bigtiff_le.tif"));
    // The editor refuses BigTIFF, so a valid BigTIFF file reads as a failure with no pages.
    cases.push_back({"BigTIFF", b, false, 0});
  }
  {
    std::vector<uint8_t> b = ReadBytes(Fixture("pil_gray.tif"));
    // Byte 2 holds the version; 42 is classic and 43 BigTIFF, so 44 is neither.
    b[2] = 44;
    cases.push_back({"version 44", b, false, 0});
  }
  {
    std::vector<uint8_t> b = ReadBytes(Fixture("pil_gray.tif"));
    b[0] = 'X';
    cases.push_back({"bad byte-order mark", b, false, 0});
  }
  return cases;
}

}  // namespace

// Each hostile file fails cleanly: an answer, the pages that could be read, no
// rewrite when anything is missing, and the original file untouched.
TEST(TiffTagEditor, HostileFilesFailCleanly) {
  TempDir tmp;
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp.File("victim.tif");
    WriteBytes(path, c.bytes);
    TQXTIFFHandler h;
    // A read that fails still keeps the pages it could read, and IsComplete follows the read's
    // answer.
    EXPECT_EQ(h.ReadFile(path), c.readOk);
    EXPECT_EQ(h.IsComplete(), c.readOk);
    EXPECT_EQ(h.GetPagesCount(), c.pages);
    // The four bytes include the terminating NUL of QXV.
    if (c.pages > 0) h.SetValueRAW(0, 40101, ttByte, 4, "QXV");
    // A write is refused exactly when the read was incomplete, and then the file bytes and folder
    // must be as before.
    EXPECT_EQ(h.WriteFile(path), c.readOk);
    if (!c.readOk) {
      EXPECT_EQ(ReadBytes(path), c.bytes);
      // Nothing left behind in the folder either.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.Path()), {}), 1);
    } else {
      // What could be read is written as a clean chain.
      CommandResult info = RunCmd("tiffinfo -D " + Quote(path));
      EXPECT_EQ(info.exitCode, 0) << info.err;
      EXPECT_EQ(WarningsBesidesObjectsTag(info.err), "");
      TQXTIFFHandler back;
      EXPECT_TRUE(back.ReadFile(path));
      // The rewritten chain holds exactly the pages read, so a looping source becomes a finite
      // chain.
      EXPECT_EQ(back.GetPagesCount(), c.pages);
    }
  }
}

// Cut short at every byte, a file never reads as complete and is never rewritten.
TEST(TiffTagEditor, TruncationAtEveryFieldIsRefused) {
  TinyTiff t;
  uint32_t strip = t.Blob({1, 2, 3, 4});
  uint32_t desc = t.Blob({'a', 'b', 'c', 'd', 'e', 'f', 0});
  auto ents = GrayPage(strip);
  ents.push_back({270, 2, 7, desc});
  uint32_t a = t.Ifd(ents);
  uint32_t b = t.Ifd(GrayPage(strip));
  t.SetFirst(a);
  t.SetLink(a, b);
  {
    TQXMemoryStream whole(t.b);
    TQXTIFFHandler h;
    ASSERT_TRUE(h.ReadStream(whole));
    ASSERT_EQ(h.GetPagesCount(), 2);
  }
  // Every length short of the whole file is tried, from an empty stream to one byte less.
  for (size_t len = 0; len < t.b.size(); ++len) {
    SCOPED_TRACE(len);
    TQXMemoryStream cut(t.b.data(), len);
    TQXTIFFHandler h;
    EXPECT_FALSE(h.ReadStream(cut));
    TQXMemoryStream out;
    EXPECT_FALSE(h.WriteStream(out));
    // A refused write must not leave even partial bytes in the output stream.
    EXPECT_EQ(out.Size(), 0);
  }
}

TEST(TiffTagEditor, FailedReadAnswersEmpty) {
  TQXTIFFHandler h;
  // A read of a path that cannot be opened leaves the handler empty, and writing it is refused.
  EXPECT_FALSE(h.ReadFile("/nonexistent/file.tif"));
  EXPECT_EQ(h.FindTag(0, 256), -1);
  EXPECT_EQ(h.GetPagesCount(), 0);
  TQXMemoryStream out;
  EXPECT_FALSE(h.WriteStream(out));
}
