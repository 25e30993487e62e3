// Drawing of vector objects: geometry rules, pixel routines, the draw loop's
// decisions, and the look of each kind against an independent rasteriser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <unistd.h>

#include "core/geometry.h"
#include "core/global_settings.h"
#include "vect/object_render.h"
#include "vect/quorvex_vect.h"
#include "vect_test_util.h"
#include "bitmap/bitmap.h"

using qx::TPoint;
using qx::TRect;

namespace {

// A vector layer in a window-less host; the host goes last.
struct VectRig {
  TQXOffscreenHost host;
  TQuorvexVect vect;
  explicit VectRig(int w = 200, int h = 200) : host(w, h, 0, 17) {
    host.Attach(&vect);
    vect.SetHost(&host);
    vect.SetScrollBars(ssNone);
  }
  ~VectRig() { vect.SetHost(nullptr); }
  // A frame of the client area over a white image of w x h.
  void Image(int w, int h, TColor c = clWhite) {
    vect.GetBitmap()->Allocate(w, h, c);
    vect.Update();
  }
  std::unique_ptr<TQXBitmap> Frame() {
    auto f = std::make_unique<TQXBitmap>();
    f->Allocate(vect.ClientWidth(), vect.ClientHeight(), qx24RGB);
    vect.PaintToEx(*f, nullptr, true, true);
    return f;
  }
};

std::unique_ptr<TQXBitmap> White(int w, int h) {
  auto b = std::make_unique<TQXBitmap>();
  b->Allocate(w, h, clWhite);
  return b;
}

int CountNonWhite(TQXBitmap& b) {
  int n = 0;
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x) {
      const TRGB p = b.GetPixels(x, y);
      if (p.r != 255 || p.g != 255 || p.b != 255) ++n;
    }
  return n;
}

std::set<std::pair<int, int>> AsSet(const std::array<TPoint, 3>& pts, int from, int to) {
  std::set<std::pair<int, int>> s;
  for (int i = from; i < to; ++i) s.insert({pts[size_t(i)].X, pts[size_t(i)].Y});
  return s;
}


// Many plain objects over a w x h frame: lines with arrow heads, boxes,
// ellipses, polylines and arcs, 1 to 3 pixels wide, solid, dashed or dotted,
// some half transparent, filled plain or hatched or not at all, some reaching
// past the frame's edges.
std::vector<int32_t> AddMixedObjects(TQuorvexVect& v, int n, int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  const TQXVObjectKind kinds[] = {qxkLINE, qxkBOX, qxkELLIPSE, qxkPOLYLINE, qxkARC};
  const TPenStyle pens[] = {TPenStyle::psSolid, TPenStyle::psSolid, TPenStyle::psDash, TPenStyle::psDot};
  const TBrushStyle brushes[] = {TBrushStyle::bsSolid, TBrushStyle::bsClear, TBrushStyle::bsDiagCross,
                                 TBrushStyle::bsHorizontal};
  std::vector<int32_t> hs;
  for (int i = 0; i < n; ++i) {
    const int x = int(rng() % uint32_t(w - 60)) - 10, y = int(rng() % uint32_t(h - 60)) - 10;
    const int ow = 4 + int(rng() % 70), oh = 4 + int(rng() % 70);
    const TQXVObjectKind kind = kinds[i % 5];
    const int32_t o = v.AddNewObject(kind, TRect{x, y, x + ow, y + oh}, TColor(rng() & 0xFFFFFF), false);
    v.SetObjPenWidth(o, 1 + int(rng() % 3));
    v.SetObjPenStyle(o, pens[rng() % 4]);
    v.SetObjBrushStyle(o, brushes[rng() % 4]);
    v.SetObjBrushColor(o, TColor(rng() & 0xFFFFFF));
    v.SetObjTransparency(o, rng() % 3 == 0 ? 128 : 255);
    if (kind == qxkLINE) v.SetObjEndShape(o, qxsInArrow);
    if (kind == qxkPOLYLINE) {
      std::vector<TPoint> pts;
      for (int k = 0; k < 6; ++k) pts.push_back({x + int(rng() % uint32_t(ow)), y + int(rng() % uint32_t(oh))});
      v.SetObjPolylinePoints(o, pts);
      v.SetObjPolylineClosed(o, rng() % 2 == 0);
    }
    if (kind == qxkARC) {
      v.SetObjArcStartingAngle(o, 0.3);
      v.SetObjArcEndingAngle(o, 4.0);
    }
    hs.push_back(o);
  }
  return hs;
}

// What a paint leaves in each object for hit testing and editing.
struct DrawnState {
  TRect plim;
  int32_t pwidth;
  std::vector<TPoint> drawn;
  bool operator==(const DrawnState& o) const { return plim == o.plim && pwidth == o.pwidth && drawn == o.drawn; }
};

std::vector<DrawnState> DrawnStates(TQuorvexVect& v, const std::vector<int32_t>& hs) {
  std::vector<DrawnState> out;
  for (int32_t o : hs) {
    const TQXVObject& r = v.GetObjRecord(o);
    out.push_back({r.plim, r.pwidth, r.DrawnPoints});
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Geometry

TEST(ObjectRender, ArrowHeadsWorkedExample) {
  // Begin end of (0,0)-(100,0), shape 10 x 20.
  const auto in = QXArrowHeadPoints(0, 0, 100, 0, qxsInArrow, 10, 20);
  EXPECT_EQ(AsSet(in, 0, 2), (std::set<std::pair<int, int>>{{0, 5}, {0, -5}}));
  EXPECT_EQ(in[2], (TPoint{20, 0}));
  const auto out = QXArrowHeadPoints(0, 0, 100, 0, qxsOutArrow, 10, 20);
  EXPECT_EQ(AsSet(out, 0, 2), (std::set<std::pair<int, int>>{{20, 5}, {20, -5}}));
  EXPECT_EQ(out[2], (TPoint{0, 0}));
  EXPECT_EQ(QXArrowHeadPoints(0, 0, 100, 0, qxsNone, 10, 20)[2], (TPoint{0, 0}));
}

TEST(ObjectRender, ArrowHeadsPointAlongTheLineInEveryDirection) {
  // The end at the centre, the other end in each of eight directions: the
  // in-arrow's apex lies sh along the line (each coordinate truncated), its
  // base sw across it at the end.
  const int sw = 10, sh = 20, x = 200, y = 300;
  for (int dir = 0; dir < 8; ++dir) {
    SCOPED_TRACE(dir);
    const double a = dir * std::numbers::pi / 4;
    const int ox = x + int(std::lround(100 * std::cos(a))), oy = y + int(std::lround(100 * std::sin(a)));
    const double len = std::hypot(ox - x, oy - y), ux = (ox - x) / len, uy = (oy - y) / len;
    const auto in = QXArrowHeadPoints(x, y, ox, oy, qxsInArrow, sw, sh);
    EXPECT_EQ(in[2], (TPoint{x + int(std::trunc(ux * sh)), y + int(std::trunc(uy * sh))}));
    const std::set<std::pair<int, int>> base{{x + int(std::trunc(-uy * sw / 2.0)), y + int(std::trunc(ux * sw / 2.0))},
                                             {x + int(std::trunc(uy * sw / 2.0)), y + int(std::trunc(-ux * sw / 2.0))}};
    EXPECT_EQ(AsSet(in, 0, 2), base);
    const auto out = QXArrowHeadPoints(x, y, ox, oy, qxsOutArrow, sw, sh);
    EXPECT_EQ(out[2], (TPoint{x, y}));
    // The out-arrow's base sits around the in-arrow's apex.
    for (int i = 0; i < 2; ++i) {
      const double d = std::hypot(out[size_t(i)].X - in[2].X, out[size_t(i)].Y - in[2].Y);
      EXPECT_NEAR(d, sw / 2.0, 1.5);
    }
  }
}

TEST(ObjectRender, EffectivePenWidth) {
  struct Case {
    int pen;
    bool zoomWidth;
    double zx, zy;
    int expected;
  };
  const Case cases[] = {
      {5, true, 2.0, 2.0, 10}, {5, false, 2.0, 2.0, 5}, {5, true, 0.5, 0.5, 3},  {1, true, 0.1, 0.1, 1},
      {3, true, 2.0, 0.5, 2},  {1, true, 1.5, 1.5, 2},  {0, true, 1.0, 1.0, 1}, {0, false, 4.0, 4.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pen << " " << c.zoomWidth << " " << c.zx << " " << c.zy);
    EXPECT_EQ(QXEffectivePenWidth(c.pen, c.zoomWidth, c.zx, c.zy), c.expected);
  }
}

TEST(ObjectRender, PolylineVerticesMapWithTiesToEven) {
  TQXVObject rec;
  rec.PolyBaseX1 = 0;
  rec.PolyBaseX2 = 10;
  rec.PolyBaseY1 = 0;
  rec.PolyBaseY2 = 10;
  rec.x1 = rec.y1 = 0;
  rec.x2 = rec.y2 = 15;
  for (int v : {1, 3, 5, 7}) rec.PolyPoints.push_back({v, v});
  const int expected[] = {2, 4, 8, 10};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(QXPolyVertex(rec, i).X, expected[i]);
    EXPECT_EQ(QXPolyVertex(rec, i).Y, expected[i]);
  }
}

// ---------------------------------------------------------------------------
// Pixel routines

TEST(ObjectRender, HighlightAndsTheChannels) {
  for (TQXPixelFormat pf : {qx24RGB, qx32RGB}) {
    SCOPED_TRACE(int(pf));
    TQXBitmap b(4, 4, pf);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) b.SetPixels(x, y, TRGB{50, 100, 200});  // b, g, r
    QXDrawBoxHighlight(b, TRect{3, 2, 1, 1}, qx::RGBColor(0xF0, 0xFF, 0x0F), false);
    const TRGB in = b.GetPixels(2, 2), out = b.GetPixels(0, 0);
    EXPECT_EQ(in.r, 192);
    EXPECT_EQ(in.g, 100);
    EXPECT_EQ(in.b, 2);
    EXPECT_EQ(out.r, 200);  // outside the ordered rectangle 1..3 x 1..2
    EXPECT_EQ(b.GetPixels(3, 3).r, 200);
  }
  TQXBitmap g(3, 3, qx8g);
  g.Fill(0.0);
  QXDrawBoxHighlight(g, TRect{0, 0, 1, 1}, qx::RGBColor(1, 2, 77), true);
  EXPECT_EQ(g.GetPixels_qx8(1, 1), 77);
  EXPECT_EQ(g.GetPixels_qx8(2, 2), 0);
}

TEST(ObjectRender, BorderRingsLeaveTheInside) {
  TQXBitmap b(10, 10, qx24RGB);
  b.Fill(double(clWhite));
  TRect rc{0, 0, 9, 9};
  QXDrawBorderRings(b, rc, 3, clRed, nullptr);
  EXPECT_EQ(rc, (TRect{3, 3, 6, 6}));
  int white = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) white += b.GetPixels(x, y).b == 255;
  EXPECT_EQ(white, 16);
  EXPECT_EQ(b.GetPixels(2, 5).r, 255);
  EXPECT_EQ(b.GetPixels(2, 5).b, 0);
  // A width from a file cannot make the rings run on: they stop when the
  // rectangle is used up, and rows outside the bitmap are skipped.
  TRect big{-5, -5, 20, 3};
  QXDrawBorderRings(b, big, INT32_MAX, clBlue, nullptr);
  EXPECT_TRUE(big.Top > big.Bottom || big.Left > big.Right);
  for (int x = 0; x < 10; ++x) {
    for (int y = 0; y < 4; ++y) EXPECT_EQ(b.GetPixels(x, y).b, 255) << x << "," << y;
    EXPECT_NE(b.GetPixels(x, 4).b == 255 && b.GetPixels(x, 4).r == 0, true);
  }
}

// ---------------------------------------------------------------------------
// The shadow kernel against scipy

namespace {

std::string Oracle() { return std::string(QX_SOURCE_DIR) + "/tests/vect/render_oracle.py"; }

// The system's interpreter, where the Debian oracle packages live.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

bool PythonHas(const char* module) {
  const std::string cmd = Python() + " -c 'import " + module + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string RunCommand(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/qx_render_" + std::to_string(getpid()) + "_" + name;
}

}  // namespace

TEST(ObjectRender, ShadowBlurMatchesScipyBitForBit) {
  if (!PythonHas("scipy.ndimage")) GTEST_SKIP() << "python3-scipy is not installed";
  const int W = 61, H = 47;
  std::mt19937 rng(7);
  std::vector<uint8_t> plane(size_t(W) * H);
  // Hard shapes and noise: edges and the repeated border pixels both matter.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      plane[size_t(y) * W + x] = (x > 10 && x < 40 && y > 5 && y < 30) ? 255 : uint8_t(rng() % 256 < 40 ? rng() : 0);
  for (double r : {0.4, 1.0, 3.0, 7.5, 40.0}) {
    SCOPED_TRACE(r);
    const std::string in = TempPath("in.raw"), out = TempPath("out.raw");
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(plane.data()), std::streamsize(plane.size()));
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd, "%s %s blur %.17g %s %d %d %s", Python().c_str(), Oracle().c_str(), r, in.c_str(), W, H, out.c_str());
    ASSERT_EQ(std::system(cmd), 0);
    std::vector<uint8_t> expected(plane.size());
    std::ifstream(out, std::ios::binary).read(reinterpret_cast<char*>(expected.data()), std::streamsize(expected.size()));
    std::vector<uint8_t> ours = plane;
    QXBlurPlane(ours.data(), W, 0, 0, W - 1, H - 1, QXShadowKernel(r));
    EXPECT_EQ(ours, expected);
    std::remove(in.c_str());
    std::remove(out.c_str());
  }
}

TEST(ObjectRender, ShadowComposesUnderTheObject) {
  // An opaque 10 x 10 square in the cache's alpha, shadow offset (4, 4) at
  // intensity 50: the object keeps its pixels, the shadow shows beside it in
  // its colour with at most half the opacity, and nothing leaves the bitmap.
  TQXBitmap cache(40, 40, qx24RGB);
  cache.Fill(0.0);
  TQXBitmap* a = cache.GetAlphaChannel();
  a->Fill(0.0);
  for (int y = 10; y < 20; ++y)
    for (int x = 10; x < 20; ++x) {
      cache.SetPixels(x, y, TRGB{0, 255, 0});
      a->SetPixels_qx8(x, y, 255);
    }
  const int m = QXSoftShadow(cache, TRect{10, 10, 19, 19}, 4, 4, 2.0, TRGB{255, 0, 0}, 50);
  EXPECT_EQ(m, 2 * 4 + 10);
  EXPECT_EQ(a->GetPixels_qx8(15, 15), 255);
  EXPECT_EQ(cache.GetPixels(15, 15).g, 255);
  EXPECT_EQ(cache.GetPixels(22, 22).b, 255);  // shadow colour (blue) beside it
  EXPECT_GT(a->GetPixels_qx8(22, 22), 60);
  EXPECT_LE(a->GetPixels_qx8(22, 22), 128);
  EXPECT_EQ(a->GetPixels_qx8(5, 5), 0);  // up-left, away from the offset
  // Hostile settings are clamped, not looped over.
  EXPECT_GT(QXSoftShadow(cache, TRect{10, 10, 19, 19}, INT32_MAX, INT32_MIN, 1e300, TRGB{}, INT32_MAX), 0);
  EXPECT_GT(QXSoftShadow(cache, TRect{10, 10, 19, 19}, 0, 0, std::nan(""), TRGB{}, -5), 0);
}

// ---------------------------------------------------------------------------
// The draw loop

TEST(ObjectRender, CullingCountsAndHiding) {
  VectRig rig(200, 200);
  rig.Image(100, 100);
  rig.vect.SetZoom(100);
  TQuorvexVect& v = rig.vect;
  const int32_t inside = v.AddNewObject(qxkBOX, TRect{10, 10, 30, 30}, clBlack, false);
  const int32_t outside = v.AddNewObject(qxkBOX, TRect{300, 300, 320, 320}, clBlack, false);
  const int32_t hidden = v.AddNewObject(qxkELLIPSE, TRect{40, 40, 60, 60}, clBlack, false);
  v.SetObjStyle(hidden, TQXVStyle(kQXVDefaultStyle & ~qxvsVisible));
  rig.Frame();
  EXPECT_EQ(v.GetObjDrawed(), 1);
  EXPECT_TRUE(v.ObjIsVisible(inside));
  EXPECT_FALSE(v.ObjIsVisible(outside));
  EXPECT_FALSE(v.ObjIsVisible(hidden));

  // Scrolled so that the first box leaves the image area, the second one stays out.
  v.SetZoom(400);
  v.SetViewXY(300, 300);
  rig.Frame();
  EXPECT_FALSE(v.ObjIsVisible(inside));
  EXPECT_EQ(v.GetObjDrawed(), 0);

  // Drawing into a bitmap never culls: both boxes land.
  auto bmp = White(400, 400);
  v.DrawObjectsToBitmap(*bmp, false, false);
  EXPECT_GT(CountNonWhite(*bmp), 0);
  EXPECT_NE(bmp->GetPixels(300, 310).r, 255);

  v.SetZoom(100);
  v.SetAllObjectsHidden(true);
  const auto before = CountNonWhite(*rig.Frame());
  EXPECT_EQ(v.GetObjDrawed(), 0);
  EXPECT_FALSE(v.ObjIsVisible(inside));
  auto none = White(50, 50);
  v.DrawObjectsToBitmap(*none, false, false);
  EXPECT_EQ(CountNonWhite(*none), 0);
  v.SetAllObjectsHidden(false);
  EXPECT_GT(CountNonWhite(*rig.Frame()), before);
}

TEST(ObjectRender, HandledSuppressesTheDrawingButNotTheAfterEvent) {
  TQuorvexVect v;
  const int32_t h = v.AddNewObject(qxkBOX, TRect{2, 2, 20, 20}, clBlack, false);
  int before = 0, after = 0;
  bool afterSawHandled = false;
  TRect seen;
  v.OnBeforeDrawObject = [&](TQuorvexVect*, int32_t hobj, TQXBitmap&, qx::TQXCanvas&, const TRect& r, bool alpha,
                             bool& handled) {
    EXPECT_EQ(hobj, h);
    EXPECT_FALSE(alpha);
    EXPECT_FALSE(handled);
    seen = r;
    ++before;
    handled = true;
  };
  v.OnAfterDrawObject = [&](TQuorvexVect*, int32_t, TQXBitmap&, qx::TQXCanvas&, const TRect&, bool, bool& handled) {
    ++after;
    afterSawHandled = handled;
  };
  auto bmp = White(30, 30);
  v.DrawObjectsToBitmap(*bmp, false, false);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_TRUE(afterSawHandled);
  EXPECT_EQ(seen, (TRect{2, 2, 20, 20}));
  EXPECT_EQ(CountNonWhite(*bmp), 0);
  EXPECT_EQ(v.GetObjDrawed(), 0);
  // The same object drawn for real.
  v.OnBeforeDrawObject = nullptr;
  v.DrawObjectsToBitmap(*bmp, false, false);
  EXPECT_GT(CountNonWhite(*bmp), 0);
}

TEST(ObjectRender, PenWidthFollowsTheZoom) {
  // A horizontal 5-pixel line at 200%: 10 pixels thick with widths following
  // the zoom, 5 without.
  for (bool follow : {true, false}) {
    SCOPED_TRACE(follow);
    VectRig rig(300, 300);
    rig.Image(100, 100);
    TQuorvexVect& v = rig.vect;
    v.SetObjAntialias(false);
    v.SetZoomObjectsWidth(follow);
    v.SetZoom(200);
    const int32_t h = v.AddNewObject(qxkLINE, TRect{20, 50, 80, 50}, clBlack, false);
    v.SetObjPenWidth(h, 5);
    auto f = rig.Frame();
    const int cx = v.XBmp2Scr(50);
    int thick = 0;
    for (int y = 0; y < f->GetHeight(); ++y) thick += f->GetPixels(cx, y).r == 0;
    EXPECT_EQ(thick, follow ? 10 : 5);
    EXPECT_EQ(v.GetObjRecord(h).pwidth, follow ? 10 : 5);
  }
}

TEST(ObjectRender, TransparentTextGoesThroughTheCacheBoxesDrawDirectly) {
  // A half-transparent black box over white: one blend, about mid grey.
  TQuorvexVect v;
  v.SetObjAntialias(false);
  const int32_t box = v.AddNewObject(qxkBOX, TRect{0, 0, 19, 19}, clBlack, false);
  v.SetObjBrushStyle(box, TBrushStyle::bsSolid);
  v.SetObjBrushColor(box, clBlack);
  v.SetObjTransparency(box, 128);
  auto bmp = White(20, 20);
  v.DrawObjectsToBitmap(*bmp, false, false);
  EXPECT_NEAR(bmp->GetPixels(10, 10).r, 127, 2);

  // The same through the cache (a blend operation forces it), with an
  // opacity from a file far outside 0..255: taken as opaque, and the grey of
  // the mask does not spill into colours.
  v.SetObjTransparency(box, 255 + 256 * 3);
  v.SetObjBlendOperation(box, qxlAdd);
  auto b2 = White(20, 20);
  v.DrawObjectsToBitmap(*b2, false, false);
  const TRGB p = b2->GetPixels(10, 10);
  EXPECT_EQ(p.r, p.g);
  EXPECT_EQ(p.g, p.b);
  EXPECT_EQ(v.GetObjTransparency(box), 255 + 256 * 3);  // restored after drawing
}

TEST(ObjectRender, HighlighterTintsWhatLiesBelowAndSetsPenWidth) {
  TQuorvexVect v;
  const int32_t h = v.AddNewObject(qxkBOX, TRect{2, 2, 7, 7}, clBlack, false);
  v.SetObjBoxHighLight(h, true);
  v.SetObjPenWidth(h, 9);
  v.SetObjBrushColor(h, qx::RGBColor(0xF0, 0xFF, 0x0F));
  auto bmp = std::make_unique<TQXBitmap>(10, 10, qx24RGB);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) bmp->SetPixels(x, y, TRGB{50, 100, 200});
  v.DrawObjectsToBitmap(*bmp, false, false);
  EXPECT_EQ(v.GetObjPenWidth(h), 1);
  const TRGB in = bmp->GetPixels(4, 4), out = bmp->GetPixels(9, 9);
  EXPECT_EQ(in.r, 192);
  EXPECT_EQ(in.g, 100);
  EXPECT_EQ(in.b, 2);
  EXPECT_EQ(out.r, 200);
  EXPECT_EQ(bmp->GetPixels(7, 7).r, 192);
  EXPECT_EQ(bmp->GetPixels(8, 8).r, 200);
}

TEST(ObjectRender, ObjectThatDrawsNothingComposesNothing) {
  // A polyline without vertices keeps its sentinel rectangle; with a shadow
  // it goes through the cache, and must leave the picture as it was.
  TQuorvexVect v;
  const int32_t h = v.AddNewObject(qxkPOLYLINE, TRect{0, 0, 10, 10}, clBlack, false);
  v.SetObjPolylinePoints(h, {});
  v.GetObjSoftShadow(h)->Enabled = true;
  v.GetObjSoftShadow(h)->Radius = 5;
  auto bmp = White(64, 64);
  v.DrawObjectsToBitmap(*bmp, false, false);
  EXPECT_EQ(CountNonWhite(*bmp), 0);
}

TEST(ObjectRender, CacheIsClearedBetweenObjects) {
  // Two transparent shadowed boxes far apart: the second one's composite
  // must not bring the first one's pixels (or shadow) back a second time.
  TQuorvexVect v;
  v.SetObjAntialias(false);
  auto addBox = [&](TRect r) {
    const int32_t h = v.AddNewObject(qxkBOX, r, clBlack, false);
    v.SetObjBrushStyle(h, TBrushStyle::bsSolid);
    v.SetObjBrushColor(h, clBlack);
    v.SetObjTransparency(h, 128);
    v.GetObjSoftShadow(h)->Enabled = true;
    v.GetObjSoftShadow(h)->OffsetX = 3;
    v.GetObjSoftShadow(h)->OffsetY = 3;
    return h;
  };
  addBox(TRect{5, 5, 20, 20});
  auto once = White(200, 200);
  v.DrawObjectsToBitmap(*once, false, false);
  addBox(TRect{150, 150, 170, 170});
  auto twice = White(200, 200);
  v.DrawObjectsToBitmap(*twice, false, false);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) ASSERT_EQ(once->GetPixels(x, y).r, twice->GetPixels(x, y).r) << x << "," << y;
  EXPECT_LT(twice->GetPixels(10, 10).r, 127);  // the shadow shows through
  EXPECT_LT(twice->GetPixels(160, 160).r, 200);
}

TEST(ObjectRender, DrawnPointsComeFromTheViewOnly) {
  VectRig rig(300, 300);
  rig.Image(100, 100);
  TQuorvexVect& v = rig.vect;
  v.SetZoom(200);
  const int32_t h = v.AddNewObject(qxkPOLYLINE, TRect{0, 0, 1, 1}, clBlack, false);
  const TPoint pts[] = {{10, 10}, {40, 10}, {40, 30}};
  v.SetObjPolylinePoints(h, pts);
  rig.Frame();
  const std::vector<TPoint> onScreen = v.GetObjRecord(h).DrawnPoints;
  ASSERT_EQ(onScreen.size(), 3u);
  EXPECT_EQ(onScreen[1], (TPoint{v.XBmp2Scr(40), v.YBmp2Scr(10)}));
  auto bmp = White(60, 60);
  v.DrawObjectsToBitmap(*bmp, false, false);
  EXPECT_EQ(v.GetObjRecord(h).DrawnPoints, onScreen);
  EXPECT_NE(bmp->GetPixels(25, 10).r, 255);
}

TEST(ObjectRender, EmptyTargetIsAllocatedToTheExtents) {
  TQuorvexVect v;
  v.SetObjAntialias(false);
  v.AddNewObject(qxkBOX, TRect{5, 6, 40, 30}, clBlack, false);
  // An abandoned polyline with its sentinel rectangle does not count.
  const int32_t p = v.AddNewObject(qxkPOLYLINE, TRect{0, 0, 1, 1}, clBlack, false);
  v.SetObjPolylinePoints(p, {});
  TQXBitmap target;
  v.DrawObjectsToBitmap(target, false, false);
  EXPECT_EQ(target.GetWidth(), 41);
  EXPECT_EQ(target.GetHeight(), 31);
  EXPECT_EQ(target.GetPixelFormat(), qx24RGB);
  EXPECT_EQ(target.GetPixels(5, 6).r, 0);
  EXPECT_EQ(target.GetPixels(20, 20).r, 255);
  // Extents past what is sensible are refused, not allocated.
  TQuorvexVect far;
  far.AddNewObject(qxkBOX, TRect{0, 0, 1000000, 1000000}, clBlack, false);
  TQXBitmap none;
  far.DrawObjectsToBitmap(none, false, false);
  EXPECT_EQ(none.GetWidth(), 0);
}

TEST(ObjectRender, FastDrawingWhileTheButtonIsHeld) {
  VectRig rig(120, 120);
  rig.Image(100, 100);
  TQuorvexVect& v = rig.vect;
  v.AddNewObject(qxkELLIPSE, TRect{10, 10, 80, 60}, clBlack, false);
  rig.host.SetKeyDown(qx::VK_LBUTTON, true);
  v.Paint();
  EXPECT_TRUE(v.GetFastDrawing());
  EXPECT_TRUE(rig.host.TimerEnabled(kQXMouseStableTimerId));
  // Frames drawn now are not antialiased: only black and white.
  auto f = rig.Frame();
  for (int y = 0; y < f->GetHeight(); ++y)
    for (int x = 0; x < f->GetWidth(); ++x) {
      const int r = f->GetPixels(x, y).r;
      ASSERT_TRUE(r == 0 || r == 255 || r == f->GetPixels(0, 0).r) << x << "," << y << " " << r;
    }
  rig.host.TickTimer(kQXMouseStableTimerId);
  EXPECT_TRUE(v.GetFastDrawing());  // still held
  rig.host.SetKeyDown(qx::VK_LBUTTON, false);
  rig.host.TickTimer(kQXMouseStableTimerId);
  EXPECT_FALSE(v.GetFastDrawing());
  EXPECT_FALSE(rig.host.TimerEnabled(kQXMouseStableTimerId));
  bool grey = false;
  auto g = rig.Frame();
  for (int y = 0; y < g->GetHeight() && !grey; ++y)
    for (int x = 0; x < g->GetWidth(); ++x) {
      const int r = g->GetPixels(x, y).r;
      if (r > 0 && r < 255 && g->GetPixels(x, y).b == r) {
        grey = true;
        break;
      }
    }
  EXPECT_TRUE(grey);
}

TEST(ObjectRender, ImageObjectsShowTheirBitmapWithARing) {
  TQuorvexVect v;
  const int32_t h = v.AddNewObject(qxkBITMAP, TRect{2, 2, 11, 11}, clRed, false);
  auto src = MakeBitmap(5, 5, 3);
  v.SetObjBitmap(h, src.get());
  v.SetObjBitmapBorder(h, true);
  v.SetObjPenWidth(h, 2);
  auto bmp = White(16, 16);
  v.DrawObjectsToBitmap(*bmp, false, false);
  EXPECT_EQ(bmp->GetPixels(2, 5).r, 255);  // ring in the pen colour (red)
  EXPECT_EQ(bmp->GetPixels(3, 5).b, 0);
  // The image fills 4..9 (6 x 6), stretched from 5 x 5.
  const TRGB s = src->GetPixels(0, 0), d = bmp->GetPixels(4, 4);
  EXPECT_EQ(d.r, s.r);
  EXPECT_EQ(d.g, s.g);
  EXPECT_EQ(bmp->GetPixels(12, 12).r, 255);
}

// ---------------------------------------------------------------------------
// Coverage of each kind against cairo

namespace {

struct CoverageCase {
  const char* name;
  std::function<int32_t(TQuorvexVect&)> add;
  std::string shape;
};

void WritePgm(TQXBitmap& b, const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  f << "P5\n" << b.GetWidth() << " " << b.GetHeight() << "\n255\n";
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x) {
      const TRGB p = b.GetPixels(x, y);
      f.put(char((p.r + p.g + p.b) / 3));
    }
}

}  // namespace

TEST(ObjectRender, CoverageOfEachKindMatchesCairo) {
  if (!PythonHas("cairo") || !PythonHas("scipy.ndimage")) GTEST_SKIP() << "python3-cairo or python3-scipy missing";
  auto styled = [](TQuorvexVect& v, TQXVObjectKind k, TRect r, int w, bool fill) {
    const int32_t h = v.AddNewObject(k, r, clBlack, false);
    v.SetObjPenWidth(h, w);
    if (fill) {
      v.SetObjBrushStyle(h, TBrushStyle::bsSolid);
      v.SetObjBrushColor(h, clBlack);
    }
    return h;
  };
  const std::vector<CoverageCase> cases = {
      {"line", [&](TQuorvexVect& v) { return styled(v, qxkLINE, TRect{10, 15, 100, 80}, 6, false); },
       "line 10 15 100 80 6"},
      {"box", [&](TQuorvexVect& v) { return styled(v, qxkBOX, TRect{12, 20, 90, 70}, 3, true); },
       "rect 12 20 90 70 3 1"},
      {"box_outline", [&](TQuorvexVect& v) { return styled(v, qxkBOX, TRect{12, 20, 90, 70}, 5, false); },
       "rect 12 20 90 70 5 0"},
      {"ellipse", [&](TQuorvexVect& v) { return styled(v, qxkELLIPSE, TRect{10, 12, 101, 83}, 3, true); },
       "ellipse 10 12 101 83 3 1"},
      {"arc",
       [&](TQuorvexVect& v) {
         const int32_t h = styled(v, qxkARC, TRect{10, 10, 100, 90}, 5, false);
         v.SetObjArcStartingAngle(h, 0.5);
         v.SetObjArcEndingAngle(h, 2.5);
         return h;
       },
       "arc 10 10 100 90 5 0.5 2.5"},
      {"polygon",
       [&](TQuorvexVect& v) {
         const int32_t h = styled(v, qxkPOLYLINE, TRect{0, 0, 1, 1}, 3, true);
         const TPoint pts[] = {{10, 10}, {100, 30}, {60, 100}, {20, 70}};
         v.SetObjPolylinePoints(h, pts);
         v.SetObjPolylineClosed(h, true);
         return h;
       },
       "poly 3 1 10 10 100 30 60 100 20 70"},
      {"polyline",
       [&](TQuorvexVect& v) {
         const int32_t h = styled(v, qxkPOLYLINE, TRect{0, 0, 1, 1}, 5, false);
         const TPoint pts[] = {{10, 10}, {100, 30}, {60, 100}, {20, 70}};
         v.SetObjPolylinePoints(h, pts);
         return h;
       },
       "poly 5 0 10 10 100 30 60 100 20 70"},
  };
  for (const CoverageCase& c : cases) {
    for (bool aa : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (aa ? " antialiased" : " aliased"));
      TQuorvexVect v;
      v.SetObjAntialias(aa);
      const int32_t h = c.add(v);
      auto bmp = White(120, 120);
      v.DrawOneObjectToBitmap(h, *bmp, aa, false);
      const std::string pgm = TempPath(std::string("cov_") + c.name + (aa ? "_aa" : "") + ".pgm");
      WritePgm(*bmp, pgm);
      const std::string out =
          RunCommand(Python() + " " + Oracle() + " coverage '" + c.shape + "' " + (aa ? "1" : "0") + " " + pgm);
      // QX_KEEP_RENDER_MASKS=1 keeps our masks in the temporary folder for a look.
      if (!std::getenv("QX_KEEP_RENDER_MASKS")) std::remove(pgm.c_str());
      double iou = 0, hd = 1e9;
      ASSERT_EQ(std::sscanf(out.c_str(), "iou %lf hausdorff %lf", &iou, &hd), 2) << out;
      if (aa) EXPECT_GE(iou, 0.98) << out;
      else EXPECT_LE(hd, 1.0) << out;
    }
  }
}

// ---------------------------------------------------------------------------
// Paths through the loop

namespace {

// A layer whose text objects fill their rectangle, so the hook's contract
// (canvas, mask pass, bounds) can be watched.
class BoxTextVect : public TQuorvexVect {
 public:
  int calls = 0, maskCalls = 0;

 protected:
  void DrawTextObject(TQXVDrawPass& pass, TQXVObject& rec, int32_t) override {
    if (pass.measuring) return;
    ++calls;
    if (pass.mask) ++maskCalls;
    pass.canvas->Brush().SetStyle(TBrushStyle::bsSolid);
    pass.canvas->Brush().SetColor(rec.PenColor);
    pass.canvas->FillRect(TRect{pass.x1, pass.y1, pass.x2 + 1, pass.y2 + 1});
    QXBoundsAdd(*pass.bounds, pass.x1, pass.y1);
    QXBoundsAdd(*pass.bounds, pass.x2 + 1, pass.y2 + 1);
  }
};

}  // namespace

TEST(ObjectRender, TransparentTextIsComposedWithItsMask) {
  BoxTextVect v;
  const int32_t h = v.AddNewObject(qxkTEXT, TRect{4, 4, 15, 15}, clBlack, false);
  v.SetObjTransparency(h, 128);
  auto bmp = White(20, 20);
  v.DrawObjectsToBitmap(*bmp, false, false);
  EXPECT_EQ(v.calls, 2);  // the colour pass and the mask pass
  EXPECT_EQ(v.maskCalls, 1);
  EXPECT_NEAR(bmp->GetPixels(10, 10).r, 127, 2);
  EXPECT_EQ(bmp->GetPixels(2, 2).r, 255);
  // Opaque text is drawn once, directly.
  v.calls = v.maskCalls = 0;
  v.SetObjTransparency(h, 255);
  auto b2 = White(20, 20);
  v.DrawObjectsToBitmap(*b2, false, false);
  EXPECT_EQ(v.calls, 1);
  EXPECT_EQ(b2->GetPixels(10, 10).r, 0);
}

TEST(ObjectRender, TargetWithAlphaTakesTheObjectsOpacity) {
  TQuorvexVect v;
  v.SetObjAntialias(false);
  const int32_t h = v.AddNewObject(qxkBOX, TRect{2, 2, 9, 9}, clRed, false);
  v.SetObjBrushStyle(h, TBrushStyle::bsSolid);
  v.SetObjBrushColor(h, clRed);
  v.SetObjTransparency(h, 200);
  TQXBitmap bmp(12, 12, qx24RGB);
  bmp.Fill(0.0);
  bmp.GetAlphaChannel()->Fill(0.0);
  v.DrawObjectsToBitmap(bmp, false, false);
  EXPECT_EQ(bmp.GetAlpha(5, 5), 200);
  EXPECT_EQ(bmp.GetPixels(5, 5).r, 255);  // over a transparent pixel the colour is the object's own
  EXPECT_EQ(bmp.GetAlpha(11, 11), 0);
}

TEST(ObjectRender, SupersampledPathWhenTheAntialiasedCanvasIsOff) {
  auto& settings = QXGlobalSettings();
  const bool keep = settings.UseGDIPlus;
  settings.UseGDIPlus = false;
  TQuorvexVect v;
  const int32_t h = v.AddNewObject(qxkELLIPSE, TRect{5, 5, 50, 40}, clBlack, false);
  v.SetObjBrushStyle(h, TBrushStyle::bsSolid);
  v.SetObjBrushColor(h, clBlack);
  auto bmp = White(60, 50);
  v.DrawObjectsToBitmap(*bmp, true, false);
  settings.UseGDIPlus = keep;
  EXPECT_FALSE(v.GetObjGraphicRender());  // restored
  EXPECT_EQ(bmp->GetPixels(27, 22).r, 0);
  EXPECT_EQ(bmp->GetPixels(2, 2).r, 255);
  int grey = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 60; ++x) {
      const int r = bmp->GetPixels(x, y).r;
      grey += r > 0 && r < 255;
    }
  EXPECT_GE(grey, 40);  // the curved outline is smoothed
}

TEST(ObjectRender, AnchoredObjectsDrawWithTheirLayer) {
  VectRig rig(120, 120);
  rig.Image(100, 100);
  TQuorvexVect& v = rig.vect;
  v.SetObjAntialias(false);
  const int32_t h = v.AddNewObject(qxkBOX, TRect{10, 10, 30, 30}, clBlack, false);
  v.SetObjLayer(h, 3);  // no such layer: anchored, it is never drawn
  rig.Frame();
  EXPECT_EQ(v.GetObjDrawed(), 0);
  v.SetObjAnchorToLayers(false);
  rig.Frame();
  EXPECT_EQ(v.GetObjDrawed(), 1);
  v.SetObjAnchorToLayers(true);
  v.SetObjLayer(h, 0);
  rig.Frame();
  EXPECT_EQ(v.GetObjDrawed(), 1);
  // Copied into the image: pixels there, the object stays.
  v.CopyObjectsToBack(false, false);
  EXPECT_EQ(v.GetBitmap()->GetPixels(10, 20).r, 0);
  EXPECT_EQ(v.GetObjectsCount(), 1);
  // While the paint lock is held nothing is drawn.
  v.ObjLockPaint();
  rig.Frame();
  EXPECT_EQ(v.GetObjDrawed(), 0);
  v.ObjUnLockPaint();
}

TEST(ObjectRender, LineLabelSitsAtItsEnd) {
  TQuorvexVect v;
  v.SetObjAntialias(false);
  const int32_t h = v.AddNewObject(qxkLINELABEL, TRect{10, 60, 80, 40}, clBlack, false);
  v.SetObjText(h, u"Label");
  v.SetObjLabelPos(h, qxlEnd);
  v.SetObjLabelBorder(h, qxlRectangle);
  auto bmp = White(200, 100);
  v.DrawObjectsToBitmap(*bmp, false, false);
  const TRect box = v.GetObjRecord(h).DrawnLabelBox;
  // The end (80, 40) lies right of and above the begin: the box starts at the
  // end and rises from it.
  EXPECT_EQ(box.Left, 80);
  EXPECT_EQ(box.Bottom, 40);
  EXPECT_GT(box.Right - box.Left, 10);
  EXPECT_GT(box.Bottom - box.Top, 5);
  EXPECT_EQ(bmp->GetPixels(box.Right, (box.Top + box.Bottom) / 2).r, 0);  // the frame
  // The extent covers the label too.
  const TRect e = v.GetObjectExtent(h);
  EXPECT_EQ(e.Right, box.Right);
  EXPECT_EQ(e.Top, box.Top);
}

TEST(ObjectRender, ArrowHeadsAreWholeInBitmaps) {
  // A horizontal line's heads stand 5 pixels above and below its rectangle:
  // drawing into a bitmap must not cut them off.
  TQuorvexVect v;
  v.SetObjAntialias(false);
  const int32_t h = v.AddNewObject(qxkLINE, TRect{10, 30, 90, 30}, clBlack, false);
  v.SetObjEndShape(h, qxsInArrow);
  v.SetObjBrushStyle(h, TBrushStyle::bsSolid);
  v.SetObjBrushColor(h, clBlack);
  auto bmp = White(100, 60);
  v.DrawObjectsToBitmap(*bmp, false, false);
  int top = 60, bottom = -1;
  for (int y = 0; y < 60; ++y)
    if (bmp->GetPixels(88, y).r == 0) {
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  EXPECT_LE(top, 26);
  EXPECT_GE(bottom, 34);
}

TEST(ObjectRender, AnchoredObjectsMapThroughTheirLayer) {
  VectRig rig(200, 200);
  rig.Image(100, 100);
  TQuorvexVect& v = rig.vect;
  v.SetObjAntialias(false);
  v.SetZoom(100);
  const int li = v.LayersAddEx(qxlkImage, 50, 20, 40, 40);
  v.Layer(li)->ContentBitmap()->Fill(double(clWhite));
  const int32_t h = v.AddNewObject(qxkBOX, TRect{0, 0, 9, 9}, clBlack, false);
  v.SetObjBrushStyle(h, TBrushStyle::bsSolid);
  v.SetObjBrushColor(h, clBlack);
  v.SetObjLayer(h, li);
  auto f = rig.Frame();
  EXPECT_EQ(v.GetObjDrawed(), 1);
  // The box sits at the layer's corner (50, 20) of the image, not at (0, 0).
  EXPECT_EQ(f->GetPixels(v.XBmp2Scr(55), v.YBmp2Scr(25)).r, 0);
  EXPECT_EQ(f->GetPixels(v.XBmp2Scr(5), v.YBmp2Scr(5)).r, 255);
  EXPECT_EQ(v.ObjToScrX(0, li), v.XBmp2Scr(50));
  // Copied into the layers' bitmaps, the box lands in its own layer only.
  v.CopyObjectsToBack(false, false);
  EXPECT_EQ(v.Layer(li)->ContentBitmap()->GetPixels(5, 5).r, 0);
  EXPECT_EQ(v.GetBitmap()->GetPixels(5, 5).r, 255);
}

TEST(ObjectRender, EachObjectDrawsAsOnAFreshCanvas) {
  // One canvas serves a whole paint, and each object changes on it only what
  // differs from the object before. Painted at once, the scene must come out
  // exactly as its objects painted one per paint, each on a new canvas. The
  // order puts look-alikes next to each other: wide lines sharing a
  // round-ended pen, an arc and an open polyline after them with the same pen
  // but flat ends, mitred boxes, transparency coming and going, dashes, hatches.
  struct Obj {
    TQXVObjectKind kind;
    TRect r;
    TColor pen;
    int width;
    TPenStyle style;
    TBrushStyle brush;
    int32_t transparency;
  };
  using enum TPenStyle;
  using enum TBrushStyle;
  const Obj scene[] = {
      {qxkLINE, {10, 10, 50, 40}, clRed, 3, psSolid, bsSolid, 128},
      {qxkLINE, {60, 10, 100, 40}, clRed, 3, psSolid, bsSolid, 255},
      {qxkLINE, {150, 40, 110, 10}, clRed, 3, psSolid, bsSolid, 255},
      {qxkARC, {155, 5, 195, 45}, clRed, 3, psSolid, bsSolid, 255},
      {qxkPOLYLINE, {155, 5, 195, 45}, clRed, 3, psSolid, bsSolid, 255},
      {qxkBOX, {10, 50, 50, 80}, clRed, 3, psSolid, bsClear, 255},
      {qxkBOX, {60, 50, 100, 80}, clRed, 3, psSolid, bsSolid, 128},
      {qxkELLIPSE, {110, 50, 150, 80}, clRed, 3, psSolid, bsSolid, 255},
      {qxkELLIPSE, {160, 50, 190, 80}, clRed, 1, psDot, bsClear, 255},
      {qxkBOX, {60, 90, 100, 130}, clGreen, 1, psDash, bsDiagCross, 255},
      {qxkPOLYLINE, {110, 90, 150, 130}, clGreen, 2, psSolid, bsSolid, 255},
      {qxkARC, {160, 90, 190, 130}, clGreen, 2, psDashDot, bsClear, 200},
      {qxkLINE, {10, 140, 190, 150}, clGreen, 1, psSolid, bsClear, 255},
  };
  for (const bool aa : {true, false})
    for (const bool handler : {false, true}) {
      SCOPED_TRACE(testing::Message() << "antialiased " << aa << ", handler " << handler);
      VectRig rig(200, 160);
      rig.Image(200, 160);
      TQuorvexVect& v = rig.vect;
      v.SetObjAntialias(aa);
      v.SetObjAnchorToLayers(false);
      if (handler)
        v.OnBeforeDrawObject = [](TQuorvexVect*, int32_t, TQXBitmap&, qx::TQXCanvas&, const TRect&, bool, bool&) {};
      std::vector<int32_t> hs;
      for (const Obj& o : scene) {
        const int32_t h = v.AddNewObject(o.kind, o.r, o.pen, false);
        v.SetObjPenWidth(h, o.width);
        v.SetObjPenStyle(h, o.style);
        v.SetObjBrushStyle(h, o.brush);
        v.SetObjBrushColor(h, clBlue);
        v.SetObjTransparency(h, o.transparency);
        if (o.kind == qxkLINE) {
          v.SetObjBeginShape(h, qxsOutArrow);
          v.SetObjEndShape(h, qxsInArrow);
        }
        if (o.kind == qxkPOLYLINE) {
          const int x = o.r.Left, y = o.r.Top;
          const std::vector<TPoint> pts = o.width == 3
                                              ? std::vector<TPoint>{{x, y}, {x + 30, y + 5}, {x + 5, y + 35}, {x + 40, y + 40}}
                                              : std::vector<TPoint>{{x, y + 40}, {x + 20, y}, {x + 40, y + 40}};
          v.SetObjPolylinePoints(h, pts);
          v.SetObjPolylineClosed(h, o.width != 3);
        }
        hs.push_back(h);
      }
      auto frame = [] {
        auto f = std::make_unique<TQXBitmap>(200, 160, qx32RGB);
        f->Fill(double(clWhite));
        return f;
      };
      auto all = frame();
      v.PaintObjectsOverlay(*all);
      EXPECT_EQ(v.GetObjDrawed(), int(hs.size()));
      auto one = frame();
      for (size_t i = 0; i < hs.size(); ++i) {
        for (size_t k = 0; k < hs.size(); ++k)
          v.SetObjStyle(hs[k], k == i ? kQXVDefaultStyle : TQXVStyle(kQXVDefaultStyle & ~qxvsVisible));
        v.PaintObjectsOverlay(*one);
      }
      int differ = 0;
      for (int y = 0; y < 160; ++y)
        differ += std::memcmp(all->GetScanLine(y), one->GetScanLine(y), 200 * 4) != 0;
      EXPECT_EQ(differ, 0);
      EXPECT_GT(CountNonWhite(*all), 2000);
    }
}

TEST(ObjectRender, UpdateRectangleSkipsOnlyWhatItWouldClip) {
  // Objects clear of the update rectangle send nothing to the canvas. The
  // pixels are those of the same paint with a drawing event assigned (which
  // sends every object to the canvas), nothing outside the rectangle is
  // touched, and every object keeps the bounds, drawn points and count a
  // whole-frame paint gives it.
  constexpr int W = 360, H = 280;
  // The corner lies on the 8-pixel hatch grid: a canvas over part of a frame
  // anchors hatches at its own corner.
  const TRect upd{96, 64, 230, 190};
  for (const bool aa : {true, false}) {
    SCOPED_TRACE(testing::Message() << "antialiased " << aa);
    VectRig rig(W, H);
    rig.Image(W, H);
    TQuorvexVect& v = rig.vect;
    v.SetObjAntialias(aa);
    v.SetObjAnchorToLayers(false);
    const std::vector<int32_t> hs = AddMixedObjects(v, 250, W, H, 11);
    auto paint = [&](const TRect* u) {
      auto f = std::make_unique<TQXBitmap>(W, H, qx32RGB);
      f->Fill(double(clWhite));
      for (int32_t o : hs) v.GetObjRecord(o).DrawnPoints.clear();
      v.PaintObjectsOverlay(*f, u);
      return f;
    };
    paint(nullptr);
    const int wholeCount = v.GetObjDrawed();
    const std::vector<DrawnState> wholeState = DrawnStates(v, hs);
    auto culled = paint(&upd);
    EXPECT_EQ(v.GetObjDrawed(), wholeCount);
    EXPECT_TRUE(DrawnStates(v, hs) == wholeState);
    v.OnBeforeDrawObject = [](TQuorvexVect*, int32_t, TQXBitmap&, qx::TQXCanvas&, const TRect&, bool, bool&) {};
    auto sent = paint(&upd);
    EXPECT_EQ(v.GetObjDrawed(), wholeCount);
    int differ = 0, outside = 0;
    for (int y = 0; y < H; ++y) {
      const uint32_t* p = static_cast<const uint32_t*>(culled->GetScanLine(y));
      const uint32_t* q = static_cast<const uint32_t*>(sent->GetScanLine(y));
      for (int x = 0; x < W; ++x) {
        differ += (p[x] & 0xFFFFFF) != (q[x] & 0xFFFFFF);
        const bool in = x >= upd.Left && x < upd.Right && y >= upd.Top && y < upd.Bottom;
        outside += !in && (p[x] & 0xFFFFFF) != 0xFFFFFF;
      }
    }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(outside, 0);
    EXPECT_GT(CountNonWhite(*culled), 3000);
  }
}
