// Putting a bitmap's pixels on a canvas unchanged: how the view copies its
// back buffer to the window.
#pragma once

#include "core/geometry.h"

class TQXBitmap;

namespace qx {

class TQXCanvas;

// Copies rectangle rc of bmp (qx24RGB or qx32RGB, whose fourth byte is taken
// as opaque) to the same place on the canvas, replacing what is there.
// Nothing happens for other formats or a canvas without a painter.
void BlitBitmap(TQXCanvas& canvas, TQXBitmap& bmp, const TRect& rc);

}  // namespace qx
