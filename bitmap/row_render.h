// Reading a bitmap's pixels as 24-bit colour for drawing: one gather kernel
// per pixel format, chosen once per bitmap, that picks pixels through a
// column map (the zoomed view repeats or skips columns) and applies the gray
// window (BlackValue/WhiteValue) to gray formats.
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap/pixel_types.h"

class TQXBitmap;

class TQXRowRenderer {
 public:
  // The window is taken from the bitmap: a real window needs
  // WhiteValue > BlackValue, in the format's own gray units (0..255 for
  // qx8g, 0..65535 for qx16g, 0.0..1.0 for qx32f). Other formats ignore it.
  explicit TQXRowRenderer(TQXBitmap& source);

  // out[i] = pixel (cols[i], row) as TRGB for i < count. Columns must lie in
  // 0 .. Width - 1.
  void Gather(int row, const int* cols, int count, TRGB* out) const;
  // The whole row.
  void Row(int row, TRGB* out) const;
  // Alpha of the same pixels (255 where the bitmap has no alpha channel).
  void GatherAlpha(int row, const int* cols, int count, uint8_t* out) const;

  using Kernel = void (*)(const TQXRowRenderer& r, const uint8_t* src, const int* cols, int count, TRGB* out);

 private:
  TQXBitmap& fSource;
  Kernel fKernel = nullptr;
  const TRGB* fPalette = nullptr;
  int fPaletteLength = 0;
  bool fWindow = false;
  double fBlack = 0, fWhite = 0;
  uint8_t fLut[256];
  mutable std::vector<int> fIdentity;  // columns 0 .. Width - 1, for Row()

  friend struct TQXRowRendererKernels;
};
