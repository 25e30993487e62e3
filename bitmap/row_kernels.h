// Row conversion between pixel formats, for the bitmap's own conversions,
// the quantiser and the codecs: a converter is chosen once for a pair of
// formats and then run on whole rows.
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap/pixel_types.h"

class TQXBitmap;

struct TQXRowContext {
  const TRGB* Palette = nullptr;  // qx8p sources
  int PaletteLength = 0;
  const uint8_t* GrayLUT = nullptr;  // gray window for qx8g sources (null: none)
  int RedCoef = 21, GreenCoef = 71, BlueCoef = 8;  // gray8 coefficients (percent)
  // The image is far larger than the caches: kernels that can may write
  // around them (non-temporal stores), sparing the reads a cached write costs.
  bool Streaming = false;
};

using TQXRowKernel = void (*)(const uint8_t* src, uint8_t* dst, int width, const TQXRowContext& ctx);

// Converts rows of `width` pixels from one format to another, directly when a
// rule exists and through qx24RGB otherwise. Targets qx1g and qx8p need
// whole-image state (dither threshold, palette) and are not served here.
class TQXRowConverter {
 public:
  TQXRowConverter(TQXPixelFormat from, TQXPixelFormat to, int width);
  bool Valid() const { return fValid; }
  TQXRowContext& Context() { return fCtx; }
  void Run(const uint8_t* src, uint8_t* dst);

 private:
  TQXRowKernel fDirect = nullptr, fToRGB = nullptr, fFromRGB = nullptr;
  size_t fCopyBytes = 0;
  bool fValid = false;
  int fWidth;
  std::vector<TRGB> fTmp;
  TQXRowContext fCtx;
};

// Reads row `row` of any bitmap as TRGB pixels (out holds Width entries).
void QXReadRowAsRGB(TQXBitmap& bmp, int row, TRGB* out);
