// The resampling filters: every filter against a floating-point reference
// computed by numpy (tests/view/resample_oracle.py), exact constancy, frames
// drawn in pieces, alpha edges, and the places that draw through a filter
// (the view's zoom, the stretch-copy, the merge, image layers and rotation).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "view/compositing.h"
#include "view/layer_effects.h"
#include "view/layers.h"
#include "view/resample.h"
#include "view_test_util.h"

namespace {

struct NamedFilter {
  TResampleFilter f;
  const char* name;  // the oracle's name of its kernel
};

const NamedFilter kFilters[] = {
    {rfTriangle, "triangle"}, {rfLinear, "triangle"},  {rfBilinear, "triangle"}, {rfHermite, "hermite"},
    {rfBell, "bell"},         {rfBSpline, "bspline"},  {rfLanczos3, "lanczos3"}, {rfMitchell, "mitchell"},
    {rfBicubic, "bicubic"},   {rfFastLinear, "fastlinear"},
};

// Gradients, a hard-edged block and noise: smooth parts, ringing edges and
// every value range.
std::unique_ptr<TQXBitmap> Pattern(int w, int h, TQXPixelFormat pf, uint32_t seed = 3) {
  auto b = std::make_unique<TQXBitmap>();
  b->Allocate(w, h, pf);
  std::mt19937 rng(seed);
  const int bytes = pf == qx8g ? 1 : pf == qx32RGB ? 4 : 3;
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < bytes; ++c) {
        int v;
        if (x > w / 3 && x < w / 2 && y > h / 4 && y < 3 * h / 4)
          v = c == 1 ? 255 : 0;
        else if (y < h / 2)
          v = (x * 255 / (w - 1) + c * 60 + y * 3) % 256;
        else
          v = int(rng() % 256);
        row[x * bytes + c] = uint8_t(v);
      }
  }
  return b;
}

std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

bool NumpyAvailable() { return std::system((Python() + " -c 'import numpy' >/dev/null 2>&1").c_str()) == 0; }

std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/qx_resample_" + std::to_string(getpid()) + "_" + name;
}

struct Case {
  NamedFilter filter;
  TQXResampleGeometry g;
};

// The oracle's windows for every case, in one run.
std::vector<std::vector<uint8_t>> Reference(TQXBitmap& src, int channels, const std::vector<Case>& cases,
                                            bool premultiplied = false) {
  const std::string in = TempPath("in.raw"), list = TempPath("cases.txt"), out = TempPath("out.raw");
  {
    std::ofstream f(in, std::ios::binary);
    for (int y = 0; y < src.GetHeight(); ++y)
      f.write(static_cast<const char*>(src.GetScanLine(y)), std::streamsize(src.GetWidth()) * channels);
    std::ofstream l(list);
    for (const Case& c : cases) {
      const TQXResampleGeometry& g = c.g;
      l << c.filter.name << ' ' << g.SrcX << ' ' << g.SrcY << ' ' << g.SrcWidth << ' ' << g.SrcHeight << ' '
        << g.DstWidth << ' ' << g.DstHeight << ' ' << g.OutX << ' ' << g.OutY << ' ' << g.OutWidth << ' '
        << g.OutHeight << ' ' << g.Clamp.Left << ' ' << g.Clamp.Top << ' ' << g.Clamp.Right << ' ' << g.Clamp.Bottom
        << '\n';
    }
  }
  const std::string cmd = Python() + " " + QX_SOURCE_DIR + "/tests/view/resample_oracle.py " + in + " " +
                          std::to_string(src.GetWidth()) + " " + std::to_string(src.GetHeight()) + " " +
                          std::to_string(channels) + " " + list + " " + out +
                          (premultiplied ? " premultiplied" : "");
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<std::vector<uint8_t>> res;
  std::ifstream f(out, std::ios::binary);
  for (const Case& c : cases) {
    std::vector<uint8_t> v(size_t(c.g.OutWidth) * size_t(c.g.OutHeight) * size_t(channels));
    f.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size()));
    res.push_back(std::move(v));
  }
  std::remove(in.c_str());
  std::remove(list.c_str());
  std::remove(out.c_str());
  return res;
}

TQXResampleGeometry Geometry(int sx, int sy, int sw, int sh, int dw, int dh, int ox, int oy, int ow, int oh,
                             qx::TRect clamp) {
  TQXResampleGeometry g;
  g.SrcX = sx;
  g.SrcY = sy;
  g.SrcWidth = sw;
  g.SrcHeight = sh;
  g.DstWidth = dw;
  g.DstHeight = dh;
  g.OutX = ox;
  g.OutY = oy;
  g.OutWidth = ow;
  g.OutHeight = oh;
  g.Clamp = clamp;
  return g;
}

}  // namespace

// Enlarging and reducing a pattern, whole pictures and windows of them, with
// the neighbours around a source rectangle taking part or not: every filter
// within 1 of the float reference, for colour and for gray.
TEST(Resample, EveryFilterMatchesTheFloatReference) {
  if (!NumpyAvailable()) GTEST_SKIP() << "python3-numpy is not installed";
  const int W = 41, H = 29;
  const qx::TRect whole{0, 0, W, H};
  const TQXResampleGeometry shapes[] = {
      Geometry(0, 0, W, H, 97, 70, 0, 0, 97, 70, whole),                   // enlarged 2.37 x 2.41
      Geometry(0, 0, W, H, 13, 9, 0, 0, 13, 9, whole),                     // reduced 3.15 x 3.22
      Geometry(5, 4, 20, 15, 53, 41, 7, 3, 30, 25, whole),                 // a zoomed window, image around it
      Geometry(3, 2, 35, 25, 11, 8, 2, 1, 6, 5, qx::TRect{3, 2, 38, 27}),  // reduced part, its own edges
      Geometry(0, 0, W, H, 140, 9, 0, 0, 140, 9, whole),                   // one axis up, the other down
  };
  for (TQXPixelFormat pf : {qx24RGB, qx8g}) {
    SCOPED_TRACE(pf == qx8g ? "gray" : "colour");
    auto src = Pattern(W, H, pf);
    const int channels = pf == qx8g ? 1 : 3;
    std::vector<Case> cases;
    for (const NamedFilter& f : kFilters)
      for (const TQXResampleGeometry& g : shapes) cases.push_back(Case{f, g});
    const auto expected = Reference(*src, channels, cases);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
      const Case& c = cases[k];
      SCOPED_TRACE(std::string(c.filter.name) + " case " + std::to_string(k % std::size(shapes)) + " filter " +
                   std::to_string(int(c.filter.f)));
      auto out = QXResampleBitmap(*src, c.filter.f, c.g);
      ASSERT_TRUE(out);
      ASSERT_EQ(out->GetPixelFormat(), pf);
      int worst = 0;
      for (int y = 0; y < c.g.OutHeight; ++y) {
        const auto* row = static_cast<const uint8_t*>(out->GetScanLine(y));
        for (int i = 0; i < c.g.OutWidth * channels; ++i)
          worst = std::max(worst, std::abs(row[i] - expected[k][size_t(y) * c.g.OutWidth * channels + size_t(i)]));
      }
      EXPECT_LE(worst, 1);
    }
  }
}

// Colours with alpha are filtered premultiplied: a 32-bit pattern with
// every alpha, enlarged and reduced by every filter, within 1 of the float
// reference in alpha and, where alpha is not faint, in colour.
TEST(Resample, AlphaIsFilteredPremultiplied) {
  if (!NumpyAvailable()) GTEST_SKIP() << "python3-numpy is not installed";
  const int W = 33, H = 21;
  auto src = Pattern(W, H, qx32RGB, 11);
  const qx::TRect whole{0, 0, W, H};
  std::vector<Case> cases;
  for (const NamedFilter& f : kFilters)
    for (const TQXResampleGeometry& g : {Geometry(0, 0, W, H, 80, 51, 0, 0, 80, 51, whole),
                                         Geometry(0, 0, W, H, 10, 7, 0, 0, 10, 7, whole)})
      cases.push_back(Case{f, g});
  const auto expected = Reference(*src, 4, cases, true);
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(std::string(c.filter.name) + " to " + std::to_string(c.g.OutWidth) + " filter " +
                 std::to_string(int(c.filter.f)));
    auto out = QXResampleBitmap(*src, c.filter.f, c.g);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->GetPixelFormat(), qx32RGB);
    for (int y = 0; y < c.g.OutHeight; ++y)
      for (int x = 0; x < c.g.OutWidth; ++x) {
        const TRGBA p = out->GetPixels_qx32RGB(x, y);
        const uint8_t* e = expected[k].data() + (size_t(y) * c.g.OutWidth + x) * 4;
        ASSERT_LE(std::abs(p.a - e[3]), 1) << x << "," << y;
        // Below that, one step of alpha moves the colour by more than 1.
        if (e[3] < 64) continue;
        ASSERT_LE(std::abs(p.b - e[0]), 1) << x << "," << y;
        ASSERT_LE(std::abs(p.g - e[1]), 1) << x << "," << y;
        ASSERT_LE(std::abs(p.r - e[2]), 1) << x << "," << y;
      }
  }
}

// A constant picture stays exactly constant: weights sum to one unit, and
// premultiplied alpha comes back exactly.
TEST(Resample, ConstantPictureStaysExactlyConstant) {
  struct Size {
    int sw, sh, dw, dh;
  };
  const Size sizes[] = {{7, 5, 23, 17}, {23, 17, 7, 5}, {10, 10, 30, 30}, {30, 30, 10, 10}, {1, 1, 5, 4}, {6, 5, 1, 1}};
  for (const NamedFilter& f : kFilters)
    for (const Size& s : sizes)
      for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(std::string(f.name) + " " + std::to_string(s.sw) + "->" + std::to_string(s.dw) + " kind " +
                     std::to_string(kind));
        // 24-bit; 24-bit with a constant alpha channel; 32-bit; gray.
        TQXBitmap src;
        const TQXPixelFormat pf = kind == 2 ? qx32RGB : kind == 3 ? qx8g : qx24RGB;
        src.Allocate(s.sw, s.sh, pf);
        if (pf == qx32RGB)
          src.Fill(TRGBA{37, 201, 123, 77});
        else
          src.Fill(pf == qx8g ? 201.0 : double(QXColorToRGB(TColor(0x7BC925))));
        if (kind == 1) {
          src.GetAlphaChannel()->Fill(77.0);
          src.GetAlphaChannel()->SetFull(false);
        }
        auto out = QXResampleBitmap(src, f.f, Geometry(0, 0, s.sw, s.sh, s.dw, s.dh, 0, 0, s.dw, s.dh, {}));
        ASSERT_TRUE(out);
        for (int y = 0; y < s.dh; ++y)
          for (int x = 0; x < s.dw; ++x) {
            if (pf == qx8g) {
              ASSERT_EQ(out->GetPixels_qx8(x, y), 201) << x << "," << y;
            } else if (pf == qx32RGB) {
              const TRGBA p = out->GetPixels_qx32RGB(x, y);
              ASSERT_TRUE(p.b == 37 && p.g == 201 && p.r == 123 && p.a == 77) << x << "," << y;
            } else {
              ASSERT_TRUE(SameRGB(out->GetPixels_qx24RGB(x, y), src.GetPixels_qx24RGB(0, 0))) << x << "," << y;
              if (kind == 1) {
                ASSERT_EQ(out->GetAlpha(x, y), 77) << x << "," << y;
              }
            }
          }
      }
}

// An opaque red half next to a transparent black half: however the edge is
// resampled, no pixel that shows anything is darker than the red.
TEST(Resample, AlphaEdgesHaveNoDarkFringe) {
  for (const NamedFilter& f : kFilters)
    for (int dw : {37, 5}) {
      SCOPED_TRACE(std::string(f.name) + " to " + std::to_string(dw));
      TQXBitmap src;
      src.Allocate(12, 6, qx24RGB);
      src.Fill(0.0);
      TQXBitmap* a = src.GetAlphaChannel();
      a->Fill(0.0);
      a->SetFull(false);
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 5; ++x) {
          src.SetPixels_qx24RGB(x, y, TRGB{0, 0, 255});
          a->SetPixels_qx8(x, y, 255);
        }
      auto out = QXResampleBitmap(src, f.f, Geometry(0, 0, 12, 6, dw, 6, 0, 0, dw, 6, {}));
      ASSERT_TRUE(out && out->HasAlphaChannel());
      int partial = 0;
      for (int x = 0; x < dw; ++x) {
        const int al = out->GetAlpha(x, 3);
        if (al == 0) continue;
        partial += al < 250;
        const TRGB p = out->GetPixels_qx24RGB(x, 3);
        EXPECT_GE(p.r, 254) << x;
        EXPECT_LE(p.g + p.b, 2) << x;
      }
      // The edge is really resampled (a 2 x 2 reduction may step over it).
      if (f.f != rfFastLinear || dw > 12) {
        EXPECT_GT(partial, 0);
      }

      // Merged over white with resampling, the red channel stays full.
      TQXBitmap white;
      white.Allocate(dw, 6, clWhite);
      MergeWithAlpha(white, src, 0, 0, dw, 6, 255, f.f, qxlNormal, true);
      for (int x = 0; x < dw; ++x) EXPECT_GE(white.GetPixels_qx24RGB(x, 3).r, 254) << x;
    }
}

// The view zoomed with a filter: its frame is the window of the whole
// image's resampled picture, and drawn in tiles it is the same frame.
TEST(Resample, ZoomedViewFrameIsOnePictureHoweverItIsDrawn) {
  struct Zoom {
    double zoom;
    int vx, vy;
  };
  for (const NamedFilter& f : kFilters)
    for (const Zoom& z : {Zoom{260, 37, 51}, Zoom{45, 13, 9}}) {
      SCOPED_TRACE(std::string(f.name) + " zoom " + std::to_string(int(z.zoom)));
      ViewRig r(96, 80, 0, 0);
      r.view.SetScrollBars(ssNone);
      SetRandomImage(r.view, 300, 260, 5);
      r.view.SetZoomFilter(f.f);
      r.view.SetZoom(z.zoom);
      r.view.SetViewXY(z.vx, z.vy);
      auto whole = Frame(r.view);
      int xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
      r.view.GetRenderRectangles(xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc);
      const int x0 = std::max(xDst, 0), y0 = std::max(yDst, 0);
      const int x1 = std::min(xDst + dxDst, 96), y1 = std::min(yDst + dyDst, 80);
      ASSERT_LT(x0, x1);
      auto expected = QXResampleBitmap(*r.view.GetBitmap(), f.f,
                                       Geometry(xSrc, ySrc, dxSrc, dySrc, dxDst, dyDst, x0 - xDst, y0 - yDst,
                                                x1 - x0, y1 - y0, qx::TRect{0, 0, 300, 260}));
      ASSERT_TRUE(expected);
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          ASSERT_TRUE(SameRGB(whole->GetPixels_qx24RGB(x, y), expected->GetPixels_qx24RGB(x - x0, y - y0)))
              << x << "," << y;

      // The back buffer's 32-bit frames show the same colours, opaque.
      auto whole32 = Frame(r.view, qx32RGB);
      for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 96; ++x) {
          const TRGBA q = whole32->GetPixels_qx32RGB(x, y);
          const TRGB p = whole->GetPixels_qx24RGB(x, y);
          ASSERT_TRUE(q.b == p.b && q.g == p.g && q.r == p.r && q.a == 255) << x << "," << y;
        }

      TQXBitmap tiles;
      tiles.Allocate(96, 80, qx24RGB);
      for (int ty = 0; ty < 80; ty += 23)
        for (int tx = 0; tx < 96; tx += 17) {
          const qx::TRect rc{tx, ty, std::min(tx + 17, 96), std::min(ty + 23, 80)};
          r.view.PaintToEx(tiles, &rc, true, true);
        }
      for (int y = 0; y < 80; ++y)
        ASSERT_EQ(std::memcmp(tiles.GetScanLine(y), whole->GetScanLine(y), 96 * 3), 0) << y;
    }
}

// The stretch-copy resamples only the part inside the destination, with
// the source alpha; the colours match the module's picture of the source
// rectangle (its own edges repeated), and the alpha carries Transparency.
TEST(Resample, StretchCopiesTheFilteredPicture) {
  auto src = Pattern(30, 20, qx24RGB);
  TQXBitmap* a = src->GetAlphaChannel();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) a->SetPixels_qx8(x, y, uint8_t(x < 15 ? 255 : 100));
  a->SetFull(false);
  for (TResampleFilter f : {rfBilinear, rfLanczos3, rfFastLinear}) {
    SCOPED_TRACE(int(f));
    TQXBitmap dst;
    dst.Allocate(50, 40, qx24RGB);
    dst.Fill(0.0);
    // The destination rectangle starts left of and above the bitmap.
    StretchRectTo(*src, dst, -10, -6, 61, 47, 4, 3, 22, 15, f, 200, 1.0);
    auto expected = QXResampleBitmap(*src, f, Geometry(4, 3, 22, 15, 61, 47, 10, 6, 50, 40, qx::TRect{4, 3, 26, 18}));
    ASSERT_TRUE(expected);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 50; ++x) {
        ASSERT_TRUE(SameRGB(dst.GetPixels_qx24RGB(x, y), expected->GetPixels_qx24RGB(x, y))) << x << "," << y;
        ASSERT_EQ(dst.GetAlpha(x, y), std::min(200, int(expected->GetAlpha(x, y)))) << x << "," << y;
      }
  }
}

// A merge with resampling makes only the part of the resized source that
// lands in the destination: the result equals merging the whole resized
// source, offsets and clipping included.
TEST(Resample, MergeResamplesOnlyTheVisiblePart) {
  for (TQXPixelFormat pf : {qx24RGB, qx32RGB})
    for (TResampleFilter f : {rfNone, rfBilinear, rfLanczos3, rfFastLinear}) {
      SCOPED_TRACE(std::to_string(int(f)) + (pf == qx32RGB ? " 32-bit" : " 24-bit"));
      auto src = Pattern(20, 14, pf, 9);
      if (pf == qx24RGB) {
        TQXBitmap* a = src->GetAlphaChannel();
        for (int y = 0; y < 14; ++y)
          for (int x = 0; x < 20; ++x) a->SetPixels_qx8(x, y, uint8_t((x * 37 + y * 11) % 256));
        a->SetFull(false);
      }
      std::unique_ptr<TQXBitmap> whole;
      if (f == rfNone) {
        whole = std::make_unique<TQXBitmap>();
        whole->Allocate(90, 70, pf);
        if (pf == qx24RGB) whole->GetAlphaChannel()->SetFull(false);
        for (int y = 0; y < 70; ++y)
          for (int x = 0; x < 90; ++x) {
            const int sx = x * 20 / 90, sy = y * 14 / 70;
            if (pf == qx32RGB) {
              whole->SetPixels_qx32RGB(x, y, src->GetPixels_qx32RGB(sx, sy));
            } else {
              whole->SetPixels_qx24RGB(x, y, src->GetPixels_qx24RGB(sx, sy));
              whole->SetAlpha(x, y, src->GetAlpha(sx, sy));
            }
          }
      } else {
        whole = QXResampleBitmap(*src, f, Geometry(0, 0, 20, 14, 90, 70, 0, 0, 90, 70, {}));
      }
      ASSERT_TRUE(whole);
      TQXBitmap a, b;
      a.Allocate(40, 30, clTeal);
      b.Allocate(40, 30, clTeal);
      MergeWithAlpha(a, *src, -7, -5, 90, 70, 200, f, qxlNormal, true, 3, 2);
      MergeWithAlpha(b, *whole, -7, -5, -1, -1, 200, rfNone, qxlNormal, false, 3, 2);
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
          ASSERT_TRUE(SameRGB(a.GetPixels_qx24RGB(x, y), b.GetPixels_qx24RGB(x, y))) << x << "," << y;
          ASSERT_EQ(a.GetAlpha(x, y), b.GetAlpha(x, y)) << x << "," << y;
        }
    }
}

// An image layer with a filter of its own draws with it although the view
// has none; with rfNone it keeps the nearest pixels.
TEST(Resample, ImageLayerUsesItsOwnFilter) {
  ViewRig r(120, 90, 0, 0);
  r.view.SetScrollBars(ssNone);
  r.view.GetBitmap()->Allocate(120, 90, clBlack);
  r.view.SetImageHorizAlignment(qxhLeft);
  r.view.SetImageVertAlignment(qxvTop);
  r.view.Update();
  auto content = Pattern(20, 15, qx24RGB);
  auto* layer = dynamic_cast<TQXImageLayer*>(r.view.Layer(r.view.LayersAddEx(qxlkImage, 10, 5, 60, 45, content.get(), true)));
  ASSERT_TRUE(layer);
  auto nearest = Frame(r.view);
  layer->fUseResampleFilter = true;
  layer->fResampleFilter = rfBicubic;
  r.view.Update();
  auto filtered = Frame(r.view);
  auto expected = QXResampleBitmap(*layer->ContentBitmap(), rfBicubic, Geometry(0, 0, 20, 15, 60, 45, 0, 0, 60, 45, {}));
  ASSERT_TRUE(expected);
  int differs = 0;
  for (int y = 0; y < 45; ++y)
    for (int x = 0; x < 60; ++x) {
      ASSERT_TRUE(SameRGB(filtered->GetPixels_qx24RGB(x + 10, y + 5), expected->GetPixels_qx24RGB(x, y))) << x << "," << y;
      differs += !SameRGB(nearest->GetPixels_qx24RGB(x + 10, y + 5), expected->GetPixels_qx24RGB(x, y));
    }
  EXPECT_GT(differs, 60 * 45 / 2);
}

// A turned layer: nearest sampling leaves hard alpha steps; a filter gives
// the turned edges intermediate alpha and keeps a uniform colour uniform.
TEST(Resample, RotationInterpolatesWhenAFilterIsAsked) {
  ViewRig r(10, 10, 0, 0);
  TQXBitmap content;
  content.Allocate(40, 30, TColor(0x3080C0));
  TQXLayer& layer = *r.view.Layer(r.view.LayersAddEx(qxlkImage, 0, 0, 40, 30, &content, true));
  layer.fRotate = 30;
  for (TResampleFilter f : {rfNone, rfBilinear, rfBicubic}) {
    SCOPED_TRACE(int(f));
    const TQXLayerPicture pic = QXLayerPictureOf(layer, content, true, f);
    ASSERT_TRUE(pic.Bitmap);
    TQXBitmap* a = pic.Bitmap->GetAlphaChannel();
    int partial = 0, opaque = 0;
    for (int y = 0; y < pic.Bitmap->GetHeight(); ++y)
      for (int x = 0; x < pic.Bitmap->GetWidth(); ++x) {
        const int al = a->GetPixels_qx8(x, y);
        if (al == 0) continue;
        partial += al < 255;
        opaque += al == 255;
        const TRGB p = pic.Bitmap->GetPixels_qx24RGB(x, y);
        ASSERT_TRUE(std::abs(p.r - 0xC0) <= 1 && std::abs(p.g - 0x80) <= 1 && std::abs(p.b - 0x30) <= 1)
            << x << "," << y;
      }
    if (f == rfNone) {
      EXPECT_EQ(partial, 0);
    } else {
      EXPECT_GE(partial, 40 + 30);  // along all four turned edges
    }
    // The turned area keeps the content's area.
    EXPECT_NEAR(opaque + partial / 2.0, 40 * 30, 40 + 30);
  }
}
