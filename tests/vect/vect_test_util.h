// Helpers shared by the vector layer tests.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "vect/quorvex_vect.h"
#include "view/view_host.h"
#include "bitmap/bitmap.h"

// A layer that counts the repaints its updates would cause.
class TCountingVect : public TQuorvexVect {
 public:
  int updates = 0;

 protected:
  void DoUpdate() override { ++updates; }
};

// The drawing order, bottom to top.
inline std::vector<int32_t> OrderOf(const TQuorvexVect& v) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < v.GetObjectsCount(); ++i) out.push_back(v.GetObjFromIndex(i));
  return out;
}

// A 24-bit bitmap whose pixels depend on `seed`.
inline std::unique_ptr<TQXBitmap> MakeBitmap(int w, int h, int seed) {
  auto b = std::make_unique<TQXBitmap>(w, h, qx24RGB);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < w * 3; ++x) row[x] = uint8_t(x * 7 + y * 13 + seed * 31);
  }
  return b;
}

// A small image object's picture: colours that change on every pixel and an
// alpha channel that ramps across, so that any misplaced or blended pixel of
// it shows.
inline std::unique_ptr<TQXBitmap> PatternedPicture(int w, int h) {
  auto b = std::make_unique<TQXBitmap>();
  b->Allocate(w, h, qx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixels(x, y, TRGB{uint8_t(x * 29), uint8_t(y * 31), uint8_t((x + y) * 7)});
  TQXBitmap* a = b->GetAlphaChannel();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) static_cast<uint8_t*>(a->GetScanLine(y))[x] = uint8_t(x * 255 / std::max(w - 1, 1));
  a->SetFull(false);
  return b;
}

// `v` in the window-less `host`, its image a w x h 24-bit pattern in the
// top-left corner with no scroll bars: frames whose every pixel depends on
// where the image and the objects are.
inline void QXTestPatternedLayer(TQXOffscreenHost& host, TQuorvexVect& v, int w, int h, bool anchored) {
  host.Attach(&v);
  v.SetHost(&host);
  v.SetScrollBars(ssNone);
  v.SetImageHorizAlignment(qxhLeft);
  v.SetImageVertAlignment(qxvTop);
  v.SetObjAnchorToLayers(anchored);
  TQXBitmap& bmp = *v.GetBitmap();
  bmp.Allocate(w, h, qx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bmp.SetPixels(x, y, TRGB{uint8_t(x), uint8_t(y), uint8_t((x ^ y) & 0xFF)});
}

// Adds n boxes with IDs 0..n-1 at distinct positions.
inline std::vector<int32_t> AddBoxes(TQuorvexVect& v, int n) {
  std::vector<int32_t> hs;
  for (int i = 0; i < n; ++i) {
    int32_t h = v.AddNewObject(qxkBOX, qx::TRect{i, i, i + 10, i + 10}, clRed, false);
    v.SetObjID(h, i);
    hs.push_back(h);
  }
  return hs;
}
