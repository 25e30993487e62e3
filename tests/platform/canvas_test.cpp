#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <vector>

using namespace qx;

namespace {

// A white surface of the given layout that tests can read back pixel by pixel.
struct Surface {
  std::vector<uint8_t> bytes;
  TQXDrawSurface s;
  std::vector<TColor> palette;

  Surface(int w, int h, TQXDrawFormat f = TQXDrawFormat::BGR24) {
    const int bpp = f == TQXDrawFormat::BGR24 ? 24
                    : (f == TQXDrawFormat::Gray8 || f == TQXDrawFormat::Indexed8) ? 8
                    : f == TQXDrawFormat::Mono1 ? 1 : 32;
    s.Width = w;
    s.Height = h;
    s.Stride = ((int64_t(w) * bpp + 31) / 32) * 4;
    s.Format = f;
    bytes.assign(size_t(s.Stride * h), 0xFF);
    s.Bits = bytes.data();
    if (f == TQXDrawFormat::Indexed8) {
      palette = {clBlack, clRed, clLime, clBlue, clWhite};
      s.Palette = palette.data();
      s.PaletteCount = int(palette.size());
      std::fill(bytes.begin(), bytes.end(), 4);  // white
    }
  }
  TColor At(int x, int y) const {
    const uint8_t* p = bytes.data() + y * s.Stride;
    switch (s.Format) {
      case TQXDrawFormat::BGR24: p += x * 3; return RGBColor(p[2], p[1], p[0]);
      case TQXDrawFormat::Gray8: return RGBColor(p[x], p[x], p[x]);
      case TQXDrawFormat::Indexed8: return palette[p[x]];
      case TQXDrawFormat::Mono1: return (p[x >> 3] & (0x80 >> (x & 7))) ? clWhite : clBlack;
      default: p += x * 4; return RGBColor(p[2], p[1], p[0]);
    }
  }
  uint8_t Alpha(int x, int y) const { return bytes[size_t(y * s.Stride + x * 4 + 3)]; }
  bool Inked(int x, int y) const { return At(x, y) != clWhite; }
  std::set<std::pair<int, int>> Covered() const {
    std::set<std::pair<int, int>> r;
    for (int y = 0; y < s.Height; ++y)
      for (int x = 0; x < s.Width; ++x)
        if (Inked(x, y)) r.insert({x, y});
    return r;
  }
  TRect Bounds() const {  // inclusive bounds of the ink; Left > Right when none
    TRect b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (auto [x, y] : Covered()) {
      b.Left = std::min(b.Left, x); b.Top = std::min(b.Top, y);
      b.Right = std::max(b.Right, x); b.Bottom = std::max(b.Bottom, y);
    }
    return b;
  }
};

void Pen(TQXCanvas& c, TColor col, double w, TPenStyle st = TPenStyle::psSolid) {
  c.Pen().SetColor(col);
  c.Pen().SetWidth(w);
  c.Pen().SetStyle(st);
}

}  // namespace

// A rectangle (0, 0, 10, 10) covers pixels 0..9, outline in the pen colour,
// inside in the brush colour; right and bottom edges are excluded.
TEST(CanvasTest, RectangleCoversPlatformPixels) {
  struct Case {
    const char* name;
    bool aa;
    double width;
    TPenStyle style;
    TRect bounds;     // inclusive
    int outline;      // pixels of pen colour from the outer edge inwards
  };
  const Case cases[] = {
      {"gdi 1px", false, 1, TPenStyle::psSolid, {10, 10, 19, 19}, 1},
      {"gdi+ 1px", true, 1, TPenStyle::psSolid, {10, 10, 19, 19}, 1},
      {"gdi inside frame 3px", false, 3, TPenStyle::psInsideFrame, {10, 10, 19, 19}, 3},
      {"gdi+ inside frame 4px", true, 4, TPenStyle::psInsideFrame, {10, 10, 19, 19}, 4},
      {"gdi centred 3px", false, 3, TPenStyle::psSolid, {9, 9, 20, 20}, 3},
      {"gdi clear pen", false, 1, TPenStyle::psClear, {10, 10, 18, 18}, 0},
      {"gdi+ clear pen", true, 1, TPenStyle::psClear, {10, 10, 19, 19}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Surface s(32, 32);
    {
      TQXCanvas cv(s.s, c.aa);
      Pen(cv, clRed, c.width, c.style);
      cv.Brush().SetColor(clBlue);
      cv.Rectangle(10, 10, 20, 20);
    }
    EXPECT_EQ(s.Bounds(), c.bounds);
    const int ox = c.bounds.Left;
    for (int i = 0; i < c.outline; ++i) EXPECT_EQ(s.At(ox + i, 15), clRed) << i;
    EXPECT_EQ(s.At(ox + c.outline, 15), clBlue);
    EXPECT_EQ(s.At(15, 15), clBlue);
  }
}

TEST(CanvasTest, EllipseAndRoundRectStayInTheirBoxAndAreSymmetric) {
  for (bool aa : {false, true}) {
    for (int shape = 0; shape < 2; ++shape) {
      SCOPED_TRACE(testing::Message() << "aa " << aa << " shape " << shape);
      Surface s(64, 48);
      {
        TQXCanvas cv(s.s, aa);
        Pen(cv, clBlack, 1);
        cv.Brush().SetStyle(TBrushStyle::bsClear);
        if (shape == 0) cv.Ellipse(5, 7, 45, 27);
        else cv.RoundRect(5, 7, 45, 27, 12, 8);
      }
      EXPECT_EQ(s.Bounds(), (TRect{5, 7, 44, 26}));
      // Mirror symmetry about both axes of the box.
      for (auto [x, y] : s.Covered()) {
        EXPECT_TRUE(s.Inked(5 + 44 - x, y)) << x << "," << y;
        EXPECT_TRUE(s.Inked(x, 7 + 26 - y)) << x << "," << y;
      }
      // The corners of the box stay empty.
      EXPECT_FALSE(s.Inked(5, 7));
      EXPECT_FALSE(s.Inked(44, 26));
    }
  }
}

// Arcs run counter-clockwise (on screen) from the radial through the start
// point to the radial through the end point, on a non-circular ellipse.
TEST(CanvasTest, ArcRunsCounterClockwiseBetweenRadials) {
  // Box 0..80 x 0..40 centred at (40, 20); points far out on the axes.
  const TPoint E{200, 20}, N{40, -200}, W{-200, 20}, S{40, 200};
  struct Case {
    const char* name;
    TPoint from, to;
    bool ne, nw, sw, se;  // quadrants that hold ink
  };
  const Case cases[] = {
      {"E->N", E, N, true, false, false, false},  {"N->W", N, W, false, true, false, false},
      {"W->S", W, S, false, false, true, false},  {"S->E", S, E, false, false, false, true},
      {"N->E", N, E, false, true, true, true},    {"E->E", E, E, true, true, true, true},
  };
  for (bool aa : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " aa " << aa);
      Surface s(100, 60);
      {
        TQXCanvas cv(s.s, aa);
        cv.MoveOrigin(10, 10);
        Pen(cv, clBlack, 1);
        cv.Arc(0, 0, 80, 40, c.from.X, c.from.Y, c.to.X, c.to.Y);
      }
      // Quadrants about the centre (50, 30), leaving out the axes' own pixels.
      auto any = [&](int x0, int x1, int y0, int y1) {
        for (int y = y0; y <= y1; ++y)
          for (int x = x0; x <= x1; ++x)
            if (s.Inked(x, y)) return true;
        return false;
      };
      EXPECT_EQ(any(52, 99, 0, 27), c.ne);
      EXPECT_EQ(any(0, 47, 0, 27), c.nw);
      EXPECT_EQ(any(0, 47, 32, 59), c.sw);
      EXPECT_EQ(any(52, 99, 32, 59), c.se);
      // The arc lies on the ellipse: never outside its box.
      const TRect b = s.Bounds();
      EXPECT_GE(b.Left, 10);
      EXPECT_LE(b.Right, 89);
      EXPECT_GE(b.Top, 10);
      EXPECT_LE(b.Bottom, 49);
    }
  }
  // A radial at 45 degrees on a 2:1 ellipse meets it at the parametric angle
  // atan(2), not at the point (a cos 45, b sin 45): the arc from E to the
  // radial through (+1, -1) ends where x = y * (-1) from the centre.
  Surface s(100, 60);
  {
    TQXCanvas cv(s.s, false);
    Pen(cv, clBlack, 1);
    cv.Arc(10, 10, 90, 50, 200, 30, 51, 29);  // centre (50, 30)
  }
  // Intersection of the radial y = -x with x^2/39.5^2 + y^2/19.5^2 = 1: x ~ 17.5.
  int maxLeftReach = 1000;
  for (auto [x, y] : s.Covered()) maxLeftReach = std::min(maxLeftReach, x);
  EXPECT_NEAR(maxLeftReach, 50 + 17, 2);
}

// One-pixel aliased lines use the platform's dash patterns and leave out
// their last pixel.
TEST(CanvasTest, DashPatternsAndLastPixel) {
  struct Case {
    TPenStyle style;
    std::vector<int> runs;  // on, off, on, off ... from the start
  };
  const Case cases[] = {
      {TPenStyle::psSolid, {60}},
      {TPenStyle::psDash, {18, 6, 18, 6, 12}},
      {TPenStyle::psDot, {3, 3, 3, 3, 3, 3}},
      {TPenStyle::psDashDot, {9, 6, 3, 6, 9, 6, 3, 6}},
      {TPenStyle::psDashDotDot, {9, 3, 3, 3, 3, 3, 9, 3}},
      {TPenStyle::psAlternate, {1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style));
    Surface s(80, 10);
    {
      TQXCanvas cv(s.s, false);
      Pen(cv, clBlack, 1, c.style);
      cv.Line(0, 5, 60, 5);
    }
    std::vector<int> runs;
    bool on = true;
    int n = 0;
    for (int x = 0; x < 80; ++x) {
      if (s.Inked(x, 5) == on) {
        ++n;
      } else {
        runs.push_back(n);
        on = !on;
        n = 1;
      }
    }
    runs.push_back(n);
    ASSERT_GE(runs.size(), c.runs.size());
    for (size_t i = 0; i < c.runs.size(); ++i) EXPECT_EQ(runs[i], c.runs[i]) << "run " << i;
    EXPECT_FALSE(s.Inked(60, 5));  // the end point itself
    for (int y = 0; y < 10; ++y) {
      if (y != 5) {
        EXPECT_FALSE(s.Inked(10, y));
      }
    }
  }
  // A line between real coordinates, antialiased, lands between the pixels.
  Surface s(20, 10);
  {
    TQXCanvas cv(s.s, true);
    Pen(cv, clBlack, 1);
    cv.Line(2, 4.5, 15, 4.5);
  }
  EXPECT_NE(s.At(8, 4), clBlack);
  EXPECT_NE(s.At(8, 4), clWhite);
  EXPECT_NEAR(GetRValue(s.At(8, 4)), GetRValue(s.At(8, 5)), 1);
}

// Thick polylines with each join; mitres follow the platform's limit of 10
// (length of the mitre over the line width) and bevel beyond it.
TEST(CanvasTest, ThickLineJoins) {
  struct Case {
    const char* name;
    TPenJoin join;
    double halfAngleDeg;  // half the angle between the two segments
    bool tip;             // ink far beyond the vertex along the bisector
  };
  const Case cases[] = {
      {"mitre 30", TPenJoin::pjMiter, 15, true},
      {"mitre 14 (ratio 8.2)", TPenJoin::pjMiter, 7, true},
      {"mitre 10 (ratio 11.5, bevelled)", TPenJoin::pjMiter, 5, false},
      {"round 30", TPenJoin::pjRound, 15, false},
      {"bevel 30", TPenJoin::pjBevel, 15, false},
  };
  for (bool aa : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " aa " << aa);
      Surface s(400, 200);
      const double w = 6;
      const double ha = c.halfAngleDeg * 3.14159265358979 / 180;
      // Vertex at (300, 100), both arms going left, opening by 2 * ha.
      const int L = 250;
      const TPoint pts[3] = {{300 - int(L * std::cos(ha)), 100 - int(L * std::sin(ha))},
                             {300, 100},
                             {300 - int(L * std::cos(ha)), 100 + int(L * std::sin(ha))}};
      {
        TQXCanvas cv(s.s, aa);
        Pen(cv, clBlack, w);
        cv.Pen().SetLineJoin(c.join);
        cv.Polyline(pts);
      }
      // The outer edge of a round or bevel join reaches w/2 past the vertex;
      // a mitre reaches (w/2) / sin(ha).
      const int probe = 300 + int(w / 2) + 3;
      bool ink = false;
      for (int x = probe; x < 400; ++x) ink |= s.Inked(x, 100);
      EXPECT_EQ(ink, c.tip);
      EXPECT_TRUE(s.Inked(300, 100));
    }
  }
}

// Hatches are 8 x 8 patterns anchored at the canvas origin, drawn over a
// transparent background.
TEST(CanvasTest, HatchBrushes) {
  auto on = [](TBrushStyle st, int x, int y) {
    x &= 7; y &= 7;
    switch (st) {
      case TBrushStyle::bsHorizontal: return y == 7;
      case TBrushStyle::bsVertical: return x == 4;
      case TBrushStyle::bsFDiagonal: return x == y;
      case TBrushStyle::bsBDiagonal: return x == 7 - y;
      case TBrushStyle::bsCross: return x == 4 || y == 7;
      case TBrushStyle::bsDiagCross: return x == y || x == 7 - y;
      default: return true;
    }
  };
  for (auto st : {TBrushStyle::bsHorizontal, TBrushStyle::bsVertical, TBrushStyle::bsFDiagonal,
                  TBrushStyle::bsBDiagonal, TBrushStyle::bsCross, TBrushStyle::bsDiagCross}) {
    for (bool aa : {false, true}) {
      SCOPED_TRACE(testing::Message() << int(st) << " aa " << aa);
      Surface s(40, 40);
      {
        TQXCanvas cv(s.s, aa);
        cv.Pen().SetStyle(TPenStyle::psClear);
        cv.Brush().SetStyle(st);
        cv.Brush().SetColor(clRed);
        cv.MoveOrigin(3, 5);  // the pattern does not move with the origin
        cv.FillRect(TRect{0, 0, 32, 32});
      }
      for (int y = 5; y < 37; ++y)
        for (int x = 3; x < 35; ++x) ASSERT_EQ(s.At(x, y) == clRed, on(st, x, y)) << x << "," << y;
      EXPECT_FALSE(s.Inked(35, 20));
      EXPECT_FALSE(s.Inked(20, 37));
    }
  }
}

// Not mode inverts what it covers, so drawing the same figure twice gives
// the picture back: rubber bands rely on it. It stays aliased even on an
// antialiased canvas.
TEST(CanvasTest, NotModeTwiceRestoresThePicture) {
  for (auto fmt : {TQXDrawFormat::BGR24, TQXDrawFormat::BGRX32, TQXDrawFormat::BGRA32}) {
    SCOPED_TRACE(int(fmt));
    Surface s(120, 90, fmt);
    std::mt19937 rng(7);
    for (auto& b : s.bytes) b = static_cast<uint8_t>(rng());
    // Raster modes on translucent pixels pass through premultiplied values and
    // are not exact; the pictures they are used on (windows, back buffers) are opaque.
    if (fmt == TQXDrawFormat::BGRA32)
      for (size_t i = 3; i < s.bytes.size(); i += 4) s.bytes[i] = 255;
    const std::vector<uint8_t> before = s.bytes;
    const TPoint poly[] = {{5, 5}, {100, 20}, {60, 80}, {5, 5}};
    auto draw = [&] {
      TQXCanvas cv(s.s, true);
      cv.Pen().SetMode(TPenMode::pmNot);
      cv.Pen().SetWidth(1);
      cv.Brush().SetStyle(TBrushStyle::bsClear);
      cv.Line(3.2, 7.7, 111.4, 66.1);
      cv.Rectangle(10, 10, 70, 50);
      cv.Ellipse(20, 30, 110, 85);
      cv.Polyline(poly);
      cv.Pen().SetStyle(TPenStyle::psDot);
      cv.Rectangle(30, 12, 90, 40);
    };
    draw();
    EXPECT_NE(s.bytes, before);
    // Inverted, not merely changed: a pixel on the rectangle's left edge.
    const int bpp = fmt == TQXDrawFormat::BGR24 ? 3 : 4;
    const size_t o = size_t(30 * s.s.Stride + 10 * bpp);
    EXPECT_EQ(s.At(10, 30), RGBColor(uint8_t(~before[o + 2]), uint8_t(~before[o + 1]), uint8_t(~before[o])));
    draw();
    // Exclusive-or with the same pen twice gives the picture back as well.
    {
      TQXCanvas cv(s.s, false);
      cv.Pen().SetMode(TPenMode::pmXor);
      cv.Pen().SetColor(RGBColor(0x5A, 0xC3, 0x0F));
      for (int i = 0; i < 2; ++i) cv.Line(0, 45, 119, 45);
    }
    if (fmt == TQXDrawFormat::BGR24) {
      EXPECT_EQ(s.bytes, before);
    } else {
      for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) ASSERT_EQ(s.At(x, y), RGBColor(before[size_t(y * s.s.Stride + x * 4 + 2)], before[size_t(y * s.s.Stride + x * 4 + 1)], before[size_t(y * s.s.Stride + x * 4)])) << x << "," << y;
    }
  }
}

// The sub-rectangle canvas: (0, 0) is the region's top-left; nothing lands outside.
TEST(CanvasTest, RegionCanvasShiftsAndClips) {
  for (auto fmt : {TQXDrawFormat::BGR24, TQXDrawFormat::BGRA32, TQXDrawFormat::Gray8,
                   TQXDrawFormat::Indexed8, TQXDrawFormat::Mono1}) {
    SCOPED_TRACE(int(fmt));
    Surface s(50, 40, fmt);
    {
      TQXCanvas cv(s.s, TRect{10, 8, 30, 28}, false);
      cv.Pen().SetStyle(TPenStyle::psClear);
      cv.Brush().SetColor(clBlack);
      cv.FillRect(TRect{-5, -5, 100, 100});
      cv.Brush().SetColor(clWhite);
      cv.FillRect(TRect{0, 0, 2, 1});
    }
    EXPECT_EQ(s.Bounds(), (TRect{10, 8, 29, 27}));
    EXPECT_EQ(s.At(10, 8), clWhite);
    EXPECT_EQ(s.At(11, 8), clWhite);
    EXPECT_EQ(s.At(12, 8), clBlack);
    EXPECT_EQ(s.At(10, 9), clBlack);
  }
}

TEST(CanvasTest, TransparencyAndSourceCopy) {
  Surface s(10, 10, TQXDrawFormat::BGRA32);  // white, alpha 255
  {
    TQXCanvas cv(s.s, false);
    cv.Pen().SetStyle(TPenStyle::psClear);
    cv.Brush().SetColor(clBlack);
    cv.Brush().SetTransparency(128);
    cv.FillRect(TRect{0, 0, 5, 10});  // blended over white
    cv.SetSourceCopy(true);
    cv.FillRect(TRect{5, 0, 10, 10});  // replaces, alpha included
  }
  EXPECT_NEAR(GetRValue(s.At(2, 2)), 127, 1);
  EXPECT_EQ(s.Alpha(2, 2), 255);
  EXPECT_EQ(s.Alpha(7, 2), 128);
  // Pen transparency too.
  Surface t(10, 10);
  {
    TQXCanvas cv(t.s, false);
    Pen(cv, clBlack, 1);
    cv.Pen().SetTransparency(64);
    cv.Line(0, 3, 9, 3);
  }
  EXPECT_NEAR(GetRValue(t.At(4, 3)), 191, 1);
}

// A system pen replaces the pen: a 7-pixel geometric pen with round ends
// reaches 3 pixels past the end of the line.
TEST(CanvasTest, SystemPenHandle) {
  Surface s(60, 30);
  {
    TQXCanvas cv(s.s, false);
    Pen(cv, clBlue, 1);
    cv.Pen().SetHandle(PS_GEOMETRIC | PS_ENDCAP_ROUND | PS_JOIN_ROUND, 7, clRed);
    cv.Line(10, 15, 40, 15);
  }
  EXPECT_EQ(s.At(25, 12), clRed);
  EXPECT_EQ(s.At(25, 18), clRed);
  EXPECT_FALSE(s.Inked(25, 10));
  EXPECT_TRUE(s.Inked(42, 15));
  EXPECT_FALSE(s.Inked(45, 15));
  EXPECT_FALSE(s.Inked(40, 11));  // round, not square
}

TEST(CanvasTest, PolygonFillsEvenOdd) {
  // A five-pointed star drawn in one stroke: its centre is outside under even-odd.
  Surface s(100, 100);
  const TPoint star[] = {{50, 5}, {79, 95}, {2, 38}, {98, 38}, {21, 95}};
  {
    TQXCanvas cv(s.s, false);
    cv.Pen().SetStyle(TPenStyle::psClear);
    cv.Brush().SetColor(clBlack);
    cv.Polygon(star);
  }
  EXPECT_FALSE(s.Inked(50, 55));
  EXPECT_TRUE(s.Inked(50, 20));
  EXPECT_TRUE(s.Inked(20, 42));
}

TEST(CanvasTest, TextOutAndRotation) {
  Surface s(200, 200);
  int32_t cx = 0, cy = 0;
  {
    TQXCanvas cv(s.s, true);
    cv.SetFont(MakeLogFont(u"Arial", 20));
    cv.Brush().SetStyle(TBrushStyle::bsClear);
    const TQXTextSize e = cv.TextExtent(u"Hello");
    cx = e.cx; cy = e.cy;
    cv.TextOut(20, 10, u"Hello");
  }
  TRect b = s.Bounds();
  EXPECT_GE(b.Left, 20);
  EXPECT_LE(b.Right, 20 + cx);
  EXPECT_GE(b.Top, 10);
  EXPECT_LE(b.Bottom, 10 + cy);
  EXPECT_GT(b.Right - b.Left, cx / 2);

  // 900 tenths: the text runs upwards from its anchor; the top of the cell is to the left.
  Surface r(200, 200);
  {
    TQXCanvas cv(r.s, true);
    LogFont lf = MakeLogFont(u"Arial", 20);
    lf.lfEscapement = 900;
    cv.SetFont(lf);
    cv.Brush().SetStyle(TBrushStyle::bsClear);
    cv.TextOut(100, 150, u"Hello");
  }
  b = r.Bounds();
  EXPECT_GE(b.Left, 100);
  EXPECT_LE(b.Right, 100 + cy);
  EXPECT_LE(b.Bottom, 150);
  EXPECT_GE(b.Top, 150 - cx);
  EXPECT_GT(b.Bottom - b.Top, cx / 2);

  // A solid brush paints the text cell; TextRect clips to its rectangle.
  Surface t(200, 60);
  {
    TQXCanvas cv(t.s, false);
    cv.SetFont(MakeLogFont(u"Arial", 20));
    cv.Brush().SetColor(clYellow);
    cv.TextRect(TRect{10, 10, 40, 30}, 5, 5, u"Hello world");
  }
  EXPECT_EQ(t.Bounds(), (TRect{10, 10, 39, 29}));
  EXPECT_EQ(t.At(10, 10), clYellow);
}

// The alignment point of a text: centred on its baseline, an "H" stands on
// the point with the point under its middle. Positioned text puts each
// glyph where it is told and keeps to its clip rectangle.
TEST(CanvasTest, TextAlignmentAndPositionedText) {
  Surface s(200, 100);
  {
    TQXCanvas cv(s.s, true);
    cv.SetFont(MakeLogFont(u"Arial", 40));
    cv.Brush().SetStyle(TBrushStyle::bsClear);
    cv.SetTextAlign(TA_CENTER | TA_BASELINE);
    cv.TextOut(100, 60, u"H");
  }
  const TRect h = s.Bounds();
  EXPECT_NEAR(h.Bottom, 59, 1);
  EXPECT_NEAR((h.Left + h.Right) / 2.0, 100, 1.5);
  EXPECT_GT(h.Bottom - h.Top, 20);

  Surface p(200, 100);
  {
    TQXCanvas cv(p.s, false);
    cv.SetFont(MakeLogFont(u"Arial", 40));
    cv.SetTextAlign(TA_BASELINE);
    const double xs[] = {0, 70, 140};
    const TRect clip{0, 0, 130, 100};
    cv.ExtTextOut(10, 60, u"HHH", xs, &clip);
  }
  // Two glyphs, 70 pixels apart; the third lies past the clip.
  int firstRight = -1, secondLeft = -1;
  for (int x = 0; x < 200; ++x) {
    bool ink = false;
    for (int y = 0; y < 100; ++y) ink = ink || p.Inked(x, y);
    if (ink && secondLeft < 0 && firstRight >= 0 && x > firstRight + 1) secondLeft = x;
    if (ink && secondLeft < 0) firstRight = x;
  }
  const TRect one = p.Bounds();
  EXPECT_NEAR(secondLeft - one.Left, 70, 1);
  EXPECT_LT(one.Right, 130);
  EXPECT_NEAR(one.Bottom, 59, 1);
}

TEST(CanvasTest, EmptyCanvasMeasuresLikeTheRealOne) {
  Surface s(10, 10);
  TQXCanvas real(s.s, true);
  TQXEmptyCanvas empty;
  const LogFont lf = MakeLogFont(u"Arial", 24, true);
  real.SetFont(lf);
  empty.SetFont(lf);
  EXPECT_EQ(empty.TextExtent(u"Measure me"), real.TextExtent(u"Measure me"));
  EXPECT_EQ(empty.Painter(), nullptr);
  empty.Rectangle(0, 0, 5, 5);  // ignored
  empty.TextOut(0, 0, u"x");

  TQXEmptyCanvas fake(std::make_unique<TQXFakeTextMeasurer>());
  fake.SetFont(MakeLogFont(u"Any", 20));
  EXPECT_EQ(fake.TextExtent(u"Mia b"), (TQXTextSize{20 + 10 + 10 + 5 + 10, 25}));
}

TEST(CanvasTest, InvalidSurfacesAreIgnored) {
  TQXDrawSurface none;
  TQXCanvas cv(none, true);
  cv.Rectangle(0, 0, 10, 10);
  cv.TextOut(0, 0, u"x");
  Surface s(10, 10);
  TQXCanvas outside(s.s, TRect{20, 20, 30, 30}, false);
  outside.FillRect(TRect{0, 0, 10, 10});
  EXPECT_TRUE(s.Covered().empty());
}

// ---- over the bitmap container ----

#include <QApplication>
#include <QPalette>

#include "bitmap/bitmap.h"

TEST(BitmapCanvasTest, DrawsIntoTheBitmapsOwnRows) {
  for (TQXPixelFormat pf : {qx24RGB, qx32RGB, qx8g, qx1g, qx8p}) {
    SCOPED_TRACE(QXPixelFormatName(pf));
    TQXBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(40, 30, pf));
    if (pf == qx8p) {
      for (int i = 0; i < 256; ++i) bmp.SetPalette(i, TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
    }
    {
      TQXCanvas whole(bmp, false);
      whole.Pen().SetStyle(TPenStyle::psClear);
      whole.Brush().SetColor(clWhite);
      whole.FillRect(TRect{0, 0, 40, 30});
    }
    {
      TQXCanvas cv(bmp, TRect{10, 5, 30, 25}, false);  // (0, 0) is (10, 5)
      cv.Pen().SetColor(clBlack);
      cv.Brush().SetStyle(TBrushStyle::bsClear);
      cv.Rectangle(0, 0, 100, 100);  // clipped: only its left and top edges show
    }
    EXPECT_EQ(bmp.GetPixelFormat(), pf);
    auto dark = [&](int x, int y) {
      const uint8_t* row = static_cast<const uint8_t*>(bmp.GetScanLine(y));
      switch (pf) {
        case qx24RGB: return row[x * 3] < 128;
        case qx32RGB: return row[x * 4] < 128;
        case qx1g: return (row[x >> 3] & (0x80 >> (x & 7))) == 0;
        default: return row[x] < 128;
      }
    };
    EXPECT_TRUE(dark(10, 5));
    EXPECT_TRUE(dark(20, 5));
    EXPECT_TRUE(dark(10, 24));
    EXPECT_FALSE(dark(29, 24));  // the right and bottom edges fall outside the region
    EXPECT_FALSE(dark(9, 5));
    EXPECT_FALSE(dark(10, 4));
    EXPECT_FALSE(dark(15, 15));
  }
}

TEST(BitmapCanvasTest, CachedCanvasAndSystemColours) {
  TQXBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(8, 8, qx24RGB));
  TQXCanvas& a = BitmapCanvas(bmp);
  EXPECT_EQ(&a, &BitmapCanvas(bmp));
  a.Brush().SetColor(clBtnFace);
  a.Pen().SetStyle(TPenStyle::psClear);
  a.FillRect(TRect{0, 0, 8, 8});
  const QColor face = QApplication::palette().color(QPalette::Button);
  const TRGB* p = static_cast<const TRGB*>(bmp.GetScanLine(3));
  EXPECT_EQ(p[3].r, face.red());
  EXPECT_EQ(p[3].b, face.blue());
  // The container resolves system colours through the desktop palette too.
  EXPECT_EQ(QXColorToRGB(clBtnFace), RGBColor(uint8_t(face.red()), uint8_t(face.green()), uint8_t(face.blue())));
}

// Palette and bilevel bitmaps are drawn through a copy: each call must land
// at once, and must not put back pixels that others changed in between.
TEST(BitmapCanvasTest, CopyDrawnSurfacesStayInStepWithTheBitmap) {
  for (TQXPixelFormat pf : {qx1g, qx8p}) {
    SCOPED_TRACE(QXPixelFormatName(pf));
    TQXBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(16, 4, pf));
    if (pf == qx8p) {
      bmp.SetPalette(0, TRGB{0, 0, 0});
      for (int i = 1; i < 256; ++i) bmp.SetPalette(i, TRGB{255, 255, 255});  // many whites
    }
    auto* row = static_cast<uint8_t*>(bmp.GetScanLine(1));
    std::fill(row, row + (pf == qx1g ? 2 : 16), pf == qx1g ? 0xFF : 7);  // white, index 7
    TQXCanvas& cv = BitmapCanvas(bmp);
    cv.Pen().SetStyle(TPenStyle::psClear);
    cv.Brush().SetColor(clBlack);
    cv.FillRect(TRect{0, 1, 2, 2});
    row = static_cast<uint8_t*>(bmp.GetScanLine(1));
    if (pf == qx1g) {
      EXPECT_EQ(row[0], 0x3F);  // drawn without waiting for the canvas to go
      row[1] = 0x0F;            // someone else draws directly
    } else {
      EXPECT_EQ(row[0], 0);
      EXPECT_EQ(row[5], 7);     // untouched whites keep their own index
      row[9] = 0;
    }
    cv.FillRect(TRect{4, 1, 5, 2});
    row = static_cast<uint8_t*>(bmp.GetScanLine(1));
    if (pf == qx1g) {
      EXPECT_EQ(row[0], 0x37);
      EXPECT_EQ(row[1], 0x0F);
    } else {
      EXPECT_EQ(row[4], 0);
      EXPECT_EQ(row[9], 0);
      EXPECT_EQ(row[10], 7);
    }
  }
}

// Aliased ellipses, rounded rectangles and arcs of a thin solid pen are laid
// down as row spans, written straight into a 32-bit image. They must leave
// the pixels the painter's own rectangles would: same as on a 24-bit image,
// which the painter fills itself, with the origin moved and figures hanging
// off every edge.
TEST(CanvasTest, AliasedSpanFiguresWriteThePaintersPixels) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    QImage direct(64, 48, QImage::Format_RGB32), painted(64, 48, QImage::Format_RGB888);
    direct.fill(Qt::white);
    painted.fill(Qt::white);
    const uint32_t seed = rng();
    for (QImage* im : {&direct, &painted}) {
      std::mt19937 r(seed);
      QPainter p(im);
      TQXCanvas cv(&p, false);
      cv.MoveOrigin(int32_t(r() % 21) - 10, int32_t(r() % 21) - 10);
      for (int k = 0; k < 12; ++k) {
        Pen(cv, TColor(r() & 0xFFFFFF), 1, k % 5 == 4 ? TPenStyle::psClear : TPenStyle::psSolid);
        cv.Brush().SetStyle(k % 3 == 0 ? TBrushStyle::bsClear : TBrushStyle::bsSolid);
        cv.Brush().SetColor(TColor(r() & 0xFFFFFF));
        const int32_t x1 = int32_t(r() % 90) - 20, y1 = int32_t(r() % 70) - 20;
        const int32_t x2 = x1 + 1 + int32_t(r() % 50), y2 = y1 + 1 + int32_t(r() % 40);
        switch (k % 3) {
          case 0: cv.Ellipse(x1, y1, x2, y2); break;
          case 1: cv.RoundRect(x1, y1, x2, y2, int32_t(r() % 20), int32_t(r() % 20)); break;
          default:
            cv.Arc(x1, y1, x2, y2, int32_t(r() % 120) - 30, int32_t(r() % 100) - 30, int32_t(r() % 120) - 30,
                   int32_t(r() % 100) - 30);
        }
      }
    }
    const QImage a = direct.convertToFormat(QImage::Format_RGB888);
    int diff = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) diff += a.pixel(x, y) != painted.pixel(x, y);
    EXPECT_EQ(diff, 0);
  }
}

// An antialiased arc is filled as the band between its offset curves; with a
// pen wider than the ellipse bends, the whole swept disc must still be inked,
// not just a ring around a hole.
TEST(CanvasTest, WideAntialiasedArcOnSmallEllipseHasNoHole) {
  for (const double w : {6.0, 9.0}) {
    SCOPED_TRACE(w);
    Surface s(40, 40);
    {
      TQXCanvas cv(s.s, true);
      Pen(cv, clBlack, w);
      cv.Arc(16, 16, 24, 22, 40, 19, 40, 19);  // a whole 8 x 6 ellipse
    }
    EXPECT_EQ(s.At(20, 19), clBlack);
  }
}

// A view repaints only the invalid part of a frame, through a canvas over
// that part of the back buffer. Every pixel of a partial repaint must be the
// one the whole frame would have there, or the parts show seams: random
// scenes drawn whole and drawn tile by tile (each tile through its own
// region canvas, its origin moved back to the surface's corner) must come
// out byte for byte the same.
namespace {

struct SeamCase {
  TQXDrawFormat format;
  bool aa;
  bool hatch;  // hatched brushes instead of solid ones
  int cols, rows;
  unsigned seed;
  bool moved = false;  // one canvas moved from tile to tile instead of one per tile
};

void DrawScene(TQXCanvas& cv, const SeamCase& sc) {
  std::mt19937 rng(sc.seed);
  auto u = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const TBrushStyle hatches[] = {TBrushStyle::bsHorizontal, TBrushStyle::bsVertical, TBrushStyle::bsFDiagonal,
                                 TBrushStyle::bsBDiagonal, TBrushStyle::bsCross, TBrushStyle::bsDiagCross};
  const TPenJoin joins[] = {TPenJoin::pjRound, TPenJoin::pjBevel, TPenJoin::pjMiter};
  for (int i = 0; i < 40; ++i) {
    cv.Pen().SetColor(RGBColor(uint8_t(u(0, 255)), uint8_t(u(0, 255)), uint8_t(u(0, 255))));
    // Hatched figures are the painter's, outline and all; its thin
    // antialiased lines are cut at the clip by the toolkit, so those scenes
    // keep to wide pens.
    cv.Pen().SetWidth(u(0, 3) == 0 ? (sc.hatch && sc.aa ? 2 : 1) : u(sc.hatch && sc.aa ? 4 : 1, 24) / 2.0);
    cv.Pen().SetLineJoin(joins[u(0, 2)]);
    cv.Pen().SetTransparency(u(0, 2) == 0 ? u(60, 200) : 255);
    cv.Brush().SetColor(RGBColor(uint8_t(u(0, 255)), uint8_t(u(0, 255)), uint8_t(u(0, 255))));
    cv.Brush().SetTransparency(u(0, 2) == 0 ? u(60, 200) : 255);
    cv.Brush().SetStyle(sc.hatch ? hatches[u(0, 5)] : (u(0, 3) == 0 ? TBrushStyle::bsClear : TBrushStyle::bsSolid));
    const int x1 = u(-20, 150), y1 = u(-20, 110), x2 = x1 + u(-60, 60), y2 = y1 + u(-60, 60);
    const int kind = u(0, 6);
    switch (kind) {
      case 0: cv.Line(x1 + u(0, 3) / 4.0, y1 + u(0, 3) / 4.0, x2, y2); break;
      case 1: cv.Ellipse(x1, y1, x2, y2); break;
      case 2: cv.Arc(x1, y1, x2, y2, u(-20, 150), u(-20, 110), u(-20, 150), u(-20, 110)); break;
      case 3: cv.Rectangle(x1, y1, x2, y2); break;
      case 4:  // antialiased rounded rectangles are the painter's, not the span rasteriser's
        if (sc.aa) cv.Ellipse(x1, y1, x2, y2);
        else cv.RoundRect(x1, y1, x2, y2, u(2, 20), u(2, 20));
        break;
      default: {
        std::vector<TPoint> pts(size_t(u(3, 7)));
        for (TPoint& p : pts) p = TPoint{u(-20, 150), u(-20, 110)};
        if (u(0, 1)) cv.Polygon(pts);
        else cv.Polyline(pts);
      }
    }
  }
}

class SeamTest : public testing::TestWithParam<SeamCase> {};

TEST_P(SeamTest, TilesMatchTheWholeFrame) {
  const SeamCase& sc = GetParam();
  const int w = 131, h = 97;
  Surface whole(w, h, sc.format), tiled(w, h, sc.format);
  // A background that is not one colour, so blending shows any difference.
  for (size_t i = 0; i < whole.bytes.size(); ++i) whole.bytes[i] = uint8_t((i * 7) % 251);
  if (sc.format == TQXDrawFormat::BGRA32)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) whole.bytes[size_t(y * whole.s.Stride + x * 4 + 3)] = 255;
  tiled.bytes = whole.bytes;
  {
    TQXCanvas cv(whole.s, sc.aa);
    DrawScene(cv, sc);
  }
  // Uneven tile edges, so they fall at every phase of the figures.
  std::mt19937 rng(sc.seed * 31 + 7);
  std::vector<int> xs{0}, ys{0};
  for (int i = 1; i < sc.cols; ++i) xs.push_back(i * w / sc.cols + int(rng() % 7) - 3);
  for (int i = 1; i < sc.rows; ++i) ys.push_back(i * h / sc.rows + int(rng() % 7) - 3);
  xs.push_back(w);
  ys.push_back(h);
  TQXCanvas mover(tiled.s, TRect{0, 0, 1, 1}, sc.aa);
  for (size_t j = 0; j + 1 < ys.size(); ++j)
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      const TRect tile{xs[i], ys[j], xs[i + 1], ys[j + 1]};
      std::optional<TQXCanvas> own;
      if (!sc.moved) own.emplace(tiled.s, tile, sc.aa);
      else ASSERT_TRUE(mover.SetRegion(tile));
      TQXCanvas& cv = sc.moved ? mover : *own;
      cv.MoveOrigin(-xs[i], -ys[j]);
      DrawScene(cv, sc);
    }
  int differ = 0, firstX = -1, firstY = -1;
  const int bpp = sc.format == TQXDrawFormat::BGR24 ? 3 : 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (std::memcmp(whole.bytes.data() + y * whole.s.Stride + x * bpp,
                      tiled.bytes.data() + y * tiled.s.Stride + x * bpp, size_t(bpp)) != 0) {
        if (differ++ == 0) firstX = x, firstY = y;
      }
  EXPECT_EQ(differ, 0) << "first at " << firstX << "," << firstY;
}

std::vector<SeamCase> SeamCases() {
  std::vector<SeamCase> r;
  unsigned seed = 1;
  for (auto f : {TQXDrawFormat::BGR24, TQXDrawFormat::BGRX32, TQXDrawFormat::BGRA32})
    for (bool aa : {true, false})
      for (bool hatch : {false, true})
        for (auto [c, rw] : {std::pair{2, 1}, std::pair{1, 3}, std::pair{2, 2}, std::pair{4, 3}})
          r.push_back({f, aa, hatch, c, rw, seed++});
  for (bool aa : {true, false}) r.push_back({TQXDrawFormat::BGRX32, aa, true, 3, 2, seed++, true});
  return r;
}

std::string SeamCaseName(const SeamCase& c) {
  const char* f = c.format == TQXDrawFormat::BGR24 ? "bgr24" : c.format == TQXDrawFormat::BGRX32 ? "bgrx32" : "bgra32";
  return std::string(f) + (c.aa ? "_aa" : "_aliased") + (c.hatch ? "_hatch" : "_solid") + "_" +
         std::to_string(c.cols) + "x" + std::to_string(c.rows) + (c.moved ? "_moved" : "");
}
std::string SeamName(const testing::TestParamInfo<SeamCase>& i) { return SeamCaseName(i.param); }
void PrintTo(const SeamCase& c, std::ostream* os) { *os << SeamCaseName(c); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Table, SeamTest, testing::ValuesIn(SeamCases()), SeamName);

// A canvas moved to another part of the surface clips to it and starts its
// coordinates there, on every layout (palette and bilevel ones draw on a
// copy that must be written back before the move), keeping its brush.
TEST(CanvasTest, SetRegionMovesTheCanvas) {
  for (auto fmt : {TQXDrawFormat::BGR24, TQXDrawFormat::BGRA32, TQXDrawFormat::Gray8, TQXDrawFormat::Indexed8,
                   TQXDrawFormat::Mono1}) {
    SCOPED_TRACE(int(fmt));
    Surface s(50, 40, fmt);
    {
      TQXCanvas cv(s.s, TRect{2, 3, 10, 9}, false);
      cv.Pen().SetStyle(TPenStyle::psClear);
      cv.Brush().SetColor(clBlack);
      cv.MoveOrigin(5, 5);
      cv.FillRect(TRect{-50, -50, 100, 100});
      ASSERT_TRUE(cv.SetRegion(TRect{30, 20, 60, 30}));  // cut to the surface
      EXPECT_EQ(cv.Origin(), (TPoint{0, 0}));
      cv.FillRect(TRect{0, 0, 1, 1});
      cv.FillRect(TRect{5, 5, 100, 100});
      EXPECT_TRUE(cv.SetRegion(TRect{0, 0, 0, 0}));
      cv.FillRect(TRect{0, 0, 50, 40});  // nothing to draw on
    }
    std::set<std::pair<int, int>> want;
    for (int y = 3; y < 9; ++y)
      for (int x = 2; x < 10; ++x) want.insert({x, y});
    want.insert({30, 20});
    for (int y = 25; y < 30; ++y)
      for (int x = 35; x < 50; ++x) want.insert({x, y});
    EXPECT_EQ(s.Covered(), want);
  }
  QImage img(10, 10, QImage::Format_RGB32);
  QPainter p(&img);
  TQXCanvas onPainter(&p, false);
  EXPECT_FALSE(onPainter.SetRegion(TRect{0, 0, 5, 5}));
  TQXEmptyCanvas measuring;
  EXPECT_FALSE(measuring.SetRegion(TRect{0, 0, 5, 5}));
}
