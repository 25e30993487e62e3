// Value types of selecting and editing objects: alignment targets, rotation
// centres and the editing events of TQuorvexVect.
#pragma once

#include <cstdint>
#include <functional>

#include "core/input_types.h"

class TQuorvexVect;

// AlignObjects targets. From ilaAlignLeftEdges on they are relative to the
// objects themselves and need at least two of them.
enum TQXAlignLayers : uint8_t {
  ilaAlignToLeft,
  ilaAlignToRight,
  ilaAlignToTop,
  ilaAlignToBottom,
  ilaAlignToHorizontalCenter,
  ilaAlignToVerticalCenter,
  ilaAlignLeftEdges,
  ilaAlignRightEdges,
  ilaAlignTopEdges,
  ilaAlignBottomEdges,
  ilaAlignHorizontalCenters,
  ilaAlignVerticalCenters,
  ilaMatchWidth,
  ilaMatchHeight,
};

enum TQXRotateCenter : uint8_t { qxrObject, qxrImage };

// An object is about to move or be resized by the step (offsetX, offsetY),
// bitmap pixels; the handler may change the step.
using TQXVObjectMoveResizeEvent =
    std::function<void(TQuorvexVect* sender, int32_t hobj, int32_t grip, int32_t& offsetX, int32_t& offsetY)>;

// The cursors the layer shows over grips and polyline vertices (the view's
// cursor identifiers).
constexpr int32_t kQXCursorGripNWSE = 1786;
constexpr int32_t kQXCursorGripNS = 1787;
constexpr int32_t kQXCursorGripNESW = 1788;
constexpr int32_t kQXCursorGripWE = 1789;
constexpr int32_t kQXCursorMove = 1790;
constexpr int32_t kQXCursorAddPoint = 1791;
constexpr int32_t kQXCursorDelPoint = 1792;
