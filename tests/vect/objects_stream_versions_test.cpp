// Objects streams of every version, written from the record table by a
// Python struct script (make_qxv_fixtures.py), loaded into a layer: each
// field comes back as written from the version that carries it, and takes
// the format's default before. Also the golden bytes: the empty layer, and
// the records our writer produces for the same objects (compared inflated).
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "vect/objects_stream.h"
#include "vect/quorvex_vect.h"
#include "vect_test_util.h"

namespace {

// The lambda runs once per process because it initializes a function-local static. It calls the
// fixture script with a temporary directory named after the process id, so parallel test processes
// never share files. A nonzero exit status caches an empty string, which each test asserts against
// before reading any fixture.
const std::string& FixtureDir() {
  static const std::string dir = [] {
    const std::string d = ::testing::TempDir() + "qxv_fixtures_" + std::to_string(getpid());
    const std::string cmd = "python3 " QX_SOURCE_DIR "/tests/vect/make_qxv_fixtures.py " + d;
    return std::system(cmd.c_str()) == 0 ? d : std::string();
  }();
  return dir;
}

// Reads qxv_<version>.qxv from the fixture directory, allowing at most 1 << 20 bytes. A failed
// read is recorded as a test failure naming the version, but the vector is still returned as
// ReadWholeFile left it, so the caller's load then fails instead of this helper stopping.
std::vector<uint8_t> Fixture(int version) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(qx::ReadWholeFile(FixtureDir() + "/qxv_" + std::to_string(version) + ".qxv", bytes, 1 << 20))
      << "fixture " << version;
  return bytes;
}

// Wraps the caller's bytes in a memory stream over their storage. Every caller here leaves append
// false, so each load replaces what the layer held.
bool Load(TQuorvexVect& v, const std::vector<uint8_t>& bytes, bool append = false) {
  qx::TQXMemoryStream s(bytes.data(), bytes.size());
  return v.LoadFromStreamQXV(s, append);
}

// Every caller keeps the default hobj of -3, and the tag and golden tests compare against streams
// written with that same value.
std::vector<uint8_t> Save(TQuorvexVect& v, int32_t hobj = -3) {
  qx::TQXMemoryStream s;
  v.SaveToStreamQXV(s, hobj);
  return s.TakeBytes();
}

// The inflated record section of a version-87 stream (slots are PNG).
std::vector<uint8_t> InflatedRecords(const std::vector<uint8_t>& s) {
  // Skips the fixed 16-byte header. The slot count is a little-endian 32-bit value at offset 16,
  // and each slot then starts with its own 32-bit count. Slots with a count of zero or less carry
  // no image, so the walk goes straight to the next slot. For the empty layer (one slot, count 0)
  // the records start at 16 + 4 + 4 = 24, which EmptyLayer checks directly.
  size_t p = 16;
  const uint32_t slots = qx::LoadLE32(s.data() + p);
  p += 4;
  for (uint32_t i = 0; i < slots; ++i) {
    const int32_t count = int32_t(qx::LoadLE32(s.data() + p));
    p += 4;
    if (count <= 0) continue;
    p += 8;  // PNG signature
    for (;;) {
      const uint32_t len = qx::LoadBE32(s.data() + p);
      const bool end = std::memcmp(s.data() + p + 4, "IEND", 4) == 0;
      // Each PNG chunk is a 4-byte big-endian length, a 4-byte type, len data bytes and a 4-byte
      // CRC, hence 12 + len. The walk stops right after the IEND chunk.
      p += 12 + len;
      if (end) break;
    }
  }
  // Everything after the last slot is one zlib stream. If it inflates to more than 1 MiB,
  // uncompress does not return Z_OK, so the expectation fails; n is set to the inflated size.
  std::vector<uint8_t> out(1 << 20);
  uLongf n = out.size();
  EXPECT_EQ(uncompress(out.data(), &n, s.data() + p, uLong(s.size() - p)), Z_OK);
  out.resize(n);
  return out;
}

// Fills 512 bytes with i*7+k, wrapping at 256. Two length-prefixed strings then overwrite the
// block at offsets 0 and 256. For i = 2, t1 is 12 bytes long, so b[0] = 12, bytes 1 to 12 hold the
// text, and b[13] keeps 2*7+13 = 27.
std::vector<uint8_t> DemoUserData(int i) {
  std::vector<uint8_t> b(512);
  for (int k = 0; k < 512; ++k) b[size_t(k)] = uint8_t(i * 7 + k);
  const std::string t1 = "text one " + std::to_string(i) + " \xe9", t2 = "second " + std::to_string(i);
  b[0] = uint8_t(t1.size());
  std::memcpy(b.data() + 1, t1.data(), t1.size());
  b[256] = uint8_t(t2.size());
  std::memcpy(b.data() + 257, t2.data(), t2.size());
  return b;
}

// What the fixture of version v gives object i (of kind i) after a load.
void ExpectObject(TQuorvexVect& v, int ver, int i) {
  // Object i has kind i, so its index and its kind coincide. since(first) is true when the
  // fixture's version carries the field. Each field is checked for its written value from that
  // version on, and for the format's default before it. For ver 79: Intensity is 77, but
  // BlendOperation is still 0 because it comes from 82.
  SCOPED_TRACE("object " + std::to_string(i));
  const int32_t h = v.GetObjFromIndex(i);
  TQXVObject& r = v.GetObjRecord(h);
  const auto since = [ver](int first) { return ver >= first; };
  ASSERT_EQ(int(r.Kind), i);
  // The line's rectangle is expected exactly as stored, with left greater than right. Every other
  // kind follows the pattern; for i = 2 that is {12, 22, 64, 76}.
  if (i == qxkLINE) EXPECT_EQ(v.GetObjRect(h), (qx::TRect{90, 80, 15, 25}));
  else EXPECT_EQ(v.GetObjRect(h), (qx::TRect{10 + i, 20 + i, 60 + 2 * i, 70 + 3 * i}));
  EXPECT_EQ(r.AspectRatio, since(77));
  EXPECT_EQ(int(r.BlendOperation), since(82) ? 3 : 0);
  EXPECT_EQ(r.Layer, since(83) ? 1 : 0);
  EXPECT_EQ(r.GroupIndex, since(86) ? 1000 + i : 0);
  EXPECT_EQ(r.softShadow.Enabled, since(61));
  EXPECT_EQ(r.softShadow.Radius, since(61) ? 4.5 : 3.0);
  EXPECT_EQ(r.softShadow.OffsetX, since(61) ? 5 : 2);
  EXPECT_EQ(r.softShadow.OffsetY, since(61) ? 6 : 2);
  EXPECT_EQ(r.softShadow.Intensity, since(79) ? 77 : 100);
  EXPECT_EQ(r.softShadow.ShadowColor.r, since(79) ? 10 : 0);
  EXPECT_EQ(r.softShadow.ShadowColor.b, since(79) ? 30 : 0);
  EXPECT_EQ(v.GetObjName(h), "obj" + std::to_string(i) + " \xe9");
  EXPECT_EQ(r.ID, 500 + i);
  EXPECT_EQ(r.PenColor, TColor(0x112233 + i));
  EXPECT_EQ(int(r.PenStyle), i % 9);
  EXPECT_EQ(r.PenWidth, 2 + i);
  EXPECT_EQ(r.BrushColor, TColor(0x445566 + i));
  EXPECT_EQ(int(r.BrushStyle), i % 8);
  EXPECT_EQ(r.Style, 0x2F);  // the unknown bit is kept
  EXPECT_EQ(r.Transparency, since(61) ? 200 : 255);
  EXPECT_EQ(r.BoxHighlight, since(64));
  EXPECT_EQ(int(r.FontQuality), since(81) ? 4 : 0);
  if (since(73)) {
    ASSERT_EQ(r.UserDataLength, 512);
    const auto* p = static_cast<const uint8_t*>(r.UserData);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 512), DemoUserData(i));
  } else {
    EXPECT_EQ(r.UserData, nullptr);
    EXPECT_EQ(r.UserDataLength, 0);
  }
  // The sense is inverted: older fixtures come back editable, and 74 onward write false.
  EXPECT_EQ(r.TextEditable, !since(74));

  // For fonts the version does not carry (written false), only the default height and the Arial
  // face are checked. Written fonts must match every field, and their face name depends on whether
  // the text is 8-bit (before 85) or not.
  const auto expectFont = [&](int height, bool written) {
    ASSERT_TRUE(r.LogFont.has_value());
    if (!written) {
      EXPECT_EQ(r.LogFont->lfHeight, height);
      EXPECT_EQ(r.LogFont->FaceName(), u"Arial");
      return;
    }
    EXPECT_EQ(r.LogFont->lfHeight, height);
    EXPECT_EQ(r.LogFont->lfEscapement, 450);
    EXPECT_EQ(r.LogFont->lfWeight, 700);
    EXPECT_EQ(r.LogFont->lfItalic, 1);
    EXPECT_EQ(r.LogFont->lfCharSet, 1);
    EXPECT_EQ(r.LogFont->lfPitchAndFamily, 5);
    EXPECT_EQ(r.LogFont->FaceName(), since(85) ? u"Liberation Sans" : u"Arial \u00e9");
  };
  switch (i) {
    case qxkLINELABEL:
      EXPECT_EQ(r.LabelBrushColor, TColor(0x0A0B0C));
      EXPECT_EQ(int(r.LabelBrushStyle), 2);
      EXPECT_EQ(r.LabelPosition, qxlBegin);
      EXPECT_EQ(r.LabelBorder, since(80) ? qxlEllipse : qxlRectangle);
      [[fallthrough]];
    case qxkLINE:
      EXPECT_EQ(r.BeginShape, qxsInArrow);
      EXPECT_EQ(r.EndShape, qxsOutArrow);
      EXPECT_EQ(r.ShapeWidth, 11);
      EXPECT_EQ(r.ShapeHeight, 22);
      break;
    case qxkARC:
      EXPECT_EQ(r.a1, 0.5);
      EXPECT_EQ(r.a2, 2.5);
      break;
    case qxkBITMAP: {
      TQXBitmap* b = v.GetObjBitmap(h);
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(b->GetWidth(), 2);
      ASSERT_EQ(b->GetHeight(), 2);
      const auto* row = static_cast<const uint8_t*>(b->GetScanLine(1));
      EXPECT_EQ(row[3], 120);  // (100, 110, 120) stored b, g, r
      EXPECT_EQ(row[5], 100);
      // The alpha channel is expected only for fixtures from 55 to 60. Among the tested versions
      // that means 55 and 60; 61 and later have none.
      const bool alpha = ver >= 55 && ver <= 60;
      ASSERT_EQ(b->HasAlphaChannel(), alpha);
      if (alpha) {
        const auto* a0 = static_cast<const uint8_t*>(b->GetAlphaChannelOpt()->GetScanLine(0));
        const auto* a1 = static_cast<const uint8_t*>(b->GetAlphaChannelOpt()->GetScanLine(1));
        EXPECT_EQ((std::vector<int>{a0[0], a0[1], a1[0], a1[1]}), (std::vector<int>{255, 128, 64, 0}));
      }
      EXPECT_EQ(r.BitmapBorder, since(66));
      EXPECT_EQ(v.GetObjText(h), since(70) ? u"caption" : u"");
      break;
    }
    default:
      break;
  }
  // These three kinds share the text checks. The memo has its own block below.
  if (i == qxkTEXT || i == qxkLINELABEL || i == qxkEXTENDED) {
    EXPECT_EQ(int(r.TextAlign), since(52) ? 2 : 0);
    EXPECT_EQ(r.TextAutoSize, since(57));
    // Before 85 the text is 8-bit: each byte widens to the unit of its value.
    EXPECT_EQ(v.GetObjText(h), since(85) ? u"H\u00e9llo \u21af" : u"H\u00e9llo \u0080");
    expectFont(-14, true);
    if (since(63)) {
      ASSERT_EQ(r.CurvedPos.size(), 2u);
      EXPECT_EQ(r.CurvedPos[1], (TQXDPoint{3.5, 4.5}));
      EXPECT_EQ(r.CurvedCharRot, 15);
    } else {
      EXPECT_TRUE(r.CurvedPos.empty());
      EXPECT_EQ(r.CurvedCharRot, -10);
    }
    // Inverted like TextEditable: true in every fixture before 87, false in 87.
    EXPECT_EQ(r.CurvedStretch, !since(87));
    EXPECT_EQ(r.MaintainTextAlignmentOnRotate, since(84));
    EXPECT_EQ(r.extendedObject, nullptr);
  }
  if (i == qxkMEMO) {
    EXPECT_EQ(v.GetObjText(h), u"Memo");
    expectFont(-12, true);
    // Only the first four entries are pinned. They point characters at format 0 or 1, the two
    // 280-byte formats checked next.
    ASSERT_GE(r.TextFormatRef.size(), 4u);
    EXPECT_EQ(std::vector<int32_t>(r.TextFormatRef.begin(), r.TextFormatRef.begin() + 4),
              (std::vector<int32_t>{0, 1, 1, 0}));
    ASSERT_EQ(r.TextFormat.size(), 2u);
    for (size_t f = 0; f < 2; ++f)
      for (size_t j = 0; j < 280; ++j) ASSERT_EQ(r.TextFormat[f].Bytes[j], uint8_t(f * 31 + j)) << f << " " << j;
    EXPECT_FALSE(r.FontLocked);
    EXPECT_TRUE(r.TextAutoSize);
    EXPECT_EQ(r.LineSpace, 3);
    EXPECT_EQ(r.MemoBorderColor, TColor(0x778899));
    EXPECT_EQ(int(r.MemoBorderStyle), 2);
    EXPECT_EQ(int(r.TextAlign), 3);
    EXPECT_EQ(r.MemoFixedHeight, 40);
    EXPECT_EQ(r.MemoHasBitmap, since(73));
    if (since(73)) {
      // The image object and the memo shared a slot; they share one again.
      EXPECT_EQ(v.GetObjBitmap(h), v.GetObjBitmap(v.GetObjFromIndex(qxkBITMAP)));
      EXPECT_TRUE(r.BitmapBorder);
    }
    EXPECT_EQ(r.MemoMarginRight, since(72) ? 3.75 : 0.0);
    EXPECT_EQ(int(r.MemoCharsBrushStyle), since(76) ? 3 : 0);
  }
  if (i == qxkRULER) {
    // The ruler font has three eras: absent before 53, the default (height 12, Arial) from 53 to
    // 64, and the written -16 font from 65.
    EXPECT_EQ(int(r.RulerUnit), since(53) ? 5 : 0);
    EXPECT_EQ(int(r.RulerType), since(53) ? 1 : 2);
    if (since(65)) expectFont(-16, true);
    else if (since(53)) expectFont(12, false);
    else EXPECT_FALSE(r.LogFont.has_value());
  }
  if (i == qxkPOLYLINE) {
    if (since(56)) {
      EXPECT_EQ(r.PolyPoints, (std::vector<qx::TPoint>{{0, 0}, {10, 5}, {20, 0}}));
      EXPECT_EQ(r.PolyBaseX2, 50);
    } else {
      EXPECT_TRUE(r.PolyPoints.empty());
    }
    EXPECT_EQ(r.PolyClosed, since(59));
  }
  if (i == qxkANGLE) {
    // Before 58, the third angle point takes the default (50, 50).
    EXPECT_EQ(r.AnglePoints[2], since(58) ? (qx::TPoint{5, 6}) : (qx::TPoint{50, 50}));
    if (since(75)) expectFont(-18, true);
    else expectFont(10, false);
  }
}

void ExpectFixture(TQuorvexVect& v, int ver) {
  // The fixtures hold thirteen objects, one of each kind 0 to 12. Only the version-49 fixture
  // stores scale 3.0; all the others store 2.5.
  ASSERT_EQ(v.GetObjectsCount(), 13);
  EXPECT_EQ(v.GetScaleFactor(), ver == 49 ? 3.0 : 2.5);
  for (int i = 0; i < 13; ++i) ExpectObject(v, ver, i);
}

class VersionFixtures : public ::testing::TestWithParam<int> {};

TEST_P(VersionFixtures, EachFieldFromTheVersionThatCarriesIt) {
  ASSERT_FALSE(FixtureDir().empty()) << "python3 could not write the fixtures";
  TQuorvexVect v;
  ASSERT_TRUE(Load(v, Fixture(GetParam()))) << v.GetObjectsError();
  ExpectFixture(v, GetParam());
  // The template keeps its bitmap.
  EXPECT_NE(v.GetObjBitmap(-1), nullptr);
}

// The versions are chosen at the edges where fields appear. They are named v49, v51 and so on, so
// a failure names the stream's version.
INSTANTIATE_TEST_SUITE_P(All, VersionFixtures, ::testing::Values(49, 51, 55, 60, 61, 63, 66, 67, 73, 79, 84, 85, 87),
                         [](const ::testing::TestParamInfo<int>& i) { return "v" + std::to_string(i.param); });

// A layer with a 50x50 image and one box is set up first. Each refused load (48 and 88, one below
// and one above the range the fixtures cover) must keep that box, its handle and its rectangle,
// and must set an error text.
TEST(VersionFixtures, VersionsOutsideTheRangeAreRefusedAndTheLayerStays) {
  ASSERT_FALSE(FixtureDir().empty());
  TQuorvexVect v;
  v.GetBitmap()->Allocate(50, 50, clWhite);
  const int32_t h = v.AddNewObject(qxkBOX, {1, 2, 3, 4}, clRed, false);
  for (int ver : {48, 88}) {
    SCOPED_TRACE(ver);
    EXPECT_FALSE(Load(v, Fixture(ver)));
    EXPECT_FALSE(v.GetObjectsError().empty());
    ASSERT_EQ(v.GetObjectsCount(), 1);
    EXPECT_EQ(v.GetObjFromIndex(0), h);
    EXPECT_EQ(v.GetObjRect(h), (qx::TRect{1, 2, 3, 4}));
  }
}

// Our writer, given what the version-87 fixture holds, writes the same
// records byte for byte: one record of each kind, every field in place.
TEST(VersionFixtures, OurRecordsAreTheTablesBytes) {
  // Only the inflated record sections are compared. The header, the PNG slot bytes and the
  // compression level are not checked byte for byte. The saved stream is then loaded again and
  // must pass every version-87 expectation.
  ASSERT_FALSE(FixtureDir().empty());
  const std::vector<uint8_t> fixture = Fixture(87);
  TQuorvexVect v;
  ASSERT_TRUE(Load(v, fixture)) << v.GetObjectsError();
  const std::vector<uint8_t> ours = Save(v);
  EXPECT_EQ(InflatedRecords(ours), InflatedRecords(fixture));
  // And it reads back as written.
  TQuorvexVect again;
  ASSERT_TRUE(Load(again, ours)) << again.GetObjectsError();
  ExpectFixture(again, 87);
}

TEST(ObjectsStreamGolden, EmptyLayer) {
  TQuorvexVect v;
  const std::vector<uint8_t> s = Save(v);
  // The layout checked here: four signature bytes, the little-endian total length at 4, the scale
  // as a little-endian double at 8 to 15, the slot count at 16, the template slot's count at 20,
  // and the zlib records from 24. The size check keeps every fixed read inside the buffer.
  ASSERT_GE(s.size(), 28u);
  EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.begin() + 4), (std::vector<uint8_t>{0x51, 0x58, 0x56, 0x57}));
  EXPECT_EQ(qx::LoadLE32(s.data() + 4), s.size());
  uint64_t scale = 0;
  // Assembles the double's bit pattern from little-endian bytes, so the check does not depend on
  // the host's byte order.
  for (int k = 0; k < 8; ++k) scale |= uint64_t(s[size_t(8 + k)]) << (8 * k);
  EXPECT_EQ(scale, 0x3FF0000000000000ull);  // 1.0
  EXPECT_EQ(qx::LoadLE32(s.data() + 16), 1u);  // the template's slot ...
  EXPECT_EQ(qx::LoadLE32(s.data() + 20), 0u);  // ... with no user besides the template
  std::vector<uint8_t> records(64);
  uLongf n = records.size();
  ASSERT_EQ(uncompress(records.data(), &n, s.data() + 24, uLong(s.size() - 24)), Z_OK);
  records.resize(n);
  EXPECT_EQ(records, (std::vector<uint8_t>{0, 0, 0, 0}));

  // Loading the empty stream without append replaces the box, leaving no objects but still a
  // template bitmap.
  TQuorvexVect back;
  back.AddNewObject(qxkBOX, {0, 0, 5, 5}, clRed, false);
  EXPECT_TRUE(Load(back, s));
  EXPECT_EQ(back.GetObjectsCount(), 0);
  EXPECT_NE(back.GetObjBitmap(-1), nullptr);
}

// Every prefix of a valid stream (PNG slots; and BMP slots with an alpha
// channel) fails without touching the layer.
TEST(ObjectsStreamPrefixes, EveryPrefixFailsCleanly) {
  ASSERT_FALSE(FixtureDir().empty());
  TQuorvexVect source;
  ASSERT_TRUE(Load(source, Fixture(87)));
  // Three complete streams are tried: our own save of the version-87 fixture, and the 55 and 49
  // fixtures. Every length from 0 up to one short of the whole, the empty prefix included, must
  // fail.
  for (const std::vector<uint8_t>& whole : {Save(source), Fixture(55), Fixture(49)}) {
    TCountingVect v;
    // Sharing is switched off and checked after each failed load and after the full load, so no
    // load may change this setting.
    v.SetShareBitmaps(false);
    const int32_t h = v.AddNewObject(qxkBOX, {3, 4, 30, 40}, clRed, false);
    // Eight bytes of user data on the box must still be there, with length 8, after each failed
    // prefix.
    v.SetObjUserData(h, std::calloc(1, 8));
    v.SetObjUserDataLength(h, 8);
    TQXBitmap* templateBitmap = v.GetObjBitmap(-1);
    // The template bitmap pointer and the pool's slot count are taken once. A failed prefix must
    // neither replace the template nor leave extra slots in the pool.
    const int poolSlots = v.GetBitmapPool().Count();
    for (size_t n = 0; n < whole.size(); ++n) {
      const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + ptrdiff_t(n));
      // The counter is reset before each attempt and must stay zero, so a failing load never
      // reaches the point where it counts.
      v.updates = 0;
      ASSERT_FALSE(Load(v, prefix)) << "prefix " << n << " of " << whole.size();
      ASSERT_EQ(v.GetObjectsCount(), 1);
      ASSERT_EQ(v.GetObjRect(h), (qx::TRect{3, 4, 30, 40}));
      ASSERT_EQ(v.GetObjUserDataLength(h), 8);
      ASSERT_EQ(v.GetObjBitmap(-1), templateBitmap);
      ASSERT_EQ(v.GetBitmapPool().Count(), poolSlots);
      ASSERT_FALSE(v.GetShareBitmaps());
      ASSERT_EQ(v.updates, 0);
    }
    // After all the failures, the whole stream must still load into the same layer.
    EXPECT_TRUE(Load(v, whole)) << v.GetObjectsError();
    EXPECT_FALSE(v.GetShareBitmaps());
  }
}

}  // namespace
