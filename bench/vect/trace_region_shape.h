// The test region of the tracing benchmarks, shared with the peer script
// (bench/vect/trace_peer.py draws the same one): an ellipse filling most of
// a w x h page with a comb of teeth over its upper half, dark on light.
#pragma once

#include <cstdint>

#include "bitmap/bitmap.h"

inline bool QXBenchRegionPixel(int64_t x, int64_t y, int64_t w, int64_t h) {
  const int64_t cx = w / 2, cy = h / 2, rx = w * 9 / 20, ry = h * 13 / 30;
  const bool ellipse = (x - cx) * (x - cx) * ry * ry + (y - cy) * (y - cy) * rx * rx < rx * rx * ry * ry;
  const bool tooth = y >= h / 30 && y < cy && (x / 40) % 2 == 0 && x >= w / 20 && x < w - w / 20;
  return ellipse || tooth;
}

inline void QXBenchRegionImage(TQXBitmap& b, int w, int h) {
  b.Allocate(w, h, qx24RGB);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<TRGB*>(b.GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      const uint8_t v = QXBenchRegionPixel(x, y, w, h) ? 0 : 255;
      row[x] = TRGB{v, v, v};
    }
  }
}
