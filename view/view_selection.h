// The view's pixel selection: what TQuorvexView keeps of it.
//
// The mask (one bit per image pixel) is what is selected. The point list
// holds the polygons the selection was drawn with, in bitmap pixels, a point
// whose X is kQXPolySelSeparator between two polygons; it describes the
// selection only while the selection is made of polygons added together:
// any other shape, and any subtraction, empties it, and the measures then
// count the mask's pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "view/pixel_mask.h"

constexpr int32_t kQXPolySelSeparator = 1048575;

// The marching ants: dashes of kQXAntsDash client pixels, black then white,
// move one pixel along the outline every kQXAntsInterval ms.
constexpr int kQXAntsTimerId = 3;
constexpr int kQXAntsInterval = 120;
constexpr int kQXAntsDash = 4;
constexpr int kQXAntsPeriod = 2 * kQXAntsDash;

struct TQXViewSelection {
  TQXMask Mask;
  std::vector<qx::TPoint> Points;
  // A polygon or a lasso is being drawn: its points so far end the list.
  bool Drawing = false;
  // Where the polygon being drawn starts in Points.
  size_t DrawingStart = 0;
  TQXSelectionMode DrawingMode = qxsmReplace;
  // A rectangle or ellipse is being dragged out (bitmap pixels).
  bool Dragging = false;
  qx::TPoint DragA, DragB;
  // The traced outlines the marking is drawn from, while valid.
  std::vector<qx::TPoint> Outlines;
  bool OutlinesValid = false;
  // Where the dashes stand along the outlines (0 .. kQXAntsPeriod - 1), and
  // whether the host's timer moving them runs.
  int AntsPhase = 0;
  bool AntsRunning = false;
};
