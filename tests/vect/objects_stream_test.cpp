// The objects stream codec on streams that lie: every count and length is
// checked against what is there (the sanitizers would stop a huge
// allocation), enumeration bytes against their ranges, format indexes
// against the formats, nesting and plug-ins refused; each failure says why.
// And the writer's 2 GiB limit.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/stream.h"
#include "vect/objects_stream.h"

namespace {

// A version-87 stream of one slot-less header and the given record bytes.
std::vector<uint8_t> StreamOf(const std::vector<uint8_t>& records, int32_t slots = 0) {
  // The header bytes place the slot count at byte 16 (3 magic bytes, the version byte, a 4-byte
  // zero and the 8-byte double), which is the offset the huge-slot-count case overwrites; each
  // declared slot then gets one zero I32.
  std::vector<uint8_t> s;
  TQXVByteWriter w(s);
  w.Bytes("QXV", 3);
  w.U8(87);
  w.I32(0);
  w.F64(1.0);
  w.I32(slots);
  for (int32_t i = 0; i < slots; ++i) w.I32(0);
  // compressBound gives the worst-case output size for the buffer; compress lowers n to the bytes
  // it actually produced, and only those n bytes are appended.
  std::vector<uint8_t> z(compressBound(uLong(records.size())));
  uLongf n = z.size();
  compress(z.data(), &n, records.data(), uLong(records.size()));
  s.insert(s.end(), z.begin(), z.begin() + ptrdiff_t(n));
  return s;
}

// The record count comes first as an I32, so every offset into these bytes is the record offset
// plus 4, and writing at offset 0 replaces the count.
std::vector<uint8_t> RecordsOf(const std::vector<TQXVStreamRecord>& recs) {
  std::vector<uint8_t> b;
  TQXVByteWriter w(b);
  w.I32(int32_t(recs.size()));
  for (const TQXVStreamRecord& r : recs) QXVWriteObjectRecord(w, r);
  return b;
}

// Success is reported as the literal "read", so a test can compare one string whether the stream
// loads or is refused.
std::string ReadReason(const std::vector<uint8_t>& stream, const TQXVReadOptions& options = {}) {
  qx::TQXMemoryStream s(stream.data(), stream.size());
  TQXVStreamContent c;
  std::string reason;
  if (QXVReadObjectsStream(s, c, reason, options)) return "read";
  return reason;
}

// This overwrites four existing bytes in little-endian order and never grows the buffer, so at + 4
// must not exceed the size.
void PutI32(std::vector<uint8_t>& b, size_t at, int32_t v) { qx::StoreLE32(b.data() + at, uint32_t(v)); }

// Offsets in a version-87 record (after the 4-byte record count).
constexpr size_t kKind = 4 + 20;
// Worked out: the name length sits at 59 and holds 0, so the ID follows at 63, the pen colour at
// 67 and the pen style at 71.
constexpr size_t kPenStyle = 4 + 55 + 4 + 4 + 4;  // after the empty name, ID and pen colour
constexpr size_t kNameLength = 4 + 55;
// Both offsets hold only while the record's name is empty, as the empty name adds no bytes; with
// user data of length 0, the field after it starts at 88 + 4 = 92.
constexpr size_t kUserDataLength = 4 + 84;
constexpr size_t kAfterUserData = 4 + 88;

// A case passes when reason occurs anywhere in the message the reader returns, so it only needs to
// name the telling part.
struct TLie {
  const char* what;
  std::function<std::vector<uint8_t>()> make;
  const char* reason;  // a part of the reason
};

// Every other field keeps its default, so the offsets above apply to these records.
TQXVStreamRecord Kind(uint8_t k) {
  TQXVStreamRecord r;
  r.Kind = k;
  return r;
}

// Each case edits valid records made by the writer, so any failure comes from the one lie it
// plants.
TEST(ObjectsStreamLies, EachFailsWithItsReason) {
  const std::vector<TLie> lies = {
      {"kind past the last", [] { auto b = RecordsOf({Kind(2)}); b[kKind] = 13; return StreamOf(b); },
       "object 0 kind 13 is out of range"},
      {"pen style past the last", [] { auto b = RecordsOf({Kind(2)}); b[kPenStyle] = 9; return StreamOf(b); },
       "pen style 9 is out of range"},
      {"blend operation past the last",
       [] { TQXVStreamRecord r = Kind(2); r.BlendOperation = 44; return StreamOf(RecordsOf({r})); },
       "blend operation 44"},
      {"font quality past the last",
       [] { TQXVStreamRecord r = Kind(2); r.FontQuality = 7; return StreamOf(RecordsOf({r})); }, "font quality 7"},
      {"ruler unit past the last",
       [] { TQXVStreamRecord r = Kind(7); r.RulerUnit = 11; return StreamOf(RecordsOf({r})); }, "ruler unit 11"},
      {"huge name", [] { auto b = RecordsOf({Kind(2)}); PutI32(b, kNameLength, 0x7FFFFFF0); return StreamOf(b); },
       "name length 2147483632 does not fit"},
      {"negative name", [] { auto b = RecordsOf({Kind(2)}); PutI32(b, kNameLength, -4); return StreamOf(b); },
       "name length -4"},
      {"huge user data",
       [] { auto b = RecordsOf({Kind(2)}); PutI32(b, kUserDataLength, 0x7FFFFFF0); return StreamOf(b); },
       "user data length 2147483632 does not fit"},
      {"negative user data",
       [] { auto b = RecordsOf({Kind(2)}); PutI32(b, kUserDataLength, -1); return StreamOf(b); }, "negative"},
      {"huge record count",
       [] { auto b = RecordsOf({Kind(2)}); PutI32(b, 0, 0x7FFFFFFF); return StreamOf(b); }, "names 2147483647 objects"},
      {"huge slot count", [] { auto s = StreamOf(RecordsOf({})); PutI32(s, 16, 0x40000000); return s; },
       "names 1073741824 bitmaps"},
      {"nested records", [] { auto b = RecordsOf({Kind(0)}); PutI32(b, kAfterUserData, 1); return StreamOf(b); },
       "holds 1 nested objects"},
      {"huge text", [] {
         TQXVStreamRecord r = Kind(6);
         r.Text = u"x";
         auto b = RecordsOf({r});
         PutI32(b, kAfterUserData + 2, 0x40000000);  // after alignment and auto-size
         return StreamOf(b);
       }, "text length 1073741824 does not fit"},
      {"huge curve", [] {
         TQXVStreamRecord r = Kind(6);
         auto b = RecordsOf({r});
         PutI32(b, kAfterUserData + 2 + 4 + 1, 0x10000000);  // after the empty text and no font
         return StreamOf(b);
       }, "curve length 268435456 does not fit"},
      {"huge point count", [] {
         auto b = RecordsOf({Kind(8)});
         PutI32(b, kAfterUserData + 1, 0x20000000);  // after TextEditable
         return StreamOf(b);
       }, "point count 536870912 does not fit"},
      {"format index past the formats", [] {
         // Two formats give valid indexes 0 and 1; the reference pair {0, 2} makes character 1
         // name index 2, hence "format 2 of 2".
         TQXVStreamRecord r = Kind(10);
         r.Text = u"ab";
         r.HasTextFormatRef = true;
         r.TextFormatRef = {0, 2};
         r.TextFormat.resize(2);
         return StreamOf(RecordsOf({r}));
       }, "character 1 names format 2 of 2"},
      {"huge format count", [] {
         TQXVStreamRecord r = Kind(10);
         auto b = RecordsOf({r});
         PutI32(b, kAfterUserData + 4 + 1 + 1, 0x01000000);  // after text, font flag and index flag
         return StreamOf(b);
       }, "format count 16777216 does not fit"},
      {"plug-in of no class", [] {
         // The default options supply no plug-in reader, so the class name alone decides the
         // outcome.
         TQXVStreamRecord r = Kind(12);
         r.HasPlugin = true;
         r.PluginClass = "TNoSuchClass";
         return StreamOf(RecordsOf({r}));
       }, "plug-in object of the unknown class \"TNoSuchClass\""},
      {"damaged records", [] { auto s = StreamOf(RecordsOf({Kind(2), Kind(3)})); s[s.size() - 6] ^= 0xFF; return s; },
       "damaged"},
      {"records cut short", [] { auto s = StreamOf(RecordsOf({Kind(2), Kind(3)})); s.resize(s.size() - 5); return s; },
       "cut short"},
      {"record cut short", [] { auto b = RecordsOf({Kind(2)}); b.resize(b.size() - 1); return StreamOf(b); },
       "object 0 is cut short"},
  };
  // The stream is built only when its case runs, and SCOPED_TRACE tags any failure with the case's
  // name.
  for (const TLie& lie : lies) {
    SCOPED_TRACE(lie.what);
    const std::string reason = ReadReason(lie.make());
    EXPECT_NE(reason.find(lie.reason), std::string::npos) << reason;
  }
  // The same records read when they do not lie.
  EXPECT_EQ(ReadReason(StreamOf(RecordsOf({Kind(0), Kind(2), Kind(6), Kind(8), Kind(10)}))), "read");
}

// Three records of 1 MiB each inflate past 3 MiB while compressing to little, so only the
// inflated-size cap stops them.
TEST(ObjectsStreamLies, InflatedSizeIsCapped) {
  TQXVStreamRecord r = Kind(2);
  r.UserData.assign(1 << 20, 0);  // 1 MiB of zeros: a few KiB compressed
  const std::vector<uint8_t> s = StreamOf(RecordsOf({r, r, r}));
  TQXVReadOptions small;
  // 1 << 20 is 1048576 bytes, the "1 MiB" in the expected message.
  small.MaxInflated = 1 << 20;
  EXPECT_NE(ReadReason(s, small).find("exceed 1 MiB"), std::string::npos);
  // With the default options the same stream reads, so the default cap is at least what these
  // records inflate to.
  EXPECT_EQ(ReadReason(s), "read");
}

// The data after the plug-in's class is handed to the reader, and the record after it must still
// parse with ID 42, which shows the read resumes where the reader stopped.
TEST(ObjectsStreamLies, PluginDataIsReadByItsReaderAndThenTheNextRecord) {
  TQXVStreamRecord p = Kind(12);
  p.HasPlugin = true;
  p.PluginClass = "TDot";
  p.PluginData = {7, 8, 9};
  TQXVStreamRecord after = Kind(2);
  after.ID = 42;
  const std::vector<uint8_t> s = StreamOf(RecordsOf({p, after}));
  TQXVReadOptions o;
  std::vector<uint8_t> seen;
  // For any other name the reader returns false; for "TDot" it consumes exactly the three bytes
  // written and reports whether all three arrived.
  o.ReadPlugin = [&seen](const std::string& name, qx::TQXStream& data, TQXVStreamRecord&) {
    if (name != "TDot") return false;
    seen.resize(3);
    return data.ReadExact(seen.data(), 3);
  };
  qx::TQXMemoryStream in(s.data(), s.size());
  TQXVStreamContent c;
  std::string reason;
  ASSERT_TRUE(QXVReadObjectsStream(in, c, reason, o)) << reason;
  EXPECT_EQ(seen, (std::vector<uint8_t>{7, 8, 9}));
  ASSERT_EQ(c.Records.size(), 2u);
  EXPECT_EQ(c.Records[1].ID, 42);
}

// Every unit of the face name is 'A', so no NUL ends it; the read must still yield exactly 32
// units.
TEST(ObjectsStreamLies, FaceNamesWithoutTheirNulStopAt32Units) {
  TQXVStreamRecord r = Kind(6);
  TLogFont f;
  f.lfFaceName.fill(u'A');
  r.Font = f;
  const std::vector<uint8_t> s = StreamOf(RecordsOf({r}));
  qx::TQXMemoryStream in(s.data(), s.size());
  TQXVStreamContent c;
  std::string reason;
  ASSERT_TRUE(QXVReadObjectsStream(in, c, reason)) << reason;
  EXPECT_EQ(c.Records[0].Font->FaceName(), std::u16string(32, u'A'));

  // The 60-byte font of version 84: a 32-byte 8-bit face with no NUL.
  std::vector<uint8_t> b;
  TQXVByteWriter w(b);
  for (int k = 0; k < 5; ++k) w.I32(0);  // handle, rectangle
  w.U8(6);                               // a text
  w.Bytes("\0\0\0\0\0\0", 6);             // aspect ratio, blend, layer
  w.Bytes(std::vector<uint8_t>(17 + 7).data(), 17 + 7);  // shadow, intensity, colour
  w.I32(0);                              // name
  // These zero bytes add up to 4+4+1+4+4+1+1+4+1+1 = 25, the width passed.
  w.Bytes(std::vector<uint8_t>(4 + 4 + 1 + 4 + 4 + 1 + 1 + 4 + 1 + 1).data(), 25);
  w.I32(0);                              // user data
  w.U8(0);                               // alignment
  w.U8(0);                               // auto size
  w.I32(0);                              // no text
  w.U8(1);                               // a font:
  // 28 bytes plus the 32-byte face make the 60-byte font this version uses.
  w.Bytes(std::vector<uint8_t>(28).data(), 28);
  // Each 0xE9 byte has no terminating NUL after it and is expected to come back as the code unit
  // U+00E9.
  w.Bytes(std::string(32, '\xe9').data(), 32);
  w.I32(0);                              // no curve
  w.U8(0);                               // alignment on rotation
  w.U8(1);                               // editable
  TQXVByteReader rd(b.data(), b.size());
  TQXVStreamRecord old;
  ASSERT_TRUE(QXVReadObjectRecord(rd, 84, 0, old, {})) << rd.Reason();
  // Zero bytes left shows the hand-built record was consumed exactly, with no field misread in
  // width.
  EXPECT_EQ(rd.Left(), 0u);
  EXPECT_EQ(old.Font->FaceName(), std::u16string(32, u'\u00e9'));
}

// The stream is left right after its compressed section, so what follows
// in the same stream stays readable.
TEST(ObjectsStreamLies, PositionEndsWithTheStream) {
  // The end of the compressed section is noted before the trailing bytes are added, so the
  // position check compares against it.
  std::vector<uint8_t> s = StreamOf(RecordsOf({Kind(2)}));
  const size_t end = s.size();
  s.insert(s.end(), {'n', 'e', 'x', 't'});
  qx::TQXMemoryStream in(s.data(), s.size());
  TQXVStreamContent c;
  std::string reason;
  ASSERT_TRUE(QXVReadObjectsStream(in, c, reason)) << reason;
  EXPECT_EQ(in.Position(), int64_t(end));
}

// A sink that keeps no bytes but counts them, and seeks within what it counted.
class TCountingSink : public qx::TQXStream {
 public:
  // Nothing is stored, so a read yields no bytes.
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void*, size_t n) override {
    fPos += int64_t(n);
    // The size follows the furthest byte written, so seeking back and writing again does not grow
    // it.
    fSize = std::max(fSize, fPos);
    return n;
  }
  bool Seek(int64_t pos) override {
    fPos = pos;
    return true;
  }
  int64_t Position() const override { return fPos; }
  int64_t Size() const override { return fSize; }

 private:
  int64_t fPos = 0, fSize = 0;
};

// 2100 slots of 1 MiB come to 2100 MiB, past the 2048 MiB of 2 GiB, and the counting sink lets
// this run without holding any of it.
TEST(ObjectsStreamWriter, AStreamPast2GiBIsAnErrorNotAWrappedLength) {
  TCountingSink sink;
  TQXVStreamWriter w(sink);
  const int32_t slots = 2100;
  w.Begin(1.0, slots);
  const std::vector<uint8_t> mib(1 << 20, 0x5A);
  for (int32_t i = 0; i < slots; ++i) w.WriteSlot(1, mib.data(), mib.size());
  w.BeginRecords(0);
  std::string reason;
  EXPECT_FALSE(w.Finish(reason));
  EXPECT_NE(reason.find("exceeds 2 GiB"), std::string::npos) << reason;

  // A single 1 MiB slot stays far below the limit, so Finish succeeds and the same reason string
  // is reused.
  TCountingSink small;
  TQXVStreamWriter ok(small);
  ok.Begin(1.0, 1);
  ok.WriteSlot(1, mib.data(), mib.size());
  ok.BeginRecords(0);
  EXPECT_TRUE(ok.Finish(reason)) << reason;
}

}  // namespace
