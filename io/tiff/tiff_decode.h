// The TIFF block decoder: turns the bytes of one strip or tile into rows of
// the page's bitmap, and the whole-page old-style JPEG path.
//
// Per block it decompresses rows through the codec of the page's compression,
// undoes the horizontal predictor, unpacks small samples and converts the
// page's layout (photometric, samples, bits) into the bitmap's pixel format
// with one row kernel chosen for the whole block; alpha goes to the reader's
// mask. A page this decoder cannot convert faithfully (an unknown
// compression, a floating-point predictor, a layout outside its table,
// corrupt deflate data) is refused rather than shown as black or garbage.
//
// QXIOInitialize installs these into the TIFF reader.
#pragma once

#include "io/tiff/tiff_reader.h"

bool QXTIFFDecodeBlock(TTIFFReaderContext& ctx, TQXBitmap& bitmap, int y, TProgressRec& progress, int rows,
                       int width, size_t byteCount, const uint8_t* bytes, int x);
bool QXTIFFDecodePlanar(TTIFFReaderContext& ctx, TQXBitmap& bitmap, int y, TProgressRec& progress, int rows,
                        int width, const std::vector<std::vector<uint8_t>>& planes);
bool QXTIFFDecodeInPlace(TTIFFReaderContext& ctx, TQXBitmap& bitmap, int y, int rows, TProgressRec& progress);
bool QXTIFFDecodeOldJPEG(TTIFFReaderContext& ctx, TQXBitmap& bitmap, TProgressRec& progress);

// The decoders above as one set, for QXSetTIFFBlockDecoders.
TTIFFBlockDecoders QXTIFFDefaultBlockDecoders();
