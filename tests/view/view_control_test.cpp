// The view in the windowed control over the platform's fake backend: what
// the window shows, its scroll bars, scroll commands, timer and messages.
#include <gtest/gtest.h>

#include <thread>

#include "core/qx_round.h"
#include "platform/fake_control.h"
#include "view/view_control.h"
#include "view_test_util.h"

namespace {

// ControlRig keeps a borrowed pointer to the fake backend so a test can drive it after the control
// owns it, and keeps a reference to the view inside the control.
struct ControlRig {
  qx::TQXFakeBackend* fake;
  std::unique_ptr<TQXViewControl> control;
  TQuorvexView& view;
  ControlRig(int w, int h) : ControlRig(std::make_unique<qx::TQXFakeBackend>(w, h)) {}
  // The fields are set up in declaration order, so fake takes be.get() before be is moved into the
  // control; declaring control ahead of fake would leave fake null.
  explicit ControlRig(std::unique_ptr<qx::TQXFakeBackend> be)
      : fake(be.get()),
        control(std::make_unique<TQXViewControl>(std::make_unique<TQuorvexView>(), std::move(be))),
        view(control->View()) {}
};

}  // namespace

TEST(ViewControl, WindowShowsWhatPaintToExComposes) {
  ControlRig r(320, 240);
  SetRandomImage(r.view, 500, 400);
  r.view.SetZoom(150);
  r.view.SetViewXY(77, 41);
  r.fake->ProcessEvents();
  // The image is larger than the window: both bars are shown and take room.
  EXPECT_TRUE(r.fake->Bar(TQXScrollBarKind::sbHorizontal).Visible);
  EXPECT_TRUE(r.fake->Bar(TQXScrollBarKind::sbVertical).Visible);
  // A 500 by 400 image at 150 percent overflows the 320 by 240 window, so the client width is the
  // window width less the vertical bar's 17 pixels.
  EXPECT_EQ(r.view.ClientWidth(), 320 - 17);
  auto f = Frame(r.view);
  for (int y = 0; y < f->GetHeight(); ++y)
    for (int x = 0; x < f->GetWidth(); ++x) {
      const TRGB p = f->GetPixels(x, y);
      // Each frame pixel must equal the window pixel at the same place, and the first mismatch
      // stops the test and reports its coordinates.
      ASSERT_EQ(r.fake->Pixel(x, y), RGBToColor(p.r, p.g, p.b)) << x << "," << y;
    }
}

TEST(ViewControl, ScrollCommandsMoveTheView) {
  ControlRig r(300, 200);
  SetRandomImage(r.view, 1000, 800);
  r.view.SetZoom(200);
  r.view.SetViewXY(0, 0);
  r.fake->ScrollCommand(TQXScrollBarKind::sbHorizontal, qx::TQXScrollCode::scLineDown);
  // From the origin at zoom 200, one line step is expected to move the view by 2.
  EXPECT_EQ(r.view.GetViewX(), 2);
  r.fake->ScrollCommand(TQXScrollBarKind::sbVertical, qx::TQXScrollCode::scBottom);
  int mx, my;
  r.view.GetMaxViewXY(mx, my);
  EXPECT_EQ(r.view.GetViewY(), my);
  // The bar position is the view's Y divided by the vertical scroll ratio, truncated.
  EXPECT_EQ(r.fake->Bar(TQXScrollBarKind::sbVertical).Pos, qx::Trunc(my / r.view.GetRYScroll()));
}

TEST(ViewControl, StableTimerAndPostedMessages) {
  ControlRig r(200, 200);
  SetRandomImage(r.view, 600, 600);
  r.view.SetDelayZoomFilter(true);
  r.view.SetZoomFilter(rfTriangle);
  r.view.SetZoom(200);
  r.fake->ProcessEvents();
  r.view.SetViewXY(300, 300);
  // Moving the view while the filter is delayed starts the stable timer at 210 ms.
  EXPECT_EQ(r.fake->TimerInterval(kQXStableTimerId), 210u);
  // Six intervals pass before events run, after which the view should be stable and the timer
  // stopped, with interval 0.
  r.fake->AdvanceTime(210 * 6);
  r.fake->ProcessEvents();
  EXPECT_EQ(r.view.GetStable(), 0);
  EXPECT_EQ(r.fake->TimerInterval(kQXStableTimerId), 0u);

  int progress = -1, finished = 0;
  r.view.OnProgress = [&](TQuorvexView*, int p) { progress = p; };
  r.view.OnFinishWork = [&](TQuorvexView*) { ++finished; };
  // The messages are posted from another thread, so they are queued and their handlers run only
  // when ProcessEvents runs on the test thread, which is why progress is still -1 after the join.
  std::thread t([&] {
    r.view.PostMessage(QXWM_IOPROGRESS, 42);
    r.view.PostMessage(QXWM_IOFINISHWORK);
  });
  t.join();
  EXPECT_EQ(progress, -1);
  r.fake->ProcessEvents();
  EXPECT_EQ(progress, 42);
  EXPECT_EQ(finished, 1);
}

TEST(ViewControl, ResizingTheWindowRecomposes) {
  ControlRig r(200, 150);
  SetRandomImage(r.view, 120, 90);
  r.fake->ProcessEvents();
  // A 120-wide image in a 200-wide window is centred at (200 - 120) / 2 = 40.
  EXPECT_EQ(r.view.GetOffsetX(), 40);
  r.fake->SetSize(300, 150);
  r.fake->ProcessEvents();
  EXPECT_EQ(r.view.GetOffsetX(), 90);
  EXPECT_EQ(r.view.BackBuffer().GetWidth(), 300);
  const TRGB p = r.view.GetBitmap()->GetPixels(0, 0);
  // After the resize the offsets are (300 - 120) / 2 = 90 and (150 - 90) / 2 = 30, so bitmap pixel
  // (0, 0) is drawn at window pixel (90, 30).
  EXPECT_EQ(r.fake->Pixel(90, 30), RGBToColor(p.r, p.g, p.b));
}
