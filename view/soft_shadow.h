// The soft shadow drawn under objects and layers: the opacity held in a
// 24-bit bitmap's alpha channel is blurred, moved and composed under what
// the bitmap shows, in one colour.
#pragma once

#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "bitmap/bitmap.h"

// Shadow settings read from files are clamped to this radius before drawing.
constexpr double kQXShadowMaxRadius = 100.0;

// The Gaussian kernel of the soft shadow for radius r > 0: integer weights
// summing to about 65536, trimmed to the taps that are not zero (at least
// -1..1). Index 0 is offset -(size / 2).
std::vector<int32_t> QXShadowKernel(double r);

// Separable blur of an 8-bit plane inside (left, top)-(right, bottom)
// (inclusive): rows, then columns, each tap beyond the area repeating the
// area's edge pixel, each result (sum + 32768) >> 16. stride is bytes per row.
void QXBlurPlane(uint8_t* plane, int64_t stride, int32_t left, int32_t top, int32_t right, int32_t bottom,
                 const std::vector<int32_t>& kernel);

// The margin by which QXSoftShadow's drawing outgrows its region for these
// settings (after the same clamping, offsets not limited by a bitmap).
int64_t QXSoftShadowMargin(int64_t ox, int64_t oy, double r);

// The soft shadow of what a 24-bit bitmap's alpha channel holds within
// region (inclusive): the alpha is blurred (radius r, 0 = a 3 x 3 box),
// moved by (ox, oy) and composed under the object in colour c with the
// given intensity. Returns the margin m by which the drawn area outgrows the
// region. Radius, intensity and offsets are clamped to what can be drawn.
int32_t QXSoftShadow(TQXBitmap& bmp, qx::TRect region, int32_t ox, int32_t oy, double r, TRGB c,
                     int32_t intensity);
