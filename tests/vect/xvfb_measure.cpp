// Measuring in a real window on the X display the test script starts: a
// ruler dragged out with the mouse over a 300 dpi image, in millimetres,
// shows (as hint while dragging, as quote once placed) the length GNU units
// gives for its length in pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/xvfb_util.h"
#include "vect/measure.h"
#include "vect/quorvex_vect.h"
#include "view/view_control.h"

namespace {

using qxtest::Grab;
using qxtest::Pump;
using qxtest::ShowAndExpose;

// The test treats a null result as having no X display to run on, and skips.
QApplication* XvfbApp() { return qxtest::XvfbApp("vect_xvfb_tests"); }

// What GNU units makes of `from` in `to` (NaN when it fails).
double GnuUnits(const std::string& from, const std::string& to) {
  std::string out;
  // With -t units prints the bare number, and -d 15 asks for 15 digits. stderr is discarded, so
  // only the result reaches `out`. Both arguments are wrapped in single quotes for the shell, so
  // neither may contain one.
  if (FILE* p = popen(("units -t -d 15 '" + from + "' '" + to + "' 2>/dev/null").c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  char* end = nullptr;
  // strtod leaves `end` at the start of `out` when the output holds no leading number, for example
  // when units printed nothing. That case becomes NaN, which the test checks for before using the
  // value.
  const double v = std::strtod(out.c_str(), &end);
  return end == out.c_str() ? std::nan("") : v;
}

std::string Narrow(const std::u16string& s) {
  std::string out;
  // A code unit of 128 or more becomes '?', so the view's text only equals an ASCII reference when
  // the text itself is ASCII.
  for (char16_t c : s) out.push_back(c < 128 ? char(c) : '?');
  return out;
}

// A pixel counts as ink only when all three channels are below 100. Neither the (200, 215, 235)
// image nor the 0xFFFF60 hint fill passes.
bool Dark(QRgb p) { return qRed(p) < 100 && qGreen(p) < 100 && qBlue(p) < 100; }

}  // namespace

TEST(MeasureXvfb, ARulerDraggedOutReadsWhatGnuUnitsSays) {
  if (!XvfbApp()) GTEST_SKIP() << "QX_XVFB_DISPLAY is not set (the test script starts Xvfb)";
  // Without units on the path, GnuUnits could only give NaN.
  if (std::system("units -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU units (package units) is not installed";
  auto control = std::make_unique<TQXViewControl>(std::make_unique<TQuorvexVect>(), qx::CreateWidgetBackend());
  auto& vect = static_cast<TQuorvexVect&>(control->View());
  QWidget* w = control->Widget();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(ShowAndExpose(w, 520, 420));
  vect.SetScrollBars(ssNone);
  vect.GetBitmap()->Allocate(480, 380, qx::RGBColor(200, 215, 235));
  vect.Update();
  // At 300 dpi each image pixel is 1/300 inch, which is the divisor in the expression handed to
  // units below.
  vect.SetDPI(300, 300);
  vect.SetMUnit(qxuMillimeters);
  vect.SetMouseInteractVt(QXMouseInteract(miPutRuler));
  std::u16string quote;
  // Keeps the text presented for the placed ruler, so it can be compared after the release.
  vect.OnPresentMeasure = [&](TQuorvexVect*, std::u16string& t, double, TQXVValType) { quote = t; };
  Pump(200);

  // The image's offset in the widget, so that both ends of the drag land on fixed image pixels
  // wherever the view places the image.
  const QPoint o(vect.GetOffsetX(), vect.GetOffsetY());
  const QPoint from = o + QPoint(37, 52), to = o + QPoint(410, 301);
  auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held) {
    QCursor::setPos(w->mapToGlobal(p));
    QMouseEvent e(type, p, w->mapToGlobal(p), b, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
    Pump(30);
  };
  send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  // The drag moves in five steps, and i = 5 lands exactly on `to`.
  for (int i = 1; i <= 5; ++i) send(QEvent::MouseMove, from + (to - from) * i / 5, Qt::NoButton, Qt::LeftButton);
  Pump(100);

  // The ruler's length in pixels, as the image sees it.
  const int bx1 = vect.ScrToObjX(from.x(), 0), by1 = vect.ScrToObjY(from.y(), 0);
  const int bx2 = vect.ScrToObjX(to.x(), 0), by2 = vect.ScrToObjY(to.y(), 0);
  // The widget offsets cancel: 410 - 37 = 373 and 301 - 52 = 249 image pixels.
  ASSERT_EQ(bx2 - bx1, 373);
  ASSERT_EQ(by2 - by1, 249);
  char length[64];
  // sqrt(373^2 + 249^2) = sqrt(201130), about 448.47 pixels, which is about 1.495 inch, or 37.97
  // mm.
  std::snprintf(length, sizeof length, "sqrt(%d^2 + %d^2) inch / 300", bx2 - bx1, by2 - by1);
  const double mm = GnuUnits(length, "mm");
  ASSERT_FALSE(std::isnan(mm));
  // The reference goes through the same fixed-point formatter and decimal separator as the view,
  // so the strings differ only if the lengths do.
  const std::string want = Narrow(QXFormatFixed(mm, 15, 2, QXDecimalSeparator())) + " mm";
  EXPECT_EQ(want, "37.97 mm");  // 448.5 pixels at 300 dpi

  // While dragging: the hint says it, on the screen.
  EXPECT_EQ(Narrow(vect.GetMeasureHintText()), want);
  const qx::TRect box = vect.GetMeasureHintBox();
  ASSERT_FALSE(box.IsEmpty());
  QImage grab = Grab(w);
  // The hint can reach the screen a few frames late, so this waits up to 30 pumps for its yellow
  // fill, sampled 8 pixels inside the box.
  for (int tries = 0; tries < 30 && grab.pixel(box.Left + 8, box.Top + 8) != qRgb(0xFF, 0xFF, 0x60); ++tries) {
    Pump(100);
    grab = Grab(w);
  }
  EXPECT_EQ(grab.pixel(box.Left + 8, box.Top + 8), qRgb(0xFF, 0xFF, 0x60));
  int hintText = 0;
  // Dark pixels inside the fill, which stops 2 pixels short of the right and bottom edges, show
  // that the hint's text is drawn.
  for (int y = box.Top + 9; y < box.Bottom - 2; ++y)
    for (int x = box.Left + 9; x < box.Right - 2; ++x) hintText += Dark(grab.pixel(x, y));
  EXPECT_GT(hintText, 30);

  send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  Pump(200);
  ASSERT_EQ(vect.GetObjectsCount(), 1);
  const int32_t h = vect.GetObjFromIndex(0);
  EXPECT_EQ(vect.GetObjKind(h), qxkRULER);
  // The placed ruler spans exactly the two image points computed above, in press-then-release
  // order.
  EXPECT_EQ(vect.GetObjRect(h), (qx::TRect{bx1, by1, bx2, by2}));
  EXPECT_TRUE(vect.GetMeasureHintBox().IsEmpty());
  // Placed: its quote says it, and the window shows the ruler.
  EXPECT_EQ(Narrow(quote), want);
  const QPoint mid = (from + to) / 2;
  grab = Grab(w);
  for (int tries = 0; tries < 30 && !Dark(grab.pixel(mid)); ++tries) {
    Pump(100);
    grab = Grab(w);
  }
  int line = 0;
  // Any dark pixel in the 3 x 3 block around the midpoint counts, so a line one pixel off still
  // passes.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) line += Dark(grab.pixel(mid + QPoint(dx, dy)));
  EXPECT_GT(line, 0);
  int text = 0;
  // The 120 x 80 area around the midpoint must hold more than 60 dark pixels, which is more than
  // the line alone.
  for (int y = mid.y() - 40; y < mid.y() + 40; ++y)
    for (int x = mid.x() - 60; x < mid.x() + 60; ++x) text += Dark(grab.pixel(x, y));
  EXPECT_GT(text, 60);
  control.reset();
}
