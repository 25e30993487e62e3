// Geometry of the view: placement, view limits, the client <-> bitmap
// conversions with their tables, zoom limits, fit, the Update cycle and locks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "core/qx_exception.h"
#include "core/qx_round.h"
#include "view_test_util.h"

namespace {

// A view that counts its Update passes.
class CountingView : public TQuorvexView {
 public:
  int updates = 0;

 protected:
  void DoUpdate() override { ++updates; }
};

struct WorkedCase {
  const char* name;
  int hostW, hostH, border, bar;  // outer size of the control, border, scroll-bar thickness
  int imgW, imgH;
  double zoom;
  int expOffX, expOffY;   // -1: not checked
  int expMaxX, expMaxY;
  int expZZWW;            // -1: not checked
};

}  // namespace

// The numbers worked out for the view's geometry: centring, the view maximum
// with and without the extra source pixel, and ties rounding to even.
TEST(ViewGeometry, WorkedNumbers) {
  const WorkedCase cases[] = {
      // 300 x 200 image in a 640 x 622 image area at 100 %: centred, no scrolling.
      {"centred", 640, 622, 0, 17, 300, 200, 100, 170, 211, 0, 0, 300},
      // 1000 x 800 at 200 % in a 600 x 400 image area (bars overlay the border
      // here, so the area stays 600 x 400): both exceed by > 10, one extra pixel.
      {"zoom200", 600, 400, 0, 0, 1000, 800, 200, 0, 0, 1402, 1202, 2000},
      // 1000 x 500 at 100 % in a 995-wide area of a 997-wide control: no extra pixel.
      {"no extra pixel", 997, 602, 1, 17, 1000, 500, 100, -1, -1, 5, 0, 1000},
      // Ties go to even: Round(2.5) = 2, Round(3.5) = 4.
      {"tie 5 at 50", 640, 480, 0, 17, 5, 5, 50, -1, -1, 0, 0, 2},
      {"tie 7 at 50", 640, 480, 0, 17, 7, 7, 50, -1, -1, 0, 0, 4},
      // 8 x 31.25 / 100 is 2.5 and rounds to 2 (31.25 x 0.08 would give 3).
      {"operand order", 640, 480, 0, 17, 8, 8, 31.25, -1, -1, 0, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewRig r(c.hostW, c.hostH, c.border, c.bar);
    SetRandomImage(r.view, c.imgW, c.imgH);
    r.view.SetZoom(c.zoom);
    int mx, my;
    r.view.GetMaxViewXY(mx, my);
    EXPECT_EQ(mx, c.expMaxX);
    EXPECT_EQ(my, c.expMaxY);
    if (c.expOffX >= 0) { EXPECT_EQ(r.view.GetOffsetX(), c.expOffX); }
    if (c.expOffY >= 0) { EXPECT_EQ(r.view.GetOffsetY(), c.expOffY); }
    if (c.expZZWW >= 0) { EXPECT_EQ(r.view.GetZoomedWidth(), c.expZZWW); }
    if (mx == 0) { EXPECT_FALSE(r.host.ScrollBar(TQXScrollBarKind::sbHorizontal).Visible); }
    if (mx > 0) { EXPECT_TRUE(r.host.ScrollBar(TQXScrollBarKind::sbHorizontal).Visible); }
  }
}

TEST(ViewGeometry, ExtentsOfCentredImage) {
  ViewRig r(640, 622);
  SetRandomImage(r.view, 300, 200);
  EXPECT_EQ(r.view.GetExtentX(), 300);
  EXPECT_EQ(r.view.GetExtentY(), 200);
  EXPECT_EQ(r.view.XScr2Bmp(170), 0);
  EXPECT_EQ(r.view.XBmp2Scr(0), 170);
  EXPECT_EQ(r.view.YBmp2Scr(199), 410);
}

TEST(ViewGeometry, ConversionsAtWorkedZooms) {
  {
    SCOPED_TRACE("200 %");
    ViewRig r(600, 400, 0, 0);
    SetRandomImage(r.view, 1000, 800);
    r.view.SetZoom(200);
    r.view.SetViewXY(0, 0);
    for (int x = 0; x < 600; ++x) ASSERT_EQ(r.view.XScr2Bmp(x), x / 2) << x;
    EXPECT_EQ(r.view.XBmp2Scr(10), 20);
  }
  {
    SCOPED_TRACE("50 %");
    ViewRig r(600, 400, 0, 0);
    SetRandomImage(r.view, 2000, 2000);
    r.view.SetZoom(50);
    r.view.SetViewXY(0, 0);
    EXPECT_EQ(r.view.XBmp2Scr(101), 50);
    EXPECT_EQ(r.view.XScr2Bmp(50), 100);
  }
}

// Going to the bitmap and back never lands right of where one started: the
// table gives the first client column of the bitmap column under x.
TEST(ViewGeometry, RoundTripNeverPassesTheStart) {
  for (double zoom : {33.0, 75.0, 108.0, 117.0}) {
    ViewRig r(500, 400, 0, 17);
    SetRandomImage(r.view, 1500, 1300);
    r.view.SetZoom(zoom);
    int mx, my;
    r.view.GetMaxViewXY(mx, my);
    for (int pos : {0, 1, 7, 113, mx / 3, mx / 2, mx - 1, mx}) {
      r.view.SetViewXY(pos, pos);
      SCOPED_TRACE(testing::Message() << "zoom " << zoom << " origin " << r.view.GetViewX());
      const int x0 = r.view.GetOffsetX(), x1 = x0 + r.view.GetExtentX();
      for (int x = x0; x < x1; ++x) ASSERT_LE(r.view.XBmp2Scr(r.view.XScr2Bmp(x)), x) << "x " << x;
      const int y0 = r.view.GetOffsetY(), y1 = y0 + r.view.GetExtentY();
      for (int y = y0; y < y1; ++y) ASSERT_LE(r.view.YBmp2Scr(r.view.YScr2Bmp(y)), y) << "y " << y;
    }
  }
}

TEST(ViewGeometry, ViewOriginIsClamped) {
  ViewRig r(600, 400, 0, 0);
  SetRandomImage(r.view, 1000, 800);
  r.view.SetZoom(200);
  int changing = 0, changed = 0;
  r.view.OnViewChanging = [&](TQuorvexView*, int, double) { ++changing; };
  r.view.OnViewChange = [&](TQuorvexView*, int) { ++changed; };
  r.view.SetViewXY(-10, -10);
  EXPECT_EQ(r.view.GetViewX(), 0);
  EXPECT_EQ(r.view.GetViewY(), 0);
  r.view.SetViewXY(100000, 100000);
  EXPECT_EQ(r.view.GetViewX(), 1402);
  EXPECT_EQ(r.view.GetViewY(), 1202);
  changing = changed = 0;
  r.view.SetViewXY(1402, 1202);
  EXPECT_EQ(changing, 2);
  EXPECT_EQ(changed, 0);
  // The scroll bars follow the origin (position in bar units).
  r.view.SetViewXY(700, 600);
  const auto& hb = r.host.ScrollBar(TQXScrollBarKind::sbHorizontal);
  EXPECT_EQ(hb.Position, qx::Trunc(700 / r.view.GetRXScroll()));
  EXPECT_EQ(hb.Max, 65535);
}

// When one zoomed pixel is wider than the image area, the extra source pixel
// must not let the origin pass the zoomed image: every reachable origin shows
// a part of the image, and no render size turns negative.
TEST(ViewGeometry, DeepZoomInTinyAreaStaysOnTheImage) {
  ViewRig r(5, 5, 0, 0);
  SetRandomImage(r.view, 10, 10);
  r.view.SetZoom(2000);
  int mx, my;
  r.view.GetMaxViewXY(mx, my);
  EXPECT_LE(mx, r.view.GetZoomedWidth() - 1);
  for (int v = 0; v <= mx + 30; ++v) {
    r.view.SetViewXY(v, v);
    int xd, yd, dxd, dyd, xs, ys, dxs, dys;
    r.view.GetRenderRectangles(xd, yd, dxd, dyd, xs, ys, dxs, dys);
    SCOPED_TRACE(v);
    ASSERT_GT(dxd, 0);
    ASSERT_GT(dxs, 0);
    ASSERT_LE(xs + dxs, 10);
    ASSERT_GE(r.view.XScr2Bmp(0), 0);
    ASSERT_LE(r.view.XScr2Bmp(0), 9);
  }
}

TEST(ViewGeometry, ZoomLimits) {
  ViewRig r(300, 300);
  SetRandomImage(r.view, 100, 100);
  int changing = 0;
  r.view.OnViewChanging = [&](TQuorvexView*, int change, double) { changing += change == 2; };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {0.0, -5.0, nan, inf, -inf, 1e-320, 2e9}) {
    SCOPED_TRACE(bad);
    changing = 0;
    r.view.SetZoom(bad);
    EXPECT_EQ(r.view.GetZoom(), 100);
    EXPECT_EQ(changing, 1);  // the changing notification still comes first
    r.view.SetZoomX(bad);
    r.view.SetZoomY(bad);
    EXPECT_EQ(r.view.GetZoomX(), 100);
    EXPECT_EQ(r.view.GetZoomY(), 100);
  }
  r.view.SetZoom(10000);
  EXPECT_EQ(r.view.GetZoom(), 10000);
  // Right at the cap: 100 pixels x 10^7 % = 10^9 zoomed pixels < 2^30.
  r.view.SetZoom(1e9);
  EXPECT_EQ(r.view.GetZoom(), 1e9);
  int mx, my;
  r.view.GetMaxViewXY(mx, my);
  r.view.SetViewXY(mx, my);
  EXPECT_EQ(r.view.XScr2Bmp(0), 99);
  EXPECT_LE(r.view.XBmp2Scr(99), 0);
  r.view.SetViewXY(mx / 2, my / 2);
  EXPECT_EQ(r.view.XScr2Bmp(r.view.GetOffsetX()), 49);
}

TEST(ViewGeometry, SeparateAxisZoom) {
  ViewRig r(400, 300, 0, 0);
  SetRandomImage(r.view, 200, 100);
  r.view.SetZoomX(300);
  EXPECT_EQ(r.view.GetZoomX(), 300);
  EXPECT_EQ(r.view.GetZoomY(), 100);
  EXPECT_EQ(r.view.GetZoomedWidth(), 600);
  EXPECT_EQ(r.view.GetZoomedHeight(), 100);
  EXPECT_EQ(r.view.XScr2Bmp(5), 1);
}

TEST(ViewGeometry, ScrollCommands) {
  ViewRig r(600, 400, 0, 0);
  SetRandomImage(r.view, 1000, 800);
  r.view.SetZoom(300);
  r.view.SetViewXY(0, 0);
  EXPECT_TRUE(r.view.DoHorizScroll(qxscLineDown, 0));
  EXPECT_EQ(r.view.GetViewX(), 3);
  r.view.HScrollBarParams().LineStep = 5;
  r.view.DoHorizScroll(qxscLineDown, 0);
  EXPECT_EQ(r.view.GetViewX(), 18);
  r.view.DoHorizScroll(qxscPageDown, 0);
  EXPECT_EQ(r.view.GetViewX(), 618);
  r.view.DoVertScroll(qxscBottom, 0);
  int mx, my;
  r.view.GetMaxViewXY(mx, my);
  EXPECT_EQ(r.view.GetViewY(), my);
  EXPECT_TRUE(r.view.DoHorizScroll(qxscTop, 0));
  EXPECT_FALSE(r.view.DoHorizScroll(qxscTop, 0));
  EXPECT_FALSE(r.view.DoHorizScroll(qxscLineUp, 0));
  // A thumb message is scaled by the bar's scale; tracking can be refused.
  r.view.ScrollMessage(TQXScrollBarKind::sbHorizontal, qxscPosition, 1000, true);
  EXPECT_EQ(r.view.GetViewX(), qx::Round(1000 * r.view.GetRXScroll()));
  r.view.HScrollBarParams().Tracking = false;
  r.view.ScrollMessage(TQXScrollBarKind::sbHorizontal, qxscPosition, 3000, true);
  EXPECT_EQ(r.view.GetViewX(), qx::Round(1000 * r.view.GetRXScroll()));
}

TEST(ViewGeometry, FitAndAutoFit) {
  ViewRig r(400, 300, 0, 17);
  SetRandomImage(r.view, 2000, 1000);
  double x, y;
  r.view.GetIdealZoom(x, y);
  EXPECT_DOUBLE_EQ(x, (400 - 2) / 20.0);
  EXPECT_DOUBLE_EQ(y, (300 - 2) / 10.0);
  r.view.Fit(true);
  EXPECT_DOUBLE_EQ(r.view.GetZoom(), 19.9);
  EXPECT_FALSE(r.host.ScrollBar(TQXScrollBarKind::sbHorizontal).Visible);
  EXPECT_FALSE(r.host.ScrollBar(TQXScrollBarKind::sbVertical).Visible);

  SetRandomImage(r.view, 100, 50);
  r.view.Fit(false);  // a small image is not stretched
  EXPECT_EQ(r.view.GetZoom(), 100);
  r.view.Fit(true);
  EXPECT_DOUBLE_EQ(r.view.GetZoom(), 398.0);

  // Auto-fit shrinks a large image on every Update until an explicit zoom,
  // and comes back with the next loaded image.
  ViewRig a(400, 300, 0, 17);
  SetRandomImage(a.view, 2000, 1000);
  a.view.SetAutoShrink(true);
  a.view.Update();
  EXPECT_DOUBLE_EQ(a.view.GetZoom(), 19.9);
  a.view.SetZoom(50);
  a.view.Update();
  EXPECT_EQ(a.view.GetZoom(), 50);
  a.view.ImageChange(0);
  a.view.Update();
  EXPECT_DOUBLE_EQ(a.view.GetZoom(), 19.9);
  // A small image is not stretched without AutoStretch.
  SetRandomImage(a.view, 40, 30);
  EXPECT_EQ(a.view.GetZoom(), 100);
}

TEST(ViewGeometry, UnparentedViewUsesAFixedArea) {
  TQuorvexView v;
  SetRandomImage(v, 30, 20);
  EXPECT_EQ(v.ImageAreaWidth(), 50);
  EXPECT_EQ(v.GetOffsetX(), 10);
  EXPECT_EQ(v.GetOffsetY(), 15);
  EXPECT_EQ(v.XScr2Bmp(10), 0);
}

TEST(ViewUpdate, LockCounting) {
  ViewRig r(300, 300, 0, 17, std::make_unique<CountingView>());
  auto& v = static_cast<CountingView&>(r.view);
  v.updates = 0;
  v.LockUpdate();
  v.LockUpdate();
  v.Update();
  EXPECT_EQ(v.updates, 0);
  v.UnlockUpdate();
  EXPECT_EQ(v.updates, 0);
  EXPECT_EQ(v.GetLockUpdateCount(), 1);
  v.UnlockUpdate();
  EXPECT_EQ(v.updates, 1);
  v.LockUpdate();
  v.UnlockUpdateEx();
  EXPECT_EQ(v.updates, 1);
  v.UnlockUpdate(false);
  EXPECT_EQ(v.updates, 1);
  EXPECT_EQ(v.GetLockUpdateCount(), 0);

  v.LockPaint();
  EXPECT_EQ(v.NPUnlockPaint(), 0);
  EXPECT_EQ(v.updates, 1);
  v.LockPaint();
  v.LockPaint();
  EXPECT_EQ(v.UnlockPaint(), 1);
  EXPECT_EQ(v.updates, 1);
  EXPECT_EQ(v.UnlockPaint(), 0);
  EXPECT_EQ(v.updates, 2);
  EXPECT_EQ(v.NPUnlockPaint(), 0);  // never below zero
}

// A scroll bar that appears or vanishes changes the client size; Update then
// runs exactly one settling pass.
TEST(ViewUpdate, ScrollBarChangeRunsOneNestedPass) {
  ViewRig r(400, 300, 0, 17, std::make_unique<CountingView>());
  auto& v = static_cast<CountingView&>(r.view);
  SetRandomImage(v, 1000, 200);
  EXPECT_TRUE(r.host.ScrollBar(TQXScrollBarKind::sbHorizontal).Visible);
  v.updates = 0;
  r.host.SetBounds(1100, 300);  // the horizontal bar goes away
  EXPECT_FALSE(r.host.ScrollBar(TQXScrollBarKind::sbHorizontal).Visible);
  EXPECT_EQ(v.updates, 2);
  v.updates = 0;
  r.host.SetBounds(1200, 300);  // nothing appears or vanishes
  EXPECT_EQ(v.updates, 1);
}

// A handler that asks for Update from inside Update does not recurse without
// bound; the request is served by one more pass.
TEST(ViewUpdate, UpdateFromAHandlerDoesNotRecurse) {
  ViewRig r(400, 300, 0, 17, std::make_unique<CountingView>());
  auto& v = static_cast<CountingView&>(r.view);
  SetRandomImage(v, 1000, 800);
  v.SetAutoFit(true);
  int depth = 0, maxDepth = 0;
  v.OnViewChange = [&](TQuorvexView* s, int) {
    ++depth;
    maxDepth = std::max(maxDepth, depth);
    s->Update();
    --depth;
  };
  v.updates = 0;
  v.Update();
  EXPECT_EQ(maxDepth, 1);
  EXPECT_LE(v.updates, 4);
}

TEST(ViewUpdate, StaleAlphaChannelIsRepairedOpaque) {
  ViewRig r(100, 100);
  SetRandomImage(r.view, 40, 30);
  r.view.GetBitmap()->ReplaceAlphaChannel(TQXBitmap::CreateAsAlphaChannel(10, 10, qxMemory));
  r.view.Update();
  TQXBitmap* a = r.view.GetBitmap()->GetAlphaChannelOpt();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetWidth(), 40);
  EXPECT_EQ(a->GetHeight(), 30);
  EXPECT_EQ(a->GetPixels_qx8(39, 29), 255);
}

TEST(ViewMessages, PostedFromWorkerThreads) {
  ViewRig r(200, 200, 0, 17, std::make_unique<CountingView>());
  auto& v = static_cast<CountingView&>(r.view);
  std::vector<int> progress;
  int finished = 0;
  v.OnProgress = [&](TQuorvexView*, int per) { progress.push_back(per); };
  v.OnFinishWork = [&](TQuorvexView*) { ++finished; };
  v.updates = 0;
  std::thread worker([&] {
    for (int p = 10; p <= 30; p += 10) v.PostMessage(QXWM_IOPROGRESS, p);
    v.PostMessage(QXWM_IOUPDATE);
    v.PostMessage(QXWM_IOFINISHWORK);
  });
  worker.join();
  EXPECT_EQ(v.updates, 0);  // nothing runs on the worker
  EXPECT_EQ(r.host.ProcessMessages(), 5);
  EXPECT_EQ(progress, (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(v.updates, 1);
}

TEST(ViewScale, SetScaleUsesTheResolution) {
  TQuorvexView v;
  v.SetDPI(200, 100);
  EXPECT_EQ(v.GetDpiX(), 200);
  v.SetScale(100, 2.54, qxuCentimeters);
  EXPECT_DOUBLE_EQ(v.GetScaleX(), 100 / (200 * 2.54 / 2.54));
  EXPECT_DOUBLE_EQ(v.GetScaleY(), 100 / (100 * 2.54 / 2.54));
  EXPECT_THROW(v.SetScale(1, 1, qxuPixels), EQXException);
}
