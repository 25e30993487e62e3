// The coordinate tables of one axis of the view: zoomed column -> bitmap
// column ("Scr2Bmp") and bitmap column -> first zoomed column ("Bmp2Scr").
//
// Logically each table spans the whole zoomed (or bitmap) width plus the
// visible width, as the view's formulas index them. Every entry is a pure
// function of the zoom, so only a block of entries is materialised: the whole
// table while it is small, otherwise a block around the part the view looks
// at. A deep zoom therefore never costs memory in proportion to the zoomed
// image size, and a scroll within a materialised block rebuilds nothing.
#pragma once

#include <cstdint>
#include <vector>

class TQXCoordTable {
 public:
  // Tables of the logical sizes n + 1 (Scr2Bmp) and m + 1 (Bmp2Scr), for an
  // axis of w bitmap pixels at `zoom` percent with its cached factors.
  void Build(double zoom, double zoomD100, double d100Zoom, int64_t n, int64_t m, int w);
  void Clear();
  bool Exists() const { return fExists; }
  int64_t Scr2BmpSize() const { return fExists ? fN + 1 : 0; }
  int64_t Bmp2ScrSize() const { return fExists ? fM + 1 : 0; }

  // Entry i of each logical table (0 outside it, as a zero-filled table).
  int Scr2Bmp(int64_t i) const;
  int Bmp2Scr(int64_t i) const;

  // A pointer p with p[k] = entry (start + k) for k in [0, len); valid until
  // the next call that builds or moves a block of the same table.
  const int* Scr2BmpWindow(int64_t start, int64_t len);
  const int* Bmp2ScrWindow(int64_t start, int64_t len);

  // Largest table kept whole, in entries.
  static constexpr int64_t kWholeTable = int64_t(1) << 20;

 private:
  struct Block {
    int64_t start = 0;
    std::vector<int> v;
  };
  const int* Window(Block& b, int64_t start, int64_t len, int64_t size, bool scr2bmp);
  int Compute(bool scr2bmp, int64_t i) const;

  bool fExists = false;
  bool fZoomIn = false;  // zoom > 100
  double fZoomD100 = 1, f100DZoom = 1;
  int64_t fN = 0, fM = 0;
  int fW = 0;
  Block fS2B, fB2S;
};
