// The memo editor driven as a user drives it: keys, characters, mouse and
// input-method text fed to its window over the fake backend, with the fixed
// fake font (em 20: cell 25 high; space 5, M/W/m/w 20, every other
// character 10 wide). Without margins the text starts at (1, 1) and a line
// is 25 pixels high.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/global_settings.h"
#include "platform/caret.h"
#include "platform/clipboard.h"
#include "platform/fake_control.h"
#include "bitmap/bitmap.h"
#include "platform/services.h"
#include "vect/char_info.h"
#include "vect/memo_editor.h"
#include "vect/text_control.h"

using qx::TShiftState;

namespace {

std::shared_ptr<TQXFontMetricsCache> FakeFonts() {
  return std::make_shared<TQXFontMetricsCache>([] { return std::make_unique<qx::TQXFakeTextMeasurer>(); });
}

TQXCharInfo Format(int32_t height, TFontStyles style = 0, TColor color = clBlack) {
  TQXCharInfo c;
  c.name = "Arial";
  c.height = height;
  c.style = style;
  c.color = color;
  c.brushColor = clWhite;
  c.brushStyle = TBrushStyle::bsClear;
  return c;
}

// An editor window of W x H over a text, focused, with a private clipboard
// and the beeps counted.
struct Editor {
  TQXTextControl text{FakeFonts()};
  qx::TQXFakeBackend* fake = nullptr;
  std::unique_ptr<TQXMemoEditor> window;
  int beeps = 0;
  qx::TQXFakeClipboard* clip = nullptr;

  explicit Editor(std::u16string t, int32_t W = 200, int32_t H = 200, std::vector<TQXCharInfo> formats = {},
                  std::vector<int32_t> refs = {}) {
    auto cb = std::make_unique<qx::TQXFakeClipboard>();
    clip = cb.get();
    qx::SetClipboard(std::move(cb));
    qx::SetBeepHook([this] { ++beeps; });
    text.SetDefaultFont(qx::MakeLogFont(u"Arial", 20), clBlack);
    text.SetContent(std::move(t), std::move(formats), std::move(refs));
    text.Init();
    auto be = std::make_unique<qx::TQXFakeBackend>(0, 0);
    fake = be.get();
    window = std::make_unique<TQXMemoEditor>(text, std::move(be));
    window->SetVisible(true);
    window->Place({0, 0}, W, H);
    window->SetFocus();
  }
  ~Editor() {
    qx::SetBeepHook(nullptr);
    qx::SetClipboard(nullptr);
  }
  void Key(uint16_t vk, TShiftState s = 0, char16_t ch = 0) { fake->KeyDown(vk, s, ch); }
  void Type(std::u16string_view s) {
    for (char16_t c : s) {
      if (c == u'\n') Key(qx::VK_RETURN, 0, u'\r');
      else Key(0, 0, c);
    }
  }
  void Caret(int32_t pos) {
    text.SetSelection(pos, pos);
    text.SetInsertPos(pos);
  }
  std::pair<int32_t, int32_t> Sel() const { return {text.GetSelStart(), text.GetSelStop()}; }
  int32_t HeightOf(int32_t i) const { return text.CharInfo()[size_t(text.CharRef()[size_t(i)])].height; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Where the caret is

TEST(MemoEditor, CaretPositionsAndHitTest) {
  // "ab cd" then a line feed, then "efg": a b space c d at 1, 11, 21, 26,
  // 36; the line ends at 46; e f g at 1, 11, 21 on the line at 26.
  Editor e(u"ab cd\nefg");
  struct CaretCase {
    int32_t pos;
    double x, y;
  };
  for (const CaretCase& k : {CaretCase{0, 1, 1}, {2, 21, 1}, {3, 26, 1}, {5, 46, 1}, {6, 1, 26}, {9, 31, 26}}) {
    SCOPED_TRACE(k.pos);
    e.Caret(k.pos);
    e.text.EnsureLayout();
    EXPECT_EQ(e.text.CaretX(), k.x);
    EXPECT_EQ(e.text.CaretY(), k.y);
    EXPECT_EQ(e.text.CaretH(), 25);
  }
  struct HitCase {
    double x, y;
    int32_t pos;
  };
  const HitCase hits[] = {
      {-5, -5, 0},   // above and left of everything: the start
      {0, 5, 0},     {9, 5, 0},     // up to a character's x - 1 the caret stays before it
      {10, 5, 1},    {20, 10, 2},   // on 'b' and on the space
      {100, 10, 5},  // past the end of the first line: before its line feed
      {5, 30, 6},    {100, 40, 9},  // the second line, and past its end: the end of the text
      {25, 500, 8},  // below every line: the last one
  };
  for (const HitCase& k : hits) {
    SCOPED_TRACE(testing::Message() << k.x << "," << k.y);
    EXPECT_EQ(e.text.HitTest(k.x, k.y), k.pos);
  }
  // Zoomed, the same points twice as far away.
  e.text.SetZoom(2.0);
  e.window->Changed();
  EXPECT_EQ(e.text.HitTest(20, 10), 1);
  EXPECT_EQ(e.text.HitTest(12, 60), 6);
  e.Caret(2);
  e.text.EnsureLayout();
  EXPECT_EQ(e.text.CaretX(), 42);
  EXPECT_EQ(e.text.CaretH(), 50);
}

TEST(MemoEditor, CaretIsDrawnBlinksAndGoesWithTheFocus) {
  Editor e(u"ab");
  e.Caret(1);
  e.Key(qx::VK_RIGHT);  // the caret follows the text's caret after every key
  const qx::TRect r = e.window->Caret().Rect();
  EXPECT_EQ(r.Left, 21);
  EXPECT_EQ(r.Top, 1);
  EXPECT_EQ(r.Height(), 25);
  EXPECT_TRUE(e.window->Caret().On());
  e.fake->ProcessPaint();
  // Drawn inverted over the white background: black.
  EXPECT_EQ(e.fake->Pixel(21, 10), clBlack);
  const uint32_t half = qx::TQXCaret::BlinkTime();
  ASSERT_GT(half, 0u);
  e.fake->AdvanceTime(half);
  EXPECT_FALSE(e.window->Caret().On());
  e.fake->ProcessPaint();
  EXPECT_EQ(e.fake->Pixel(21, 10), clWhite);
  // Typing brings it back at once.
  e.Type(u"x");
  EXPECT_TRUE(e.window->Caret().On());
  EXPECT_EQ(e.window->Caret().Rect().Left, 31);
  // Input methods are told where it is.
  EXPECT_TRUE(e.fake->InputMethodOn());
  EXPECT_EQ(e.window->InputMethodState().CursorRect, e.window->Caret().Rect());
  e.fake->Focus(false);
  EXPECT_FALSE(e.window->Caret().Exists());
}

// ---------------------------------------------------------------------------
// Keys

TEST(MemoEditor, NavigationKeysAndShiftSelection) {
  // Lines "abcd", "ab", "abcdef": a b c d at 1, 11, 21, 31 on each line.
  const std::u16string text = u"abcd\nab\nabcdef";
  struct Case {
    const char* name;
    int32_t from;
    std::vector<std::pair<uint16_t, TShiftState>> keys;
    int32_t caret;
    std::pair<int32_t, int32_t> sel;
  };
  using K = std::pair<uint16_t, TShiftState>;
  const TShiftState S = qx::ssShift, C = qx::ssCtrl;
  const Case cases[] = {
      {"Home", 2, {K{qx::VK_HOME, 0}}, 0, {0, 0}},
      {"End stops before the line feed", 1, {K{qx::VK_END, 0}}, 4, {0, 0}},
      {"End of the last line is the text's end", 9, {K{qx::VK_END, 0}}, 14, {0, 0}},
      {"Ctrl+Home", 12, {K{qx::VK_HOME, C}}, 0, {0, 0}},
      {"Ctrl+End", 1, {K{qx::VK_END, C}}, 14, {0, 0}},
      {"Left and Right", 5, {K{qx::VK_LEFT, 0}, K{qx::VK_LEFT, 0}, K{qx::VK_RIGHT, 0}}, 4, {0, 0}},
      {"Left at the start stays", 0, {K{qx::VK_LEFT, 0}}, 0, {0, 0}},
      {"Up to the nearest x", 12, {K{qx::VK_UP, 0}}, 7, {0, 0}},
      {"Down to the nearest x", 2, {K{qx::VK_DOWN, 0}, K{qx::VK_DOWN, 0}}, 10, {0, 0}},
      {"Up on the first line stays", 3, {K{qx::VK_UP, 0}}, 3, {0, 0}},
      {"Down on the last line stays", 10, {K{qx::VK_DOWN, 0}}, 10, {0, 0}},
      {"Shift+Right selects", 1, {K{qx::VK_RIGHT, S}, K{qx::VK_RIGHT, S}}, 3, {1, 3}},
      {"Shift+Left back past the anchor", 1,
       {K{qx::VK_RIGHT, S}, K{qx::VK_RIGHT, S}, K{qx::VK_LEFT, S}, K{qx::VK_LEFT, S}, K{qx::VK_LEFT, S}},
       0, {0, 1}},
      {"Shift+End then Shift+Down", 1, {K{qx::VK_END, S}, K{qx::VK_DOWN, S}}, 7, {1, 7}},
      {"a move without Shift drops the selection", 1, {K{qx::VK_END, S}, K{qx::VK_RIGHT, 0}}, 5, {0, 0}},
      {"Ctrl+Shift+End", 6, {K{qx::VK_END, C | S}}, 14, {6, 14}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Editor e(text);
    e.Caret(k.from);
    for (const auto& [vk, s] : k.keys) e.Key(vk, s);
    EXPECT_EQ(e.text.GetInsertPos(), k.caret);
    EXPECT_EQ(e.Sel(), k.sel);
    EXPECT_EQ(e.text.Text(), text);
  }
}

TEST(MemoEditor, WordsAndCharactersBeyondTheBasicPlane) {
  Editor e(u"one two  three");
  e.Key(qx::VK_RIGHT, qx::ssCtrl);
  EXPECT_EQ(e.text.GetInsertPos(), 4);
  e.Key(qx::VK_RIGHT, qx::ssCtrl);
  EXPECT_EQ(e.text.GetInsertPos(), 9);
  e.Key(qx::VK_LEFT, qx::ssCtrl);
  EXPECT_EQ(e.text.GetInsertPos(), 4);
  e.Key(qx::VK_LEFT, qx::ssCtrl);
  EXPECT_EQ(e.text.GetInsertPos(), 0);
  // A pair is one character to the arrows, Backspace and Delete.
  Editor p(u"a\U0001F600b");
  p.Caret(1);
  p.Key(qx::VK_RIGHT);
  EXPECT_EQ(p.text.GetInsertPos(), 3);
  p.Key(qx::VK_BACK);
  EXPECT_EQ(p.text.Text(), u"ab");
  p.Type(u"\U0001F600");
  p.Key(qx::VK_LEFT);
  p.Key(qx::VK_DELETE);
  EXPECT_EQ(p.text.Text(), u"ab");
}

TEST(MemoEditor, TypingReplacesTheSelectionAndEnterBreaksTheLine) {
  Editor e(u"hello world");
  e.Caret(6);
  e.Key(qx::VK_END, qx::ssShift);
  e.Type(u"there\nnext");
  EXPECT_EQ(e.text.Text(), u"hello there\nnext");
  EXPECT_EQ(e.text.GetInsertPos(), 16);
  e.Key(qx::VK_BACK);
  e.Key(qx::VK_HOME);
  e.Key(qx::VK_DELETE);
  EXPECT_EQ(e.text.Text(), u"hello there\nex");
  // Control characters and DEL type nothing.
  e.Type(std::u16string(u"\x01\x7F", 2));
  EXPECT_EQ(e.text.Text(), u"hello there\nex");
  // Every character typed got the inserting format's record.
  for (int32_t i = 0; i < e.text.TextLength(); ++i) EXPECT_EQ(e.HeightOf(i), -20);
}

TEST(MemoEditor, OverwriteReplacesUpToTheEndThenAppends) {
  Editor e(u"abc\nd");
  e.Key(qx::VK_INSERT);
  EXPECT_FALSE(e.text.GetInsMode());
  e.Caret(1);
  e.Type(u"XY");
  EXPECT_EQ(e.text.Text(), u"aXY\nd");
  // At a line feed, and at the end of the text, characters go in.
  e.Type(u"Z");
  EXPECT_EQ(e.text.Text(), u"aXYZ\nd");
  e.Caret(6);
  e.Type(u"ef");
  EXPECT_EQ(e.text.Text(), u"aXYZ\ndef");
  // A selection is replaced, as in insert mode.
  e.text.SetSelection(0, 4);
  e.text.SetInsertPos(4);
  e.Type(u"q");
  EXPECT_EQ(e.text.Text(), u"q\ndef");
  e.Key(qx::VK_INSERT);
  EXPECT_TRUE(e.text.GetInsMode());
  // With the length at its limit, overwriting still fits; appending does not.
  Editor f(u"abc");
  f.text.SetMaxLength(3);
  f.Key(qx::VK_INSERT);
  f.Caret(1);
  f.Type(u"X");
  EXPECT_EQ(f.text.Text(), u"aXc");
  EXPECT_EQ(f.beeps, 0);
  f.Caret(3);
  f.Type(u"Y");
  EXPECT_EQ(f.text.Text(), u"aXc");
  EXPECT_EQ(f.beeps, 1);
}

TEST(MemoEditor, MaximumLengthHoldsForTypingPasteEnterAndInputMethods) {
  struct Case {
    const char* name;
    std::u16string start;
    int32_t caret;
    std::pair<int32_t, int32_t> sel;
    std::function<void(Editor&)> act;
    std::u16string want;
    int beeps;
  };
  const Case cases[] = {
      {"typing up to the limit", u"abc", 3, {3, 3}, [](Editor& e) { e.Type(u"d"); }, u"abcd", 0},
      {"typing past it", u"abcd", 4, {4, 4}, [](Editor& e) { e.Type(u"ef"); }, u"abcd", 2},
      {"typing over a selection fits", u"abcd", 4, {1, 3}, [](Editor& e) { e.Type(u"X"); }, u"aXd", 0},
      {"Enter past it", u"abcd", 2, {2, 2}, [](Editor& e) { e.Key(qx::VK_RETURN, 0, u'\r'); }, u"abcd", 1},
      {"paste cut to what fits", u"ab", 2, {2, 2},
       [](Editor& e) {
         qx::TQXClipboardData d;
         d.Text = u"xyz";
         e.clip->SetData(d);
         e.Key('V', qx::ssCtrl);
       },
       u"abxy", 1},
      {"paste never splits a pair", u"abc", 3, {3, 3},
       [](Editor& e) {
         qx::TQXClipboardData d;
         d.Text = u"\U0001F600";
         e.clip->SetData(d);
         e.Key('V', qx::ssCtrl);
       },
       u"abc", 1},
      {"input-method text cut to what fits", u"ab", 0, {0, 0},
       [](Editor& e) {
         qx::TQXInputMethodEvent im;
         im.Commit = u"日本語";
         e.fake->InputMethod(im);
       },
       u"日本ab", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Editor e(k.start);
    e.text.SetMaxLength(4);
    e.text.SetSelection(k.sel.first, k.sel.second);
    e.text.SetInsertPos(k.caret);
    k.act(e);
    EXPECT_EQ(e.text.Text(), k.want);
    EXPECT_EQ(e.beeps, k.beeps);
  }
}

TEST(MemoEditor, ShiftF1AndF2StepTheHeightNeverToZero) {
  struct Case {
    int32_t height;
    uint16_t key;
    int32_t want;
  };
  const Case cases[] = {
      {-12, qx::VK_F2, -13}, {-12, qx::VK_F1, -11}, {12, qx::VK_F2, 13}, {12, qx::VK_F1, 11},
      {1, qx::VK_F1, 1},     {-1, qx::VK_F1, -1},   {0, qx::VK_F2, -13}, {INT_MIN + 1, qx::VK_F2, INT_MIN + 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.height << (k.key == qx::VK_F2 ? " F2" : " F1"));
    Editor e(u"abc", 200, 200, {Format(k.height)}, {0, 0, 0});
    e.text.SetInsertingCharInfo(Format(k.height));
    e.text.SetSelection(1, 3);
    e.text.SetInsertPos(3);
    e.Key(k.key, qx::ssShift);
    EXPECT_EQ(e.HeightOf(0), k.height);  // outside the selection
    EXPECT_EQ(e.HeightOf(1), k.want);
    EXPECT_EQ(e.HeightOf(2), k.want);
    EXPECT_EQ(e.text.InsertingCharInfo().height, k.want);
  }
  // Without Shift the keys do nothing to the text.
  Editor e(u"abc", 200, 200, {Format(-12)}, {0, 0, 0});
  e.text.SetSelection(0, 3);
  e.Key(qx::VK_F2);
  EXPECT_EQ(e.HeightOf(0), -12);
}

TEST(MemoEditor, ShortcutsComeFromTheGlobalSettings) {
  Editor e(u"abc\ndef");
  e.text.SetSelection(0, 2);
  e.Key('B', qx::ssCtrl);
  EXPECT_TRUE(e.text.CharInfo()[size_t(e.text.CharRef()[0])].style & fsBold);
  EXPECT_FALSE(e.text.CharInfo()[size_t(e.text.CharRef()[2])].style & fsBold);
  // Bold again: from the first selected character's state, off.
  e.Key('B', qx::ssCtrl);
  EXPECT_FALSE(e.text.CharInfo()[size_t(e.text.CharRef()[1])].style & fsBold);
  // Alignment goes to every character of the caret's line.
  e.Caret(5);
  e.Key('E', qx::ssCtrl);
  for (int32_t i = 0; i < 7; ++i)
    EXPECT_EQ(e.text.CharInfo()[size_t(e.text.CharRef()[size_t(i)])].align, i < 4 ? qxjLeft : qxjCenter) << i;
  // A remapped shortcut: Ctrl+K for italic, and Ctrl+I no longer.
  auto& table = QXGlobalSettings().MemoShortCuts;
  const auto saved = table;
  table[qxsITALIC] = qx::scCtrl | 'K';
  e.text.SetSelection(0, 3);
  e.Key('I', qx::ssCtrl);
  EXPECT_FALSE(e.text.CharInfo()[size_t(e.text.CharRef()[0])].style & fsItalic);
  e.Key('K', qx::ssCtrl);
  EXPECT_TRUE(e.text.CharInfo()[size_t(e.text.CharRef()[0])].style & fsItalic);
  table = saved;
  // The font dialog applies to the selection and to what is typed next;
  // a locked font opens no dialog.
  int dialogs = 0;
  qx::SetFontDialogHook([&](qx::LogFont& lf, TColor& c) {
    ++dialogs;
    lf = qx::MakeLogFont(u"Courier New", 30);
    c = clRed;
    return true;
  });
  e.Key('F', qx::ssCtrl);
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(e.text.CharInfo()[size_t(e.text.CharRef()[1])].name, "Courier New");
  EXPECT_EQ(e.text.CharInfo()[size_t(e.text.CharRef()[1])].color, clRed);
  EXPECT_EQ(e.text.InsertingCharInfo().height, -30);
  e.text.SetFontLocked(true);
  e.Key('F', qx::ssCtrl);
  EXPECT_EQ(dialogs, 1);
  qx::SetFontDialogHook(nullptr);
}

// ---------------------------------------------------------------------------
// Mouse

TEST(MemoEditor, MouseSelectsByDragShiftClickAndDoubleClick) {
  Editor e(u"one two three");
  int moved = 0;
  e.text.OnCursorMoved = [&] { ++moved; };
  // "one" at 1, 11, 21; a space at 31; "two" at 36, 46 (w is 20 wide),
  // 66; a space at 76; "three" from 81.
  e.fake->MouseDown(qx::TMouseButton::mbLeft, 12, 10);
  e.fake->MouseMove(40, 10);
  e.fake->MouseMove(70, 12);
  e.fake->MouseUp(qx::TMouseButton::mbLeft, 70, 12);
  EXPECT_EQ(e.Sel(), (std::pair<int32_t, int32_t>{1, 6}));
  EXPECT_EQ(moved, 3);
  e.fake->MouseDown(qx::TMouseButton::mbLeft, 85, 10, qx::ssShift);
  e.fake->MouseUp(qx::TMouseButton::mbLeft, 85, 10, qx::ssShift);
  EXPECT_EQ(e.Sel(), (std::pair<int32_t, int32_t>{1, 8}));
  e.fake->MouseDown(qx::TMouseButton::mbLeft, 45, 10, 0, true);
  e.fake->MouseUp(qx::TMouseButton::mbLeft, 45, 10);
  EXPECT_EQ(e.Sel(), (std::pair<int32_t, int32_t>{4, 7}));
  // Selected characters are drawn inverted: white on black.
  e.fake->ProcessPaint();
  int dark = 0;
  for (int x = 36; x < 76; ++x)
    for (int y = 2; y < 25; ++y) dark += e.fake->Pixel(x, y) == clBlack;
  EXPECT_GT(dark, 200);
}

// ---------------------------------------------------------------------------
// Clipboard

TEST(MemoEditor, FormattedCopyAndPasteKeepEachCharactersFormat) {
  const TQXCharInfo bold = Format(-20, fsBold, clRed), plain = Format(-14);
  Editor e(u"ab\ncd", 200, 200, {bold, plain}, {0, 0, 1, 1, 0});
  e.text.SetSelection(1, 5);
  e.Key('C', qx::ssCtrl);
  ASSERT_TRUE(e.clip->GetText());
  EXPECT_EQ(*e.clip->GetText(), u"b\r\ncd");
  const auto block = e.clip->GetBytes(kQXTextMemoFormat);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->size(), 5u * 2 + 4 * 280);
  qx::TQXClipboardData d;
  d.Text = e.clip->GetText();
  d.Formats[kQXTextMemoFormat] = *block;

  // Another memo (with a clipboard of its own holding what was copied).
  Editor f(u"XY", 200, 200, {plain}, {0, 0});
  f.clip->SetData(d);
  f.Caret(1);
  f.Key('V', qx::ssCtrl);
  EXPECT_EQ(f.text.Text(), u"Xb\ncdY");
  const TQXCharInfo want[] = {plain, bold, plain, plain, bold, plain};
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(f.text.CharInfo()[size_t(f.text.CharRef()[size_t(i)])].SameFormat(want[i])) << i;
  // Plain text takes the inserting format; carriage returns and NULs go.
  qx::TQXClipboardData p;
  p.Text = std::u16string(u"1\r\n2\0" u"3", 6);
  f.clip->SetData(p);
  f.text.SetInsertingCharInfo(Format(-30));
  f.Caret(0);
  f.Key('V', qx::ssCtrl);
  EXPECT_EQ(f.text.Text(), u"1\n23Xb\ncdY");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.HeightOf(i), -30) << i;
  // Cut leaves the selection on the clipboard and takes it from the text.
  f.text.SetSelection(0, 4);
  f.Key('X', qx::ssCtrl);
  EXPECT_EQ(f.text.Text(), u"Xb\ncdY");
  EXPECT_EQ(*f.clip->GetText(), u"1\r\n23");
  // Without a selection copy leaves the clipboard alone.
  const int changes = f.clip->Changes();
  f.Key('C', qx::ssCtrl);
  EXPECT_EQ(f.clip->Changes(), changes);
}

TEST(MemoEditor, HostileTextMemoBlocksFallBackToPlainText) {
  auto units = [](std::u16string_view t, bool nul) {
    std::vector<uint8_t> b;
    for (char16_t c : t) {
      b.push_back(uint8_t(c));
      b.push_back(uint8_t(c >> 8));
    }
    if (nul) b.insert(b.end(), {0, 0});
    return b;
  };
  auto withRecords = [&](std::u16string_view t, size_t records, size_t extraBytes = 0) {
    std::vector<uint8_t> b = units(t, true);
    TQXCharInfo f = Format(-20, fsItalic);
    for (size_t i = 0; i < records; ++i) {
      const TQXCharInfoBytes r = f.ToBytes();
      b.insert(b.end(), r.Bytes.begin(), r.Bytes.end());
    }
    b.insert(b.end(), extraBytes, 0xEE);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    std::u16string want;  // pasted into an empty memo
  };
  std::vector<uint8_t> oneShort = withRecords(u"ab", 2);
  oneShort.pop_back();
  const Case cases[] = {
      {"empty block", {}, u"plain"},
      {"no NUL", units(u"abc", false), u"plain"},
      {"a NUL split across the end", {'a', 0, 0}, u"plain"},
      {"no records", units(u"ab", true), u"plain"},
      {"one byte short of the records", oneShort, u"plain"},
      {"a record too few", withRecords(u"ab", 1), u"plain"},
      {"sound", withRecords(u"ab", 2), u"ab"},
      {"room to spare after the records", withRecords(u"ab", 2, 17), u"ab"},
      {"empty text", withRecords(u"", 0), u""},
      {"carriage returns dropped with their records", withRecords(u"a\r\nb", 4), u"a\nb"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Editor e(u"");
    qx::TQXClipboardData d;
    d.Text = u"plain";
    d.Formats[kQXTextMemoFormat] = k.block;
    e.clip->SetData(d);
    e.Key('V', qx::ssCtrl);
    EXPECT_EQ(e.text.Text(), k.want);
    if (k.want != u"plain") {
      for (int32_t i = 0; i < e.text.TextLength(); ++i)
        EXPECT_EQ(e.text.CharInfo()[size_t(e.text.CharRef()[size_t(i)])].style, fsItalic);
    }
  }
  // Records with values no format has are made sound before use.
  TQXCharInfoBytes wild;
  std::memset(wild.Bytes.data(), 0xFF, wild.Bytes.size());
  std::vector<uint8_t> block = units(u"z", true);
  block.insert(block.end(), wild.Bytes.begin(), wild.Bytes.end());
  std::u16string t;
  std::vector<TQXCharInfo> f;
  ASSERT_TRUE(QXDecodeTextMemo(block, t, f));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].refcount, 0);
  EXPECT_EQ(f[0].align, qxjLeft);
  EXPECT_EQ(f[0].brushStyle, TBrushStyle::bsSolid);
  EXPECT_EQ(f[0].style, fsBold | fsItalic | fsUnderline | fsStrikeOut);
  EXPECT_EQ(f[0].name.size(), 255u);
}

// ---------------------------------------------------------------------------
// Input methods

TEST(MemoEditor, InputMethodPreeditIsShownAndCommitInserts) {
  Editor e(u"ab");
  e.Caret(1);
  e.Key(qx::VK_RIGHT);
  e.Key(qx::VK_LEFT);
  const int updates = e.fake->InputMethodUpdates();
  const qx::TRect before = e.window->Caret().Rect();
  qx::TQXInputMethodEvent pre;
  pre.Preedit = u"にほ";
  pre.PreeditCursor = 1;
  e.fake->InputMethod(pre);
  // Composing changes nothing in the text; it is shown at the caret and the
  // caret stands inside it.
  EXPECT_EQ(e.text.Text(), u"ab");
  EXPECT_EQ(e.window->Preedit(), u"にほ");
  EXPECT_GT(e.window->Caret().Rect().Left, before.Left);
  EXPECT_GT(e.fake->InputMethodUpdates(), updates);
  e.fake->ProcessPaint();
  int ink = 0;
  for (int x = 11; x < 60; ++x)
    for (int y = 1; y < 30; ++y) ink += e.fake->Pixel(x, y) != clWhite;
  EXPECT_GT(ink, 20);
  qx::TQXInputMethodEvent commit;
  commit.Commit = u"日本";
  e.fake->InputMethod(commit);
  EXPECT_EQ(e.text.Text(), u"a日本b");
  EXPECT_EQ(e.text.GetInsertPos(), 3);
  EXPECT_TRUE(e.window->Preedit().empty());
  // Committed text beyond the basic plane arrives whole; control
  // characters other than line feeds do not go in.
  commit.Commit = u"\U0001F600\t\n";
  e.fake->InputMethod(commit);
  EXPECT_EQ(e.text.Text(), u"a日本\U0001F600\nb");
  // A composition left unfinished goes with the focus.
  e.fake->InputMethod(pre);
  e.fake->Focus(false);
  EXPECT_TRUE(e.window->Preedit().empty());
}

TEST(MemoEditor, AutoSizeGrowsTheBoxAsLinesAreAdded) {
  Editor e(u"a", 100, 30);
  e.text.SetAutoSize(true);
  e.window->Changed();
  EXPECT_EQ(e.window->BoxHeight(), 30);
  e.Caret(1);
  e.Type(u"\nb\nc");
  // Three lines of 25 from y = 1: the last ends at 76.
  EXPECT_EQ(e.window->BoxHeight(), 77);
  EXPECT_EQ(e.window->Bounds().Height(), 77);
  // Without auto size the box stays.
  Editor f(u"a", 100, 30);
  f.Caret(1);
  f.Type(u"\nb\nc");
  EXPECT_EQ(f.window->BoxHeight(), 30);
}

TEST(MemoEditor, RepaintingWhatChangedShowsWhatRepaintingAllShows) {
  // Words that wrap in a narrow box, over a picture, with formats.
  Editor e(u"the quick brown fox jumps over the lazy dog\nand then some more words to wrap", 150, 300);
  e.text.SetFontLocked(false);
  TQXBitmap picture(200, 400, qx32RGB);
  for (int y = 0; y < 400; ++y) {
    auto* row = static_cast<uint8_t*>(picture.GetScanLine(y));
    for (int x = 0; x < 200; ++x) {
      row[x * 4] = uint8_t(x);
      row[x * 4 + 1] = uint8_t(y);
      row[x * 4 + 2] = 128;
      row[x * 4 + 3] = 255;
    }
  }
  e.window->SetUnderBuffer(&picture, {5, 5}, clWhite);
  e.fake->ProcessPaint();
  auto screen = [&] {
    std::vector<TColor> px;
    for (int y = 0; y < e.window->ClientHeight(); ++y)
      for (int x = 0; x < e.window->ClientWidth(); ++x) px.push_back(e.fake->Pixel(x, y));
    return px;
  };
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"a letter in a word that then wraps", [&] { e.Caret(12); e.Type(u"xxxxxx"); }},
      {"backspace back", [&] { for (int i = 0; i < 6; ++i) e.Key(qx::VK_BACK); }},
      {"a line break", [&] { e.Caret(20); e.Type(u"\n"); }},
      {"lines joined again", [&] { e.Key(qx::VK_BACK); }},
      {"a selection", [&] { e.Caret(4); e.Key(qx::VK_DOWN, qx::ssShift); e.Key(qx::VK_END, qx::ssShift); }},
      {"the selection made bold", [&] { e.Key('B', qx::ssCtrl); }},
      {"a smaller selection", [&] { e.Key(qx::VK_LEFT, qx::ssShift); e.Key(qx::VK_UP, qx::ssShift); }},
      {"the selection deleted", [&] { e.Key(qx::VK_DELETE); }},
      {"centred", [&] { e.Key('E', qx::ssCtrl); }},
      {"the end of the text", [&] { e.Key(qx::VK_END, qx::ssCtrl); e.Type(u"\n\nend"); }},
      {"the start of the text", [&] { e.Key(qx::VK_HOME, qx::ssCtrl); e.Key(qx::VK_DELETE); e.Key(qx::VK_DELETE); }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    step();
    // Only part of the window is painted again (a deleted selection repaints all).
    if (std::string(name) != "the selection deleted") {
      EXPECT_LT(e.fake->InvalidRect().Height(), e.window->ClientHeight());
    }
    e.fake->ProcessPaint();
    const std::vector<TColor> partial = screen();
    e.window->SetUnderBuffer(&picture, {5, 5}, clWhite);  // everything again
    e.fake->ProcessPaint();
    EXPECT_TRUE(partial == screen());
  }
}
