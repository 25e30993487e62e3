// The rich text control's model and layout, with the platform's fixed fake
// font (em 20: ascent 20, descent 5, cell 25; space 5, M/W/m/w 20, other
// characters 10 wide), and the character format record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "vect/char_info.h"
#include "vect/text_control.h"

namespace {

std::shared_ptr<TQXFontMetricsCache> FakeFonts() {
  return std::make_shared<TQXFontMetricsCache>([] { return std::make_unique<qx::TQXFakeTextMeasurer>(); });
}

TQXCharInfo Format(TQXAlignment align, int32_t height = -20, TColor color = clBlack) {
  TQXCharInfo c;
  c.name = "Arial";
  c.height = height;
  c.color = color;
  c.brushColor = clWhite;
  c.brushStyle = TBrushStyle::bsClear;
  c.align = align;
  return c;
}

// A control over the fake font: default font em 20, left aligned.
struct Memo {
  TQXTextControl c{FakeFonts()};
  explicit Memo(std::u16string text, bool locked = true) {
    c.SetDefaultFont(qx::MakeLogFont(u"Arial", 20), clBlack);
    c.SetFontLocked(locked);
    c.SetContent(std::move(text), {}, {});
    c.Init();
  }
};

// Lines as (first, past last placed) pairs.
std::vector<std::pair<int, int>> LinesOf(const TQXTextControl& c) {
  std::vector<std::pair<int, int>> out;
  for (const TQXTextLine& l : c.Lines()) out.push_back({l.start, l.drawEnd});
  return out;
}

// Records what the control paints.
struct TRecordingCanvas : qx::TQXEmptyCanvas {
  struct Run {
    double x, y;
    std::u16string text;
    std::vector<double> xs;
    int32_t height;
    TColor color;
  };
  std::vector<Run> runs;
  std::vector<qx::TRect> fills, rects;
  TRecordingCanvas() : qx::TQXEmptyCanvas(std::make_unique<qx::TQXFakeTextMeasurer>()) {}
  void ExtTextOut(double x, double y, std::u16string_view t, std::span<const double> xs, const qx::TRect*) override {
    runs.push_back({x, y, std::u16string(t), std::vector<double>(xs.begin(), xs.begin() + t.size()), Font().lfHeight,
                    FontColor()});
  }
  void FillRect(const qx::TRect& r) override { fills.push_back(r); }
  void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) override { rects.push_back({x1, y1, x2, y2}); }
};

}  // namespace

// ---------------------------------------------------------------------------
// The character format record

TEST(CharInfo, BytesRoundTripFieldByFieldAndPaddingComesBackZero) {
  TQXCharInfoBytes b;
  std::mt19937 rng(5);
  for (uint8_t& v : b.Bytes) v = uint8_t(rng());
  uint8_t* p = b.Bytes.data();
  p[0] = 7, p[1] = 0, p[2] = 0, p[3] = 0;                         // refcount 7
  p[4] = 5;                                                        // "Arial"
  std::memcpy(p + 5, "Arial", 5);
  p[260] = 0xF4, p[261] = 0xFF, p[262] = 0xFF, p[263] = 0xFF;      // height -12
  p[264] = fsBold | fsUnderline;
  p[268] = 0x11, p[269] = 0x22, p[270] = 0x33, p[271] = 0x00;      // colour
  p[272] = 0xAA, p[273] = 0xBB, p[274] = 0xCC, p[275] = 0x00;      // background
  p[276] = uint8_t(TBrushStyle::bsClear);
  p[277] = qxjCenter;

  const TQXCharInfo c = TQXCharInfo::FromBytes(b);
  EXPECT_EQ(c.refcount, 7);
  EXPECT_EQ(c.name, "Arial");
  EXPECT_EQ(c.height, -12);
  EXPECT_EQ(c.style, fsBold | fsUnderline);
  EXPECT_EQ(c.color, 0x332211u);
  EXPECT_EQ(c.brushColor, 0xCCBBAAu);
  EXPECT_EQ(c.brushStyle, TBrushStyle::bsClear);
  EXPECT_EQ(c.align, qxjCenter);

  // Written back: the same fields, zeros everywhere else; read again, equal.
  const TQXCharInfoBytes out = c.ToBytes();
  for (size_t i = 0; i < TQXCharInfoBytes::kSize; ++i) {
    SCOPED_TRACE(i);
    const bool field = i < 10 || (i >= 260 && i < 265) || (i >= 268 && i < 278);
    if (field) EXPECT_EQ(out.Bytes[i], b.Bytes[i]);
    else EXPECT_EQ(out.Bytes[i], 0);
  }
  EXPECT_EQ(TQXCharInfo::FromBytes(out), c);
  EXPECT_EQ(TQXCharInfo::FromBytes(out).ToBytes(), out);
}

TEST(CharInfo, FontDescriptionBothWays) {
  TLogFont f = qx::MakeLogFont(u"Caf\u00e9 Sans", 17, true, true);
  f.lfUnderline = 1;
  const TQXCharInfo c = TQXCharInfo::FromFont(f, clRed, clBlue, TBrushStyle::bsSolid, qxjRight);
  EXPECT_EQ(c.name, "Caf\xe9 Sans");  // Windows-1252
  EXPECT_EQ(c.style, fsBold | fsItalic | fsUnderline);
  const TLogFont back = c.ToLogFont();
  EXPECT_EQ(back.FaceName(), u"Caf\u00e9 Sans");
  EXPECT_EQ(back.lfHeight, -17);
  EXPECT_EQ(back.lfWeight, qx::FW_BOLD);
  EXPECT_EQ(back.lfItalic, 1);
  EXPECT_EQ(back.lfUnderline, 1);
  EXPECT_EQ(back.lfStrikeOut, 0);
  // A name longer than the record holds keeps its first 255 bytes.
  TQXCharInfo l;
  l.SetFaceName(std::u16string(300, u'x'));
  EXPECT_EQ(l.name.size(), 255u);
  EXPECT_EQ(TQXCharInfo::FromBytes(l.ToBytes()).name, l.name);
}

// Stored counts may be anything (0 is allowed in stored copies): Init counts
// again from the indexes, so removing unreferenced records never drops one
// in use; indexes outside the list fall on record 0; bytes no enumeration
// has are made sound.
TEST(TextControl, InitRecountsFormatsFromTheIndexes) {
  struct Case {
    const char* name;
    size_t formats;
    std::vector<int32_t> storedCounts;
    std::vector<int32_t> refs;  // as stored
    size_t textLength;
    std::vector<int32_t> wantRefs;
    std::vector<int32_t> wantCounts;
    size_t afterRemoval;  // records left by RemoveUnreferenced
  };
  const Case cases[] = {
      {"stored counts of 0", 2, {0, 0}, {0, 1, 1}, 3, {0, 1, 1}, {1, 2}, 2},
      {"counts too high", 2, {50, 9}, {1, 1, 1}, 3, {1, 1, 1}, {0, 3}, 1},
      {"indexes outside the list", 2, {1, 1}, {5, -1, 1, INT32_MIN}, 4, {0, 0, 1, 0}, {3, 1}, 2},
      {"no indexes", 2, {3, 3}, {}, 3, {0, 0, 0}, {3, 0}, 1},
      {"fewer indexes than characters", 3, {0, 0, 0}, {2}, 3, {2, 0, 0}, {2, 0, 1}, 2},
      {"no formats", 0, {}, {}, 3, {0, 0, 0}, {3}, 1},
      {"empty text", 2, {4, 4}, {}, 0, {}, {0, 0}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<TQXCharInfo> formats;
    for (size_t i = 0; i < k.formats; ++i) {
      TQXCharInfo f = Format(qxjLeft, -20 - int32_t(i));
      f.refcount = k.storedCounts[i];
      formats.push_back(f);
    }
    TQXTextControl c(FakeFonts());
    c.SetContent(std::u16string(k.textLength, u'a'), formats, k.refs);
    c.Init();
    EXPECT_EQ(c.CharRef(), k.wantRefs);
    std::vector<int32_t> counts;
    for (const TQXCharInfo& f : c.CharInfo()) counts.push_back(f.refcount);
    EXPECT_EQ(counts, k.wantCounts);
    // Removing the unused records keeps every character's format.
    std::vector<int32_t> heights;
    for (int32_t r : c.CharRef()) heights.push_back(c.CharInfo()[size_t(r)].height);
    c.RemoveUnreferenced();
    EXPECT_EQ(c.CharInfo().size(), k.afterRemoval);
    for (size_t i = 0; i < heights.size(); ++i) EXPECT_EQ(c.CharInfo()[size_t(c.CharRef()[i])].height, heights[i]);
  }
}

TEST(TextControl, InitMakesStoredBytesSound) {
  TQXCharInfo f = Format(qxjLeft);
  f.align = TQXAlignment(9);
  f.brushStyle = TBrushStyle(77);
  f.style = 0xFF;
  TQXTextControl c(FakeFonts());
  c.SetContent(u"ab", {f}, {0, 0});
  c.Init();
  EXPECT_EQ(c.CharInfo()[0].align, qxjLeft);
  EXPECT_EQ(c.CharInfo()[0].brushStyle, TBrushStyle::bsSolid);
  EXPECT_EQ(c.CharInfo()[0].style, fsBold | fsItalic | fsUnderline | fsStrikeOut);
  // A text without formats gets one made of the defaults.
  TQXTextControl d(FakeFonts());
  d.SetDefaultFont(qx::MakeLogFont(u"Arial", 30), clRed);
  d.SetDefaultFontBrush(clBlue, TBrushStyle::bsSolid);
  d.SetDefaultAlign(qxjRight);
  d.SetContent(u"xyz", {}, {});
  d.Init();
  ASSERT_EQ(d.CharInfo().size(), 1u);
  EXPECT_EQ(d.CharInfo()[0].height, -30);
  EXPECT_EQ(d.CharInfo()[0].color, clRed);
  EXPECT_EQ(d.CharInfo()[0].brushColor, clBlue);
  EXPECT_EQ(d.CharInfo()[0].align, qxjRight);
  EXPECT_EQ(d.CharInfo()[0].refcount, 3);
  EXPECT_TRUE(d.InsertingCharInfo().SameFormat(d.CharInfo()[0]));
}

TEST(TextControl, FormatListSharesEqualFormats) {
  TQXFormatList l;
  const TQXCharInfo a = Format(qxjLeft), b = Format(qxjRight);
  EXPECT_EQ(l.Assign(0, a), 0);
  EXPECT_EQ(l.Assign(1, b), 1);
  EXPECT_EQ(l.Assign(2, a), 0);
  // Overwriting a character's format keeps the old record's count.
  EXPECT_EQ(l.Assign(0, b), 1);
  ASSERT_EQ(l.formats.size(), 2u);
  EXPECT_EQ(l.formats[0].refcount, 2);
  EXPECT_EQ(l.formats[1].refcount, 2);
  EXPECT_EQ(l.refs, (std::vector<int32_t>{1, 1, 0}));
}

// ---------------------------------------------------------------------------
// Layout

// 10% margins on a 200-pixel box: 200 - 20 - 20 - 2 = 158 pixels from x = 21.
TEST(TextControl, MarginsGiveTheTextArea) {
  Memo m(u"ab");
  m.c.SetMargins(10, 10, 10, 10);
  m.c.Layout(200, 100);
  EXPECT_EQ(m.c.AreaLeft(), 21);
  EXPECT_EQ(m.c.AreaTop(), 11);
  EXPECT_EQ(m.c.UsableWidth(), 158);
  EXPECT_EQ(m.c.UsableHeight(), 100 - 10 - 10 - 2);
  EXPECT_EQ(m.c.PosX(0), 21);
  EXPECT_EQ(m.c.PosX(1), 31);
  EXPECT_EQ(m.c.PosY(0), 11);
  // No margins: from (1, 1), two pixels less than the box.
  m.c.SetMargins(0, 0, 0, 0);
  m.c.Layout(200, 100);
  EXPECT_EQ(m.c.AreaLeft(), 1);
  EXPECT_EQ(m.c.UsableWidth(), 198);
}

TEST(TextControl, WrapTable) {
  struct Case {
    const char* name;
    std::u16string text;
    int32_t width;  // box width; usable = width - 2
    std::vector<std::pair<int, int>> lines;
    int32_t secondLineFirst;  // the character that starts line 2
  };
  const Case cases[] = {
      // 'a' is 10 wide: the third would end at 30, and 30 + 2 reaches 32.
      {"a right edge plus 2 reaching the width breaks", u"aaaaa", 34, {{0, 2}, {2, 4}, {4, 5}}, 2},
      {"one pixel more keeps three", u"aaaaa", 35, {{0, 3}, {3, 5}}, 3},
      {"a word longer than the line breaks inside", u"aaaaaaaaaaaaaaaaaa", 160, {{0, 15}, {15, 18}}, 15},
      {"the space at the break is skipped", u"aaaa bbbb", 70, {{0, 4}, {5, 9}}, 5},
      {"back to the last space of the line", u"aa bb ccccc", 90, {{0, 5}, {6, 11}}, 6},
      {"a line feed ends the line", u"ab\ncd", 500, {{0, 2}, {3, 5}}, 3},
      {"a line feed ends an empty line", u"\n\nx", 500, {{0, 0}, {1, 1}, {2, 3}}, 1},
      {"a space at the line start does not count", u" aaaaaaa", 60, {{0, 6}, {6, 8}}, 6},
      // Narrower than any character, even negative: one character a line.
      {"a box narrower than a character", u"abc", 5, {{0, 1}, {1, 2}, {2, 3}}, 1},
      {"margins past the box", u"ab", -40, {{0, 1}, {1, 2}}, 1},
      {"a surrogate pair stays whole", u"a\U0001F600b", 5, {{0, 1}, {1, 3}, {3, 4}}, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Memo m(k.text);
    if (k.width < 0) {
      m.c.SetMargins(60, 0, 60, 0);
      m.c.Layout(100, 400);
    } else {
      m.c.Layout(k.width, 400);
    }
    std::vector<std::pair<int, int>> lines = LinesOf(m.c);
    // The caret's empty line after a final line feed is not a wrap result.
    if (!k.text.empty() && k.text.back() != u'\n' && !lines.empty() && lines.back().first == int(k.text.size()))
      lines.pop_back();
    EXPECT_EQ(lines, k.lines);
    // Every character is placed, and line 2 starts at the area's left.
    for (int i = 0; i < int(k.text.size()); ++i) EXPECT_GE(m.c.PosX(i), 0) << i;
    EXPECT_EQ(m.c.PosX(k.secondLineFirst), m.c.AreaLeft());
    EXPECT_EQ(m.c.PosY(k.secondLineFirst), 1 + 25);
  }
}

TEST(TextControl, AlignmentTable) {
  // usable 158; "ab c" ends at 35 (its last non-space character's right
  // edge); a trailing space does not count.
  struct Case {
    TQXAlignment align;
    std::u16string text;
    double offset;
  };
  const Case cases[] = {
      {qxjLeft, u"ab c", 0},
      {qxjRight, u"ab c", 158 - 35 - 1},
      {qxjCenter, u"ab c", std::trunc((158 - 35) / 2.0)},
      {qxjRight, u"ab c  ", 158 - 35 - 1},
      {qxjCenter, u"ab", std::trunc((158 - 20) / 2.0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.align));
    Memo m(k.text);
    m.c.SetDefaultAlign(k.align);
    m.c.Layout(160, 100);
    EXPECT_EQ(m.c.Lines()[0].offset, k.offset);
    EXPECT_EQ(m.c.PosX(0), 1 + k.offset);
  }
}

// A line takes the alignment of the character before its end: the line
// feed that ends it, the last character of the last line; the empty line
// after a final line feed takes the inserting format's.
TEST(TextControl, AlignmentComesFromTheFormatBeforeTheLineEnd) {
  TQXTextControl c(FakeFonts());
  c.SetDefaultFont(qx::MakeLogFont(u"Arial", 20), clBlack);
  c.SetFontLocked(false);
  std::vector<TQXCharInfo> f = {Format(qxjLeft), Format(qxjRight), Format(qxjCenter)};
  //            a  b  LF c  d  LF
  c.SetContent(u"ab\ncd\n", f, {0, 0, 1, 2, 1, 0});
  c.Init();
  TQXCharInfo ins = Format(qxjCenter);
  c.SetInsertingCharInfo(ins);
  c.Layout(160, 200);
  ASSERT_EQ(c.Lines().size(), 3u);
  EXPECT_EQ(c.Lines()[0].offset, 158 - 20 - 1);  // right, from the line feed
  EXPECT_EQ(c.Lines()[1].offset, 0);             // left, from its line feed
  EXPECT_EQ(c.Lines()[2].offset, 79);            // centre, from the inserting format
  // Without the final line feed, 'd' (right) ends the last line.
  c.SetContent(u"ab\ncd", f, {0, 0, 1, 2, 1});
  c.Init();
  c.Layout(160, 200);
  ASSERT_EQ(c.Lines().size(), 2u);
  EXPECT_EQ(c.Lines()[1].offset, 158 - 20 - 1);
  // With the font locked, the default alignment rules every line.
  c.SetFontLocked(true);
  c.SetDefaultAlign(qxjCenter);
  c.Layout(160, 200);
  EXPECT_EQ(c.Lines()[0].offset, 69);
  EXPECT_EQ(c.Lines()[1].offset, 69);
}

TEST(TextControl, JustifySpreadsWrappedLinesOnly) {
  // usable 98: "aa aa aa" lines wrap; the last line, a line ended by a line
  // feed and a line of nothing but spaces keep their positions.
  Memo m(u"aa aa aa aa aa\naa aa\n                                  x");
  m.c.SetDefaultAlign(qxjJustify);
  m.c.Layout(100, 1000);
  const auto& L = m.c.Lines();
  ASSERT_GE(L.size(), 5u);
  // Line 1 "aa aa aa aa" wrapped: its right edge 95 spreads by 98 / 96.
  EXPECT_EQ(L[0].start, 0);
  EXPECT_EQ(L[0].drawEnd, 11);
  EXPECT_DOUBLE_EQ(L[0].stretch, 98.0 / 96.0);
  EXPECT_DOUBLE_EQ(m.c.PosX(3), 1 + 25 * 98.0 / 96.0);
  EXPECT_EQ(L[0].offset, 0);
  // "aa" ended by the line feed, then "aa aa" ended by one.
  EXPECT_TRUE(L[1].endedByLineFeed);
  EXPECT_EQ(L[1].stretch, 1.0);
  EXPECT_TRUE(L[2].endedByLineFeed);
  EXPECT_EQ(L[2].stretch, 1.0);
  // The spaces wrap into a line of their own: nothing to spread.
  bool spacesLine = false;
  for (size_t i = 3; i + 1 < L.size(); ++i) {
    bool onlySpaces = L[i].drawEnd > L[i].start;
    for (int k = L[i].start; k < L[i].drawEnd; ++k) onlySpaces = onlySpaces && m.c.Text()[size_t(k)] == u' ';
    if (!onlySpaces) continue;
    spacesLine = true;
    EXPECT_EQ(L[i].stretch, 1.0);
    for (int k = L[i].start; k < L[i].end; ++k) EXPECT_TRUE(std::isfinite(m.c.PosX(k)));
  }
  EXPECT_TRUE(spacesLine);
  EXPECT_EQ(L.back().stretch, 1.0);  // the last line
}

TEST(TextControl, LineHeightsSpacingAndIdealHeight) {
  TQXTextControl c(FakeFonts());
  c.SetFontLocked(false);
  // Line 1 mixes em 20 and em 40 (cell 50, descent 10); line 2 is em 20.
  c.SetContent(u"aB\ncd", {Format(qxjLeft, -20), Format(qxjLeft, -40)}, {0, 1, 0, 0, 0});
  c.Init();
  c.SetLineSpace(7);
  c.Layout(300, 300);
  const auto& L = c.Lines();
  ASSERT_EQ(L.size(), 2u);
  EXPECT_EQ(L[0].height, 50);
  EXPECT_EQ(L[0].descent, 10);
  EXPECT_EQ(L[0].Baseline(), 1 + 50 - 10);
  EXPECT_EQ(L[1].top, 1 + 50 + 7);
  EXPECT_EQ(c.PosY(3), 58);
  EXPECT_EQ(c.GetIdealHeight(), 58 + 25);
  // A fixed height rules every character.
  c.SetFixedHeight(30);
  c.Layout(300, 300);
  EXPECT_EQ(c.Lines()[0].height, 30);
  EXPECT_EQ(c.Lines()[1].top, 1 + 30 + 7);
}

TEST(TextControl, FormattedStringHoldsWhatFits) {
  // Lines of 25 in a box 60 high: from y = 1, two lines fit (bottom 51).
  Memo m(u"aaaa bbbb cccc\nd");
  m.c.SetWriteFormattedString(true);
  m.c.Layout(70, 60);
  EXPECT_EQ(m.c.FormattedString(), u"aaaa\r\nbbbb\r\n");
  m.c.Layout(70, 200);
  EXPECT_EQ(m.c.FormattedString(), u"aaaa\r\nbbbb\r\ncccc\r\nd\r\n");
}

// ---------------------------------------------------------------------------
// Painting

TEST(TextControl, PaintAtZoomTwoScalesPositionsAndFonts) {
  TQXTextControl c(FakeFonts());
  c.SetFontLocked(false);
  c.SetContent(u"ab cd\nef", {Format(qxjLeft, -20, clRed), Format(qxjLeft, -20, clBlue)}, {0, 0, 0, 1, 1, 0, 0, 0});
  c.Init();
  c.SetMargins(10, 10, 0, 0);
  c.Layout(200, 100);
  std::vector<double> x1(8);
  for (int i = 0; i < 8; ++i) x1[size_t(i)] = c.PosX(i);
  c.SetZoom(2);
  TRecordingCanvas rec;
  c.PaintTo(rec, 7, 9, 200, 100, false);
  // The layout itself does not change with the zoom.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c.PosX(i), x1[size_t(i)]) << i;
  // Runs: "ab " red, "cd" blue, "ef" red; each at twice its position, its
  // font twice as high, on twice the baseline.
  ASSERT_EQ(rec.runs.size(), 3u);
  const double base0 = 9 + 2 * c.Lines()[0].Baseline(), base1 = 9 + 2 * c.Lines()[1].Baseline();
  EXPECT_EQ(rec.runs[0].text, u"ab ");
  EXPECT_EQ(rec.runs[1].text, u"cd");
  EXPECT_EQ(rec.runs[2].text, u"ef");
  EXPECT_EQ(rec.runs[0].color, clRed);
  EXPECT_EQ(rec.runs[1].color, clBlue);
  EXPECT_EQ(rec.runs[0].y, base0);
  EXPECT_EQ(rec.runs[2].y, base1);
  EXPECT_EQ(base0, 9 + 2 * (11 + 20));
  for (const auto& r : rec.runs) {
    EXPECT_EQ(r.x, 7);
    EXPECT_EQ(r.height, -40);
  }
  EXPECT_EQ(rec.runs[1].xs, (std::vector<double>{2 * x1[3], 2 * x1[4]}));
  EXPECT_EQ(rec.runs[0].xs[0], 2 * 21);
  EXPECT_EQ(c.CaretX(), 2 * x1[0]);
}

TEST(TextControl, FontHeightsAreClampedAfterZoom) {
  EXPECT_EQ(QXZoomedFontHeight(-12, 2.0), -24);
  EXPECT_EQ(QXZoomedFontHeight(-12, 0.01), -1);  // never 0: that is the default size
  EXPECT_EQ(QXZoomedFontHeight(7, 0.01), 1);
  EXPECT_EQ(QXZoomedFontHeight(0, 2.0), -24);   // the 12-pixel default, zoomed
  EXPECT_EQ(QXZoomedFontHeight(INT32_MIN, 1.0), -2000);
  EXPECT_EQ(QXZoomedFontHeight(INT32_MAX, 3.0), 2000);
  EXPECT_EQ(QXZoomedFontHeight(-1500, 2.0), -2000);

  TQXTextControl c(FakeFonts());
  c.SetFontLocked(false);
  c.SetContent(u"a", {Format(qxjLeft, INT32_MIN)}, {0});
  c.Init();
  TRecordingCanvas rec;
  c.PaintTo(rec, 0, 0, 1000000, 1000000, false);
  ASSERT_FALSE(rec.runs.empty());
  for (const auto& r : rec.runs) EXPECT_EQ(r.height, -2000);
}

TEST(TextControl, PaintsBackgroundsBorderAndSelection) {
  Memo m(u"ab");
  m.c.SetDefaultFontBrush(clYellow, TBrushStyle::bsSolid);
  m.c.SetBorderPen(clRed, TPenStyle::psSolid, 1);
  m.c.SetSelection(1, 2);
  TRecordingCanvas rec;
  m.c.PaintTo(rec, 10, 20, 100, 50, false);
  // The border: inset 0 on the left and top, 1 inside the right and bottom.
  ASSERT_EQ(rec.rects.size(), 1u);
  EXPECT_EQ(rec.rects[0], (qx::TRect{10, 20, 109, 69}));
  // "a" on its background, "b" selected: inverted colours on a solid brush.
  ASSERT_EQ(rec.runs.size(), 2u);
  EXPECT_EQ(rec.runs[0].color, clBlack);
  EXPECT_EQ(rec.runs[1].color, clWhite);
  ASSERT_EQ(rec.fills.size(), 2u);
  EXPECT_EQ(rec.fills[0], (qx::TRect{11, 21, 21, 46}));  // the cell: baseline 41 - 20 .. + 5
  EXPECT_EQ(rec.fills[1], (qx::TRect{21, 21, 31, 46}));
  // A box of 1 pixel paints nothing.
  TRecordingCanvas none;
  m.c.PaintTo(none, 0, 0, 1, 50, false);
  EXPECT_TRUE(none.runs.empty() && none.rects.empty());
}

TEST(TextControl, CaretPositions) {
  Memo m(u"ab\ncd");
  struct Case {
    int32_t pos;
    double x, y;
  };
  for (const Case& k : {Case{0, 1, 1}, Case{2, 21, 1}, Case{3, 1, 26}, Case{5, 21, 26}}) {
    SCOPED_TRACE(k.pos);
    m.c.SetInsertPos(k.pos);
    m.c.Layout(200, 200);
    EXPECT_EQ(m.c.CaretX(), k.x);
    EXPECT_EQ(m.c.CaretY(), k.y);
    EXPECT_EQ(m.c.CaretH(), 25);
  }
  Memo e(u"");
  e.c.Layout(200, 200);
  EXPECT_EQ(e.c.CaretX(), 1);
  EXPECT_EQ(e.c.CaretH(), 25);
}
