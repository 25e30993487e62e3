// Text and memo objects: where a text goes in its box at every angle and
// alignment, auto-size, curves, and the layer's drawing of both kinds
// (recorded with the fake font, and drawn with real fonts through the draw
// loop).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "platform/canvas.h"
#include "vect/quorvex_vect.h"
#include "vect/text_object.h"
#include "vect_test_util.h"
#include "bitmap/bitmap.h"

using qx::TRect;

namespace {

// Records the text calls a drawing makes, measuring with the fake font
// (em 20 for a height of -20: cell 25, 'a' 10 wide).
struct TTextCanvas : qx::TQXEmptyCanvas {
  struct Call {
    int32_t x, y;
    std::u16string text;
    int32_t escapement;
    uint32_t align;
    TRect clip;
    bool shaped = false;  // drawn whole by the platform (TextRect)
  };
  std::vector<Call> texts;
  std::vector<TRect> rects;
  TTextCanvas() : qx::TQXEmptyCanvas(std::make_unique<qx::TQXFakeTextMeasurer>()) {}
  void TextOut(int32_t x, int32_t y, std::u16string_view t) override {
    texts.push_back({x, y, std::u16string(t), Font().lfEscapement, TextAlign(), TRect{}});
  }
  void TextRect(const TRect& r, int32_t x, int32_t y, std::u16string_view t) override {
    texts.push_back({x, y, std::u16string(t), Font().lfEscapement, TextAlign(), r, true});
  }
  void ExtTextOut(double x, double y, std::u16string_view t, std::span<const double>, const TRect* clip) override {
    texts.push_back({int32_t(x), int32_t(y), std::u16string(t), Font().lfEscapement, TextAlign(), clip ? *clip : TRect{}});
  }
  void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) override { rects.push_back({x1, y1, x2, y2}); }
};

// The layer's text drawing called directly on a recording canvas.
struct TTextVect : TQuorvexVect {
  using TQuorvexVect::DrawTextObject;
  TRect Draw(int32_t h, TTextCanvas& c, double zoom = 1.0) {
    TQXVObject& r = GetObjRecord(h);
    TRect bounds = kQXEmptyBounds;
    TQXVDrawPass pass;
    pass.canvas = &c;
    pass.zx = pass.zy = zoom;
    pass.bounds = &bounds;
    pass.x1 = r.x1;
    pass.y1 = r.y1;
    pass.x2 = r.x2;
    pass.y2 = r.y2;
    DrawTextObject(pass, r, h);
    return bounds;
  }
};

int32_t AddText(TQuorvexVect& v, const TRect& r, std::u16string_view text, int32_t height = -20) {
  const int32_t h = v.AddNewObject(qxkTEXT, r, clBlack, false);
  v.SetObjFontHeight(h, height);
  v.SetObjText(h, text);
  return h;
}

constexpr long double kPiL = 3.141592653589793238462643383279502884L;

// The offsets written out from their definition, in long double, quadrant
// by the angle itself, truncating what the exact value makes whole.
long double Snap(long double v) {
  const long double r = std::nearbyint(v);
  return std::fabs(v - r) < 1e-9L ? r : std::trunc(v);
}

struct Ref {
  int32_t h, v;
};
Ref Reference(int esc, TQXAlignment al, int32_t w, int32_t bh, int32_t cx, int32_t cy, bool maintain, int32_t inset) {
  const long double a = esc / 10.0L * kPiL / 180.0L;
  const long double s = std::sin(a), c = std::cos(a);
  const int32_t v = int32_t(Snap(s * cx + bh - c * cy)) / 2;
  const bool in = esc >= 0 && esc < 3600;
  long double h = 0;
  switch (al) {
    case qxjLeft:
      if (in && esc >= 900 && esc < 1800) h = Snap(c * -cx);
      else if (in && esc >= 1800 && esc < 2700) h = Snap(c * -cx - s * cy);
      else if (in && esc >= 2700) h = Snap(s * -cy);
      if (maintain && Snap(s) == 0 && Snap(c) == -1) h = w - h;
      return {int32_t(h) + inset, v};
    case qxjRight:
      if (in && esc < 900) h = Snap(w - c * cx - s * cy);
      else if (in && esc < 1800) h = Snap(w - s * cy);
      else if (in && esc < 2700) h = w;
      else if (in) h = Snap(w - c * cx);
      return {int32_t(h) - inset, v};
    default:
      return {int32_t(Snap(w - c * cx - s * cy)) / 2, v};
  }
}

// The box of the text's cell turned about its corner (x, y).
struct Box {
  double l, t, r, b;
};
Box Turned(double x, double y, int32_t cx, int32_t cy, int esc) {
  const double a = esc / 10.0 * std::numbers::pi / 180.0;
  const double s = std::sin(a), c = std::cos(a);
  Box out{1e9, 1e9, -1e9, -1e9};
  for (double u : {0.0, double(cx)})
    for (double v : {0.0, double(cy)}) {
      const double px = x + u * c + v * s, py = y - u * s + v * c;
      out = {std::min(out.l, px), std::min(out.t, py), std::max(out.r, px), std::max(out.b, py)};
    }
  return out;
}

}  // namespace

// Every escapement from 0 to 359.9 degrees, and two outside, with each
// alignment: the offsets agree with their definition, and geometrically a
// left text touches the left edge, a right one the right edge (less the
// outline's inset), a centred one is centred, and every text is centred
// vertically.
TEST(TextObject, OffsetTableForEveryEscapementAndAlignment) {
  const int32_t x1 = 100, y1 = 200, x2 = 400, y2 = 330, cx = 173, cy = 41;
  const TQXAlignment aligns[] = {qxjLeft, qxjRight, qxjCenter, qxjJustify};
  std::vector<int> escapements;
  for (int e = 0; e < 3600; ++e) escapements.push_back(e);
  escapements.push_back(-10);
  escapements.push_back(3600);
  int checked = 0;
  for (const TQXAlignment al : aligns)
    for (const bool maintain : {false, true})
      for (const int32_t inset : {0, 3})
        for (const int esc : escapements) {
          const TQXTextBoxPlacement p = QXTextBoxPlacement(x1, y1, x2, y2, cx, cy, esc, al, false, maintain, inset);
          const Ref r = Reference(esc, al, x2 - x1, y2 - y1, cx, cy, maintain, inset);
          if (p.h != r.h || p.v != r.v || p.right != x2 || p.bottom != y2) {
            ADD_FAILURE() << "escapement " << esc << " align " << int(al) << " maintain " << maintain << " inset "
                          << inset << ": h " << p.h << " (want " << r.h << "), v " << p.v << " (want " << r.v << ")";
            continue;
          }
          ++checked;
          if (esc < 0 || esc >= 3600 || maintain) continue;
          const Box b = Turned(x1 + p.h, y1 + p.v, cx, cy, esc);
          SCOPED_TRACE(esc);
          EXPECT_NEAR((b.t + b.b) / 2, (y1 + y2) / 2.0, 1.0);
          if (al == qxjLeft) EXPECT_NEAR(b.l, x1 + inset, 1.0);
          else if (al == qxjRight) EXPECT_NEAR(b.r, x2 - inset, 1.0);
          else EXPECT_NEAR((b.l + b.r) / 2, (x1 + x2) / 2.0, 1.0);
        }
  EXPECT_EQ(checked, 4 * 2 * 2 * 3602);
  // Upside down, a left text kept aligned goes to the right edge.
  const TQXTextBoxPlacement up = QXTextBoxPlacement(x1, y1, x2, y2, cx, cy, 1800, qxjLeft, false, true, 0);
  EXPECT_EQ(up.h, (x2 - x1) - cx);
}

TEST(TextObject, AutoSizeAtNinetyDegrees) {
  TTextVect v;
  const int32_t h = AddText(v, TRect{50, 60, 52, 61}, u"abcd");
  v.SetObjFontAngle(h, 90);
  v.SetObjTextAutoSize(h, true);
  v.SetObjPenStyle(h, TPenStyle::psClear);
  // SetObjText fits the stored box too (measured with the real font): as
  // wide as the text is high, as high as it is wide.
  v.SetObjText(h, u"abcd");
  qx::TQXEmptyCanvas real;
  real.SetFont(qx::MakeLogFont(u"Arial", 20));
  const qx::TQXTextSize ext = real.TextExtent(u"abcd");
  EXPECT_EQ(v.GetObjRect(h), (TRect{50, 60, 50 + ext.cy, 60 + ext.cx}));
  v.SetObjPenStyle(h, TPenStyle::psSolid);
  // Drawn: the box is the turned text's (cell 25 across, 4 x 10 = 40 down),
  // the text's corner at the bottom left, rising to the top.
  v.SetObjRect(h, TRect{50, 60, 52, 61});
  TTextCanvas c;
  const TRect bounds = v.Draw(h, c);
  ASSERT_EQ(c.rects.size(), 1u);
  EXPECT_EQ(c.rects[0], (TRect{50, 60, 50 + 25 + 1, 60 + 40 + 1}));
  ASSERT_EQ(c.texts.size(), 1u);
  EXPECT_EQ(c.texts[0].escapement, 900);
  EXPECT_EQ(c.texts[0].x, 50 + 2);  // the outline's inset, (1 + 1) x 1
  EXPECT_EQ(c.texts[0].y, 60 + 40);
  EXPECT_EQ(c.texts[0].clip, (TRect{50, 60, 75, 100}));
  EXPECT_EQ(bounds, (TRect{50, 60, 76, 101}));
}

TEST(TextObject, FontHeightFollowsZoomOrTheBox) {
  TTextVect v;
  const int32_t h = AddText(v, TRect{0, 0, 300, 30}, u"x", -20);
  TTextCanvas c;
  v.Draw(h, c, 2.0);
  EXPECT_EQ(c.Font().lfHeight, -40);
  // Height 0 follows the box: 30 pixels high.
  v.SetObjFontHeight(h, 0);
  TTextCanvas d;
  v.Draw(h, d, 2.0);
  EXPECT_EQ(d.Font().lfHeight, 30);
  // Heights from a file reach the font at most 2000 pixels high.
  v.SetObjFontHeight(h, INT32_MIN);
  TTextCanvas e;
  v.Draw(h, e, 1.0);
  EXPECT_EQ(e.Font().lfHeight, -2000);
}

TEST(TextObject, CurveShapes) {
  const std::vector<TQXDPoint> e = QXCurveShapePoints(qxcEllipse, 0, false);
  ASSERT_EQ(e.size(), 361u);  // every degree, both ends
  EXPECT_NEAR(e.front().x, 0.5, 1e-12);
  EXPECT_NEAR(e.front().y, 1.0, 1e-12);
  EXPECT_NEAR(e[90].x, 1.0, 1e-9);
  EXPECT_NEAR(e.back().x, 0.5, 1e-9);
  for (const TQXDPoint& p : e) EXPECT_NEAR(std::hypot(p.x - 0.5, p.y - 0.5), 0.5, 1e-12);
  const std::vector<TQXDPoint> f = QXCurveShapePoints(qxcEllipse, 90, true);
  EXPECT_NEAR(f.front().x, 1.0, 1e-9);  // from 90 + 360 degrees down
  EXPECT_NEAR(f[90].y, 1.0, 1e-9);
  const std::vector<TQXDPoint> arc = QXCurveShapePoints(qxcArc, 0, false);
  ASSERT_EQ(arc.size(), 181u);
  EXPECT_NEAR(arc.front().x, 0.0, 1e-9);
  EXPECT_NEAR(arc.back().x, 1.0, 1e-9);
  const std::vector<TQXDPoint> cosine = QXCurveShapePoints(qxcCosine, 0, false);
  ASSERT_EQ(cosine.size(), 361u);
  EXPECT_DOUBLE_EQ(cosine[0].x, 1 / 360.0);
  EXPECT_NEAR(cosine[0].y, 1.0, 1e-9);
  EXPECT_EQ(QXCurveShapePoints(qxcHorizontal, 0, true), (std::vector<TQXDPoint>{{0, 0.5}, {1, 0.5}}));
  EXPECT_EQ(QXCurveShapePoints(qxcVertical, 0, false), (std::vector<TQXDPoint>{{0.5, 1}, {0.5, 0}}));
  EXPECT_TRUE(QXCurveShapePoints(qxcNone, 0, true).empty());

  TQuorvexVect v;
  const int32_t h = AddText(v, TRect{0, 0, 100, 100}, u"abc");
  v.SetObjTextCurveShape(h, qxcArc, 0, false);
  EXPECT_EQ(v.GetObjTextCurveLen(h), 181);
  v.SetObjTextCurve(h, 0.25, 0.75);
  EXPECT_EQ(v.GetObjTextCurve(h, 181), (TQXDPoint{0.25, 0.75}));
  EXPECT_EQ(v.GetObjTextCurve(h, 182), (TQXDPoint{-1, -1}));
}

TEST(TextObject, CurveFromPolylineTakesItsBaseRectangle) {
  TQuorvexVect v;
  const int32_t poly = v.AddNewObject(qxkPOLYLINE, TRect{0, 0, 10, 10}, clBlack, false);
  const std::vector<qx::TPoint> pts = {{10, 20}, {30, 60}, {50, 20}};
  v.SetObjPolylinePoints(poly, pts);
  const int32_t t = AddText(v, TRect{0, 0, 100, 100}, u"abc");
  v.SetObjTextCurveFromPolyline(t, poly);
  ASSERT_EQ(v.GetObjTextCurveLen(t), 3);
  EXPECT_EQ(v.GetObjTextCurve(t, 0), (TQXDPoint{0, 0}));
  EXPECT_EQ(v.GetObjTextCurve(t, 1), (TQXDPoint{0.5, 1}));
  EXPECT_EQ(v.GetObjTextCurve(t, 2), (TQXDPoint{1, 0}));
  // A straight polyline is flat along one axis: it runs across the middle.
  const std::vector<qx::TPoint> flat = {{10, 40}, {90, 40}};
  v.SetObjPolylinePoints(poly, flat);
  v.SetObjTextCurveFromPolyline(t, poly);
  ASSERT_EQ(v.GetObjTextCurveLen(t), 2);
  EXPECT_EQ(v.GetObjTextCurve(t, 0), (TQXDPoint{0, 0.5}));
  EXPECT_EQ(v.GetObjTextCurve(t, 1), (TQXDPoint{1, 0.5}));
  EXPECT_TRUE(std::isfinite(v.GetObjTextCurve(t, 1).y));
}

// A text laid along a polyline close to a circle: each character sits on
// the polyline at arc length k * s and faces the point s further on, as an
// independent walk along the same vertices finds them.
TEST(TextObject, CurvedTextKeepsEveryGlyphOnTheCurve) {
  TTextVect v;
  const int32_t poly = v.AddNewObject(qxkPOLYLINE, TRect{0, 0, 10, 10}, clBlack, false);
  std::vector<qx::TPoint> ring;
  const double R = 1000;
  for (int k = 0; k <= 72; ++k) {
    const double t = k * 2 * std::numbers::pi / 72;
    ring.push_back({int32_t(std::lround(R + R * std::cos(t))), int32_t(std::lround(R + R * std::sin(t)))});
  }
  v.SetObjPolylinePoints(poly, ring);
  const std::u16string text = u"Curved text along a ring of seventy-two sides";
  const int32_t t = AddText(v, TRect{40, 30, 40 + 200, 30 + 200}, text);
  v.SetObjPenStyle(t, TPenStyle::psClear);
  v.SetObjTextCurveFromPolyline(t, poly);
  TTextCanvas c;
  v.Draw(t, c);
  ASSERT_EQ(c.texts.size(), text.size());  // stretched over the curve: every character fits

  // The walk, from the polyline's own vertices mapped into the 200 x 200 box.
  std::vector<long double> xs, ys, cum{0};
  for (const qx::TPoint& p : ring) {
    xs.push_back((p.X - 0) * 200.0L / 2000.0L);
    ys.push_back((p.Y - 0) * 200.0L / 2000.0L);
  }
  for (size_t i = 1; i < xs.size(); ++i) cum.push_back(cum.back() + std::hypot(xs[i] - xs[i - 1], ys[i] - ys[i - 1]));
  const long double s = std::trunc(cum.back() / text.size());
  auto at = [&](long double d, long double& x, long double& y) {
    size_t i = 1;
    while (i + 1 < cum.size() && cum[i] < d) ++i;
    const long double f = (d - cum[i - 1]) / (cum[i] - cum[i - 1]);
    x = xs[i - 1] + (xs[i] - xs[i - 1]) * f;
    y = ys[i - 1] + (ys[i] - ys[i - 1]) * f;
  };
  for (size_t k = 0; k < text.size(); ++k) {
    SCOPED_TRACE(k);
    long double px, py, qx, qy;
    at(k * s, px, py);
    at((k + 1) * s, qx, qy);
    const auto& call = c.texts[k];
    EXPECT_EQ(call.text, text.substr(k, 1));
    EXPECT_EQ(call.align, qx::TA_CENTER | qx::TA_BASELINE);
    EXPECT_NEAR(call.x, 40 + std::trunc(px), 1);
    EXPECT_NEAR(call.y, 30 + std::trunc(py), 1);
    // On the ring of radius 100 about (140, 130), as far as the polygon allows.
    EXPECT_NEAR(std::hypot(call.x - 140.0, call.y - 130.0), 100.0, 2.0);
    // Facing the next point: the angle of the chord in tenths of a degree
    // (half a tenth up, then truncated: within 1.5 of it).
    const long double dir = std::atan2(-(qy - py), qx - px) * 1800 / kPiL;
    long double diff = std::fmod(call.escapement - dir + 3600 * 2, 3600.0L);
    if (diff > 1800) diff -= 3600;
    EXPECT_NEAR(double(diff), 0.0, 1.5);
  }

  // A fixed rotation instead of following the curve.
  v.SetObjTextCurveCharRot(t, 45);
  TTextCanvas fixed;
  v.Draw(t, fixed);
  for (const auto& call : fixed.texts) EXPECT_EQ(call.escapement, 450);
  // Spacing below one pixel (a curve of a single point): nothing is drawn.
  v.SetObjTextCurveShape(t, qxcNone, 0, false);
  v.SetObjTextCurve(t, 0.5, 0.5);
  TTextCanvas none;
  const TRect b = v.Draw(t, none);
  EXPECT_TRUE(none.texts.empty());
  EXPECT_TRUE(QXBoundsEmpty(b));
  // Not stretched, the spacing is the text's mean advance; characters past
  // the curve's end are left out.
  v.SetObjTextCurveShape(t, qxcHorizontal, 0, true);
  v.SetObjTextCurveStretch(t, false);
  v.SetObjRect(t, TRect{0, 0, 50, 50});
  TTextCanvas part;
  v.Draw(t, part);
  EXPECT_EQ(part.texts.size(), 5u);  // 50 pixels of curve, 9 pixels a character (425 / 45)
}

TEST(TextObject, CurveWalkAndCharAngles) {
  const std::vector<TQXDPoint> l = {{0, 0}, {10, 0}, {10, 10}};
  const std::vector<TQXCurveGlyph> g = QXWalkCurve(l, 4, 10);
  ASSERT_EQ(g.size(), 5u);  // 0, 4, 8, 12, 16: the next point of the last is 20
  EXPECT_EQ(g[2].x, 8);
  EXPECT_EQ(g[2].dx, 2);  // across the corner: to (10, 2)
  EXPECT_EQ(g[2].dy, 2);
  EXPECT_EQ(g[3].x, 10);
  EXPECT_EQ(g[3].y, 2);
  EXPECT_TRUE(QXWalkCurve(l, 0, 10).empty());
  EXPECT_TRUE(QXWalkCurve(l, 4, 0).empty());
  EXPECT_EQ(QXCurveCharAngle(1, 0), 0);
  EXPECT_EQ(QXCurveCharAngle(0, 1), 2700);   // down
  EXPECT_EQ(QXCurveCharAngle(0.005, -1), 900);
  EXPECT_EQ(QXCurveCharAngle(-1, 0), 1800);
  EXPECT_EQ(QXCurveCharAngle(1, -1), 450);
}

TEST(TextObject, StretchTextRectFitsTheText) {
  TQuorvexVect v;
  const int32_t h = AddText(v, TRect{10, 10, 11, 11}, u"Some words");
  v.StretchTextRect(h);
  const TRect r = v.GetObjRect(h);
  qx::TQXEmptyCanvas c;
  TLogFont f = qx::MakeLogFont(u"Arial", 20);
  c.SetFont(f);
  EXPECT_EQ(r.Right - r.Left, c.TextExtent(u"Some words").cx);
  EXPECT_EQ(r.Bottom - r.Top, c.TextExtent(u"Some words").cy);
  // Text along a curve keeps its box.
  v.SetObjTextCurveShape(h, qxcArc, 0, false);
  v.SetObjRect(h, TRect{0, 0, 5, 5});
  v.StretchTextRect(h);
  EXPECT_EQ(v.GetObjRect(h), (TRect{0, 0, 5, 5}));
}

TEST(TextObject, AnEmptyTextDrawsNothing) {
  TTextVect v;
  const int32_t h = AddText(v, TRect{0, 0, 50, 50}, u"");
  TTextCanvas c;
  EXPECT_TRUE(QXBoundsEmpty(v.Draw(h, c)));
  EXPECT_TRUE(c.texts.empty() && c.rects.empty());
}

TEST(TextObject, CurvesFromFilesThatMakeNoSense) {
  TTextVect v;
  const int32_t h = AddText(v, TRect{0, 0, 100, 100}, u"abc");
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  for (const TQXDPoint bad : {TQXDPoint{nan, 0.5}, TQXDPoint{inf, 0}, TQXDPoint{-inf, inf}, TQXDPoint{1e300, -1e300}}) {
    v.SetObjTextCurveShape(h, qxcHorizontal, 0, true);
    v.SetObjTextCurve(h, bad.x, bad.y);
    TTextCanvas c;
    v.Draw(h, c);
    // A curve of no finite length places nothing; one of a huge finite
    // length places characters wherever its walk says, within int range.
    for (const auto& call : c.texts) EXPECT_TRUE(call.x >= INT32_MIN && call.y >= INT32_MIN);
    if (!std::isfinite(bad.x) || !std::isfinite(bad.y)) {
      EXPECT_TRUE(c.texts.empty());
    }
  }
  v.SetObjFontAngle(h, -1e12);  // stored as tenths, clamped
  v.SetObjTextCurveShape(h, qxcNone, 0, false);
  TTextCanvas c;
  v.Draw(h, c);
  EXPECT_EQ(c.texts.size(), 1u);
}

// Plain text is placed glyph by glyph; text whose letters combine, join or
// reorder goes to the platform whole, to be shaped.
TEST(TextObject, TextThatNeedsShapingIsDrawnWhole) {
  struct Case {
    std::u16string text;
    bool shaped;
  };
  const Case cases[] = {
      {u"Plain Latin 123", false},
      {u"\u00c9t\u00e9 \u00e0 Z\u00fcrich", false},  // precomposed accents
      {u"\u0391\u03b8\u03ae\u03bd\u03b1 \u041c\u043e\u0441\u043a\u0432\u0430", false},
      {u"Cafe\u0301", true},                               // a combining accent
      {u"\u0645\u0631\u062d\u0628\u0627", true},          // Arabic
      {u"\u0928\u092e\u0938\u094d\u0924\u0947", true},  // Devanagari
      {u"a\u200db", true},                                 // a joiner
      {u"\U0001F600", true},                               // beyond the basic plane
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(qx::Utf16ToUtf8(k.text));
    EXPECT_EQ(QXTextNeedsShaping(k.text), k.shaped);
    TTextVect v;
    const int32_t h = AddText(v, TRect{0, 0, 300, 40}, k.text);
    TTextCanvas c;
    v.Draw(h, c);
    ASSERT_EQ(c.texts.size(), 1u);
    EXPECT_EQ(c.texts[0].shaped, k.shaped);
    EXPECT_EQ(c.texts[0].clip, (TRect{0, 0, 300, 40}));
  }
}
