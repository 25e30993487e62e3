#include "platform/logfont.h"
#include "platform/text_metrics.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>

using namespace qx;

TEST(LogFontTest, RecordIsNinetyTwoBytesFieldByField) {
  LogFont f;
  f.lfHeight = -24;
  f.lfWidth = 7;
  f.lfEscapement = 900;
  f.lfOrientation = -1;
  f.lfWeight = 700;
  f.lfItalic = 1;
  f.lfUnderline = 2;
  f.lfStrikeOut = 3;
  f.lfCharSet = 4;
  f.lfOutPrecision = 5;
  f.lfClipPrecision = 6;
  f.lfQuality = 7;
  f.lfPitchAndFamily = 0x22;
  f.SetFaceName(u"Arial");
  const auto b = f.ToBytes();
  ASSERT_EQ(b.size(), 92u);
  const uint8_t head[] = {0xE8, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0, 0x84, 3, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
                          0xBC, 2, 0, 0, 1, 2, 3, 4, 5, 6, 7, 0x22, 'A', 0, 'r', 0};
  for (size_t i = 0; i < sizeof head; ++i) EXPECT_EQ(b[i], head[i]) << i;
  EXPECT_EQ(b[28 + 10], 0);  // NUL after "Arial"
  EXPECT_EQ(LogFont::FromBytes(b.data()), f);

  TQXMemoryStream ms;
  TQXBinWriter w(ms);
  f.Write(w);
  EXPECT_EQ(ms.Size(), 92);
  ms.Seek(0);
  TQXBinReader r(ms);
  LogFont g;
  EXPECT_TRUE(g.Read(r));
  EXPECT_EQ(g, f);
  // A short stream fails and leaves the record alone.
  TQXMemoryStream shortStream(b.data(), 91);
  TQXBinReader r2(shortStream);
  LogFont h;
  EXPECT_FALSE(h.Read(r2));
  EXPECT_EQ(h, LogFont{});
}

TEST(LogFontTest, FaceNameAlwaysTerminated) {
  LogFont f;
  f.SetFaceName(std::u16string(40, u'x'));
  EXPECT_EQ(f.FaceName().size(), 31u);
  EXPECT_EQ(f.lfFaceName[31], 0);
  // A stored record without a NUL still gives a bounded name.
  std::array<uint8_t, 92> raw{};
  for (size_t i = 28; i < 92; i += 2) raw[i] = 'y';
  EXPECT_EQ(LogFont::FromBytes(raw.data()).FaceName(), std::u16string(32, u'y'));
}

TEST(LogFontTest, QFontMapping) {
  struct Case {
    int32_t height;
    int expectPx;
  };
  // Liberation Sans (Arial's metrics): ascent 1854 + descent 434 over 2048 units,
  // so a cell of 27 pixels holds a 24-pixel em (27 * 2048 / 2288 = 24.17).
  const Case cases[] = {{-11, 11}, {-24, 24}, {27, 24}, {13, 12}, {0, 12}, {-100000, 16384}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    LogFont lf = MakeLogFont(u"Arial", 1);
    lf.lfHeight = c.height;
    EXPECT_EQ(LogFontToQFont(lf).pixelSize(), c.expectPx);
  }
  LogFont lf = MakeLogFont(u"Arial", 12, true, true);
  lf.lfUnderline = 1;
  lf.lfStrikeOut = 1;
  QFont f = LogFontToQFont(lf);
  EXPECT_TRUE(f.bold());
  EXPECT_TRUE(f.italic());
  EXPECT_TRUE(f.underline());
  EXPECT_TRUE(f.strikeOut());
  EXPECT_EQ(QFontInfo(f).family(), QString("Liberation Sans"));
  lf.lfWeight = 400;
  EXPECT_FALSE(LogFontToQFont(lf).bold());
  const LogFont back = QFontToLogFont(LogFontToQFont(MakeLogFont(u"Arial", 17, true)));
  EXPECT_EQ(back.lfHeight, -17);
  EXPECT_EQ(back.lfWeight, 700);
}

// Text extents of "Arial" (metric-compatible Liberation Sans) against the
// face's published advances (units of 1/2048 em): with outlines fitted only
// vertically a line is within one pixel of them; fitted fully (the default),
// each advance is a whole pixel within one of its published width, and a
// line is the sum of its advances.
TEST(TextMetricsTest, ArialExtentsMatchPublishedAdvances) {
  struct THintingScope {
    TQXTextHinting before = TextHinting();
    ~THintingScope() { SetTextHinting(before); }
  } restore;
  struct Glyph {
    char16_t ch;
    int adv;
  };
  const Glyph table[] = {{u'H', 1479}, {u'e', 1139}, {u'l', 455}, {u'o', 1139}, {u' ', 569},
                         {u'W', 1933}, {u'r', 682},  {u'd', 1139}, {u'm', 1706}, {u'i', 455},
                         {u'A', 1366}, {u'T', 1251}, {u'1', 1139}, {u'.', 569}, {u'c', 1024}};
  auto published = [&](std::u16string_view s, int em) {
    double units = 0;
    for (char16_t ch : s)
      for (const Glyph& g : table)
        if (g.ch == ch) units += g.adv;
    return units * em / 2048.0;
  };
  const std::u16string samples[] = {u"Hello World", u"mimic", u"AT 1.1", u"Hello World Hello World"};
  SetTextHinting(TQXTextHinting::Full);
  for (int em : {11, 24}) {
    TQXQtTextMeasurer m(MakeLogFont(u"Arial", em));
    for (const Glyph& g : table) {
      SCOPED_TRACE(testing::Message() << em << " " << char(g.ch));
      const double a = m.Advance(g.ch);
      EXPECT_EQ(a, std::round(a));
      EXPECT_NEAR(a, g.adv * em / 2048.0, 1.0);
    }
    for (const auto& s : samples) {
      double sum = 0;
      for (char16_t ch : s) sum += m.Advance(ch);
      EXPECT_EQ(m.TextExtent(s).cx, sum);
    }
  }
  SetTextHinting(TQXTextHinting::Vertical);
  for (int em : {11, 24}) {
    TQXQtTextMeasurer m(MakeLogFont(u"Arial", em));
    for (const auto& s : samples) {
      SCOPED_TRACE(testing::Message() << em << " " << std::string(s.begin(), s.end()));
      EXPECT_NEAR(m.TextExtent(s).cx, published(s, em), 1.0);
    }
    EXPECT_NEAR(m.Advance(u'W'), 1933.0 * em / 2048, 0.5);
    const TQXFontMetrics fm = m.Metrics();
    // Ascent and descent as whole pixels rounded up, as the platform reports them.
    EXPECT_EQ(fm.Ascent, int(std::ceil(1854.0 * em / 2048)));
    EXPECT_EQ(fm.Descent, int(std::ceil(434.0 * em / 2048)));
    EXPECT_EQ(fm.Height, fm.Ascent + fm.Descent);
    EXPECT_EQ(fm.InternalLeading, fm.Height - em);
    EXPECT_EQ(m.TextExtent(u"x").cy, fm.Height);
  }
}

TEST(TextMetricsTest, FakeFontIsFixed) {
  TQXFakeTextMeasurer m(MakeLogFont(u"whatever", 16));
  EXPECT_EQ(m.TextExtent(u"ab c"), (TQXTextSize{8 + 8 + 4 + 8, 20}));
  EXPECT_EQ(m.Metrics().InternalLeading, 4);
  LogFont bold = MakeLogFont(u"whatever", 16, true);
  m.SetFont(bold);
  EXPECT_EQ(m.TextExtent(u"Mx").cx, 17 + 9);
  LogFont cell;
  cell.lfHeight = 20;  // cell height: em 16
  m.SetFont(cell);
  EXPECT_EQ(m.EmSize(), 16);
}
