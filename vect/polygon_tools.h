// The vertex arithmetic behind the polygon tools of the vector layer:
// reducing a polyline's vertices and fitting straight runs to the staircase
// of a pixel outline. Pure computation on points; the layer's operations
// (CreatePolygonFromEdge and the others, vect/polygon_tools.cpp) read and
// write the objects around them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/geometry.h"

// One reduction with tolerance t (pixels): a radial pass that drops a point
// nearer than t to the last point kept (the first and last points stay),
// then a Douglas-Peucker pass that keeps a point only when it lies farther
// than t from the segment between the points kept around it. Squared
// distances in double precision; a point at exactly t stays in the radial
// pass and goes in the other. Fewer than 3 points come back as they are.
std::vector<qx::TPoint> QXSimplifyPoints(std::span<const qx::TPoint> pts, double t);

// The reduction the layer applies to a polyline: rounds at tolerance 0.1,
// 0.2, ... each on what the round before left (with repeated neighbours
// merged, as storing the vertices does), until no more than maxPoints
// remain. maxPoints below 2 counts as 2, since the ends always stay.
// Rounds that could change nothing are skipped, so a reduction that needs a
// large tolerance ends quickly.
std::vector<qx::TPoint> QXSimplifyCumulative(std::span<const qx::TPoint> pts, int32_t maxPoints);

// The staircase fitter. The vertices describe a closed pixel outline whose
// edges are horizontal or vertical (a longer edge counts as that many
// one-pixel steps; repeated vertices are skipped). The fitter walks the
// steps' midpoints (the staircase's centre line) and cuts them into straight
// runs: a run never holds steps of opposite directions, holds at most two
// directions, never two steps of its rarer direction in a row, and stays
// within half a pixel (across its main direction) of the midpoints it
// spans. Each run ends on a step's midpoint, so every vertex lies on the
// centre line. Results are in 1/32 pixel. An open chain (closed = false)
// has no step from its last vertex back to its first. False (out empty)
// when an edge is neither horizontal nor vertical or there are fewer than
// 4 steps.
bool QXFitStaircase(std::span<const qx::TPoint> vertices, std::vector<qx::TPoint>& out, bool closed = true);

// One pixel in the fitter's fixed point.
constexpr int32_t kQXFitUnit = 32;
