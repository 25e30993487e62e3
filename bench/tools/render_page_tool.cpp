// The page of the render benchmark, and the object drawing that render adds
// to a conversion, timed alone.
//
//   render_page_tool make OUT.tif WIDTH HEIGHT OBJECTS
//       a photo-like page with OBJECTS annotations of every common kind (one
//       in ten a text), saved as the program saves, uncompressed
//   render_page_tool draw PAGE.tif RUNS
//       opens the page as `qxtool render` does and composes its frame at
//       100 % RUNS times with the objects shown and RUNS times hidden; prints
//       the median of each and their difference, the objects' drawing alone,
//       as "draw_ms <value>" (CPU time of the process, then wall time)
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "vect/quorvex_vect.h"
#include "view/view_host.h"

using qx::TPoint;
using qx::TRect;

namespace {

double Cpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double Wall() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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

int Make(const std::string& out, int w, int h, int n) {
  Rig r;
  TQXBitmap& b = *r.v.GetBitmap();
  b.Allocate(w, h, qx24RGB);
  std::mt19937 rng(5);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      const int base = x * 200 / w + y * 55 / h + ((x / 40 + y / 30) % 3) * 12;
      for (int c = 0; c < 3; ++c) row[3 * x + c] = uint8_t(std::clamp(base + c * 9 + int(rng() % 5) - 2, 0, 255));
    }
  }
  r.v.Update();
  r.v.LockUpdate();
  const TQXVObjectKind kinds[] = {qxkBOX, qxkELLIPSE, qxkLINE, qxkPOLYLINE, qxkBOX, qxkELLIPSE, qxkLINE,
                                  qxkPOLYLINE, qxkRULER, qxkTEXT};
  for (int i = 0; i < n; ++i) {
    // Objects of 20 to 320 pixels on a full page, smaller on a small one.
    const int most = std::clamp(std::min(w, h) / 4, 10, 300);
    const int ow = 20 + int(rng() % uint32_t(most)), oh = 20 + int(rng() % uint32_t(most));
    const int x = int(rng() % uint32_t(std::max(1, w - ow))), y = int(rng() % uint32_t(std::max(1, h - oh)));
    const TQXVObjectKind k = kinds[i % 10];
    const int32_t o = r.v.AddNewObject(k, TRect{x, y, x + ow, y + oh}, TColor(rng() & 0xFFFFFF), false);
    r.v.SetObjPenWidth(o, 1 + int(rng() % 3));
    if (k == qxkBOX || k == qxkELLIPSE) {
      r.v.SetObjBrushStyle(o, i % 3 == 0 ? TBrushStyle::bsSolid : TBrushStyle::bsClear);
      r.v.SetObjBrushColor(o, TColor(rng() & 0xFFFFFF));
      if (i % 7 == 0) r.v.SetObjTransparency(o, 128);
    }
    if (k == qxkLINE) r.v.SetObjEndShape(o, qxsInArrow);
    if (k == qxkPOLYLINE) {
      std::vector<TPoint> pts;
      for (int p = 0; p < 12; ++p) pts.push_back({x + int(rng() % uint32_t(ow)), y + int(rng() % uint32_t(oh))});
      r.v.SetObjPolylinePoints(o, pts);
      r.v.SetObjPolylineClosed(o, i % 2 == 0);
    }
    if (k == qxkTEXT) {
      r.v.SetObjFontHeight(o, -(12 + int(rng() % 20)));
      r.v.SetObjTextAutoSize(o, true);
      r.v.SetObjText(o, u"Region " + std::u16string(1, char16_t(u'A' + i % 26)) + u" of interest");
    }
  }
  r.v.UnlockUpdate();
  r.v.SaveImageAndObjectsToTIFF(out);
  return 0;
}

int Draw(const std::string& page, int runs) {
  Rig r;
  if (r.v.IO().LoadFromFileTIFF(page) < 0 || !r.v.LoadObjectsFromTIFF(page, 0)) {
    std::fprintf(stderr, "cannot open %s\n", page.c_str());
    return 1;
  }
  r.host.SetBounds(r.v.GetZoomedWidth(), r.v.GetZoomedHeight());
  r.v.Update();
  TQXBitmap frame;
  frame.Allocate(r.v.ClientWidth(), r.v.ClientHeight(), qx24RGB);
  std::vector<double> shownCpu, hiddenCpu, shownWall, hiddenWall;
  for (int i = 0; i < runs; ++i)
    for (bool hidden : {false, true}) {
      r.v.SetAllObjectsHidden(hidden);
      const double c0 = Cpu(), w0 = Wall();
      r.v.PaintToEx(frame, nullptr, true, true);
      (hidden ? hiddenCpu : shownCpu).push_back((Cpu() - c0) * 1000);
      (hidden ? hiddenWall : shownWall).push_back((Wall() - w0) * 1000);
    }
  std::printf("frame_with_objects_ms %.1f %.1f\n", Median(shownCpu), Median(shownWall));
  std::printf("frame_without_objects_ms %.1f %.1f\n", Median(hiddenCpu), Median(hiddenWall));
  std::printf("draw_ms %.1f %.1f\n", Median(shownCpu) - Median(hiddenCpu), Median(shownWall) - Median(hiddenWall));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_FONT_DPI", "96", 0);
  int qargc = 1;
  char* qargv[] = {argv[0], nullptr};
  QApplication app(qargc, qargv);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 6) return Make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  if (mode == "draw" && argc == 4) return Draw(argv[2], std::max(1, std::atoi(argv[3])));
  std::fputs("Usage: render_page_tool make OUT.tif W H OBJECTS | draw PAGE.tif RUNS\n", stderr);
  return 2;
}
