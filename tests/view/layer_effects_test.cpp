// The drawing features a layer applies to itself when painted: alpha edge
// feathering, the soft shadow and rotation, each checked against a direct
// computation of what the frame must show.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "view/layers.h"
#include "view_test_util.h"

namespace {

// A w x h white image at zoom 100 in a client area of the same size.
// At zoom z the client area is z times the image, which fills it.
struct EffectRig : ViewRig {
  EffectRig(int w, int h, int z = 1) : ViewRig(w * z, h * z, 0, 0) {
    view.SetBackground(clBlack);
    view.SetScrollBars(ssNone);
    view.GetBitmap()->Allocate(w, h, clWhite);
    view.SetImageHorizAlignment(qxhLeft);
    view.SetImageVertAlignment(qxvTop);
    view.Update();
    if (z != 1) {
      view.SetZoom(100.0 * z);
      view.SetViewXY(0, 0);
    }
  }
  TQXLayer& Add(int x, int y, TQXBitmap& b, int w = 0, int h = 0) {
    return *view.Layer(view.LayersAddEx(qxlkImage, x, y, w ? w : b.GetWidth(), h ? h : b.GetHeight(), &b, true));
  }
};

// A channel of colour s drawn with weight e over d, as every render mixes.
int Mix(int d, int s, int e) { return d + ((e * (s - d)) >> 8); }

}  // namespace

// A fully opaque 10 x 10 layer feathered by 4: alpha ramps 64 per pixel in
// from each side (capped at 255), then every pixel takes the mean of its
// four neighbours (0 beyond the left and right edges, the edge row repeated
// beyond the top and bottom).
TEST(LayerEffects, FeatheringFadesTheEdgesIntoTheImage) {
  for (bool alphaEnabled : {true, false}) {
    SCOPED_TRACE(alphaEnabled ? "alpha on" : "alpha off");
    EffectRig r(30, 30);
    r.view.SetEnableAlphaChannel(alphaEnabled);
    TQXBitmap red;
    red.Allocate(10, 10, clRed);
    r.Add(5, 5, red).fAlphaEdgeFeathering = 4;

    int ramp[10][10];
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        const int d = std::min(std::min(x, 9 - x), std::min(y, 9 - y));
        ramp[y][x] = std::min(255, 64 * (d + 1));
      }
    auto at = [&](int x, int y) { return x < 0 || x > 9 ? 0 : ramp[std::clamp(y, 0, 9)][x]; };

    auto f = Frame(r.view);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 30; ++x) {
        const int u = x - 5, v = y - 5;
        int a = 0;
        if (u >= 0 && u < 10 && v >= 0 && v < 10) a = (at(u - 1, v) + at(u + 1, v) + at(u, v - 1) + at(u, v + 1)) >> 2;
        const TRGB p = f->GetPixels(x, y);
        ASSERT_EQ(p.r, 255) << x << "," << y;
        ASSERT_EQ(p.g, Mix(255, 0, a)) << x << "," << y;
        ASSERT_EQ(p.b, Mix(255, 0, a)) << x << "," << y;
      }
  }
}

// A soft shadow is the layer's opacity blurred with a Gaussian of standard
// deviation Radius, moved by the offsets, in the shadow colour, weakened by
// the intensity; the layer itself stays on top.
TEST(LayerEffects, SoftShadowFallsBehindTheLayer) {
  struct Case {
    const char* name;
    int ox, oy, intensity;
    TRGB color;  // b, g, r
    double radius;
  };
  const Case cases[] = {
      {"black, full", 4, 2, 100, {0, 0, 0}, 1.5},
      {"blue, half, up-left", -3, -1, 50, {255, 0, 0}, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EffectRig r(40, 40);
    TQXBitmap red;
    red.Allocate(10, 10, clRed);
    TQXLayer& l = r.Add(15, 15, red);
    l.SoftShadow.Enabled = true;
    l.SoftShadow.Radius = c.radius;
    l.SoftShadow.OffsetX = c.ox;
    l.SoftShadow.OffsetY = c.oy;
    l.SoftShadow.Intensity = c.intensity;
    l.SoftShadow.ShadowColor = c.color;

    std::vector<double> g(41);
    double sum = 0;
    for (int k = -20; k <= 20; ++k) sum += g[size_t(k + 20)] = std::exp(-double(k * k) / (2 * c.radius * c.radius));
    for (double& w : g) w /= sum;
    auto covered = [](int x, int y) { return x >= 15 && x < 25 && y >= 15 && y < 25; };

    auto f = Frame(r.view);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        const TRGB p = f->GetPixels(x, y);
        if (covered(x, y)) {
          ASSERT_TRUE(SameRGB(p, (TRGB{0, 0, 255})));
          continue;
        }
        double a = 0;
        for (int k = -20; k <= 20; ++k)
          for (int j = -20; j <= 20; ++j)
            if (covered(x - c.ox - j, y - c.oy - k)) a += g[size_t(k + 20)] * g[size_t(j + 20)];
        const int alpha = int(a * 255 * 100 / (300 - 2 * c.intensity));
        ASSERT_NEAR(p.b, Mix(255, c.color.b, alpha), 2);
        ASSERT_NEAR(p.g, Mix(255, c.color.g, alpha), 2);
        ASSERT_NEAR(p.r, Mix(255, c.color.r, alpha), 2);
      }
  }
}

// Quarter turns are exact: with the turn counter-clockwise on screen about
// the centre of a 10 x 6 layer, content pixel (u, v) lands on layer pixel
// (2 + v, 7 - u) for 90 degrees, (9 - u, 5 - v) for 180, (7 - v, u - 2) for 270.
TEST(LayerEffects, QuarterTurnsMovePixelsExactly) {
  struct Case {
    double angle;
    int ax, bx, cx, ay, by, cy;  // layer pixel = (ax + bx u + cx v, ay + by u + cy v)
  };
  const Case cases[] = {
      {90, 2, 0, 1, 7, -1, 0},   {180, 9, -1, 0, 5, 0, -1}, {270, 7, 0, -1, -2, 1, 0},
      {-90, 7, 0, -1, -2, 1, 0}, {450, 2, 0, 1, 7, -1, 0},
  };
  TQXBitmap content;
  content.Allocate(10, 6, qx24RGB);
  for (int v = 0; v < 6; ++v)
    for (int u = 0; u < 10; ++u) content.SetPixels_qx24RGB(u, v, TRGB{7, uint8_t(40 * v), uint8_t(20 * u)});
  for (const Case& c : cases) {
    for (int z : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.angle << " degrees at zoom " << 100 * z);
      EffectRig r(40, 40, z);
      TQXLayer& l = r.Add(15, 15, content);
      l.fRotate = c.angle;
      auto f = Frame(r.view);
      // What view bitmap pixel (x, y) must show: a content pixel or the image.
      std::vector<TRGB> want(40 * 40, TRGB{255, 255, 255});
      for (int v = 0; v < 6; ++v)
        for (int u = 0; u < 10; ++u)
          want[size_t((15 + c.ay + c.by * u + c.cy * v) * 40 + 15 + c.ax + c.bx * u + c.cx * v)] =
              content.GetPixels(u, v);
      for (int y = 0; y < 40 * z; ++y)
        for (int x = 0; x < 40 * z; ++x)
          ASSERT_TRUE(SameRGB(f->GetPixels(x, y), want[size_t((y / z) * 40 + x / z)])) << x << "," << y;
    }
  }
}

// Any angle: a screen pixel whose centre lies well inside the turned
// rectangle shows the layer, one well outside shows the image. A resized
// layer turns in its shown proportions (no shear).
TEST(LayerEffects, TurnedLayerCoversTheTurnedRectangle) {
  struct Case {
    double angle, centerX, centerY;
    int contentW, contentH, shownW, shownH;
  };
  const Case cases[] = {
      {30, 0.5, 0.5, 12, 8, 12, 8},
      {-65, 0.0, 0.0, 12, 8, 12, 8},
      {90, 0.5, 0.5, 10, 10, 20, 10},
      {135, 0.25, 0.75, 8, 8, 16, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    EffectRig r(60, 60);
    TQXBitmap red;
    red.Allocate(c.contentW, c.contentH, clRed);
    TQXLayer& l = r.Add(20, 20, red, c.shownW, c.shownH);
    l.fRotate = c.angle;
    l.fRotateCenterX = c.centerX;
    l.fRotateCenterY = c.centerY;
    auto f = Frame(r.view);
    const double a = c.angle * std::numbers::pi / 180, co = std::cos(a), si = std::sin(a);
    const double Cx = 20 + c.centerX * c.shownW, Cy = 20 + c.centerY * c.shownH;
    int inside = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 60; ++x) {
        // Back through the turn (screen y points down, the turn is counter-clockwise).
        const double dx = x + 0.5 - Cx, dy = y + 0.5 - Cy;
        const double px = Cx + co * dx - si * dy - 20, py = Cy + si * dx + co * dy - 20;
        const double depth = std::min(std::min(px, c.shownW - px), std::min(py, c.shownH - py));
        const bool red_ = f->GetPixels(x, y).g == 0;
        if (depth > 1.0) {
          ++inside;
          ASSERT_TRUE(red_) << x << "," << y;
        } else if (depth < -1.0) {
          ASSERT_FALSE(red_) << x << "," << y;
        }
      }
    EXPECT_GT(inside, 0);
  }
}

// Merging all layers keeps what the features drew inside the merged area.
TEST(LayerEffects, MergingKeepsTheFeatures) {
  EffectRig r(30, 30);
  TQXBitmap red;
  red.Allocate(10, 10, clRed);
  TQXLayer& l = r.Add(5, 5, red);
  l.fAlphaEdgeFeathering = 4;
  auto before = Frame(r.view);
  r.view.LayersMergeAll(true);
  ASSERT_EQ(r.view.LayersCount(), 1);
  auto after = Frame(r.view);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      const TRGB p = before->GetPixels(x, y), q = after->GetPixels(x, y);
      ASSERT_NEAR(p.g, q.g, 1) << x << "," << y;
      ASSERT_EQ(p.r, q.r) << x << "," << y;
    }
}
