// Finding objects under the mouse, the selection's mouse rules, grips,
// moving and resizing, range selection, vertex editing, align and rotate, on
// a layer in a window-less host.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "core/qx_exception.h"
#include "vect/object_hit_test.h"
#include "vect/quorvex_vect.h"
#include "bitmap/bitmap.h"

using qx::TMouseButton;
using qx::TShiftState;

namespace {

constexpr TMouseButton kLeft = TMouseButton::mbLeft;

// A layer over a w x h image shown at `zoom` from the top-left corner of a
// client area exactly as large as the zoomed image, so control pixel
// (x, y) is bitmap pixel (x, y) * 100 / zoom.
struct Rig {
  TQXOffscreenHost host;
  std::unique_ptr<TQuorvexVect> owned = std::make_unique<TQuorvexVect>();
  TQuorvexVect& v = *owned;
  Rig(int w, int h, double zoom = 100)
      : host(int(w * zoom / 100), int(h * zoom / 100)) {
    host.Attach(&v);
    v.SetHost(&host);
    v.SetImageHorizAlignment(qxhLeft);
    v.SetImageVertAlignment(qxvTop);
    v.GetBitmap()->Allocate(w, h, qx24RGB);
    v.SetZoom(zoom);
    v.Update();
  }
  int32_t Add(TQXVObjectKind kind, int x1, int y1, int x2, int y2) {
    return v.AddNewObject(kind, qx::TRect{x1, y1, x2, y2}, clRed, false);
  }
  int32_t Find(int x, int y, double* d = nullptr) {
    double dd;
    const int32_t h = v.FindObjectAt(x, y, dd);
    if (d) *d = dd;
    return h;
  }
  void Click(int x, int y, TShiftState s = 0) {
    v.SelectMouseDown(kLeft, s, x, y);
    v.SelectMouseUp(kLeft, s, x, y);
  }
  void Drag(int x0, int y0, int x1, int y1, TShiftState s = 0) {
    v.SelectMouseDown(kLeft, s, x0, y0);
    v.SelectMouseDrag(s | qx::ssLeft, (x0 + x1) / 2, (y0 + y1) / 2);
    v.SelectMouseDrag(s | qx::ssLeft, x1, y1);
    v.SelectMouseUp(kLeft, s, x1, y1);
  }
  std::vector<int32_t> Selection() {
    std::vector<int32_t> s;
    for (int i = 0; i < v.GetSelObjectsCount(); ++i) s.push_back(v.GetSelObjects(i));
    return s;
  }
};

TEST(FindObjectAt, TopmostWinsTiesAndLimitIsInControlPixels) {
  Rig r(400, 300);
  const int32_t a = r.Add(qxkBOX, 10, 10, 100, 100);
  const int32_t b = r.Add(qxkBOX, 10, 10, 100, 100);
  double d;
  EXPECT_EQ(r.Find(10, 50, &d), b);
  EXPECT_EQ(d, 0);
  r.v.SetObjFrontOf(a, -1);
  EXPECT_EQ(r.Find(10, 50), a);
  // Nothing at all: -3, also without a limit.
  Rig empty(400, 300);
  EXPECT_EQ(empty.Find(5, 5), -3);
  // No limit: the nearest object, however far.
  EXPECT_EQ(r.Find(300, 250, &d), a);
  EXPECT_NEAR(d, std::hypot(200, 150), 1e-9);
  r.v.SetMaxSelectionDistance(10);
  EXPECT_EQ(r.Find(300, 250), -3);
  EXPECT_EQ(r.Find(110, 50, &d), a);
  EXPECT_EQ(d, 10);
  EXPECT_EQ(r.Find(111, 50), -3);
}

TEST(FindObjectAt, LimitScalesWithZoom) {
  Rig r(200, 150, 200);
  const int32_t line = r.Add(qxkLINE, 20, 20, 100, 20);
  r.v.SetMaxSelectionDistance(10);  // 5 bitmap pixels at 200%
  struct Case {
    int y;  // control pixels; the line is at control y 40
    int32_t expected;
  } cases[] = {{40, line}, {50, line}, {51, line}, {52, -3}, {30, line}, {29, -3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    EXPECT_EQ(r.Find(100, c.y), c.expected);
  }
}

TEST(FindObjectAt, ClearBoxInsideImageTransparencyVisibilityAndSelectability) {
  Rig r(400, 300);
  r.v.SetMaxSelectionDistance(10);
  const int32_t box = r.Add(qxkBOX, 100, 100, 200, 200);
  EXPECT_EQ(r.Find(150, 150), -3);
  r.v.SetObjBoxInnerSelectable(true);
  double d;
  EXPECT_EQ(r.Find(150, 150, &d), box);
  EXPECT_EQ(d, 0);

  const int32_t img = r.Add(qxkBITMAP, 300, 10, 303, 11);
  TQXBitmap pic(4, 2, qx24RGB);
  pic.AlphaFill(255);
  pic.SetAlpha(0, 0, 0);
  r.v.SetObjBitmap(img, &pic);
  r.v.SetMaxSelectionDistance(-1);
  r.v.SetObjStyle(box, kQXVDefaultStyle & ~qxvsVisible);
  EXPECT_EQ(r.Find(150, 150), img);  // the invisible box is no candidate
  EXPECT_EQ(r.Find(300, 10, &d), img);  // over the image's transparent pixel
  EXPECT_EQ(d, 1000);
  r.v.SetObjStyle(box, kQXVDefaultStyle & ~qxvsSelectable);
  EXPECT_EQ(r.Find(150, 150), box);
  EXPECT_EQ(r.v.FindObjectAtEx(150, 150, d, true), img);
}

TEST(FindObjectAt, FollowsEveryChangeOfObjects) {
  Rig r(400, 300);
  r.v.SetMaxSelectionDistance(2);
  const int32_t a = r.Add(qxkLINE, 0, 10, 50, 10);
  EXPECT_EQ(r.Find(20, 10), a);
  r.v.SetObjTop(a, 100);  // a setter
  EXPECT_EQ(r.Find(20, 10), -3);
  EXPECT_EQ(r.Find(20, 100), a);
  const int32_t b = r.Add(qxkLINE, 0, 100, 50, 100);  // an add
  EXPECT_EQ(r.Find(20, 100), b);
  r.v.SetObjBackTo(b, -1);  // the order
  EXPECT_EQ(r.Find(20, 100), a);
  r.v.RemoveObject(a);  // a removal
  EXPECT_EQ(r.Find(20, 100), b);
  r.v.SetObjPenWidth(b, 20);
  EXPECT_EQ(r.Find(20, 110), b);
}

// Objects anchored to a view layer are found over that layer only.
TEST(FindObjectAt, AnchoredObjectsBelongToTheLayerUnderTheMouse) {
  Rig r(400, 300);
  r.v.LayersAddEx(qxlkImage, 200, 100, 100, 100);
  r.host.ProcessPaint();  // the layers learn where they are drawn
  r.v.SetMaxSelectionDistance(2);
  r.v.SetObjBoxInnerSelectable(true);
  const int32_t onLayer = r.Add(qxkBOX, r.v.ScrToObjX(210, 1), r.v.ScrToObjY(110, 1), r.v.ScrToObjX(220, 1),
                                r.v.ScrToObjY(120, 1));
  r.v.SetObjLayer(onLayer, 1);
  const int32_t below = r.Add(qxkBOX, 0, 0, 30, 30);
  const int32_t hidden = r.Add(qxkBOX, 240, 140, 260, 160);  // on the image, under the layer
  EXPECT_EQ(r.Find(215, 115), onLayer);
  EXPECT_EQ(r.Find(15, 15), below);
  EXPECT_EQ(r.Find(250, 150), -3);  // the layer holds nothing there
  r.v.SetObjAnchorToLayers(false);
  EXPECT_EQ(r.Find(250, 150), hidden);
}

// The bounds prune must never change the answer: compare with testing every
// object, over random scenes and points.
TEST(FindObjectAt, SameAnswerAsTestingEveryObject) {
  Rig r(400, 300);
  std::mt19937 rng(7);
  auto rnd = [&](int n) { return int(rng() % uint32_t(n)); };
  const TQXVObjectKind kinds[] = {qxkLINE, qxkBOX, qxkELLIPSE, qxkARC, qxkTEXT, qxkRULER, qxkPOLYLINE};
  for (int i = 0; i < 300; ++i) {
    const TQXVObjectKind k = kinds[rnd(7)];
    const int x = rnd(400), y = rnd(300);
    const int32_t h = r.Add(k, x, y, x + rnd(60) - 20, y + rnd(60) - 20);
    r.v.SetObjPenWidth(h, 1 + rnd(9));
    if (rnd(3) == 0) r.v.SetObjBrushStyle(h, TBrushStyle::bsSolid);
    if (k == qxkPOLYLINE) {
      std::vector<qx::TPoint> pts;
      for (int j = 0; j < 4; ++j) pts.push_back({x + rnd(40), y + rnd(40)});
      r.v.SetObjPolylinePoints(h, pts);
      r.v.SetObjPolylineClosed(h, rnd(2) == 0);
    }
  }
  for (int limit : {-1, 3, 10}) {
    r.v.SetMaxSelectionDistance(limit);
    for (int i = 0; i < 400; ++i) {
      const int x = rnd(400), y = rnd(300);
      double best = 2147483647.0;
      int32_t want = -3;
      for (int j = r.v.GetObjectsCount() - 1; j >= 0; --j) {
        const int32_t h = r.v.GetObjFromIndex(j);
        const double d = QXObjectDistance(r.v.GetObjRecord(h), x, y, {});
        if (d >= 0 && d < best) best = d, want = h;
      }
      if (limit >= 0 && best > limit) want = -3;
      double got;
      ASSERT_EQ(r.v.FindObjectAt(x, y, got), want) << limit << " at " << x << "," << y;
    }
  }
}

// ---------------------------------------------------------------------------

TEST(Selection, NegativeHandlesOtherThanNewestAreRefused) {
  Rig r(400, 300);
  r.Add(qxkBOX, 0, 0, 10, 10);
  for (int32_t h : {-1, -3, -4, -9}) r.v.AddSelObject(h);
  EXPECT_EQ(r.v.GetSelObjectsCount(), 0);
  r.v.AddSelObject(-2);
  EXPECT_EQ(r.v.GetSelObjectsCount(), 1);
}

TEST(Selection, ClickSelectsDefersAndToggles) {
  Rig r(400, 300);
  const int32_t a = r.Add(qxkBOX, 10, 10, 50, 50);
  const int32_t b = r.Add(qxkBOX, 100, 10, 150, 50);
  r.v.SetMouseInteractVt(QXMouseInteract(miObjectSelect));
  r.v.SetObjBoxInnerSelectable(true);
  r.v.SetMaxSelectionDistance(10);
  std::vector<int32_t> selEvents, deselEvents;
  r.v.OnUserSelectObject = [&](TQuorvexVect*, int32_t h) { selEvents.push_back(h); };
  r.v.OnUserDeselectObject = [&](TQuorvexVect*, int32_t h) { deselEvents.push_back(h); };

  r.Click(20, 20);
  EXPECT_EQ(r.Selection(), std::vector<int32_t>{a});
  r.Click(120, 20, qx::ssShift);
  EXPECT_EQ(r.Selection(), (std::vector<int32_t>{a, b}));
  EXPECT_EQ(selEvents, (std::vector<int32_t>{a, b}));

  // A press on a selected object keeps the others until the release...
  r.v.SelectMouseDown(kLeft, 0, 20, 20);
  EXPECT_EQ(r.Selection(), (std::vector<int32_t>{a, b}));
  // ...which, without a move, leaves that object alone.
  r.v.SelectMouseUp(kLeft, 0, 20, 20);
  EXPECT_EQ(r.Selection(), std::vector<int32_t>{a});
  EXPECT_EQ(deselEvents, std::vector<int32_t>{b});

  r.Click(20, 20, qx::ssShift);  // Shift on a selected object removes it
  EXPECT_TRUE(r.Selection().empty());
  r.Click(120, 20);
  r.Click(300, 200);  // empty space
  EXPECT_TRUE(r.Selection().empty());
}

TEST(Selection, GroupsComeAndGoTogether) {
  Rig r(400, 300);
  r.v.SetMouseInteractVt(QXMouseInteract(miObjectSelect));
  const int32_t a = r.Add(qxkLINE, 10, 10, 50, 10);
  const int32_t b = r.Add(qxkLINE, 10, 100, 50, 100);
  const int32_t c = r.Add(qxkLINE, 10, 200, 50, 200);
  r.v.SetObjGroupIndex(a, 1000);
  r.v.SetObjGroupIndex(c, 1000);
  r.Click(20, 200);
  EXPECT_EQ(r.Selection(), (std::vector<int32_t>{c, a}));
  r.Click(20, 100, qx::ssShift);
  EXPECT_EQ(r.Selection(), (std::vector<int32_t>{c, a, b}));
  r.Click(20, 10, qx::ssShift);
  EXPECT_EQ(r.Selection(), std::vector<int32_t>{b});
}

TEST(Selection, RangeSelectsWhatLiesInside) {
  Rig r(400, 300);
  r.v.SetMouseInteractVt(QXMouseInteract(miObjectSelect));
  r.v.SetMaxSelectionDistance(10);
  const int32_t inside = r.Add(qxkBOX, 50, 50, 80, 80);
  const int32_t line = r.Add(qxkLINE, 150, 90, 60, 60);  // drawn backwards
  r.Add(qxkBOX, 50, 50, 250, 80);                        // sticks out
  const int32_t other = r.Add(qxkBOX, 300, 200, 310, 210);
  r.v.SelectMouseDown(kLeft, 0, 40, 40);
  r.v.SelectMouseDrag(qx::ssLeft, 200, 100);
  // The rubber rectangle shows while the button is held.
  EXPECT_EQ(r.v.GetRubberBand().Kind, TQXRubberBand::Rect);
  EXPECT_EQ(r.v.GetRangeSelectionRect(), (qx::TRect{40, 40, 200, 100}));
  r.v.SelectMouseUp(kLeft, 0, 200, 100);
  EXPECT_TRUE(r.v.GetRubberBand().Empty());
  EXPECT_EQ(r.Selection(), (std::vector<int32_t>{inside, line}));
  r.Drag(290, 190, 320, 220, qx::ssShift);  // Shift adds
  EXPECT_EQ(r.Selection(), (std::vector<int32_t>{inside, line, other}));
  r.Drag(290, 190, 320, 220);
  EXPECT_EQ(r.Selection(), std::vector<int32_t>{other});
}

// ---------------------------------------------------------------------------

TEST(Grips, BoxesAreHalfOpen) {
  Rig r(400, 300);
  const int32_t box = r.Add(qxkBOX, 100, 100, 200, 160);
  r.v.AddSelObject(box);
  struct Case {
    int x, y;
    TQXVGripping g;
  } cases[] = {
      {95, 95, qxgrTopLeft},        {104, 104, qxgrTopLeft},     {105, 100, qxgrTranslation},
      {94, 100, qxgrNone},          {195, 155, qxgrBottomRight}, {204, 164, qxgrBottomRight},
      {205, 160, qxgrNone},         {200, 100, qxgrTopRight},    {100, 160, qxgrBottomLeft},
      {100, 130, qxgrLeft},         {200, 130, qxgrRight},       {150, 100, qxgrUpper},
      {150, 160, qxgrBottom},       {150, 130, qxgrNone},        {120, 100, qxgrTranslation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    int32_t h;
    EXPECT_EQ(r.v.FindGripAt(c.x, c.y, h), c.g);
  }
  // Without Sizeable every grip moves; without Moveable too, nothing does.
  r.v.SetObjStyle(box, kQXVDefaultStyle & ~qxvsSizeable);
  int32_t h;
  EXPECT_EQ(r.v.FindGripAt(100, 100, h), qxgrTranslation);
  r.v.SetObjStyle(box, qxvsSelectable | qxvsVisible);
  EXPECT_EQ(r.v.FindGripAt(100, 100, h), qxgrNone);
}

// Grips are painted over the frame around each selected object's points.
TEST(Grips, PaintedAtTheObjectsPoints) {
  Rig r(400, 300);
  const int32_t box = r.Add(qxkBOX, 100, 100, 200, 160);
  const int32_t line = r.Add(qxkLINE, 20, 250, 120, 250);
  r.v.SetObjStyle(box, kQXVDefaultStyle);
  auto frame = [&] {
    auto f = std::make_unique<TQXBitmap>(400, 300, qx24RGB);
    r.v.PaintToEx(*f, nullptr, true, true);
    return f;
  };
  auto px = [](TQXBitmap& f, int x, int y) {
    const TRGB p = *f.PPixels_qx24RGB(x, y);
    return qx::RGBColor(p.r, p.g, p.b);
  };
  const auto before = frame();
  r.v.AddSelObject(box);
  r.v.AddSelObject(line);
  const auto after = frame();
  // Grip centres take the grip brush, blended at 180 of 255.
  for (auto [x, y] : {std::pair{100, 100}, {200, 160}, {150, 100}, {200, 130}, {20, 250}, {120, 250}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    EXPECT_NE(px(*after, x, y), px(*before, x, y));
    EXPECT_GT(qx::GetGValue(px(*after, x, y)), 150);  // the brush is yellowish: green and red high
  }
  // A line has no side grips; a point away from every grip is untouched.
  EXPECT_EQ(px(*after, 70, 250), px(*before, 70, 250));
  EXPECT_EQ(px(*after, 150, 130), px(*before, 150, 130));
  r.v.SetObjStyle(box, kQXVDefaultStyle | qxvsHideGrips);
  EXPECT_EQ(px(*frame(), 100, 100), px(*before, 100, 100));
}

// A grip picture replaces pen and brush: each grip point gets the whole
// picture, centred on it, and the grip size follows the picture.
TEST(Grips, PictureLandsCentredOnEachGripPoint) {
  Rig r(400, 300);
  const int32_t box = r.Add(qxkBOX, 100, 100, 200, 160);
  auto frame = [&] {
    auto f = std::make_unique<TQXBitmap>(400, 300, qx24RGB);
    r.v.PaintToEx(*f, nullptr, true, true);
    return f;
  };
  const auto before = frame();
  // 5 x 3, every pixel different; its middle pixel (2, 1) is the centre, and
  // its top-left pixel is transparent.
  TQXBitmap pic(5, 3, qx24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) *pic.PPixels_qx24RGB(x, y) = TRGB{200, uint8_t(20 + 60 * y), uint8_t(10 + 40 * x)};
  pic.AlphaFill(255);
  pic.SetAlpha(0, 0, 0);
  r.v.SetObjGripImage(&pic);
  EXPECT_EQ(r.v.GetObjGripSize(), 2);
  pic.Fill(0.0);  // the layer holds its own copy
  r.v.AddSelObject(box);
  const auto after = frame();
  const std::pair<int, int> points[] = {{100, 100}, {200, 160}, {200, 100}, {100, 160},
                                        {100, 130}, {200, 130}, {150, 100}, {150, 160}};
  for (auto [gx, gy] : points) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        SCOPED_TRACE(testing::Message() << gx << "," << gy << " + " << dx << "," << dy);
        const TRGB got = *after->PPixels_qx24RGB(gx + dx, gy + dy);
        if (dx == -2 && dy == -1) {
          EXPECT_EQ(got, *before->PPixels_qx24RGB(gx + dx, gy + dy));
          continue;
        }
        // Opaque pixels of a picture with transparency are blended at full
        // weight, which may leave them one step short.
        EXPECT_NEAR(got.r, 10 + 40 * (dx + 2), 1);
        EXPECT_NEAR(got.g, 20 + 60 * (dy + 1), 1);
        EXPECT_NEAR(got.b, 200, 1);
      }
    // Just outside the picture the frame is as it was.
    for (auto [ox, oy] : {std::pair{gx - 3, gy}, {gx + 3, gy}, {gx, gy - 2}, {gx, gy + 2}}) {
      SCOPED_TRACE(testing::Message() << "outside " << ox << "," << oy);
      EXPECT_EQ(*after->PPixels_qx24RGB(ox, oy), *before->PPixels_qx24RGB(ox, oy));
    }
  }
  // Without a picture the pen and brush grips come back (the size the
  // picture set stays until changed).
  r.v.SetObjGripImage(nullptr);
  EXPECT_EQ(r.v.GetObjGripImage(), nullptr);
  r.v.SetObjGripSize(5);
  EXPECT_GT(frame()->PPixels_qx24RGB(150, 100)->g, 150);
}

TEST(Grips, DragMovesResizesKeepsAspectAndOrdersAtRelease) {
  Rig r(400, 300);
  r.v.SetMouseInteractVt(QXMouseInteract(miObjectSelect));
  const int32_t box = r.Add(qxkBOX, 0, 0, 200, 100);
  r.v.AddSelObject(box);
  r.v.SetObjAspectRatio(box, true);
  r.Drag(200, 50, 300, 50);  // the right side grip
  EXPECT_EQ(r.v.GetObjRect(box), (qx::TRect{0, 0, 300, 150}));
  r.v.SetObjAspectRatio(box, false);

  // The top-left corner dragged past the bottom-right one: ordered at the release.
  r.Drag(0, 0, 350, 250);
  EXPECT_EQ(r.v.GetObjRect(box), (qx::TRect{300, 150, 350, 250}));

  // Moving by the body; the event may change the step.
  r.v.OnObjectMoveResize = [](TQuorvexVect*, int32_t, int32_t grip, int32_t& ox, int32_t&) {
    if (grip == qxgrTranslation) ox = 0;
  };
  r.Drag(310, 250, 260, 230);
  EXPECT_EQ(r.v.GetObjRect(box), (qx::TRect{300, 130, 350, 230}));

  // A line keeps its direction.
  r.v.OnObjectMoveResize = nullptr;
  const int32_t line = r.Add(qxkLINE, 10, 280, 100, 280);
  r.Click(50, 280);
  r.Drag(10, 280, 150, 290);
  EXPECT_EQ(r.v.GetObjRect(line), (qx::TRect{150, 290, 100, 280}));
}

TEST(Grips, DragStepsAreBitmapPixelsAtZoom) {
  Rig r(200, 150, 200);
  r.v.SetMouseInteractVt(QXMouseInteract(miObjectSelect));
  const int32_t line = r.Add(qxkLINE, 10, 10, 60, 10);
  r.v.AddSelObject(line);
  r.Drag(20, 20, 41, 41);  // the start grip, 21 control pixels = 10 bitmap pixels
  EXPECT_EQ(r.v.GetObjRect(line), (qx::TRect{20, 20, 60, 10}));
}

// ---------------------------------------------------------------------------

struct PolyRig : Rig {
  int32_t poly;
  PolyRig() : Rig(400, 300) {
    poly = Add(qxkPOLYLINE, 0, 0, 0, 0);
    const qx::TPoint pts[] = {{10, 10}, {50, 10}, {50, 50}};
    v.SetObjPolylinePoints(poly, pts);
    v.AddSelObject(poly);
    v.SetMouseInteractVt(QXMouseInteract(miEditPolyline));
  }
  std::vector<qx::TPoint> Drawn() {
    std::vector<qx::TPoint> out;
    for (int i = 0; i < v.GetObjPolylinePointsCount(poly); ++i) out.push_back(v.GetObjPolylinePoints(poly, i));
    return out;
  }
};

TEST(VertexEditing, SevenPixelBoxAroundAVertex) {
  for (int off : {-4, -3, 3, 4}) {
    SCOPED_TRACE(off);
    PolyRig r;
    r.Drag(50 + off, 10 - off, 80 + off, 30 - off);
    const bool hit = off >= -3 && off <= 3;
    EXPECT_EQ(r.Drawn()[1], hit ? (qx::TPoint{80, 30}) : (qx::TPoint{50, 10}));
  }
}

// After a resize the vertex still follows the mouse: steps in bitmap pixels
// are converted into the polyline's own units.
TEST(VertexEditing, DragFollowsTheMouseOnAResizedPolyline) {
  PolyRig r;
  r.v.SetObjRect(r.poly, qx::TRect{10, 10, 90, 90});  // twice the base size
  EXPECT_EQ(r.Drawn()[2], (qx::TPoint{90, 90}));
  r.Drag(90, 90, 70, 130);
  const auto d = r.Drawn();
  EXPECT_EQ(d[2], (qx::TPoint{70, 130}));
  EXPECT_EQ(d[0], (qx::TPoint{10, 10}));
  EXPECT_EQ(d[1], (qx::TPoint{90, 10}));
}

TEST(VertexEditing, InsertOnASegmentAndRemoveWithCtrl) {
  PolyRig r;
  r.Click(30, 10);  // on the first segment
  EXPECT_EQ(r.Drawn(), (std::vector<qx::TPoint>{{10, 10}, {30, 10}, {50, 10}, {50, 50}}));
  r.Click(30, 10, qx::ssCtrl);
  EXPECT_EQ(r.Drawn(), (std::vector<qx::TPoint>{{10, 10}, {50, 10}, {50, 50}}));
  // A polyline squashed to a vertical line: inserting does not divide by zero.
  r.v.SetObjRect(r.poly, qx::TRect{40, 10, 40, 50});
  r.Click(40, 30);
  EXPECT_EQ(r.v.GetObjPolylinePointsCount(r.poly), 4);
  EXPECT_EQ(r.Drawn()[0].X, 40);
  // Two vertices are the least a polyline keeps.
  PolyRig two;
  two.Click(10, 10, qx::ssCtrl);
  two.Click(50, 10, qx::ssCtrl);
  EXPECT_EQ(two.v.GetObjPolylinePointsCount(two.poly), 2);
}

TEST(VertexEditing, RemovePolyLinePointKeepsTheDrawnSize) {
  PolyRig r;
  r.v.SetObjRect(r.poly, qx::TRect{10, 10, 90, 90});
  r.v.RemovePolyLinePoint(r.poly, 1);
  EXPECT_EQ(r.Drawn(), (std::vector<qx::TPoint>{{10, 10}, {90, 90}}));
}

// ---------------------------------------------------------------------------

TEST(AlignAndRotate, Align) {
  Rig r(400, 300);
  const int32_t a = r.Add(qxkBOX, 10, 20, 29, 39);   // 20 x 20
  const int32_t b = r.Add(qxkBOX, 50, 70, 89, 79);   // 40 x 10
  r.v.AddSelObject(a);
  r.v.AlignObjects(ilaAlignLeftEdges, true);  // one selected: nothing
  EXPECT_EQ(r.v.GetObjRect(a), (qx::TRect{10, 20, 29, 39}));
  r.v.AlignObjects(ilaAlignToRight, true);
  EXPECT_EQ(r.v.GetObjRect(a), (qx::TRect{380, 20, 399, 39}));
  EXPECT_EQ(r.v.GetObjRect(b), (qx::TRect{50, 70, 89, 79}));
  r.v.AddSelObject(b);
  r.v.AlignObjects(ilaAlignRightEdges, true);
  EXPECT_EQ(r.v.GetObjRect(b), (qx::TRect{359, 70, 398, 79}));
  r.v.AlignObjects(ilaAlignHorizontalCenters, true);  // the first in drawing order leads
  EXPECT_EQ(r.v.GetObjRect(b).Top, 25);
  r.v.AlignObjects(ilaMatchWidth, true);
  EXPECT_EQ(r.v.GetObjWidth(a), 40);
}

TEST(AlignAndRotate, RotateAboutTheImageAndTheObject) {
  Rig r(400, 300);
  const int32_t line = r.Add(qxkLINE, 10, 20, 30, 20);
  r.v.RotateObject(line, 90, qxrImage);
  EXPECT_EQ(r.v.GetObjRect(line), (qx::TRect{20, 390, 20, 370}));
  r.v.RotateObject(line, -270, qxrImage);  // the same angle, normalised
  EXPECT_EQ(r.v.GetObjRect(line), (qx::TRect{390, 380, 370, 380}));

  const int32_t box = r.Add(qxkBOX, 0, 0, 40, 20);
  r.v.RotateObject(box, 90, qxrObject);
  EXPECT_EQ(r.v.GetObjRect(box), (qx::TRect{10, -10, 30, 30}));  // corners ordered

  const int32_t text = r.Add(qxkTEXT, 0, 0, 40, 20);
  r.v.RotateObject(text, 45.55, qxrObject);
  EXPECT_EQ(r.v.GetObjRecord(text).LogFont->lfEscapement, 455);
  EXPECT_TRUE(r.v.GetObjTextMaintainAlignmentOnRotate(text));
  EXPECT_THROW(r.v.RotateObject(99, 90, qxrObject), EQXException);
}

// An image object's picture turns with it; another object sharing the same
// pool bitmap keeps its own upright.
TEST(AlignAndRotate, RotatedImageTurnsItsOwnBitmapOnly) {
  Rig r(400, 300);
  TQXBitmap pic(4, 2, qx24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) *pic.PPixels_qx24RGB(x, y) = TRGB{0, 0, 0};
  *pic.PPixels_qx24RGB(0, 0) = TRGB{0, 0, 255};  // red, top left
  const int32_t a = r.Add(qxkBITMAP, 0, 0, 39, 19);
  const int32_t b = r.Add(qxkBITMAP, 100, 0, 139, 19);
  r.v.SetObjBitmap(a, &pic);
  r.v.SetObjBitmap(b, &pic);
  ASSERT_EQ(r.v.GetObjRecord(a).BitmapIdx, r.v.GetObjRecord(b).BitmapIdx);
  r.v.RotateObject(a, 90, qxrObject);
  TQXBitmap* ra = r.v.GetObjBitmap(a);
  TQXBitmap* rb = r.v.GetObjBitmap(b);
  ASSERT_NE(ra, rb);
  EXPECT_EQ(ra->GetWidth(), 2);
  EXPECT_EQ(ra->GetHeight(), 4);
  EXPECT_EQ(ra->PPixels_qx24RGB(0, 3)->r, 255);  // the top left went to the bottom left, as the corners do
  EXPECT_EQ(ra->PPixels_qx24RGB(0, 0)->r, 0);
  EXPECT_EQ(rb->GetWidth(), 4);
  EXPECT_EQ(rb->PPixels_qx24RGB(0, 0)->r, 255);
  // A quarter turn leaves no pixel outside the source.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(ra->GetAlpha(x, y), 255);
}

// 1-bit and palette pictures turn with their objects too. Quarter turns move
// every pixel exactly (where the corner points go: the top left of a 90
// degree turn ends at the bottom left); other angles leave the uncovered
// corners transparent.
TEST(AlignAndRotate, RotatesBilevelAndPaletteBitmaps) {
  constexpr int W = 11, H = 5;  // 11 columns: rows of 1-bit pixels end mid-byte
  auto pattern = [](TQXPixelFormat pf, int x, int y) -> int {
    return pf == qx1g ? int((x * 3 + y * 5) % 7 < 3) : 1 + (x * 7 + y * 3) % 13;
  };
  auto get = [](TQXBitmap& b, int x, int y) -> int {
    return b.GetPixelFormat() == qx1g ? int(b.GetPixels_qx1g(x, y)) : b.GetPixels_qx8(x, y);
  };
  struct Case {
    TQXPixelFormat pf;
    double angle;
  } cases[] = {{qx1g, 90}, {qx1g, 180}, {qx1g, 270}, {qx1g, 30},
               {qx8p, 90}, {qx8p, 180}, {qx8p, 270}, {qx8p, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << int(c.pf) << ", angle " << c.angle);
    Rig r(400, 300);
    r.v.GetBitmap()->Fill(double(clWhite));
    TQXBitmap pic(W, H, c.pf);
    if (c.pf == qx8p)
      for (int i = 0; i < 256; ++i) pic.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Off an angle the corners are turned out of the picture; a uniform
        // picture tells those from covered pixels.
        const int v = c.angle == 30 ? (c.pf == qx1g ? 1 : 9) : pattern(c.pf, x, y);
        if (c.pf == qx1g) pic.SetPixels_qx1g(x, y, v != 0);
        else pic.SetPixels_qx8(x, y, uint8_t(v));
      }
    const int32_t a = r.Add(qxkBITMAP, 100, 100, 100 + 10 * W - 1, 100 + 10 * H - 1);
    const int32_t b = r.Add(qxkBITMAP, 0, 0, W - 1, H - 1);
    r.v.SetObjBitmap(a, &pic);
    r.v.SetObjBitmap(b, &pic);
    r.v.RotateObject(a, c.angle, qxrObject);
    TQXBitmap* ra = r.v.GetObjBitmap(a);
    ASSERT_NE(ra, r.v.GetObjBitmap(b));
    ASSERT_EQ(ra->GetPixelFormat(), c.pf);
    if (c.pf == qx8p) {
      for (int i : {0, 1, 9, 13, 255}) EXPECT_EQ(ra->GetPalette(i), pic.GetPalette(i));
    }

    if (c.angle != 30) {
      const bool quarter = c.angle != 180;
      ASSERT_EQ(ra->GetWidth(), quarter ? H : W);
      ASSERT_EQ(ra->GetHeight(), quarter ? W : H);
      EXPECT_FALSE(ra->HasAlphaChannel());  // nothing was uncovered
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          int tx = W - 1 - x, ty = H - 1 - y;              // 180
          if (c.angle == 90) tx = y, ty = W - 1 - x;
          if (c.angle == 270) tx = H - 1 - y, ty = x;
          ASSERT_EQ(get(*ra, tx, ty), pattern(c.pf, x, y)) << "source pixel " << x << "," << y;
        }
    } else {
      // The bounding size of the turned picture, its corners uncovered.
      const double rad = 30 * std::numbers::pi / 180;
      const int nw = int(std::lround(W * std::cos(rad) + H * std::sin(rad)));
      const int nh = int(std::lround(W * std::sin(rad) + H * std::cos(rad)));
      ASSERT_EQ(ra->GetWidth(), nw);
      ASSERT_EQ(ra->GetHeight(), nh);
      ASSERT_TRUE(ra->HasAlphaChannel());
      int covered = 0;
      for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x) {
          const bool opaque = ra->GetAlpha(x, y) != 0;
          covered += opaque;
          EXPECT_EQ(get(*ra, x, y), opaque ? (c.pf == qx1g ? 1 : 9) : 0) << x << "," << y;
        }
      EXPECT_EQ(ra->GetAlpha(0, 0), 0);
      EXPECT_EQ(ra->GetAlpha(nw - 1, nh - 1), 0);
      EXPECT_EQ(ra->GetAlpha(nw / 2, nh / 2), 255);
      EXPECT_NEAR(covered, W * H, W * H / 4);
      // Drawn, the uncovered corner shows the image below.
      TQXBitmap frame(400, 300, qx24RGB);
      r.v.PaintToEx(frame, nullptr, true, true);
      const qx::TRect rc = r.v.GetObjRect(a);
      EXPECT_EQ(*frame.PPixels_qx24RGB(rc.Left, rc.Top), (TRGB{255, 255, 255}));
    }
    // The object sharing the picture keeps it upright, and so does one that
    // gets the upright picture after the turn.
    TQXBitmap* rb = r.v.GetObjBitmap(b);
    EXPECT_EQ(rb->GetWidth(), W);
    EXPECT_EQ(get(*rb, 0, 0), get(pic, 0, 0));
    const int32_t later = r.Add(qxkBITMAP, 0, 20, W - 1, 20 + H - 1);
    r.v.SetObjBitmap(later, &pic);
    EXPECT_NE(r.v.GetObjBitmap(later), ra);
    EXPECT_EQ(r.v.GetObjBitmap(later)->GetWidth(), W);
  }
}

// ---------------------------------------------------------------------------

TEST(Hover, ObjectOverFiresOnEveryMoveOverAnObjectOnly) {
  Rig r(400, 300);
  r.v.SetMaxSelectionDistance(10);
  const int32_t line = r.Add(qxkLINE, 10, 10, 100, 10);
  std::vector<int32_t> over;
  r.v.OnObjectOver = [&](TQuorvexVect*, int32_t h) { over.push_back(h); };
  r.v.HoverMouseMove(0, 50, 12);
  r.v.HoverMouseMove(0, 50, 12);
  r.v.HoverMouseMove(0, 60, 15);
  r.v.HoverMouseMove(0, 200, 200);  // nothing within reach: no call
  EXPECT_EQ(over, (std::vector<int32_t>{line, line, line}));
  r.v.HoverMouseMove(0, 50, 10);
  EXPECT_EQ(r.v.GetMouseOverObject(), line);
  r.v.HoverMouseMove(0, 50, 12);  // near, not on it
  EXPECT_EQ(r.v.GetMouseOverObject(), -1);
}

TEST(Hover, CursorsOverGrips) {
  Rig r(400, 300);
  r.v.SetMouseInteractVt(QXMouseInteract(miObjectSelect));
  const int32_t box = r.Add(qxkBOX, 100, 100, 200, 160);
  r.v.AddSelObject(box);
  struct Case {
    int x, y;
    int32_t cursor;
  } cases[] = {{100, 100, 1786}, {200, 160, 1786}, {200, 100, 1788}, {100, 130, 1789},
               {150, 160, 1787}, {120, 100, 1790}, {300, 250, qx::crDefault}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    r.v.HoverMouseMove(0, c.x, c.y);
    EXPECT_EQ(r.v.GetHoverCursor(), c.cursor);
  }
}

}  // namespace
