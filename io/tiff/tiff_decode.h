// The TIFF block decoder: turns the bytes of one strip or tile into rows of
// the page's bitmap, and the whole-page old-style JPEG path.
//
// Per block it decompresses rows through the codec of the page's compression
// (found in the codec table, io/codecs/codec.h), undoes the horizontal
// predictor, unpacks small samples and converts the page's layout
// (photometric, samples, bits) into the bitmap's pixel format with one row
// kernel chosen for the whole block; alpha goes to the reader's mask. A page
// this decoder cannot convert faithfully (an unknown compression, a
// floating-point predictor, a layout outside its table, corrupt deflate data)
// is refused rather than shown as black or garbage. Every refusal says why
// through the progress record, naming the strip or tile where it is one
// block's fault ("LZW code out of range in tile 12").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/progress.h"
#include "io/tiff/tiff_context.h"
#include "io/tiff/tiff_ojpeg.h"

class TQXBitmap;

// Decodes one chunky strip or tile: `rows` rows of `width` pixels from
// bytes[0, byteCount) into the bitmap at column x, row y, marking in
// ctx.Written what it wrote. False stops the read.
bool QXTIFFDecodeBlock(TTIFFReaderContext& ctx, TQXBitmap& bitmap, int y, TProgressRec& progress, int rows,
                       int width, size_t byteCount, const uint8_t* bytes, int x);
// Decodes one planar strip from one buffer per sample.
bool QXTIFFDecodePlanar(TTIFFReaderContext& ctx, TQXBitmap& bitmap, int y, TProgressRec& progress, int rows,
                        int width, const std::vector<std::vector<uint8_t>>& planes);
// Uncompressed chunky strips whose stored row turns into the bitmap's row
// where it lies (RGB to BGR, 8-bit gray or palette indices, one-bit rows):
// the reader reads such rows straight into the bitmap, with no buffer
// between, and this converts the whole rows [y, y + rows) in place and marks
// them written. With rows == 0 it only tells whether the page allows it.
bool QXTIFFDecodeInPlace(TTIFFReaderContext& ctx, TQXBitmap& bitmap, int y, int rows, TProgressRec& progress);

// Why a page of this compression cannot be read here, naming the scheme
// where other producers' files carry one we know ("WebP compression 50001 is
// not supported").
std::string QXUnsupportedCompressionReason(int compression);

using TTIFFBlockDecodeFunc = decltype(&QXTIFFDecodeBlock);
using TTIFFPlanarDecodeFunc = decltype(&QXTIFFDecodePlanar);
using TTIFFInPlaceFunc = decltype(&QXTIFFDecodeInPlace);
using TTIFFOldJPEGFunc = decltype(&QXTIFFDecodeOldJPEG);

// The decoders a read hands its blocks to: the ones above unless a caller
// brings others. A null entry refuses what it would decode (InPlace is
// optional: without it such strips go through Block).
struct TTIFFBlockDecoders {
  TTIFFBlockDecodeFunc Block = &QXTIFFDecodeBlock;
  TTIFFPlanarDecodeFunc Planar = &QXTIFFDecodePlanar;
  TTIFFOldJPEGFunc OldJPEG = &QXTIFFDecodeOldJPEG;
  TTIFFInPlaceFunc InPlace = &QXTIFFDecodeInPlace;
};
