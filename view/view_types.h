// One-byte enumerations of the view that the layers above share: how a layer
// or an object is merged with what lies below it, and measurement units.
// Their ordinals are stored in files: never reorder.
#pragma once

#include <cstdint>

enum TQXRenderOperation : uint8_t {
  qxlNormal, qxlAdd, qxlSub, qxlDiv, qxlMul, qxlOR, qxlAND, qxlXOR, qxlMAX, qxlMIN,
  qxlAverage, qxlScreen, qxlNegation, qxlExclusion, qxlOverlay, qxlHardLight, qxlSoftLight,
  qxlXFader, qxlColorEdge, qxlColorBurn, qxlInverseColorDodge, qxlInverseColorBurn,
  qxlSoftDodge, qxlSoftBurn, qxlReflect, qxlGlow, qxlFreeze, qxlEat, qxlSubtractive,
  qxlInterpolation, qxlStamp, qxlRed, qxlGreen, qxlBlue, qxlHue, qxlSaturation, qxlColor,
  qxlLuminosity, qxlStereoBW, qxlStereoColor, qxlStereoColorDubois, qxlStereoEven,
  qxlStereoOdd, qxlLuminosity2,
};
constexpr int kQXRenderOperationCount = 44;

enum TQXUnits : uint8_t {
  qxuPixels = 0,
  qxuInches = 1,
  qxuKM = 2,
  qxuMeters = 3,
  qxuCentimeters = 4,
  qxuMillimeters = 5,
  qxuMicrons = 6,
  qxuNanometers = 7,
  qxuFeet = 8,
  qxuYards = 9,
  qxuMiles = 10,
};
