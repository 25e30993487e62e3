// The pixel selection in a real window on the X display the test script
// starts (a test window, not the demo's): a wand click on a uniform region,
// then "polygons from selection", gives a polyline whose area is the
// region's, and the selection's marking shows on the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QWidget>
#include <cmath>
#include <cstdio>

#include "tests/xvfb_util.h"
#include "vect/quorvex_vect.h"
#include "view/view_control.h"

namespace {

using qxtest::Grab;
using qxtest::Pump;
using qxtest::ShowAndExpose;

QApplication* XvfbApp() { return qxtest::XvfbApp("vect_xvfb_selection_tests"); }

}  // namespace

TEST(SelectionXvfb, WandThenPolygonsFromSelection) {
  if (!XvfbApp()) GTEST_SKIP() << "QX_XVFB_DISPLAY is not set (the test script starts Xvfb)";
  auto control = std::make_unique<TQXViewControl>(std::make_unique<TQuorvexVect>(), qx::CreateWidgetBackend());
  auto& vect = static_cast<TQuorvexVect&>(control->View());
  QWidget* w = control->Widget();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(ShowAndExpose(w, 520, 420));
  vect.SetScrollBars(ssNone);
  // A light image with a darker blob: a disc joined to a bar, with a hole.
  const TColor light = qx::RGBColor(230, 230, 225);
  TQXBitmap& b = *vect.GetBitmap();
  b.Allocate(480, 380, light);
  int64_t region = 0;
  for (int y = 0; y < 380; ++y)
    for (int x = 0; x < 480; ++x) {
      const double dx = x - 200, dy = y - 180;
      const bool disc = dx * dx + dy * dy < 110 * 110;
      const bool bar = x >= 250 && x < 420 && y >= 160 && y < 200;
      const bool hole = (x - 170) * (x - 170) + (y - 150) * (y - 150) < 20 * 20;
      if ((disc || bar) && !hole) {
        // A little noise the wand's tolerance takes in.
        b.SetPixels(x, y, TRGB{uint8_t(140 + (x * 7 + y) % 5), uint8_t(90), uint8_t(60)});
        ++region;
      }
    }
  vect.Update();
  vect.SetMagicWandTolerance(8);
  TQXMouseInteract wand;
  wand.Include(miSelectMagicWand);
  vect.SetMouseInteractGeneral(wand);
  Pump(200);

  const QPoint p(vect.XBmp2Scr(200), vect.YBmp2Scr(230));
  auto send = [&](QEvent::Type type, Qt::MouseButton bt, Qt::MouseButtons held) {
    QCursor::setPos(w->mapToGlobal(p));
    QMouseEvent e(type, p, w->mapToGlobal(p), bt, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
    Pump(30);
  };
  send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
  Pump(200);
  ASSERT_TRUE(vect.GetSelected());
  EXPECT_EQ(vect.GetSelectionMask().Count(), region);

  // The marking: on the screen, black and white pixels along the top of
  // the disc, where the image is neither.
  QImage grab = Grab(w);
  const int top = vect.YBmp2Scr(vect.SelY1());
  int marked = 0;
  for (int tries = 0; tries < 30 && marked == 0; ++tries) {
    Pump(100);
    grab = Grab(w);
    marked = 0;
    for (int x = vect.XBmp2Scr(180); x < vect.XBmp2Scr(220); ++x) {
      const QRgb c = grab.pixel(x, top);
      marked += c == qRgb(0, 0, 0) || c == qRgb(255, 255, 255);
    }
  }
  EXPECT_GT(marked, 10);

  ASSERT_EQ(vect.CreatePolygonsFromSelection(), 1);
  const int32_t h = vect.GetObjFromIndex(0);
  EXPECT_EQ(vect.GetObjKind(h), qxkPOLYLINE);
  // The outline encloses the region and its hole.
  int64_t hole = 0;
  for (int y = 0; y < 380; ++y)
    for (int x = 0; x < 480; ++x) hole += (x - 170) * (x - 170) + (y - 150) * (y - 150) < 20 * 20;
  const double area = vect.GetPolylineArea(h);
  EXPECT_NEAR(area, double(region + hole), 0.01 * double(region + hole));
  std::printf("polyline area %.0f, region with its hole %lld pixels\n", area, static_cast<long long>(region + hole));
  control.reset();
}
