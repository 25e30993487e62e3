// The view in a real window on the X display the test script starts: a grab
// of the window's pixels from the display equals PaintToEx of the same view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstdlib>

#include "view/view_control.h"
#include "view_test_util.h"

namespace {

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

TEST(ViewXvfb, FrameGrabEqualsPaintToEx) {
  const char* display = std::getenv("QX_XVFB_DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "QX_XVFB_DISPLAY is not set (the test script starts Xvfb)";
  setenv("DISPLAY", display, 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  static int argc = 1;
  static char name[] = "view_xvfb_tests";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  auto control = std::make_unique<TQXViewControl>(std::make_unique<TQuorvexView>(), qx::CreateWidgetBackend());
  TQuorvexView& view = control->View();
  QWidget* w = control->Widget();
  ASSERT_NE(w, nullptr);
  w->resize(400, 300);
  w->show();
  QElapsedTimer t;
  t.start();
  while (!(w->windowHandle() && w->windowHandle()->isExposed()) && t.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(w->windowHandle() && w->windowHandle()->isExposed());

  SetRandomImage(view, 700, 500, 11);
  view.SetBackground(RGBToColor(40, 90, 160));
  view.SetZoom(175);
  view.SetViewXY(123, 77);
  Pump(300);

  const int cw = view.ClientWidth(), ch = view.ClientHeight();
  ASSERT_GT(cw, 100);
  ASSERT_GT(ch, 100);
  QImage grab = w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_GE(grab.width(), cw);
  ASSERT_GE(grab.height(), ch);
  auto f = Frame(view);
  int bad = 0;
  for (int y = 0; y < ch && bad < 5; ++y)
    for (int x = 0; x < cw && bad < 5; ++x) {
      const TRGB p = f->GetPixels(x, y);
      if (grab.pixel(x, y) != qRgb(p.r, p.g, p.b)) {
        ++bad;
        ADD_FAILURE() << "at " << x << "," << y << ": window " << std::hex << grab.pixel(x, y) << " frame "
                      << qRgb(p.r, p.g, p.b);
      }
    }
  control.reset();
}
