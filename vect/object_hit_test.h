// How far a point lies from a vector object, in bitmap pixels: the geometry
// behind object search, grips and vertex editing. Pure functions of a record;
// nothing here draws or touches the layer.
//
// Distances are exact: a filled ellipse is tested with its equation, a thick
// outline is the thin one less half the pen width (never below 0), so the
// cost of a test does not grow with the pen width.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/geometry.h"
#include "vect/vect_object.h"

class TQXBitmap;

// Returned for an object that can never be hit (no kind, an unknown kind, a
// polyline without vertices).
constexpr double kQXNotHittable = -1.0;

struct TQXHitTestOptions {
  // The inside of a clear-brush box, ellipse or closed polyline counts.
  bool BoxInnerSelectable = false;
  // An image object reports 1000 over a fully transparent pixel.
  bool BitmapTransparency = true;
  // The image of an image object (null: none).
  TQXBitmap* Bitmap = nullptr;
};

// Distance from (px, py) to the segment (ax, ay)-(bx, by).
double QXSegmentDistance(double px, double py, double ax, double ay, double bx, double by);

// Distance from (px, py) to the outline of the axis-aligned ellipse centred
// on (cx, cy) with radii rx, ry >= 0.
double QXEllipseOutlineDistance(double px, double py, double cx, double cy, double rx, double ry);

// Even-odd rule.
bool QXPointInPolygon(double px, double py, std::span<const qx::TPoint> poly);

// The polyline's vertices mapped from its base rectangle onto x1..y2
// (rounded, ties to even), in bitmap pixels.
std::vector<qx::TPoint> QXMappedPolyline(const TQXVObject& o);

// Scale from the polyline's base rectangle to its rectangle (1 for an empty
// base side).
void QXPolylineScale(const TQXVObject& o, double& sx, double& sy);

// Distance of the point to the object, or kQXNotHittable. 0 means on or inside.
double QXObjectDistance(const TQXVObject& o, double px, double py, const TQXHitTestOptions& opt);

// A rectangle (inclusive, int64) outside of which every point is at least as
// far from the object as from the rectangle: the object's geometry grown by
// half its pen width. `exact` is false for kinds whose hit area is not known
// from the record alone (a line label's box is found when it is drawn); such
// objects must always be tested.
struct TQXHitBounds {
  int64_t Left, Top, Right, Bottom;
  bool Exact;
};
TQXHitBounds QXObjectHitBounds(const TQXVObject& o);
