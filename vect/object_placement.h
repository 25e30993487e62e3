// Placing vector objects with the mouse: the state of the placement machine
// and the geometric rules it applies while the user drags.
//
// The machine itself is a part of TQuorvexVect (vect/object_placement.cpp);
// what lives here has no layer of its own to talk to, so it can be used and
// tested alone.
#pragma once

#include <cstdint>
#include <vector>

#include "core/geometry.h"

// Moves p so that the line from a to p is horizontal, vertical or at 45
// degrees: within 30 pixels of an axis it snaps to the axis, otherwise onto
// the diagonal through a by changing one coordinate. On a's row to its right,
// in a's column below it and at a itself, p stays as it is.
qx::TPoint QXLineLock(qx::TPoint a, qx::TPoint p);

// p moved so that a..p is a square of side max(|dx|, |dy|), keeping the
// direction of the drag on each axis (a zero extent counts as positive).
qx::TPoint QXSquareLock(qx::TPoint a, qx::TPoint p);

// A rubber band: a figure drawn over the window, inverting what it covers,
// while the user drags. Client coordinates.
struct TQXRubberBand {
  enum Shape : uint8_t { None, Line, Rect, Ellipse, Path };
  Shape Kind = None;
  std::vector<qx::TPoint> Points;  // Line/Rect/Ellipse: two corners; Path: the vertices

  bool Empty() const { return Kind == None || Points.empty(); }
  // The pixels the figure can touch (half-open), one pixel of slack around.
  qx::TRect Bounds() const;
  friend bool operator==(const TQXRubberBand&, const TQXRubberBand&) = default;
};

// State of the placement machine, kept by the layer. Positions are client
// pixels unless named otherwise.
struct TQXVPlacementState {
  int32_t fInsertingPolylineObject = -1;  // polyline under construction
  int32_t fInsertingAngleObject = -1;     // angle under construction
  int32_t fAngleVertices = 0;             // vertices of that angle set so far
  int32_t fInsertingPolylineLastX = 0;    // its last vertex
  int32_t fInsertingPolylineLastY = 0;
  int32_t fVMoveX = 0, fVMoveY = 0;  // drag point
  int32_t fMovX = 0, fMovY = 0;      // last raw mouse position
  // The press: as received, and clamped into the image area.
  int32_t fMouseDownX = 0, fMouseDownY = 0;
  int32_t fHSX0 = 0, fHSY0 = 0;
  int32_t fViewHSX0 = 0, fViewHSY0 = 0;  // the view's press point when last seen
  int32_t fMouseDownLayer = 0;
  bool fDoubleClicking = false;  // the next mouse move is swallowed
  bool fSavedUndo = false;
  bool fLeftDown = false;        // a left press of ours is not released yet
  TQXRubberBand fBand;           // what is drawn over the window now
};
