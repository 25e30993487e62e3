// Blend operations against the integer formulas they are defined by, the
// W3C Compositing and Blending Level 1 definitions (written out here from
// that document, on 0..1), and ImageMagick's -compose where it agrees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "view/compositing.h"

namespace {

// TRGB's members run b, g, r, so s and d travel in blue with green and red zero, and the result's
// blue is returned. Row 0 is passed.
int Op(TQXRenderOperation op, int s, int d) { return QXBlendPixel(op, TRGB{uint8_t(s), 0, 0}, TRGB{uint8_t(d), 0, 0}, 0).b; }

// ---- W3C separable functions: B(cb, cs) on 0..1 ---------------------------
double Multiply(double cb, double cs) { return cb * cs; }
double Screen(double cb, double cs) { return cb + cs - cb * cs; }
// The source picks the branch: e.g. cb = 0.5, cs = 0.75 goes to Screen(0.5, 0.5) = 0.75.
double HardLight(double cb, double cs) { return cs <= 0.5 ? Multiply(cb, 2 * cs) : Screen(cb, 2 * cs - 1); }
// Overlay is hard light with the layers exchanged, so here the backdrop picks the branch.
double Overlay(double cb, double cs) { return HardLight(cs, cb); }
double Darken(double cb, double cs) { return std::min(cb, cs); }
double Lighten(double cb, double cs) { return std::max(cb, cs); }
double Difference(double cb, double cs) { return std::fabs(cb - cs); }
double Exclusion(double cb, double cs) { return cb + cs - 2 * cb * cs; }
// A black backdrop stays black even under a white source. Otherwise a white source gives 1, and
// the quotient is capped at 1: e.g. cb = 0.4, cs = 0.5 gives 0.8.
double ColorDodge(double cb, double cs) {
  if (cb == 0) return 0;
  if (cs == 1) return 1;
  return std::min(1.0, cb / (1 - cs));
}
// This is the mirror of dodge. A white backdrop stays white and a black source gives 0: e.g. cb =
// 0.6, cs = 0.8 gives 1 - 0.5 = 0.5.
double ColorBurn(double cb, double cs) {
  if (cb == 1) return 1;
  if (cs == 0) return 0;
  return 1 - std::min(1.0, (1 - cb) / cs);
}
double SoftLight(double cb, double cs) {
  if (cs <= 0.5) return cb - (1 - 2 * cs) * cb * (1 - cb);
  // d is a cubic for dark backdrops and sqrt(cb) above 0.25. Both give 0.5 at cb = 0.25, where ((4
  // - 12) x 0.25 + 4) x 0.25 = 0.5, so cs = 1 returns 0.5 there.
  const double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
  return cb + (2 * cs - 1) * (d - cb);
}

// One operation paired with its 0..1 reference function. `tolerance` is the largest allowed error
// in 0..255 units, after the half-unit rounding allowance.
struct W3CCase {
  TQXRenderOperation op;
  double (*f)(double, double);
  bool swapped;  // the operation is B(cs, cb)
  int tolerance;
};

}  // namespace

TEST(BlendOps, WorkedExamples) {
  struct Case {
    TQXRenderOperation op;
    int s, d, want;
  };
  // The wants follow simple integer arithmetic. Sub gives |10 - 200| = 190 and Add saturates at
  // 255. 255 x 255 >> 8 = 254 for Mul. Exclusion gives 510 - 2 x 254 = 2 and Negation 255 - |255 -
  // 300| = 210. Div by 0 keeps d, and 200 / 3 truncates to 66. Average truncates 1.5 to 1.
  const Case cases[] = {
      {qxlNormal, 7, 200, 7},       {qxlSub, 10, 200, 190},     {qxlScreen, 128, 128, 191},
      {qxlNegation, 200, 100, 210}, {qxlExclusion, 255, 255, 2}, {qxlAdd, 200, 100, 255},
      {qxlDiv, 0, 200, 200},        {qxlDiv, 3, 200, 66},        {qxlMul, 255, 255, 254},
      {qxlOR, 0x0F, 0xA0, 0xAF},    {qxlAND, 0x0F, 0xAF, 0x0F},  {qxlXOR, 0xFF, 0x0F, 0xF0},
      {qxlMAX, 3, 9, 9},            {qxlMIN, 3, 9, 3},           {qxlAverage, 1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QXRenderOperationName(c.op));
    EXPECT_EQ(Op(c.op, c.s, c.d), c.want) << "s " << c.s << " d " << c.d;
  }
}

// Every pair of 0..255 values: the integer operations stay within the stated
// distance of the W3C functions, the photographic ones within rounding.
TEST(BlendOps, SeparableOperationsFollowW3C) {
  const W3CCase cases[] = {
      {qxlSub, Difference, false, 0},   {qxlMAX, Lighten, false, 0},      {qxlMIN, Darken, false, 0},
      // The integer forms divide by 256 (shr 8) and 128 where the
      // definitions divide by 255: up to 1.5 and 2.5 apart before rounding.
      {qxlScreen, Screen, false, 1},    {qxlMul, Multiply, false, 2},     {qxlExclusion, Exclusion, false, 3},
      {qxlOverlay, Overlay, false, 0},  {qxlHardLight, HardLight, false, 0}, {qxlSoftLight, SoftLight, false, 0},
      {qxlColorEdge, ColorDodge, false, 0}, {qxlColorBurn, ColorBurn, false, 0},
      {qxlInverseColorDodge, ColorDodge, true, 0}, {qxlInverseColorBurn, ColorBurn, true, 0},
  };
  for (const W3CCase& c : cases) {
    SCOPED_TRACE(QXRenderOperationName(c.op));
    int worst = 0, ws = 0, wd = 0;
    for (int s = 0; s < 256; ++s)
      for (int d = 0; d < 256; ++d) {
        // Both values map to 0..1 by dividing by 255, and the reference scales back by 255, so it
        // is compared unrounded.
        const double cb = d / 255.0, cs = s / 255.0;
        const double ref = 255 * (c.swapped ? c.f(cs, cb) : c.f(cb, cs));
        // Rounding of a value that sits on .5 may go either way.
        const double diff = std::fabs(Op(c.op, s, d) - ref);
        // Only the part of the gap beyond half a unit counts, rounded up, with 1e-9 absorbing
        // float noise. A gap of 0.5 gives 0, 0.7 gives 1 and 1.6 gives 2.
        const int err = int(std::ceil(diff - 0.5 - 1e-9));
        // The strict > keeps the first worst pair, so the failure names one (s, d) to reproduce.
        if (err > worst) worst = err, ws = s, wd = d;
      }
    EXPECT_LE(worst, c.tolerance) << "at s " << ws << " d " << wd;
  }
}

namespace {

// ---- W3C non-separable functions on 0..1 colours (r, g, b) -----------------
struct Col {
  double r, g, b;
};
// For example, pure green (0, 1, 0) has luminosity 0.59.
double Lum(Col c) { return 0.3 * c.r + 0.59 * c.g + 0.11 * c.b; }
// Brings a colour back into 0..1 without changing its luminosity, by scaling every channel toward
// l. For example, (1.2, 0.2, 0.2) has l = 0.5 and max 1.2, so the factor is 0.5 / 0.7, giving
// (1.0, about 0.286, about 0.286).
Col ClipColor(Col c) {
  const double l = Lum(c), n = std::min({c.r, c.g, c.b}), x = std::max({c.r, c.g, c.b});
  auto lo = [&](double v) { return l + (v - l) * l / (l - n); };
  auto hi = [&](double v) { return l + (v - l) * (1 - l) / (x - l); };
  if (n < 0) c = {lo(c.r), lo(c.g), lo(c.b)};
  if (x > 1) c = {hi(c.r), hi(c.g), hi(c.b)};
  return c;
}
Col SetLum(Col c, double l) {
  // The same shift on every channel can leave 0..1, hence the clip.
  const double d = l - Lum(c);
  return ClipColor({c.r + d, c.g + d, c.b + d});
}
double Sat(Col c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }
// Maps min to 0 and max to s, with the middle channel kept proportionally: (0.2, 0.5, 0.8) at s =
// 0.3 becomes (0, 0.15, 0.3). A gray, where max equals min, becomes black.
Col SetSat(Col c, double s) {
  const double mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  auto f = [&](double v) { return mx > mn ? (v - mn) * s / (mx - mn) : 0.0; };
  return {f(c.r), f(c.g), f(c.b)};
}

}  // namespace

TEST(BlendOps, HueSaturationColorLuminosityFollowW3C) {
  using Fn = std::function<Col(Col cb, Col cs)>;
  // Each lambda composes the helpers. Hue takes the source's hue with the backdrop's saturation
  // and luminosity, saturation takes only the source's saturation, colour keeps only the
  // backdrop's luminosity, and luminosity takes only the source's.
  const std::pair<TQXRenderOperation, Fn> cases[] = {
      {qxlHue, [](Col cb, Col cs) { return SetLum(SetSat(cs, Sat(cb)), Lum(cb)); }},
      {qxlSaturation, [](Col cb, Col cs) { return SetLum(SetSat(cb, Sat(cs)), Lum(cb)); }},
      {qxlColor, [](Col cb, Col cs) { return SetLum(cs, Lum(cb)); }},
      {qxlLuminosity, [](Col cb, Col cs) { return SetLum(cb, Lum(cs)); }},
  };
  // A fixed seed makes the 4000 samples per operation the same on every run.
  std::mt19937 rng(7);
  for (const auto& [op, fn] : cases) {
    SCOPED_TRACE(QXRenderOperationName(op));
    for (int i = 0; i < 4000; ++i) {
      const TRGB s{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
      // On a gray backdrop Sat is 0, which sends SetSat down its equal-channel branch.
      const TRGB d = i % 10 == 0 ? TRGB{uint8_t(i), uint8_t(i), uint8_t(i)}  // grays too
                                 : TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
      // fn takes the backdrop first, then the source, matching cb and cs.
      const Col ref = fn(Col{d.r / 255.0, d.g / 255.0, d.b / 255.0}, Col{s.r / 255.0, s.g / 255.0, s.b / 255.0});
      const TRGB o = QXBlendPixel(op, s, d, 0);
      // The reference is not rounded, so a one-unit band allows for rounding. ASSERT stops at the
      // first bad channel.
      ASSERT_NEAR(o.r, ref.r * 255, 1.0) << i;
      ASSERT_NEAR(o.g, ref.g * 255, 1.0) << i;
      ASSERT_NEAR(o.b, ref.b * 255, 1.0) << i;
    }
  }
}

TEST(BlendOps, ChannelAndStereoOperations) {
  const TRGB s{10, 20, 30}, d{200, 210, 220};  // b, g, r
  struct Case {
    TQXRenderOperation op;
    int row;
    TRGB want;
  };
  // Channel operations take one channel from the source and the rest from the backdrop: qxlRed
  // gives r = 30 with b and g from d. Stereo colour takes b and g from s and r from d. Even and
  // odd pick a whole pixel by row parity.
  const Case cases[] = {
      {qxlRed, 0, {200, 210, 30}},       {qxlGreen, 0, {200, 20, 220}},      {qxlBlue, 0, {10, 210, 220}},
      {qxlStereoColor, 0, {10, 20, 220}}, {qxlStereoEven, 4, s},             {qxlStereoEven, 5, d},
      {qxlStereoOdd, 4, d},               {qxlStereoOdd, 7, s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << QXRenderOperationName(c.op) << " row " << c.row);
    const TRGB o = QXBlendPixel(c.op, s, d, c.row);
    EXPECT_EQ(o.b, c.want.b);
    EXPECT_EQ(o.g, c.want.g);
    EXPECT_EQ(o.r, c.want.r);
  }
  // The gray anaglyph: the left eye's luma in red, the right eye's in green and blue.
  const TRGB bw = QXBlendPixel(qxlStereoBW, TRGB{0, 255, 0}, TRGB{255, 255, 255}, 0);
  // The red 255 is the white backdrop's luma. The green and blue come from the source, whose only
  // lit channel is green.
  EXPECT_EQ(bw.r, 255);
  EXPECT_EQ(bw.g, 150);  // 0.59 x 255
  EXPECT_EQ(bw.b, 150);
}

// The row kernel gives what the pixel function gives, for every operation,
// and unknown ordinals (from a file) act as qxlNormal.
TEST(BlendOps, RowMatchesPixelForEveryOperation) {
  std::mt19937 rng(3);
  std::vector<TRGB> s(300), d(300), o(300);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    d[i] = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  }
  // k runs over every ordinal from 0 to count - 1, then makes one extra pass with 200, outside the
  // enumeration.
  for (int k = 0; k <= kQXRenderOperationCount; ++k) {
    const auto op = TQXRenderOperation(k == kQXRenderOperationCount ? 200 : k);
    SCOPED_TRACE(QXRenderOperationName(op));
    // Rows 0 and 1 cover both parities, on which the even and odd stereo results depend.
    for (int row : {0, 1}) {
      QXBlendRow(op, s.data(), d.data(), o.data(), int(s.size()), row);
      for (size_t i = 0; i < s.size(); ++i) {
        const TRGB p = QXBlendPixel(op, s[i], d[i], row);
        ASSERT_TRUE(p == o[i]) << i;
        if (k == kQXRenderOperationCount) {
          // For the unknown ordinal the result must be the source unchanged, as qxlNormal gives 7
          // over 200.
          ASSERT_TRUE(p == s[i]);
        }
      }
    }
  }
}

namespace {

void WritePPM(const std::string& path, const std::vector<TRGB>& px, int w, int h) {
  std::ofstream f(path, std::ios::binary);
  // P6 stores r, g, b per pixel, so TRGB's b, g, r order is reversed on the way out.
  f << "P6\n" << w << " " << h << "\n255\n";
  for (const TRGB& p : px) {
    const char rgb[3] = {char(p.r), char(p.g), char(p.b)};
    f.write(rgb, 3);
  }
}

std::vector<TRGB> ReadPPM(const std::string& path, int w, int h) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int fw = 0, fh = 0, maxv = 0;
  f >> magic >> fw >> fh >> maxv;
  // Skips the single whitespace byte that P6 puts between the maximum value and the pixel data.
  f.get();
  std::vector<TRGB> px;
  // A header with another magic, size or depth gives an empty vector, which the caller's size
  // assertion turns into a failure.
  if (magic != "P6" || fw != w || fh != h || maxv != 255) return px;
  px.resize(size_t(w) * size_t(h));
  for (TRGB& p : px) {
    char rgb[3];
    f.read(rgb, 3);
    p = TRGB{uint8_t(rgb[2]), uint8_t(rgb[1]), uint8_t(rgb[0])};
  }
  // A short read also gives an empty vector.
  return f ? px : std::vector<TRGB>{};
}

}  // namespace

// ImageMagick composes the same backdrop and source: every (s, d) pair of
// 0..255 once per channel (the channels carry s, 255 - s and a shuffle).
TEST(BlendOps, AgreeWithImageMagickCompose) {
  const char* convert = "/usr/bin/convert";
  if (!std::filesystem::exists(convert)) GTEST_SKIP() << "ImageMagick is not installed";
  // A directory per process keeps concurrent runs from sharing files.
  const auto dir = std::filesystem::temp_directory_path() / ("qx_blend_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const int w = 256, h = 256;
  std::vector<TRGB> src(size_t(w) * h), dst(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Blue runs through x x 7 mod 256, a permutation because 7 is odd, green through 255 - x and
      // red through x. The backdrop does the same with y and 13, so across the 256 x 256 grid
      // every (s, d) pair meets once in each channel.
      src[size_t(y * w + x)] = TRGB{uint8_t((x * 7) & 255), uint8_t(255 - x), uint8_t(x)};
      dst[size_t(y * w + x)] = TRGB{uint8_t((y * 13) & 255), uint8_t(255 - y), uint8_t(y)};
    }
  const std::string s = (dir / "s.ppm").string(), d = (dir / "d.ppm").string(), o = (dir / "o.ppm").string();
  WritePPM(s, src, w, h);
  WritePPM(d, dst, w, h);
  struct Case {
    TQXRenderOperation op;
    const char* mode;
    int tolerance;
  };
  // Not compared: ImageMagick's hue family works in another colour model, and
  // its colour dodge of a black backdrop under a white source gives white
  // where the W3C definition gives black.
  const Case cases[] = {
      {qxlAdd, "Plus", 0},          {qxlSub, "Difference", 0},      {qxlMAX, "Lighten", 0},
      {qxlMIN, "Darken", 0},        {qxlSubtractive, "LinearBurn", 0}, {qxlScreen, "Screen", 1},
      {qxlMul, "Multiply", 2},      {qxlExclusion, "Exclusion", 3}, {qxlOverlay, "Overlay", 1},
      {qxlHardLight, "HardLight", 1}, {qxlSoftLight, "SoftLight", 1}, {qxlColorBurn, "ColorBurn", 1},
      {qxlColorEdge, "ColorDodge", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Removing the old output first means a failed convert cannot leave the previous mode's result
    // to be read.
    std::filesystem::remove(o);
    // convert composes the second image, the source, over the first, the backdrop. -depth 8 keeps
    // the maximum value at 255, which ReadPPM requires.
    const std::string cmd = std::string(convert) + " '" + d + "' '" + s + "' -compose " + c.mode +
                            " -composite -depth 8 '" + o + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<TRGB> im = ReadPPM(o, w, h);
    ASSERT_EQ(im.size(), src.size());
    int worst = 0;
    for (size_t i = 0; i < src.size(); ++i) {
      const TRGB ours = QXBlendPixel(c.op, src[i], dst[i], 0);
      // Both sides are compared in b, g, r order, since ReadPPM has already reordered the file's
      // r, g, b into TRGB.
      const uint8_t o3[3] = {ours.b, ours.g, ours.r}, m3[3] = {im[i].b, im[i].g, im[i].r};
      const uint8_t d3[3] = {dst[i].b, dst[i].g, dst[i].r};
      for (int k = 0; k < 3; ++k) {
        // The skip is per channel, so the same pixel's other channels are still compared.
        if (c.op == qxlColorEdge && d3[k] == 0) continue;
        worst = std::max(worst, std::abs(int(o3[k]) - int(m3[k])));
      }
    }
    EXPECT_LE(worst, c.tolerance);
  }
  std::filesystem::remove_all(dir);
}
