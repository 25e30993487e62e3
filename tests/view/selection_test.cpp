// The view's pixel selection under the mouse and the keyboard: the shapes,
// adding and subtracting, the point list, the copy of the selected pixels,
// OnMouseInSel and the marking painted over the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "platform/fake_control.h"
#include "view/view_control.h"

using qx::TMouseButton;
using qx::RGBColor;
using qx::TPoint;

namespace {

constexpr TMouseButton kLeft = TMouseButton::mbLeft;

struct SelRig {
  qx::TQXFakeBackend* fake;
  std::unique_ptr<TQXViewControl> control;
  TQuorvexView& view;
  SelRig()
      : fake(nullptr), control(nullptr), view(Make()) {
    view.GetBitmap()->Allocate(100, 80, clWhite);
    view.SetScrollBars(ssNone);
    view.Update();
    fake->ProcessEvents();
  }
  TQuorvexView& Make() {
    auto be = std::make_unique<qx::TQXFakeBackend>(200, 160);
    fake = be.get();
    control = std::make_unique<TQXViewControl>(std::make_unique<TQuorvexView>(), std::move(be));
    return control->View();
  }
  void Mode(TQXMouseInteractItems m) {
    TQXMouseInteract set;
    set.Include(m);
    view.SetMouseInteractGeneral(set);
  }
  int X(int bx) { return view.XBmp2Scr(bx); }
  int Y(int by) { return view.YBmp2Scr(by); }
  // A drag from bitmap pixel a to bitmap pixel b.
  void Drag(TPoint a, TPoint b, TShiftState mods = 0) {
    fake->MouseDown(kLeft, X(a.X), Y(a.Y), mods);
    fake->MouseMove((X(a.X) + X(b.X)) / 2, (Y(a.Y) + Y(b.Y)) / 2, mods | qx::ssLeft);
    fake->MouseMove(X(b.X), Y(b.Y), mods | qx::ssLeft);
    fake->MouseUp(kLeft, X(b.X), Y(b.Y), mods);
  }
  void Click(TPoint a, TShiftState mods = 0, bool dbl = false) {
    fake->MouseDown(kLeft, X(a.X), Y(a.Y), mods, dbl);
    fake->MouseUp(kLeft, X(a.X), Y(a.Y), mods);
  }
  std::array<int, 4> Bounds() { return {view.SelX1(), view.SelY1(), view.SelX2(), view.SelY2()}; }
};

}  // namespace

TEST(ViewSelection, RectanglesAddSubtractClickAndEscape) {
  SelRig r;
  r.Mode(miSelect);
  r.Drag({20, 15}, {10, 10});
  ASSERT_TRUE(r.view.GetSelected());
  EXPECT_EQ(r.Bounds(), (std::array{10, 10, 20, 15}));
  EXPECT_EQ(r.view.GetSelectionMask().Count(), 11 * 6);
  // Shift adds, Alt subtracts, Ctrl subtracts too.
  r.Drag({50, 50}, {54, 52}, qx::ssShift);
  EXPECT_EQ(r.view.GetSelectionMask().Count(), 66 + 15);
  r.Drag({0, 0}, {15, 79}, qx::ssAlt);
  EXPECT_EQ(r.view.GetSelectionMask().Count(), 5 * 6 + 15);
  EXPECT_EQ(r.Bounds(), (std::array{16, 10, 54, 52}));
  r.Drag({50, 50}, {60, 60}, qx::ssCtrl);
  EXPECT_EQ(r.Bounds(), (std::array{16, 10, 20, 15}));
  EXPECT_TRUE(r.view.IsPointInsideSelection(16, 10));
  EXPECT_FALSE(r.view.IsPointInsideSelection(15, 10));
  // Rectangles leave no polygons behind.
  EXPECT_TRUE(r.view.GetPolySelPoints().empty());
  // A plain click clears; so does Escape.
  r.Click({70, 70});
  EXPECT_FALSE(r.view.GetSelected());
  r.Drag({1, 1}, {3, 3});
  ASSERT_TRUE(r.view.GetSelected());
  r.fake->KeyDown(qx::VK_ESCAPE);
  EXPECT_FALSE(r.view.GetSelected());
}

TEST(ViewSelection, EllipseLassoPolygonAndWand) {
  SelRig r;
  r.Mode(miSelectCircle);
  r.Drag({10, 10}, {29, 19});
  TQXMask want(100, 80);
  QXMaskEllipse(want, 10, 10, 29, 19, qxsmReplace);
  EXPECT_EQ(r.view.GetSelectionMask().Count(), want.Count());
  EXPECT_EQ(r.Bounds(), (std::array{10, 10, 29, 19}));

  // Lasso: the points follow the pointer while the button is held.
  r.Mode(miSelectLasso);
  r.fake->MouseDown(kLeft, r.X(10), r.Y(10));
  for (TPoint p : {TPoint{40, 10}, TPoint{40, 40}, TPoint{10, 40}}) r.fake->MouseMove(r.X(p.X), r.Y(p.Y), qx::ssLeft);
  EXPECT_TRUE(r.view.GetPolySelDrawing());
  r.fake->MouseUp(kLeft, r.X(10), r.Y(40));
  EXPECT_FALSE(r.view.GetPolySelDrawing());
  EXPECT_EQ(r.view.GetPolySelPoints(), (std::vector<TPoint>{{10, 10}, {40, 10}, {40, 40}, {10, 40}}));
  EXPECT_EQ(r.view.GetSelectionMask().Count(), 30 * 30);

  // Polygon: one vertex a click, a double click ends it; Shift adds a
  // second polygon after the separator.
  r.Mode(miSelectPolygon);
  r.Click({60, 10}, qx::ssShift);
  r.Click({80, 10});
  r.Click({80, 30});
  EXPECT_TRUE(r.view.GetPolySelDrawing());
  // A double click: its first press places the vertex, its second ends.
  r.Click({60, 30});
  r.Click({60, 30}, 0, true);
  EXPECT_FALSE(r.view.GetPolySelDrawing());
  const auto& pts = r.view.GetPolySelPoints();
  ASSERT_EQ(pts.size(), 9u);
  EXPECT_EQ(pts[4], (TPoint{kQXPolySelSeparator, 0}));
  EXPECT_EQ(r.view.GetSelectionMask().Count(), 900 + 400);
  // A click back on the first vertex also ends a polygon.
  r.Click({0, 70});
  r.Click({10, 70});
  r.Click({10, 79});
  r.Click({0, 70});
  EXPECT_FALSE(r.view.GetPolySelDrawing());
  EXPECT_EQ(r.Bounds(), (std::array{0, 70, 9, 78}));

  // Wand: the uniform region around the click, within the tolerance.
  TQXBitmap& b = *r.view.GetBitmap();
  b.FillRect(30, 30, 49, 44, double(RGBColor(200, 10, 10)));
  b.FillRect(35, 35, 39, 39, double(RGBColor(190, 20, 5)));
  r.Mode(miSelectMagicWand);
  r.view.SetMagicWandTolerance(5);
  r.Click({31, 31});
  EXPECT_EQ(r.view.GetSelectionMask().Count(), 20 * 15 - 25);
  r.view.SetMagicWandTolerance(15);
  r.Click({31, 31});
  EXPECT_EQ(r.view.GetSelectionMask().Count(), 20 * 15);
  EXPECT_EQ(r.view.SelectMagicWand(-1, 0), -1);
}

TEST(ViewSelection, CopyToBitmapAndMouseInSel) {
  SelRig r;
  TQXBitmap& b = *r.view.GetBitmap();
  b.FillRect(0, 0, 99, 79, double(RGBColor(0, 0, 255)));
  r.view.SetBackground(RGBColor(1, 2, 3));
  TQXBitmap dest;
  EXPECT_FALSE(r.view.CopySelectionToBitmap(dest, true));
  r.view.SelectEllipse(10, 20, 29, 39);
  ASSERT_TRUE(r.view.CopySelectionToBitmap(dest, true));
  EXPECT_EQ(dest.GetWidth(), 20);
  EXPECT_EQ(dest.GetHeight(), 20);
  EXPECT_EQ(dest.GetPixels(0, 0).r, 1);    // outside the ellipse: the background
  EXPECT_EQ(dest.GetPixels(10, 10).b, 255);  // inside: the image
  ASSERT_TRUE(r.view.CopySelectionToBitmap(dest, false));
  EXPECT_EQ(dest.GetPixels(0, 0).b, 255);

  std::vector<TPoint> seen;
  r.view.OnMouseInSel = [&](TQuorvexView*, TShiftState, int x, int y) { seen.push_back({x, y}); };
  r.fake->MouseMove(r.X(20), r.Y(30));
  r.fake->MouseMove(r.X(10), r.Y(20));  // a corner outside the ellipse
  r.fake->MouseMove(r.X(60), r.Y(60));
  EXPECT_EQ(seen, (std::vector<TPoint>{{r.X(20), r.Y(30)}}));
}

TEST(ViewSelection, MarkingIsPaintedOverTheWindow) {
  SelRig r;
  r.view.Select(20, 20, 59, 49);
  r.fake->ProcessEvents();
  // Along the outline the marking shows white and black; inside and
  // outside the white image stays.
  int black = 0, white = 0;
  for (int x = r.X(20) + 1; x < r.X(60) - 1; ++x) {
    const TColor c = r.fake->Pixel(x, r.Y(20));
    black += c == 0x000000;
    white += c == 0xFFFFFF;
  }
  EXPECT_GT(black, 5);
  EXPECT_GT(white, 5);
  EXPECT_EQ(r.fake->Pixel(r.X(40), r.Y(35)), 0xFFFFFFu);
  r.view.DeSelect();
  r.fake->ProcessEvents();
  for (int x = r.X(20) + 1; x < r.X(60) - 1; ++x) ASSERT_EQ(r.fake->Pixel(x, r.Y(20)), 0xFFFFFFu);
}

namespace {

// The marking along the top edge of a selected rectangle, left to right,
// as painted now.
std::vector<TColor> TopEdge(SelRig& r, int x1, int x2, int y) {
  r.fake->ProcessEvents();
  std::vector<TColor> px;
  for (int x = r.X(x1) + 1; x < r.X(x2 + 1) - 1; ++x) px.push_back(r.fake->Pixel(x, r.Y(y)));
  return px;
}

}  // namespace

TEST(ViewSelection, MarchingAntsMoveAlongTheOutline) {
  SelRig r;
  // A grey image, so a pixel the marking misses shows.
  r.view.GetBitmap()->Fill(double(RGBColor(128, 128, 128)));
  r.view.Update();
  r.view.Select(20, 20, 59, 49);
  ASSERT_GT(r.fake->TimerInterval(kQXAntsTimerId), 0u);
  std::vector<std::vector<TColor>> phases;
  for (int i = 0; i <= kQXAntsPeriod; ++i) {
    EXPECT_EQ(r.view.GetAntsPhase(), i % kQXAntsPeriod);
    phases.push_back(TopEdge(r, 20, 59, 20));
    // Every pixel of the outline is marked in every phase, half of them black.
    int black = 0;
    for (TColor c : phases.back()) {
      ASSERT_TRUE(c == 0x000000 || c == 0xFFFFFF) << "phase " << i << " colour " << std::hex << c;
      black += c == 0x000000;
    }
    EXPECT_NEAR(black, int(phases.back().size()) / 2, kQXAntsDash);
    r.fake->AdvanceTime(kQXAntsInterval);
  }
  // Each tick moves the whole dash pattern one pixel the same way; after a
  // full period it is back where it started.
  const auto& p0 = phases[0];
  const auto& p1 = phases[1];
  ASSERT_NE(p0, p1);
  const bool left = std::equal(p0.begin() + 1, p0.end(), p1.begin());
  const bool right = std::equal(p0.begin(), p0.end() - 1, p1.begin() + 1);
  EXPECT_TRUE(left != right);
  EXPECT_EQ(phases[kQXAntsPeriod], p0);
  // Runs of kQXAntsDash pixels of one colour.
  int run = 1;
  for (size_t i = 1; i < p0.size(); ++i) {
    if (p0[i] == p0[i - 1]) ++run;
    else {
      if (run != int(i)) EXPECT_EQ(run, kQXAntsDash) << "run ending at " << i;
      run = 1;
    }
  }

  // A tick repaints around the outline only, not the whole window.
  r.fake->ProcessEvents();
  r.view.TimerTick(kQXAntsTimerId);
  const qx::TRect inv = r.fake->InvalidRect();
  EXPECT_GE(inv.Left, r.X(20) - 1);
  EXPECT_GE(inv.Top, r.Y(20) - 1);
  EXPECT_LE(inv.Right, r.X(60) + 2);
  EXPECT_LE(inv.Bottom, r.Y(50) + 2);
}

TEST(ViewSelection, AntsTimerRunsOnlyWhileThereIsASelection) {
  SelRig r;
  auto running = [&] { return r.fake->TimerInterval(kQXAntsTimerId) > 0; };
  EXPECT_FALSE(running());
  r.view.Select(5, 5, 9, 9);
  EXPECT_TRUE(running());
  r.fake->KeyDown(qx::VK_ESCAPE);
  EXPECT_FALSE(running());
  r.view.SelectEllipse(5, 5, 19, 19);
  EXPECT_TRUE(running());
  r.view.DeSelect();
  EXPECT_FALSE(running());
  // A rectangle being dragged out marches too; the click that ends it
  // without a shape clears, and the timer stops.
  r.Mode(miSelect);
  r.fake->MouseDown(kLeft, r.X(30), r.Y(30));
  EXPECT_TRUE(running());
  r.fake->MouseUp(kLeft, r.X(30), r.Y(30));
  EXPECT_FALSE(r.view.GetSelected());
  EXPECT_FALSE(running());
  // A selection lost with its image's size stops the timer at the next tick.
  r.view.Select(5, 5, 9, 9);
  r.view.GetBitmap()->Allocate(50, 40, clWhite);
  r.fake->AdvanceTime(kQXAntsInterval);
  EXPECT_FALSE(running());

  // A window-less host runs the same timer.
  TQXOffscreenHost host(120, 100);
  TQuorvexView v;
  host.Attach(&v);
  v.SetHost(&host);
  v.GetBitmap()->Allocate(40, 30, clWhite);
  v.Select(1, 1, 8, 8);
  ASSERT_TRUE(host.TimerEnabled(kQXAntsTimerId));
  for (int i = 1; i <= kQXAntsPeriod; ++i) {
    ASSERT_TRUE(host.TickTimer(kQXAntsTimerId));
    EXPECT_EQ(v.GetAntsPhase(), i % kQXAntsPeriod);
  }
  v.DeSelect();
  EXPECT_FALSE(host.TimerEnabled(kQXAntsTimerId));
}

TEST(ViewSelection, AntsOfAnOutlineLargerThanTheWindow) {
  // Zoomed in, the outline runs far outside the window; what shows of it is
  // still fully marked in every phase.
  SelRig r;
  // A grey image, so a pixel the marking misses shows.
  r.view.GetBitmap()->Fill(double(RGBColor(128, 128, 128)));
  r.view.Update();
  r.view.SetZoom(800);
  r.view.Select(45, 2, 97, 77);
  r.fake->ProcessEvents();
  const int x = r.X(45);
  ASSERT_GE(x, 0);
  ASSERT_LT(x, 200);
  const int y0 = std::max(r.Y(2) + 1, 0), y1 = std::min(r.Y(78) - 1, 160);
  ASSERT_GT(y1 - y0, 50);
  std::vector<TColor> before;
  for (int i = 0; i < 2; ++i) {
    std::vector<TColor> col;
    for (int y = y0; y < y1; ++y) {
      const TColor c = r.fake->Pixel(x, y);
      ASSERT_TRUE(c == 0x000000 || c == 0xFFFFFF) << "y " << y << " colour " << std::hex << c;
      col.push_back(c);
    }
    if (i == 1) EXPECT_NE(col, before);
    before = col;
    r.fake->AdvanceTime(kQXAntsInterval);
    r.fake->ProcessEvents();
  }
}

TEST(ViewSelection, AntsOnASlantedRubberLine) {
  SelRig r;
  r.view.GetBitmap()->Fill(double(RGBColor(128, 128, 128)));
  r.view.Update();
  r.Mode(miSelectPolygon);
  const int x0 = r.X(10), y0 = r.Y(10), n = 60;
  r.Click({10, 10});
  r.fake->MouseMove(x0 + n, y0 + n);
  ASSERT_TRUE(r.view.GetPolySelDrawing());
  ASSERT_GT(r.fake->TimerInterval(kQXAntsTimerId), 0u);
  std::vector<TColor> before;
  for (int i = 0; i < 2; ++i) {
    r.fake->ProcessEvents();
    std::vector<TColor> diag;
    for (int k = 1; k < n - 1; ++k) {
      const TColor c = r.fake->Pixel(x0 + k, y0 + k);
      ASSERT_TRUE(c == 0x000000 || c == 0xFFFFFF) << "step " << k << " colour " << std::hex << c;
      diag.push_back(c);
    }
    EXPECT_NEAR(int(std::count(diag.begin(), diag.end(), TColor(0))), int(diag.size()) / 2, kQXAntsDash)
        << "phase " << i;
    if (i == 1) EXPECT_NE(diag, before);
    before = diag;
    r.fake->AdvanceTime(kQXAntsInterval);
  }
}
