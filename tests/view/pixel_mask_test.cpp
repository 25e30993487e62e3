// The pixel mask, its shapes, the colour seed fill and the outline tracers.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <deque>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <cmath>
#include <memory>

#include "bitmap/bitmap.h"
#include "grid_trace_reference.h"
#include "view/pixel_mask.h"

using qx::TPoint;

namespace {

std::vector<TPoint> Dedupe(const std::vector<TPoint>& pts) {
  std::vector<TPoint> out;
  for (const TPoint& p : pts)
    if (out.empty() || !(out.back() == p)) out.push_back(p);
  return out;
}

// Twice the signed area of the closed outline.
int64_t TwiceArea(const std::vector<TPoint>& pts) {
  int64_t s = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    const TPoint a = pts[i], b = pts[(i + 1) % pts.size()];
    s += int64_t(a.X) * b.Y - int64_t(b.X) * a.Y;
  }
  return s;
}

TQXMask RandomMask(std::mt19937& rng, int w, int h, double density) {
  TQXMask m(w, h);
  std::bernoulli_distribution on(density);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (on(rng)) m.SetPixel(x, y, true);
  return m;
}

// Splits a traced list at its separators.
std::vector<std::vector<TPoint>> SplitOutlines(const std::vector<TPoint>& list) {
  std::vector<std::vector<TPoint>> out;
  for (const TPoint& p : list) {
    if (p.X == kQXOutlineSeparator) out.emplace_back();
    else out.back().push_back(p);
  }
  return out;
}

}  // namespace

TEST(PixelMask, SpansBoundsAndPointTest) {
  TQXMask m(20, 3);
  EXPECT_TRUE(m.IsEmpty());
  m.SetSpan(1, 3, 17, true);  // crosses whole bytes and partial ends
  m.SetSpan(1, -5, 0, true);  // clipped
  m.SetSpan(5, 0, 3, true);   // outside: nothing
  EXPECT_EQ(m.Count(), 16);
  EXPECT_EQ((std::array{m.X1(), m.Y1(), m.X2(), m.Y2()}), (std::array{0, 1, 17, 1}));
  EXPECT_TRUE(m.IsPointInside(17, 1));
  EXPECT_FALSE(m.IsPointInside(18, 1));
  EXPECT_FALSE(m.IsPointInside(-1, 1));
  EXPECT_FALSE(m.IsPointInside(20, 1));
  m.SetSpan(1, 0, 9, false);
  m.RecomputeBounds();
  EXPECT_EQ((std::array<int64_t, 3>{m.X1(), m.X2(), m.Count()}), (std::array<int64_t, 3>{10, 17, 8}));
}

TEST(PixelMask, ShapesAndModes) {
  TQXMask m(40, 30);
  QXMaskRectangle(m, 12, 8, 3, 2, qxsmReplace);  // corners in any order
  EXPECT_EQ(m.Count(), 10 * 7);
  QXMaskRectangle(m, 20, 20, 21, 21, qxsmAdd);
  EXPECT_EQ(m.Count(), 74);
  QXMaskRectangle(m, 0, 0, 39, 8, qxsmSubtract);  // bounds shrink with it
  EXPECT_EQ((std::array{m.X1(), m.Y1(), m.X2(), m.Y2()}), (std::array{20, 20, 21, 21}));
  // An ellipse over a 10 x 10 box: symmetric, touching the box's sides.
  QXMaskEllipse(m, 0, 0, 9, 9, qxsmReplace);
  EXPECT_EQ((std::array{m.X1(), m.Y1(), m.X2(), m.Y2()}), (std::array{0, 0, 9, 9}));
  EXPECT_FALSE(m.IsPointInside(0, 0));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_EQ(m.IsPointInside(x, y), m.IsPointInside(9 - x, y));
      EXPECT_EQ(m.IsPointInside(x, y), m.IsPointInside(y, x));
    }
  // A polygon's vertices stand for pixel centres: a square through pixels
  // 2 and 6 covers 2..5 (the far edges are not in).
  const TPoint sq[] = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
  QXMaskPolygon(m, sq, qxsmReplace);
  EXPECT_EQ(m.Count(), 16);
  EXPECT_EQ((std::array{m.X1(), m.Y1(), m.X2(), m.Y2()}), (std::array{2, 2, 5, 5}));
  // Degenerate polygons select nothing; shapes outside the mask are clipped.
  const TPoint line[] = {{0, 0}, {10, 10}, {20, 20}};
  QXMaskPolygon(m, line, qxsmReplace);
  EXPECT_TRUE(m.IsEmpty());
  QXMaskRectangle(m, -100, -100, 1000, 1000, qxsmReplace);
  EXPECT_EQ(m.Count(), 40 * 30);
}

// ---------------------------------------------------------------------------
// Tracing

TEST(RegionTrace, SinglePixelAndHole) {
  TQXMask m(20, 20);
  m.SetPixel(5, 5, true);
  // The chain closes on its start.
  const std::vector<TPoint> square = {{5, 5}, {6, 5}, {6, 6}, {5, 6}, {5, 5}};
  EXPECT_EQ(Dedupe(QXTraceRegionOutline(m, false)), square);
  EXPECT_EQ(Dedupe(QXTraceRegionOutline(m, true)), square);
  // A ring: only the outer outline is followed.
  TQXMask ring(20, 20);
  QXMaskRectangle(ring, 3, 4, 12, 10, qxsmReplace);
  QXMaskRectangle(ring, 5, 6, 9, 8, qxsmSubtract);
  const std::vector<TPoint> outer = {{3, 4}, {13, 4}, {13, 11}, {3, 11}, {3, 4}};
  EXPECT_EQ(Dedupe(QXTraceRegionOutline(ring, false)), outer);
  EXPECT_TRUE(QXTraceRegionOutline(TQXMask(5, 5), false).empty());
}

// The lean tracer gives exactly the points the stored-grid tracer gives,
// from the same start, in the same order, on masks of every kind: sparse
// specks, dense blobs, diagonal touches, with and without dilation.
TEST(RegionTrace, MatchesStoredGridTracer) {
  std::mt19937 rng(31);
  for (int iter = 0; iter < 3000; ++iter) {
    const int w = 1 + int(rng() % 24), h = 1 + int(rng() % 24);
    const double density = std::uniform_real_distribution<double>(0.05, 0.95)(rng);
    TQXMask m = RandomMask(rng, w, h, density);
    // Shift the region away from the origin now and then.
    if (iter % 3 == 0) {
      TQXMask big(w + 7, h + 5);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (m.Get(x, y)) big.SetPixel(x + 7, y + 5, true);
      m = big;
    }
    const bool dilate = iter % 2 == 1;
    SCOPED_TRACE(testing::Message() << "iteration " << iter << " " << w << "x" << h << " dilate " << dilate);
    ASSERT_EQ(QXTraceRegionOutline(m, dilate), GridTraceReference(m, dilate));
  }
}

// Every traced outline encloses its group of pixels and the holes inside
// it: twice its shoelace area is twice the group's pixels plus the pixels
// not in the group that no 4-connected path joins to the outside.
TEST(MaskTrace, OutlineAreaIsGroupPlusHoles) {
  std::mt19937 rng(7);
  int outlines = 0;
  for (int iter = 0; iter < 2000; ++iter) {
    const int w = 1 + int(rng() % 20), h = 1 + int(rng() % 20);
    const TQXMask m = RandomMask(rng, w, h, std::uniform_real_distribution<double>(0.1, 0.9)(rng));
    const auto list = QXTraceMaskOutlines(m);
    // Label the 4-connected groups in the same order the tracer finds them.
    std::vector<int> label(size_t(w) * h, -1);
    int groups = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (!m.Get(x, y) || label[size_t(y) * w + x] >= 0) continue;
        std::deque<TPoint> q{{x, y}};
        label[size_t(y) * w + x] = groups;
        while (!q.empty()) {
          const TPoint p = q.front();
          q.pop_front();
          for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
            const int nx = p.X + dx, ny = p.Y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || !m.Get(nx, ny) || label[size_t(ny) * w + nx] >= 0) continue;
            label[size_t(ny) * w + nx] = groups;
            q.push_back({nx, ny});
          }
        }
        ++groups;
      }
    const auto outlinesOf = SplitOutlines(list);
    SCOPED_TRACE(testing::Message() << "iteration " << iter << " " << w << "x" << h);
    ASSERT_EQ(int(outlinesOf.size()), groups);
    for (int gi = 0; gi < groups; ++gi) {
      // Outside the group: flood from a one-pixel frame around the mask.
      const int W = w + 2, H = h + 2;
      std::vector<uint8_t> out(size_t(W) * H, 0);
      auto inGroup = [&](int x, int y) {
        return x >= 1 && y >= 1 && x <= w && y <= h && label[size_t(y - 1) * w + (x - 1)] == gi;
      };
      std::deque<TPoint> q{{0, 0}};
      out[0] = 1;
      while (!q.empty()) {
        const TPoint p = q.front();
        q.pop_front();
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int nx = p.X + dx, ny = p.Y + dy;
          if (nx < 0 || ny < 0 || nx >= W || ny >= H || out[size_t(ny) * W + nx] || inGroup(nx, ny)) continue;
          out[size_t(ny) * W + nx] = 1;
          q.push_back({nx, ny});
        }
      }
      int64_t enclosed = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) enclosed += !out[size_t(y) * W + x];
      const std::vector<TPoint> o = Dedupe(outlinesOf[size_t(gi)]);
      SCOPED_TRACE(testing::Message() << "group " << gi);
      EXPECT_EQ(std::abs(TwiceArea(o)), 2 * enclosed);
      ++outlines;
    }
  }
  EXPECT_GT(outlines, 2000);
}

TEST(MaskTrace, TwoRectanglesGiveTwoOutlines) {
  TQXMask m(50, 50);
  QXMaskRectangle(m, 2, 2, 10, 10, qxsmReplace);
  QXMaskRectangle(m, 20, 30, 40, 35, qxsmAdd);
  const auto o = SplitOutlines(QXTraceMaskOutlines(m));
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(Dedupe(o[0]), (std::vector<TPoint>{{2, 2}, {11, 2}, {11, 11}, {2, 11}, {2, 2}}));
  EXPECT_EQ(Dedupe(o[1]), (std::vector<TPoint>{{20, 30}, {41, 30}, {41, 36}, {20, 36}, {20, 30}}));
  EXPECT_TRUE(QXTraceMaskOutlines(TQXMask(4, 4)).empty());
}

// ---------------------------------------------------------------------------
// Seed fill

namespace {

// The region by a plain breadth-first search, for comparison.
TQXMask BfsRegion(TQXBitmap& b, int sx, int sy, int tol) {
  TQXMask m(b.GetWidth(), b.GetHeight());
  const TRGB s = b.GetPixels(sx, sy);
  auto near = [&](int x, int y) {
    const TRGB c = b.GetPixels(x, y);
    return std::abs(c.r - s.r) <= tol && std::abs(c.g - s.g) <= tol && std::abs(c.b - s.b) <= tol;
  };
  std::deque<TPoint> q{{sx, sy}};
  m.SetPixel(sx, sy, true);
  while (!q.empty()) {
    const TPoint p = q.front();
    q.pop_front();
    for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
      const int nx = p.X + dx, ny = p.Y + dy;
      if (nx < 0 || ny < 0 || nx >= b.GetWidth() || ny >= b.GetHeight() || m.Get(nx, ny) || !near(nx, ny)) continue;
      m.SetPixel(nx, ny, true);
      q.push_back({nx, ny});
    }
  }
  return m;
}

bool SameBits(const TQXMask& a, const TQXMask& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.Get(x, y) != b.Get(x, y)) return false;
  return true;
}

}  // namespace

TEST(SeedFill, AgreesWithBreadthFirstSearch) {
  std::mt19937 rng(3);
  for (int iter = 0; iter < 300; ++iter) {
    const int w = 1 + int(rng() % 40), h = 1 + int(rng() % 40);
    TQXBitmap b(w, h, qx24RGB);
    // Few grey levels, so regions have many shapes.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t v = uint8_t((rng() % 4) * 40);
        b.SetPixels(x, y, TRGB{v, v, v});
      }
    const int sx = int(rng() % w), sy = int(rng() % h), tol = int(rng() % 90);
    TQXMask got;
    const int64_t n = QXSeedFill(b, sx, sy, tol, got);
    const TQXMask want = BfsRegion(b, sx, sy, tol);
    SCOPED_TRACE(testing::Message() << "iteration " << iter);
    ASSERT_TRUE(SameBits(got, want));
    EXPECT_EQ(n, want.Count());
    EXPECT_EQ((std::array{got.X1(), got.Y1(), got.X2(), got.Y2()}),
              (std::array{want.X1(), want.Y1(), want.X2(), want.Y2()}));
  }
}

// A maze of one-pixel corridors leaves thousands of spans waiting at once:
// none may be dropped. Tolerances below 0 count as 0, above 255 as 255;
// a seed outside the image gives -1.
TEST(SeedFill, DeepRegionsToleranceAndOutside) {
  const int w = 601, h = 601;
  TQXBitmap b(w, h, qx8g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Vertical corridors joined alternately at the top and the bottom
      // (a serpentine), plus a comb of teeth along each corridor.
      const bool wall = (x % 2 == 1) && !((x / 2) % 2 == 0 ? y == h - 1 : y == 0) && !(y % 2 == 0 && x % 4 == 1);
      b.SetPixels_qx8(x, y, wall ? 200 : 10);
    }
  TQXMask got;
  const int64_t n = QXSeedFill(b, 0, 0, -7, got);
  EXPECT_EQ(n, BfsRegion(b, 0, 0, 0).Count());
  EXPECT_TRUE(SameBits(got, BfsRegion(b, 0, 0, 0)));
  EXPECT_EQ(QXSeedFill(b, 0, 0, 1000, got), int64_t(w) * h);
  EXPECT_EQ(QXSeedFill(b, -1, 0, 10, got), -1);
  EXPECT_EQ(QXSeedFill(b, 0, h, 10, got), -1);
  EXPECT_TRUE(got.IsEmpty());
}

// ---------------------------------------------------------------------------
// Against the oracles: OpenCV's flood fill, cairo's polygon fill.

namespace {

std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
bool PythonHas(const std::string& module) {
  return std::system((Python() + " -c 'import " + module + "' >/dev/null 2>&1").c_str()) == 0;
}

// Runs the oracle on the cases; one mask (rows of 0/1) per case.
std::vector<std::vector<std::string>> MaskOracle(const std::string& input) {
  char path[] = "/tmp/qx_mask_oracle_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  std::ofstream(path) << input;
  std::string out;
  if (FILE* p = popen((Python() + " " + QX_SOURCE_DIR + "/tests/view/mask_oracle.py < " + path).c_str(), "r")) {
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  unlink(path);
  std::vector<std::vector<std::string>> masks(1);
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    if (l == "end") masks.emplace_back();
    else masks.back().push_back(l);
  }
  masks.pop_back();
  return masks;
}

void WritePpm(TQXBitmap& b, const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << b.GetWidth() << ' ' << b.GetHeight() << "\n255\n";
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x) {
      const TRGB c = b.GetPixels(x, y);
      f.put(char(c.r)).put(char(c.g)).put(char(c.b));
    }
}

}  // namespace

TEST(SeedFillOracle, AgreesWithOpenCvFloodFill) {
  if (!PythonHas("cv2")) GTEST_SKIP() << "python3-opencv is not installed";
  std::mt19937 rng(17);
  std::ostringstream cases;
  struct Case {
    int sx, sy, tol;
  };
  std::vector<Case> list;
  std::vector<std::unique_ptr<TQXBitmap>> images;
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    const int w = 20 + int(rng() % 50), h = 20 + int(rng() % 50);
    auto b = std::make_unique<TQXBitmap>(w, h, qx24RGB);
    // Smooth colour fields with noise, so tolerances matter per channel.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        b->SetPixels(x, y, TRGB{uint8_t((x * 5 + rng() % 30) & 255), uint8_t((y * 4 + rng() % 30) & 255),
                                uint8_t(((x + y) * 3 + rng() % 30) & 255)});
    char path[] = "/tmp/qx_flood_XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    WritePpm(*b, path);
    const Case c{int(rng() % w), int(rng() % h), int(rng() % 60)};
    cases << "flood " << path << ' ' << w << ' ' << h << ' ' << c.sx << ' ' << c.sy << ' ' << c.tol << '\n';
    list.push_back(c);
    images.push_back(std::move(b));
    paths.push_back(path);
  }
  const auto masks = MaskOracle(cases.str());
  for (const auto& p : paths) unlink(p.c_str());
  ASSERT_EQ(masks.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    TQXMask got;
    QXSeedFill(*images[i], list[i].sx, list[i].sy, list[i].tol, got);
    ASSERT_EQ(int(masks[i].size()), got.Height());
    int64_t differ = 0;
    for (int y = 0; y < got.Height(); ++y)
      for (int x = 0; x < got.Width(); ++x) differ += got.Get(x, y) != (masks[i][size_t(y)][size_t(x)] == '1');
    EXPECT_EQ(differ, 0);
  }
}

TEST(PolygonMaskOracle, AgreesWithCairoFill) {
  if (!PythonHas("cairo")) GTEST_SKIP() << "python3-cairo is not installed";
  std::mt19937 rng(23);
  std::ostringstream cases;
  std::vector<std::vector<TPoint>> polys;
  const int w = 160, h = 120;
  for (int i = 0; i < 60; ++i) {
    std::vector<TPoint> p;
    const int n = 3 + int(rng() % 25);
    if (i % 2) {
      // Star-shaped around a centre.
      const double cx = 40 + rng() % 80, cy = 30 + rng() % 60;
      for (int k = 0; k < n; ++k) {
        const double a = 2 * M_PI * k / n, r = 5 + rng() % 60;
        p.push_back({int(std::lround(cx + r * std::cos(a))), int(std::lround(cy + r * std::sin(a)))});
      }
    } else {
      // A freehand scribble that crosses itself, partly off the mask.
      for (int k = 0; k < n; ++k) p.push_back({int(rng() % (w + 40)) - 20, int(rng() % (h + 40)) - 20});
    }
    polys.push_back(p);
    cases << "fill " << w << ' ' << h;
    for (const TPoint& v : p) cases << ' ' << v.X << ' ' << v.Y;
    cases << '\n';
  }
  const auto masks = MaskOracle(cases.str());
  ASSERT_EQ(masks.size(), polys.size());
  // Where the two disagree, the exact even-odd test of the pixel's centre
  // decides (cairo's aliased mode also fills slivers thinner than a pixel
  // whose centres lie outside); a centre exactly on an edge is a tie
  // either may take.
  auto exact = [](const std::vector<TPoint>& p, int x, int y, bool& tie) {
    bool inside = false;
    tie = false;
    for (size_t k = 0; k < p.size(); ++k) {
      const TPoint a = p[k], b = p[(k + 1) % p.size()];
      const int64_t cross = int64_t(b.X - a.X) * (y - a.Y) - int64_t(b.Y - a.Y) * (x - a.X);
      if (cross == 0 && x >= std::min(a.X, b.X) && x <= std::max(a.X, b.X) && y >= std::min(a.Y, b.Y) &&
          y <= std::max(a.Y, b.Y))
        tie = true;
      if ((a.Y > y) != (b.Y > y)) {
        // x lies left of the edge's crossing of row y.
        const int64_t lhs = int64_t(x - a.X) * (b.Y - a.Y), rhs = int64_t(y - a.Y) * (b.X - a.X);
        if ((b.Y > a.Y) ? lhs < rhs : lhs > rhs) inside = !inside;
      }
    }
    return inside;
  };
  int64_t allBoth = 0, allEither = 0, disagree = 0;
  double worst = 1;
  for (size_t i = 0; i < polys.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    TQXMask m(w, h);
    QXMaskPolygon(m, polys[i], qxsmReplace);
    int64_t both = 0, either = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool a = m.Get(x, y), b = masks[i][size_t(y)][size_t(x)] == '1';
        both += a && b;
        either += a || b;
        if (a == b) continue;
        ++disagree;
        bool tie;
        const bool want = exact(polys[i], x, y, tie);
        if (!tie) {
          EXPECT_EQ(a, want) << "pixel " << x << "," << y;
        }
      }
    allBoth += both;
    allEither += either;
    if (either) worst = std::min(worst, double(both) / double(either));
  }
  EXPECT_GE(double(allBoth) / double(allEither), 0.99);
  std::printf("polygon fill against cairo: IoU %.5f overall, %.5f at worst, %lld pixels differ\n",
              double(allBoth) / double(allEither), worst, static_cast<long long>(disagree));
}
