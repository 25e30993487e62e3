// The drawing features a layer applies to its own content before it is put
// onto the frame: alpha edge feathering, rotation about a point of the layer
// and the soft shadow. What comes out is a 24-bit bitmap with an alpha
// channel, larger than the content when the rotation or the shadow reach
// beyond it, and where it lies relative to the content.
#pragma once

#include <memory>

#include "bitmap/bitmap.h"
#include "view/render.h"

class TQXLayer;

struct TQXLayerPicture {
  // The bitmap to draw; null when the layer applies no feature (draw the
  // content itself).
  std::unique_ptr<TQXBitmap> Bitmap;
  // Where Bitmap's pixel (0, 0) lies, in the content's own pixels.
  int OffX = 0, OffY = 0;
};

// Whether the layer feathers, rotates or casts a shadow.
bool QXLayerHasEffects(const TQXLayer& layer);

// Applies the layer's features to `content` (the layer's pixels at their
// original size): feathering by fAlphaEdgeFeathering, rotation by fRotate
// degrees (counter-clockwise on screen) about (fRotateCenterX, fRotateCenterY)
// given as fractions of the layer's size, then the soft shadow with its
// offsets and radius in view bitmap pixels. Rotation and shadow are worked
// out in the layer's shown proportions, so a resized layer turns without
// shearing. The rotation samples the nearest pixel with rfNone and
// rfNearest and interpolates with the other filters (bilinear, bicubic for
// the cubic and wider ones). useAlpha false treats the content as opaque. A
// result that would exceed the cache limit leaves Bitmap null.
TQXLayerPicture QXLayerPictureOf(const TQXLayer& layer, TQXBitmap& content, bool useAlpha,
                                 TResampleFilter rotationFilter = rfNone);
