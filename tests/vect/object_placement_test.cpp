// Placing objects with the mouse: event sequences fed to a layer in the
// windowed control over the fake backend, checked against the objects,
// events and window they leave behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_control.h"
#include "vect/object_placement.h"
#include "vect/quorvex_vect.h"
#include "view/view_control.h"

using qx::TPoint;
using qx::TRect;

namespace {

// Turns one placement item into the mode value that SetMouseInteractVt takes, so tests can join a
// kind and a modifier with |, for instance Mode(miPutBox) | Mode(miUnStampMode).
constexpr TQXMouseInteractVt Mode(TQXMouseInteractVtItems i) { return QXMouseInteract(i); }

// A 400 x 300 image in a window of the same client size: client and bitmap
// coordinates coincide at 100 %.
struct Rig {
  // Non-owning: the constructor takes it from the backend before that backend is moved into
  // control, so it stays usable only while control holds the backend.
  qx::TQXFakeBackend* fake;
  std::unique_ptr<TQXViewControl> control;
  // Bound in the initializer list from control, which works only because control is declared above
  // it and so is built first.
  TQuorvexVect& vect;
  // Names of the layer callbacks in the order they fired: "before", "new", "select" and "changed".
  std::vector<std::string> events;
  // Handles passed to OnNewObject, one for each object the layer reports as placed.
  std::vector<int32_t> announced;

  // Default rig: client area and image are both 400 x 300, so a client point and a bitmap point
  // have the same numbers.
  explicit Rig(int w = 400, int h = 300, bool withImage = true)
      : Rig(std::make_unique<qx::TQXFakeBackend>(w, h), withImage, w, h) {}
  Rig(std::unique_ptr<qx::TQXFakeBackend> be, bool withImage, int w, int h)
      : fake(be.get()),
        control(std::make_unique<TQXViewControl>(std::make_unique<TQuorvexVect>(), std::move(be))),
        vect(static_cast<TQuorvexVect&>(control->View())) {
    // Without an image the layer stays empty, and a later test expects no input to create anything
    // then.
    if (withImage) {
      vect.GetBitmap()->Allocate(w, h, qx::RGBColor(200, 180, 160));
      vect.Update();
    }
    // The callbacks are assigned after the image is set up, so nothing done in construction before
    // this point reaches events or announced.
    vect.OnNewObject = [this](TQuorvexVect*, int32_t hobj) {
      announced.push_back(hobj);
      events.push_back("new");
    };
    vect.OnBeforeVectorialChanged = [this](TQuorvexVect*) { events.push_back("before"); };
    vect.OnVectorialChanged = [this](TQuorvexVect*) { events.push_back("changed"); };
    vect.OnSelectObject = [this](TQuorvexVect*) { events.push_back("select"); };
    fake->ProcessEvents();
  }

  // Input as the window delivers it.
  void Down(int x, int y, qx::TShiftState mods = 0, bool dbl = false,
            qx::TMouseButton b = qx::TMouseButton::mbLeft) {
    // Input goes through the fake backend rather than straight to the layer, so the control's own
    // dispatch runs as it does for a real window.
    fake->MouseDown(b, x, y, mods, dbl);
  }
  void Move(int x, int y, qx::TShiftState mods = 0) { fake->MouseMove(x, y, mods); }
  void Up(int x, int y, qx::TShiftState mods = 0, qx::TMouseButton b = qx::TMouseButton::mbLeft) {
    fake->MouseUp(b, x, y, mods);
  }
  // Press and release at one point with no move in between; only the press carries the
  // double-click flag.
  void Click(int x, int y, qx::TShiftState mods = 0, bool dbl = false) {
    Down(x, y, mods, dbl);
    Up(x, y, mods);
  }
  // One move at the integer midpoint, then one at the end. For example (100,90) to (180,150) moves
  // to (140,120) and then (180,150). The modifiers are held on every event.
  void Drag(TPoint from, TPoint to, qx::TShiftState mods = 0) {
    Down(from.X, from.Y, mods);
    Move((from.X + to.X) / 2, (from.Y + to.Y) / 2, mods);
    Move(to.X, to.Y, mods);
    Up(to.X, to.Y, mods);
  }
  void Key(uint16_t vk) { fake->KeyDown(vk); }

  // Tests read handle -1 as the template and -2 as the object placed most recently.
  TRect Rect(int32_t h) { return vect.GetObjRect(h); }
  // Vertices in index order, as the layer stores them.
  std::vector<TPoint> Vertices(int32_t h) {
    std::vector<TPoint> out;
    for (int32_t i = 0; i < vect.GetObjPolylinePointsCount(h); ++i) out.push_back(vect.GetObjPolylinePoints(h, i));
    return out;
  }
};

// Writes all four sides so a failed comparison shows them. For example {100,90,163,153} becomes
// "(100,90,163,153)".
std::string Str(const TRect& r) {
  return "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom) + ")";
}

}  // namespace

// ---------------------------------------------------------------------------
// The line lock

TEST(PlacementLineLock, OctantsAndThresholds) {
  const TPoint a{100, 100};
  // Rule taken from the first cases: with dx and dy the absolute offsets from a, the line snaps
  // vertical when dy exceeds dx by more than 30, horizontal when dx exceeds dy by more than 30,
  // and diagonal otherwise. So (110,141) snaps vertical, while (110,140), exactly 30 apart, goes
  // diagonal.
  struct Case {
    TPoint p, want;
  } cases[] = {
      {{110, 141}, {100, 141}},  // 10 + 30 < 41: vertical
      {{110, 140}, {140, 140}},  // exactly 30 apart: diagonal, right and below
      {{141, 110}, {141, 100}},  // 10 < 41 - 30: horizontal
      {{140, 110}, {140, 140}},
      {{59, 90}, {59, 100}},     // horizontal to the left
      {{90, 59}, {100, 59}},     // vertical upwards
      {{70, 60}, {70, 70}},      // left and above, taller
      {{60, 70}, {70, 70}},      // left and above, wider
      {{60, 130}, {60, 140}},    // left and below, wider
      {{70, 140}, {60, 140}},    // left and below, taller
      {{140, 70}, {140, 60}},    // right and above, wider
      {{130, 60}, {140, 60}},    // right and above, taller
      {{80, 100}, {80, 120}},    // on the row to the left: onto the diagonal
      {{100, 80}, {120, 80}},    // in the column above: onto the diagonal
      {{120, 100}, {120, 100}},  // on the row to the right: stays
      {{100, 120}, {100, 120}},  // in the column below: stays
      {{100, 100}, {100, 100}},
  };
  // Labels each failure with the pointer position, so one wrong case among many can be found.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.p.X) + "," + std::to_string(c.p.Y));
    EXPECT_EQ(QXLineLock(a, c.p), c.want);
  }
  // Wherever the pointer is, the locked line is horizontal, vertical or diagonal.
  for (int y = 0; y <= 200; y += 3)
    for (int x = 0; x <= 200; x += 3) {
      // A sweep over a 201 x 201 grid in steps of 3. ASSERT stops at the first bad point instead
      // of reporting hundreds.
      const TPoint q = QXLineLock(a, {x, y});
      const int dx = std::abs(q.X - a.X), dy = std::abs(q.Y - a.Y);
      ASSERT_TRUE(dx == 0 || dy == 0 || dx == dy) << x << "," << y;
    }
}

TEST(PlacementLineLock, CtrlDragsALineOntoTheAxis) {
  Rig r;
  r.vect.SetMouseInteractVt(Mode(miPutLine));
  // With dx 25 and dy 100, the gap of 75 is over 30, so the end snaps to (100,200).
  r.Drag({100, 100}, {125, 200}, qx::ssCtrl);  // 25 + 30 < 100
  ASSERT_EQ(r.vect.GetObjectsCount(), 1);
  EXPECT_EQ(Str(r.Rect(-2)), Str(TRect{100, 100, 100, 200}));
  // Without Ctrl the line goes where the mouse went.
  r.Drag({100, 100}, {125, 200});
  // This second drag adds a second object, and Rect(-2) now reads that newer one.
  EXPECT_EQ(Str(r.Rect(-2)), Str(TRect{100, 100, 125, 200}));
}

// ---------------------------------------------------------------------------
// Simple kinds

TEST(PlacementSimple, StampsAndDrags) {
  struct Case {
    const char* name;
    TQXMouseInteractVt mode;
    bool center;
    bool drag;
    int objects;
    TRect want;
  } cases[] = {
      {"box click stamps the template's size", Mode(miPutBox), false, false, 1, {100, 90, 163, 153}},
      {"centred stamp", Mode(miPutBox), true, false, 1, {69, 59, 132, 122}},
      {"unstamp click creates nothing", Mode(miPutBox) | Mode(miUnStampMode), false, false, 0, {}},
      {"unstamp drag still creates", Mode(miPutBox) | Mode(miUnStampMode), false, true, 1, {100, 90, 180, 150}},
      {"box drag", Mode(miPutBox), false, true, 1, {100, 90, 180, 150}},
      {"ellipse drag", Mode(miPutEllipse), false, true, 1, {100, 90, 180, 150}},
      {"line drag keeps its direction", Mode(miPutLine), false, true, 1, {100, 90, 180, 150}},
      {"drag length creates nothing", Mode(miDragLen), false, true, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    // The layer takes the newly added mode, with the modifier.
    r.vect.SetMouseInteractVt(Mode(miPutLine));
    r.vect.SetMouseInteractVt(c.mode | Mode(miPutLine));
    // For example box | unstamp | line, set after line, reads back as box | unstamp. In the line
    // case nothing new is added and line stays.
    EXPECT_EQ(r.vect.GetMouseInteractVt(), c.mode);
    r.vect.SetCenterNewObjects(c.center);
    // The drag runs left-top to right-bottom, so box, ellipse and line all expect exactly
    // (100,90,180,150).
    if (c.drag) r.Drag({100, 90}, {180, 150});
    else r.Click(100, 90);
    // After every case no placement is left in progress and no rubber band remains, whether or not
    // an object was made.
    ASSERT_EQ(r.vect.GetObjectsCount(), c.objects);
    EXPECT_EQ(r.vect.GetInserting(), qxkNONE);
    EXPECT_TRUE(r.vect.GetRubberBand().Empty());
    if (c.objects) {
      EXPECT_EQ(Str(r.Rect(-2)), Str(c.want));
      // Exactly one announcement, and it is for the object stored at index 0.
      EXPECT_EQ(r.announced, std::vector<int32_t>{r.vect.GetObjFromIndex(0)});
    } else {
      EXPECT_TRUE(r.announced.empty());
    }
  }
}

TEST(PlacementSimple, DragLengthReportsTheLength) {
  Rig r;
  r.vect.SetMouseInteractVt(Mode(miDragLen));
  // -1 tells "callback never ran" apart from any real length.
  double got = -1;
  r.vect.OnDragLenEnd = [&](TQuorvexVect*, double v) { got = v; };
  // dx 30 and dy 40 give a length of hypot(30, 40) = 50.
  r.Drag({10, 10}, {40, 50});
  EXPECT_DOUBLE_EQ(got, 50.0);
}

// The square's side is the larger of |dx| and |dy|, laid off in the drag's direction. From
// (200,150) to (175,90): dx -25, dy -60, side 60, giving (140,90,200,150).
TEST(PlacementSimple, CtrlMakesSquaresInEveryDirection) {
  const TPoint a{200, 150};
  struct Case {
    TPoint to;
    TRect want;  // sorted, as the store keeps boxes
  } cases[] = {
      {{240, 175}, {200, 150, 240, 190}},
      {{160, 175}, {160, 150, 200, 190}},
      {{240, 125}, {200, 110, 240, 150}},
      {{175, 90}, {140, 90, 200, 150}},
  };
  // Boxes and ellipses must follow the same square rule.
  for (TQXMouseInteractVtItems mode : {miPutBox, miPutEllipse}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(mode) + " to " + std::to_string(c.to.X) + "," + std::to_string(c.to.Y));
      Rig r;
      r.vect.SetMouseInteractVt(Mode(mode));
      r.Drag(a, c.to, qx::ssCtrl);
      ASSERT_EQ(r.vect.GetObjectsCount(), 1);
      EXPECT_EQ(Str(r.Rect(-2)), Str(c.want));
    }
  }
}

TEST(PlacementSimple, EventOrderOfAPlacement) {
  Rig r;
  r.vect.SetMouseInteractVt(Mode(miPutBox));
  // Drops anything recorded before the drag, so only the placement's own callbacks are compared.
  r.events.clear();
  r.Drag({20, 20}, {60, 70});
  EXPECT_EQ(r.events, (std::vector<std::string>{"before", "new", "select", "changed"}));
  // The new object is the one selected, alone.
  ASSERT_EQ(r.vect.GetSelObjectsCount(), 1);
  // The selected object is the one announced, so the selection and the announcement agree.
  EXPECT_EQ(r.vect.GetSelObjects(0), r.announced.at(0));
  EXPECT_TRUE(r.vect.GetVectorialChanged());
}

TEST(PlacementSimple, RightButtonAndEmptyViewCreateNothing) {
  const TQXMouseInteractVt modes[] = {Mode(miPutLine), Mode(miPutBox), Mode(miPutText), Mode(miPutPolyLine),
                                      Mode(miPutAngle), Mode(miPutMemo), Mode(miPutRuler)};
  for (TQXMouseInteractVt m : modes) {
    SCOPED_TRACE(m);
    {
      Rig r;
      r.vect.SetMouseInteractVt(m);
      const qx::TMouseButton right = qx::TMouseButton::mbRight;
      // Three right-button drags at shifted points: enough presses to finish an angle or a
      // polyline if the right button counted.
      for (int i = 0; i < 3; ++i) {
        r.Down(50 + 30 * i, 50, 0, false, right);
        r.Move(80 + 30 * i, 90);
        r.Up(80 + 30 * i, 90, 0, right);
      }
      EXPECT_EQ(r.vect.GetObjectsCount(), 0);
      EXPECT_EQ(r.vect.GetInserting(), qxkNONE);
    }
    {
      // The layer reports IsEmpty here, and neither drags nor a double click may create anything.
      Rig r(400, 300, false);  // no image: a 1 x 1 bitmap
      ASSERT_TRUE(r.vect.IsEmpty());
      r.vect.SetMouseInteractVt(m);
      // The trailing double click would end a polyline if placing were allowed.
      for (int i = 0; i < 3; ++i) r.Drag({50 + 30 * i, 50}, {80 + 30 * i, 90});
      r.Click(200, 200, 0, true);
      EXPECT_EQ(r.vect.GetObjectsCount(), 0);
      EXPECT_TRUE(r.announced.empty());
    }
  }
}

// ---------------------------------------------------------------------------
// Rubber bands

TEST(PlacementRubberBand, DrawnInvertedAndErasedByRepaint) {
  Rig r;
  r.vect.SetMouseInteractVt(Mode(miPutBox));
  // Paints first, so Pixel reads the painted background and not an unpainted buffer.
  r.fake->ProcessPaint();
  const TColor bg = r.fake->Pixel(150, 100);
  // The band inverts what lies under it; masking to 24 bits drops the high byte that ~ sets.
  const TColor inv = (~bg) & 0xFFFFFF;
  r.Down(100, 80);
  r.fake->ProcessPaint();  // the press takes the focus, which repaints
  r.Move(150, 120);
  EXPECT_EQ(r.vect.GetRubberBand().Kind, TQXRubberBand::Rect);
  // Right and Bottom are exclusive, so covering the band's edges at x 150 and y 120 needs values
  // above those.
  const TRect first = r.fake->InvalidRect();
  EXPECT_TRUE(first.Left <= 100 && first.Top <= 80 && first.Right > 150 && first.Bottom > 120) << Str(first);
  // Only the band's neighbourhood is invalidated, not the window.
  EXPECT_LT(first.Width(), 60);
  r.fake->ProcessPaint();
  EXPECT_EQ(r.fake->Pixel(100, 80), inv);
  EXPECT_EQ(r.fake->Pixel(150, 100), inv);  // right edge, inclusive
  EXPECT_EQ(r.fake->Pixel(125, 100), bg);   // inside: a clear brush

  // The band shrinks to (100,80)-(120,90); its old right edge at x 150 must lie inside the new
  // invalid rectangle.
  r.Move(120, 90);
  const TRect second = r.fake->InvalidRect();
  // The old band's place is repainted too, so it disappears.
  EXPECT_GE(second.Right, 152);
  r.fake->ProcessPaint();
  EXPECT_EQ(r.fake->Pixel(150, 100), bg);
  // (120,85) lies on the new band's right edge, between y 80 and y 90.
  EXPECT_EQ(r.fake->Pixel(120, 85), inv);

  r.Up(120, 90);
  r.fake->ProcessPaint();
  EXPECT_TRUE(r.vect.GetRubberBand().Empty());
}

// ---------------------------------------------------------------------------
// Polylines

TEST(PlacementPolyline, MouseUpEndingGivesOneObjectWithTheDragVertices) {
  Rig r;
  r.vect.SetMouseInteractVt(Mode(miPutPolyLine));
  r.vect.SetPolylineEndingMode(qxemMouseUp);
  // With mouse-up ending, the press point is the first vertex and each distinct move adds one
  // vertex.
  r.Down(50, 50);
  r.Move(60, 55);
  r.Move(70, 65);
  r.Move(70, 65);  // repeated positions add nothing
  r.Move(90, 80);
  // Nothing is announced while the button is still held.
  EXPECT_TRUE(r.announced.empty());
  r.Up(90, 80);
  ASSERT_EQ(r.vect.GetObjectsCount(), 1);
  const int32_t h = r.vect.GetObjFromIndex(0);
  EXPECT_EQ(r.announced, std::vector<int32_t>{h});
  EXPECT_EQ(r.Vertices(h), (std::vector<TPoint>{{50, 50}, {60, 55}, {70, 65}, {90, 80}}));
  // The object's rectangle is the bounding box of its vertices.
  EXPECT_EQ(Str(r.Rect(h)), Str(TRect{50, 50, 90, 80}));
  EXPECT_EQ(r.vect.GetObjKind(h), qxkPOLYLINE);
  EXPECT_EQ(r.vect.GetInserting(), qxkNONE);
  // The next stamp has the polyline's size, not a start value's.
  r.vect.SetMouseInteractVt(Mode(miPutBox));
  r.Click(10, 10);
  // The template took the polyline's 40 x 30 size, so a click at (10,10) gives (10,10,50,40).
  EXPECT_EQ(Str(r.Rect(-2)), Str(TRect{10, 10, 50, 40}));
}

TEST(PlacementPolyline, UnstampClickLeavesNoPolyline) {
  Rig r;
  r.vect.SetMouseInteractVt(Mode(miPutPolyLine) | Mode(miUnStampMode));
  r.vect.SetPolylineEndingMode(qxemMouseUp);
  // A press and release at one point without a move makes no polyline under unstamp; a real drag
  // still does.
  r.Click(40, 40);
  EXPECT_EQ(r.vect.GetObjectsCount(), 0);
  EXPECT_TRUE(r.announced.empty());
  r.Drag({40, 40}, {80, 60});
  EXPECT_EQ(r.vect.GetObjectsCount(), 1);
  EXPECT_EQ(r.announced.size(), 1u);
}

TEST(PlacementPolyline, FreehandRepaintsOnlyAroundTheNewSegment) {
  Rig r;
  r.vect.SetMouseInteractVt(Mode(miPutPolyLine));
  r.vect.SetPolylineEndingMode(qxemMouseUp);
  r.Down(50, 50);
  r.fake->ProcessPaint();
  for (int i = 1; i <= 20; ++i) {
    // Each step moves 10 right and alternates y by 5, so each new segment is short and the invalid
    // rectangle must stay close around it.
    r.Move(50 + 10 * i, 50 + (i % 2) * 5);
    const TRect inv = r.fake->InvalidRect();
    ASSERT_FALSE(inv.IsEmpty());
    EXPECT_LT(inv.Width(), 40) << i;
    EXPECT_LT(inv.Height(), 40) << i;
    EXPECT_LE(inv.Left, 50 + 10 * (i - 1));
    EXPECT_GT(inv.Right, 50 + 10 * i);
    r.fake->ProcessPaint();
  }
  r.Up(250, 50);
  // The press plus 20 moves gives 21 vertices. The release at (250,50) repeats the last move (i =
  // 20, y offset 0), so it adds none.
  EXPECT_EQ(r.vect.GetObjPolylinePointsCount(-2), 21);
}

TEST(PlacementPolyline, DoubleClickEnding) {
  Rig r;
  r.vect.SetMouseInteractVt(Mode(miPutPolyLine));
  r.Click(10, 10);
  r.Move(30, 12);  // a rubber line follows the mouse
  // The rubber line runs from the last fixed vertex to the pointer.
  EXPECT_EQ(r.vect.GetRubberBand(), (TQXRubberBand{TQXRubberBand::Line, {{10, 10}, {30, 12}}}));
  r.Click(50, 10);
  r.Click(50, 50);
  EXPECT_TRUE(r.announced.empty());
  // The double click falls on the vertex just placed at (50,50). It ends the polyline without a
  // duplicate vertex, leaving three.
  r.Click(50, 50, 0, true);
  ASSERT_EQ(r.announced.size(), 1u);
  EXPECT_EQ(r.Vertices(r.announced[0]), (std::vector<TPoint>{{10, 10}, {50, 10}, {50, 50}}));
  EXPECT_EQ(r.vect.GetInserting(), qxkNONE);
  EXPECT_TRUE(r.vect.GetVectorialChanged());
  // The move that follows a double click is swallowed: no rubber line.
  r.Move(70, 70);
  EXPECT_TRUE(r.vect.GetRubberBand().Empty());
  EXPECT_EQ(r.vect.GetObjectsCount(), 1);
}

TEST(PlacementPolyline, EscapeFinishesUnlessManual) {
  for (TQXPolylineEndingMode ending : {qxemDoubleClick, qxemManual}) {
    SCOPED_TRACE(int(ending));
    Rig r;
    r.vect.SetMouseInteractVt(Mode(miPutPolyLine));
    r.vect.SetPolylineEndingMode(ending);
    r.Click(10, 10);
    r.Click(60, 10);
    r.Key(qx::VK_ESCAPE);
    // In manual ending Escape does not finish; the unfinished polyline is already counted in the
    // store in both branches.
    if (ending == qxemManual) {
      EXPECT_EQ(r.vect.GetInserting(), qxkPOLYLINE);
      EXPECT_TRUE(r.announced.empty());
      r.Click(60, 60);  // still building
      // The earlier two clicks plus this one make three vertices.
      EXPECT_EQ(r.vect.GetObjPolylinePointsCount(-2), 3);
    } else {
      EXPECT_EQ(r.vect.GetInserting(), qxkNONE);
      EXPECT_EQ(r.announced.size(), 1u);
      // Escape finished with the two vertices placed so far.
      EXPECT_EQ(r.vect.GetObjPolylinePointsCount(-2), 2);
    }
    EXPECT_EQ(r.vect.GetObjectsCount(), 1);
  }
}

TEST(PlacementPolyline, ClosesWhenTheEndsAreWithinFourPixels) {
  struct Case {
    int dx, dy;
    bool closed;
  } cases[] = {{4, 4, true}, {-4, -4, true}, {5, 4, false}, {4, 5, false}, {0, 0, true}, {-5, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
    Rig r;
    r.vect.SetMouseInteractVt(Mode(miPutPolyLine));
    r.vect.SetPolylineClosingMode(qxcmOnNearFinish);
    r.Click(100, 100);
    r.Click(200, 100);
    r.Click(200, 200);
    // The double click ends the polyline at the offset point near the first vertex.
    r.Click(100 + c.dx, 100 + c.dy, 0, true);
    ASSERT_EQ(r.announced.size(), 1u);
    EXPECT_EQ(r.vect.GetObjPolylineClosed(r.announced[0]), c.closed);
  }
  // qxcmAlways closes, qxcmManual leaves open.
  for (TQXPolylineClosingMode mode : {qxcmAlways, qxcmManual}) {
    Rig r;
    r.vect.SetMouseInteractVt(Mode(miPutPolyLine));
    r.vect.SetPolylineClosingMode(mode);
    r.vect.SetPolylineEndingMode(qxemMouseUp);
    // A single drag gives an open polyline unless the mode always closes.
    r.Drag({10, 10}, {100, 100});
    EXPECT_EQ(r.vect.GetObjPolylineClosed(-2), mode == qxcmAlways);
  }
}

// ---------------------------------------------------------------------------
// Angles

TEST(PlacementAngle, ThreePressesMakeOneAngle) {
  Rig r;
  r.vect.SetMouseInteractVt(Mode(miPutAngle));
  r.Click(100, 100);
  r.Move(150, 140);
  // After the first vertex the band is a path following the pointer.
  EXPECT_EQ(r.vect.GetRubberBand().Kind, TQXRubberBand::Path);
  // From (100,100), with dx 100 and dy 10, the gap of 90 is over 30, so the vertex snaps to
  // (200,100).
  r.Click(200, 110, qx::ssCtrl);  // locked to horizontal from the first vertex
  r.Click(200, 200);
  ASSERT_EQ(r.announced.size(), 1u);
  const int32_t h = r.announced[0];
  EXPECT_EQ(r.vect.GetObjKind(h), qxkANGLE);
  EXPECT_EQ(r.vect.GetObjAnglePoints(h, 0), (TPoint{100, 100}));
  EXPECT_EQ(r.vect.GetObjAnglePoints(h, 1), (TPoint{200, 100}));
  EXPECT_EQ(r.vect.GetObjAnglePoints(h, 2), (TPoint{200, 200}));
  EXPECT_EQ(r.vect.GetInserting(), qxkNONE);
  // The template takes the angle's rectangle, as after any placement.
  EXPECT_EQ(Str(r.Rect(-1)), Str(r.Rect(h)));
  // Here the announcement is the last callback, unlike the box placement, where select and changed
  // follow it.
  EXPECT_EQ(r.events.back(), "new");
}

TEST(PlacementAngle, CancelledHalfWayLeavesNothingBehind) {
  for (int presses : {1, 2}) {
    SCOPED_TRACE(presses);
    Rig r;
    r.vect.SetMouseInteractVt(Mode(miPutAngle));
    const TRect before = r.Rect(-1);
    for (int i = 0; i < presses; ++i) r.Click(100 + 50 * i, 100);
    EXPECT_EQ(r.vect.GetObjectsCount(), 1);
    // Changing the mode removes the half-built angle, whether it had one or two vertices.
    r.vect.SetMouseInteractVt(Mode(miPutBox));  // cancels the angle
    EXPECT_EQ(r.vect.GetObjectsCount(), 0);
    EXPECT_TRUE(r.announced.empty());
    EXPECT_EQ(Str(r.Rect(-1)), Str(before));
    // With no objects left, the extents collapse to the zero rectangle.
    EXPECT_EQ(r.vect.ObjectsExtents(), (TRect{0, 0, 0, 0}));
    // The next stamp has the template's ordinary size.
    r.Click(10, 20);
    // The template keeps its 63 x 63 size: 10 + 63 = 73 and 20 + 63 = 83.
    EXPECT_EQ(Str(r.Rect(-2)), Str(TRect{10, 20, 73, 83}));
  }
}

TEST(PlacementAngle, StoreOperationsKeepTheUnfinishedAngleInBounds) {
  Rig r;
  const int32_t box = r.vect.AddNewObject(qxkBOX, TRect{300, 200, 350, 250}, clRed, false);
  r.vect.SetMouseInteractVt(Mode(miPutAngle));
  r.Click(100, 120);
  r.Click(160, 90);
  // Removing another object ends the placement but keeps the unfinished angle.
  r.vect.RemoveObject(box);
  ASSERT_EQ(r.vect.GetObjectsCount(), 1);
  EXPECT_EQ(Str(r.Rect(r.vect.GetObjFromIndex(0))), Str(TRect{100, 90, 160, 120}));
  // The extents start at 0,0 and reach one past the angle's rectangle: 160 + 1 and 120 + 1.
  EXPECT_EQ(r.vect.ObjectsExtents(), (TRect{0, 0, 161, 121}));
  EXPECT_EQ(r.vect.GetInserting(), qxkNONE);
}

TEST(PlacementPolyline, CancelledPolylineKeepsItsVerticesBox) {
  Rig r;
  r.vect.SetMouseInteractVt(Mode(miPutPolyLine));
  const TRect before = r.Rect(-1);
  r.Click(30, 40);
  r.Click(90, 70);
  // Unlike an angle, a cancelled polyline stays in the store, with its two vertices' box as its
  // rectangle.
  r.vect.SetMouseInteractVt(Mode(miPutBox));
  ASSERT_EQ(r.vect.GetObjectsCount(), 1);
  EXPECT_EQ(Str(r.Rect(r.vect.GetObjFromIndex(0))), Str(TRect{30, 40, 90, 70}));
  EXPECT_EQ(Str(r.Rect(-1)), Str(before));
  r.Click(200, 200);
  // The template was not resized by the cancelled polyline, so the stamp is 63 x 63.
  EXPECT_EQ(Str(r.Rect(-2)), Str(TRect{200, 200, 263, 263}));
}

TEST(PlacementSimple, ImageAspectAndUnsizeableTemplates) {
  {
    // A 40 x 20 template image: with Alt (or AspectRatio) the drag keeps 2:1.
    Rig r;
    r.vect.SetMouseInteractVt(Mode(miPutBitmap));
    TQXBitmap img(40, 20, qx24RGB);
    r.vect.SetObjBitmap(-1, &img);
    // With Alt the 60-wide drag keeps the image's 2:1 ratio, giving a height of 30.
    r.Drag({100, 100}, {160, 200}, qx::ssAlt);
    EXPECT_EQ(Str(r.Rect(-2)), Str(TRect{100, 100, 160, 130}));
    r.Drag({100, 100}, {160, 200});
    EXPECT_EQ(Str(r.Rect(-2)), Str(TRect{100, 100, 160, 200}));
    r.vect.SetObjAspectRatio(-1, true);
    // dx is -60, so the height of 30 is also negative: the top becomes 100 - 30 = 70, stored
    // sorted as (40,70,100,100).
    r.Drag({100, 100}, {40, 200});  // leftwards: the height follows the sign
    EXPECT_EQ(Str(r.Rect(-2)), Str(TRect{40, 70, 100, 100}));
  }
  {
    // A template that cannot be sized is stamped where the drag ends, at
    // its own size, and no band is drawn.
    Rig r;
    r.vect.SetMouseInteractVt(Mode(miPutBox));
    r.vect.SetObjStyle(-1, TQXVStyle(kQXVDefaultStyle & ~qxvsSizeable));
    r.Down(50, 50);
    r.Move(80, 90);
    EXPECT_TRUE(r.vect.GetRubberBand().Empty());
    r.Move(120, 110);
    r.Up(120, 110);
    // Placed at the release point (120,110) at the template's 63 x 63 size.
    EXPECT_EQ(Str(r.Rect(-2)), Str(TRect{120, 110, 183, 173}));
  }
}

TEST(PlacementSimple, DragPastTheEdgeScrollsAndKeepsThePressPoint) {
  Rig r(200, 150);
  r.vect.GetBitmap()->Allocate(400, 300, qx::RGBColor(10, 20, 30));
  r.vect.Update();
  r.vect.SetMouseInteractVt(Mode(miPutBox));
  ASSERT_EQ(r.vect.GetViewX(), 0);
  // The last client column that shows image, at 100 % zoom with the view unscrolled.
  const int right = r.vect.GetOffsetX() + r.vect.GetExtentX() - 1;
  r.Down(50, 50);
  r.Move(100, 60);
  // Dragging 8 pixels past it scrolls the view by 8.
  r.Move(right + 8, 60);  // 8 pixels past the image area
  EXPECT_EQ(r.vect.GetViewX(), 8);
  r.Up(right + 8, 60);
  ASSERT_EQ(r.vect.GetObjectsCount(), 1);
  const TRect rc = r.Rect(-2);
  EXPECT_EQ(rc.Left, 50);  // the press still marks the same image point
  EXPECT_EQ(rc.Top, 50);
  // The release beyond the image area is taken at the column just past it, right + 1, mapped
  // through the scrolled view. That is why it lands further right than the same client column did
  // before scrolling.
  EXPECT_EQ(rc.Right, r.vect.XScr2Bmp(right + 1));
  EXPECT_GT(rc.Right, right + 1);
}

TEST(PlacementModes, TheViewsOwnModesEndPlacement) {
  Rig r;
  r.vect.SetMouseInteractVt(Mode(miPutAngle) | Mode(miUnStampMode));
  r.Click(100, 100);
  ASSERT_EQ(r.vect.GetInserting(), qxkANGLE);
  // Choosing one of the view's own modes ends placement: the placement kind is dropped, the
  // unstamp modifier stays, and the half-built angle is removed.
  r.vect.SetMouseInteractGeneral({miScroll});
  EXPECT_EQ(r.vect.GetMouseInteractVt(), Mode(miUnStampMode));
  EXPECT_EQ(r.vect.GetInserting(), qxkNONE);
  EXPECT_EQ(r.vect.GetObjectsCount(), 0);
  // Choosing a placement mode clears the view's modes in turn.
  r.vect.SetMouseInteractVt(Mode(miPutLine));
  // The reverse holds as well: picking a placement kind empties the view's mode set, and placing
  // works again.
  EXPECT_TRUE(r.vect.GetMouseInteractGeneral().Empty());
  r.Drag({10, 10}, {60, 60});
  EXPECT_EQ(r.vect.GetObjectsCount(), 1);
}
