// The TIFF writer: one bitmap and its parameters become one little-endian
// classic TIFF page, written whole at the stream's position or appended to an
// existing "II" file and linked into its directory chain at an index.
//
// Every offset in the file is the absolute position in the stream. The
// layout actually written (samples, bits, photometric interpretation,
// compression) is derived from what the rows really hold and is left in the
// parameters afterwards:
// - 1-bit, 8-bit gray and palette, 16-bit gray, float, 48-bit RGB and CMYK
//   bitmaps are written in their own layout;
// - one sample of one bit (white- or black-is-zero; any photometric from a
//   24-bit bitmap) makes a bilevel page of any bitmap: two colours at most
//   kept apart, more by the bitmap's conversion to one bit;
// - a 24-bit bitmap takes the samples and bits asked for: one or two 8-bit
//   samples, or one of 2 to 8 or 16 bits, give the quantiser's palette (gray
//   levels for a gray image; RGB plus alpha, uncompressed, where a palette
//   would lose visible alpha); three samples give CMYK or CIELab when asked;
//   anything else 8-bit RGB;
// - white-is-zero asked of a gray page is kept (levels stored inverted);
// - JPEG holds 8-bit gray, YCbCr, RGB or CMYK as its colour space says
//   (YCbCrK is written as RGB and the colour space left as RGB); the fax
//   codes hold bilevel pages only, anything else is written uncompressed.
//
// On any failure (short write, offset past 4 GiB, refusal) the progress
// record's abort flag is set, with the reason, and nothing more is written: no directory and no
// header for a broken page, and in insert mode no link to it. The front end
// writes files through a temporary file, so the user's file stays intact.
#pragma once

#include <cstdint>

#include "io/io_params.h"
#include "io/progress.h"

namespace qx {
class TQXStream;
}
class TQXBitmap;

// Normal mode: 1 on success. Insert mode: the number of pages afterwards, or
// 0 on refusal. 0 and the abort flag on every failure.
int WriteTIFFStream(qx::TQXStream& stream, bool insert, TQXBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress);
