// A span rasteriser that writes straight into 24- and 32-bit pixel rows.
//
// The canvas draws its common figures (solid pens and brushes, copy mode,
// no clip but a rectangle) with this instead of the toolkit's painter, which
// spends most of its time in general machinery these figures do not need.
// Outlines are collected as closed contours of straight edges, then painted
// in one go: antialiased by exact-area coverage (each edge leaves signed
// cover and area in the cells it crosses, a sweep along each row turns them
// into coverage), or aliased as the pixels whose centres lie inside (a
// centre on the right or bottom edge counts as inside, one on the left or
// top edge does not).
//
// Pixel (i, j) covers [i, i + 1) x [j, j + 1). No Qt here: the canvas maps
// its pens and brushes onto these types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx {

// Rows to draw into, and the half-open rectangle of them that may change.
struct TQXRasterTarget {
  uint8_t* Bits = nullptr;  // first (top) row
  int32_t Width = 0;
  int32_t Height = 0;
  int64_t Stride = 0;
  int BytesPerPixel = 4;       // 3: b, g, r; 4: b, g, r, then unused or alpha
  bool StraightAlpha = false;  // 4 bytes whose last one is a straight alpha to blend;
                               // otherwise the fourth byte is kept at 255
  int32_t ClipLeft = 0, ClipTop = 0, ClipRight = 0, ClipBottom = 0;
};

// Straight colour; A scales every coverage (255 = opaque).
struct TQXRasterColor {
  uint8_t R = 0, G = 0, B = 0, A = 255;
};

enum class TQXFillRule : uint8_t { NonZero, EvenOdd };
enum class TQXCapStyle : uint8_t { Flat, Square, Round };
enum class TQXJoinStyle : uint8_t { Round, Bevel, Miter };

struct TQXStrokeStyle {
  double Width = 1;
  TQXCapStyle Cap = TQXCapStyle::Flat;
  TQXJoinStyle Join = TQXJoinStyle::Round;
  double MiterLimit = 10;  // mitre length over the width; longer mitres are bevelled
  // One pixel thin lines as the toolkit draws them: along the major axis,
  // each column (or row) shares one pixel's ink between the two pixels
  // nearest the line; no caps or joins. Width is ignored.
  bool Hairline = false;
};

struct TQXPointF {
  double X = 0, Y = 0;
};

class TQXSpanRaster {
 public:
  // Contours added since the last Fill are dropped.
  void Clear();
  // A closed contour through the points, as given.
  void AddPolygon(const TQXPointF* pts, size_t n);
  // An axis-aligned rectangle (any corner order).
  void AddRect(double x1, double y1, double x2, double y2);
  // The ellipse inscribed in a box, flattened finely enough for its size.
  void AddEllipse(double cx, double cy, double rx, double ry);
  // The outline of a stroke along the points (closed: back to the first).
  // Its pieces all wind the same way, so they fill as one under NonZero.
  void AddStroke(const TQXPointF* pts, size_t n, bool closed, const TQXStrokeStyle& style);
  // A stroke along an elliptic arc: parametric start angle t0 and sweep in
  // radians, counter-clockwise on screen (y down); a whole ellipse when
  // closed.
  void AddArcStroke(double cx, double cy, double rx, double ry, double t0, double sweep, bool closed,
                    const TQXStrokeStyle& style);

  // Paints the contours in the colour, then clears them. Nothing is written
  // outside the target's clip, whatever the coordinates.
  void Fill(const TQXRasterTarget& t, TQXRasterColor c, TQXFillRule rule, bool antialias);

  // Pixels x0 .. x1 - 1 of row y, clipped to the target.
  static void FillSpan(const TQXRasterTarget& t, int64_t y, int64_t x0, int64_t x1, TQXRasterColor c);

  // A one-pixel aliased line between two pixels, as the toolkit's thin pen
  // draws it: one pixel per step along the major axis, the end further
  // along that axis left out.
  static void PixelLine(const TQXRasterTarget& t, int64_t x1, int64_t y1, int64_t x2, int64_t y2, TQXRasterColor c);

  bool Empty() const { return fPts.empty() && fHair.empty(); }

 private:
  struct Cell {
    int32_t x, y;
    int32_t cover;
    int32_t area;
  };
  struct Edge {
    double x0, y0, x1, y1;
    int32_t dir;
    int32_t last;  // the last row whose pixel centres it crosses
  };
  void AddPositive(const TQXPointF* pts, size_t n);
  void AddCircle(double cx, double cy, double r);
  void AppendArc(double cx, double cy, double r, double ux, double uy, double vx, double vy);
  void AddSector(double cx, double cy, double r, double ux, double uy, double vx, double vy, bool half, double wx,
                 double wy);
  void AddSegmentPiece(const TQXPointF& a, const TQXPointF& b, double hw, bool capStart, bool capEnd,
                       TQXCapStyle cap);
  void AddJoin(const TQXPointF& prev, const TQXPointF& v, const TQXPointF& next, double hw,
               const TQXStrokeStyle& style);
  void FillAntialiased(const TQXRasterTarget& t, TQXRasterColor c, TQXFillRule rule, double l, double top,
                       double r, double bottom);
  void FillAliased(const TQXRasterTarget& t, TQXRasterColor c, TQXFillRule rule, double l, double top, double r,
                   double bottom);
  void ClipEdge(double x0, double y0, double x1, double y1, double l, double top, double r, double bottom);
  void Line(int64_t x0, int64_t y0, int64_t x1, int64_t y1);
  void RowPiece(int32_t row, int64_t xa, int64_t ya, int64_t xb, int64_t yb, int sign);
  void AddCell(int32_t x, int32_t y, int32_t cover, int64_t area);
  void DrawHairlines(const TQXRasterTarget& t, TQXRasterColor c);

  std::vector<TQXPointF> fPts;
  std::vector<uint32_t> fEnds;  // one past each contour's last point
  std::vector<TQXPointF> fScratch;
  std::vector<TQXPointF> fHair;      // hairline segments, two points each
  std::vector<Cell> fCells, fSorted;
  std::vector<uint32_t> fRowStart, fNext;
  std::vector<TQXPointF> fOuter, fInner;
  std::vector<Edge> fEdges, fEdgesByRow, fActive;
  std::vector<std::pair<double, int>> fCross;
  Cell fCur{0, 0, 0, 0};
  int32_t fCellLeft = 0, fCellRight = 0, fRowTop = 0, fRowBottom = 0;  // the clip, for Line and RowPiece
  bool fHasCur = false;
};

}  // namespace qx
