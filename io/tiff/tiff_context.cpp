/*
 * Tracks which spans of a decoded page were written and clears the rest. Reset sizes a bitset of
 * one bit per span (row by tile column) and must come before any Mark; the decoder marks spans as
 * it writes them; afterwards ZeroUnwritten blacks out unmarked spans of the bitmap, FillUnwritten
 * sets them in the alpha mask, and UnwrittenRows reports how many rows fell short.
 */
#include "io/tiff/tiff_context.h"

#include <algorithm>
#include <cstring>

#include "bitmap/bitmap.h"

void TTIFFCoverage::Reset(int width, int height, int columnWidth) {
  fWidth = std::max(width, 0);
  fHeight = std::max(height, 0);
  // Clamping to at least 1 keeps the column division from dividing by zero; width 100 with
  // columnWidth 256 gives one column of 100.
  fColumnWidth = std::clamp(columnWidth, 1, std::max(fWidth, 1));
  // Rounds up: width 100 in columns of 32 gives 4 columns, the last holding 4 pixels.
  fColumns = fWidth > 0 ? (fWidth + fColumnWidth - 1) / fColumnWidth : 0;
  // Rounds bits up to whole words, all cleared: 10 rows by 4 columns is 40 bits, one word.
  fDone.assign((static_cast<size_t>(fHeight) * static_cast<size_t>(fColumns) + 63) / 64, 0);
}

void TTIFFCoverage::ZeroPixels(void* row, int64_t x0, int64_t x1, int bitsPerPixel) {
  if (x1 <= x0 || bitsPerPixel <= 0) return;
  auto* p = static_cast<uint8_t*>(row);
  int64_t b0 = x0 * bitsPerPixel, b1 = x1 * bitsPerPixel;
  // A partial first byte: keep its bits before b0 (pixels are most
  // significant first).
  if (b0 & 7) {
    const int64_t end = std::min(b1, (b0 | 7) + 1);
    uint8_t clear = 0;
    // With 4 bits per pixel and x0 = 1, b0 = 4 and the mask is 0x0F, so pixel 0 in the high nibble
    // survives.
    for (int64_t b = b0; b < end; ++b) clear |= uint8_t(0x80u >> (b & 7));
    p[b0 >> 3] &= uint8_t(~clear);
    b0 = end;
  }
  if (b0 >= b1) return;
  const int64_t whole = (b1 >> 3) - (b0 >> 3);
  if (whole > 0) std::memset(p + (b0 >> 3), 0, static_cast<size_t>(whole));
  // Keeps the bits from b1 on: b1 & 7 = 4 clears only the top nibble.
  if (b1 & 7) p[b1 >> 3] &= uint8_t(0xFFu >> (b1 & 7));
}

void TTIFFCoverage::ZeroUnwritten(TQXBitmap& bmp) const {
  const int bpp = bmp.GetBitCount();
  const int w = std::min(fWidth, bmp.GetWidth()), h = std::min(fHeight, bmp.GetHeight());
  const int64_t rowLen = bmp.GetRowLen();
  const int64_t usedBits = static_cast<int64_t>(bmp.GetWidth()) * bpp;
  for (int y = 0; y < bmp.GetHeight(); ++y) {
    auto* row = static_cast<uint8_t*>(bmp.GetScanLine(y));
    if (y >= h) {
      std::memset(row, 0, static_cast<size_t>(rowLen));
      continue;
    }
    // Runs of spans not written, one clear each.
    for (int c = 0; c < fColumns;) {
      uint64_t i = Cell(y, c);
      if ((fDone[i >> 6] >> (i & 63)) & 1) {
        ++c;
        continue;
      }
      int e = c + 1;
      for (; e < fColumns; ++e) {
        i = Cell(y, e);
        if ((fDone[i >> 6] >> (i & 63)) & 1) break;
      }
      ZeroPixels(row, static_cast<int64_t>(c) * fColumnWidth,
                 std::min<int64_t>(static_cast<int64_t>(e) * fColumnWidth, w), bpp);
      c = e;
    }
    if (w < bmp.GetWidth()) ZeroPixels(row, w, bmp.GetWidth(), bpp);
    // Past the last pixel: the spare bits of its byte and the row padding.
    ZeroPixels(row, usedBits, rowLen * 8, 1);
  }
}

void TTIFFCoverage::FillUnwritten(TQXBitmap& mask, uint8_t value) const {
  const int w = std::min(fWidth, mask.GetWidth()), h = std::min(fHeight, mask.GetHeight());
  // Only 8-bit masks are filled; any other bit count is left as it is.
  if (mask.GetBitCount() != 8) return;
  for (int y = 0; y < mask.GetHeight(); ++y) {
    auto* row = static_cast<uint8_t*>(mask.GetScanLine(y));
    if (y >= h) {
      std::memset(row, value, static_cast<size_t>(mask.GetWidth()));
      continue;
    }
    for (int c = 0; c < fColumns; ++c) {
      const uint64_t i = Cell(y, c);
      if ((fDone[i >> 6] >> (i & 63)) & 1) continue;
      const int64_t x0 = static_cast<int64_t>(c) * fColumnWidth;
      const int64_t x1 = std::min<int64_t>(x0 + fColumnWidth, w);
      if (x1 > x0) std::memset(row + x0, value, static_cast<size_t>(x1 - x0));
    }
    if (w < mask.GetWidth()) std::memset(row + w, value, static_cast<size_t>(mask.GetWidth() - w));
  }
}

int TTIFFCoverage::UnwrittenRows(int& first) const {
  first = -1;
  int count = 0;
  for (int y = 0; y < fHeight; ++y) {
    for (int c = 0; c < fColumns; ++c) {
      const uint64_t i = Cell(y, c);
      if ((fDone[i >> 6] >> (i & 63)) & 1) continue;
      if (first < 0) first = y;
      ++count;
      // Stops at the first unmarked span so each row counts once.
      break;
    }
  }
  return count;
}
