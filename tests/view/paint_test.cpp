// Painting: frames composed by PaintToEx against an independent
// nearest-neighbour reference and Qt's own fast scaling, the background,
// blending, the paint lock, re-entrant paints, the hooks and the window.
#include <gtest/gtest.h>

#include <QImage>

#include "view_test_util.h"

namespace {

// A view that counts its hooks and can run a handler inside its paint.
class HookView : public TQuorvexView {
 public:
  std::vector<int> layersDrawn;
  int afterAll = 0;

 protected:
  void AfterDrawLayer(int index, TQXBitmap& bmp, const qx::TRect* upd) override {
    layersDrawn.push_back(index);
    TQuorvexView::AfterDrawLayer(index, bmp, upd);
  }
  void AfterDrawLayers(TQXBitmap&, const qx::TRect*, bool, bool) override { ++afterAll; }
};

TRGB Px(TQXBitmap& b, int x, int y) { return b.GetPixels(x, y); }

// Client pixel (x, y) at an integer zoom k with origin (vx, vy): the zoomed
// column is (x - offX) + k * floor(vx / k) (the origin snaps to a bitmap
// pixel), and the bitmap column is that divided by k. Off the image: background.
void ExpectNearest(TQuorvexView& v, TQXBitmap& frame, int k, TRGB bg) {
  TQXBitmap& img = *v.GetBitmap();
  const int ax = k * (v.GetViewX() / k), ay = k * (v.GetViewY() / k);
  for (int y = 0; y < frame.GetHeight(); ++y)
    for (int x = 0; x < frame.GetWidth(); ++x) {
      const int zx = x - v.GetOffsetX() + ax, zy = y - v.GetOffsetY() + ay;
      const bool on = x >= v.GetOffsetX() && y >= v.GetOffsetY() && zx / k < img.GetWidth() && zy / k < img.GetHeight();
      const TRGB want = on ? Px(img, zx / k, zy / k) : bg;
      ASSERT_TRUE(SameRGB(Px(frame, x, y), want)) << "at " << x << "," << y;
    }
}

}  // namespace

TEST(ViewPaint, IntegerZoomMatchesNearestReference) {
  const TRGB bg = TColor2TRGB(clBtnFace);
  for (int k : {1, 2, 3, 4, 7}) {
    for (int origin : {0, 1, 5, 40, 1000}) {
      SCOPED_TRACE(testing::Message() << "zoom " << k * 100 << " origin " << origin);
      ViewRig r(211, 157, 0, 17);
      SetRandomImage(r.view, 61, 45, uint32_t(k));
      r.view.SetZoom(k * 100);
      r.view.SetViewXY(origin, origin);
      for (TQXPixelFormat pf : {qx24RGB, qx32RGB}) {
        auto f = Frame(r.view, pf);
        ExpectNearest(r.view, *f, k, bg);
      }
    }
  }
}

// Qt's fast (nearest) scaling of the whole image, cut at the view origin,
// gives the same picture as the view at 200, 300 and 400 %.
TEST(ViewPaint, MatchesQtFastScaling) {
  for (int k : {2, 3, 4}) {
    SCOPED_TRACE(k * 100);
    ViewRig r(150, 120, 0, 0);
    SetRandomImage(r.view, 97, 83, 7);
    r.view.SetZoom(k * 100);
    r.view.SetViewXY(k * 13, k * 9);
    TQXBitmap& img = *r.view.GetBitmap();
    QImage q(img.GetWidth(), img.GetHeight(), QImage::Format_RGB888);
    for (int y = 0; y < img.GetHeight(); ++y)
      for (int x = 0; x < img.GetWidth(); ++x) {
        TRGB p = img.GetPixels(x, y);
        q.setPixel(x, y, qRgb(p.r, p.g, p.b));
      }
    QImage big = q.scaled(img.GetWidth() * k, img.GetHeight() * k, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    auto f = Frame(r.view);
    ASSERT_EQ(r.view.GetOffsetX(), 0);
    for (int y = 0; y < f->GetHeight(); ++y)
      for (int x = 0; x < f->GetWidth(); ++x) {
        QRgb want = big.pixel(x + r.view.GetViewX(), y + r.view.GetViewY());
        TRGB got = f->GetPixels(x, y);
        ASSERT_EQ(qRgb(got.r, got.g, got.b), want) << x << "," << y;
      }
  }
}

// Every source format is drawn as its own conversion to colour reads it.
TEST(ViewPaint, SourceFormatsAtAZoom) {
  for (TQXPixelFormat pf : {qx1g, qx8g, qx8p, qx16g, qx48RGB, qxCMYK, qx32RGB}) {
    SCOPED_TRACE(QXPixelFormatName(pf));
    ViewRig r(180, 140, 0, 0);
    SetRandomImage(r.view, 53, 41, 3);
    r.view.GetBitmap()->SetPixelFormat(pf);
    r.view.GetBitmap()->RemoveAlphaChannel(false);
    r.view.Update();
    r.view.SetZoom(300);
    r.view.SetViewXY(3 * 11, 3 * 5);  // an origin that is not a multiple of 8 columns
    auto f = Frame(r.view);
    ExpectNearest(r.view, *f, 3, TColor2TRGB(clBtnFace));
  }
}

TEST(ViewPaint, CentredImageOnBackground) {
  ViewRig r(640, 622);
  SetRandomImage(r.view, 300, 200);
  r.view.SetBackground(RGBToColor(10, 20, 30));
  auto f = Frame(r.view);
  const TRGB bg = CreateRGB(10, 20, 30);
  for (int y = 0; y < 622; ++y)
    for (int x = 0; x < 640; ++x) {
      const bool in = x >= 170 && x < 470 && y >= 211 && y < 411;
      const TRGB want = in ? Px(*r.view.GetBitmap(), x - 170, y - 211) : bg;
      ASSERT_TRUE(SameRGB(Px(*f, x, y), want)) << x << "," << y;
    }
}

TEST(ViewPaint, BackgroundSkippedUnderACoveringOpaqueImage) {
  ViewRig r(100, 80, 0, 0);
  int calls = 0;
  r.view.OnDrawBackground = [&](TQuorvexView*, TQXBitmap&, const qx::TRect&, bool&) { ++calls; };
  SetRandomImage(r.view, 300, 300);
  Frame(r.view);
  EXPECT_EQ(calls, 0);
  // Partly transparent: the background is needed under it.
  r.view.GetBitmap()->SetAlpha(0, 0, 10);
  Frame(r.view);
  EXPECT_EQ(calls, 1);
  // An image that does not cover the frame.
  SetRandomImage(r.view, 30, 30);
  Frame(r.view);
  EXPECT_EQ(calls, 2);
  // A handler that paints the background itself.
  r.view.OnDrawBackground = [&](TQuorvexView*, TQXBitmap& b, const qx::TRect& rc, bool& handled) {
    QXFillRect(b, rc, clRed);
    handled = true;
  };
  auto f = Frame(r.view);
  EXPECT_TRUE(SameRGB(Px(*f, 0, 0), CreateRGB(255, 0, 0)));
}

TEST(ViewPaint, FreshViewPaintsOnlyTheBackground) {
  ViewRig r(50, 40, 0, 0);
  r.view.SetBackground(clGreen);
  auto f = Frame(r.view);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) ASSERT_TRUE(SameRGB(Px(*f, x, y), CreateRGB(0, 128, 0)));
}

// Blending: d + ((e * (s - d)) >> 8) with e = Trunc(opacity * min(transparency, alpha)).
TEST(ViewPaint, AlphaTransparencyAndOpacity) {
  ViewRig r(4, 1, 0, 0);
  r.view.SetBackground(clBlack);
  TQXBitmap* b = r.view.GetBitmap();
  b->Allocate(4, 1, clWhite);
  r.view.Update();
  auto f = Frame(r.view);
  EXPECT_EQ(Px(*f, 0, 0).r, 255);  // copied: no alpha in play
  b->SetAlpha(0, 0, 128);
  b->SetAlpha(1, 0, 255);
  b->SetAlpha(2, 0, 0);
  f = Frame(r.view);
  EXPECT_EQ(Px(*f, 0, 0).r, 127);
  EXPECT_EQ(Px(*f, 1, 0).r, 254);  // blending is active, even for an opaque pixel
  EXPECT_EQ(Px(*f, 2, 0).r, 0);
  r.view.SetEnableAlphaChannel(false);
  f = Frame(r.view);
  EXPECT_EQ(Px(*f, 0, 0).r, 255);
  b->RemoveAlphaChannel(false);
  r.view.SetEnableAlphaChannel(true);
  r.view.ImageLayer()->fOpacity = 0.5;
  f = Frame(r.view);
  EXPECT_EQ(Px(*f, 0, 0).r, (127 * 255) >> 8);
  r.view.ImageLayer()->fOpacity = 1;
  r.view.ImageLayer()->fTransparency = 64;
  f = Frame(r.view);
  EXPECT_EQ(Px(*f, 3, 0).g, (64 * 255) >> 8);
}

TEST(ViewPaint, StaleAlphaChannelIsNotDrawn) {
  ViewRig r(20, 20, 0, 0);
  r.view.SetBackground(clBlack);
  r.view.GetBitmap()->Allocate(20, 20, clWhite);
  r.view.Update();
  r.view.GetBitmap()->ReplaceAlphaChannel(TQXBitmap::CreateAsAlphaChannel(5, 5, qxMemory));
  auto f = Frame(r.view);
  EXPECT_EQ(Px(*f, 10, 10).r, 0);
  r.view.Update();
  f = Frame(r.view);
  EXPECT_EQ(Px(*f, 10, 10).r, 255);
}

TEST(ViewPaint, HooksAfterEachLayerAndAfterAll) {
  ViewRig r(60, 60, 0, 0, std::make_unique<HookView>());
  auto& v = static_cast<HookView&>(r.view);
  SetRandomImage(v, 30, 30);
  v.layersDrawn.clear();
  v.afterAll = 0;
  std::vector<int> events;
  v.OnDrawLayer = [&](TQuorvexView*, TQXBitmap&, int i) { events.push_back(i); };
  Frame(v);
  EXPECT_EQ(v.layersDrawn, std::vector<int>{0});
  EXPECT_EQ(events, std::vector<int>{0});
  EXPECT_EQ(v.afterAll, 1);
}

// What the window shows after its paint equals PaintToEx of the same view.
TEST(ViewPaint, WindowEqualsPaintToEx) {
  ViewRig r(300, 200, 2, 17);
  SetRandomImage(r.view, 500, 400);
  r.view.SetZoom(150);
  r.view.SetViewXY(100, 80);
  r.host.ProcessPaint();
  auto f = Frame(r.view);
  TQXBitmap& w = r.host.Window();
  ASSERT_EQ(w.GetWidth(), f->GetWidth());
  ASSERT_EQ(w.GetHeight(), f->GetHeight());
  for (int y = 0; y < f->GetHeight(); ++y)
    for (int x = 0; x < f->GetWidth(); ++x) ASSERT_TRUE(SameRGB(Px(w, x, y), Px(*f, x, y))) << x << "," << y;
}

TEST(ViewPaint, PaintLockComposesNothing) {
  ViewRig r(100, 100, 0, 0);
  SetRandomImage(r.view, 50, 50);
  int paints = 0, backBuffers = 0;
  r.view.OnPaint = [&](TQuorvexView*) { ++paints; };
  r.view.OnDrawBackBuffer = [&](TQuorvexView*) { ++backBuffers; };
  r.view.LockPaint();
  r.view.SetZoom(200);
  r.host.ProcessPaint();
  const int blits = r.host.BlitCount();
  r.host.RepaintNow();
  EXPECT_EQ(backBuffers, 0);
  EXPECT_EQ(r.host.BlitCount(), blits);
  EXPECT_GE(paints, 1);  // OnPaint still fires
  r.view.UnlockPaint();
  r.host.ProcessPaint();
  EXPECT_EQ(backBuffers, 1);
  // An expose with nothing new only blits.
  r.host.Invalidate(nullptr);
  r.host.ProcessPaint();
  EXPECT_EQ(backBuffers, 1);
}

TEST(ViewPaint, ResizeReallocatesTheBackBuffer) {
  ViewRig r(100, 80, 0, 0);
  SetRandomImage(r.view, 50, 50);
  r.host.ProcessPaint();
  EXPECT_EQ(r.view.BackBuffer().GetWidth(), 100);
  r.host.SetBounds(130, 90);
  r.host.ProcessPaint();
  EXPECT_EQ(r.view.BackBuffer().GetWidth(), 130);
  EXPECT_EQ(r.view.BackBuffer().GetHeight(), 90);
}

// A handler that scrolls while the view paints does not re-enter the paint;
// the scroll is painted afterwards, and the window ends equal to a fresh frame.
TEST(ViewPaint, ScrollingFromInsideAPaintDoesNotRecurse) {
  ViewRig r(120, 100, 0, 0);
  SetRandomImage(r.view, 400, 400);
  r.view.SetZoom(200);
  int depth = 0, maxDepth = 0, step = 0;
  r.view.OnDrawLayer = [&](TQuorvexView* s, TQXBitmap&, int) {
    ++depth;
    maxDepth = std::max(maxDepth, depth);
    if (step++ < 3) s->SetViewXY(s->GetViewX() + 10, s->GetViewY() + 6);
    --depth;
  };
  r.view.Update();
  while (r.host.ProcessPaint()) {
  }
  EXPECT_EQ(maxDepth, 1);
  EXPECT_EQ(step, 4);
  r.view.OnDrawLayer = nullptr;
  auto f = Frame(r.view);
  TQXBitmap& w = r.host.Window();
  for (int y = 0; y < f->GetHeight(); ++y)
    for (int x = 0; x < f->GetWidth(); ++x) ASSERT_TRUE(SameRGB(Px(w, x, y), Px(*f, x, y))) << x << "," << y;
}

// Scrolling with a delayed filter: the 210 ms timer runs while a countdown is
// positive, recomposes at full quality when it ends, and then stops.
TEST(ViewPaint, DelayedFullQualityTimer) {
  ViewRig r(100, 100, 0, 0);
  SetRandomImage(r.view, 400, 400);
  r.view.SetDelayZoomFilter(true);
  r.view.SetZoomFilter(rfTriangle);
  r.view.SetZoom(200);
  r.host.ProcessPaint();
  r.view.SetViewXY(120, 130);
  EXPECT_GT(r.view.GetStable(), 0);
  EXPECT_TRUE(r.host.TimerEnabled(kQXStableTimerId));
  int ticks = 0;
  int updatesSeen = 0;
  r.view.OnDrawBackBuffer = [&](TQuorvexView*) { ++updatesSeen; };
  while (r.host.TickTimer(kQXStableTimerId) && ticks < 20) {
    ++ticks;
    r.host.ProcessPaint();
  }
  EXPECT_EQ(r.view.GetStable(), 0);
  EXPECT_EQ(r.view.GetStable2(), 0);
  EXPECT_FALSE(r.host.TimerEnabled(kQXStableTimerId));
  EXPECT_GE(updatesSeen, 1) << ticks;  // the full-quality frame
  EXPECT_GE(ticks, 3);
  EXPECT_LE(ticks, 5);
}

TEST(ViewPaint, BackgroundStylesStayInsideTheFrame) {
  for (int s = qxbsSolid; s <= qxbsBlurredImage; ++s) {
    SCOPED_TRACE(s);
    ViewRig r(90, 70, 0, 0);
    SetRandomImage(r.view, 40, 30);
    r.view.SetBackgroundStyle(TQXBackgroundStyle(s));
    auto f = Frame(r.view);
    // The image itself is untouched by any style.
    EXPECT_TRUE(SameRGB(Px(*f, r.view.GetOffsetX(), r.view.GetOffsetY()), Px(*r.view.GetBitmap(), 0, 0)));
    qx::TRect upd{0, 0, 10, 10};
    r.view.PaintToEx(*f, &upd, true, true);
  }
}
