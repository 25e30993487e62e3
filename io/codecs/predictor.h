// The TIFF horizontal predictor (Predictor 2): each sample is stored as its
// difference to the same sample of the pixel on its left.
#pragma once

#include <cstdint>

// Undoes the predictor on one row in place: every sample becomes the sum of
// itself and the same sample of the previous pixel, left to right. 8-bit
// samples with any count per pixel, 16-bit samples in the file's byte order;
// other depths are left as they are.
void QXUndoHorizontalPredictor(uint8_t* row, int32_t width, int samples, int bits, bool bigEndian);
// Applies it (the writer's direction): from the right end down to the second
// pixel, each sample becomes its difference to the pixel on its left.
void QXApplyHorizontalPredictor(uint8_t* row, int32_t width, int samples, int bits, bool bigEndian);
