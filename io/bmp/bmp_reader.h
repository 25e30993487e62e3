// A small reader of Windows bitmap files: the file header, the core and info
// headers (12, 40, 52, 56, 108 and 124 bytes), 1, 4, 8, 16, 24 and 32 bits
// per pixel, palettes, bit fields, RLE4 and RLE8, rows bottom-up or top-down.
//
// Its first use is old objects streams, which keep the bitmaps of image
// objects as BMP files one after another, so a read must know exactly where
// its file ends and leave the stream there. The end is where the pixel data
// ends (the header's file size is not trusted: writers get it wrong), and for
// RLE data where the end-of-bitmap code is.
//
// Every size, offset and count comes from the file and is bounded before use:
// sides and pixel counts are capped, the pixel data must lie inside the
// stream, the palette inside the bytes before the pixels, and RLE codes may
// not run past the data or the image.
#pragma once

#include <cstdint>
#include <string>

#include "core/stream.h"
#include "io/io_params.h"
#include "io/progress.h"

class TQXBitmap;

struct TQXBMPReadOptions {
  int64_t MaxPixels = int64_t(1) << 30;
  // Fill the parameters from the headers and stop: no pixels.
  bool HeaderOnly = false;
};

// The layout of a BMP at the stream's position, from its headers.
struct TQXBMPInfo {
  int32_t Width = 0;
  int32_t Height = 0;       // rows, positive
  bool TopDown = false;
  uint16_t BitCount = 0;
  uint32_t Compression = 0;  // 0 RGB, 1 RLE8, 2 RLE4, 3 bit fields
  int64_t PixelOffset = 0;   // from the start of the file
  int64_t Extent = 0;        // bytes the file occupies from its start
  int32_t XPelsPerMeter = 0, YPelsPerMeter = 0;
};

// Reads the headers at the stream's position and works out the file's
// extent; restores the position. False, with `reason`, when the data is not a
// BMP this reader can read or its pixels lie past the end of the stream.
bool QXReadBMPInfo(qx::TQXStream& stream, TQXBMPInfo& info, std::string& reason);

// Reads one BMP from the stream's position into `bitmap` (qx1g for a
// black-and-white palette, qx24RGB otherwise) and fills the size, samples and
// resolution of `params`. Leaves the stream at the end of the file. False,
// with the abort flag and a reason in `progress`, for data it cannot read;
// the bitmap is then unchanged.
bool ReadBMPStream(qx::TQXStream& stream, TQXBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TQXBMPReadOptions& options = {});
