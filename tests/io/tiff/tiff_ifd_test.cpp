/*
 * Tests the TIFF directory reader and writer. Fixture pages are compared entry by entry with
 * tiffdump's listing. A prepended StreamBase must shift every offset. Looping links, out-of-range
 * links and oversized counts must yield defaults. Each field type's element and sign rules are
 * checked, then the writer's value placement and DoubleToRational, then indexed lookup in long
 * directories. Before any ReadIFD call, Opened reads the header to set the byte order, BigTIFF
 * mode and first directory offset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "io/tiff/tiff_ifd.h"
#include "tests/io/tiff/tiff_test_util.h"

using namespace qx;
using namespace qxtest;

namespace {

// Opens a file's directory reader the way the TIFF reader's header does.
struct Opened {
  TQXFileStream f;
  TQXTIFFIFDReader r;
  int64_t first = 0;
  // Reads 16 bytes whatever the format, because BigTIFF keeps its first offset at bytes 8-15; the
  // buffer starts zeroed.
  bool Open(const std::string& path) {
    if (!f.Open(path, TQXFileMode::Read)) return false;
    uint8_t h[16] = {};
    f.ReadExact(h, 16);
    r.Stream = &f;
    // Only "II" marks little-endian; any other first byte is taken as big-endian.
    r.LittleEndian = h[0] == 'I';
    // Version 43 is BigTIFF, whose first directory offset is 8 bytes at byte 8; otherwise it is 4
    // bytes at byte 4.
    if (TQXTIFFIFDReader::Load16(h + 2, r.LittleEndian) == 43) {
      r.SetBigTIFF(true);
      first = static_cast<int64_t>(TQXTIFFIFDReader::Load64(h + 8, r.LittleEndian));
    } else {
      first = TQXTIFFIFDReader::Load32(h + 4, r.LittleEndian);
    }
    return true;
  }
};

}  // namespace

// Every entry of every page, in both byte orders and BigTIFF, reads as tiffdump
// shows it: code, type, count and every value.
TEST(TiffIFDReader, AgreesWithTiffdump) {
  const char* files[] = {"pil_rgb.tif", "strips_le.tif", "strips_be.tif", "bigtiff_le.tif", "bigtiff_be.tif",
                         "tiled_le.tif", "tiled_be.tif", "multipage.tif", "multipage_be.tif", "im_rgb.tif",
                         "im_gray_be.tif", "pil_palette.tif", "exif_le.tif", "exif_be.tif", "res_cm.tif", "pil_rgba.tif"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    // -m raises how many values tiffdump prints per entry, so long arrays such as strip offsets
    // are listed in full.
    CommandResult dump = RunCmd("tiffdump -m 100000 " + Quote(Fixture(name)));
    ASSERT_EQ(dump.exitCode, 0);
    std::vector<DumpDir> dirs = ParseTiffDump(dump.out);
    ASSERT_FALSE(dirs.empty());
    Opened o;
    ASSERT_TRUE(o.Open(Fixture(name)));
    for (size_t page = 0; page < dirs.size(); ++page) {
      SCOPED_TRACE("page " + std::to_string(page));
      int count = 0;
      // Whichever page is requested, the test expects count to be the total number of directories
      // in the chain.
      ASSERT_TRUE(o.r.ReadIFD(static_cast<int>(page), o.first, count));
      EXPECT_EQ(count, static_cast<int>(dirs.size()));
      ASSERT_EQ(o.r.NumTags(), static_cast<int>(dirs[page].tags.size()));
      for (int i = 0; i < o.r.NumTags(); ++i) {
        const DumpTag& d = dirs[page].tags[i];
        SCOPED_TRACE("tag " + std::to_string(d.code));
        EXPECT_EQ(o.r.GetEntry(i).Code, d.code);
        EXPECT_EQ(o.r.GetDataType(i), d.type);
        EXPECT_EQ(o.r.GetDataNum(i), d.count);
        switch (d.type) {
          case ttShort: case ttLong: case ttLong8: case ttSShort: case ttSLong: case ttByte: {
            std::vector<double> want = DumpNumbers(d.values);
            std::vector<int64_t> got;
            ASSERT_EQ(o.r.ReadArrayIntegers(got, static_cast<uint16_t>(d.code)), want.size());
            for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(static_cast<double>(got[k]), want[k]) << k;
            break;
          }
          case ttRational: case ttSRational: {
            std::vector<double> want = DumpNumbers(d.values);
            for (size_t k = 0; k < want.size(); ++k)
              EXPECT_NEAR(o.r.ReadRational(static_cast<uint16_t>(d.code), k, -1), want[k], 1e-4 * std::fabs(want[k]) + 1e-6);
            break;
          }
          case ttAscii: {
            std::string want = d.values;
            // The listing shows NUL as the two characters backslash and zero; only the text before
            // the first one is compared.
            size_t z = want.find("\\0");
            if (z != std::string::npos) want.resize(z);
            EXPECT_EQ(o.r.ReadString(static_cast<uint16_t>(d.code), true), want);
            break;
          }
          default: break;
        }
      }
    }
    int count = 0;
    // Asking for the page one past the last fails but still reports the full directory count.
    EXPECT_FALSE(o.r.ReadIFD(static_cast<int>(dirs.size()), o.first, count));
    EXPECT_EQ(count, static_cast<int>(dirs.size()));
  }
}

// The same file, read after 37 filler bytes with StreamBase set to 37, must give equal strip
// offsets (273), text (305) and raw bytes (270).
TEST(TiffIFDReader, StreamBaseShiftsEveryOffset) {
  std::vector<uint8_t> tiff = ReadBytes(Fixture("strips_be.tif"));
  std::vector<uint8_t> shifted(37, 0xEE);
  shifted.insert(shifted.end(), tiff.begin(), tiff.end());
  TQXMemoryStream plain(tiff), moved(shifted);
  TQXTIFFIFDReader a, b;
  a.Stream = &plain;
  b.Stream = &moved;
  a.LittleEndian = b.LittleEndian = false;
  b.StreamBase = 37;
  int na = 0, nb = 0;
  // Both readers get the unshifted offset; b must add StreamBase itself.
  const int64_t first = TQXTIFFIFDReader::Load32(tiff.data() + 4, false);
  ASSERT_TRUE(a.ReadIFD(0, first, na));
  ASSERT_TRUE(b.ReadIFD(0, first, nb));
  EXPECT_EQ(na, nb);
  std::vector<int64_t> sa, sb;
  a.ReadArrayIntegers(sa, 273);
  b.ReadArrayIntegers(sb, 273);
  EXPECT_EQ(sa, sb);
  EXPECT_EQ(a.ReadString(305, true), b.ReadString(305, true));
  EXPECT_EQ(a.ReadRawDataAsArrayOfByte(270), b.ReadRawDataAsArrayOfByte(270));
}

// Hand-made directories: loops, links outside the stream, counts far beyond
// the bytes present, and values that would read past the end.
TEST(TiffIFDReader, HostileDirectories) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int count;  // directories found from offset 8..
  };
  std::vector<Case> cases;
  {
    TinyTiff t;
    // Entries are {code, type, count, value}; type 3 is SHORT. The two directories differ only in
    // their value.
    uint32_t a = t.Ifd({{256, 3, 1, 5}}), b = t.Ifd({{256, 3, 1, 6}});
    t.SetFirst(a);
    t.SetLink(a, b);
    t.SetLink(b, a);
    // A loop A->B->A must end after two directories rather than cycling.
    cases.push_back({"A->B->A", t.b, 2});
  }
  {
    TinyTiff t;
    uint32_t a = t.Ifd({{256, 3, 1, 5}});
    t.SetLink(a, a);
    t.SetFirst(a);
    cases.push_back({"A->A", t.b, 1});
  }
  {
    TinyTiff t;
    uint32_t a = t.Ifd({{256, 3, 1, 5}}, 0xFFFFFFF0u);
    t.SetFirst(a);
    cases.push_back({"link past the end", t.b, 1});
  }
  {
    TinyTiff t;
    uint32_t a = t.Ifd({{256, 3, 1, 5}}, 2);
    t.SetFirst(a);
    cases.push_back({"link into the header", t.b, 1});
  }
  {
    TinyTiff t;
    uint32_t a = t.Ifd({{256, 3, 1, 5}, {257, 3, 1, 6}});
    // The first two bytes of a directory hold its entry count, little-endian, low byte first.
    t.b[a] = 0xFF;
    t.b[a + 1] = 0x7F;  // 32767 entries claimed, 2 present
    t.SetFirst(a);
    cases.push_back({"entry count beyond the file", t.b, 1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQXMemoryStream s(c.bytes);
    TQXTIFFIFDReader r;
    r.Stream = &s;
    int count = -1;
    // Index 0 is always found; the index equal to the count must fail and leave the count
    // unchanged.
    EXPECT_TRUE(r.ReadIFD(0, 8, count));
    EXPECT_EQ(count, c.count);
    EXPECT_FALSE(r.ReadIFD(c.count, 8, count));
    EXPECT_EQ(count, c.count);
  }

  // Values that claim more than the stream holds give defaults, never a buffer.
  TinyTiff t;
  // Counts of 2^31 text bytes and about 4 billion LONGs, a RATIONAL and three SHORTs placed at the
  // stream's end, and one BYTE for a wide string: none can be read in full.
  uint32_t a = t.Ifd({{270, 2, 0x80000000u, 8}, {273, 4, 0xFFFFFFFFu, 8}, {282, 5, 1, 0xFFFFFFF0u},
                      {290, 3, 3, 0xFFFFFFFEu}, {40091, 1, 1, 0x41}});
  t.SetFirst(a);
  TQXMemoryStream s(t.b);
  TQXTIFFIFDReader r;
  r.Stream = &s;
  int count = 0;
  ASSERT_TRUE(r.ReadIFD(0, 8, count));
  EXPECT_EQ(r.ReadString(270, false), "");
  std::vector<uint8_t> raw;
  EXPECT_FALSE(r.ReadRawData(270, raw));
  std::vector<int64_t> ar;
  EXPECT_EQ(r.ReadArrayIntegers(ar, 273), 0u);
  // An element index past the entry's usable data gives 0.
  EXPECT_EQ(r.GetItem(r.FindTAG(273), 0xFFFFFFFEu), 0u);
  EXPECT_EQ(r.ReadInteger(273, 5, -3), -3);
  EXPECT_EQ(r.ReadRational(282, 0, 7.5), 7.5);
  EXPECT_EQ(r.ReadInteger(290, 2, -1), -1);
  EXPECT_EQ(r.ReadWideString(40091), u"");  // a count below 2 is simply empty
  EXPECT_EQ(r.ReadInteger(999, 0, 42), 42);
}

TEST(TiffIFDReader, ElementsAndSigns) {
  TinyTiff t;
  std::vector<uint8_t> rat = {1, 0, 0, 0, 0, 0, 0, 0,   // 1/0: denominator taken as 1
                              0xFD, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0};  // -3/2 signed
  uint32_t rp = t.Blob(rat);
  uint32_t wide = t.Blob({'H', 0, 'i', 0, 0, 0});
  // Types 8 SSHORT, 6 SBYTE, 5 RATIONAL, 10 SRATIONAL, 1 BYTE, 9 SLONG and 11 FLOAT. The two
  // SSHORTs pack into the value field: low half 0xFFFF is -1, high half 0x8000 is -32768. 0x80 as
  // SBYTE is -128, and 0x3FC00000 as FLOAT is 1.5.
  uint32_t a = t.Ifd({{100, 8, 2, 0x8000FFFFu}, {101, 6, 1, 0x80}, {102, 5, 1, rp}, {103, 10, 1, rp + 8},
                      {104, 1, 6, wide}, {105, 9, 1, 0xFFFFFFFFu}, {106, 11, 1, 0x3FC00000u}});
  t.SetFirst(a);
  TQXMemoryStream s(t.b);
  TQXTIFFIFDReader r;
  r.Stream = &s;
  int count = 0;
  ASSERT_TRUE(r.ReadIFD(0, a, count));
  EXPECT_EQ(r.ReadInteger(100, 0, 0), -1);
  EXPECT_EQ(r.ReadInteger(100, 1, 0), -32768);
  EXPECT_EQ(r.ReadInteger(101, 0, 0), -128);
  EXPECT_EQ(r.ReadRational(102, 0, 0), 1.0);
  EXPECT_EQ(r.ReadRational(103, 0, 0), -1.5);
  // Read as an integer, -3/2 is truncated toward zero to -1.
  EXPECT_EQ(r.ReadInteger(103, 0, 0), -1);
  EXPECT_EQ(r.GetItem(r.FindTAG(102), 0), 1u);  // numerator low, denominator high
  EXPECT_EQ(r.ReadWideString(104), u"Hi");
  EXPECT_EQ(r.ReadInteger(105, 0, 0), -1);
  EXPECT_EQ(r.ReadRational(106, 0, 0), 1.5);
}

TEST(TiffIFDWriter, ValueWritersAndRationals) {
  TQXMemoryStream s;
  s.Write("x", 1);  // an odd position: every out-of-line value is padded
  TQXTIFFIFDWriter w;
  bool abort = false;
  w.WriteSingleShort(300, 7);
  const TQXTIFFIFDWriter::TagList only{1, 2};
  w.WriteSingleShort(301, 7, &only);  // not in the list
  w.WriteString(s, 305, "longer text", abort);
  w.WriteString(s, 306, "abc", abort);
  w.WriteString(s, 307, "", abort);
  w.WriteMultiShort(s, 258, {8, 9}, abort);
  w.WriteMultiShort(s, 259, {1, 2, 3}, abort);
  w.WriteSingleRational(s, 282, 118.11, abort);
  w.WriteWideString(s, 40091, u"Ab", abort);
  w.ReorderTags();
  ASSERT_FALSE(abort);
  // Tag 301 is kept out by the list and the empty text for 307 adds no entry. Sorted, the codes
  // are 258, 259, 282, 300, 305, 306, 40091.
  ASSERT_EQ(w.GetCount(), 7);
  EXPECT_EQ(w.GetTag(0)->Code, 258);
  // Two SHORTs fit in the 4-byte value field, the first in the low half: 8 | 9 << 16.
  EXPECT_EQ(w.GetTag(0)->Value, 8u | (9u << 16));
  // Three SHORTs need 6 bytes, so they go out of line at an even offset despite the odd stream
  // position.
  EXPECT_EQ(w.GetTag(1)->Value % 2, 0u);
  const auto* text = w.GetTag(4);
  EXPECT_EQ(text->Code, 305);
  // "longer text" is 11 characters plus its NUL.
  EXPECT_EQ(text->Count, 12u);
  EXPECT_EQ(text->Value % 2, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Data()) + text->Value, 12), std::string("longer text\0", 12));
  EXPECT_EQ(w.GetTag(5)->Count, 4u);  // a short text lives in the entry with its NUL
  // "Ab" in UTF-16 with a terminator is 3 units of 2 bytes.
  EXPECT_EQ(w.GetTag(6)->Count, 6u);

  struct R { double v; int32_t n, d; };
  // Whole values keep denominator 1. 1e-20 becomes 1/999999999, ±2e19 become ±999999999/1, and
  // 118.11 is found exactly as 11811/100.
  const R cases[] = {{300, 300, 1}, {-4, -4, 1}, {0.5, 1, 2}, {1e-20, 1, 999999999}, {2e19, 999999999, 1},
                     {-2e19, -999999999, 1}, {0.333333333333, 1, 3}, {118.11, 11811, 100}};
  for (const R& c : cases) {
    SCOPED_TRACE(c.v);
    int32_t n, d;
    DoubleToRational(c.v, n, d);
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(d, c.d);
  }
  // Anything else comes within 5e-9 or as close as 31-bit terms allow.
  for (double v : {3.14159265358979, 0.001, 12345.678, 1e-7, 2147483646.5}) {
    SCOPED_TRACE(v);
    int32_t n, d;
    DoubleToRational(v, n, d);
    ASSERT_GT(d, 0);
    // The bound is whichever is larger: 5e-9 absolute or 1e-9 relative, e.g. about 1.2e-5 for
    // 12345.678.
    EXPECT_NEAR(static_cast<double>(n) / d, v, std::max(5e-9, v * 1e-9));
  }
  // Beyond 31 bits the nearest representable value, never a wrapped one.
  int32_t n, d;
  DoubleToRational(6e9 + 0.5, n, d);
  EXPECT_EQ(n, 2147483647);
  EXPECT_EQ(d, 1);
}

// A long directory is searched through an index: it must find what the
// plain search finds, the first entry of a number that appears more than
// once included, and nothing for a number that is not there, also after the
// reader moves to another directory.
TEST(TiffIFDReader, LongDirectoriesFindTheFirstEntryOfEachNumber) {
  // A little-endian file with its first directory at 8, then n 12-byte SHORT entries whose value
  // is the entry's index, then a zero next link.
  auto build = [](int n, uint16_t base) {
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    f.push_back(uint8_t(n));
    f.push_back(uint8_t(n >> 8));
    for (int i = 0; i < n; ++i) {
      // Numbers in a scrambled order; every seventh entry repeats an
      // earlier number, with another value.
      const uint16_t code = uint16_t(base + (i % 7 == 6 ? (i - 3) * 37 % 101 : i * 37 % 101));
      const uint8_t e[12] = {uint8_t(code), uint8_t(code >> 8), 3, 0, 1, 0, 0, 0, uint8_t(i), uint8_t(i >> 8), 0, 0};
      f.insert(f.end(), e, e + 12);
    }
    f.insert(f.end(), 4, 0);
    return f;
  };
  TQXTIFFIFDReader r;
  // The same reader serves both bases, whose code ranges do not overlap, so any lookup state left
  // from the first directory would give wrong answers for the second.
  for (uint16_t base : {100, 900}) {
    SCOPED_TRACE(base);
    const std::vector<uint8_t> f = build(90, base);
    TQXMemoryStream s(f.data(), f.size());
    r.Stream = &s;
    int count = 0;
    ASSERT_TRUE(r.ReadIFD(0, 8, count));
    ASSERT_EQ(r.NumTags(), 90);
    // The scan runs five codes below the base and past the highest code, base + 100, so absent
    // numbers on both sides and in the gaps are tried.
    for (int code = base - 5; code < base + 110; ++code) {
      int first = -1;
      for (int i = 0; i < r.NumTags() && first < 0; ++i)
        if (r.GetEntry(i).Code == code) first = i;
      EXPECT_EQ(r.FindTAG(uint16_t(code)), first) << code;
      if (first >= 0) {
        // Since each value is its entry's index, this shows the first of any repeated code is the
        // one read.
        EXPECT_EQ(r.ReadInteger(uint16_t(code), 0, -1), first);
      }
    }
  }
}
