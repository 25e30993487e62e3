// Measurement: units from the image's resolution against GNU units, the
// value text, angles, polyline measures against Shapely, and how rulers,
// angles, the ruler preview and the measure hint are drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/qx_exception.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "platform/canvas.h"
#include "platform/fake_control.h"
#include "platform/text_metrics.h"
#include "vect/measure.h"
#include "vect/quorvex_vect.h"
#include "view/view_control.h"
#include "bitmap/bitmap.h"

using qx::TPoint;
using qx::TRect;

namespace {

// Runs `cmd` through the shell and collects everything it writes to stdout, reading 512-byte
// chunks until end of file. Stderr is not captured. If popen fails, the result is an empty string,
// which the callers then see as "no output".
std::string RunCommand(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// This is true only when `units -V` exits with status 0. The tests that rely on GNU units use it
// to skip themselves rather than fail.
bool HaveGnuUnits() { return std::system("units -V >/dev/null 2>&1") == 0; }

// What GNU units makes of `from` in `to` (NaN when it fails).
double GnuUnits(const std::string& from, const std::string& to) {
  // `-t` makes units print just the number and `-d 15` asks for 15 digits. The single quotes keep
  // the shell from reading the `|` in fraction syntax such as "1|1000 inch" as a pipe.
  const std::string out = RunCommand("units -t -d 15 '" + from + "' '" + to + "' 2>/dev/null");
  char* end = nullptr;
  // If the output is empty or does not start with a number, strtod leaves `end` at the start of
  // the string, and that is the case that yields NaN.
  const double v = std::strtod(out.c_str(), &end);
  return end == out.c_str() ? std::numeric_limits<double>::quiet_NaN() : v;
}

// The system's interpreter, where the Debian oracle packages live.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
// The module counts as present when a bare import of it exits with status 0 under the interpreter
// Python() chooses.
bool PythonHas(const char* module) {
  return std::system((Python() + " -c 'import " + module + "' >/dev/null 2>&1").c_str()) == 0;
}

// Each character outside ASCII becomes '?'. This lets UTF-16 results be compared with, and printed
// as, plain std::string in gtest messages.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 128 ? char(c) : '?');
  return out;
}

// A vector layer in a window-less host; the host goes last.
struct VectRig {
  // The host is declared before the layer, so it is destroyed after it. The destructor also
  // detaches the layer from the host first.
  TQXOffscreenHost host;
  TQuorvexVect vect;
  explicit VectRig(int w = 200, int h = 200) : host(w, h, 0, 17) {
    // The link is set up in both directions: the host holds the layer and the layer knows its
    // host.
    host.Attach(&vect);
    vect.SetHost(&host);
    vect.SetScrollBars(ssNone);
    // With no scroll bars and no antialiasing, edges are hard. This keeps the single-pixel Ink
    // checks stable.
    vect.SetObjAntialias(false);
  }
  ~VectRig() { vect.SetHost(nullptr); }
  // Update must follow the allocation so the layer takes in the new image size before anything is
  // measured or drawn.
  void Image(int w, int h) {
    vect.GetBitmap()->Allocate(w, h, clWhite);
    vect.Update();
  }
  // Renders what the layer shows in its client area, objects included, into screen coordinates.
  // Callers must therefore add GetOffsetX/Y to bitmap positions.
  std::unique_ptr<TQXBitmap> Frame() {
    auto f = std::make_unique<TQXBitmap>();
    f->Allocate(vect.ClientWidth(), vect.ClientHeight(), qx24RGB);
    vect.PaintToEx(*f, nullptr, true, true);
    return f;
  }
  // The one object drawn alone onto a white w x h bitmap, in bitmap pixels.
  std::unique_ptr<TQXBitmap> Draw(int32_t h, int w = 260, int hgt = 200) {
    auto b = std::make_unique<TQXBitmap>();
    b->Allocate(w, hgt, clWhite);
    vect.DrawOneObjectToBitmap(h, *b, false, false);
    return b;
  }
};

// A pixel counts as ink when it is anything but pure white. This only means something on the white
// backgrounds that Image and Draw allocate.
bool Ink(TQXBitmap& b, int x, int y) {
  const TRGB p = b.GetPixels(x, y);
  return p.r != 255 || p.g != 255 || p.b != 255;
}

// The rectangle is clamped to the bitmap, and its Right and Bottom are exclusive. For example,
// {30, 101, 110, 120} scans x 30..109 and y 101..119.
int InkIn(TQXBitmap& b, const TRect& r) {
  int n = 0;
  for (int y = std::max(r.Top, 0); y < std::min(r.Bottom, b.GetHeight()); ++y)
    for (int x = std::max(r.Left, 0); x < std::min(r.Right, b.GetWidth()); ++x) n += Ink(b, x, y);
  return n;
}

// Walks only `a`'s own size, so `b` must be at least as large. Every Draw call here uses the same
// default size.
bool SameImage(TQXBitmap& a, TQXBitmap& b) {
  for (int y = 0; y < a.GetHeight(); ++y)
    for (int x = 0; x < a.GetWidth(); ++x)
      if (!(a.GetPixels(x, y) == b.GetPixels(x, y))) return false;
  return true;
}

// The rectangle's two corners are the ruler's ends, (Left, Top) and (Right, Bottom). Swapping them
// gives the same ruler run the other way.
int32_t AddRuler(TQuorvexVect& v, TRect r, TQXVRulerType type, TQXUnits unit) {
  const int32_t h = v.AddNewObject(qxkRULER, r, clBlack, false);
  v.SetObjRulerType(h, type);
  v.SetObjRulerUnit(h, unit);
  return h;
}

// The rectangle passed at creation is only a placeholder; the three points set afterwards define
// the angle. The middle point is the apex.
int32_t AddAngle(TQuorvexVect& v, TPoint p0, TPoint p1, TPoint p2) {
  const int32_t h = v.AddNewObject(qxkANGLE, TRect{0, 0, 1, 1}, clBlack, false);
  const TPoint pts[3] = {p0, p1, p2};
  v.SetObjAnglePoints(h, pts);
  return h;
}

struct UnitCase {
  TQXUnits unit;
  const char* name;  // MeasureUnits
  const char* gnu;   // the same unit for GNU units
};
// Pixels have no GNU counterpart (nullptr). For that unit the tests expect one unit per pixel and
// the raw pixel length.
const UnitCase kUnits[] = {
    {qxuPixels, "pixels", nullptr},   {qxuInches, "inches", "inch"},      {qxuKM, "km", "km"},
    {qxuMeters, "m", "m"},            {qxuCentimeters, "cm", "cm"},       {qxuMillimeters, "mm", "mm"},
    {qxuMicrons, "microns", "micron"}, {qxuNanometers, "nanometers", "nm"}, {qxuFeet, "feet", "ft"},
    {qxuYards, "yards", "yd"},        {qxuMiles, "miles", "mi"},
};

}  // namespace

// ---------------------------------------------------------------------------
// Units

TEST(MeasureUnits, ElevenUnitsAt1000DpiMatchGnuUnits) {
  if (!HaveGnuUnits()) GTEST_SKIP() << "GNU units (Debian package units) is not installed";
  VectRig r;
  r.Image(50, 50);
  // At 1000 dpi one pixel is 1/1000 inch. That is why every GNU query below starts from "…|1000
  // inch".
  r.vect.SetDPI(1000, 1000);
  for (const UnitCase& c : kUnits) {
    SCOPED_TRACE(c.name);
    r.vect.SetMUnit(c.unit);
    EXPECT_EQ(Narrow(QXUnitName(c.unit)), c.name);
    // Handle -1 asks for the settings new rulers are given. They must follow each SetMUnit.
    EXPECT_EQ(r.vect.GetObjRulerUnit(-1), c.unit);  // new rulers take the layer's unit
    // One pixel, and a 1234 x 567 pixel ruler in that unit.
    const double px = c.gnu ? GnuUnits("1|1000 inch", c.gnu) : 1.0;
    ASSERT_FALSE(std::isnan(px));
    // The tolerance is relative, 1e-13 of the expected value, so the tiny nanometre coefficient
    // and the pixel coefficient of 1 are held to the same standard.
    EXPECT_NEAR(r.vect.GetMeasureCoefX(), px, std::abs(px) * 1e-13);
    EXPECT_NEAR(r.vect.GetMeasureCoefY(), px, std::abs(px) * 1e-13);
    // The ends (3, 900) and (1237, 333) differ by 1234 and -567. The length is hypot(1234, 567) ≈
    // 1358.03 pixels whatever the sign of the difference.
    const int32_t h = AddRuler(r.vect, TRect{3, 900, 1237, 333}, qxrtQuoteCenter, c.unit);
    const double diag = std::hypot(1234.0, 567.0);
    char from[64];
    // %.17g keeps every significant digit of the double, so GNU units converts exactly the length
    // the layer measured.
    std::snprintf(from, sizeof from, "%.17g|1000 inch", diag);
    const double want = c.gnu ? GnuUnits(from, c.gnu) : diag;
    EXPECT_NEAR(r.vect.GetRulerLen(h), want, want * 1e-13);
  }
}

// With 300 dpi across and 150 dpi down, 300 horizontal pixels and 150 vertical pixels are both one
// inch. A 300 x 150 diagonal is then sqrt(1² + 1²) inches.
TEST(MeasureUnits, EachAxisHasItsOwnResolution) {
  VectRig r;
  r.Image(50, 50);
  r.vect.SetDPI(300, 150);
  r.vect.SetMUnit(qxuInches);
  EXPECT_DOUBLE_EQ(r.vect.GetMeasureCoefX(), 1.0 / 300);
  EXPECT_DOUBLE_EQ(r.vect.GetMeasureCoefY(), 1.0 / 150);
  EXPECT_DOUBLE_EQ(r.vect.GetRulerLen(AddRuler(r.vect, {10, 10, 310, 10}, qxrtQuoteCenter, qxuInches)), 1.0);
  EXPECT_DOUBLE_EQ(r.vect.GetRulerLen(AddRuler(r.vect, {10, 160, 10, 10}, qxrtQuoteCenter, qxuInches)), 1.0);
  EXPECT_DOUBLE_EQ(r.vect.GetRulerLen(AddRuler(r.vect, {0, 0, 300, 150}, qxrtQuoteCenter, qxuInches)),
                   std::sqrt(2.0));
}

// A resolution that is zero or negative on either axis makes the coefficient fall back to the bare
// scale factor, 2.5, even though millimetres are selected.
TEST(MeasureUnits, UnknownResolutionMeasuresInPixels) {
  struct Case {
    int dx, dy;
  } cases[] = {{0, 0}, {0, 300}, {300, 0}, {-300, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + " x " + std::to_string(c.dy));
    VectRig r;
    r.vect.SetMUnit(qxuMillimeters);
    r.vect.SetScaleFactor(2.5);
    r.vect.SetDPI(c.dx, c.dy);
    EXPECT_DOUBLE_EQ(r.vect.GetMeasureCoefX(), 2.5);
    EXPECT_DOUBLE_EQ(r.vect.GetMeasureCoefY(), 2.5);
  }
}

// Valid units are the eleven in kUnits. Each value tried here lies outside them, and after each
// throw the unit, the template unit and the 0.1 mm coefficient at 254 dpi must be as before.
TEST(MeasureUnits, AnUnknownUnitRaisesAndChangesNothing) {
  VectRig r;
  r.Image(50, 50);
  r.vect.SetDPI(254, 254);
  r.vect.SetMUnit(qxuMillimeters);
  for (int u : {11, 12, 200, 255}) {
    SCOPED_TRACE(u);
    try {
      r.vect.SetMUnit(TQXUnits(u));
      ADD_FAILURE() << "no exception";
    } catch (const EQXException& e) {
      EXPECT_STREQ(e.what(), "Invalid TQXUnit");
    }
    EXPECT_EQ(r.vect.GetMUnit(), qxuMillimeters);
    EXPECT_EQ(r.vect.GetObjRulerUnit(-1), qxuMillimeters);
    EXPECT_DOUBLE_EQ(r.vect.GetMeasureCoefX(), 0.1);
    double cx = 0, cy = 0;
    EXPECT_THROW(r.vect.GetUnitCoefficients(TQXUnits(u), cx, cy), EQXException);
    EXPECT_THROW(QXUnitName(TQXUnits(u)), EQXException);
  }
  // A ruler whose unit byte came from a damaged file still draws (in pixels).
  const int32_t h = AddRuler(r.vect, {10, 50, 110, 50}, qxrtQuoteCenter, TQXUnits(77));
  std::u16string seen;
  r.vect.OnPresentMeasure = [&](TQuorvexVect*, std::u16string& t, double, TQXVValType) { seen = t; };
  EXPECT_NO_THROW(r.Draw(h));
  EXPECT_EQ(seen, u"100.00 pixels");
}

TEST(MeasureUnits, CoefficientsFollowTheImageResolution) {
  VectRig r;
  r.Image(40, 30);
  r.vect.SetMUnit(qxuMillimeters);
  // 25.4 / 300 mm per pixel is the default when no resolution has been set.
  EXPECT_DOUBLE_EQ(r.vect.GetMeasureCoefX(), 25.4 / 300);  // the front end's default
  r.vect.Params().SetDpiX(254);
  EXPECT_DOUBLE_EQ(r.vect.GetMeasureCoefX(), 0.1);
  // The expected 0.2 is 25.4 / 127, so only the whole part of 127.9 counts as the vertical
  // resolution.
  r.vect.Params().SetEXIF_YResolution(127.9);
  EXPECT_DOUBLE_EQ(r.vect.GetMeasureCoefY(), 0.2);

  // A file's resolution reaches the layer that loads it.
  char path[] = "/tmp/qx_measure_XXXXXX.tif";
  // The suffix length 4 keeps ".tif" at the end of the name while mkstemps replaces the X's. The
  // descriptor is closed because the path is all the saver needs.
  const int fd = mkstemps(path, 4);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    TQuorvexView writer;
    writer.GetBitmap()->Allocate(20, 10, clWhite);
    // The file carries 508 x 127 dpi. The loading layer should then give 25.4 / 508 = 0.05 mm and
    // 25.4 / 127 = 0.2 mm per pixel.
    writer.SetDPI(508, 127);
    ASSERT_TRUE(writer.IO().SaveToFileTIFF(path));
  }
  VectRig other;
  other.vect.SetMUnit(qxuMillimeters);
  ASSERT_GE(other.vect.IO().LoadFromFileTIFF(path), 0);
  EXPECT_DOUBLE_EQ(other.vect.GetMeasureCoefX(), 0.05);
  EXPECT_DOUBLE_EQ(other.vect.GetMeasureCoefY(), 0.2);
  std::remove(path);
}

// ---------------------------------------------------------------------------
// Scale

TEST(MeasureScale, CalibrationFromPixels) {
  VectRig r;
  r.Image(500, 100);
  // 200 pixels are declared to measure 50 units, so each pixel is 50 / 200 = 0.25. A 400-pixel
  // ruler then reads 100.
  r.vect.SetScaleFromPixels(200, 50);
  EXPECT_DOUBLE_EQ(r.vect.GetScaleFactor(), 0.25);
  EXPECT_DOUBLE_EQ(r.vect.GetScaleX(), 0.25);
  EXPECT_DOUBLE_EQ(r.vect.GetScaleY(), 0.25);
  const int32_t h = AddRuler(r.vect, {10, 50, 410, 50}, qxrtQuoteCenter, qxuPixels);
  EXPECT_DOUBLE_EQ(r.vect.GetRulerLen(h), 100.0);
  std::u16string seen;
  r.vect.OnPresentMeasure = [&](TQuorvexVect*, std::u16string& t, double, TQXVValType) { seen = t; };
  // The bitmap is widened to 450 so the ruler, which ends at x = 410, fits.
  r.Draw(h, 450, 100);
  EXPECT_EQ(seen, u"100.00 pixels");

  // In millimetres at 254 dpi: 100 pixels measure 20 mm once calibrated.
  r.vect.SetDPI(254, 254);
  r.vect.SetMUnit(qxuMillimeters);
  // At 254 dpi, 100 pixels are 10 mm without scaling. Calling them 20 mm gives a factor of 20 / 10
  // = 2.0, which multiplies the resolution's coefficient rather than replacing it.
  r.vect.SetScaleFromPixels(100, 20);
  EXPECT_DOUBLE_EQ(r.vect.GetScaleFactor(), 2.0);
  EXPECT_DOUBLE_EQ(r.vect.GetRulerLen(AddRuler(r.vect, {0, 0, 100, 0}, qxrtQuoteCenter, qxuMillimeters)), 20.0);
}

TEST(MeasureScale, ScalesThatMeanNothingAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  VectRig r;
  r.vect.SetMUnit(qxuMillimeters);
  r.vect.SetScaleFactor(3);
  const double coef = r.vect.GetMeasureCoefX();
  struct Pixels {
    int32_t px;
    double value;
  } pixels[] = {{0, 5}, {-4, 5}, {10, 0}, {10, -2}, {10, nan}, {10, inf}, {-4, -2}};
  for (const Pixels& c : pixels) {
    SCOPED_TRACE(std::to_string(c.px) + " px, " + std::to_string(c.value));
    EXPECT_THROW(r.vect.SetScaleFromPixels(c.px, c.value), EQXException);
  }
  // Negative zero is refused as well as zero, together with NaN and both infinities.
  for (double s : {0.0, -1.0, -0.0, nan, inf, -inf}) {
    SCOPED_TRACE(s);
    EXPECT_THROW(r.vect.SetScaleFactor(s), EQXException);
  }
  // After all the refused calls, the factor of 3 and the coefficient it produced must be
  // unchanged.
  EXPECT_DOUBLE_EQ(r.vect.GetScaleFactor(), 3);
  EXPECT_DOUBLE_EQ(r.vect.GetScaleX(), 3);
  EXPECT_DOUBLE_EQ(r.vect.GetMeasureCoefX(), coef);
}

// ---------------------------------------------------------------------------
// Value text

TEST(MeasureFormat, FixedNotationWithDigitsAndPrecision) {
  // `precision` limits significant digits and `digits` sets the decimals shown. Where the
  // precision runs out first, the remaining decimals are written as zeros.
  struct Case {
    double v;
    int precision, digits;
    const char16_t* want;
  } cases[] = {
      {10, 15, 2, u"10.00"},
      {9.999, 15, 2, u"10.00"},
      {0.006, 15, 2, u"0.01"},
      {0.004, 15, 2, u"0.00"},
      {-0.001, 15, 2, u"0.00"},  // no sign on a zero
      {-12.345678, 15, 3, u"-12.346"},
      {1.23456789, 3, 5, u"1.23000"},  // the precision ends first
      {0.000123456, 2, 8, u"0.00012000"},
      {3.7, 15, 0, u"4"},
      {0, 15, 2, u"0.00"},
      {123456.789, 4, 2, u"1.235E+05"},  // more whole digits than the precision
      {1e300, 15, 2, u"1.00000000000000E+300"},
      {2.5e-7, 15, 18, u"0.000000250000000000"},
      {7, 40, 40, u"7.000000000000000000"},  // clamped to 18 and 18
  };
  // Both sides are narrowed so a mismatch prints readably. Every expected string is plain ASCII.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.v) + " p" + std::to_string(c.precision) + " d" + std::to_string(c.digits));
    EXPECT_EQ(Narrow(QXFormatFixed(c.v, c.precision, c.digits)), Narrow(c.want));
  }
  // The optional fourth argument replaces the decimal separator.
  EXPECT_EQ(QXFormatFixed(2.25, 15, 1, u','), u"2,2");
  // NaN and infinities are spelled out rather than formatted as numbers.
  EXPECT_EQ(QXFormatFixed(std::nan(""), 15, 2), u"NAN");
  EXPECT_EQ(QXFormatFixed(-std::numeric_limits<double>::infinity(), 15, 2), u"-INF");

  VectRig r;
  // The layer's digits (3) and precision (4) feed FormatMeasure. 2/3 shows 3 decimals, and 98765.4
  // has five whole digits, more than 4, so it switches to exponent form.
  r.vect.SetFloatDigits(3);
  r.vect.SetFloatPrecision(4);
  EXPECT_EQ(Narrow(r.vect.FormatMeasure(2.0 / 3)), Narrow(u"0.667"));
  EXPECT_EQ(Narrow(r.vect.FormatMeasure(98765.4)), Narrow(u"9.877E+04"));
}

// ---------------------------------------------------------------------------
// Angles

TEST(MeasureAngle, ExamplesDegenerateAndNearlyStraight) {
  // The middle point is the apex. The angle turns from the first leg to the second,
  // counter-clockwise on a screen whose y grows downward: from the leg pointing right to the leg
  // pointing down is 270.
  struct Case {
    TPoint p0, p1, p2;
    double want;
  } cases[] = {
      {{0, 0}, {50, 0}, {100, 0}, 180},
      {{100, 0}, {0, 0}, {0, 100}, 270},
      {{0, 100}, {0, 0}, {100, 0}, 90},
      {{0, 0}, {1, 1}, {4, 4}, 180},          // the cosine rounds to just below -1
      {{4, 4}, {1, 1}, {0, 0}, 180},
      {{3, 7}, {1000003, 7000007}, {2000003, 14000007}, 180},
      {{10, 0}, {0, 0}, {20, 0}, 0},          // the legs overlap: the cosine rounds above 1
      {{7, 7}, {7, 7}, {20, 0}, 0},           // a leg of length 0 has no direction
      {{7, 7}, {20, 0}, {20, 0}, 0},
      {{5, 5}, {5, 5}, {5, 5}, 0},
      {{20, 0}, {0, 0}, {20, 0}, 0},          // both legs on the same point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.p0.X) + "," + std::to_string(c.p0.Y) + " " + std::to_string(c.p1.X) + "," +
                 std::to_string(c.p1.Y) + " " + std::to_string(c.p2.X) + "," + std::to_string(c.p2.Y));
    const double a = QXAngleDegrees(c.p0, c.p1, c.p2);
    // Cases whose cosine rounds just past -1 or +1 must still give a number, not NaN.
    EXPECT_FALSE(std::isnan(a));
    EXPECT_NEAR(a, c.want, 1e-6);
  }
  // Random legs against the turn measured with atan2: counter-clockwise on
  // the screen (y down) from the first leg to the second.
  std::mt19937 rng(27);
  std::uniform_int_distribution<int> d(-300, 300);
  for (int i = 0; i < 2000; ++i) {
    const TPoint p0{d(rng), d(rng)}, p1{d(rng), d(rng)}, p2{d(rng), d(rng)};
    // A leg of length zero has no direction, so atan2 gives no reference for it. Those draws are
    // skipped.
    if (p0 == p1 || p2 == p1) continue;
    // Y is negated to turn screen coordinates into the usual counter-clockwise-positive ones.
    const double t0 = std::atan2(-(double(p0.Y) - p1.Y), double(p0.X) - p1.X);
    const double t2 = std::atan2(-(double(p2.Y) - p1.Y), double(p2.X) - p1.X);
    // The difference lies within ±360 degrees, so adding 720 keeps fmod's argument positive and
    // the result in [0, 360).
    double want = std::fmod((t2 - t0) * 180 / std::numbers::pi + 720, 360);
    const double got = QXAngleDegrees(p0, p1, p2);
    // A turn that rounds to just under 360 while the function returns 0 is the same direction, so
    // 0 is accepted.
    if (want > 359.999999 && got < 1e-6) want = 0;
    ASSERT_NEAR(got, want, 1e-7) << p0.X << "," << p0.Y << " " << p1.X << "," << p1.Y << " " << p2.X << ","
                                 << p2.Y;
  }
}

TEST(MeasureAngle, ValueOfTheObjectAndTheSmallSide) {
  VectRig r;
  r.Image(200, 200);
  // `big` turns from the rightward leg to the downward one (270). `right` turns from down to right
  // (90). Both have the same legs about the apex (50, 50).
  const int32_t big = AddAngle(r.vect, {150, 50}, {50, 50}, {50, 150});
  const int32_t right = AddAngle(r.vect, {50, 150}, {50, 50}, {150, 50});
  EXPECT_DOUBLE_EQ(r.vect.GetAngleValue(big), 270);
  EXPECT_DOUBLE_EQ(r.vect.GetAngleValue(right), 90);
  // A ruler is not an angle, and its angle value is 0.
  EXPECT_EQ(r.vect.GetAngleValue(AddRuler(r.vect, {0, 0, 9, 9}, qxrtRuler, qxuPixels)), 0);
  // A coordinate of -1000000 marks the third point as unset. The value falls to 0 until the point
  // is restored.
  r.vect.GetObjRecord(right).AnglePoints[2].X = -1000000;  // not complete
  EXPECT_EQ(r.vect.GetAngleValue(right), 0);
  r.vect.GetObjRecord(right).AnglePoints[2] = {150, 50};

  // With the small side shown, 270 degrees is written as 90 with its arc on
  // the other side: exactly the picture of the 90 degree angle.
  auto big270 = r.Draw(big);
  // This setting is read when the angle is drawn, here for both objects, so it applies to `big`
  // only from the second Draw on.
  r.vect.SetObjAngleShowSmall(true);
  auto big90 = r.Draw(big);
  auto right90 = r.Draw(right);
  EXPECT_TRUE(SameImage(*big90, *right90));
  EXPECT_FALSE(SameImage(*big270, *right90));
  // The legs, the text at the apex and the arc are there.
  EXPECT_TRUE(Ink(*right90, 100, 50));
  EXPECT_TRUE(Ink(*right90, 50, 100));
  // The region just right of and below the apex holds the 90 degree arc and its text.
  EXPECT_GT(InkIn(*right90, {52, 52, 90, 70}), 10);
  // At 270 degrees the arc sweeps through the up-left quadrant. The 90 degree picture must leave
  // that quadrant empty.
  EXPECT_GT(InkIn(*big270, {20, 20, 48, 48}), 5);   // the 270 degree arc passes up-left of the apex
  EXPECT_EQ(InkIn(*right90, {20, 20, 48, 48}), 0);
}

TEST(MeasureAngle, LegsOutsideTheRectangleAreStillDrawn) {
  // The apex lies right of the view and its rectangle with it; the first
  // leg crosses the view.
  VectRig r;
  r.Image(200, 200);
  // The apex (300, 100) and the far end (300, 300) lie outside the 200-pixel image. Only the first
  // leg, from (100, 100), crosses it.
  const int32_t h = AddAngle(r.vect, {100, 100}, {300, 100}, {300, 300});
  const TRect rc = r.vect.GetObjRect(h);
  ASSERT_GE(std::min(rc.Left, rc.Right), 200);
  auto f = r.Frame();
  const int ox = r.vect.GetOffsetX(), oy = r.vect.GetOffsetY();
  // (150, 100) lies on the first leg. Frame is in screen coordinates, hence the offsets.
  EXPECT_TRUE(Ink(*f, ox + 150, oy + 100));
  // The count of drawn objects must be 1: the angle is drawn although its rectangle is outside the
  // view.
  EXPECT_EQ(r.vect.GetObjDrawed(), 1);
}

// ---------------------------------------------------------------------------
// Polylines and the length rule

TEST(MeasurePolyline, SquareLengthAreaAndCentroid) {
  VectRig r;
  r.Image(100, 100);
  const int32_t h = r.vect.AddNewObject(qxkPOLYLINE, TRect{}, clBlack, false);
  // These are the corners of a 10 x 10 square, given in order around it.
  const TPoint pts[] = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  r.vect.SetObjPolylinePoints(h, pts);
  r.vect.SetObjPolylineClosed(h, true);
  EXPECT_DOUBLE_EQ(r.vect.GetPolylineArea(h), 100);
  // The length is 30, the three drawn sides, because the closing side back to (10, 10) is not
  // added.
  EXPECT_DOUBLE_EQ(r.vect.GetPolylineLen(h), 30);  // no closing segment
  EXPECT_EQ(r.vect.GetPolylineCentroid(h), (TPoint{15, 15}));
  // Stretched to 1.5 times its size, the vertices stay real numbers.
  r.vect.SetObjRect(h, TRect{10, 10, 25, 25});
  EXPECT_DOUBLE_EQ(r.vect.GetPolylineArea(h), 225);
  EXPECT_EQ(r.vect.GetPolylineCentroid(h), (TPoint{17, 17}));
  // In millimetres at 254 dpi; the centroid stays in pixels and the units as set.
  r.vect.SetDPI(254, 254);
  r.vect.SetMUnit(qxuMillimeters);
  // The template ruler unit is changed to inches. The results below are still in millimetres, so
  // polyline measures follow the layer's unit.
  r.vect.SetObjRulerUnit(-1, qxuInches);
  // At 0.1 mm per pixel, 225 px² is 2.25 mm², and the 45-pixel length (three sides of 15) is 4.5
  // mm.
  EXPECT_NEAR(r.vect.GetPolylineArea(h), 2.25, 1e-12);
  EXPECT_NEAR(r.vect.GetPolylineLen(h), 4.5, 1e-12);
  EXPECT_EQ(r.vect.GetPolylineCentroid(h), (TPoint{17, 17}));
  EXPECT_EQ(r.vect.GetMUnit(), qxuMillimeters);
  EXPECT_EQ(r.vect.GetObjRulerUnit(-1), qxuInches);
  // Other kinds measure nothing.
  const int32_t box = r.vect.AddNewObject(qxkBOX, TRect{0, 0, 10, 10}, clBlack, false);
  EXPECT_EQ(r.vect.GetPolylineLen(box), 0);
  EXPECT_EQ(r.vect.GetPolylineArea(box), 0);
  EXPECT_EQ(r.vect.GetPolylineCentroid(box), (TPoint{0, 0}));
}

TEST(MeasurePolyline, RandomOutlinesMatchShapely) {
  if (!PythonHas("shapely")) GTEST_SKIP() << "python3-shapely is not installed";
  VectRig r;
  r.Image(100, 100);
  // The resolutions differ per axis, so the area must be scaled by cx * cy and not by a square.
  // This is checked below.
  r.vect.SetDPI(300, 150);
  r.vect.SetMUnit(qxuMillimeters);
  const double cx = r.vect.GetMeasureCoefX(), cy = r.vect.GetMeasureCoefY();
  std::mt19937 rng(2705);
  std::uniform_int_distribution<int> coord(-400, 400), count(3, 14), grow(-150, 150);
  std::vector<int32_t> handles;
  std::ostringstream in;
  in.precision(17);
  for (int i = 0; i < 300; ++i) {
    std::vector<TPoint> pts;
    const int n = count(rng);
    // Even iterations build a star-shaped outline: sorting the angles makes a simple polygon. Odd
    // iterations take random points, which may cross.
    if (i % 2 == 0) {
      // A star-shaped outline: vertices sorted by angle around a centre.
      const double c0 = coord(rng), c1 = coord(rng);
      std::vector<double> ang;
      for (int k = 0; k < n; ++k) ang.push_back(std::uniform_real_distribution<double>(0, 2 * std::numbers::pi)(rng));
      std::sort(ang.begin(), ang.end());
      for (double a : ang) {
        // The radius is 5..304 pixels. The point is truncated to whole pixels.
        const double rad = 5 + rng() % 300;
        pts.push_back({int32_t(c0 + rad * std::cos(a)), int32_t(c1 + rad * std::sin(a))});
      }
    } else {
      for (int k = 0; k < n; ++k) pts.push_back({coord(rng), coord(rng)});  // may cross itself
    }
    const int32_t h = r.vect.AddNewObject(qxkPOLYLINE, TRect{}, clBlack, false);
    r.vect.SetObjPolylinePoints(h, pts);
    // Resize it, so the vertices land between pixels.
    const TRect b = r.vect.GetObjRect(h);
    const TRect to{b.Left + grow(rng) / 3, b.Top + grow(rng) / 3, b.Right + grow(rng), b.Bottom + grow(rng)};
    if (to.Right - to.Left > 10 && to.Bottom - to.Top > 10) r.vect.SetObjRect(h, to);
    const std::vector<TQXDPoint> real = QXPolylineRealVertices(r.vect.GetObjRecord(h));
    // An outline with fewer than three real vertices is not sent to the oracle, and its handle is
    // not recorded. This keeps handles and output lines in step.
    if (real.size() < 3) continue;
    handles.push_back(h);
    in << cx << ' ' << cy;
    for (const TQXDPoint& p : real) in << ' ' << p.x << ' ' << p.y;
    in << '\n';
  }
  // The process id keeps the temporary file apart from other test processes.
  const std::string inPath = "/tmp/qx_measure_shapely_" + std::to_string(getpid()) + ".txt";
  std::ofstream(inPath) << in.str();
  // The script reads one outline per line on stdin and writes one line of length, area, centroid x
  // and centroid y for each, in the same order.
  const std::string out =
      RunCommand(Python() + " " + QX_SOURCE_DIR + "/tests/vect/measure_oracle.py < " + inPath);
  std::remove(inPath.c_str());
  std::istringstream lines(out);
  size_t checked = 0;
  for (int32_t h : handles) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << "oracle output ended after " << checked;
    char* p = line.data();
    double v[4];
    for (double& x : v) x = std::strtod(p, &p);  // strtod reads "nan" as well
    const double len = v[0], area = v[1], gx = v[2], gy = v[3];
    SCOPED_TRACE(h);
    // The oracle's length is already in millimetres because it received cx and cy. Its area is in
    // pixels, hence the multiplication below.
    EXPECT_NEAR(r.vect.GetPolylineLen(h), len, len * 1e-12);
    EXPECT_NEAR(r.vect.GetPolylineArea(h), area * cx * cy, area * cx * cy * 1e-9 + 1e-12);
    TQXDPoint c;
    const bool has = QXPolygonCentroid(QXPolylineRealVertices(r.vect.GetObjRecord(h)), c);
    // An outline with no area has no centroid, so the centroid is compared only when the oracle's
    // area exceeds 1e-6.
    if (area > 1e-6) {
      ASSERT_TRUE(has);
      EXPECT_NEAR(c.x, gx, 1e-7 * (1 + std::abs(gx)));
      EXPECT_NEAR(c.y, gy, 1e-7 * (1 + std::abs(gy)));
      const TPoint t = r.vect.GetPolylineCentroid(h);
      // The integer centroid is checked only when the exact value is clearly not whole. Near a
      // whole number, truncation could land on either side with rounding.
      if (std::abs(gx - std::round(gx)) > 1e-6) {
        EXPECT_EQ(t.X, int32_t(std::trunc(gx)));
      }
      if (std::abs(gy - std::round(gy)) > 1e-6) {
        EXPECT_EQ(t.Y, int32_t(std::trunc(gy)));
      }
    }
    ++checked;
  }
  // Most of the 300 outlines must have been checked, not skipped.
  EXPECT_GT(checked, 250u);
}

TEST(MeasureLengthRule, TheSameWhicheverEndComesFirst) {
  VectRig r;
  r.Image(100, 100);
  r.vect.SetDPI(254, 254);
  r.vect.SetMUnit(qxuMillimeters);
  // The same 30 x 40 segment is given with its ends in four orders. It is 50 pixels long, or 5 mm
  // at 0.1 mm per pixel, every time.
  const TRect ways[] = {{0, 0, 30, 40}, {30, 40, 0, 0}, {30, 0, 0, 40}, {0, 40, 30, 0}};
  for (const TRect& w : ways) {
    SCOPED_TRACE(std::to_string(w.Left) + "," + std::to_string(w.Top) + " " + std::to_string(w.Right) + "," +
                 std::to_string(w.Bottom));
    const int32_t line = r.vect.AddNewObject(qxkLINE, w, clBlack, false);
    EXPECT_DOUBLE_EQ(r.vect.GetObjDiagLen(line), 5.0);
    EXPECT_DOUBLE_EQ(r.vect.GetRulerLen(AddRuler(r.vect, w, qxrtQuoteCenter, qxuMillimeters)), 5.0);
  }
  // A box of zero size has a diagonal of 0.
  EXPECT_DOUBLE_EQ(r.vect.GetObjDiagLen(r.vect.AddNewObject(qxkBOX, {7, 7, 7, 7}, clBlack, false)), 0);
}

// ---------------------------------------------------------------------------
// Rulers drawn

TEST(MeasureRuler, QuoteReadsTheLengthInItsUnit) {
  VectRig r;
  r.Image(200, 200);
  r.vect.SetDPI(254, 254);
  // 100 pixels at 254 dpi is 10 mm.
  const int32_t h = AddRuler(r.vect, {20, 100, 120, 100}, qxrtQuoteCenter, qxuMillimeters);
  std::u16string text;
  double value = 0;
  int calls = 0;
  r.vect.OnPresentMeasure = [&](TQuorvexVect*, std::u16string& t, double v, TQXVValType type) {
    text = t;
    value = v;
    EXPECT_EQ(type, qxvtLength);
    ++calls;
  };
  auto b = r.Draw(h);
  // The handler may be called more than once per drawing, so only a lower bound is checked.
  EXPECT_GE(calls, 1);
  EXPECT_EQ(Narrow(text), "10.00 mm");
  EXPECT_DOUBLE_EQ(value, 10.0);
  EXPECT_TRUE(Ink(*b, 70, 100));            // the line
  // The end ticks reach 6 pixels above and below the line. The middle of a quote has no tick.
  EXPECT_TRUE(Ink(*b, 20, 94) && Ink(*b, 20, 106) && Ink(*b, 120, 94) && Ink(*b, 120, 106));  // end ticks
  EXPECT_FALSE(Ink(*b, 70, 94));
  EXPECT_GT(InkIn(*b, {30, 101, 110, 120}), 20);  // the text under the line
  EXPECT_EQ(InkIn(*b, {0, 0, 260, 85}), 0);

  // The handler may write its own text.
  r.vect.OnPresentMeasure = [](TQuorvexVect*, std::u16string& t, double, TQXVValType) { t = u"."; };
  auto dot = r.Draw(h);
  EXPECT_LT(InkIn(*dot, {30, 101, 110, 120}), InkIn(*b, {30, 101, 110, 120}) / 4);
}

TEST(MeasureRuler, QuoteTextStaysUprightWhicheverWayTheRulerRuns) {
  VectRig r;
  r.Image(200, 200);
  const int32_t ahead = AddRuler(r.vect, {20, 100, 180, 100}, qxrtQuoteCenter, qxuPixels);
  const int32_t back = AddRuler(r.vect, {180, 100, 20, 100}, qxrtQuoteCenter, qxuPixels);
  auto a = r.Draw(ahead);
  // Run either way, the horizontal quote keeps its text upright, and the two drawings match pixel
  // for pixel.
  EXPECT_TRUE(SameImage(*a, *r.Draw(back)));
  // Once the text follows the line, the reversed ruler's text is turned over. The forward ruler
  // stays as it was.
  r.vect.SetObjRulerQuoteHorizon(false);  // the text follows the line, upside down
  EXPECT_FALSE(SameImage(*a, *r.Draw(back)));
  EXPECT_TRUE(SameImage(*a, *r.Draw(ahead)));
  // The ends coinciding, nothing at all.
  EXPECT_EQ(InkIn(*r.Draw(AddRuler(r.vect, {50, 50, 50, 50}, qxrtQuoteCenter, qxuPixels)), {0, 0, 260, 200}), 0);
  EXPECT_EQ(InkIn(*r.Draw(AddRuler(r.vect, {50, 50, 50, 50}, qxrtRuler, qxuPixels)), {0, 0, 260, 200}), 0);
}

TEST(MeasureRuler, GraduationEveryTenthOfTheUnit) {
  VectRig r;
  r.Image(200, 200);
  r.vect.SetDPI(100, 100);
  // At 100 dpi the 200-pixel ruler is 2 inches, so tenths fall every 10 pixels.
  const int32_t h = AddRuler(r.vect, {10, 100, 210, 100}, qxrtRuler, qxuInches);  // 2 inches
  auto b = r.Draw(h);
  // Rows 105, 107 and 111 sit at growing depths under the line. Every tick reaches 105, every
  // fifth reaches 107 and the whole inches reach 111.
  std::set<int> ticks, mid, tall;
  for (int x = 0; x < b->GetWidth(); ++x) {
    if (Ink(*b, x, 105)) ticks.insert(x);
    if (Ink(*b, x, 107)) mid.insert(x);
    if (Ink(*b, x, 111)) tall.insert(x);
  }
  std::set<int> want, want5, want10;
  // k runs 0..19, so the expected ticks are at x = 10, 20, … 200.
  for (int k = 0; k < 20; ++k) {
    want.insert(10 + 10 * k);
    if (k % 5 == 0) want5.insert(10 + 10 * k);
    if (k % 10 == 0) want10.insert(10 + 10 * k);
  }
  EXPECT_EQ(ticks, want);
  EXPECT_EQ(mid, want5);
  EXPECT_EQ(tall, want10);
  // Whole inches are numbered above the line.
  EXPECT_GT(InkIn(*b, {4, 60, 17, 87}), 3);
  EXPECT_GT(InkIn(*b, {104, 60, 117, 87}), 3);
  EXPECT_EQ(InkIn(*b, {40, 60, 90, 87}), 0);
}

TEST(MeasureRuler, NoTicksWhereTheyWouldBeCloserThanTwoPixels) {
  VectRig r;
  r.Image(200, 200);
  r.vect.SetDPI(300, 300);
  // Nanometres: some 85 million ticks per pixel. Only the line is drawn.
  const int32_t nm = AddRuler(r.vect, {5, 100, 1005, 100}, qxrtRuler, qxuNanometers);
  auto b = r.Draw(nm, 1010, 200);
  EXPECT_EQ(InkIn(*b, {0, 0, 1010, 100}), 0);
  EXPECT_EQ(InkIn(*b, {0, 101, 1010, 200}), 0);
  EXPECT_GE(InkIn(*b, {0, 100, 1010, 101}), 1000);
  // Pixels: 10 ticks per pixel, none either; at 500 % zoom there are 0.5
  // pixels between them, still none.
  EXPECT_EQ(InkIn(*r.Draw(AddRuler(r.vect, {5, 100, 105, 100}, qxrtRuler, qxuPixels)), {0, 101, 260, 200}), 0);
  // Millimetres at 300 dpi: 1.18 pixels apart at 100 %, 2.36 at 200 %.
  const int32_t mm = AddRuler(r.vect, {10, 50, 60, 50}, qxrtRuler, qxuMillimeters);
  r.vect.SetZoom(100);
  auto f1 = r.Frame();
  const int y = r.vect.YBmp2Scr(50) + 4;
  int at100 = 0;
  for (int x = 0; x < f1->GetWidth(); ++x) at100 += Ink(*f1, x, y);
  EXPECT_EQ(at100, 0);
  r.vect.SetZoom(200);
  // After the zoom change the view is returned to the top-left so the ruler stays inside the
  // window.
  r.vect.SetViewXY(0, 0);
  auto f2 = r.Frame();
  const int y2 = r.vect.YBmp2Scr(50) + 5;
  int at200 = 0;
  for (int x = 0; x < f2->GetWidth(); ++x) at200 += Ink(*f2, x, y2);
  EXPECT_GT(at200, 20);
  (void)mm;
}

TEST(MeasureRuler, QuoteFontFitsTheLineWhenTheZoomMakesItSmall) {
  // The fake font: digits and '.' half an em, a space a quarter, 'm' one em.
  // "10.00 mm" is 38 pixels wide at 8, 33 at 7 and 9.5 at 2.
  qx::TQXEmptyCanvas c(std::make_unique<qx::TQXFakeTextMeasurer>());
  // With the fake measurer, "10.00 mm" is 4.75 em wide (five half-ems, a quarter-em space and two
  // ems), giving the 38 / 33 / 9.5 pixel figures above.
  const TLogFont lf = qx::MakeLogFont(u"Arial", 10);
  struct Case {
    double zy, len;
    int32_t want;
  } cases[] = {
      {0.5, 1000, 8},  // 5 at this zoom: 8 fits, so 8
      {0.5, 38, 8},
      {0.5, 37, 7},
      {0.5, 34, 7},
      {0.5, 5, 2},     // nothing fits
      {0.75, 20, 4},
      {1.0, 5, 10},    // readable as it is: no fitting
      {2.5, 5, 25},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.zy) + " along " + std::to_string(k.len));
    EXPECT_EQ(QXQuoteFontSize(c, lf, u"10.00 mm", k.zy, k.len), k.want);
  }
}

// ---------------------------------------------------------------------------
// The hint and the ruler preview, in a window

namespace {

// Builds the mouse mode from a single item.
constexpr TQXMouseInteractVt Mode(TQXMouseInteractVtItems i) { return QXMouseInteract(i); }

// Text pixels are found by all three channels being under 100. Neither the image colour (200, 180,
// 160) nor the bright hint fill passes that test.
bool Dark(TColor c) { return GetRValue(c) < 100 && GetGValue(c) < 100 && qx::GetBValue(c) < 100; }

// A 400 x 300 image in a window of the same client size (fake backend).
struct WindowRig {
  // The raw pointer is taken before the backend is moved into the control. Members initialise in
  // declaration order, and the control keeps the backend alive for as long as the pointer is used.
  qx::TQXFakeBackend* fake;
  std::unique_ptr<TQXViewControl> control;
  TQuorvexVect& vect;
  static constexpr TColor kImage = qx::RGBColor(200, 180, 160);
  WindowRig()
      : WindowRig(std::make_unique<qx::TQXFakeBackend>(400, 300)) {}
  explicit WindowRig(std::unique_ptr<qx::TQXFakeBackend> be)
      : fake(be.get()),
        control(std::make_unique<TQXViewControl>(std::make_unique<TQuorvexVect>(), std::move(be))),
        vect(static_cast<TQuorvexVect&>(control->View())) {
    vect.GetBitmap()->Allocate(400, 300, kImage);
    vect.SetObjAntialias(false);
    vect.Update();
    // Pending events are processed so the tests start from a painted window.
    fake->ProcessEvents();
  }
};

}  // namespace

TEST(MeasureHint, FollowsADragLengthAndGoesWithTheRelease) {
  WindowRig r;
  r.vect.SetDPI(254, 254);
  r.vect.SetMUnit(qxuMillimeters);
  // In this mode a left drag measures the distance between press and cursor without creating an
  // object.
  r.vect.SetMouseInteractVt(Mode(miDragLen));
  std::vector<double> ends;
  r.vect.OnDragLenEnd = [&](TQuorvexVect*, double v) { ends.push_back(v); };
  std::vector<std::string> seen;
  // A drag from (100, 100) to (130, 140) is 50 pixels, 5 mm at 254 dpi. The handler's appended "
  // ~" must survive into the final text.
  r.vect.OnMeasureHint = [&](TQuorvexVect*, std::u16string& t, double v) {
    seen.push_back(Narrow(t));
    EXPECT_NEAR(v, 5.0, 1e-12);
    t += u" ~";
  };
  // The final text "5.00 mm ~!" shows this handler runs after OnMeasureHint, on the text that
  // handler left.
  r.vect.OnPresentMeasure = [&](TQuorvexVect*, std::u16string& t, double, TQXVValType type) {
    EXPECT_EQ(type, qxvtLength);
    t += u"!";
  };
  r.fake->MouseDown(qx::TMouseButton::mbLeft, 100, 100);
  r.fake->ProcessPaint();
  // A press alone shows no hint.
  EXPECT_TRUE(r.vect.GetMeasureHintBox().IsEmpty());
  r.fake->MouseMove(130, 140, qx::ssLeft);
  ASSERT_EQ(seen, std::vector<std::string>{"5.00 mm"});
  EXPECT_EQ(Narrow(r.vect.GetMeasureHintText()), "5.00 mm ~!");
  const TRect box = r.vect.GetMeasureHintBox();
  // The box's top-left is at the cursor position (130, 140).
  EXPECT_EQ(box.Left, 130);
  EXPECT_EQ(box.Top, 140);
  r.fake->ProcessPaint();
  // Filled with the hint brush from (x + 6, y + 6), bevelled light above and
  // dark below, the text in black.
  EXPECT_EQ(r.fake->Pixel(box.Left + 8, box.Top + 8), TColor(0x60FFFF));
  EXPECT_EQ(r.fake->Pixel(box.Left + 10, box.Top + 6), TColor(0xFFFFFF));
  EXPECT_EQ(r.fake->Pixel(box.Left + 10, box.Bottom - 1), TColor(0x808080));
  EXPECT_EQ(r.fake->Pixel(box.Right - 1, box.Top + 10), TColor(0x808080));
  // The pixels between the cursor and the filled area keep the image colour.
  EXPECT_EQ(r.fake->Pixel(box.Left + 3, box.Top + 3), WindowRig::kImage);  // the margin stays clear
  int dark = 0;
  for (int y = box.Top + 9; y < box.Bottom - 3; ++y)
    for (int x = box.Left + 9; x < box.Right - 3; ++x) dark += Dark(r.fake->Pixel(x, y));
  EXPECT_GT(dark, 20);

  // The release reports the length once, hides the hint, and the next paint restores the image
  // under it.
  r.fake->MouseUp(qx::TMouseButton::mbLeft, 130, 140);
  r.fake->ProcessPaint();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_NEAR(ends[0], 5.0, 1e-12);
  EXPECT_FALSE(r.vect.GetMeasureHintShown());
  EXPECT_EQ(r.fake->Pixel(box.Left + 8, box.Top + 8), WindowRig::kImage);

  // Backwards, the same length; and near the corner the box stays inside.
  r.vect.OnMeasureHint = nullptr;
  r.vect.OnPresentMeasure = nullptr;
  // The press is near the bottom-right corner of the 400 x 300 client. The move to (365, 255) is
  // again 30 by 40, or 5 mm.
  r.fake->MouseDown(qx::TMouseButton::mbLeft, 395, 295);
  r.fake->MouseMove(365, 255, qx::ssLeft);
  // With the cursor at (395, 296) the box would run off the window. It must be kept within the
  // client area.
  r.fake->MouseMove(395, 296, qx::ssLeft);
  const TRect edge = r.vect.GetMeasureHintBox();
  EXPECT_LE(edge.Right, r.vect.ClientWidth() - 1);
  EXPECT_LE(edge.Bottom, r.vect.ClientHeight() - 1);
  // The drag ends back at (365, 255), so the reported length is 5 mm measured from the other end.
  r.fake->MouseMove(365, 255, qx::ssLeft);
  r.fake->MouseUp(qx::TMouseButton::mbLeft, 365, 255);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_NEAR(ends[1], 5.0, 1e-12);
  // A click measures nothing.
  r.fake->MouseDown(qx::TMouseButton::mbLeft, 50, 50);
  r.fake->MouseUp(qx::TMouseButton::mbLeft, 50, 50);
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[2], 0.0);
}

TEST(MeasureHint, ARulerIsPreviewedAsItIsDraggedOut) {
  WindowRig r;
  // In this mode a drag places a ruler, shown while dragging and created on release.
  r.vect.SetMouseInteractVt(Mode(miPutRuler));
  r.fake->MouseDown(qx::TMouseButton::mbLeft, 50, 100);
  r.fake->MouseMove(100, 100, qx::ssLeft);
  r.fake->MouseMove(150, 100, qx::ssLeft);
  r.fake->ProcessPaint();
  // During the drag no object exists yet, and no rubber band is drawn in place of the preview.
  EXPECT_EQ(r.vect.GetObjectsCount(), 0);
  EXPECT_TRUE(r.vect.GetRubberBand().Empty());
  // The ruler itself, in the template's colour, with its end ticks and quote.
  EXPECT_EQ(r.fake->Pixel(100, 100), clBlack);
  EXPECT_EQ(r.fake->Pixel(150, 95), clBlack);
  EXPECT_EQ(r.fake->Pixel(50, 105), clBlack);
  int text = 0;
  for (int y = 101; y < 118; ++y)
    for (int x = 60; x < 140; ++x) text += Dark(r.fake->Pixel(x, y));
  EXPECT_GT(text, 20);
  // The preview also sets the hint: 100 pixels from x = 50 to x = 150.
  EXPECT_EQ(Narrow(r.vect.GetMeasureHintText()), "100.00 pixels");
  EXPECT_FALSE(r.vect.GetMeasureHintBox().IsEmpty());

  // Dragged back, the old preview is gone.
  r.fake->MouseMove(120, 100, qx::ssLeft);
  r.fake->ProcessPaint();
  // After dragging back to 120, the pixel at x = 140 that the earlier preview covered shows the
  // image again.
  EXPECT_EQ(r.fake->Pixel(140, 100), WindowRig::kImage);
  EXPECT_EQ(Narrow(r.vect.GetMeasureHintText()), "70.00 pixels");

  r.fake->MouseUp(qx::TMouseButton::mbLeft, 120, 100);
  r.fake->ProcessPaint();
  ASSERT_EQ(r.vect.GetObjectsCount(), 1);
  const int32_t h = r.vect.GetObjFromIndex(0);
  EXPECT_EQ(r.vect.GetObjKind(h), qxkRULER);
  // The created ruler keeps the press and release points as its rectangle, and its length is 70
  // pixels.
  EXPECT_EQ(r.vect.GetObjRect(h), (TRect{50, 100, 120, 100}));
  EXPECT_DOUBLE_EQ(r.vect.GetRulerLen(h), 70);
  EXPECT_TRUE(r.vect.GetMeasureHintBox().IsEmpty());
  // Now the object draws the ruler.
  EXPECT_EQ(r.fake->Pixel(100, 100), clBlack);
  EXPECT_EQ(r.fake->Pixel(140, 100), WindowRig::kImage);
}
