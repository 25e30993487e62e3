// The TIFF writer: one bitmap and its parameters become one little-endian
// classic TIFF page, written whole at the stream's position or appended to an
// existing "II" file and linked into its directory chain at an index.
//
// Every offset in the file is the absolute position in the stream. The
// layout actually written (samples, bits, photometric interpretation,
// compression) is derived from what the rows really hold and is left in the
// parameters afterwards.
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
