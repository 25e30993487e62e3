// The demo's main loop end to end, offscreen: texts typed into the side
// panel go with each object drawn with the mouse, and hovering an object
// brings its texts back into the edits. Keys and mouse events are delivered
// as window events, so the edits and the layer's widget handle them as they
// would a user's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>
#include <memory>

#include "app/main_form.h"
#include "vect/quorvex_vect.h"
#include "bitmap/bitmap.h"

namespace {

void Type(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(edit, &press);
    QApplication::sendEvent(edit, &release);
  }
  if (text.isEmpty()) edit->del();
}

void Hover(QWidget* w, int x, int y) {
  const QPointF local(x, y);
  QMouseEvent move(QEvent::MouseMove, local, w->mapToGlobal(local), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
}

class HoverReadback : public ::testing::Test {
 protected:
  void SetUp() override {
    qxapp::SetErrorMessageHook([](const QString& m) { ADD_FAILURE() << m.toStdString(); });
    form = std::make_unique<TMainForm>();
    form->show();
    // An image to draw on (Open is its own command).
    TQuorvexVect& v = *form->QuorvexVect1;
    v.GetBitmap()->Allocate(500, 400, clWhite);
    v.Update();
  }
  void TearDown() override {
    form.reset();
    qxapp::SetErrorMessageHook(nullptr);
  }

  // Drags from one bitmap point to another with the left button, drawing
  // the kind chosen in the list.
  void Draw(int kindIndex, const qx::TRect& rect) {
    form->ComboBox1->setCurrentIndex(kindIndex);
    TQuorvexVect& v = *form->QuorvexVect1;
    QWidget* w = form->QuorvexVect1Widget;
    const QPointF a(v.XBmp2Scr(rect.Left), v.YBmp2Scr(rect.Top));
    const QPointF b(v.XBmp2Scr(rect.Right), v.YBmp2Scr(rect.Bottom));
    auto send = [w](QEvent::Type t, QPointF p, Qt::MouseButton button, Qt::MouseButtons held) {
      QMouseEvent e(t, p, w->mapToGlobal(p), button, held, Qt::NoModifier);
      QApplication::sendEvent(w, &e);
    };
    const int before = v.GetObjectsCount();
    send(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, (a + b) / 2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(v.GetObjectsCount(), before + 1);
  }
  void HoverBitmap(int bx, int by) {
    TQuorvexVect& v = *form->QuorvexVect1;
    Hover(form->QuorvexVect1Widget, v.XBmp2Scr(bx), v.YBmp2Scr(by));
  }

  std::unique_ptr<TMainForm> form;
};

TEST_F(HoverReadback, HoveringAnObjectShowsItsTexts) {
  Type(form->Edit1, "alpha");
  Type(form->Edit2, QString::fromUtf8("β-two"));
  ASSERT_EQ(form->Edit2->text(), QString::fromUtf8("β-two"));
  Draw(0, {50, 60, 250, 60});  // "Line"
  Type(form->Edit1, "gamma");
  Type(form->Edit2, "");
  Draw(1, {100, 150, 300, 300});  // "Box"
  Type(form->Edit1, "typed later");
  Type(form->Edit2, "also later");

  // Within the demo's 10 pixels of the line. The record holds Windows-1252,
  // which has no beta: it comes back as "?".
  HoverBitmap(150, 66);
  EXPECT_EQ(form->Edit1->text(), "alpha");
  EXPECT_EQ(form->Edit2->text(), "?-two");

  // On the box's outline: its own texts, the empty one included.
  HoverBitmap(300, 200);
  EXPECT_EQ(form->Edit1->text(), "gamma");
  EXPECT_EQ(form->Edit2->text(), "");

  // Empty space (the box is not filled): the edits keep what they show.
  Type(form->Edit1, "kept 1");
  Type(form->Edit2, "kept 2");
  HoverBitmap(200, 225);
  HoverBitmap(450, 20);
  EXPECT_EQ(form->Edit1->text(), "kept 1");
  EXPECT_EQ(form->Edit2->text(), "kept 2");

  // Hovering works the same in select mode, with the edits disabled.
  form->SpeedButton2->click();
  ASSERT_FALSE(form->Edit1->isEnabled());
  HoverBitmap(60, 60);
  EXPECT_EQ(form->Edit1->text(), "alpha");
}

}  // namespace
