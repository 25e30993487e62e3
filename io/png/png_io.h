// PNG reading and writing through libpng, on streams.
//
// The reader pulls exactly the bytes libpng asks for, so it leaves the
// stream right after the IEND chunk: image objects keep their bitmaps as PNG
// images one after another in one stream, and each read must leave the next
// one untouched.
#pragma once

#include <cstdint>

#include "core/stream.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "bitmap/bitmap.h"

// How a PNG is read. Bounds on what a PNG may make us allocate. A side may not exceed
// MaxSide, the image may not exceed MaxPixels pixels, the image data must
// fit what the rest of the stream could inflate to, and no block libpng
// allocates (rows, chunk data, decompressed text) may exceed MaxAlloc bytes.
struct TQXPNGReadOptions {
  int64_t MaxSide = int64_t(1) << 20;
  int64_t MaxPixels = int64_t(1) << 30;
  int64_t MaxAlloc = int64_t(64) << 20;
  // Use chunks whose checksum is wrong (for fuzzing: a mutated file would
  // otherwise rarely get past the first chunk).
  bool IgnoreCRC = false;
  // Fill the parameters from the header chunks and stop: no pixels, the
  // bitmap untouched.
  bool HeaderOnly = false;
};

// Reads one PNG image from the stream's position into `bitmap`, filling the
// PNG fields of `params` (size, samples, resolution, palette, interlacing,
// background, text). Returns false, with the abort flag of `progress` set,
// when the data is not a sound PNG or the read was aborted; the bitmap is then
// left as it was. A failure gives its reason, libpng's words where libpng
// stopped ("IHDR: CRC error").
bool ReadPNGStream(qx::TQXStream& stream, TQXBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress, const TQXPNGReadOptions& options = {});

// Writes `bitmap` as one PNG image with the PNG fields of `params`. `alpha`
// (qx8g, the bitmap's size, may be null) becomes an alpha channel unless it is
// entirely opaque. Returns false, with the abort flag set (and the stream's
// reason), when the stream took fewer bytes than given or the write was
// aborted. Raises
// EInvalidGraphic("Error on creating PNG") when libpng refuses the image.
bool WritePNGStream(qx::TQXStream& stream, TQXBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress, TQXBitmap* alpha);

// The part of a PNG load the front end's file and stream entries share: the
// information of a previous load is dropped, the bitmap's alpha channel is
// removed, the image is read, resolutions below 2 become the global
// defaults, and the format code is set. `background` is the front end's
// background colour: it seeds PNG_Background and takes the file's bKGD.
bool LoadPNGCore(qx::TQXStream& stream, TQXBitmap& bitmap, TIOParams& params,
                 TProgressRec& progress, TColor& background);
// The save counterpart: the bitmap's alpha channel (if any) goes along.
bool SavePNGCore(qx::TQXStream& stream, TQXBitmap& bitmap, TIOParams& params,
                 TProgressRec& progress);

// Format code of PNG in TIOParams::FileType.
constexpr int kQXFileTypePNG = 8;
