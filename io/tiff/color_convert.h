// Row colour conversion into the qx24RGB layout (blue, green, red bytes).
//
// A caller picks the kernel for its source layout once per block with
// QXRowConverter and then runs it on whole rows; no kernel dispatches per
// pixel.
#pragma once

#include <cstdint>

enum class TQXCSSource : uint8_t {
  qxcsRGB,       // r, g, b bytes
  qxcsGray8,     // one gray byte
  qxcsGray16,    // one little-endian gray word (the high byte is used)
  qxcsRGB48,     // r, g, b little-endian words
  qxcsRGB48_SE,  // r, g, b big-endian words
  qxcsCMYK,      // c, m, y, k stored inverted (255 = no ink)
  qxcsCIELab,    // l (0..255 for 0..100), a and b as signed bytes
  qxcsYCbCr,     // y, cb, cr bytes (ITU-R BT.601 full range)
};

// Converts `width` pixels whose first samples start `srcStride` bytes apart
// (the pixel size of the source, larger when extra samples follow) into
// `width` TRGB pixels at bgr. Source and destination must not overlap.
using TQXRowConvertFunc = void (*)(const uint8_t* src, int srcStride, uint8_t* bgr, int width);

TQXRowConvertFunc QXRowConverter(TQXCSSource source);

// r, g, b pixels turned into b, g, r where they lie (a row read straight
// into a bitmap).
void QXSwapRBInPlace(uint8_t* rgb, int width);

// One-shot form of the above.
inline void ConvertColorFunction(const uint8_t* src, TQXCSSource source, uint8_t* bgr, int width, int srcStride) {
  QXRowConverter(source)(src, srcStride, bgr, width);
}

// Single-pixel forms used by the kernels and by tests.
void QXLabToBGR(uint8_t l, int8_t a, int8_t b, uint8_t* bgr);
void QXYCbCrToBGR(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* bgr);
