// Texts and memos edited in place on the layer: a layer in the windowed
// control over the fake backend, whose editors are the fake backend's child
// control and edit box, driven by mouse and keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/qx_exception.h"
#include "platform/fake_control.h"
#include "platform/line_edit.h"
#include "platform/services.h"
#include "vect/char_info.h"
#include "vect/memo_editor.h"
#include "vect/quorvex_vect.h"
#include "vect/text_control.h"
#include "view/view_control.h"

using qx::TPoint;
using qx::TRect;

namespace {

constexpr TQXMouseInteractVt Mode(TQXMouseInteractVtItems i) { return QXMouseInteract(i); }

// A 400 x 300 image in a window of the same size: client and bitmap
// coordinates coincide at 100 %.
struct Rig {
  std::vector<std::string> events;  // outlives the layer, whose end may still report
  qx::TQXFakeBackend* fake;
  std::unique_ptr<TQXViewControl> control;
  TQuorvexVect& vect;

  Rig()
      : Rig(std::make_unique<qx::TQXFakeBackend>(400, 300)) {}
  explicit Rig(std::unique_ptr<qx::TQXFakeBackend> be)
      : fake(be.get()),
        control(std::make_unique<TQXViewControl>(std::make_unique<TQuorvexVect>(), std::move(be))),
        vect(static_cast<TQuorvexVect&>(control->View())) {
    vect.GetBitmap()->Allocate(400, 300, qx::RGBColor(200, 180, 160));
    vect.Update();
    vect.OnVectorialChanged = [this](TQuorvexVect*) { events.push_back("changed"); };
    vect.OnActivateTextEdit = [this](TQuorvexVect*) { events.push_back("activate"); };
    vect.OnDeactivateTextEdit = [this](TQuorvexVect*) { events.push_back("deactivate"); };
    vect.OnTextEdit = [this](TQuorvexVect*, int32_t h, qx::TQXLineEdit* t, TQXMemoEditor* m) {
      events.push_back(std::string("edit ") + std::to_string(h) + (t ? " text" : "") + (m ? " memo" : ""));
    };
    fake->Focus(true);
    fake->ProcessEvents();
  }

  void Drag(TPoint from, TPoint to) {
    fake->MouseDown(qx::TMouseButton::mbLeft, from.X, from.Y);
    fake->MouseMove(to.X, to.Y, 0);
    fake->MouseUp(qx::TMouseButton::mbLeft, to.X, to.Y);
  }
  void Click(int x, int y, bool dbl = false) {
    fake->MouseDown(qx::TMouseButton::mbLeft, x, y, 0, dbl);
    fake->MouseUp(qx::TMouseButton::mbLeft, x, y);
  }
  qx::TQXFakeLineEdit& TextEdit() { return static_cast<qx::TQXFakeLineEdit&>(*vect.GetTextEdit()); }
  TQXMemoEditor& Memo() { return *vect.GetMemoEditor(); }
  qx::TQXFakeBackend& MemoBackend() { return static_cast<qx::TQXFakeBackend&>(Memo().Backend()); }
  void MemoKey(uint16_t vk, char16_t ch = 0, qx::TShiftState s = 0) { MemoBackend().KeyDown(vk, s, ch); }
  void MemoType(std::u16string_view t) {
    for (char16_t c : t) {
      if (c == u'\n') MemoKey(qx::VK_RETURN, u'\r');
      else MemoKey(0, c);
    }
  }
};

}  // namespace

TEST(TextEdit, ANewMemoOpensItsEditorAndEscapeKeepsWhatWasTyped) {
  Rig r;
  r.vect.SetMouseInteractVt(Mode(miPutMemo));
  r.Drag({40, 50}, {240, 150});
  ASSERT_EQ(r.vect.GetObjectsCount(), 1);
  const int32_t h = r.vect.GetObjFromIndex(0);
  EXPECT_EQ(r.vect.GetObjTextEditMode(), h);
  EXPECT_TRUE(r.vect.IsEditMode());
  // No stand-in text: the memo is empty and its editor open and focused,
  // over the memo's box plus a pixel.
  EXPECT_EQ(r.vect.GetObjText(h), u"");
  EXPECT_TRUE(r.Memo().IsVisible());
  EXPECT_TRUE(r.Memo().Focused());
  EXPECT_FALSE(r.fake->Focused());
  EXPECT_EQ(r.Memo().Bounds(), (TRect{40, 50, 241, 151}));
  EXPECT_EQ(r.events, (std::vector<std::string>{"activate", "edit 0 memo"}));

  r.MemoType(u"first line\nsecond");
  // The memo keeps its text until the edit ends.
  EXPECT_EQ(r.vect.GetObjText(h), u"");
  EXPECT_EQ(r.vect.GetMemoEdit().Text(), u"first line\nsecond");
  r.MemoKey(qx::VK_ESCAPE, u'\x1b');
  EXPECT_FALSE(r.vect.IsEditMode());
  EXPECT_EQ(r.vect.GetObjText(h), u"first line\nsecond");
  EXPECT_EQ(r.vect.GetObjRecord(h).TextFormatRef.size(), 17u);
  EXPECT_FALSE(r.Memo().IsVisible());
  EXPECT_TRUE(r.fake->Focused());
  EXPECT_EQ(r.events, (std::vector<std::string>{"activate", "edit 0 memo", "deactivate", "changed"}));
  // Laid out as the editor showed it.
  EXPECT_EQ(r.vect.GetMemoFormattedString(h), u"first line\r\nsecond\r\n");
}

TEST(TextEdit, ANewTextTakesEnterAndEscapeRestores) {
  Rig r;
  r.vect.SetMouseInteractVt(Mode(miPutText));
  r.Drag({20, 30}, {150, 60});
  const int32_t h = r.vect.GetObjFromIndex(0);
  EXPECT_EQ(r.vect.GetObjTextEditMode(), h);
  qx::TQXFakeLineEdit& e = r.TextEdit();
  EXPECT_TRUE(e.Visible());
  EXPECT_TRUE(e.Focused());
  EXPECT_EQ(e.Bounds(), (TRect{20, 30, 150, 60}));
  e.Type(u"hello");
  e.KeyDown(qx::VK_RETURN, 0, u'\r');
  EXPECT_FALSE(r.vect.IsEditMode());
  EXPECT_EQ(r.vect.GetObjText(h), u"hello");
  EXPECT_FALSE(e.Visible());
  EXPECT_TRUE(r.fake->Focused());

  // F2 edits it again; Escape gives back the text it had.
  r.fake->KeyDown(qx::VK_F2);
  EXPECT_EQ(r.vect.GetObjTextEditMode(), h);
  EXPECT_EQ(e.Text(), u"hello");
  e.KeyDown(qx::VK_BACK);
  e.Type(u"p!");
  e.KeyDown(qx::VK_ESCAPE, 0, u'\x1b');
  EXPECT_FALSE(r.vect.IsEditMode());
  EXPECT_EQ(r.vect.GetObjText(h), u"hello");
  // What the platform's box may hold after a paste: line breaks become one
  // space each, a NUL (which would end the stored text) goes.
  r.vect.SetObjTextEditMode(h);
  e.SetText(std::u16string(u"a\r\nb\nc\0d", 8));
  e.KeyDown(qx::VK_RETURN);
  EXPECT_EQ(r.vect.GetObjText(h), u"a b cd");
}

TEST(TextEdit, WithoutEditOnNewTextNoEditorOpens) {
  Rig r;
  r.vect.SetObjEditOnNewText(false);
  r.vect.SetMouseInteractVt(Mode(miPutMemo));
  r.Drag({40, 50}, {240, 150});
  EXPECT_FALSE(r.vect.IsEditMode());
  EXPECT_EQ(r.vect.GetObjText(r.vect.GetObjFromIndex(0)), u"");
  EXPECT_EQ(r.events, (std::vector<std::string>{"changed"}));
  EXPECT_EQ(r.vect.GetMemoEditor(), nullptr);
  // Nor when the template cannot be edited.
  r.vect.SetObjEditOnNewText(true);
  r.vect.SetObjTextEditable(-1, false);
  r.Drag({40, 160}, {240, 250});
  EXPECT_FALSE(r.vect.IsEditMode());
}

TEST(TextEdit, APressOfTheLayerEndsEditingButAnOwnDialogTakingTheFocusDoesNot) {
  Rig r;
  r.vect.SetMouseInteractVt(Mode(miObjectSelect));
  const int32_t memo = r.vect.AddNewObject(qxkMEMO, TRect{40, 50, 240, 150}, clBlack, false);
  r.vect.SetObjText(memo, u"note");
  r.vect.SetObjFontLocked(memo, false);  // the dialogs are for memos with formats
  r.vect.SetObjTextEditMode(memo);
  ASSERT_TRUE(r.Memo().Focused());
  r.MemoKey(qx::VK_END);
  r.MemoType(u"s");
  // A dialog of ours takes the focus (and gives it back to the editor).
  int dialogs = 0;
  qx::SetColorDialogHook([&](TColor& c) {
    ++dialogs;
    r.fake->FocusGroup()->Take(&dialogs, [] {});
    EXPECT_FALSE(r.Memo().Focused());
    c = clYellow;
    return true;
  });
  r.MemoKey('G', 0, qx::ssCtrl);
  qx::SetColorDialogHook(nullptr);
  EXPECT_EQ(dialogs, 1);
  EXPECT_TRUE(r.vect.IsEditMode());
  // The layer getting the focus hands it to the editor.
  r.fake->Focus(true);
  EXPECT_TRUE(r.Memo().Focused());
  EXPECT_FALSE(r.fake->Focused());
  // A press anywhere on the layer commits.
  r.Click(350, 250);
  EXPECT_FALSE(r.vect.IsEditMode());
  EXPECT_EQ(r.vect.GetObjText(memo), u"notes");
}

TEST(TextEdit, DoubleClickEditsTheTextUnderThePointer) {
  Rig r;
  r.vect.SetMouseInteractVt(Mode(miObjectSelect));
  const int32_t box = r.vect.AddNewObject(qxkBOX, TRect{200, 200, 260, 260}, clBlack, false);
  const int32_t text = r.vect.AddNewObject(qxkTEXT, TRect{20, 30, 150, 60}, clBlack, false);
  r.vect.SetObjText(text, u"abc");
  r.Click(30, 40);
  r.Click(30, 40, true);
  EXPECT_EQ(r.vect.GetObjTextEditMode(), text);
  EXPECT_EQ(r.vect.GetSelObjectsCount(), 1);
  EXPECT_TRUE(r.TextEdit().Focused());
  // A double click on another kind edits nothing (and ends the edit).
  r.Click(230, 230);
  r.Click(230, 230, true);
  EXPECT_FALSE(r.vect.IsEditMode());
  EXPECT_TRUE(r.vect.IsSelObject(box));
}

TEST(TextEdit, ANegativeHandleOnlyEndsEditing) {
  Rig r;
  r.vect.SetObjText(-1, u"template");
  r.vect.SetObjTextEditMode(-1);
  EXPECT_FALSE(r.vect.IsEditMode());
  EXPECT_EQ(r.vect.GetObjText(-1), u"template");
  const int32_t h = r.vect.AddNewObject(qxkTEXT, TRect{20, 30, 150, 60}, clBlack, false);
  r.vect.SetObjText(h, u"text");
  r.vect.SetObjTextEditMode(h);
  r.TextEdit().Type(u"!");
  r.vect.SetObjTextEditMode(-1);
  EXPECT_FALSE(r.vect.IsEditMode());
  EXPECT_EQ(r.vect.GetObjText(h), u"text!");
  EXPECT_EQ(r.vect.GetObjText(-1), u"template");
  EXPECT_THROW(r.vect.SetObjTextEditMode(99), EQXException);
}

TEST(TextEdit, ZoomIsAPercentageWhenPlacingAndCommitting) {
  Rig r;
  r.vect.SetZoom(200);
  // A text with the template's font (em 11): drawn, and edited, at em 22.
  const int32_t t = r.vect.AddNewObject(qxkTEXT, TRect{10, 10, 60, 25}, clBlack, false);
  r.vect.SetObjTextAutoSize(t, true);
  r.vect.SetObjTextEditMode(t);
  qx::TQXFakeLineEdit& e = r.TextEdit();
  EXPECT_EQ(e.Font().lfHeight, -22);
  EXPECT_EQ(e.Bounds().Width(), 2 * 50);
  // Each change fits the box to the text and room for an "M": the fake
  // font makes "hello" 5 x 11 and "M" 22 pixels at em 22.
  e.Type(u"hello");
  EXPECT_EQ(r.vect.GetObjRect(t).Right, 10 + (55 + 22) / 2);
  e.KeyDown(qx::VK_RETURN);
  EXPECT_EQ(r.vect.GetObjRect(t).Right, 10 + 55 / 2);

  // A memo grows downwards as lines are typed; the box it commits is the
  // editor's, in bitmap pixels.
  const int32_t m = r.vect.AddNewObject(qxkMEMO, TRect{10, 40, 110, 59}, clBlack, false);
  r.vect.SetObjTextAutoSize(m, true);
  r.vect.SetObjTextEditMode(m);
  EXPECT_EQ(r.Memo().Bounds().Height(), 2 * 20);
  EXPECT_DOUBLE_EQ(r.vect.GetMemoEdit().GetZoom(), 2.0);
  r.MemoType(u"a\nb\nc");
  const int32_t grown = r.Memo().BoxHeight();
  EXPECT_GT(grown, 20);
  r.MemoKey(qx::VK_ESCAPE);
  EXPECT_EQ(r.vect.GetObjRect(m).Bottom, 40 + grown - 1);
  // Editing again without typing leaves the box as it is.
  r.vect.SetObjTextEditMode(m);
  r.MemoKey(qx::VK_ESCAPE);
  EXPECT_EQ(r.vect.GetObjRect(m).Bottom, 40 + grown - 1);
}

TEST(TextEdit, TheObjectBeingEditedIsNotDrawn) {
  Rig r;
  const int32_t m = r.vect.AddNewObject(qxkMEMO, TRect{40, 50, 240, 150}, clBlack, false);
  r.vect.SetObjBrushStyle(m, TBrushStyle::bsSolid);
  r.vect.SetObjBrushColor(m, clWhite);
  r.fake->ProcessPaint();
  auto pixel = [&] {
    const auto* p = static_cast<const uint8_t*>(r.vect.BackBuffer().GetScanLine(100)) + 140 * 4;
    return qx::RGBColor(p[2], p[1], p[0]);
  };
  EXPECT_EQ(pixel(), clWhite);
  r.vect.SetObjTextEditMode(m);
  r.fake->ProcessPaint();
  EXPECT_EQ(pixel(), qx::RGBColor(200, 180, 160));
  // The editor shows it, over the image without it.
  r.MemoBackend().ProcessPaint();
  EXPECT_EQ(r.MemoBackend().Pixel(100, 50), clWhite);
  r.vect.EndTextEdit();
  r.fake->ProcessPaint();
  EXPECT_EQ(pixel(), clWhite);
}

TEST(TextEdit, FormatsInUseSurviveTheEditAndRemovingTheObjectEndsIt) {
  Rig r;
  const int32_t m = r.vect.AddNewObject(qxkMEMO, TRect{40, 50, 240, 150}, clBlack, false);
  TQXCharInfo a = TQXCharInfo::FromFont(qx::MakeLogFont(u"Arial", 12), clBlack, clWhite, TBrushStyle::bsClear, qxjLeft);
  TQXCharInfo b = a;
  b.height = -30;
  TQXCharInfo unused = a;
  unused.height = -40;
  // Stored counts that say nothing uses the records the text does use.
  a.refcount = b.refcount = 0;
  TQXVObject& rec = r.vect.GetObjRecord(m);
  rec.Text = u"xy";
  rec.TextFormat = {a.ToBytes(), unused.ToBytes(), b.ToBytes()};
  rec.TextFormatRef = {0, 2};
  r.vect.SetObjTextEditMode(m);
  r.vect.EndTextEdit();
  ASSERT_EQ(rec.TextFormat.size(), 2u);
  EXPECT_EQ(TQXCharInfo::FromBytes(rec.TextFormat[size_t(rec.TextFormatRef[0])]).height, a.height);
  EXPECT_EQ(TQXCharInfo::FromBytes(rec.TextFormat[size_t(rec.TextFormatRef[1])]).height, -30);

  r.vect.SetObjTextEditMode(m);
  r.MemoType(u"z");
  r.vect.RemoveObject(m);
  EXPECT_FALSE(r.vect.IsEditMode());
  EXPECT_EQ(r.vect.GetObjectsCount(), 0);
  EXPECT_FALSE(r.Memo().IsVisible());
}

TEST(TextEdit, MaxTextLengthLimitsBothEditors) {
  Rig r;
  r.vect.SetMaxTextLength(3);
  const int32_t t = r.vect.AddNewObject(qxkTEXT, TRect{20, 30, 150, 60}, clBlack, false);
  r.vect.SetObjTextEditMode(t);
  r.TextEdit().Type(u"abcdef");
  r.TextEdit().KeyDown(qx::VK_RETURN);
  EXPECT_EQ(r.vect.GetObjText(t), u"abc");
  const int32_t m = r.vect.AddNewObject(qxkMEMO, TRect{40, 80, 240, 150}, clBlack, false);
  r.vect.SetObjTextEditMode(m);
  int beeps = 0;
  qx::SetBeepHook([&] { ++beeps; });
  r.MemoType(u"ab\ncd");
  qx::SetBeepHook(nullptr);
  r.vect.EndTextEdit();
  EXPECT_EQ(r.vect.GetObjText(m), u"ab\n");
  EXPECT_EQ(beeps, 2);
  EXPECT_EQ(r.vect.GetMaxTextLength(), 3);
}

TEST(TextEdit, TheLayerGoingEndsTheEdit) {
  int deactivated = 0;
  {
    Rig r;
    const int32_t m = r.vect.AddNewObject(qxkMEMO, TRect{40, 50, 240, 150}, clBlack, false);
    r.vect.SetObjTextEditMode(m);
    r.MemoType(u"unsaved");
    r.vect.OnDeactivateTextEdit = [&](TQuorvexVect*) { ++deactivated; };
  }
  EXPECT_EQ(deactivated, 1);
}

TEST(TextEdit, MemoEditingCharInfoReadsAndAppliesTheTypingFormat) {
  Rig r;
  // Defaults while nothing is edited.
  EXPECT_EQ(r.vect.MemoEditingGetCharInfo().Align, qxjLeft);
  const int32_t m = r.vect.AddNewObject(qxkMEMO, TRect{40, 50, 240, 150}, clBlack, false);
  r.vect.SetObjFontLocked(m, false);
  r.vect.SetObjText(m, u"one\ntwo");
  r.vect.SetObjTextEditMode(m);
  r.MemoKey(qx::VK_DOWN);
  r.MemoKey(qx::VK_END, 0, qx::ssShift);  // "two" selected, the caret on line 2
  TQXMemoEditCharInfo info = r.vect.MemoEditingGetCharInfo();
  info.Font = qx::MakeLogFont(u"Courier New", 25, true);
  info.FontColor = clRed;
  info.Align = qxjRight;
  r.vect.MemoEditingSetCharInfo(info);
  EXPECT_TRUE(r.Memo().Focused());
  const TQXTextControl& t = r.vect.GetMemoEdit();
  auto format = [&](int i) { return t.CharInfo()[size_t(t.CharRef()[size_t(i)])]; };
  EXPECT_EQ(format(0).height, format(1).height);  // line 1 as it was
  EXPECT_EQ(format(0).align, qxjLeft);
  for (int i = 4; i < 7; ++i) {
    EXPECT_EQ(format(i).name, "Courier New");
    EXPECT_EQ(format(i).color, clRed);
    EXPECT_TRUE(format(i).style & fsBold);
    EXPECT_EQ(format(i).align, qxjRight);
  }
  const TQXMemoEditCharInfo back = r.vect.MemoEditingGetCharInfo();
  EXPECT_EQ(back.Font.FaceName(), u"Courier New");
  EXPECT_EQ(back.FontColor, clRed);
  EXPECT_EQ(back.Align, qxjRight);
}
