// The demo in a real window on the X display the test script starts: the
// image named on the command line opens, and a line and a box dragged with
// the mouse carry the two texts typed beforehand.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app/command_line.h"
#include "app/main_form.h"
#include "app/user_data.h"
#include "io/quorvex_io.h"
#include "vect/quorvex_vect.h"

namespace {

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A left-button drag as the window system delivers it: press, a few moves
// with the button held, release.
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

std::string MakeTestImage() {
  char path[] = "/tmp/qx_demo_XXXXXX.tif";
  const int fd = mkstemps(path, 4);
  if (fd < 0) return {};
  close(fd);
  TQuorvexView v;
  v.GetBitmap()->Allocate(320, 240, qx::RGBColor(90, 140, 200));
  if (!v.IO().SaveToFileTIFF(path)) return {};
  return path;
}

qxapp::UserDataTexts TextsOf(TQuorvexVect& v, int32_t h) {
  return qxapp::ReadUserDataRecord(v.GetObjUserData(h), v.GetObjUserDataLength(h));
}

}  // namespace

TEST(DemoXvfb, DragsALineAndABoxCarryingTheTexts) {
  const char* display = std::getenv("QX_XVFB_DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "QX_XVFB_DISPLAY is not set (the test script starts Xvfb)";
  setenv("DISPLAY", display, 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  static int argc = 1;
  static char name[] = "app_xvfb_tests";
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
    form.ComboBox1->setCurrentIndex(0);  // Line

    // No image yet: the drag creates nothing.
    Drag(canvas, {100, 100}, {200, 150});
    EXPECT_EQ(vect.GetObjectsCount(), 0);

    ASSERT_TRUE(qxapp::OpenCommandLineFile(form, {"quillmark", QString::fromStdString(image)}));
    Pump(100);
    ASSERT_EQ(vect.GetBitmap()->GetWidth(), 320);
    // The image is centred in the layer's window: drag inside it.
    const QPoint o(vect.GetOffsetX(), vect.GetOffsetY());

    QTest::keyClicks(form.Edit1, "first line");
    QTest::keyClicks(form.Edit2, "drawn by mouse");
    Drag(canvas, o + QPoint(20, 30), o + QPoint(150, 90));
    ASSERT_EQ(vect.GetObjectsCount(), 1);
    const int32_t line = vect.GetObjFromIndex(0);
    EXPECT_EQ(vect.GetObjKind(line), qxkLINE);
    EXPECT_EQ(vect.GetObjRect(line), (qx::TRect{20, 30, 150, 90}));

    form.Edit1->clear();
    form.Edit2->clear();
    QTest::keyClicks(form.Edit1, "a box");
    QTest::keyClicks(form.Edit2, "second");
    form.ComboBox1->setCurrentIndex(1);  // Box
    Drag(canvas, o + QPoint(200, 40), o + QPoint(260, 200));
    ASSERT_EQ(vect.GetObjectsCount(), 2);
    const int32_t box = vect.GetObjFromIndex(1);
    EXPECT_EQ(vect.GetObjKind(box), qxkBOX);
    EXPECT_EQ(vect.GetObjRect(box), (qx::TRect{200, 40, 260, 200}));

    EXPECT_EQ(TextsOf(vect, line).Text1, u"first line");
    EXPECT_EQ(TextsOf(vect, line).Text2, u"drawn by mouse");
    EXPECT_EQ(TextsOf(vect, box).Text1, u"a box");
    EXPECT_EQ(TextsOf(vect, box).Text2, u"second");
  }
  std::remove(image.c_str());
}
