// The view's layer list: what may be added and removed, the per-layer
// conversions, how painting honours each layer's appearance, and merging.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "view/compositing.h"
#include "view_test_util.h"

namespace {

TRGB Px(TQXBitmap& b, int x, int y) { return b.GetPixels(x, y); }

// A view showing a w x h image of one colour at zoom 100, in the top-left
// corner of a client area of the same size.
struct LayerRig : ViewRig {
  LayerRig(int w, int h, TColor image) : ViewRig(w, h, 0, 0) {
    view.SetBackground(clBlack);
    view.SetScrollBars(ssNone);
    view.GetBitmap()->Allocate(w, h, image);
    view.Update();
  }
  // Adds an image layer of one colour over (x, y, w, h).
  int AddSolid(int x, int y, int w, int h, TColor c) {
    TQXBitmap b;
    b.Allocate(w, h, c);
    return view.LayersAddEx(qxlkImage, x, y, w, h, &b, true);
  }
};

}  // namespace

TEST(ViewLayers, LayerZeroStaysAndTheCurrentLayerFollows) {
  LayerRig r(20, 20, clWhite);
  TQuorvexView& v = r.view;
  ASSERT_EQ(v.LayersCount(), 1);
  EXPECT_TRUE(v.Layer(0)->IsImageLayer());
  EXPECT_FALSE(v.Layer(0)->fVisibleBox);
  EXPECT_TRUE(v.Layer(0)->fLocked);
  EXPECT_EQ(v.ImageLayer()->Bitmap(), v.GetBitmap());
  EXPECT_EQ(v.Layer(1), nullptr);
  EXPECT_EQ(v.Layer(-1), nullptr);

  v.LayersRemove(0);
  v.LayersRemoveEx(0, false, false, false);
  EXPECT_EQ(v.LayersCount(), 1);

  EXPECT_EQ(r.AddSolid(1, 1, 5, 5, clRed), 1);
  EXPECT_EQ(v.LayersAddEx(qxlkShape, 2, 2, 8, 4), 2);
  EXPECT_EQ(v.LayersAdd(qxlkText), 3);
  EXPECT_EQ(v.GetLayersCurrent(), 3);
  EXPECT_EQ(v.Layer(2)->GetKind(), qxlkShape);
  EXPECT_FALSE(v.Layer(1)->fGuid == v.Layer(2)->fGuid);
  v.SetLayersCurrent(2);
  v.SetLayersCurrent(17);  // ignored
  EXPECT_EQ(v.GetLayersCurrent(), 2);
  v.LayersRemove(1);
  EXPECT_EQ(v.LayersCount(), 3);
  EXPECT_EQ(v.GetLayersCurrent(), 1);  // still the shape layer
  EXPECT_EQ(v.CurrentLayer()->GetKind(), qxlkShape);
  v.LayersClear(false);
  EXPECT_EQ(v.LayersCount(), 1);
  EXPECT_EQ(v.GetLayersCurrent(), 0);
  EXPECT_EQ(v.GetBitmap()->GetWidth(), 20);  // layer 0 kept its image
  v.LayersClear(true);
  EXPECT_EQ(v.LayersCount(), 1);
  EXPECT_EQ(v.ImageLayer()->Bitmap(), v.GetBitmap());
}

// Layer 0 at (0, 0), not resized, converts exactly as the view does.
TEST(ViewLayers, LayerZeroConvertsLikeTheView) {
  for (double zoom : {100.0, 75.0, 250.0, 33.3, 800.0}) {
    for (int origin : {0, 13, 200}) {
      SCOPED_TRACE(testing::Message() << "zoom " << zoom << " origin " << origin);
      ViewRig r(157, 111, 0, 17);
      SetRandomImage(r.view, 300, 200);
      r.view.SetZoom(zoom);
      r.view.SetViewXY(origin, origin);
      const TQXLayer& l0 = *r.view.Layer(0);
      for (int p = -20; p < 400; p += 3) {
        ASSERT_EQ(l0.ConvXScr2Bmp(p), r.view.XScr2Bmp(p)) << p;
        ASSERT_EQ(l0.ConvYScr2Bmp(p), r.view.YScr2Bmp(p)) << p;
        ASSERT_EQ(l0.ConvXBmp2Scr(p), r.view.XBmp2Scr(p)) << p;
        ASSERT_EQ(l0.ConvYBmp2Scr(p), r.view.YBmp2Scr(p)) << p;
        ASSERT_EQ(r.view.XScr2Bmp(p, true), r.view.XScr2Bmp(p)) << p;
      }
    }
  }
}

// A layer placed and resized maps its own pixels onto its rectangle.
TEST(ViewLayers, PlacedLayerConvertsThroughItsRectangle) {
  LayerRig r(100, 80, clWhite);
  TQuorvexView& v = r.view;
  TQXBitmap b;
  b.Allocate(10, 10, clRed);
  const int i = v.LayersAddEx(qxlkImage, 30, 20, 40, 20, &b, true);
  TQXLayer& l = *v.Layer(i);
  EXPECT_EQ(l.PosX(), 30);
  EXPECT_EQ(l.Width(), 40);
  EXPECT_EQ(l.OriginalWidth(), 10);
  for (double zoom : {100.0, 200.0}) {
    SCOPED_TRACE(zoom);
    v.SetZoom(zoom);
    const double z = zoom / 100;
    EXPECT_EQ(l.ConvXBmp2Scr(0), v.XBmp2Scr(0) + int(30 * z));
    EXPECT_EQ(l.ConvXBmp2Scr(5), v.XBmp2Scr(20) + int(30 * z));  // layer pixel 5 is 4 view pixels wide each
    EXPECT_EQ(l.ConvYBmp2Scr(5), v.YBmp2Scr(10) + int(20 * z));
    EXPECT_EQ(l.ConvXScr2Bmp(l.ConvXBmp2Scr(7)), 7);
    EXPECT_EQ(l.ConvYScr2Bmp(l.ConvYBmp2Scr(3)), 3);
  }
}

// A copy of an image layer reduced to half its size: with the layer's own
// filter, one-pixel black and white columns average to gray; without it,
// every other column is picked and the copy stays black and white.
TEST(ViewLayers, CopyToBitmapUsesTheImageLayersFilter) {
  LayerRig r(20, 20, clWhite);
  TQXBitmap b;
  b.Allocate(16, 8, clWhite);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; x += 2) b.SetPixels(x, y, TRGB{0, 0, 0});
  auto& l = dynamic_cast<TQXImageLayer&>(*r.view.Layer(r.view.LayersAddEx(qxlkImage, 0, 0, 16, 8, &b, true)));
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered);
    l.fUseResampleFilter = filtered;
    l.fResampleFilter = rfBilinear;
    TQXBitmap copy;
    l.CopyToBitmap(copy, 8, 4, false, false);
    ASSERT_EQ(copy.GetWidth(), 8);
    for (int x = 1; x < 7; ++x) {
      const int g = copy.GetPixels(x, 2).g;
      if (filtered) {
        EXPECT_NEAR(g, 128, 2) << x;
      } else {
        EXPECT_TRUE(g == 0 || g == 255) << x;
      }
    }
  }
}

// A red 10 x 10 layer at (5, 5) over a white image, painted with each
// appearance; a pixel inside the layer must show what the appearance says.
TEST(ViewLayers, PaintingHonoursLayerAppearance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    bool visible;
    int transparency;
    double opacity;
    TQXRenderOperation op;
    TRGB inside;  // b, g, r over white (255, 255, 255)
  };
  const Case cases[] = {
      {"plain", true, 255, 1.0, qxlNormal, {0, 0, 255}},
      {"hidden", false, 255, 1.0, qxlNormal, {255, 255, 255}},
      // 255 + ((128 x (0 - 255)) >> 8) = 127
      {"transparency 128", true, 128, 1.0, qxlNormal, {127, 127, 255}},
      {"opacity 0.5", true, 255, 0.5, qxlNormal, {128, 128, 255}},  // e = 127
      {"opacity NaN", true, 255, nan, qxlNormal, {255, 255, 255}},
      {"transparency 999", true, 999, 1.0, qxlNormal, {0, 0, 255}},
      {"transparency -9", true, -9, 1.0, qxlNormal, {255, 255, 255}},
      // max(red, white) = white, drawn through the blend: 255 + 0
      {"MAX", true, 255, 1.0, qxlMAX, {255, 255, 255}},
      // min(red, white) = red, through the blend: 255 + ((255 x -255) >> 8) = 0
      {"MIN", true, 255, 1.0, qxlMIN, {0, 0, 255}},
      // screen(red, white) = white; a blend that works back toward white:
      // 255 + 0 on every channel
      {"Screen", true, 255, 1.0, qxlScreen, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerRig r(30, 30, clWhite);
    TQXLayer& l = *r.view.Layer(r.AddSolid(5, 5, 10, 10, clRed));
    l.fVisible = c.visible;
    l.fTransparency = c.transparency;
    l.fOpacity = c.opacity;
    l.fOperation = c.op;
    auto f = Frame(r.view);
    EXPECT_TRUE(SameRGB(Px(*f, 8, 8), c.inside));
    EXPECT_TRUE(SameRGB(Px(*f, 4, 4), (TRGB{255, 255, 255})));   // outside: the image
    EXPECT_TRUE(SameRGB(Px(*f, 15, 15), (TRGB{255, 255, 255})));
    EXPECT_TRUE(SameRGB(Px(*f, 14, 14), c.inside));
  }
}

// A layer follows the zoom and the view origin: at 200 % its 10 x 10 pixels
// at (5, 5) cover client (10 .. 29, 10 .. 29), and scrolled by 8 client
// pixels, (2 .. 21).
TEST(ViewLayers, PlacedLayerFollowsTheZoom) {
  LayerRig r(60, 60, clWhite);
  r.view.SetImageHorizAlignment(qxhLeft);
  r.view.SetImageVertAlignment(qxvTop);
  r.AddSolid(5, 5, 10, 10, clRed);
  r.view.SetZoom(200);
  r.view.SetViewXY(0, 0);
  auto f = Frame(r.view);
  EXPECT_EQ(r.view.Layer(1)->ClientAreaBox, (qx::TRect{10, 10, 30, 30}));
  for (int p = 0; p < 40; ++p) {
    const bool in = p >= 10 && p < 30;
    EXPECT_EQ(Px(*f, p, p).g, in ? 0 : 255) << p;
  }
  r.view.SetViewXY(8, 8);
  f = Frame(r.view);
  for (int p = 0; p < 40; ++p) EXPECT_EQ(Px(*f, p, p).g, p >= 2 && p < 22 ? 0 : 255) << p;
}

// A mask above a layer: white shows it, black hides it; inverted, the reverse.
TEST(ViewLayers, MaskLimitsTheLayerBelow) {
  for (bool inverted : {false, true}) {
    SCOPED_TRACE(inverted ? "inverted" : "plain");
    LayerRig r(30, 30, clWhite);
    r.AddSolid(0, 0, 20, 20, clRed);
    TQXBitmap m;
    m.Allocate(20, 20, clBlack);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 10; ++x) m.SetPixels_qx24RGB(x, y, TRGB{255, 255, 255});
    const int mi = r.view.LayersAddEx(qxlkImage, 0, 0, 20, 20, &m, true);
    r.view.Layer(mi)->fIsMask = true;
    r.view.Layer(mi)->fMaskInverted = inverted;
    auto f = Frame(r.view);
    const TRGB red{0, 0, 255}, white{255, 255, 255};
    EXPECT_TRUE(SameRGB(Px(*f, 3, 3), inverted ? white : red));
    EXPECT_TRUE(SameRGB(Px(*f, 15, 3), inverted ? red : white));
    EXPECT_TRUE(SameRGB(Px(*f, 25, 25), white));  // outside both: the image
  }
}

TEST(ViewLayers, MergeAllOfLayerZeroAloneChangesNothing) {
  LayerRig r(12, 9, clWhite);
  SetRandomImage(r.view, 12, 9, 4);
  TQXBitmap before(*r.view.GetBitmap());
  for (bool alpha : {false, true}) {
    r.view.LayersMergeAll(alpha);
    ASSERT_EQ(r.view.LayersCount(), 1);
    TQXBitmap& b = *r.view.GetBitmap();
    ASSERT_EQ(b.GetWidth(), 12);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 12; ++x) ASSERT_TRUE(b.GetPixels_qx24RGB(x, y) == before.GetPixels_qx24RGB(x, y));
  }
}

// Layers reaching past the image: the merge takes the enclosing rectangle,
TEST(ViewLayers, MergeByCodeRecordsAnUndoStepWhenAsked) {
  for (bool asked : {false, true}) {
    SCOPED_TRACE(asked);
    LayerRig r(10, 10, clWhite);
    std::vector<TQXUndoSource> steps;
    r.view.RecordUndoStep = [&](TQXUndoSource s) { steps.push_back(s); };
    TQXLayerOptions o = r.view.GetLayerOptions();
    if (asked) o.Include(loAutoUndoChangesByCode);
    r.view.SetLayerOptions(o);
    r.AddSolid(2, 2, 2, 2, clLime);
    r.view.LayersMergeAll(true);  // alpha compositing: the view's general merge, no step here
    EXPECT_TRUE(steps.empty());
    r.AddSolid(2, 2, 2, 2, clLime);
    r.view.LayersMergeAll(false);
    EXPECT_EQ(steps, asked ? std::vector<TQXUndoSource>{qxuFullLayer} : std::vector<TQXUndoSource>{});
  }
}

// fills what no layer covers with Background (or leaves it transparent with
// alpha compositing), and leaves layer 0 alone at the rectangle's corner.
TEST(ViewLayers, MergeAllCoversTheEnclosingRectangle) {
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "alpha compositing" : "over Background");
    LayerRig r(10, 10, clWhite);
    r.view.SetBackground(clBlue);
    r.AddSolid(-4, 6, 6, 8, clRed);  // reaches left and below
    const int half = r.AddSolid(2, 2, 2, 2, clLime);
    r.view.Layer(half)->fTransparency = 128;
    EXPECT_EQ(r.view.LayersRect(false, false), (TQXRectangle{-4, 0, 14, 14}));
    EXPECT_EQ(r.view.LayersRect(false, true), (TQXRectangle{-4, 2, 8, 12}));
    r.view.LayersMergeAll(alpha);
    ASSERT_EQ(r.view.LayersCount(), 1);
    TQXBitmap& b = *r.view.GetBitmap();
    ASSERT_EQ(b.GetWidth(), 14);
    ASSERT_EQ(b.GetHeight(), 14);
    EXPECT_EQ(r.view.Layer(0)->PosX(), -4);
    EXPECT_EQ(r.view.Layer(0)->PosY(), 0);
    EXPECT_TRUE(b.GetPixels_qx24RGB(4, 0) == (TRGB{255, 255, 255}));  // image
    EXPECT_TRUE(b.GetPixels_qx24RGB(0, 13) == (TRGB{0, 0, 255}));     // red layer
    if (alpha) {
      EXPECT_EQ(b.GetAlpha(13, 13), 0);  // nothing there
      EXPECT_EQ(b.GetAlpha(4, 0), 255);
      // Lime at 128 over white, source-over: Round(255 x 128/255 + 255 x 127/255).
      EXPECT_TRUE(b.GetPixels_qx24RGB(6, 2) == (TRGB{127, 255, 127}));
    } else {
      EXPECT_TRUE(b.GetPixels_qx24RGB(13, 13) == (TRGB{255, 0, 0}));  // Background
      // The painted blend: 255 + ((128 x (0 - 255)) >> 8) = 127.
      EXPECT_TRUE(b.GetPixels_qx24RGB(6, 2) == (TRGB{127, 255, 127}));
    }
  }
}

TEST(ViewLayers, SaveMergedLeavesTheViewAsItIs) {
  LayerRig r(10, 10, clWhite);
  r.AddSolid(5, 5, 10, 10, clRed);
  TQXBitmap out;
  r.view.LayersSaveMergedTo(out);
  EXPECT_EQ(r.view.LayersCount(), 2);
  EXPECT_EQ(r.view.GetBitmap()->GetWidth(), 10);
  ASSERT_EQ(out.GetWidth(), 15);
  EXPECT_TRUE(out.GetPixels_qx24RGB(14, 14) == (TRGB{0, 0, 255}));
  EXPECT_EQ(out.GetAlpha(14, 0), 0);
}

// Layers of the other kinds draw what they hold (a plain drawing), through
// the same appearance as image layers.
TEST(ViewLayers, ShapeLayerDrawsItsFill) {
  LayerRig r(30, 30, clWhite);
  const int i = r.view.LayersAddEx(qxlkShape, 4, 6, 10, 8);
  TQXShapeLayer& s = *static_cast<TQXShapeLayer*>(r.view.Layer(i));
  s.fFillColor = clRed;
  s.fBorderWidth = 0;
  s.fShape = qxsRectangle;
  r.view.Update();
  auto f = Frame(r.view);
  EXPECT_TRUE(SameRGB(Px(*f, 8, 10), (TRGB{0, 0, 255})));
  EXPECT_TRUE(SameRGB(Px(*f, 3, 10), (TRGB{255, 255, 255})));
  EXPECT_TRUE(SameRGB(Px(*f, 8, 14), (TRGB{255, 255, 255})));
  s.fOpacity = 0;
  auto g = Frame(r.view);
  EXPECT_TRUE(SameRGB(Px(*g, 8, 10), (TRGB{255, 255, 255})));
}
