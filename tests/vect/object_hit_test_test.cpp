// Distances from a point to each kind of object.
#include <gtest/gtest.h>

#include <cmath>

#include "vect/object_hit_test.h"
#include "bitmap/bitmap.h"

namespace {

// Builds a bare object with a kind, two corners, a pen width (default 1) and a brush (default
// clear, so unfilled). Every other field keeps its TQXVObject default.
TQXVObject Obj(TQXVObjectKind kind, int x1, int y1, int x2, int y2, int pen = 1,
               TBrushStyle brush = TBrushStyle::bsClear) {
  TQXVObject o;
  o.Kind = kind;
  o.x1 = x1;
  o.y1 = y1;
  o.x2 = x2;
  o.y2 = y2;
  o.PenWidth = pen;
  o.BrushStyle = brush;
  return o;
}

TEST(ObjectHitTest, DistanceByKind) {
  struct Case {
    const char* what;
    TQXVObject o;
    double px, py;
    bool inner;
    double expected;
  };
  // Worked values: beyond the line's end, (103,4) is hypot(3,4) = 5 from (100,0). With a 10-wide
  // pen, 7 less half the pen gives 2. Outside the box corner, (103,104) is 5 from (100,100). With
  // a 6-wide box pen, 108 - 100 - 3 = 5. At the centre of a clear 100x50 ellipse, the distance is
  // its 25 semi-minor axis to the outline.
  Case cases[] = {
      {"line, thin, beside", Obj(qxkLINE, 0, 0, 100, 0), 50, 7, false, 7},
      {"line, beyond its end", Obj(qxkLINE, 0, 0, 100, 0), 103, 4, false, 5},
      {"line, 10 wide, less half the pen", Obj(qxkLINE, 0, 0, 100, 0, 10), 50, 7, false, 2},
      {"line, 10 wide, within the pen", Obj(qxkLINE, 0, 0, 100, 0, 10), 50, 4, false, 0},
      {"ruler ignores the pen", Obj(qxkRULER, 0, 0, 100, 0, 10), 50, 7, false, 7},
      {"clear box, middle", Obj(qxkBOX, 0, 0, 100, 100), 50, 40, false, 40},
      {"clear box, middle, inside selectable", Obj(qxkBOX, 0, 0, 100, 100), 50, 40, true, 0},
      {"solid box, middle", Obj(qxkBOX, 0, 0, 100, 100, 1, TBrushStyle::bsSolid), 50, 40, false, 0},
      {"box, outside a corner", Obj(qxkBOX, 0, 0, 100, 100), 103, 104, false, 5},
      {"box, thick pen outside", Obj(qxkBOX, 0, 0, 100, 100, 6), 108, 50, false, 5},
      {"box, pen width -2 is out of reach", Obj(qxkBOX, 0, 0, 100, 100, -2), 50, 50, false, 2147483647.0},
      {"text, inside always counts", Obj(qxkTEXT, 0, 0, 100, 100), 50, 40, false, 0},
      {"ellipse, clear, centre", Obj(qxkELLIPSE, 0, 0, 100, 50), 50, 25, false, 25},
      {"ellipse, solid, centre", Obj(qxkELLIPSE, 0, 0, 100, 50, 1, TBrushStyle::bsSolid), 50, 25, false, 0},
      {"ellipse, right of it", Obj(qxkELLIPSE, 0, 0, 100, 50), 110, 25, false, 10},
      {"ellipse, corners given reversed", Obj(qxkELLIPSE, 100, 50, 0, 0), 110, 25, false, 10},
      {"arc, inside never counts", Obj(qxkARC, 0, 0, 100, 50, 1, TBrushStyle::bsSolid), 50, 25, true, 25},
      {"no kind is never hit", Obj(qxkNONE, 0, 0, 100, 100), 50, 50, true, kQXNotHittable},
      {"unknown kind is never hit", Obj(TQXVObjectKind(40), 0, 0, 100, 100), 50, 50, true, kQXNotHittable},
  };
  // Each case starts from default options, with only BoxInnerSelectable taken from the table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQXHitTestOptions opt;
    opt.BoxInnerSelectable = c.inner;
    EXPECT_NEAR(QXObjectDistance(c.o, c.px, c.py, opt), c.expected, 1e-6);
  }
}

// A long, flat filled ellipse: every point inside it is at distance 0 and
// every point outside it is not.
TEST(ObjectHitTest, FilledEllipseIsExact) {
  // Semi-axes 500 and 50, so the ellipse is ten times wider than it is tall.
  const TQXVObject o = Obj(qxkELLIPSE, 0, 0, 1000, 100, 1, TBrushStyle::bsSolid);
  int inside = 0;
  for (int y = -5; y <= 105; y += 1)
    for (int x = -5; x <= 1005; x += 7) {
      // Maps the point onto the unit circle. It lies inside exactly when nx² + ny² ≤ 1, and points
      // on the boundary count as inside.
      const double nx = (x - 500) / 500.0, ny = (y - 50) / 50.0;
      const bool in = nx * nx + ny * ny <= 1.0;
      inside += in;
      const double d = QXObjectDistance(o, x, y, {});
      ASSERT_EQ(d == 0, in) << x << "," << y;
    }
  // Guards the sweep itself: at least 1000 sampled points must fall inside.
  EXPECT_GT(inside, 1000);
}

// The outline distance against a dense sampling of the curve.
TEST(ObjectHitTest, EllipseOutlineDistanceMatchesSampling) {
  // Points on both sides of the curve, the centre, near the tip at (499,0), and far away.
  const double pts[][2] = {{0, 0}, {30, 3}, {400, 80}, {-700, -20}, {5, 60}, {480, 1}, {499, 0}, {-200, 200}};
  for (const auto& p : pts) {
    double best = 1e300;
    // 400000 samples on an ellipse with semi-axes 500 and 50 are at most about 2π·500/400000 ≈
    // 0.008 apart along the curve, which is finer than the 1e-2 tolerance.
    for (int i = 0; i < 400000; ++i) {
      const double t = 2 * M_PI * i / 400000;
      best = std::min(best, std::hypot(p[0] - 500 * std::cos(t), p[1] - 50 * std::sin(t)));
    }
    // The arguments after the point are taken as centre (0,0) and semi-axes 500 and 50, the same
    // ellipse as the sampling.
    EXPECT_NEAR(QXEllipseOutlineDistance(p[0], p[1], 0, 0, 500, 50), best, 1e-2) << p[0] << "," << p[1];
  }
}

TEST(ObjectHitTest, PolylineAndAngle) {
  // The base size equals the rectangle, so the vertices are drawn exactly as given.
  TQXVObject poly = Obj(qxkPOLYLINE, 0, 0, 100, 100, 1, TBrushStyle::bsSolid);
  poly.PolyPoints = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  poly.PolyBaseX2 = 100;
  poly.PolyBaseY2 = 100;
  // While open, the left edge from (0,100) to (0,0) is not drawn. The nearest segment is the top
  // edge at y = 0, 40 away.
  EXPECT_DOUBLE_EQ(QXObjectDistance(poly, 50, 40, {}), 40);  // open: only its segments
  poly.PolyClosed = true;
  EXPECT_DOUBLE_EQ(QXObjectDistance(poly, 50, 40, {}), 0);  // closed and filled
  // (-3,50) lies 3 left of the closing segment at x = 0.
  EXPECT_DOUBLE_EQ(QXObjectDistance(poly, -3, 50, {}), 3);  // the closing segment counts
  // Resized to twice its base: the vertices are tested where they are drawn.
  poly.x2 = 200;
  poly.PolyClosed = false;
  EXPECT_DOUBLE_EQ(QXObjectDistance(poly, 200, 50, {}), 0);
  poly.PolyPoints.clear();
  // With no vertices there is nothing to hit.
  EXPECT_EQ(QXObjectDistance(poly, 0, 0, {}), kQXNotHittable);

  TQXVObject angle = Obj(qxkANGLE, 0, 0, 100, 100, 9);
  angle.AnglePoints[0] = {0, 0};
  angle.AnglePoints[1] = {100, 0};
  angle.AnglePoints[2] = {-1000000, 0};  // not placed yet
  // (50,6) is 6 from the segment (0,0)-(100,0). Subtracting half the 9 pen would have given 1.5.
  EXPECT_DOUBLE_EQ(QXObjectDistance(angle, 50, 6, {}), 6);  // pen ignored, unset vertex skipped
}

TEST(ObjectHitTest, ImagePixelTransparency) {
  // A 4x2 image over a 40x20 rectangle, so each pixel covers 10x10 units. (138,119) falls in pixel
  // (3,1) and (102,101) in pixel (0,0).
  TQXBitmap img(4, 2, qx24RGB);
  img.AlphaFill(255);
  img.SetAlpha(3, 1, 0);  // the bottom right pixel is transparent
  TQXVObject o = Obj(qxkBITMAP, 100, 100, 140, 120);
  TQXHitTestOptions opt;
  opt.Bitmap = &img;
  // A transparent pixel reports 1000 instead of 0.
  EXPECT_EQ(QXObjectDistance(o, 138, 119, opt), 1000);
  EXPECT_EQ(QXObjectDistance(o, 102, 101, opt), 0);
  opt.BitmapTransparency = false;
  // With transparency off, the alpha channel is ignored and the whole rectangle hits.
  EXPECT_EQ(QXObjectDistance(o, 138, 119, opt), 0);
  // A one-pixel-wide image object does not divide by zero.
  opt.BitmapTransparency = true;
  o.x2 = o.x1;
  EXPECT_EQ(QXObjectDistance(o, 100, 119, opt), 0);
}

// The hit bounds are never nearer to a point than the object itself.
TEST(ObjectHitTest, HitBoundsNeverExceedTheDistance) {
  // Includes a sloped line, thick pens, corners given in reverse and a flat arc.
  TQXVObject objs[] = {Obj(qxkLINE, 10, 80, 90, 20, 7), Obj(qxkBOX, 30, 30, 60, 50, 12),
                       Obj(qxkELLIPSE, 60, 50, 0, 0, 4), Obj(qxkARC, 0, 0, 100, 10, 1)};
  for (const TQXVObject& o : objs) {
    const TQXHitBounds b = QXObjectHitBounds(o);
    ASSERT_TRUE(b.Exact);
    for (int y = -30; y < 130; y += 3)
      for (int x = -30; x < 130; x += 3) {
        // Per-axis distance from the point to the bounds rectangle, 0 on an axis where the point
        // lies within them.
        const double dx = std::max({double(b.Left - x), 0.0, double(x - b.Right)});
        const double dy = std::max({double(b.Top - y), 0.0, double(y - b.Bottom)});
        ASSERT_LE(std::hypot(dx, dy), QXObjectDistance(o, x, y, {}) + 1e-9) << int(o.Kind) << " " << x << "," << y;
      }
  }
  // A line label's bounds are not exact, so the sweep above does not apply to it.
  EXPECT_FALSE(QXObjectHitBounds(Obj(qxkLINELABEL, 0, 0, 1, 1)).Exact);
}

}  // namespace
