// The demo in a real window on the X display the test script starts: a Text
// and a Memo dragged out with the mouse show up on the screen with their
// words, and hovering each brings its two side-panel texts back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app/command_line.h"
#include "app/main_form.h"
#include "io/quorvex_io.h"
#include "vect/quorvex_vect.h"

namespace {

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

void Drag(QWidget* w, QPoint from, QPoint to) {
  QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
  for (int i = 1; i <= 4; ++i) {
    const QPoint p = from + (to - from) * i / 4;
    QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    Pump(5);
  }
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
  Pump(20);
}

void Hover(QWidget* w, QPoint p) {
  QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
  Pump(20);
}

std::string MakeTestImage() {
  char path[] = "/tmp/qx_text_demo_XXXXXX.tif";
  const int fd = mkstemps(path, 4);
  if (fd < 0) return {};
  close(fd);
  TQuorvexView v;
  v.GetBitmap()->Allocate(320, 240, qx::RGBColor(90, 140, 200));
  if (!v.IO().SaveToFileTIFF(path)) return {};
  return path;
}

// Pixels of the screen inside r (widget coordinates) darker than 60 in
// every channel, and nearly white ones.
struct Ink {
  int dark = 0, white = 0;
};
Ink InkIn(const QImage& screen, QWidget* w, const QRect& r) {
  Ink ink;
  const QPoint o = w->mapToGlobal(QPoint(0, 0));
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = screen.pixelColor(o.x() + x, o.y() + y);
      if (c.red() < 60 && c.green() < 60 && c.blue() < 60) ++ink.dark;
      if (c.red() > 230 && c.green() > 230 && c.blue() > 230) ++ink.white;
    }
  return ink;
}

}  // namespace

TEST(TextDemoXvfb, TextAndMemoPlacedByMouseAreDrawnAndHovered) {
  const char* display = std::getenv("QX_XVFB_DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "QX_XVFB_DISPLAY is not set (the test script starts Xvfb)";
  setenv("DISPLAY", display, 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  static int argc = 1;
  static char name[] = "app_text_xvfb_tests";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  const std::string image = MakeTestImage();
  ASSERT_FALSE(image.empty());
  {
    TMainForm form;
    form.show();
    QElapsedTimer t;
    t.start();
    while (!(form.windowHandle() && form.windowHandle()->isExposed()) && t.elapsed() < 5000) Pump(20);
    ASSERT_TRUE(form.windowHandle() && form.windowHandle()->isExposed());
    TQuorvexVect& vect = *form.QuorvexVect1;
    QWidget* canvas = form.QuorvexVect1Widget;
    ASSERT_TRUE(qxapp::OpenCommandLineFile(vect, {"quillmark", QString::fromStdString(image)}));
    Pump(100);
    const QPoint o(vect.GetOffsetX(), vect.GetOffsetY());

    QTest::keyClicks(form.Edit1, "a text");
    QTest::keyClicks(form.Edit2, "its note");
    form.ComboBox1->setCurrentIndex(4);  // Text
    Drag(canvas, o + QPoint(20, 30), o + QPoint(150, 60));
    ASSERT_EQ(vect.GetObjectsCount(), 1);
    const int32_t text = vect.GetObjFromIndex(0);
    EXPECT_EQ(vect.GetObjKind(text), qxkTEXT);
    EXPECT_EQ(vect.GetObjText(text), u"Text");

    form.Edit1->clear();
    form.Edit2->clear();
    QTest::keyClicks(form.Edit1, "a memo");
    QTest::keyClicks(form.Edit2, "second");
    form.ComboBox1->setCurrentIndex(8);  // Memo
    Drag(canvas, o + QPoint(40, 100), o + QPoint(250, 200));
    ASSERT_EQ(vect.GetObjectsCount(), 2);
    const int32_t memo = vect.GetObjFromIndex(1);
    EXPECT_EQ(vect.GetObjKind(memo), qxkMEMO);
    EXPECT_EQ(vect.GetObjText(memo), u"Memo");
    Pump(200);

    // On the screen: black letters in the text's box (over the blue image),
    // black letters on white character cells in the memo's.
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const Ink t1 = InkIn(screen, canvas, QRect(o + QPoint(22, 32), o + QPoint(148, 58)));
    const Ink m1 = InkIn(screen, canvas, QRect(o + QPoint(42, 102), o + QPoint(248, 198)));
    EXPECT_GT(t1.dark, 15);
    EXPECT_GT(m1.dark, 15);
    EXPECT_GT(m1.white, 20);
    // Nothing dark outside them, on the plain image.
    EXPECT_EQ(InkIn(screen, canvas, QRect(o + QPoint(270, 20), o + QPoint(310, 220))).dark, 0);

    form.Edit1->clear();
    form.Edit2->clear();
    Hover(canvas, o + QPoint(60, 45));
    EXPECT_EQ(form.Edit1->text().toStdString(), "a text");
    EXPECT_EQ(form.Edit2->text().toStdString(), "its note");
    Hover(canvas, o + QPoint(150, 150));
    EXPECT_EQ(form.Edit1->text().toStdString(), "a memo");
    EXPECT_EQ(form.Edit2->text().toStdString(), "second");
  }
  std::remove(image.c_str());
}
