// The layer's mouse handlers fed through the windowed control over the fake
// backend, as a user gives them: hover reports and cursors, click selection
// and a grip drag.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/cursors.h"
#include "platform/fake_control.h"
#include "vect/quorvex_vect.h"
#include "bitmap/bitmap.h"
#include "view/view_control.h"

using qx::TMouseButton;
using qx::TShiftState;

namespace {

// Test rig: a 400 x 300 fake backend and a view control that owns both a new layer and that
// backend. The members are initialised in declaration order, so `fake` exists before `control`
// takes ownership of it, and `v` then refers to the layer inside the control. `fake` stays a
// non-owning pointer and must not outlive `control`.
struct MouseRig {
  qx::TQXFakeBackend* fake;
  std::unique_ptr<TQXViewControl> control;
  TQuorvexVect& v;
  MouseRig()
      : fake(new qx::TQXFakeBackend(400, 300)),
        control(std::make_unique<TQXViewControl>(std::make_unique<TQuorvexVect>(),
                                                 std::unique_ptr<qx::TQXFakeBackend>(fake))),
        v(static_cast<TQuorvexVect&>(control->View())) {
    // With no scroll bars and the image pinned to the top left, the points passed to the fake land
    // on the same layer coordinates the tests use for their objects.
    v.SetScrollBars(ssNone);
    v.SetImageHorizAlignment(qxhLeft);
    v.SetImageVertAlignment(qxvTop);
    v.GetBitmap()->Allocate(400, 300, qx24RGB);
    // Paint once and flush the fake's queued events so later mouse calls start from a settled
    // window.
    v.Update();
    fake->ProcessEvents();
  }
  std::string Cursor() const { return qx::CursorResourceName(fake->Cursor()); }
};

TEST(VectMouse, HoverReportsEveryMoveAndShowsGripCursors) {
  MouseRig r;
  r.v.SetMaxSelectionDistance(10);
  r.v.SetMouseInteractVt(QXMouseInteract(miObjectSelect));
  const int32_t box = r.v.AddNewObject(qxkBOX, qx::TRect{100, 100, 200, 160}, clRed, false);
  std::vector<int32_t> over;
  r.v.OnObjectOver = [&](TQuorvexVect*, int32_t h) { over.push_back(h); };
  // Both moves to the same point each report the box, and the move into empty space reports
  // nothing.
  r.fake->MouseMove(150, 105);
  r.fake->MouseMove(150, 105);
  r.fake->MouseMove(350, 250);
  EXPECT_EQ(over, (std::vector<int32_t>{box, box}));

  // The top edge lies within the 10-pixel selection distance, so this click selects the box.
  r.fake->MouseDown(TMouseButton::mbLeft, 150, 100);
  r.fake->MouseUp(TMouseButton::mbLeft, 150, 100);
  EXPECT_TRUE(r.v.IsSelObject(box));
  // (200, 160) is the bottom-right corner grip, (150, 160) the middle of the bottom edge, and
  // (120, 100) a point on the edge with no grip.
  r.fake->MouseMove(200, 160);
  EXPECT_EQ(r.Cursor(), "MOVE2");
  r.fake->MouseMove(150, 160);
  EXPECT_EQ(r.Cursor(), "MOVEY");
  r.fake->MouseMove(120, 100);
  EXPECT_EQ(r.Cursor(), "MOVE");

  // Drag the bottom-right grip: the button is held through the moves.
  r.fake->MouseDown(TMouseButton::mbLeft, 200, 160);
  // Held moves add no hover reports, so the five counted below are the first two plus the three
  // cursor-check moves.
  r.fake->MouseMove(230, 170);
  r.fake->MouseMove(250, 190);
  r.fake->MouseUp(TMouseButton::mbLeft, 250, 190);
  EXPECT_EQ(r.v.GetObjRect(box), (qx::TRect{100, 100, 250, 190}));
  EXPECT_EQ(r.v.GetObjGripping(), qxgrNone);
  // Hover reports do not fire while the button is held.
  EXPECT_EQ(over.size(), 5u);
}

}  // namespace

namespace {

// A plug-in that writes down what reaches it.
class TProbePlugin : public TQXExtendedObject {
 public:
  // Set by the test before any probe exists and reset to null afterwards.
  static inline std::vector<std::string>* log = nullptr;
  using TQXExtendedObject::TQXExtendedObject;
  void MouseDown(TMouseButton, TShiftState, int32_t, int32_t) override { log->push_back("down"); }
  void MouseUp(TMouseButton, TShiftState, int32_t, int32_t) override { log->push_back("up"); }
  void MouseEnter() override { log->push_back("enter"); }
  void MouseLeave() override { log->push_back("leave"); }
  void KeyDown(uint16_t key, TShiftState) override { log->push_back("key " + std::to_string(key)); }
};

TEST(VectMouse, PlugInObjectsHearTheMouseAndTheKeys) {
  std::vector<std::string> log;
  TProbePlugin::log = &log;
  QXRegisterExtendedObject("probe", [](TQuorvexVect* p) { return std::make_unique<TProbePlugin>(p); });
  {
    // The braces end the rig, and the plug-in with it, before the factory is unregistered below.
    MouseRig r;
    r.v.SetExtendedObjectToPut("probe");
    r.v.SetObjKind(-1, qxkEXTENDED);
    r.v.SetMouseInteractVt(QXMouseInteract(miObjectSelect));
    const int32_t h = r.v.AddNewObject(qxkEXTENDED, qx::TRect{100, 100, 200, 160}, clRed, false);
    ASSERT_NE(r.v.GetObjExtendedObject(h), nullptr);
    r.fake->MouseMove(150, 130);  // inside: distance 0
    r.fake->MouseMove(160, 130);  // still inside: no second enter
    r.fake->MouseMove(300, 250);
    EXPECT_EQ(log, (std::vector<std::string>{"enter", "leave"}));
    log.clear();
    r.fake->MouseDown(TMouseButton::mbLeft, 150, 130);
    r.fake->MouseUp(TMouseButton::mbLeft, 150, 130);
    ASSERT_TRUE(r.v.IsSelObject(h));
    // The key reaches the selected plug-in, logged with its code 46.
    r.fake->KeyDown(qx::VK_DELETE);
    EXPECT_EQ(log, (std::vector<std::string>{"down", "up", "key 46"}));
  }
  QXRegisterExtendedObject("probe", nullptr);
  TProbePlugin::log = nullptr;
}

}  // namespace
