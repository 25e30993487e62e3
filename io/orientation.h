// Turning a loaded image upright by its EXIF/TIFF orientation value (1..8):
// 2 mirrors left-right, 3 turns half-way, 4 mirrors top-bottom, 5 transposes,
// 6 turns a quarter clockwise, 7 transverses, 8 turns a quarter
// counter-clockwise. The alpha channel turns with the image.
#pragma once

class TQXBitmap;

// False (bitmap untouched) for an orientation outside 2..8, an empty bitmap,
// a pixel format narrower than a byte, or when memory runs out.
bool QXApplyOrientation(TQXBitmap& bitmap, int orientation);
