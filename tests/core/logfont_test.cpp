/*
 * Checks that the font record writes a fixed 92-byte little-endian layout, reads back equal, cuts
 * face names to 31 units, and refuses a truncated record without changing the target.
 */
#include <gtest/gtest.h>

#include "core/logfont.h"

TEST(LogFont, RecordIs92BytesFieldByFieldLittleEndian) {
  TLogFont f;
  f.lfHeight = -11;
  f.lfEscapement = 900;
  f.lfWeight = 700;
  f.lfItalic = 1;
  f.SetFaceName(u"Arial");
  qx::TQXMemoryStream m;
  qx::TQXBinWriter w(m);
  f.Write(w);
  ASSERT_EQ(m.Size(), 92);
  const uint8_t* d = m.Data();
  // -11 as a 32-bit little-endian value is F5 FF FF FF, so its first and last bytes are checked.
  EXPECT_EQ(d[0], 0xF5);  // -11
  EXPECT_EQ(d[3], 0xFF);
  EXPECT_EQ(d[8], 0x84);  // 900 = 0x384
  EXPECT_EQ(d[9], 0x03);
  EXPECT_EQ(d[20], 1);    // italic
  EXPECT_EQ(d[28], 'A');
  EXPECT_EQ(d[29], 0);
  m.Seek(0);
  qx::TQXBinReader r(m);
  TLogFont g;
  ASSERT_TRUE(g.Read(r));
  EXPECT_EQ(g, f);
  EXPECT_EQ(g.FaceName(), u"Arial");
}

TEST(LogFont, FaceNameIsCutTo31UnitsAndShortRecordsFail) {
  TLogFont f;
  f.SetFaceName(std::u16string(40, u'x'));
  EXPECT_EQ(f.FaceName().size(), 31u);
  const uint8_t partial[50] = {};
  qx::TQXMemoryStream m(partial, sizeof partial);
  qx::TQXBinReader r(m);
  TLogFont g;
  g.lfHeight = 5;
  EXPECT_FALSE(g.Read(r));
  EXPECT_EQ(g.lfHeight, 5);  // untouched on failure
}
