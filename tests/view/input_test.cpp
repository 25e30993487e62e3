// Mouse, wheel and keyboard input of the view, fed through the windowed
// control over the platform's fake backend as a user would give it.
#include <gtest/gtest.h>

#include <vector>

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
