// Whole frames drawn in bands on several threads must be the frames one
// thread draws, pixel for pixel, and leave the objects' drawn bounds and
// points as one thread does: every kind, shadows, transparency, blends,
// texts, objects across every seam, several zooms, band counts and pools.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/logfont.h"
#include "vect/banded_draw.h"
#include "vect/quorvex_vect.h"
#include "vect_test_util.h"

using qx::TPoint;
using qx::TRect;

namespace {

TEST(BandRects, CutTheRowsIntoTouchingBandsOfNearlyEqualHeight) {
  struct Case {
    TRect area;
    int count, minRows;
    std::vector<std::pair<int, int>> rows;  // top, bottom of each band
  };
  const Case cases[] = {
      {{0, 0, 50, 100}, 4, 16, {{0, 25}, {25, 50}, {50, 75}, {75, 100}}},
      {{3, 10, 9, 17}, 3, 1, {{10, 12}, {12, 14}, {14, 17}}},
      {{0, 0, 10, 40}, 8, 16, {{0, 20}, {20, 40}}},  // no band lower than 16 rows
      {{0, 0, 10, 10}, 4, 16, {{0, 10}}},
      {{0, 5, 10, 5}, 4, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.area.Top << ".." << c.area.Bottom << " in " << c.count);
    const std::vector<TRect> b = QXBandRects(c.area, c.count, c.minRows);
    ASSERT_EQ(b.size(), c.rows.size());
    for (size_t i = 0; i < b.size(); ++i) {
      EXPECT_EQ(b[i].Top, c.rows[i].first);
      EXPECT_EQ(b[i].Bottom, c.rows[i].second);
      EXPECT_EQ(b[i].Left, c.area.Left);
      EXPECT_EQ(b[i].Right, c.area.Right);
    }
  }
}

TEST(BandRects, ObjectsGoToTheBandsTheirRowsMeetAndTheNearestWhenOutside) {
  const std::vector<TRect> bands = QXBandRects(TRect{0, 0, 10, 90}, 3, 1);  // 0..30, 30..60, 60..90
  struct Case {
    int64_t top, bottom;
    int first, last;
  };
  const Case cases[] = {
      {0, 1, 0, 0},     {29, 30, 0, 0},   {29, 31, 0, 1},   {30, 31, 1, 1},  {10, 80, 0, 2},
      {-50, -10, 0, 0}, {-50, 35, 0, 1},  {95, 200, 2, 2},  {59, 500, 1, 2}, {-5, -5, 0, 0},
      {INT64_MIN / 2, INT64_MAX / 2, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rows " << c.top << ".." << c.bottom);
    int first = -1, last = -1;
    QXBandSpan(bands, c.top, c.bottom, first, last);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
  }
}

TEST(BandPool, RunsEveryTaskOnceAndReportsTheFirstFailureAfterTheRest) {
  for (const int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    TQXVBandPool pool(threads);
    EXPECT_EQ(pool.Threads(), threads);
    for (int round = 0; round < 50; ++round) {
      std::vector<std::atomic<int>> hits(37);
      pool.Run(37, [&](int i) { hits[size_t(i)].fetch_add(1); });
      for (const auto& h : hits) ASSERT_EQ(h.load(), 1);
    }
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.Run(9,
                          [&](int i) {
                            ran.fetch_add(1);
                            if (i == 3) throw std::runtime_error("band 3");
                          }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 9);
    // Still usable after a failure.
    std::atomic<int> after{0};
    pool.Run(5, [&](int) { after.fetch_add(1); });
    EXPECT_EQ(after.load(), 5);
  }
}

// A layer over a patterned 700 x 520 image in a 480 x 360 client area,
// with a few hundred objects of every kind, styles and sizes from a seeded
// generator (many of them across any seam), and a handful placed on
// purpose: a long zigzag and a self-crossing stroke through every band, a
// wide line, a tall ellipse and text on a curve.
struct Scene {
  TQXOffscreenHost host{480, 360, 0, 17};
  TQuorvexVect v;
  std::vector<int32_t> objs;
  std::unique_ptr<TQXBitmap> image = PatternedPicture(14, 11);

  explicit Scene(bool anchored) {
    QXTestPatternedLayer(host, v, 700, 520, anchored);
    v.LockUpdate();
    std::mt19937 rng(7);
    auto rnd = [&](int n) { return int(rng() % uint32_t(n)); };
    auto add = [&](TQXVObjectKind k, int x1, int y1, int x2, int y2, TColor c) {
      objs.push_back(v.AddNewObject(k, TRect{x1, y1, x2, y2}, c, false));
      return objs.back();
    };
    const TQXVObjectKind kinds[] = {qxkLINE, qxkBOX,    qxkELLIPSE, qxkARC,      qxkPOLYLINE,
                                    qxkBOX,  qxkTEXT,   qxkRULER,   qxkANGLE,    qxkLINE,
                                    qxkELLIPSE, qxkPOLYLINE, qxkLINELABEL};
    const TPenStyle pens[] = {TPenStyle::psSolid, TPenStyle::psSolid,       TPenStyle::psDash,
                              TPenStyle::psDot,   TPenStyle::psInsideFrame, TPenStyle::psClear};
    const TBrushStyle brushes[] = {TBrushStyle::bsSolid, TBrushStyle::bsClear, TBrushStyle::bsSolid,
                                   TBrushStyle::bsFDiagonal, TBrushStyle::bsCross};
    for (int i = 0; i < 260; ++i) {
      // Memos, images, shadows, blends, highlighters and transparent texts
      // are drawn between bands: they come in runs of ten among runs of
      // ninety that leave batches for the bands.
      const bool between = i % 100 >= 90;
      const TQXVObjectKind k = i % 100 == 95 ? qxkMEMO : (i % 100 == 92 ? qxkBITMAP : kinds[i % std::size(kinds)]);
      const int x = rnd(680) - 10, y = rnd(500) - 10, w = 4 + rnd(k == qxkMEMO ? 90 : 180), hh = 4 + rnd(150);
      const TColor col = TColor(rng() & 0xFFFFFF);
      const int32_t h = add(k, x, y, x + w, y + hh, col);
      v.SetObjPenWidth(h, 1 + rnd(6));
      v.SetObjPenStyle(h, pens[rnd(int(std::size(pens)))]);
      v.SetObjBrushStyle(h, brushes[rnd(int(std::size(brushes)))]);
      v.SetObjBrushColor(h, TColor(rng() & 0xFFFFFF));
      // Transparent texts are composed through the cache, other kinds drawn
      // straight with a translucent pen and brush.
      if (rnd(4) == 0 && (k != qxkTEXT || between)) v.SetObjTransparency(h, 60 + rnd(180));
      switch (k) {
        case qxkLINE:
          v.SetObjBeginShape(h, rnd(2) ? qxsInArrow : qxsNone);
          v.SetObjEndShape(h, rnd(2) ? qxsOutArrow : qxsInArrow);
          break;
        case qxkARC:
          v.SetObjArcStartingAngle(h, rnd(60) / 10.0);
          v.SetObjArcEndingAngle(h, rnd(60) / 10.0);
          break;
        case qxkPOLYLINE: {
          std::vector<TPoint> pts;
          for (int n = 3 + rnd(8); n > 0; --n) pts.push_back({x + rnd(w + 1), y + rnd(hh + 1)});
          v.SetObjPolylinePoints(h, pts);
          v.SetObjPolylineClosed(h, rnd(2) == 0);
          break;
        }
        case qxkBITMAP:
          v.SetObjBitmap(h, image.get());
          v.SetObjBitmapBorder(h, rnd(2) == 0);
          break;
        case qxkTEXT:
        case qxkMEMO:
        case qxkLINELABEL:
          v.SetObjText(h, k == qxkMEMO ? u"memo text\nover lines" : u"Quill: ÅÉ text");
          if (k == qxkTEXT && rnd(3) == 0) {
            TLogFont lf = qx::MakeLogFont(u"Arial", 14 + rnd(20));
            lf.lfEscapement = rnd(3600);
            v.SetObjFont(h, lf, col);
          }
          break;
        case qxkRULER:
          // Units other than pixels read the resolution from the front end.
          v.SetObjRulerUnit(h, rnd(2) ? qxuInches : qxuPixels);
          break;
        case qxkANGLE: {
          const TPoint ang[3] = {{x, y + hh}, {x + w / 2, y}, {x + w, y + hh}};
          v.SetObjAnglePoints(h, ang);
          break;
        }
        default: break;
      }
      if (between && rnd(3) == 0) v.GetObjSoftShadow(h)->Enabled = true;
      if (between && rnd(3) == 0) v.SetObjBlendOperation(h, qxlMul);
      if (between && rnd(3) == 0) v.SetObjBoxHighLight(h, k == qxkBOX);
    }
    // Through every band of every cut: a long zigzag, a wide line, a tall
    // ellipse, and text laid along a curve.
    std::vector<TPoint> zig;
    for (int yy = 0; yy <= 520; yy += 13) zig.push_back({(yy / 13) % 2 ? 40 : 660, yy});
    int32_t h = add(qxkPOLYLINE, 40, 0, 660, 520, clBlack);
    v.SetObjPolylinePoints(h, zig);
    v.SetObjPenWidth(h, 2);
    h = add(qxkLINE, 5, 515, 690, 3, clNavy);
    v.SetObjPenWidth(h, 9);
    v.SetObjEndShape(h, qxsInArrow);
    // A long freehand-like stroke that crosses itself all over the frame:
    // one thread strokes it whole, so must every band.
    std::vector<TPoint> star;
    for (int k = 0; k < 150; ++k) {
      const double a = 2 * 3.14159265358979 * 61 * k / 150;
      star.push_back({350 + int(240 * std::cos(a)), 260 + int(240 * std::sin(a))});
    }
    h = add(qxkPOLYLINE, 110, 20, 590, 500, clPurple);
    v.SetObjPolylinePoints(h, star);
    v.SetObjPenWidth(h, 3);
    h = add(qxkELLIPSE, 200, -20, 260, 540, clGreen);
    v.SetObjPenWidth(h, 3);
    h = add(qxkTEXT, 60, 40, 400, 460, clMaroon);
    v.SetObjText(h, u"a line of text along a curve down the frame");
    v.SetObjTextCurveShape(h, qxcCosine, 0, true);
    v.UnlockUpdate();
  }
  ~Scene() { v.SetHost(nullptr); }

  // A frame as the view composes it (image, layers, objects, grips), at the
  // present band settings.
  std::unique_ptr<TQXBitmap> Frame(bool composed) {
    auto f = std::make_unique<TQXBitmap>();
    if (composed) {
      f->Allocate(v.ClientWidth(), v.ClientHeight(), qx32RGB);
      v.PaintToEx(*f, nullptr, true, true);
    } else {
      // Objects alone over a plain 24-bit bitmap.
      f->Allocate(v.ClientWidth(), v.ClientHeight(), qx24RGB);
      f->Fill(double(clWhite));
      v.PaintObjectsOverlay(*f);
    }
    return f;
  }

  // Where each object was drawn, as hit testing reads it back.
  std::string Drawn() {
    std::string s;
    for (const int32_t h : objs) {
      const TQXVObject& r = v.GetObjRecord(h);
      s += std::to_string(r.plim.Left) + "," + std::to_string(r.plim.Top) + "," + std::to_string(r.plim.Right) +
           "," + std::to_string(r.plim.Bottom) + "/" + std::to_string(r.pwidth) + "/" +
           std::to_string(r.DrawnLabelBox.Left) + "," + std::to_string(r.DrawnLabelBox.Bottom) + "/";
      for (const TPoint& p : r.DrawnPoints) s += std::to_string(p.X) + ":" + std::to_string(p.Y) + " ";
      s += ";";
    }
    return s + "drawn " + std::to_string(v.GetObjDrawed());
  }
};

std::string FirstDifference(TQXBitmap& a, TQXBitmap& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetPixelFormat() != b.GetPixelFormat())
    return "sizes differ";
  const int bpp = a.GetPixelFormat() == qx32RGB ? 4 : 3;
  for (int y = 0; y < a.GetHeight(); ++y) {
    const uint8_t* p = static_cast<const uint8_t*>(a.GetScanLine(y));
    const uint8_t* q = static_cast<const uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < a.GetWidth(); ++x)
      for (int c = 0; c < 3; ++c)
        if (p[bpp * x + c] != q[bpp * x + c])
          return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c) + ": " +
                 std::to_string(p[bpp * x + c]) + " in bands, " + std::to_string(q[bpp * x + c]) + " on one thread";
  }
  return "";
}

struct View {
  double zoom;
  int viewX, viewY;
};

// Each view, quality and target: the frame on one thread, then in bands of
// several counts on pools of several sizes (one thread included).
void ExpectBandsEqualOneThread(bool anchored) {
  Scene s(anchored);
  const View views[] = {{100, 0, 0}, {37.5, 0, 0}, {250, 120, 90}, {61.8, 13, 7}};
  const int bandCounts[] = {2, 7, 16};
  const int pools[] = {1, 3};
  for (const View& view : views) {
    s.v.SetZoom(view.zoom);
    s.v.SetViewXY(view.viewX, view.viewY);
    for (const bool fast : {false, true}) {
      if (fast) {
        // A drag in progress: the next paint switches the layer to fast drawing.
        s.host.SetKeyDown(qx::VK_LBUTTON, true);
        s.v.Paint();
      }
      ASSERT_EQ(s.v.GetFastDrawing(), fast);
      for (const bool composed : {true, false}) {
        if (anchored && !composed) continue;  // anchored objects are drawn with their layers
        s.v.SetObjDrawBands(1);
        s.v.SetObjDrawThreads(0);
        const auto one = s.Frame(composed);
        const std::string drawnOne = s.Drawn();
        ASSERT_GT(s.v.GetObjDrawed(), 20);
        for (const int threads : pools) {
          for (const int bands : bandCounts) {
            SCOPED_TRACE(testing::Message() << "zoom " << view.zoom << (fast ? " fast" : " full quality")
                                            << (composed ? " composed" : " overlay") << ", " << bands
                                            << " bands on " << threads << " threads");
            s.v.SetObjDrawBands(bands);
            s.v.SetObjDrawThreads(threads);
            const int64_t batches = s.v.GetObjBandBatches();
            const auto banded = s.Frame(composed);
            EXPECT_GT(s.v.GetObjBandBatches(), batches);
            EXPECT_EQ(FirstDifference(*banded, *one), "");
            EXPECT_EQ(s.Drawn(), drawnOne);
          }
        }
      }
      if (fast) {
        s.host.SetKeyDown(qx::VK_LBUTTON, false);
        s.v.TimerTick(kQXMouseStableTimerId);
      }
    }
  }
}

TEST(BandedFrames, EqualOneThreadForEveryKindZoomAndBandCount) { ExpectBandsEqualOneThread(false); }

TEST(BandedFrames, EqualOneThreadWithObjectsAnchoredToLayers) { ExpectBandsEqualOneThread(true); }

// A layer's first frame drawn in bands, the machine's own pool and band
// count, and a frame painted from a thread that is not the user-interface
// thread: Qt draws on images (texts too) in
// any thread.
TEST(BandedFrames, FirstFrameAutomaticBandsAndAFramePaintedOffTheUserInterfaceThread) {
  Scene s(false);
  // The first frame in bands: whatever is made on first use (the front end
  // rulers read their resolution from) is made before the bands start.
  s.v.SetObjDrawBands(4);
  s.v.SetObjDrawThreads(3);
  const auto first = s.Frame(true);
  const std::string drawnFirst = s.Drawn();
  s.v.SetObjDrawBands(1);
  const auto one = s.Frame(true);
  const std::string drawnOne = s.Drawn();
  EXPECT_EQ(FirstDifference(*first, *one), "");
  EXPECT_EQ(drawnFirst, drawnOne);
  s.v.SetObjDrawBands(0);
  s.v.SetObjDrawThreads(0);
  const auto automatic = s.Frame(true);
  EXPECT_EQ(FirstDifference(*automatic, *one), "");
  // One thread per core and two bands a thread: one core draws alone.
  EXPECT_EQ(s.v.GetObjBandBatches() > 0, std::thread::hardware_concurrency() > 1);
  EXPECT_EQ(s.Drawn(), drawnOne);
  s.v.SetObjDrawBands(5);
  std::unique_ptr<TQXBitmap> offThread;
  std::thread worker([&] { offThread = s.Frame(true); });
  worker.join();
  ASSERT_TRUE(offThread);
  EXPECT_GT(s.v.GetObjBandBatches(), 0);
  EXPECT_EQ(FirstDifference(*offThread, *one), "");
  EXPECT_EQ(s.Drawn(), drawnOne);
}

}  // namespace
