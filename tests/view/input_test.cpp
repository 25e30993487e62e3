// Mouse, wheel and keyboard input of the view, fed through the windowed
// control over the platform's fake backend as a user would give it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/qx_round.h"
#include "platform/cursors.h"
#include "platform/fake_control.h"
#include "view/view_control.h"
#include "view_test_util.h"

using qx::TMouseButton;

namespace {

constexpr TMouseButton kLeft = TMouseButton::mbLeft;
constexpr TMouseButton kRight = TMouseButton::mbRight;
constexpr TMouseButton kMiddle = TMouseButton::mbMiddle;

struct InputRig {
  qx::TQXFakeBackend* fake;
  std::unique_ptr<TQXViewControl> control;
  TQuorvexView& view;
  InputRig(int w, int h, std::unique_ptr<TQuorvexView> v = nullptr)
      : InputRig(std::make_unique<qx::TQXFakeBackend>(w, h), v ? std::move(v) : std::make_unique<TQuorvexView>()) {}
  InputRig(std::unique_ptr<qx::TQXFakeBackend> be, std::unique_ptr<TQuorvexView> v)
      : fake(be.get()), control(std::make_unique<TQXViewControl>(std::move(v), std::move(be))), view(control->View()) {
    fake->ProcessEvents();
  }
  // Resource name of the cursor the control shows, and of the global one.
  std::string ControlCursor() const { return qx::CursorResourceName(fake->Cursor()); }
  std::string ScreenCursor() const {
    return fake->HasOverrideCursor() ? qx::CursorResourceName(fake->OverrideCursor()) : std::string();
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Wheel

TEST(ViewInput, WheelZoomStepsWithTheDefaultParameters) {
  struct Case {
    double start;
    std::vector<int> deltas;
    std::vector<double> zooms;  // after each message
  };
  // Negative deltas turn the wheel toward the user (zoom in).
  const Case cases[] = {
      {100, {-120, -120}, {108, 117}},
      {108, {120}, {99}},
      {100, {120, 120, 120, 120}, {92, 85, 78, 72}},
      {31.25, {-120}, {33.25}},  // a step of 2.5 rounds to even
      {6, {-120}, {7}},          // 0.48 is raised to 1
      {6, {120}, {5}},
      {1, {120}, {1}},           // 0 % is refused
      {100, {-240, 240}, {108, 99}},  // one step per notch message, however far
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start);
    InputRig r(300, 200);
    SetRandomImage(r.view, 400, 300);
    r.view.MouseWheelParams().Action = qxmwZoom;
    r.view.SetZoom(c.start);
    ASSERT_EQ(r.view.GetZoom(), c.start);
    for (size_t i = 0; i < c.deltas.size(); ++i) {
      EXPECT_TRUE(r.fake->Wheel(c.deltas[i], 100, 80));
      EXPECT_DOUBLE_EQ(r.view.GetZoomX(), c.zooms[i]) << "after message " << i;
      EXPECT_DOUBLE_EQ(r.view.GetZoomY(), c.zooms[i]);
    }
  }
}

// ---------------------------------------------------------------------------
// Anchors

TEST(ViewInput, PressAnchorsAreClampedIntoTheImageAndLayerBox) {
  InputRig r(300, 200);
  SetRandomImage(r.view, 100, 80);  // centred: offset (100, 60), extent 100 x 80
  ASSERT_EQ(r.view.GetOffsetX(), 100);
  ASSERT_EQ(r.view.GetOffsetY(), 60);
  struct Case {
    int x, y, hsx0, hsy0, hsx1, hsy1;
  };
  const Case cases[] = {
      {150, 100, 150, 100, 150, 100},  // inside
      {5, 3, 100, 60, 100, 60},        // above left
      {299, 199, 200, 140, 201, 141},  // below right: one past the image / the box widened by one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    r.fake->MouseDown(kLeft, c.x, c.y);
    EXPECT_EQ(r.view.MouseDownX(), c.x);
    EXPECT_EQ(r.view.MouseDownY(), c.y);
    EXPECT_EQ(r.view.HSX0(), c.hsx0);
    EXPECT_EQ(r.view.HSY0(), c.hsy0);
    EXPECT_EQ(r.view.HSX1(), c.hsx1);
    EXPECT_EQ(r.view.HSY1(), c.hsy1);
    EXPECT_EQ(r.view.MMoveX(), c.hsx1);
    EXPECT_EQ(r.view.PredY(), c.hsy1);
    EXPECT_EQ(r.view.PredLX(), c.x);
    EXPECT_EQ(r.view.PredLY(), c.y);
    r.fake->MouseUp(kLeft, c.x, c.y);
  }
  // A press takes the keyboard focus.
  EXPECT_TRUE(r.fake->Focused());

  // With a layer above the image current, fHSX1/Y1 follow that layer's box
  // (bitmap (10, 20) .. (40, 35) at client offset (100, 60)); fHSX0/Y0 stay
  // with the image area.
  r.view.LayersAddEx(qxlkImage, 10, 20, 30, 15);
  ASSERT_EQ(r.view.GetLayersCurrent(), 1);
  r.fake->MouseDown(kLeft, 5, 199);
  EXPECT_EQ(r.view.HSX0(), 100);
  EXPECT_EQ(r.view.HSY0(), 140);
  EXPECT_EQ(r.view.HSX1(), 110);
  EXPECT_EQ(r.view.HSY1(), 60 + 35 + 1);
  r.fake->MouseMove(299, 0);
  EXPECT_EQ(r.view.MMoveX(), 100 + 40 + 1);
  EXPECT_EQ(r.view.MMoveY(), 80);
  r.fake->MouseUp(kLeft, 299, 0);
}

TEST(ViewInput, RightPressDuringALeftDragKeepsTheAnchors) {
  InputRig r(300, 200);
  SetRandomImage(r.view, 600, 400);
  int downs = 0;
  r.view.OnMouseDown = [&](TQuorvexView*, TMouseButton, qx::TShiftState, int, int) { ++downs; };
  r.fake->MouseDown(kLeft, 40, 50);
  r.fake->MouseMove(60, 70);
  r.fake->MouseDown(kRight, 90, 95);
  EXPECT_EQ(downs, 2);
  EXPECT_EQ(r.view.MouseDownX(), 40);
  EXPECT_EQ(r.view.MouseDownY(), 50);
  EXPECT_EQ(r.view.HSX0(), 40);
  // The move updated the move anchors; the press did not touch them.
  EXPECT_EQ(r.view.PredLX(), 60);
  EXPECT_EQ(r.view.MMoveY(), 70);
  EXPECT_EQ(r.view.LastMouseMoveX(), 60);
}

TEST(ViewInput, WheelFractionsAddUpAndSidewaysScrollIsIgnored) {
  InputRig r(300, 200);
  SetRandomImage(r.view, 400, 300);
  // Horizontal wheels and touchpad side swipes come with no vertical delta.
  EXPECT_FALSE(r.fake->Wheel(0, 100, 80));
  r.view.MouseWheelAction(0, 100, 80, false);
  EXPECT_EQ(r.view.GetZoom(), 100);
  // A high-resolution wheel sends a notch in parts: one step once they add
  // up to a notch, then the rest carries on.
  for (int d : {-40, -40}) {
    r.fake->Wheel(d, 100, 80);
    EXPECT_EQ(r.view.GetZoom(), 100);
  }
  r.fake->Wheel(-50, 100, 80);
  EXPECT_EQ(r.view.GetZoom(), 108);
  r.fake->Wheel(-100, 100, 80);  // 10 left over + 100: not yet a notch
  EXPECT_EQ(r.view.GetZoom(), 108);
  r.fake->Wheel(-10, 100, 80);
  EXPECT_EQ(r.view.GetZoom(), 117);
  // Turning back drops what was gathered in the other direction.
  r.fake->Wheel(-60, 100, 80);
  r.fake->Wheel(60, 100, 80);
  EXPECT_EQ(r.view.GetZoom(), 117);
  r.fake->Wheel(60, 100, 80);
  EXPECT_DOUBLE_EQ(r.view.GetZoom(), 108);
}

TEST(ViewInput, WheelEventsAndParameters) {
  InputRig r(300, 200);
  SetRandomImage(r.view, 400, 300);
  TQXMouseWheelParams& p = r.view.MouseWheelParams();

  // A handler that takes the message leaves the view alone.
  bool take = true;
  int wheelEvents = 0;
  r.view.OnMouseWheel = [&](TQuorvexView*, qx::TShiftState, int, int, int, bool& handled) {
    ++wheelEvents;
    handled = take;
  };
  EXPECT_TRUE(r.fake->Wheel(-120, 100, 80));
  EXPECT_EQ(r.view.GetZoom(), 100);
  take = false;
  int ups = 0;
  r.view.OnMouseWheelUp = [&](TQuorvexView*, qx::TShiftState, int, int, bool& handled) {
    ++ups;
    handled = true;
  };
  r.fake->Wheel(120, 100, 80);  // away from the user: "up"
  EXPECT_EQ(ups, 1);
  EXPECT_EQ(r.view.GetZoom(), 100);
  r.view.OnMouseWheelUp = nullptr;
  EXPECT_EQ(wheelEvents, 2);

  // InvertDirection: away from the user zooms in.
  p.InvertDirection = true;
  r.fake->Wheel(120, 100, 80);
  EXPECT_EQ(r.view.GetZoom(), 108);
  p.InvertDirection = false;

  // Absolute steps of Value percent; the zoom events may change the value.
  p.Variation = qxmwAbsolute;
  p.Value = 25;
  r.fake->Wheel(-120, 100, 80);
  EXPECT_EQ(r.view.GetZoom(), 133);
  r.view.OnZoomOut = [](TQuorvexView*, double& z) { z = 50; };
  r.fake->Wheel(120, 100, 80);
  EXPECT_EQ(r.view.GetZoom(), 50);
  r.view.OnZoomOut = nullptr;

  // Ctrl makes no difference to zooming.
  r.fake->Wheel(-120, 100, 80, qx::ssCtrl);
  EXPECT_EQ(r.view.GetZoom(), 75);

  // Action none: nothing.
  p.Action = qxmwNone;
  r.fake->Wheel(-120, 100, 80);
  EXPECT_EQ(r.view.GetZoom(), 75);
}

TEST(ViewInput, WheelZoomAboutThePointerKeepsTheBitmapPointUnderIt) {
  InputRig r(300, 200);
  SetRandomImage(r.view, 800, 600);
  r.view.MouseWheelParams().ZoomPosition = qxmwMouse;
  r.view.SetZoom(200);
  r.view.SetViewXY(300, 250);
  for (auto [x, y] : {std::pair{40, 30}, std::pair{250, 170}, std::pair{150, 100}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    const int bx = r.view.XScr2Bmp(x), by = r.view.YScr2Bmp(y);
    r.fake->Wheel(-120, x, y);
    EXPECT_NEAR(r.view.XScr2Bmp(x), bx, 1);
    EXPECT_NEAR(r.view.YScr2Bmp(y), by, 1);
  }
  EXPECT_GT(r.view.GetZoom(), 200);
}

TEST(ViewInput, WheelScrollSteps) {
  struct Case {
    double zoom;
    int imgW, imgH;
    TQXMouseWheelParamsVariation variation;
    qx::TShiftState mods;
    int dx, dy;  // the view's move for one notch toward the user
  };
  const Case cases[] = {
      {50, 2000, 2000, qxmwAbsolute, 0, 0, 8},
      {400, 400, 400, qxmwAbsolute, 0, 0, 32},
      {400, 400, 400, qxmwAbsolute, qx::ssCtrl, 32, 0},  // Ctrl turns the step sideways
      {100, 1000, 100, qxmwAbsolute, 0, 8, 0},           // only wider than the window
      {100, 1000, 1000, qxmwPercentage, 0, 0, 16},       // 8 % of 200 client rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zoom << "% " << c.imgW << "x" << c.imgH);
    InputRig r(300, 200);
    SetRandomImage(r.view, c.imgW, c.imgH);
    r.view.SetScrollBars(ssNone);
    r.view.MouseWheelParams().Action = qxmwVScroll;
    r.view.MouseWheelParams().Variation = c.variation;
    r.view.SetZoom(c.zoom);
    r.view.SetViewXY(100, 100);
    const int vx = r.view.GetViewX(), vy = r.view.GetViewY();
    r.fake->Wheel(-120, 10, 10, c.mods);
    EXPECT_EQ(r.view.GetViewX() - vx, c.dx);
    EXPECT_EQ(r.view.GetViewY() - vy, c.dy);
    r.fake->Wheel(120, 10, 10, c.mods);
    EXPECT_EQ(r.view.GetViewX(), vx);
    EXPECT_EQ(r.view.GetViewY(), vy);
  }
}

// ---------------------------------------------------------------------------
// Keys

TEST(ViewInput, ArrowKeysScrollByOneOrTenWithShift) {
  InputRig r(300, 200);
  SetRandomImage(r.view, 900, 700);
  r.view.SetViewXY(50, 50);
  int changes = 0;
  r.view.OnViewChange = [&](TQuorvexView*, int) { ++changes; };
  struct Step {
    uint16_t key;
    qx::TShiftState mods;
    int x, y;
  };
  const Step steps[] = {
      {qx::VK_RIGHT, 0, 51, 50}, {qx::VK_DOWN, 0, 51, 51},          {qx::VK_LEFT, qx::ssShift, 41, 51},
      {qx::VK_UP, qx::ssShift, 41, 41}, {qx::VK_RIGHT, qx::ssShift, 51, 41},
  };
  for (const Step& s : steps) {
    r.fake->KeyDown(s.key, s.mods);
    EXPECT_EQ(r.view.GetViewX(), s.x);
    EXPECT_EQ(r.view.GetViewY(), s.y);
    r.fake->KeyUp(s.key, s.mods);
  }
  EXPECT_EQ(changes, 5);
  // Auto-repeat sends key-downs only.
  for (int i = 0; i < 3; ++i) r.fake->KeyDown(qx::VK_DOWN);
  EXPECT_EQ(r.view.GetViewY(), 44);
  r.fake->KeyUp(qx::VK_DOWN);

  // At the limit nothing moves and no change is told.
  r.view.SetViewXY(0, 0);
  changes = 0;
  r.fake->KeyDown(qx::VK_LEFT, qx::ssShift);
  r.fake->KeyUp(qx::VK_LEFT);
  r.fake->KeyDown(qx::VK_UP);
  r.fake->KeyUp(qx::VK_UP);
  EXPECT_EQ(changes, 0);

  // The fast-move lock acts as Shift.
  r.view.SetShiftKeyLock(TQXShiftLock{qxssShift_FastMove});
  r.fake->KeyDown(qx::VK_RIGHT);
  EXPECT_EQ(r.view.GetViewX(), 10);
  r.fake->KeyUp(qx::VK_RIGHT);

  // A special-key handler that takes the key stops the scroll; others still see it.
  int keyDowns = 0;
  r.view.OnKeyDown = [&](TQuorvexView*, uint16_t&, qx::TShiftState) { ++keyDowns; };
  r.view.OnSpecialKey = [](TQuorvexView*, uint16_t, qx::TShiftState, bool& handled) { handled = true; };
  r.fake->KeyDown(qx::VK_RIGHT);
  EXPECT_EQ(r.view.GetViewX(), 10);
  EXPECT_EQ(keyDowns, 1);
}

TEST(ViewInput, ArrowKeysMoveTheSelectedLayersWhenOneIsCurrent) {
  InputRig r(300, 200);
  SetRandomImage(r.view, 900, 700);
  r.view.SetViewXY(50, 50);
  r.view.LayersAddEx(qxlkImage, 100, 100, 40, 30, nullptr, true, false, true, true);
  r.view.LayersAddEx(qxlkImage, 300, 200, 10, 10);  // current, not selected
  ASSERT_TRUE(r.view.Layer(1)->fSelected);
  ASSERT_FALSE(r.view.Layer(2)->fSelected);
  r.fake->KeyDown(qx::VK_RIGHT);
  r.fake->KeyDown(qx::VK_UP, qx::ssShift);
  EXPECT_EQ(r.view.Layer(1)->PosX(), 101);
  EXPECT_EQ(r.view.Layer(1)->PosY(), 90);
  EXPECT_EQ(r.view.Layer(2)->PosX(), 300);
  r.fake->KeyDown(qx::VK_LEFT, qx::ssCtrl);  // sizing
  r.fake->KeyDown(qx::VK_DOWN, qx::ssCtrl | qx::ssShift);
  EXPECT_EQ(r.view.Layer(1)->Width(), 39);
  EXPECT_EQ(r.view.Layer(1)->Height(), 40);
  EXPECT_EQ(r.view.Layer(1)->PosX(), 101);
  // The view itself did not scroll.
  EXPECT_EQ(r.view.GetViewX(), 50);
  EXPECT_EQ(r.view.GetViewY(), 50);
  // With the image current again the keys scroll.
  r.view.SetLayersCurrent(0);
  r.fake->KeyDown(qx::VK_RIGHT);
  EXPECT_EQ(r.view.GetViewX(), 51);
  EXPECT_EQ(r.view.Layer(1)->PosX(), 101);
}

// ---------------------------------------------------------------------------
// Navigation modes

TEST(ViewInput, ClickZoom) {
  struct Case {
    TMouseButton button;
    double start, result;
  };
  const Case cases[] = {
      {kLeft, 100, 200}, {kLeft, 60, 75},   {kLeft, 1, 2},     {kLeft, 250, 350}, {kRight, 150, 100},
      {kRight, 250, 150}, {kRight, 2, 2},   {kRight, 60, 50},  {kRight, 30, 25},  {kMiddle, 100, 100},
  };
  InputRig r(300, 200);
  SetRandomImage(r.view, 200, 150);
  r.view.SetMouseInteractGeneral(TQXMouseInteract{miZoom});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.button) << " at " << c.start);
    r.view.SetZoom(c.start);
    int viewChanges = 0;
    r.view.OnViewChange = [&](TQuorvexView*, int) { ++viewChanges; };
    r.fake->MouseDown(c.button, 120, 90);
    r.fake->MouseUp(c.button, 120, 90);
    EXPECT_EQ(r.view.GetZoom(), c.result);
    // Nothing happens at all when the zoom would not change.
    if (c.result == c.start) {
      EXPECT_EQ(viewChanges, 0);
    }
    r.view.OnViewChange = nullptr;
  }
  // A release away from the press point does not zoom.
  r.view.SetZoom(100);
  r.fake->MouseDown(kLeft, 120, 90);
  r.fake->MouseMove(121, 90);
  r.fake->MouseUp(kLeft, 121, 90);
  EXPECT_EQ(r.view.GetZoom(), 100);
}

TEST(ViewInput, DragScrollFollowsThePointerAtTheScrollRate) {
  InputRig r(300, 200);
  SetRandomImage(r.view, 1000, 800);
  r.view.SetMouseInteractGeneral(TQXMouseInteract{miScroll});
  r.view.SetViewXY(200, 200);
  r.fake->MouseDown(kLeft, 150, 100);
  EXPECT_EQ(r.ControlCursor(), "MANO");
  EXPECT_EQ(r.ScreenCursor(), "MANO");  // kept also outside the window while dragging
  r.fake->MouseMove(140, 103, 0);
  EXPECT_EQ(r.view.GetViewX(), 210);
  EXPECT_EQ(r.view.GetViewY(), 197);
  r.view.SetMouseScrollRate(2);
  r.fake->MouseMove(140, 100);
  EXPECT_EQ(r.view.GetViewX(), 220);  // 10 pixels left at rate 2
  r.fake->MouseUp(kLeft, 145, 90);
  EXPECT_EQ(r.view.GetViewX(), 210);
  EXPECT_EQ(r.view.GetViewY(), 220);
  EXPECT_EQ(r.ControlCursor(), "CROCE3");
  EXPECT_FALSE(r.fake->HasOverrideCursor());
  // The view's limits hold.
  int mx, my;
  r.view.GetMaxViewXY(mx, my);
  r.fake->MouseDown(kLeft, 150, 100);
  r.fake->MouseMove(-5000, -5000);
  EXPECT_EQ(r.view.GetViewX(), mx);
  EXPECT_EQ(r.view.GetViewY(), my);
  r.fake->MouseMove(5000, 5000);
  EXPECT_EQ(r.view.GetViewX(), 0);
  EXPECT_EQ(r.view.GetViewY(), 0);
  r.fake->MouseUp(kLeft, 5000, 5000);
  // An image that fits the window cannot be dragged and shows no hand.
  r.view.SetZoom(10);
  r.fake->MouseDown(kLeft, 150, 100);
  EXPECT_EQ(r.ControlCursor(), "CROCE3");
  r.fake->MouseUp(kLeft, 150, 100);
}

TEST(ViewInput, MovingScrollPicksThePlaceFromThePointer) {
  InputRig r(300, 200);
  SetRandomImage(r.view, 1000, 800);
  r.view.SetScrollBars(ssNone);
  r.view.SetMouseInteractGeneral(TQXMouseInteract{miMovingScroll});
  int mx, my;
  r.view.GetMaxViewXY(mx, my);
  ASSERT_EQ(mx, 700);
  ASSERT_EQ(my, 600);
  r.fake->MouseMove(150, 50);
  EXPECT_EQ(r.view.GetViewX(), qx::Trunc((150.0 / 300 - 0.02) * 1.05 * mx));
  EXPECT_EQ(r.view.GetViewY(), qx::Trunc((50.0 / 200 - 0.02) * 1.05 * my));
  r.fake->MouseMove(2, 2);  // inside the dead zone
  EXPECT_EQ(r.view.GetViewX(), 0);
  EXPECT_EQ(r.view.GetViewY(), 0);
  r.fake->MouseMove(5000, 5000);  // clamped to the last client pixel
  EXPECT_EQ(r.view.GetViewX(), mx);
  // With a button held the pointer does not steer.
  r.fake->MouseDown(kLeft, 150, 100);
  r.fake->MouseMove(10, 10);
  EXPECT_EQ(r.view.GetViewX(), mx);
  r.fake->MouseUp(kLeft, 10, 10);
  // A window without a client area has no place to pick from.
  r.fake->SetSize(0, 0);
  r.fake->MouseMove(20, 20);
  r.fake->MouseMove(0, 0);
  EXPECT_EQ(r.view.GetViewX(), mx);
}

// ---------------------------------------------------------------------------
// Auto-scroll

namespace {

// Drags the way the vector layer does: the view's handler first, then the
// auto-scroll step on every move with the left button held.
class DraggingView : public TQuorvexView {
 public:
  void MouseMove(qx::TShiftState s, int x, int y) override {
    TQuorvexView::MouseMove(s, x, y);
    if (s & qx::ssLeft) {
      ++dragMoves;
      AutoScrollToMouse();
    }
  }
  int dragMoves = 0;
};

}  // namespace

TEST(ViewInput, AutoScrollRepeatsWhileHeldPastTheEdge) {
  auto owned = std::make_unique<DraggingView>();
  DraggingView* v = owned.get();
  InputRig r(300, 200, std::move(owned));
  SetRandomImage(r.view, 1000, 800);
  r.view.SetScrollBars(ssNone);
  int mx, my;
  r.view.GetMaxViewXY(mx, my);
  ASSERT_EQ(mx, 700);

  r.fake->MouseDown(kLeft, 100, 100);
  r.fake->MouseMove(304, 100, 0);  // 5 pixels past the last image column (299)
  EXPECT_EQ(r.view.GetViewX(), 5);
  EXPECT_EQ(r.view.GetViewY(), 0);
  EXPECT_EQ(r.view.HSX0(), 95);     // the press keeps marking the same image point
  EXPECT_EQ(r.view.HSX1(), 95);
  EXPECT_EQ(r.view.PredLX(), 299);  // move anchors shift by the overshoot
  EXPECT_FALSE(r.view.GetMouseMoveScrolling());
  EXPECT_TRUE(r.view.AutoScrollRunning());

  // Holding still: one pass of 5 pixels per timer tick.
  r.fake->AdvanceTime(kQXAutoScrollInterval);
  EXPECT_EQ(r.view.GetViewX(), 10);
  EXPECT_EQ(r.view.HSX0(), 90);
  r.fake->AdvanceTime(kQXAutoScrollInterval * 3);
  EXPECT_EQ(r.view.GetViewX(), 25);
  // ... until the view reaches its limit, where the repeating stops.
  r.fake->AdvanceTime(kQXAutoScrollInterval * 200);
  EXPECT_EQ(r.view.GetViewX(), mx);
  EXPECT_EQ(r.view.HSX0(), 100 - mx);
  EXPECT_FALSE(r.view.AutoScrollRunning());
  const int moves = v->dragMoves;
  r.fake->AdvanceTime(kQXAutoScrollInterval * 10);
  EXPECT_EQ(v->dragMoves, moves);
  r.fake->MouseUp(kLeft, 304, 100);

  // Back inside the image area the step does nothing.
  r.fake->MouseDown(kLeft, 100, 100);
  r.fake->MouseMove(150, 120);
  EXPECT_EQ(r.view.GetViewX(), mx);
  EXPECT_FALSE(r.view.AutoScrollRunning());
  r.fake->MouseUp(kLeft, 150, 120);
}

TEST(ViewInput, AutoScrollStopsWhenTheButtonIsReleased) {
  InputRig r(300, 200, std::make_unique<DraggingView>());
  SetRandomImage(r.view, 1000, 800);
  r.view.SetScrollBars(ssNone);
  r.view.SetViewXY(400, 300);
  r.fake->MouseDown(kLeft, 100, 100);
  r.fake->MouseMove(-3, -2);  // up and left of the image area
  EXPECT_EQ(r.view.GetViewX(), 397);
  EXPECT_EQ(r.view.GetViewY(), 298);
  r.fake->AdvanceTime(kQXAutoScrollInterval * 2);
  EXPECT_EQ(r.view.GetViewX(), 391);
  EXPECT_EQ(r.view.GetViewY(), 294);
  r.fake->MouseUp(kLeft, -3, -2);
  EXPECT_FALSE(r.view.AutoScrollRunning());
  r.fake->AdvanceTime(kQXAutoScrollInterval * 20);
  EXPECT_EQ(r.view.GetViewX(), 391);
  EXPECT_EQ(r.view.GetViewY(), 294);
  EXPECT_EQ(r.fake->TimerInterval(kQXAutoScrollTimerId), 0u);
}

// ---------------------------------------------------------------------------
// Cursors, focus, other keys

TEST(ViewInput, CursorsByName) {
  InputRig r(300, 200);
  // The first paint shows Cursor; the 37 cursors are registered by name.
  EXPECT_EQ(r.view.GetCursor(), crQXCross);
  EXPECT_EQ(r.ControlCursor(), "CROCE3");
  const std::pair<TCursor, const char*> names[] = {
      {1778, "ZOOMMENO"}, {1782, "MANO"},  {1791, "CROCE3+"}, {1796, "CROCE2-"},
      {1797, "1795"},     {1806, "1803"}, {1807, "1805"},    {1814, "ROT4"}};
  for (auto [id, name] : names) EXPECT_EQ(qx::CursorResourceName(id), name) << id;

  std::vector<TCursor> seen;
  r.view.OnSetCursor = [&](TQuorvexView*, TCursor& c) { seen.push_back(c); };
  // Interaction cursors go when their modifier goes.
  r.view.SetTempCursor(crQXCrossPlus, false);
  EXPECT_EQ(r.ControlCursor(), "CROCE3+");
  r.fake->KeyUp(qx::VK_CONTROL, qx::ssShift);  // Shift still held
  EXPECT_EQ(r.ControlCursor(), "CROCE3+");
  r.fake->KeyUp(qx::VK_SHIFT);
  EXPECT_EQ(r.ControlCursor(), "CROCE3");
  r.view.SetTempCursor(crQXCrossMinus, false);
  r.fake->KeyUp(qx::VK_CONTROL);
  EXPECT_EQ(r.ControlCursor(), "CROCE3");

  // In a selection mode Shift shows the adding cross and Ctrl the subtracting
  // one, until the key is released.
  r.view.SetMouseInteractGeneral(TQXMouseInteract{miSelect});
  struct KeyCase {
    uint16_t vk;
    qx::TShiftState mods;
    const char* shown;
  };
  for (const KeyCase& k : {KeyCase{qx::VK_SHIFT, qx::ssShift, "CROCE3+"}, KeyCase{qx::VK_CONTROL, qx::ssCtrl, "CROCE3-"},
                           KeyCase{'A', 0, "CROCE3"}}) {
    SCOPED_TRACE(k.shown);
    r.fake->KeyDown(k.vk, k.mods);
    EXPECT_EQ(r.ControlCursor(), k.shown);
    r.fake->KeyUp(k.vk, 0);
    EXPECT_EQ(r.ControlCursor(), "CROCE3");
  }
  r.view.SetEnableShiftKey(false);
  r.fake->KeyDown(qx::VK_SHIFT, qx::ssShift);
  EXPECT_EQ(r.ControlCursor(), "CROCE3");
  r.fake->KeyUp(qx::VK_SHIFT, 0);
  r.view.SetEnableShiftKey(true);
  r.view.SetMouseInteractGeneral(TQXMouseInteract{});
  r.fake->KeyDown(qx::VK_SHIFT, qx::ssShift);  // no selection mode: no change
  EXPECT_EQ(r.ControlCursor(), "CROCE3");
  r.fake->KeyUp(qx::VK_SHIFT, 0);

  // Two screen cursors in a row: restoring still clears the global one.
  r.view.SetTempCursor(crQXHand, true);
  r.view.SetTempCursor(crQXMoveAll, true);
  EXPECT_EQ(r.ScreenCursor(), "MOVE");
  r.view.RestoreCursor();
  EXPECT_FALSE(r.fake->HasOverrideCursor());
  EXPECT_EQ(r.ControlCursor(), "CROCE3");

  // A handler may change the cursor asked for.
  r.view.OnSetCursor = [&](TQuorvexView*, TCursor& c) {
    seen.push_back(c);
    if (c == crQXMoveAll) c = crQXMoveWE;
  };
  r.view.SetCursor(crQXMoveAll);
  EXPECT_EQ(r.view.GetCursor(), crQXMoveWE);
  EXPECT_EQ(r.ControlCursor(), "MOVEX");
  r.view.SetCursor(crQXCross);

  // Without AutoCursors interaction cursors change nothing, but are told.
  seen.clear();
  r.view.SetAutoCursors(false);
  r.view.SetTempCursor(crQXMoveNS, true);
  EXPECT_EQ(r.ControlCursor(), "CROCE3");
  EXPECT_FALSE(r.fake->HasOverrideCursor());
  EXPECT_EQ(seen, std::vector<TCursor>{crQXMoveNS});
}

TEST(ViewInput, ZoneCursorSizePacksTwoSizes) {
  TQuorvexView v;
  EXPECT_EQ(v.GetZoneCursorSize(), 50);
  v.SetZoneCursorSize(30);
  EXPECT_EQ(v.GetZoneCursorSize(), 30);
  v.SetZoneCursorSize(400025);  // 40 x 25
  EXPECT_EQ(v.GetZoneCursorSize(), 400025);
  v.SetZoneCursorSize(250025);  // 25 x 25 reads back as one size
  EXPECT_EQ(v.GetZoneCursorSize(), 25);
}

TEST(ViewInput, FocusAndPointerEvents) {
  InputRig r(300, 200);
  SetRandomImage(r.view, 100, 100);
  r.fake->ProcessEvents();
  int enters = 0, leaves = 0;
  r.view.OnMouseEnter = [&](TQuorvexView*) { ++enters; };
  r.view.OnMouseLeave = [&](TQuorvexView*) { ++leaves; };
  r.fake->Enter(true);
  r.fake->Enter(false);
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(leaves, 1);
  // Every focus change repaints the window.
  EXPECT_FALSE(r.fake->PaintPending());
  r.fake->Focus(true);
  EXPECT_TRUE(r.fake->PaintPending());
  r.fake->ProcessEvents();
  r.fake->Focus(false);
  EXPECT_TRUE(r.fake->PaintPending());
}

TEST(ViewInput, DeleteIsConsumedAndNeverRemovesTheImage) {
  InputRig r(300, 200);
  SetRandomImage(r.view, 100, 100);
  int presses = 0;
  uint16_t seenKey = 0;
  r.view.OnKeyPress = [&](TQuorvexView*, char16_t&) { ++presses; };
  r.view.OnVirtualKey = [&](TQuorvexView*, uint32_t vk, uint32_t, bool down) {
    if (down) seenKey = uint16_t(vk);
  };
  r.view.LayersAddEx(qxlkImage, 10, 10, 20, 20);
  ASSERT_EQ(r.view.LayersCount(), 2);
  r.view.Layer(0)->fSelected = true;
  r.view.Layer(1)->fSelected = true;
  r.fake->KeyDown(qx::VK_DELETE, 0, u'\x7f');
  EXPECT_EQ(presses, 0);  // consumed: no character follows
  EXPECT_EQ(seenKey, qx::VK_DELETE);
  EXPECT_EQ(r.view.LayersCount(), 1);  // the selected layer 1 went, the image stayed
  r.fake->KeyDown(qx::VK_DELETE, 0, u'\x7f');
  EXPECT_EQ(r.view.LayersCount(), 1);
  EXPECT_EQ(r.view.GetBitmap()->GetWidth(), 100);
  // Without the layer shortcuts the key goes on as typed.
  r.view.SetLayerOptions(TQXLayerOptions{});
  r.fake->KeyDown(qx::VK_DELETE, 0, u'\x7f');
  EXPECT_EQ(presses, 1);
}

TEST(ViewInput, LayerShortcutsSelectAndRestack) {
  InputRig r(300, 200);
  SetRandomImage(r.view, 100, 100);
  for (int tag = 1; tag <= 3; ++tag) r.view.Layer(r.view.LayersAddEx(qxlkImage, tag, tag, 10, 10))->fTag = tag;
  auto order = [&] {
    std::vector<int> o;
    for (int i = 1; i < r.view.LayersCount(); ++i) o.push_back(r.view.Layer(i)->fTag);
    return o;
  };
  auto select = [&](std::vector<int> tags) {
    for (int i = 0; i < r.view.LayersCount(); ++i) {
      TQXLayer* l = r.view.Layer(i);
      l->fSelected = std::find(tags.begin(), tags.end(), l->fTag) != tags.end() && i > 0;
    }
  };
  using V = std::vector<int>;
  struct Case {
    V selected;
    uint16_t key;
    qx::TShiftState mods;
    V before, after;
  };
  const Case cases[] = {
      {{1}, qx::VK_OEM_6, qx::ssCtrl, {1, 2, 3}, {2, 1, 3}},                 // Ctrl+]: one up
      {{1}, qx::VK_OEM_6, qx::ssCtrl | qx::ssShift, {2, 1, 3}, {2, 3, 1}},   // to the top
      {{1}, qx::VK_OEM_4, qx::ssCtrl, {2, 3, 1}, {2, 1, 3}},                 // Ctrl+[: one down
      {{1}, qx::VK_OEM_4, qx::ssCtrl | qx::ssShift, {2, 1, 3}, {1, 2, 3}},   // to the bottom, over the image
      {{1, 3}, qx::VK_OEM_6, qx::ssCtrl, {1, 2, 3}, {2, 1, 3}},              // the top one has nowhere to go
      {{2, 3}, qx::VK_OEM_4, qx::ssCtrl | qx::ssShift, {2, 1, 3}, {2, 3, 1}},
      {{1, 3}, qx::VK_OEM_6, 0, {2, 3, 1}, {2, 3, 1}},                       // no Ctrl: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " mods " << c.mods);
    ASSERT_EQ(order(), c.before);
    select(c.selected);
    r.fake->KeyDown(c.key, c.mods);
    r.fake->KeyUp(c.key, c.mods);
    EXPECT_EQ(order(), c.after);
  }
  EXPECT_EQ(r.view.Layer(0), r.view.ImageLayer());  // the image stays first

  // Ctrl+Tab walks the current layer round the list, selecting only it.
  r.view.SetLayersCurrent(3);
  for (int expected : {0, 1, 2}) {
    r.fake->KeyDown(qx::VK_TAB, qx::ssCtrl);
    EXPECT_EQ(r.view.GetLayersCurrent(), expected);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.view.Layer(i)->fSelected, i == expected) << i;
  }
  r.fake->KeyDown(qx::VK_TAB, qx::ssCtrl | qx::ssShift);
  EXPECT_EQ(r.view.GetLayersCurrent(), 1);
  // Ctrl+A selects them all; Delete then removes all but the image.
  r.fake->KeyDown('A', qx::ssCtrl);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(r.view.Layer(i)->fSelected);
  r.fake->KeyDown(qx::VK_DELETE);
  EXPECT_EQ(r.view.LayersCount(), 1);
  EXPECT_EQ(r.view.GetBitmap()->GetWidth(), 100);
}

TEST(ViewInput, DelayedZoomFilterIsOffWhileTheButtonIsHeld) {
  InputRig r(200, 150);
  SetRandomImage(r.view, 300, 200);
  r.view.SetZoomFilter(rfTriangle);
  r.view.SetZoom(150);
  r.fake->MouseDown(kLeft, 50, 50);
  EXPECT_EQ(r.view.GetActualZoomFilter(), rfTriangle);
  r.fake->MouseUp(kLeft, 50, 50);
  r.view.SetDelayZoomFilter(true);
  r.fake->ProcessEvents();
  r.fake->MouseDown(kLeft, 50, 50);
  EXPECT_EQ(r.view.GetActualZoomFilter(), rfNone);
  r.fake->MouseMove(60, 60);
  EXPECT_EQ(r.view.GetActualZoomFilter(), rfNone);
  // The release restores it and recomposes.
  int composed = 0;
  r.view.OnDrawBackBuffer = [&](TQuorvexView*) { ++composed; };
  r.fake->MouseUp(kLeft, 60, 60);
  r.fake->ProcessEvents();
  EXPECT_EQ(r.view.GetActualZoomFilter(), rfTriangle);
  EXPECT_GE(composed, 1);
}
