// The 1-bit pixel mask of the view's selection and of colour regions, the
// shapes that are drawn into it (rectangle, ellipse, polygon), the
// colour-tolerance seed fill, and the outline tracer that turns a region of
// it into a closed chain of points on pixel borders.
//
// A mask row holds (width div 8 + 1) bytes; pixel x of a row is bit
// $80 shr (x mod 8) of byte x div 8. The bounding box of the set pixels is
// kept beside the bits (inclusive; X1 > X2 when nothing is set).
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/geometry.h"

class TQXBitmap;

class TQXMask {
 public:
  TQXMask() = default;
  TQXMask(int width, int height) { Allocate(width, height); }

  // A cleared mask of width x height (negative sizes give an empty mask).
  void Allocate(int width, int height);
  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  int64_t RowLen() const { return fRowLen; }

  // False outside the mask.
  bool IsPointInside(int x, int y) const {
    if (x < 0 || y < 0 || x >= fWidth || y >= fHeight) return false;
    return (fBits[size_t(y * fRowLen + (x >> 3))] & (0x80 >> (x & 7))) != 0;
  }
  // Unchecked variant for loops that stay inside.
  bool Get(int x, int y) const { return (fBits[size_t(y * fRowLen + (x >> 3))] & (0x80 >> (x & 7))) != 0; }
  void SetPixel(int x, int y, bool value);
  // Pixels x1..x2 (inclusive) of row y, clipped to the mask. Setting grows
  // the bounds; clearing leaves them to RecomputeBounds.
  void SetSpan(int y, int x1, int x2, bool value);
  void Clear();
  // The bounds of the set pixels, recomputed from the bits.
  void RecomputeBounds();
  bool IsEmpty() const { return fX1 > fX2; }
  int X1() const { return fX1; }
  int Y1() const { return fY1; }
  int X2() const { return fX2; }
  int Y2() const { return fY2; }
  int64_t Count() const;
  const uint8_t* Row(int y) const { return fBits.data() + size_t(y * fRowLen); }
  uint8_t* Row(int y) { return fBits.data() + size_t(y * fRowLen); }

 private:
  int fWidth = 0, fHeight = 0;
  int64_t fRowLen = 0;
  std::vector<uint8_t> fBits;
  int fX1 = 0, fY1 = 0, fX2 = -1, fY2 = -1;
};

// How a new shape meets the selection already there.
enum TQXSelectionMode : uint8_t { qxsmReplace, qxsmAdd, qxsmSubtract };

// Shapes drawn into a mask. Each visits the pixels it covers as spans; the
// mode says what a covered pixel becomes (replace clears the mask first).
// Rectangle: pixels x1..x2, y1..y2 (inclusive, either order).
void QXMaskRectangle(TQXMask& mask, int x1, int y1, int x2, int y2, TQXSelectionMode mode);
// Ellipse inscribed in the rectangle of pixels x1..x2, y1..y2: a pixel is in
// when its centre lies inside.
void QXMaskEllipse(TQXMask& mask, int x1, int y1, int x2, int y2, TQXSelectionMode mode);
// Polygon through the points, closed, even-odd rule. A point stands for the
// centre of its pixel, and a pixel is in when its centre lies inside (the
// left and top edges of the polygon belong to it, the right and bottom
// edges do not).
void QXMaskPolygon(TQXMask& mask, std::span<const qx::TPoint> points, TQXSelectionMode mode);

// The 4-connected region around seed (sx, sy) whose pixels differ from the
// seed's colour by at most `tolerance` on each of red, green and blue. The
// tolerance is taken into 0..255. `region` becomes a mask of the bitmap's
// size holding the region (bounds included). Returns the pixel count, or -1
// (and an empty mask) when the seed lies outside the bitmap.
int64_t QXSeedFill(TQXBitmap& bitmap, int sx, int sy, int tolerance, TQXMask& region);

// The separator ahead of each outline in a list of several outlines.
constexpr int32_t kQXOutlineSeparator = std::numeric_limits<int32_t>::max();

// The outline of a region mask on a grid four times finer than the pixels,
// as points on pixel borders: the first point, a point wherever the chain
// turns, and none after its last step (the caller closes it). The region
// is the set pixels inside the mask's bounds; `dilate` first widens it by
// a 3 x 3 neighbourhood clipped to those bounds. Only the outline reached
// from the top-left start is followed: holes are not. Memory grows with the
// outline's length, not with the region's area. Empty for an empty mask.
std::vector<qx::TPoint> QXTraceRegionOutline(const TQXMask& region, bool dilate = false);

// Every outline of the mask: one per 4-connected group of set pixels, each
// preceded by a point whose X is kQXOutlineSeparator, in the order the
// groups' first pixels come in rows from the top.
std::vector<qx::TPoint> QXTraceMaskOutlines(const TQXMask& mask);
