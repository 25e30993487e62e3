// Drawing one bitmap into another at a zoom: the column and row maps of the
// view, nearest-neighbour sampling, and blending through the alpha channel,
// the layer transparency and the opacity.
#pragma once

#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "bitmap/bitmap.h"

// Resampling filters of a zoomed image (view/resample.h). rfNone and
// rfNearest pick the nearest pixel through the column and row maps.
enum TResampleFilter : uint8_t {
  rfNone,
  rfTriangle,
  rfHermite,
  rfBell,
  rfBSpline,
  rfLanczos3,
  rfMitchell,
  rfNearest,
  rfLinear,
  rfFastLinear,
  rfBilinear,
  rfBicubic,
};

// How a layer's or an object's pixels combine with what lies below (ordinals
// are stored in files). The formulas are in view/compositing.h.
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

struct TQXRenderParams {
  // Destination and source rectangles (left, top, width, height).
  int xDst = 0, yDst = 0, dxDst = 0, dyDst = 0;
  int xSrc = 0, ySrc = 0, dxSrc = 0, dySrc = 0;
  // Column and row maps: XLUT[x - xDst] is the source column of destination
  // column x (absolute, clamped to the image); null = computed from the
  // rectangles (also past XLUTSize / YLUTSize entries).
  const int* XLUT = nullptr;
  const int* YLUT = nullptr;
  int XLUTSize = 0, YLUTSize = 0;
  // Only this part of the destination is drawn (half-open); null = all.
  const qx::TRect* UpdRect = nullptr;
  bool EnableAlpha = true;
  // The destination holds a solid background: a destination row that maps to
  // the same source row as the one above is copied from it.
  bool SolidBackground = false;
  int Transparency = 255;  // 0..255, 255 = opaque
  double Opacity = 1.0;    // 0..1
  TResampleFilter Filter = rfNone;
  TQXRenderOperation Operation = qxlNormal;
};

// Draws the source rectangle of `src` into the destination rectangle of
// `dst`. Sizes <= 0 draw nothing; rectangles are clipped to both bitmaps.
// Pixels are blended when alpha is enabled and the source has an alpha
// channel that is not Full, or Transparency < 255, or Opacity < 1: with
// e = Trunc(Opacity * min(Transparency, alpha)) each channel becomes
// d + ((e * (s - d)) >> 8). Otherwise pixels are copied. An operation other
// than qxlNormal blends every pixel, with o = op(s, d) in place of s (so even
// at full weight a channel becomes d + ((255 * (o - d)) >> 8)). Transparency
// and opacity are clamped to their ranges (NaN opacity = 0). The destination may
// be qx24RGB or qx32RGB (drawn directly, the fourth byte set to 255 on copy)
// or any format a row conversion reaches.
// With a filter other than the nearest ones and a size change, the maps are
// not used: the destination rectangle shows the source rectangle resampled
// with the filter (the source's pixels around the rectangle take part), and
// only the clipped part of it is computed, so a frame drawn in pieces equals
// the frame drawn at once.
void RenderToTQXBitmap(TQXBitmap& src, TQXBitmap& dst, const TQXRenderParams& p);

// Fills rc (half-open, clipped) of a qx24RGB or qx32RGB bitmap with a colour;
// other formats go through the bitmap's own fill.
void QXFillRect(TQXBitmap& dst, const qx::TRect& rc, TColor color);
