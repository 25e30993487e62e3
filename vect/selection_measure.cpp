// The measures of the view's pixel selection: its length, area and
// centroid, from the polygons it was drawn with, or from its mask when it
// was made otherwise.
#include <cmath>

#include "core/qx_round.h"
#include "vect/measure.h"
#include "vect/quorvex_vect.h"

using qx::TPoint;

// Adds up the lengths of the polygons in the selection's point list, scaled by the measure
// coefficients on each axis. A point whose X equals kQXPolySelSeparator ends one polygon and
// starts the next, and each ended polygon also counts its closing edge.
double TQuorvexVect::GetSelectionLen() {
  const std::vector<TPoint>& p = GetPolySelPoints();
  const double cx = fMeasure.fCoef.X, cy = fMeasure.fCoef.Y;
  auto seg = [&](TPoint a, TPoint b) { return QXMeasureLength(double(b.X) - a.X, double(b.Y) - a.Y, cx, cy); };
  double len = 0;
  size_t first = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i].X == kQXPolySelSeparator) {
      // The polygon closes back to its first point.
      if (i > first) len += seg(p[i - 1], p[first]);
      first = i + 1;
      continue;
    }
    if (i > first) len += seg(p[i - 1], p[i]);
  }
  // Here `first` is where the last polygon without a separator begins. When the list is empty or
  // ends with a separator, that polygon has no points and nothing is added.
  if (p.empty() || first >= p.size()) return len;
  if (GetPolySelDrawing()) {
    // While the polygon is still being drawn, the edge to the mouse counts only when fMeasureTrack
    // is set. The mouse position is turned from screen to bitmap coordinates first.
    if (fMeasureTrack) len += seg(p.back(), TPoint{XScr2Bmp(LastMouseMoveX()), YScr2Bmp(LastMouseMoveY())});
  } else if (p.size() > 2) {
    len += seg(p.back(), p[first]);
  }
  return len;
}

// Uses the shoelace sum over each polygon, with i == p.size() acting as a final separator that
// closes the last one. The signed sums of all polygons are added before the absolute value. For
// the square (0,0),(2,0),(2,2),(0,2), only the edge (2,2)->(0,2) gives a nonzero term, (2-0)*(2+2)
// = 8, so the area is 8/2 = 4, times cx*cy.
double TQuorvexVect::GetSelectionArea() {
  const std::vector<TPoint>& p = GetPolySelPoints();
  const double cx = fMeasure.fCoef.X, cy = fMeasure.fCoef.Y;
  if (p.size() >= 3) {
    double sum = 0;
    size_t first = 0;
    auto term = [](TPoint a, TPoint b) { return (double(a.X) - b.X) * (double(b.Y) + a.Y); };
    for (size_t i = 0; i <= p.size(); ++i) {
      if (i == p.size() || p[i].X == kQXPolySelSeparator) {
        if (i > first) sum += term(p[i - 1], p[first]);
        first = i + 1;
        continue;
      }
      if (i > first) sum += term(p[i - 1], p[i]);
    }
    return std::abs(sum) / 2 * cx * cy;
  }
  // With fewer than three points, the area is the count of mask pixels, each weighted by the
  // coefficient product.
  return double(GetSelectionMask().Count()) * cx * cy;
}

// Only the first polygon, the points before the first separator, gives the centroid.
TPoint TQuorvexVect::GetSelectionCentroid() {
  const std::vector<TPoint>& p = GetPolySelPoints();
  if (p.size() >= 3) {
    size_t n = 0;
    while (n < p.size() && p[n].X != kQXPolySelSeparator) ++n;
    double s = 0, sx = 0, sy = 0;
    for (size_t i = 0; i < n; ++i) {
      // The index (i + n - 1) % n wraps around, so the first edge runs from the last point back to
      // the first.
      const TPoint a = p[(i + n - 1) % n], b = p[i];
      const double cross = double(a.X) * b.Y - double(b.X) * a.Y;
      s += cross;
      sx += cross * (double(b.X) + a.X);
      sy += cross * (double(b.Y) + a.Y);
    }
    // A polygon with zero signed area has no centroid, and the default point is returned. This
    // also covers a list that starts with a separator, where n is 0.
    if (s == 0) return TPoint{};
    // With s equal to twice the signed area, the standard quotient by 6A becomes a quotient by 3s.
    return TPoint{qx::Trunc(sx / (3 * s)), qx::Trunc(sy / (3 * s))};
  }
  // The mean of the selected pixels; nothing selected has no mean.
  const TQXMask& m = GetSelectionMask();
  if (m.IsEmpty()) return TPoint{};
  double n = 0, sx = 0, sy = 0;
  // Scans the mask's bounding box with both ends included.
  for (int y = m.Y1(); y <= m.Y2(); ++y)
    for (int x = m.X1(); x <= m.X2(); ++x)
      if (m.Get(x, y)) n += 1, sx += x, sy += y;
  // The mean is moved by one on each axis before rounding, so a single pixel at (4,7) gives (5,8).
  return TPoint{qx::Round(sx / n + 1), qx::Round(sy / n + 1)};
}
