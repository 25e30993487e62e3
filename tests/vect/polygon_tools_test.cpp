// The polygon tools: vertex reduction (against Shapely), the staircase
// fitter, outlines of regions and selections as polylines, the selection
// cut out as an image, and the measures of the view's selection.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

#include "bitmap/bitmap.h"
#include "core/qx_exception.h"
#include "vect/polygon_tools.h"
#include "vect/quorvex_vect.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "view/view_host.h"

using qx::TPoint;
using qx::TRect;
using qx::TMouseButton;

namespace {

std::string RunCommand(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
bool PythonHas(const std::string& module) {
  return std::system((Python() + " -c 'import " + module + "' >/dev/null 2>&1").c_str()) == 0;
}

// Runs the oracle on the given input lines; its output lines.
std::vector<std::string> Oracle(const std::string& input) {
  char path[] = "/tmp/qx_polygon_oracle_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  std::ofstream(path) << input;
  const std::string out = RunCommand(Python() + " " + QX_SOURCE_DIR + "/tests/vect/polygon_oracle.py < " + path);
  unlink(path);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

struct VectRig {
  TQXOffscreenHost host;
  TQuorvexVect vect;
  explicit VectRig(int w = 300, int h = 300) : host(w, h, 0, 17) {
    host.Attach(&vect);
    vect.SetHost(&host);
    vect.SetScrollBars(ssNone);
  }
  ~VectRig() { vect.SetHost(nullptr); }
  void Image(int w, int h, TColor c = clWhite) {
    vect.GetBitmap()->Allocate(w, h, c);
    vect.Update();
  }
  std::vector<TPoint> Vertices(int32_t h) {
    std::vector<TPoint> v;
    for (int32_t i = 0; i < vect.GetObjPolylinePointsCount(h); ++i) v.push_back(vect.GetObjPolylinePoints(h, i));
    return v;
  }
  int ClientX(int bx) { return vect.ObjToScrX(bx, 0); }
  int ClientY(int by) { return vect.ObjToScrY(by, 0); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Simplification

TEST(SimplifyPoints, SinglePassAgainstShapely) {
  if (!PythonHas("shapely")) GTEST_SKIP() << "python3-shapely is not installed";
  std::mt19937 rng(11);
  std::ostringstream in;
  std::vector<std::vector<TPoint>> radial;
  std::vector<double> tols;
  for (int c = 0; c < 300; ++c) {
    const int n = 3 + int(rng() % 60);
    std::vector<TPoint> p;
    TPoint cur{int(rng() % 200), int(rng() % 200)};
    for (int i = 0; i < n; ++i) {
      p.push_back(cur);
      cur.X += int(rng() % 21) - 10;
      cur.Y += int(rng() % 21) - 10;
    }
    // Tolerances off the lattice of integer distances, so no distance ties.
    const double t = 0.5 + (rng() % 700) / 100.0 + 0.0037;
    // The radial pass alone first: the Douglas-Peucker pass is what Shapely does.
    std::vector<TPoint> r;
    r.push_back(p[0]);
    size_t lastKept = 0;
    for (size_t i = 1; i < p.size(); ++i)
      if (std::pow(p[i].X - r.back().X, 2) + std::pow(p[i].Y - r.back().Y, 2) >= t * t) r.push_back(p[i]), lastKept = i;
    if (lastKept != p.size() - 1) r.push_back(p.back());
    radial.push_back(r);
    tols.push_back(t);
    in << "simplify " << t;
    for (const TPoint& v : r) in << ' ' << v.X << ' ' << v.Y;
    in << '\n';
  }
  const auto lines = Oracle(in.str());
  ASSERT_EQ(lines.size(), radial.size());
  for (size_t c = 0; c < radial.size(); ++c) {
    SCOPED_TRACE(testing::Message() << "case " << c);
    std::vector<TPoint> want;
    std::istringstream s(lines[c]);
    for (int x, y; s >> x >> y;) want.push_back({x, y});
    // Our full pass on the original points equals Shapely's DP on our radial result.
    EXPECT_EQ(QXSimplifyPoints(radial[c], tols[c]), want);
  }
}

TEST(SimplifyPoints, RadialPassAndEnds) {
  // Points nearer than t to the last kept one go; the last point always stays.
  const std::vector<TPoint> p = {{0, 0}, {1, 0}, {2, 0}, {10, 0}, {10, 1}, {20, 5}, {20, 6}};
  EXPECT_EQ(QXSimplifyPoints(p, 1.5), (std::vector<TPoint>{{0, 0}, {10, 0}, {20, 6}}));
  // Fewer than 3 points come back unchanged.
  const std::vector<TPoint> two = {{0, 0}, {5, 5}};
  EXPECT_EQ(QXSimplifyPoints(two, 100), two);
  EXPECT_TRUE(QXSimplifyPoints({}, 1).empty());
}

TEST(SimplifyCumulative, RoundsEndsAndLimits) {
  // A straight run collapses to its ends in the first round, even when no
  // reduction is asked for; repeated vertices merge.
  const std::vector<TPoint> line = {{0, 0}, {1, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
  EXPECT_EQ(QXSimplifyCumulative(line, 100), (std::vector<TPoint>{{0, 0}, {4, 0}}));
  // MaxPoints below 2 ends with the two ends; so does a huge outline whose
  // corners lie far apart (the rounds in between change nothing).
  const std::vector<TPoint> tri = {{0, 0}, {2000000000, 1}, {0, 2000000000}, {5, 5}};
  for (int maxPoints : {-5, 0, 1, 2}) {
    SCOPED_TRACE(maxPoints);
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = QXSimplifyCumulative(tri, maxPoints);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(r, (std::vector<TPoint>{{0, 0}, {5, 5}}));
  }
  // A closed square: its two side corners lie equally far from the
  // diagonal corner's chords, so they go in the same round.
  const std::vector<TPoint> sq = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
  EXPECT_EQ(QXSimplifyCumulative(sq, 5), sq);
  EXPECT_EQ(QXSimplifyCumulative(sq, 4), (std::vector<TPoint>{{0, 0}, {100, 100}, {0, 0}}));
}

// ---------------------------------------------------------------------------
// Staircase fitter

namespace {

struct StepInfo {
  int64_t mx, my;
  int code;
};

std::vector<StepInfo> StepsOf(const std::vector<TPoint>& v, bool closed) {
  std::vector<StepInfo> st;
  const size_t n = v.size(), e = closed ? n : n - 1;
  for (size_t i = 0; i < e; ++i) {
    const TPoint a = v[i], b = v[(i + 1) % n];
    const int dx = (b.X > a.X) - (b.X < a.X), dy = (b.Y > a.Y) - (b.Y < a.Y);
    const int len = std::abs(b.X - a.X) + std::abs(b.Y - a.Y);
    for (int k = 0; k < len; ++k)
      st.push_back({32LL * (a.X + dx * k) + 16 * dx, 32LL * (a.Y + dy * k) + 16 * dy, dx ? dx : 2 * dy});
  }
  return st;
}

// Checks a fit against its steps: vertices within half a pixel of step
// midpoints, in order, no
// opposite directions within a run, at most two directions and never two
// steps of the rarer one in a row, and every midpoint a run passes within
// half a pixel across its main direction of the run's edge.
void CheckFit(const std::vector<TPoint>& v, const std::vector<TPoint>& fit, bool closed) {
  const auto st = StepsOf(v, closed);
  ASSERT_GE(fit.size(), 2u);
  std::vector<size_t> at;
  size_t k = 0;
  for (const TPoint& p : fit) {
    // Within 15/32 pixel of a step's midpoint, straight across or along.
    auto near = [&](size_t i) {
      const int64_t dx = p.X - st[i].mx, dy = p.Y - st[i].my;
      return (dx == 0 && std::abs(dy) <= 15) || (dy == 0 && std::abs(dx) <= 15);
    };
    while (k < st.size() && !near(k)) ++k;
    ASSERT_LT(k, st.size()) << "a vertex off the centre line: " << p.X << "," << p.Y;
    at.push_back(k);
  }
  EXPECT_EQ(at.front(), 0u);
  EXPECT_EQ(at.back(), st.size() - 1);
  for (size_t r = 0; r + 1 < at.size(); ++r) {
    const size_t a = at[r], b = at[r + 1];
    ASSERT_LT(a, b);
    int count[5] = {0, 0, 0, 0, 0};
    for (size_t i = a + 1; i <= b; ++i) ++count[st[i].code + 2];
    EXPECT_FALSE(count[1] && count[3]) << "left and right in one run";
    EXPECT_FALSE(count[0] && count[4]) << "up and down in one run";
    const double ex = double(fit[r + 1].X) - fit[r].X, ey = double(fit[r + 1].Y) - fit[r].Y;
    const bool horizontal = std::abs(ex) >= std::abs(ey);
    for (size_t i = a + 1; i < b; ++i) {
      const double px = double(st[i].mx - fit[r].X), py = double(st[i].my - fit[r].Y);
      // Offset across the main direction from the edge's line.
      const double off = horizontal ? (ex == 0 ? py : py - ey * px / ex) : (ey == 0 ? px : px - ex * py / ey);
      EXPECT_LE(std::abs(off), 16.0 + 1e-9) << "run " << r << " step " << i;
    }
  }
}

std::vector<TPoint> Dedupe(const std::vector<TPoint>& pts) {
  std::vector<TPoint> out;
  for (const TPoint& p : pts)
    if (out.empty() || !(out.back() == p)) out.push_back(p);
  return out;
}

}  // namespace

TEST(FitStaircase, OneToTwoStaircaseIsOneEdge) {
  // Staircases of a straight digital line: one of the two directions
  // never comes twice in a row.
  for (int a : {1, 2, 3, 7}) {
    for (int b : {1, 2, 3, 7}) {
      if (a != 1 && b != 1) continue;
      SCOPED_TRACE(testing::Message() << a << ":" << b);
      // a steps right, b steps down, twenty times (vertices at the corners).
      std::vector<TPoint> v{{0, 0}};
      for (int i = 0; i < 20; ++i) {
        v.push_back({v.back().X + a, v.back().Y});
        v.push_back({v.back().X, v.back().Y + b});
      }
      std::vector<TPoint> fit;
      ASSERT_TRUE(QXFitStaircase(v, fit, false));
      EXPECT_EQ(fit.size(), 2u);
      CheckFit(v, fit, false);
    }
  }
  std::vector<TPoint> fit;
  // Too few steps, and an edge that is not a step.
  EXPECT_FALSE(QXFitStaircase(std::vector<TPoint>{{0, 0}, {1, 0}, {1, 1}}, fit));
  EXPECT_FALSE(QXFitStaircase(std::vector<TPoint>{{0, 0}, {5, 0}, {7, 3}, {0, 3}}, fit));
  EXPECT_TRUE(fit.empty());
}

TEST(FitStaircase, TracedOutlinesKeepTheRules) {
  std::mt19937 rng(5);
  for (int iter = 0; iter < 300; ++iter) {
    // A blob: a random ellipse-ish region with noise, traced.
    const int w = 10 + int(rng() % 60), h = 10 + int(rng() % 60);
    TQXMask m(w + 2, h + 2);
    QXMaskEllipse(m, 1, 1, w, h, qxsmReplace);
    for (int k = 0; k < 5; ++k) QXMaskRectangle(m, int(rng() % w), int(rng() % h), int(rng() % w), int(rng() % h), qxsmAdd);
    std::vector<TPoint> v = Dedupe(QXTraceRegionOutline(m, false));
    if (v.back() == v.front()) v.pop_back();  // the fitter closes by itself
    SCOPED_TRACE(testing::Message() << "iteration " << iter);
    std::vector<TPoint> fit;
    ASSERT_TRUE(QXFitStaircase(v, fit));
    CheckFit(v, fit, true);
    EXPECT_LT(fit.size(), StepsOf(v, true).size());
  }
}

// Coordinates far from the origin and runs over a thousand pixels long do
// not overflow the direction tests.
TEST(FitStaircase, LongRunsFarAway) {
  std::vector<TPoint> v{{50000000, 40000000}};
  for (int i = 0; i < 1500; ++i) {
    v.push_back({v.back().X + 3, v.back().Y});
    v.push_back({v.back().X, v.back().Y + 1});
  }
  std::vector<TPoint> fit;
  ASSERT_TRUE(QXFitStaircase(v, fit, false));
  EXPECT_EQ(fit.size(), 2u);
}

// ---------------------------------------------------------------------------
// The layer's operations

TEST(PolygonTools, PolygonFromEdge) {
  VectRig rig;
  rig.Image(20, 20);
  rig.vect.GetBitmap()->SetPixels(5, 5, TRGB{0, 0, 0});
  for (bool maxfilter : {false, true}) {
    SCOPED_TRACE(maxfilter);
    const int32_t h = rig.vect.CreatePolygonFromEdge(rig.ClientX(5), rig.ClientY(5), maxfilter, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(rig.vect.GetObjKind(h), qxkPOLYLINE);
    EXPECT_EQ(rig.Vertices(h), (std::vector<TPoint>{{5, 5}, {6, 5}, {6, 6}, {5, 6}, {5, 5}}));
  }
  // The white around it traces the image's border from the top-left corner
  // (the black pixel is a hole, not followed); tolerances past the range
  // are taken into it.
  const std::vector<TPoint> border = {{0, 0}, {20, 0}, {20, 20}, {0, 20}, {0, 0}};
  EXPECT_EQ(rig.Vertices(rig.vect.CreatePolygonFromEdge(rig.ClientX(0), rig.ClientY(0), false, 0)), border);
  const int32_t whole = rig.vect.CreatePolygonFromEdge(rig.ClientX(3), rig.ClientY(3), false, 999);
  EXPECT_EQ(rig.Vertices(whole), border);
  const int32_t count = rig.vect.GetObjectsCount();
  EXPECT_EQ(rig.vect.CreatePolygonFromEdge(rig.ClientX(0) - 50, rig.ClientY(0), false, 0), -1);
  EXPECT_EQ(rig.vect.GetObjectsCount(), count);
}

TEST(PolygonTools, PolygonsFromSelectionOneUndoStep) {
  VectRig rig;
  rig.Image(60, 60);
  rig.vect.SetObjAutoUndo(true);
  EXPECT_EQ(rig.vect.CreatePolygonsFromSelection(), 0);
  rig.vect.Select(2, 2, 10, 10);
  rig.vect.Select(20, 30, 40, 35, qxsmAdd);
  // Specks: single pixels make outlines of 4 corners; they count too.
  rig.vect.Select(50, 50, 50, 50, qxsmAdd);
  const int32_t undo = rig.vect.GetObjUndoCount();
  EXPECT_EQ(rig.vect.CreatePolygonsFromSelection(), 3);
  EXPECT_EQ(rig.vect.GetObjUndoCount(), undo + 1);
  ASSERT_EQ(rig.vect.GetObjectsCount(), 3);
  const int32_t h0 = rig.vect.GetObjFromIndex(0), h1 = rig.vect.GetObjFromIndex(1);
  EXPECT_EQ(rig.Vertices(h0), (std::vector<TPoint>{{2, 2}, {11, 2}, {11, 11}, {2, 11}, {2, 2}}));
  EXPECT_DOUBLE_EQ(rig.vect.GetPolylineArea(h1), 21.0 * 6);
  // One undo takes all of them back.
  rig.vect.ObjUndo();
  EXPECT_EQ(rig.vect.GetObjectsCount(), 0);
}

TEST(PolygonTools, ImageFromSelectedArea) {
  VectRig rig;
  rig.Image(40, 30, clRed);
  EXPECT_EQ(rig.vect.CreateImageFromSelectedArea(0, false), -1);
  EXPECT_EQ(rig.vect.GetObjectsCount(), 0);
  rig.vect.Select(5, 4, 14, 11);
  const int32_t h = rig.vect.CreateImageFromSelectedArea(0, false);
  ASSERT_GE(h, 0);
  EXPECT_EQ(rig.vect.GetObjKind(h), qxkBITMAP);
  EXPECT_EQ(rig.vect.GetObjRect(h), (TRect{5, 4, 14, 11}));
  TQXBitmap* b = rig.vect.GetObjBitmap(h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetWidth(), 10);
  EXPECT_EQ(b->GetHeight(), 8);
  EXPECT_TRUE(!b->HasAlphaChannel() || (b->GetAlphaChannel()->SyncFull(), b->GetAlphaChannel()->GetFull()));
  // An ellipse: the corners turn transparent, the middle stays.
  rig.vect.SelectEllipse(0, 0, 19, 19);
  const int32_t e = rig.vect.CreateImageFromSelectedArea(0, false);
  TQXBitmap* eb = rig.vect.GetObjBitmap(e);
  ASSERT_NE(eb, nullptr);
  ASSERT_TRUE(eb->HasAlphaChannel());
  EXPECT_EQ(eb->GetAlpha(0, 0), 0);
  EXPECT_EQ(eb->GetAlpha(19, 19), 0);
  EXPECT_EQ(eb->GetAlpha(10, 10), 255);
  EXPECT_EQ(eb->GetPixels(10, 10).r, 255);
}

TEST(PolygonTools, SimplifyAndJaggedEdgesOnObjects) {
  VectRig rig;
  rig.Image(100, 100);
  const int32_t box = rig.vect.AddNewObject(qxkBOX, TRect{1, 1, 5, 5}, clRed, false);
  rig.vect.SimplifyPolygon(box, 1);  // other kinds: nothing
  EXPECT_FALSE(rig.vect.RemovePolygonJaggedEdges(box));
  EXPECT_THROW(rig.vect.SimplifyPolygon(9999, 3), EQXException);
  const int32_t h = rig.vect.AddNewObject(false);
  rig.vect.SetObjKind(h, qxkPOLYLINE);
  const std::vector<TPoint> three = {{0, 0}, {4, 0}, {4, 4}};
  rig.vect.SetObjPolylinePoints(h, three);
  EXPECT_FALSE(rig.vect.RemovePolygonJaggedEdges(h));
  EXPECT_EQ(rig.Vertices(h), three);
  // A staircase outline (a right triangle with a 1:1 stepped side): the
  // steps become one straight edge.
  std::vector<TPoint> stairs{{0, 0}};
  for (int i = 0; i < 30; ++i) {
    stairs.push_back({stairs.back().X + 1, stairs.back().Y});
    stairs.push_back({stairs.back().X, stairs.back().Y + 1});
  }
  stairs.push_back({0, 30});
  stairs.push_back({0, 0});
  rig.vect.SetObjPolylinePoints(h, stairs);
  const int32_t n = rig.vect.GetObjPolylinePointsCount(h);
  ASSERT_TRUE(rig.vect.RemovePolygonJaggedEdges(h));
  EXPECT_LE(rig.vect.GetObjPolylinePointsCount(h), 8);
  EXPECT_LT(rig.vect.GetObjPolylinePointsCount(h), n);
  // Simplify: at most MaxPoints remain, ends kept.
  rig.vect.SetObjPolylinePoints(h, stairs);
  rig.vect.SimplifyPolygon(h, 4);
  const auto v = rig.Vertices(h);
  EXPECT_LE(v.size(), 4u);
  EXPECT_EQ(v.front(), (TPoint{0, 0}));
  EXPECT_EQ(v.back(), (TPoint{0, 0}));
}

// ---------------------------------------------------------------------------
// Selection measures

TEST(SelectionMeasures, LengthWithSeparatorAndTracking) {
  VectRig rig;
  rig.Image(200, 200);
  EXPECT_EQ(rig.vect.GetSelectionLen(), 0);
  EXPECT_EQ(rig.vect.GetSelectionArea(), 0);
  // Nothing selected: no centroid to divide by zero for.
  EXPECT_EQ(rig.vect.GetSelectionCentroid(), (TPoint{0, 0}));
  const std::vector<TPoint> a = {{10, 10}, {40, 10}, {40, 50}};  // closed: 30 + 40 + 50
  const std::vector<TPoint> b = {{100, 100}, {110, 100}, {110, 110}, {100, 110}};  // 40
  rig.vect.SelectPolygon(a);
  rig.vect.SelectPolygon(b, qxsmAdd);
  const auto& pts = rig.vect.GetPolySelPoints();
  ASSERT_EQ(pts.size(), 8u);
  EXPECT_EQ(pts[3].X, 1048575);
  EXPECT_DOUBLE_EQ(rig.vect.GetSelectionLen(), 120 + 40);
  EXPECT_DOUBLE_EQ(rig.vect.GetSelectionArea(), 600 + 100);
  EXPECT_EQ(rig.vect.GetSelectionCentroid(), (TPoint{30, 23}));
  // A subtraction leaves the polygons behind: the mask's pixels count.
  rig.vect.Select(0, 0, 199, 199, qxsmSubtract);
  rig.vect.Select(0, 0, 9, 4, qxsmAdd);
  EXPECT_TRUE(rig.vect.GetPolySelPoints().empty());
  EXPECT_DOUBLE_EQ(rig.vect.GetSelectionArea(), 50);
  EXPECT_EQ(rig.vect.GetSelectionCentroid(), (TPoint{6, 3}));  // mean (4.5, 2) plus 1, rounded to even
  // Units: 254 dpi in millimetres, 0.1 mm a pixel.
  rig.vect.IO().Params().SetDpiX(254);
  rig.vect.IO().Params().SetDpiY(254);
  rig.vect.SetMUnit(qxuMillimeters);
  EXPECT_NEAR(rig.vect.GetSelectionArea(), 0.5, 1e-12);
}

TEST(SelectionMeasures, AreaAndCentroidAgainstShapely) {
  if (!PythonHas("shapely")) GTEST_SKIP() << "python3-shapely is not installed";
  VectRig rig;
  rig.Image(400, 400);
  std::mt19937 rng(2);
  std::ostringstream in;
  std::vector<std::vector<TPoint>> polys;
  for (int c = 0; c < 200; ++c) {
    // A star-shaped polygon around a centre: simple, never self-crossing.
    const int n = 3 + int(rng() % 12);
    const double cx = 100 + rng() % 200, cy = 100 + rng() % 200;
    std::vector<TPoint> p;
    for (int i = 0; i < n; ++i) {
      const double ang = 2 * M_PI * (i + (rng() % 100) / 200.0) / n, r = 10 + rng() % 90;
      p.push_back({int(std::lround(cx + r * std::cos(ang))), int(std::lround(cy + r * std::sin(ang)))});
    }
    polys.push_back(p);
    in << "polygon";
    for (const TPoint& v : p) in << ' ' << v.X << ' ' << v.Y;
    in << '\n';
  }
  const auto lines = Oracle(in.str());
  ASSERT_EQ(lines.size(), polys.size());
  for (size_t c = 0; c < polys.size(); ++c) {
    SCOPED_TRACE(testing::Message() << "case " << c << ": " << lines[c]);
    rig.vect.SelectPolygon(polys[c]);
    std::istringstream s(lines[c]);
    double area, x, y;
    s >> area >> x >> y;
    EXPECT_NEAR(rig.vect.GetSelectionArea(), area, 1e-9 * area);
    if (area > 0) {
      EXPECT_EQ(rig.vect.GetSelectionCentroid(), (TPoint{int(std::trunc(x)), int(std::trunc(y))}));
    }
  }
}

// The measuring modes show the selection's measure in the hint while the
// pointer moves, the polygon being drawn measured up to the pointer.
TEST(SelectionMeasures, HintOfTheMeasuringModes) {
  VectRig rig;
  rig.Image(200, 200);
  rig.vect.SetMouseInteractVt(QXMouseInteract(miArea));
  TQXMouseInteract poly;
  poly.Include(miSelectPolygon);
  rig.vect.SetMouseInteractGeneral(poly);
  EXPECT_TRUE(rig.vect.GetMeasureHintShown());
  rig.vect.SelectPolygon(std::vector<TPoint>{{10, 10}, {40, 10}, {40, 50}});
  rig.vect.MouseMove(0, rig.ClientX(100), rig.ClientY(100));
  EXPECT_EQ(rig.vect.GetMeasureHintText(), u"600.00 pixels\u00B2");
  // A polygon being drawn, in the length mode: 30 + 40 so far, then 50 to
  // the pointer at (10, 50) (the tracking segment).
  rig.vect.SetMouseInteractVt(QXMouseInteract(miLineLen));
  rig.vect.SetMouseInteractGeneral(poly);
  for (TPoint p : {TPoint{10, 10}, TPoint{40, 10}, TPoint{40, 50}}) {
    rig.vect.MouseDown(TMouseButton::mbLeft, 0, rig.ClientX(p.X), rig.ClientY(p.Y));
    rig.vect.MouseUp(TMouseButton::mbLeft, 0, rig.ClientX(p.X), rig.ClientY(p.Y));
  }
  ASSERT_TRUE(rig.vect.GetPolySelDrawing());
  rig.vect.MouseMove(0, rig.ClientX(10), rig.ClientY(50));
  EXPECT_DOUBLE_EQ(rig.vect.GetSelectionLen(), 30 + 40 + 30);
  EXPECT_EQ(rig.vect.GetMeasureHintText(), u"100.00 pixels");
  rig.vect.SetMeasureTrack(false);
  EXPECT_DOUBLE_EQ(rig.vect.GetSelectionLen(), 70);
}
