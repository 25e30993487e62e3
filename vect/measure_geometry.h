// The geometry every measure of the vector layer rests on -- the length rule
// and the shoelace area -- with no layer, no canvas and no Qt, so that qxtool
// reports the same measures as the program shows. Points are anything with
// double-convertible members x and y.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>

// The length rule for a displacement of dx, dy bitmap pixels: the distance
// between the centres of the two end pixels, each axis times its unit
// coefficient.
inline double QXMeasureLength(double dx, double dy, double coefX, double coefY) {
  return std::hypot(std::abs(dx) * coefX, std::abs(dy) * coefY);
}

// Sum of the lengths of the segments between consecutive points (no closing
// segment), each by the length rule.
template <class P>
double QXPolylineLengthOf(std::span<const P> pts, double coefX, double coefY) {
  double len = 0;
  for (size_t i = 1; i < pts.size(); ++i)
    len += QXMeasureLength(double(pts[i].x) - pts[i - 1].x, double(pts[i].y) - pts[i - 1].y, coefX, coefY);
  return len;
}

// Area of the polygon through the points, closed back to the first, by the
// shoelace formula, in square pixels; 0 for fewer than 3 points.
template <class P>
double QXPolygonAreaOf(std::span<const P> pts) {
  const size_t n = pts.size();
  if (n < 3) return 0;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const P& p = pts[i];
    const P& q = pts[(i + 1) % n];
    sum += (double(p.x) - q.x) * (double(p.y) + q.y);
  }
  return std::abs(sum) / 2;
}
