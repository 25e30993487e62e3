// The region outline traced the plain way, on a stored byte grid four times
// finer than the pixels, step by step as the tracer is described: the
// reference the memory-lean tracer is checked against. Only for small masks.
#pragma once

#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "view/pixel_mask.h"

// Returns the outline as vertices in pixel coordinates, one for each change of direction along the
// traced chain; an empty region gives an empty list.
inline std::vector<qx::TPoint> GridTraceReference(const TQXMask& region, bool dilate) {
  std::vector<qx::TPoint> out;
  if (region.IsEmpty()) return out;
  const int minX = region.X1(), minY = region.Y1();
  const int bw = region.X2() - minX + 1, bh = region.Y2() - minY + 1;
  // Box mask, optionally dilated 3 x 3 within the box.
  std::vector<uint8_t> box(size_t(bw) * bh, 0);
  for (int r = 0; r < bh; ++r)
    for (int c = 0; c < bw; ++c) {
      if (!region.Get(minX + c, minY + r)) continue;
      for (int dy = dilate ? -1 : 0; dy <= (dilate ? 1 : 0); ++dy)
        for (int dx = dilate ? -1 : 0; dx <= (dilate ? 1 : 0); ++dx) {
          const int cc = c + dx, rr = r + dy;
          // Dilation is clipped to the bounding box, so the outline never grows past it.
          if (cc >= 0 && rr >= 0 && cc < bw && rr < bh) box[size_t(rr) * bw + cc] = 1;
        }
    }
  // Pixel c fills grid columns 4c+2..4c+5, leaving a two-cell margin on each side; for bw = 1, gw
  // = 8 and the pixel covers columns 2..5.
  const int gw = 4 * bw + 4, gh = 4 * bh + 4;
  std::vector<uint8_t> g(size_t(gw) * gh, 0);
  auto at = [&](int x, int y) -> uint8_t& { return g[size_t(y) * gw + x]; };
  for (int r = 0; r < bh; ++r)
    for (int c = 0; c < bw; ++c)
      if (box[size_t(r) * bw + c])
        for (int y = 4 * r + 2; y <= 4 * r + 5; ++y)
          for (int x = 4 * c + 2; x <= 4 * c + 5; ++x) at(x, y) = 1;
  // The four scans.
  for (int y = 0; y < gh; ++y) {
    // Each horizontal scan marks the empty cell just left or right of a filled run as 3 (outline);
    // the vertical scans below do the same above and below. Diagonal corner cells stay unmarked.
    for (int x = 1; x < gw; ++x)
      if (at(x, y) == 1 && at(x - 1, y) != 1) at(x - 1, y) = 3;
    for (int x = gw - 2; x >= 0; --x)
      if (at(x, y) == 1 && at(x + 1, y) != 1) at(x + 1, y) = 3;
  }
  for (int x = 0; x < gw; ++x) {
    for (int y = 1; y < gh; ++y)
      if (at(x, y) == 1 && at(x, y - 1) != 1) at(x, y - 1) = 3;
    for (int y = gh - 2; y >= 0; --y)
      if (at(x, y) == 1 && at(x, y + 1) != 1) at(x, y + 1) = 3;
  }
  // Start: corner of the marked cells, then the nearest marked cell.
  int cmin = gw, rmin = gh;
  // (cmin, rmin) is the top-left corner of the marked cells' bounding box and need not be a marked
  // cell itself.
  for (int y = 0; y < gh; ++y)
    for (int x = 1; x < gw; ++x)
      if (at(x, y) == 3) cmin = std::min(cmin, x), rmin = std::min(rmin, y);
  int64_t bestD = INT64_MAX;
  int sx = -1, sy = -1;
  for (int y = 0; y < gh; ++y)
    for (int x = 1; x < gw; ++x)
      if (at(x, y) == 3) {
        const int64_t d = int64_t(x - cmin) * (x - cmin) + int64_t(y - rmin) * (y - rmin);
        // Strict < keeps the first cell in row-major order on a tie.
        if (d < bestD) bestD = d, sx = x, sy = y;
      }
  if (sx < 0) return out;
  // Value 2 marks a visited cell, so the chain never steps onto it again.
  at(sx, sy) = 2;
  static constexpr int dxs[8] = {1, 0, -1, 0, 1, -1, -1, 1};
  static constexpr int dys[8] = {0, -1, 0, 1, -1, -1, 1, 1};
  // Maps table index to a chain code counted counter-clockwise from right (0 right, 2 up, 4 left,
  // 6 down, odd codes diagonal); mx/my below use that code order.
  static constexpr int codeOf[8] = {0, 2, 4, 6, 1, 3, 5, 7};
  auto marked = [&](int x, int y) { return x >= 0 && y >= 0 && x < gw && y < gh && at(x, y) == 3; };
  std::vector<int> codes;
  int cx = sx, cy = sy, last = 4;
  for (;;) {
    // Continuing in the last direction is tried first; then the four straight neighbours come
    // before the diagonals.
    if (marked(cx + dxs[last], cy + dys[last])) {
      cx += dxs[last], cy += dys[last];
      at(cx, cy) = 2;
      codes.push_back(codeOf[last]);
    }
    int k = 0;
    while (k < 8 && !marked(cx + dxs[k], cy + dys[k])) ++k;
    if (k == 8) break;
    cx += dxs[k], cy += dys[k];
    at(cx, cy) = 2;
    codes.push_back(codeOf[k]);
    last = k;
  }
  // Adds a closing step only when the end cell touches the start.
  for (int k = 0; k < 8; ++k)
    if (cx + dxs[k] == sx && cy + dys[k] == sy) codes.push_back(codeOf[k]);
  static constexpr int mx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
  static constexpr int my[8] = {0, -1, -1, -1, 0, 1, 1, 1};
  // Turns grid cells into pixel corners: the cell left of pixel c (4c+1) gives x = minX + c and
  // the cell right of it (4c+6) gives minX + c + 1.
  int64_t px = sx + 4 * int64_t(minX) - 1, py = sy + 4 * int64_t(minY) - 1;
  out.push_back(qx::TPoint{int32_t(px / 4), int32_t(py / 4)});
  // Seeding prev with the first code keeps the start from being pushed twice.
  int prev = codes.empty() ? 0 : codes[0];
  for (int c : codes) {
    if (c != prev) out.push_back(qx::TPoint{int32_t(px / 4), int32_t(py / 4)});
    px += mx[c], py += my[c];
    prev = c;
  }
  return out;
}
