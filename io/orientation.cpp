/*
 * Turns a bitmap and its alpha channel by an EXIF orientation value. TSourceOf maps each output
 * pixel to its source pixel, and Turned builds a turned copy by copying whole-byte pixels.
 * QXApplyOrientation builds both copies into temporaries before it touches the bitmap, so a
 * failure partway leaves the bitmap as it was.
 */
#include "io/orientation.h"

#include <cstring>

#include "bitmap/bitmap.h"

namespace {

// Where output pixel (x, y) comes from in a w x h source.
struct TSourceOf {
  int orientation, w, h;
  // Orientations 5 to 8 swap the axes. For 6 in a 4x3 source, output (0,0) comes from (0,2), the
  // bottom-left pixel.
  void operator()(int x, int y, int& sx, int& sy) const {
    switch (orientation) {
      case 2: sx = w - 1 - x; sy = y; break;
      case 3: sx = w - 1 - x; sy = h - 1 - y; break;
      case 4: sx = x; sy = h - 1 - y; break;
      case 5: sx = y; sy = x; break;
      case 6: sx = y; sy = h - 1 - x; break;
      case 7: sx = w - 1 - y; sy = h - 1 - x; break;
      default: sx = w - 1 - y; sy = x; break;  // 8
    }
  }
};

bool Turned(TQXBitmap& src, int orientation, TQXBitmap& out) {
  const int bits = src.GetBitCount();
  // Pixels are copied as bpp-byte units, which packed 1- or 4-bit rows cannot provide.
  if (bits < 8 || bits % 8 != 0) return false;
  const int w = src.GetWidth(), h = src.GetHeight();
  const bool swap = orientation >= 5;
  const int ow = swap ? h : w, oh = swap ? w : h;
  if (!out.Allocate(ow, oh, src.GetPixelFormat())) return false;
  const size_t bpp = size_t(bits / 8);
  const TSourceOf from{orientation, w, h};
  for (int y = 0; y < oh; ++y) {
    auto* d = static_cast<uint8_t*>(out.GetScanLine(y));
    if (!swap) {
      // A whole source row feeds each output row: fetch it once.
      int sx, sy;
      from(0, y, sx, sy);
      const auto* s = static_cast<const uint8_t*>(src.GetScanLine(sy));
      // Orientation 4 only reorders rows, so each row is copied as it is; 2 and 3 also mirror each
      // row.
      if (orientation == 4) {
        std::memcpy(d, s, size_t(w) * bpp);
      } else {
        for (int x = 0; x < ow; ++x) std::memcpy(d + size_t(x) * bpp, s + size_t(w - 1 - x) * bpp, bpp);
      }
      continue;
    }
    for (int x = 0; x < ow; ++x) {
      int sx, sy;
      from(x, y, sx, sy);
      std::memcpy(d + size_t(x) * bpp, static_cast<const uint8_t*>(src.GetScanLine(sy)) + size_t(sx) * bpp, bpp);
    }
  }
  return true;
}

}  // namespace

bool QXApplyOrientation(TQXBitmap& bitmap, int orientation) {
  if (orientation < 2 || orientation > 8 || bitmap.IsEmpty()) return false;
  TQXBitmap image, alpha;
  if (!Turned(bitmap, orientation, image)) return false;
  TQXBitmap* a = bitmap.HasAlphaChannel() ? bitmap.GetAlphaChannel() : nullptr;
  if (a && !Turned(*a, orientation, alpha)) return false;
  // The palette is copied before AssignImage replaces the pixels. The alpha is assigned only after
  // the image has been.
  bitmap.CopyPaletteTo(image);
  bitmap.AssignImage(image);
  if (a) a->AssignImage(alpha);
  return true;
}
