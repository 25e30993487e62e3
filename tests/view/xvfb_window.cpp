// The view in a real window on the X display the test script starts: a grab
// of the window's pixels from the display equals PaintToEx of the same view,
// and wheel and drag input given to the window zoom and scroll what it shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <cstdlib>

#include "tests/xvfb_util.h"
#include "view/view_control.h"
#include "view_test_util.h"

namespace {

using qxtest::Grab;
using qxtest::Pump;
using qxtest::ShowAndExpose;

QApplication* XvfbApp() { return qxtest::XvfbApp("view_xvfb_tests"); }

}  // namespace

TEST(ViewXvfb, FrameGrabEqualsPaintToEx) {
  if (!XvfbApp()) GTEST_SKIP() << "QX_XVFB_DISPLAY is not set (the test script starts Xvfb)";
  auto control = std::make_unique<TQXViewControl>(std::make_unique<TQuorvexView>(), qx::CreateWidgetBackend());
  TQuorvexView& view = control->View();
  QWidget* w = control->Widget();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(ShowAndExpose(w, 400, 300));

  SetRandomImage(view, 700, 500, 11);
  view.SetBackground(RGBToColor(40, 90, 160));
  view.SetZoom(175);
  view.SetViewXY(123, 77);
  Pump(300);

  const int cw = view.ClientWidth(), ch = view.ClientHeight();
  ASSERT_GT(cw, 100);
  ASSERT_GT(ch, 100);
  auto f = Frame(view);
  auto mismatches = [&](const QImage& grab) {
    int n = 0;
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        const TRGB p = f->GetPixels(x, y);
        n += grab.pixel(x, y) != qRgb(p.r, p.g, p.b);
      }
    return n;
  };
  // On a loaded machine the server may still be catching up with the last
  // paint: give it a few seconds before judging the picture.
  QImage grab = Grab(w);
  ASSERT_GE(grab.width(), cw);
  ASSERT_GE(grab.height(), ch);
  for (int tries = 0; tries < 50 && mismatches(grab) != 0; ++tries) {
    Pump(100);
    grab = Grab(w);
  }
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

// The wheel and a drag through the window's own event handlers, with the
// pointer really placed on the display: a notch zooms about the pointer and a
// drag moves the picture by the distance dragged.
TEST(ViewXvfb, WheelZoomsAboutThePointerAndDragScrolls) {
  if (!XvfbApp()) GTEST_SKIP() << "QX_XVFB_DISPLAY is not set (the test script starts Xvfb)";
  auto control = std::make_unique<TQXViewControl>(std::make_unique<TQuorvexView>(), qx::CreateWidgetBackend());
  TQuorvexView& view = control->View();
  QWidget* w = control->Widget();
  ASSERT_TRUE(ShowAndExpose(w, 400, 300));
  SetRandomImage(view, 900, 700, 5);
  view.SetScrollBars(ssNone);
  view.MouseWheelParams().ZoomPosition = qxmwMouse;
  view.SetViewXY(200, 150);
  Pump(200);

  const QPoint at(130, 90);
  QCursor::setPos(w->mapToGlobal(at));
  Pump(100);
  const int bx = view.XScr2Bmp(at.x()), by = view.YScr2Bmp(at.y());
  const TRGB under = view.GetBitmap()->GetPixels(bx, by);
  ASSERT_EQ(Grab(w).pixel(at), qRgb(under.r, under.g, under.b));
  // One notch toward the user.
  QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &wheel);
  Pump(200);
  EXPECT_EQ(view.GetZoom(), 108);
  EXPECT_NEAR(view.XScr2Bmp(at.x()), bx, 1);
  EXPECT_NEAR(view.YScr2Bmp(at.y()), by, 1);
  const TRGB now = view.GetBitmap()->GetPixels(view.XScr2Bmp(at.x()), view.YScr2Bmp(at.y()));
  EXPECT_EQ(Grab(w).pixel(at), qRgb(now.r, now.g, now.b));

  // Dragging with miScroll: the picture follows the pointer.
  view.SetZoom(100);
  view.SetViewXY(200, 150);
  view.SetMouseInteractGeneral(TQXMouseInteract{miScroll});
  Pump(200);
  const QImage before = Grab(w);
  const QPoint from(250, 200), to(190, 160);
  auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held) {
    QCursor::setPos(w->mapToGlobal(p));
    QMouseEvent e(type, p, w->mapToGlobal(p), b, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
    Pump(30);
  };
  send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);  // the hand, also outside the window
  send(QEvent::MouseMove, QPoint(220, 180), Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  Pump(200);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  const int dx = from.x() - to.x(), dy = from.y() - to.y();
  EXPECT_EQ(view.GetViewX(), 200 + dx);
  EXPECT_EQ(view.GetViewY(), 150 + dy);
  const QImage after = Grab(w);
  int bad = 0;
  for (int y = 0; y + dy < view.ClientHeight() && bad < 5; ++y)
    for (int x = 0; x + dx < view.ClientWidth() && bad < 5; ++x)
      if (after.pixel(x, y) != before.pixel(x + dx, y + dy)) {
        ++bad;
        ADD_FAILURE() << "at " << x << "," << y;
      }
  control.reset();
}
