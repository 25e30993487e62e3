// What editing needs of the platform: input-method text and queries, the
// caret, controls and edit boxes inside a window, and the focus between
// them, over real widgets (offscreen) and over the fakes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include "platform/canvas.h"
#include "platform/caret.h"
#include "platform/clipboard.h"
#include "platform/control.h"
#include "platform/fake_control.h"
#include "platform/line_edit.h"

using namespace qx;

namespace {

// Records what the control receives so tests can check text, key codes and focus changes; Paint
// fills the whole client area black, which the caret test needs to see the inverted caret as
// white.
class Typist : public TQXControl {
 public:
  using TQXControl::TQXControl;
  // KeyPress takes one char16_t, so a character beyond the basic plane lands here as its two
  // UTF-16 units in a row.
  std::u16string typed;
  std::vector<uint16_t> keys;
  // Both start at zero; the focus test expects exactly one FocusOut on the control that loses the
  // focus.
  int focusIns = 0, focusOuts = 0;

 protected:
  void Paint(TQXCanvas& c, const TRect&) override {
    c.Brush().SetStyle(TBrushStyle::bsSolid);
    c.Brush().SetColor(clBlack);
    c.FillRect(TRect{0, 0, ClientWidth(), ClientHeight()});
  }
  void KeyDown(uint16_t& key, TShiftState) override { keys.push_back(key); }
  void KeyPress(char16_t& ch) override { typed += ch; }
  void FocusIn() override { ++focusIns; }
  void FocusOut() override { ++focusOuts; }
};

// sendEvent delivers synchronously, so the widget has handled the key before this returns and
// results can be checked right after; text defaults to empty, as for a key that types nothing.
void SendKey(QWidget* w, int key, const QString& text = {}, Qt::KeyboardModifiers m = Qt::NoModifier) {
  QKeyEvent e(QEvent::KeyPress, key, m, text);
  QCoreApplication::sendEvent(w, &e);
}

}  // namespace

TEST(EditSupport, ComposedTextAndCaretQueriesOverAWidget) {
  Typist t(CreateWidgetBackend());
  QWidget* w = t.Widget();
  t.SetSize(200, 100);
  w->show();
  // The input method stays off until the control asks for it; the check covers both the widget
  // attribute and the answer to the ImEnabled query.
  EXPECT_FALSE(w->testAttribute(Qt::WA_InputMethodEnabled));
  t.SetInputMethodEnabled(true);
  EXPECT_TRUE(w->testAttribute(Qt::WA_InputMethodEnabled));
  EXPECT_TRUE(w->inputMethodQuery(Qt::ImEnabled).toBool());

  // Composed text, committed.
  QInputMethodEvent commit;
  // A commit string with no preedit is finished composed text, and it must reach KeyPress like
  // typed text.
  commit.setCommitString(QStringLiteral("é"));
  QCoreApplication::sendEvent(w, &commit);
  // A key that types two units at once (beyond the basic plane) arrives whole.
  SendKey(w, Qt::Key_unknown, QString::fromUtf16(u"\U0001F600"));
  SendKey(w, Qt::Key_A, QStringLiteral("a"));
  EXPECT_EQ(t.typed, u"é\U0001F600a");

  // The input method's window goes next to the caret.
  t.Caret().Create(0, 18);
  t.Caret().SetPos(40, 7);
  t.Caret().Show();
  // Create was given width 0, yet the rectangle is 1 wide: x 40, y 7 from SetPos, width 1, height
  // 18 from Create.
  EXPECT_EQ(w->inputMethodQuery(Qt::ImCursorRectangle).toRect(), QRect(40, 7, 1, 18));
}

TEST(EditSupport, CaretBlinksOnItsTimerAndIsDrawnInverted) {
  auto be = std::make_unique<TQXFakeBackend>(50, 40);
  TQXFakeBackend* fake = be.get();
  Typist t(std::move(be));
  // Painting once before the caret exists leaves every pixel black from Typist::Paint.
  t.Invalidate();
  fake->ProcessPaint();
  TQXCaret& c = t.Caret();
  c.Create(2, 10);
  c.SetPos(5, 5);
  EXPECT_FALSE(c.On());  // made hidden
  c.Show();
  EXPECT_TRUE(c.On());
  // BlinkTime is one half of the blink, and it is the interval of the caret's timer once shown.
  const uint32_t half = TQXCaret::BlinkTime();
  EXPECT_EQ(fake->TimerInterval(TQXCaret::kTimerId), half);
  fake->ProcessPaint();
  // The control paints black: the caret
  // inverts it to white, two pixels wide, ten high.
  EXPECT_EQ(fake->Pixel(5, 5), clWhite);
  // Width 2 and height 10 at (5,5) cover x 5..6 and y 5..14, so (6,14) is the last caret pixel
  // while (7,5) and (5,15) lie just past it.
  EXPECT_EQ(fake->Pixel(6, 14), clWhite);
  EXPECT_EQ(fake->Pixel(7, 5), clBlack);
  EXPECT_EQ(fake->Pixel(5, 15), clBlack);
  // One half later the timer has hidden the caret, and the repaint shows black again.
  fake->AdvanceTime(half);
  fake->ProcessPaint();
  EXPECT_EQ(fake->Pixel(5, 5), clBlack);
  fake->AdvanceTime(half);
  EXPECT_TRUE(c.On());
  // Moving restarts the blink in its visible half.
  fake->AdvanceTime(half);
  // After three halves the caret is in its hidden half; SetPos turns it on at once.
  EXPECT_FALSE(c.On());
  c.SetPos(20, 5);
  EXPECT_TRUE(c.On());
  c.Destroy();
  EXPECT_FALSE(c.Exists());
  // The fake reports interval 0 for a timer that is not running, so Destroy has stopped the blink.
  EXPECT_EQ(fake->TimerInterval(TQXCaret::kTimerId), 0u);
}

TEST(EditSupport, ChildControlsAndEditBoxesInAWindow) {
  Typist parent(CreateWidgetBackend());
  QWidget* w = parent.Widget();
  parent.SetSize(300, 200);
  w->show();
  // The child's widget is made under the parent's widget and starts hidden.
  Typist child(parent.Backend().CreateChild());
  ASSERT_NE(child.Widget(), nullptr);
  EXPECT_EQ(child.Widget()->parentWidget(), w);
  EXPECT_FALSE(child.Widget()->isVisible());
  child.SetBounds(TRect{10, 20, 110, 70});
  child.SetVisible(true);
  EXPECT_TRUE(child.Widget()->isVisible());
  // TRect is left, top, right, bottom: {10,20,110,70} becomes x 10, y 20, width 100, height 50.
  EXPECT_EQ(child.Widget()->geometry(), QRect(10, 20, 100, 50));
  EXPECT_EQ(child.ClientWidth(), 100);

  std::unique_ptr<TQXLineEdit> e = parent.Backend().CreateLineEdit();
  ASSERT_TRUE(e);
  auto* box = w->findChild<QLineEdit*>();
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->hasFrame());
  EXPECT_FALSE(e->Visible());
  int changes = 0;
  std::vector<uint16_t> seen;
  e->OnChange = [&] { ++changes; };
  e->OnKeyDown = [&](uint16_t& key, TShiftState) {
    seen.push_back(key);
    if (key == VK_RETURN) key = 0;
  };
  e->SetText(u"ab");
  // Text set from code does not fire OnChange.
  EXPECT_EQ(changes, 0);
  e->SetMaxLength(3);
  e->SetBounds(TRect{5, 5, 105, 25});
  e->SetVisible(true);
  SendKey(box, Qt::Key_C, QStringLiteral("c"));
  SendKey(box, Qt::Key_D, QStringLiteral("d"));
  SendKey(box, Qt::Key_Return, QStringLiteral("\r"));
  // Max length 3: "ab" plus "c" fills it, "d" is refused, so only one key changed the text.
  EXPECT_EQ(e->Text(), u"abc");  // the fourth character is refused
  EXPECT_EQ(changes, 1);
  // Letter keys arrive as their upper-case virtual-key codes whatever text they type.
  EXPECT_EQ(seen, (std::vector<uint16_t>{'C', 'D', VK_RETURN}));
  EXPECT_GT(e->TextWidth(u"abc"), e->TextWidth(u"a"));
  e.reset();
  // Destroying the TQXLineEdit removes its QLineEdit from the window.
  EXPECT_EQ(w->findChild<QLineEdit*>(), nullptr);
}

TEST(EditSupport, OneFocusAmongAFakeWindowAndWhatIsInside) {
  auto be = std::make_unique<TQXFakeBackend>(200, 100);
  TQXFakeBackend* fake = be.get();
  Typist parent(std::move(be));
  auto cb = parent.Backend().CreateChild();
  auto* childFake = static_cast<TQXFakeBackend*>(cb.get());
  Typist child(std::move(cb));
  EXPECT_FALSE(child.IsVisible());
  child.SetVisible(true);
  std::unique_ptr<TQXLineEdit> e = parent.Backend().CreateLineEdit();

  // The fake window must hold the focus first; SetFocus on the child then takes it from the
  // parent, costing the parent one FocusOut.
  fake->Focus(true);
  child.SetFocus();
  EXPECT_TRUE(child.Focused());
  EXPECT_FALSE(parent.Focused());
  EXPECT_EQ(parent.focusOuts, 1);
  e->SetVisible(true);
  e->SetFocus();
  EXPECT_TRUE(e->Focused());
  EXPECT_FALSE(child.Focused());
  EXPECT_EQ(child.focusOuts, 1);
  // Hidden, the box lets the focus go; the window takes it again.
  e->SetVisible(false);
  EXPECT_FALSE(e->Focused());
  parent.SetFocus();
  EXPECT_TRUE(parent.Focused());
  // A hidden child control loses the focus too.
  child.SetFocus();
  child.SetVisible(false);
  // Checked on the child's own fake backend.
  EXPECT_FALSE(childFake->Focused());
}

TEST(EditSupport, FakeEditBoxEditsAsAUserExpects) {
  auto be = std::make_unique<TQXFakeBackend>(200, 100);
  std::unique_ptr<TQXLineEdit> made = be->CreateLineEdit();
  auto& e = static_cast<TQXFakeLineEdit&>(*made);
  auto clip = std::make_unique<TQXFakeClipboard>();
  TQXFakeClipboard* cb = clip.get();
  // The edit box copies and pastes through the globally installed clipboard; it is removed again
  // at the end.
  SetClipboard(std::move(clip));
  e.SetText(u"hello");
  e.KeyDown(VK_HOME);
  e.KeyDown(VK_RIGHT, ssShift);
  // Home then two Shift+Right select "he".
  e.KeyDown(VK_RIGHT, ssShift);
  e.KeyDown('C', ssCtrl);
  EXPECT_EQ(cb->GetText(), std::optional<std::u16string>(u"he"));
  e.KeyDown(VK_END);
  TQXClipboardData d;
  // The length 6 is given so the embedded NUL stays in the string; pasting drops the line break
  // and the NUL, giving "xyz".
  d.Text = std::u16string(u"x\r\ny\0z", 6);
  cb->SetData(d);
  e.KeyDown('V', ssCtrl);
  // One line, no NUL.
  EXPECT_EQ(e.Text(), u"helloxyz");
  e.SetMaxLength(9);
  // Max length 9 with 8 units used: the two-unit character does not fit and is refused whole, and
  // of "!?" only "!" fits.
  e.Type(u"\U0001F600");  // a pair, one unit of room: refused whole
  e.InputMethodCommit(u"!?");
  EXPECT_EQ(e.Text(), u"helloxyz!");
  e.KeyDown('A', ssCtrl);
  // Ctrl+A selects everything, so Backspace deletes it all.
  e.KeyDown(VK_BACK);
  EXPECT_EQ(e.Text(), u"");
  SetClipboard(nullptr);
}
