// The span rasteriser on its own (exact coverage, clipping, blending), and
// the canvas drawing through it against the same canvas drawing through the
// painter.
#include "platform/span_raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/canvas.h"

using namespace qx;

namespace {

// A 32-bit white buffer with a guard band of known bytes around the part
// the target may touch, so a write outside it shows.
struct Guarded {
  static constexpr int kPad = 8;
  int w, h;
  std::vector<uint32_t> px;
  Guarded(int w_, int h_) : w(w_), h(h_), px(size_t(w + 2 * kPad) * (h + 2 * kPad), 0x12345678u) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) At(x, y) = 0xFFFFFFFFu;
  }
  uint32_t& At(int x, int y) { return px[size_t(y + kPad) * (w + 2 * kPad) + size_t(x + kPad)]; }
  TQXRasterTarget Target() {
    TQXRasterTarget t;
    t.Bits = reinterpret_cast<uint8_t*>(&At(0, 0));
    t.Width = w;
    t.Height = h;
    t.Stride = int64_t(w + 2 * kPad) * 4;
    t.BytesPerPixel = 4;
    t.ClipRight = w;
    t.ClipBottom = h;
    return t;
  }
  bool GuardsIntact() {
    for (int y = -kPad; y < h + kPad; ++y)
      for (int x = -kPad; x < w + kPad; ++x)
        if ((x < 0 || y < 0 || x >= w || y >= h) && At(x, y) != 0x12345678u) return false;
    return true;
  }
  // Coverage of black on white, 0..255.
  int Cov(int x, int y) { return 255 - int(At(x, y) & 0xFF); }
};

constexpr TQXRasterColor kBlack{0, 0, 0, 255};

}  // namespace

// Exact areas: a rectangle on half pixels covers its edge pixels by half and
// its corners by a quarter; even-odd leaves an inner square out.
TEST(SpanRasterTest, CoverageIsTheExactArea) {
  Guarded g(8, 8);
  TQXSpanRaster r;
  r.AddRect(1.5, 1.5, 4.5, 3.5);
  r.Fill(g.Target(), kBlack, TQXFillRule::NonZero, true);
  const int want[4][5] = {{0, 0, 0, 0, 0}, {0, 64, 128, 128, 64}, {0, 128, 255, 255, 128}, {0, 64, 128, 128, 64}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      EXPECT_NEAR(g.Cov(x, y), want[y][x], 1);
    }
  EXPECT_EQ(g.Cov(1, 4), 0);

  Guarded e(8, 8);
  r.AddRect(0, 0, 6, 6);
  r.AddRect(2, 2, 4, 4);  // same winding: even-odd leaves it out, nonzero would not
  r.Fill(e.Target(), kBlack, TQXFillRule::EvenOdd, true);
  EXPECT_EQ(e.Cov(1, 1), 255);
  EXPECT_EQ(e.Cov(2, 2), 0);
  EXPECT_EQ(e.Cov(3, 3), 0);
  EXPECT_EQ(e.Cov(4, 4), 255);

  // A diagonal half-plane through pixel corners: the pixels it cuts are half covered.
  Guarded d(8, 8);
  const TQXPointF tri[3] = {{0, 0}, {8, 8}, {0, 8}};
  r.AddPolygon(tri, 3);
  r.Fill(d.Target(), kBlack, TQXFillRule::NonZero, true);
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(d.Cov(i, i), 128, 1);
    if (i > 0) {
      EXPECT_EQ(d.Cov(i - 1, i), 255);
    }
    if (i < 7) {
      EXPECT_EQ(d.Cov(i + 1, i), 0);
    }
  }
}

// Aliased: pixels whose centres lie inside; a centre on the right or bottom
// edge is in, one on the left or top edge is out.
TEST(SpanRasterTest, AliasedTakesPixelCentres) {
  Guarded g(8, 8);
  TQXSpanRaster r;
  r.AddRect(1.5, 1.5, 4.5, 3.4);
  r.Fill(g.Target(), kBlack, TQXFillRule::NonZero, false);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      EXPECT_EQ(g.Cov(x, y), (x >= 2 && x <= 4 && y == 2) ? 255 : 0);
    }
}

// Blending is by integer weights: half coverage of an opaque colour, a
// half-transparent colour, and straight alpha under a translucent target.
TEST(SpanRasterTest, BlendsByCoverageAndOpacity) {
  Guarded g(4, 1);
  TQXSpanRaster r;
  r.AddRect(0, 0, 1, 1);
  r.Fill(g.Target(), TQXRasterColor{0, 0, 0, 128}, TQXFillRule::NonZero, true);
  EXPECT_EQ(g.At(0, 0), 0xFF7F7F7Fu);
  r.AddRect(1, 0, 1.5, 1);
  r.Fill(g.Target(), TQXRasterColor{255, 0, 0, 255}, TQXFillRule::NonZero, true);
  EXPECT_EQ(g.At(1, 0), 0xFFFF7F7Fu);

  TQXRasterTarget t = g.Target();
  t.StraightAlpha = true;
  g.At(2, 0) = 0x00000000u;  // fully transparent black: the source's colour shows as it is
  g.At(3, 0) = 0x80FFFFFFu;
  r.AddRect(2, 0, 4, 1);
  r.Fill(t, TQXRasterColor{0, 0, 255, 128}, TQXFillRule::NonZero, true);
  EXPECT_EQ(g.At(2, 0), 0x800000FFu);
  const uint32_t p = g.At(3, 0);
  EXPECT_NEAR(int(p >> 24), 128 + 64, 1);  // a + da (1 - a)
  EXPECT_NEAR(int((p >> 16) & 0xFF), 85, 1);  // 255 * 64 / 192
  EXPECT_NEAR(int(p & 0xFF), 255, 1);
}

// Whatever the coordinates, only the clip changes; shapes reaching past it
// are cut exactly where it is.
TEST(SpanRasterTest, ClipsHugeAndNegativeCoordinates) {
  struct Case {
    const char* name;
    std::function<void(TQXSpanRaster&)> add;
    int expectInked;  // -1: do not check the count
  };
  const TQXStrokeStyle wide{3, TQXCapStyle::Round, TQXJoinStyle::Miter, 10};
  const Case cases[] = {
      {"covers all", [](TQXSpanRaster& r) { r.AddRect(-1e9, -1e9, 1e9, 1e9); }, 20 * 10},
      {"left of it", [](TQXSpanRaster& r) { r.AddRect(-50, 2, -1, 8); }, 0},
      {"across the left", [](TQXSpanRaster& r) { r.AddRect(-1e6, 2, 3, 4); }, 3 * 2},
      {"across the right", [](TQXSpanRaster& r) { r.AddRect(17, -3, 4e9, 2); }, 3 * 2},
      {"huge ellipse", [](TQXSpanRaster& r) { r.AddEllipse(1e8, 1e8, 2e8, 2e8); }, -1},
      {"steep line", [wide](TQXSpanRaster& r) {
         const TQXPointF p[2] = {{-1e7, -3e9}, {1e7, 3e9}};
         r.AddStroke(p, 2, false, wide);
       }, -1},
      {"not finite", [](TQXSpanRaster& r) {
         const TQXPointF p[3] = {{0, 0}, {NAN, 5}, {5, INFINITY}};
         r.AddPolygon(p, 3);
       }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool aa : {true, false}) {
      Guarded g(20, 10);
      TQXSpanRaster r;
      c.add(r);
      r.Fill(g.Target(), kBlack, TQXFillRule::NonZero, aa);
      EXPECT_TRUE(g.GuardsIntact());
      if (c.expectInked >= 0) {
        int inked = 0, full = 0;
        for (int y = 0; y < 10; ++y)
          for (int x = 0; x < 20; ++x) inked += g.Cov(x, y) > 0, full += g.Cov(x, y) == 255;
        EXPECT_EQ(inked, c.expectInked);
        EXPECT_EQ(full, c.expectInked);
      }
    }
  }
  // A sub-rectangle clip: nothing outside it changes.
  Guarded g(20, 10);
  TQXRasterTarget t = g.Target();
  t.ClipLeft = 5, t.ClipTop = 2, t.ClipRight = 9, t.ClipBottom = 6;
  TQXSpanRaster r;
  r.AddEllipse(7, 4, 30, 30);
  r.Fill(t, kBlack, TQXFillRule::NonZero, true);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(g.Cov(x, y), (x >= 5 && x < 9 && y >= 2 && y < 6) ? 255 : 0);
}

// Any clip leaves the pixels inside it as the whole target would have them:
// edges cut by the clip, lying partly left or right of it, or reaching far
// beyond the target, give the same coverage. Clips of one pixel and clips
// cut at every phase of the figures, both fill rules, antialiased and not.
TEST(SpanRasterTest, ClippedFillMatchesTheWholeFill) {
  std::mt19937 rng(5);
  auto u = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const int w = 37, h = 23;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const bool aa = round % 2 == 0;
    const TQXFillRule rule = round % 4 < 2 ? TQXFillRule::NonZero : TQXFillRule::EvenOdd;
    const double reach = round % 3 == 0 ? 1e6 : 30;  // far points still cross the target
    auto add = [&](TQXSpanRaster& r) {
      std::mt19937 figs{unsigned(round)};
      auto f = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(figs); };
      std::vector<TQXPointF> pts(6);
      for (TQXPointF& p : pts) p = {f(-reach, w + reach), f(-reach, h + reach)};
      r.AddPolygon(pts.data(), pts.size());
      const TQXStrokeStyle st{f(1, 6), TQXCapStyle::Square, TQXJoinStyle::Miter, 10};
      r.AddStroke(pts.data(), 4, false, st);
      r.AddEllipse(f(0, w), f(0, h), f(1, 20), f(1, 20));
    };
    Guarded whole(w, h);
    {
      TQXSpanRaster r;
      add(r);
      r.Fill(whole.Target(), kBlack, rule, aa);
    }
    const int x1 = int(u(1, w - 1)), y1 = int(u(1, h - 1));
    const TRect clips[] = {{0, 0, x1, y1}, {x1, 0, w, y1}, {0, y1, x1, h}, {x1, y1, w, h},
                           {x1, y1, x1 + 1, y1 + 1}, {x1, 0, x1 + 1, h}};
    for (const TRect& c : clips) {
      SCOPED_TRACE(testing::Message() << c.Left << "," << c.Top << "," << c.Right << "," << c.Bottom);
      Guarded part(w, h);
      TQXRasterTarget t = part.Target();
      t.ClipLeft = c.Left, t.ClipTop = c.Top, t.ClipRight = c.Right, t.ClipBottom = c.Bottom;
      TQXSpanRaster r;
      add(r);
      r.Fill(t, kBlack, rule, aa);
      EXPECT_TRUE(part.GuardsIntact());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const bool in = x >= c.Left && x < c.Right && y >= c.Top && y < c.Bottom;
          ASSERT_EQ(part.Cov(x, y), in ? whole.Cov(x, y) : 0) << x << "," << y;
        }
    }
  }
}

// ---- the canvas through the rasteriser against the canvas through the painter ----

namespace {

struct CanvasBuffer {
  static constexpr int kPad = 4;
  int w, h, bpp;
  TQXDrawFormat fmt;
  std::vector<uint8_t> bytes;
  TQXDrawSurface s;
  CanvasBuffer(int w_, int h_, TQXDrawFormat f) : w(w_), h(h_), bpp(f == TQXDrawFormat::BGR24 ? 3 : 4), fmt(f) {
    const int64_t stride = (int64_t(w) * bpp + 3) / 4 * 4 + 16;  // padding past each row
    bytes.assign(size_t(stride * (h + 2 * kPad)), 0xA5);
    s.Bits = bytes.data() + stride * kPad;
    s.Width = w;
    s.Height = h;
    s.Stride = stride;
    s.Format = f;
    for (int y = 0; y < h; ++y) std::memset(s.Bits + y * stride, 0xFF, size_t(w) * bpp);
  }
  const uint8_t* Px(int x, int y) const { return s.Bits + y * s.Stride + x * bpp; }
  // How far the pixel is from white, 0..255.
  int Ink(int x, int y) const {
    const uint8_t* p = Px(x, y);
    return 255 - std::min({p[0], p[1], p[2]});
  }
  bool OutsideUntouched() const {
    for (int64_t i = 0; i < int64_t(bytes.size()); ++i) {
      const int64_t off = i - kPad * s.Stride;
      const int64_t y = off >= 0 ? off / s.Stride : -1, x = off >= 0 ? off % s.Stride : 0;
      const bool inside = y >= 0 && y < h && x < int64_t(w) * bpp;
      if (!inside && bytes[size_t(i)] != 0xA5) return false;
    }
    return true;
  }
};

struct Shape {
  const char* name;
  std::function<void(TQXCanvas&)> draw;
  // The painter's one-pixel antialiased curves are stepped piece by piece
  // along the flattened curve; on a small one that texture differs from
  // ours by more than the comparison allows, though the ink is the same.
  bool hairline = true;
  // Aliased, pixel for pixel the same with a one-pixel pen. Otherwise a few
  // single pixels may move, each next to the painter's ink: wide pens' caps
  // and joins are polygons of our own; the painter cuts a line at the edge
  // of the surface before stepping it; and where a thin outline turns from
  // a mostly horizontal side onto an exact diagonal it sometimes fills the
  // corner.
  bool exactThin = true;
  bool exactWide = false;
  // Length of the figure's curved outline, in pixels. The painter strokes a
  // curve by shifting its control points, which leaves a wide pen about a
  // sixth of a pixel thin on each side; ours is the exact band, so the
  // pixel centres in those slivers (about a third of a pixel for each pixel
  // of outline) may differ too.
  double curve = 0;
};

void Setup(TQXCanvas& c, double width, bool brush, TPenJoin join) {
  c.Pen().SetColor(RGBColor(20, 40, 200));
  c.Pen().SetWidth(width);
  c.Pen().SetLineJoin(join);
  c.Brush().SetColor(RGBColor(230, 120, 10));
  c.Brush().SetStyle(brush ? TBrushStyle::bsSolid : TBrushStyle::bsClear);
}

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"line", [](TQXCanvas& c) { c.Line(5, 7, 60, 41); }},
      {"steep line", [](TQXCanvas& c) { c.Line(30, 2, 34, 60); }},
      {"round-capped line", [](TQXCanvas& c) {
         c.Pen().SetHandle(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND | PS_JOIN_ROUND, int(c.Pen().Width()) + 2,
                           RGBColor(20, 40, 200));
         c.Line(8, 50, 55, 12);
       }},
      {"square-capped line", [](TQXCanvas& c) {
         c.Pen().SetHandle(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_SQUARE | PS_JOIN_BEVEL, 4, RGBColor(20, 40, 200));
         c.Line(10, 10, 50, 30);
       }},
      {"rectangle", [](TQXCanvas& c) { c.Rectangle(6, 9, 57, 44); }},
      {"thin rectangle", [](TQXCanvas& c) { c.Rectangle(10, 10, 12, 40); }},
      {"ellipse", [](TQXCanvas& c) { c.Ellipse(4, 6, 61, 49); }, true, true, false, 158},
      {"small ellipse", [](TQXCanvas& c) { c.Ellipse(18, 18, 38, 32); }, false, true, false, 54},
      {"arc", [](TQXCanvas& c) { c.Arc(5, 5, 60, 50, 60, 5, 5, 50); }, true, true, false, 79},
      {"wide arc", [](TQXCanvas& c) { c.Arc(10, 8, 58, 52, 10, 30, 58, 8); }, true, true, false, 90},
      {"round-capped arc", [](TQXCanvas& c) {
         c.Pen().SetHandle(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND | PS_JOIN_ROUND, int(c.Pen().Width()) + 3,
                           RGBColor(20, 40, 200));
         c.Arc(8, 6, 56, 50, 56, 40, 8, 10);
       }, true, false, false, 70},
      {"square-capped arc", [](TQXCanvas& c) {
         c.Pen().SetHandle(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_SQUARE | PS_JOIN_BEVEL, 5, RGBColor(20, 40, 200));
         c.Arc(12, 4, 52, 40, 60, 22, 4, 22);
       }, true, false, false, 70},
      {"flat-capped arc", [](TQXCanvas& c) {
         c.Pen().SetHandle(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT | PS_JOIN_MITER, 5, RGBColor(20, 40, 200));
         c.Arc(12, 10, 52, 46, 52, 46, 12, 46);
       }, true, false, false, 70},
      {"polygon", [](TQXCanvas& c) {
         const TPoint p[] = {{5, 5}, {58, 12}, {20, 30}, {50, 50}, {8, 40}};
         c.Polygon(p);
       }},
      {"self-crossing polygon", [](TQXCanvas& c) {
         const TPoint p[] = {{5, 5}, {58, 50}, {58, 5}, {5, 50}};
         c.Polygon(p);
       }, true, false},
      {"arrow head", [](TQXCanvas& c) {
         const TPoint p[] = {{40, 40}, {20, 45}, {25, 25}};
         c.Polygon(p);
       }},
      {"polyline", [](TQXCanvas& c) {
         const TPoint p[] = {{4, 50}, {20, 8}, {30, 45}, {45, 10}, {60, 40}, {58, 42}};
         c.Polyline(p);
       }, true, false},
      {"past the edges", [](TQXCanvas& c) {
         c.Ellipse(-20, -15, 40, 30);
         c.Line(-30, 60, 90, -5);
         c.Rectangle(50, 40, 90, 90);
       }, true, false, false, 166},
      {"huge and negative", [](TQXCanvas& c) {
         c.Rectangle(-2000000000, -2000000000, 2000000000, 30);
         c.Ellipse(-1000000, 20, 40, 1000000);
         c.Line(-100000000, -99999990, 100000000, 100000030);
         const TPoint p[] = {{-2000000000, 60}, {2000000000, 61}, {30, 2000000000}};
         c.Polygon(p);
       }, true, false},
  };
  return shapes;
}

struct Case {
  TQXDrawFormat fmt;
  bool aa;
  double width;
  bool brush;
  TPenJoin join;
  bool region;  // drawn through a region canvas with its origin moved
  int transparency = 255;
};

std::string Name(const Case& c) {
  const char* f = c.fmt == TQXDrawFormat::BGR24 ? "bgr24" : (c.fmt == TQXDrawFormat::BGRX32 ? "bgrx32" : "bgra32");
  return std::string(f) + (c.aa ? " aa" : " aliased") + " w" + std::to_string(c.width) + (c.brush ? " filled" : "") +
         " join" + std::to_string(int(c.join)) + (c.region ? " region" : "") + " t" + std::to_string(c.transparency);
}

void Draw(CanvasBuffer& b, const Case& cs, const Shape& sh, bool fast) {
  std::unique_ptr<TQXCanvas> c;
  if (cs.region) {
    c = std::make_unique<TQXCanvas>(b.s, TRect{3, 2, 50, 45}, cs.aa);
    c->MoveOrigin(-3, 5);
  } else {
    c = std::make_unique<TQXCanvas>(b.s, cs.aa);
  }
  c->SetSpanRaster(fast);
  Setup(*c, cs.width, cs.brush, cs.join);
  c->Pen().SetTransparency(cs.transparency);
  c->Brush().SetTransparency(cs.transparency);
  sh.draw(*c);
}

}  // namespace

class SpanVsPainterTest : public ::testing::TestWithParam<Case> {};

TEST_P(SpanVsPainterTest, SameCoverage) {
  const Case cs = GetParam();
  for (const Shape& sh : Shapes()) {
    if (!sh.hairline && cs.aa && cs.width <= 1) continue;
    SCOPED_TRACE(sh.name);
    CanvasBuffer fast(64, 56, cs.fmt), slow(64, 56, cs.fmt);
    Draw(fast, cs, sh, true);
    Draw(slow, cs, sh, false);
    EXPECT_TRUE(fast.OutsideUntouched());
    double inter = 0, uni = 0;
    int differ = 0;
    for (int y = 0; y < 56; ++y)
      for (int x = 0; x < 64; ++x) {
        const int a = fast.Ink(x, y), b = slow.Ink(x, y);
        inter += std::min(a, b);
        uni += std::max(a, b);
        differ += (a == 0) != (b == 0) || std::abs(a - b) > 2;
      }
    const double iou = uni > 0 ? inter / uni : 1.0;
    if (cs.aa) {
      EXPECT_GE(iou, 0.98) << Name(cs);
    } else if (cs.width <= 1 ? sh.exactThin : sh.exactWide) {
      EXPECT_EQ(differ, 0) << Name(cs);
    } else {
      // Every pixel inked by one and not the other lies next to the other's ink.
      auto near = [](const CanvasBuffer& o, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int X = x + dx, Y = y + dy;
            if (X >= 0 && Y >= 0 && X < o.w && Y < o.h && o.Ink(X, Y) > 0) return true;
          }
        return false;
      };
      int far = 0;
      for (int y = 0; y < 56; ++y)
        for (int x = 0; x < 64; ++x) {
          if (fast.Ink(x, y) > 0 && slow.Ink(x, y) == 0 && !near(slow, x, y)) ++far;
          if (slow.Ink(x, y) > 0 && fast.Ink(x, y) == 0 && !near(fast, x, y)) ++far;
        }
      EXPECT_EQ(far, 0) << Name(cs);
      EXPECT_LE(differ, 8 + sh.curve / 3) << Name(cs);
    }
  }
}

std::vector<Case> Cases() {
  std::vector<Case> v;
  for (TQXDrawFormat f : {TQXDrawFormat::BGR24, TQXDrawFormat::BGRX32, TQXDrawFormat::BGRA32})
    for (bool aa : {true, false})
      for (double w : {1.0, 2.0, 3.0, 6.5})
        for (TPenJoin j : {TPenJoin::pjRound, TPenJoin::pjMiter, TPenJoin::pjBevel}) {
          v.push_back({f, aa, w, w != 2.0, j, f == TQXDrawFormat::BGRX32 && w == 3.0,
                       j == TPenJoin::pjBevel && w != 6.5 ? 128 : 255});
        }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Table, SpanVsPainterTest, ::testing::ValuesIn(Cases()));
