// qxtool render against the view itself: what the command writes must be,
// pixel for pixel, the frame the view's PaintToEx composes in this process
// for the same file and zoom.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "qxtool_run.h"
#include "vect/quorvex_vect.h"
#include "view/layers.h"
#include "view/view_host.h"

namespace fs = std::filesystem;
using qx::TPoint;
using qx::TRect;
using qxtest::Qxtool;

namespace {

// A vector layer in a window-less host; the host goes last.
struct Rig {
  TQXOffscreenHost host{1, 1, 0, 17};
  TQuorvexVect v;
  Rig() {
    host.Attach(&v);
    v.SetHost(&host);
    v.SetScrollBars(ssNone);
  }
  ~Rig() { v.SetHost(nullptr); }
};

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qxtool_render_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { if (!getenv("QX_KEEP")) fs::remove_all(dir); }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  fs::path dir;
};

// An image with stripes and a gradient, so that a shift or a wrong zoom
// table shows everywhere.
void PaintImage(TQXBitmap& b, int w, int h, int seed) {
  b.Allocate(w, h, qx24RGB);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      row[3 * x] = uint8_t(x * 3 + seed);
      row[3 * x + 1] = uint8_t(((x / 7 + y / 5) & 1) ? 200 : 60);
      row[3 * x + 2] = uint8_t(y * 2 + seed * 5);
    }
  }
}

// Objects of every kind the view draws differently: a line with arrow heads,
// a half transparent filled box, a hatched ellipse, a closed polyline, an arc,
// a box highlighter, a box with a soft shadow, a ruler, an angle, a text and
// a memo.
void AddObjects(TQuorvexVect& v, int w, int h) {
  auto add = [&](TQXVObjectKind k, TRect r, TColor c) { return v.AddNewObject(k, r, c, false); };
  int32_t o = add(qxkLINE, TRect{10, 12, w - 20, h / 2}, clRed);
  v.SetObjPenWidth(o, 3);
  v.SetObjEndShape(o, qxsInArrow);
  o = add(qxkBOX, TRect{30, 40, 120, 110}, clBlue);
  v.SetObjBrushStyle(o, TBrushStyle::bsSolid);
  v.SetObjBrushColor(o, TColor(0x00A0F0));
  v.SetObjTransparency(o, 128);
  o = add(qxkELLIPSE, TRect{w / 2, 20, w - 15, h / 2 + 10}, clGreen);
  v.SetObjPenStyle(o, TPenStyle::psDash);
  v.SetObjBrushStyle(o, TBrushStyle::bsDiagCross);
  v.SetObjBrushColor(o, clYellow);
  o = add(qxkPOLYLINE, TRect{20, h / 2, 140, h - 10}, TColor(0x8000FF));
  v.SetObjPolylinePoints(o, std::vector<TPoint>{{20, h / 2}, {90, h / 2 + 20}, {140, h - 10}, {40, h - 30}});
  v.SetObjPolylineClosed(o, true);
  v.SetObjPenWidth(o, 2);
  o = add(qxkARC, TRect{150, h / 2, 230, h - 5}, TColor(0x004080));
  v.SetObjArcStartingAngle(o, 0.3);
  v.SetObjArcEndingAngle(o, 4.0);
  o = add(qxkBOX, TRect{w - 90, h - 60, w - 10, h - 20}, clYellow);
  v.SetObjBoxHighLight(o, true);
  o = add(qxkBOX, TRect{160, 20, 200, 60}, clBlack);
  v.SetObjBrushStyle(o, TBrushStyle::bsSolid);
  v.SetObjBrushColor(o, clWhite);
  v.GetObjSoftShadow(o)->Enabled = true;
  o = add(qxkRULER, TRect{15, h - 15, w - 120, h - 15}, clBlack);
  o = add(qxkANGLE, TRect{0, 0, 0, 0}, clBlack);
  v.SetObjAnglePoints(o, std::vector<TPoint>{{w - 140, 90}, {w - 100, 130}, {w - 60, 85}});
  o = add(qxkTEXT, TRect{40, 120, 41, 121}, clBlack);
  v.SetObjFontHeight(o, -18);
  v.SetObjTextAutoSize(o, true);
  v.SetObjText(o, u"Render 96 dpi");
  o = add(qxkMEMO, TRect{w - 150, 130, w - 20, 190}, TColor(0x303030));
  v.SetObjFontHeight(o, -12);
  v.SetObjText(o, u"A memo of two\rlines");
}

// The frame the view composes for the file at the zoom, opened as the
// program opens it: the image of the page, then its objects (or the layers
// and objects of a layers-and-objects file).
std::unique_ptr<TQXBitmap> ViewFrame(const std::string& file, int page, double zoom, bool all = false) {
  Rig r;
  if (all) {
    EXPECT_TRUE(r.v.LoadFromFileAll(file)) << r.v.GetObjectsError();
  } else {
    r.v.IO().Params().TIFF_ImageIndex = page;
    EXPECT_GE(r.v.IO().LoadFromFileTIFF(file), 0) << r.v.IO().LastError();
    EXPECT_TRUE(r.v.LoadObjectsFromTIFF(file, page)) << r.v.GetObjectsError();
  }
  r.v.SetZoom(zoom);
  r.host.SetBounds(r.v.GetZoomedWidth(), r.v.GetZoomedHeight());
  r.v.Update();
  auto f = std::make_unique<TQXBitmap>();
  f->Allocate(r.v.ClientWidth(), r.v.ClientHeight(), qx24RGB);
  r.v.PaintToEx(*f, nullptr, true, true);
  return f;
}

std::unique_ptr<TQXBitmap> Read(const std::string& file) {
  auto b = std::make_unique<TQXBitmap>();
  TQuorvexIO io(b.get());
  EXPECT_TRUE(io.LoadFromFile(file)) << file << ": " << io.LastError();
  b->SetPixelFormat(qx24RGB);
  return b;
}

// Pixels that differ, or -1 when the sizes do.
int64_t Differing(TQXBitmap& a, TQXBitmap& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return -1;
  int64_t n = 0;
  for (int y = 0; y < a.GetHeight(); ++y) {
    const auto* p = static_cast<const uint8_t*>(a.GetScanLine(y));
    const auto* q = static_cast<const uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < 3 * a.GetWidth(); x += 3)
      n += p[x] != q[x] || p[x + 1] != q[x + 1] || p[x + 2] != q[x + 2];
  }
  return n;
}

// A page of 331 x 247 (odd sides, so zoomed sizes round) with the objects,
// saved as the program saves.
std::string MakePage(const std::string& path) {
  Rig r;
  PaintImage(*r.v.GetBitmap(), 331, 247, 1);
  r.v.Update();
  AddObjects(r.v, 331, 247);
  r.v.SaveImageAndObjectsToTIFF(path);
  return path;
}

}  // namespace

// The same file and zoom give the view's own frame, for zooms that copy,
// shrink and enlarge the image and round its size, in PNG and TIFF alike.
TEST_F(Render, PageWithObjectsEqualsPaintToEx) {
  const std::string page = MakePage(Path("page.tif"));
  for (double zoom : {100.0, 37.5, 250.0}) {
    SCOPED_TRACE("zoom " + std::to_string(zoom));
    const auto want = ViewFrame(page, 0, zoom);
    for (const char* ext : {"png", "tif"}) {
      const std::string out = Path(std::string("out.") + ext);
      const auto r = Qxtool("render " + page + " " + out + " --zoom " + std::to_string(zoom));
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      const auto got = Read(out);
      EXPECT_EQ(got->GetWidth(), int(std::nearbyint(331 * zoom / 100)));
      EXPECT_EQ(Differing(*got, *want), 0) << ext;
    }
  }
  // The objects are really there: without them the frame is another one.
  Rig plain;
  ASSERT_GE(plain.v.IO().LoadFromFileTIFF(page), 0);
  plain.host.SetBounds(331, 247);
  plain.v.Update();
  TQXBitmap bare;
  bare.Allocate(331, 247, qx24RGB);
  plain.v.PaintToEx(bare, nullptr, true, true);
  EXPECT_GT(Differing(*ViewFrame(page, 0, 100), bare), 331 * 247 / 20);
}

// --page picks the page and its own objects; an image without objects, and
// a PNG, come out as the view shows them (their pixels only).
TEST_F(Render, PagesAndImagesWithoutObjects) {
  const std::string page = MakePage(Path("page.tif"));
  const std::string plainPng = Path("plain.png");
  {
    Rig r;
    PaintImage(*r.v.GetBitmap(), 120, 90, 7);
    ASSERT_TRUE(r.v.IO().SaveToFile(plainPng, ioPNG));
  }
  // The page with objects moves to page 1 behind an image without any.
  const std::string two = Path("two.tif");
  fs::copy_file(page, two);
  ASSERT_EQ(Qxtool("insert-page " + two + " " + plainPng + " 0").code, 0);

  const std::string out = Path("out.png");
  ASSERT_EQ(Qxtool("render " + two + " " + out + " --page 1 --zoom 80").code, 0);
  EXPECT_EQ(Differing(*Read(out), *ViewFrame(page, 0, 80)), 0);
  ASSERT_EQ(Qxtool("render " + two + " " + out).code, 0);
  EXPECT_EQ(Differing(*Read(out), *ViewFrame(two, 0, 100)), 0);
  ASSERT_EQ(Qxtool("render " + plainPng + " " + out + " --zoom 200").code, 0);
  const auto got = Read(out);
  EXPECT_EQ(got->GetWidth(), 240);
  auto src = Read(plainPng);
  for (int y : {0, 33, 179})
    for (int x : {0, 101, 239}) {
      const TRGB a = got->GetPixels(x, y), b = src->GetPixels(x / 2, y / 2);
      EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << x << "," << y;
    }
  // JPEG keeps the size and, within its loss, the colours.
  const std::string jpg = Path("out.jpg");
  ASSERT_EQ(Qxtool("render " + plainPng + " " + jpg + " --zoom 200").code, 0);
  const auto lossy = Read(jpg);
  ASSERT_EQ(lossy->GetWidth(), 240);
  ASSERT_EQ(lossy->GetHeight(), 180);
  int64_t off = 0;
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 240; ++x) {
      const TRGB a = lossy->GetPixels(x, y), b = got->GetPixels(x, y);
      off += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
    }
  EXPECT_LT(off / (240 * 180 * 3), 16);
}

// A layers-and-objects file: a second image layer over the first, with an
// object anchored to each layer.
TEST_F(Render, AllFileWithTwoLayersEqualsPaintToEx) {
  const std::string all = Path("two-layers.all");
  {
    Rig r;
    PaintImage(*r.v.GetBitmap(), 300, 200, 3);
    r.v.Update();
    TQXBitmap second;
    PaintImage(second, 120, 80, 90);
    ASSERT_EQ(r.v.LayersAddEx(qxlkImage, 150, 90, 120, 80, &second), 1);
    AddObjects(r.v, 300, 200);
    const int32_t onTop = r.v.AddNewObject(qxkELLIPSE, TRect{10, 10, 60, 50}, clRed, false);
    r.v.SetObjPenWidth(onTop, 4);
    r.v.SetObjLayer(onTop, 1);
    r.v.SaveToFileAll(all, -1);
  }
  for (double zoom : {100.0, 150.0}) {
    SCOPED_TRACE("zoom " + std::to_string(zoom));
    const std::string out = Path("all.png");
    const auto r = Qxtool("render " + all + " " + out + " --zoom " + std::to_string(zoom));
    ASSERT_EQ(r.code, 0) << r.err;
    const auto want = ViewFrame(all, 0, zoom, true);
    EXPECT_EQ(Differing(*Read(out), *want), 0);
  }
  // The second layer is in the picture: its pixels, not the first layer's.
  const auto frame = ViewFrame(all, 0, 100, true);
  TQXBitmap second;
  PaintImage(second, 120, 80, 90);
  const TRGB a = frame->GetPixels(150 + 100, 90 + 70), b = second.GetPixels(100, 70);
  EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b);
}

// Every failure names the file and its reason, ends with the documented
// code and leaves no output (nor a temporary) behind.
TEST_F(Render, FailuresSayWhyAndWriteNothing) {
  const std::string page = MakePage(Path("page.tif"));
  const std::string text = Path("notes.txt");
  { std::FILE* f = std::fopen(text.c_str(), "w"); std::fputs("not an image\n", f); std::fclose(f); }
  const std::string out = Path("out.png");
  struct Case {
    std::string args;
    int code;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"render " + Path("missing.tif") + " " + out, 1, "cannot read " + Path("missing.tif") + ": the file does not exist"},
      {"render " + page + " " + out + " --page 3", 1, "page 3 does not exist (the file has 1 page)"},
      {"render " + text + " " + out, 1, "cannot read " + text},
      {"render " + dir.string() + " " + out, 1, "it is a folder"},
      {"render " + page + " " + Path("out.gif"), 2, "unknown output extension"},
      {"render " + page + " " + out + " --zoom 0", 2, "--zoom needs a percentage above 0"},
      {"render " + page + " " + out + " --zoom x", 2, "--zoom needs a percentage above 0"},
      {"render " + page + " " + out + " --zoom 0.1", 1, "cannot render " + page + ": at this zoom the image has no pixel left"},
      {"render " + page + " " + out + " --zoom 1000000", 1, "x 2470000 pixels, more than render draws"},
      {"render " + page, 2, "render takes an input and an output file"},
      {"render " + page + " " + Path("no/such/folder/out.png"), 1, "cannot write"},
      {"convert " + page + " " + out + " --zoom 50", 2, "--zoom belongs to render"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = Qxtool(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "page.tif" || name == "notes.txt") << name;
  }
}

// Many files through one start of the companion: a file that fails is told
// with its reason and the others are rendered all the same.
TEST_F(Render, ManyFilesInOneRunKeepGoingPastAFailure) {
  const std::string page = MakePage(Path("page.tif"));
  const std::string a = Path("a.png"), b = Path("b.tif"), missing = Path("missing.tif");
  const std::string cmd = std::string(QX_QXTOOL_RENDER) + " 0 50 " + page + " " + a + " " + missing + " " +
                          Path("m.png") + " " + page + " " + b + " 2>" + Path("err.txt");
  const int st = std::system(cmd.c_str());
  EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 1);
  const auto want = ViewFrame(page, 0, 50);
  EXPECT_EQ(Differing(*Read(a), *want), 0);
  EXPECT_EQ(Differing(*Read(b), *want), 0);
  EXPECT_FALSE(fs::exists(Path("m.png")));
  std::ifstream e(Path("err.txt"));
  const std::string err((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
  EXPECT_EQ(err, "qxtool: cannot read " + missing + ": the file does not exist\n");
}
