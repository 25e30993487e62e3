// Deflate (TIFF compressions 8 and 32946): zlib format, window bits 15.
// Whole blocks go through libdeflate, rows (and blocks libdeflate cannot
// take whole) through zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/codecs/codec.h"

// Inflates a whole strip into out (outSize bytes: the rows the strip must
// hold). Stops when out is full; a stream that ends early, is cut short or is
// corrupt leaves the rest of out zeroed. Returns the bytes produced.
size_t QXInflateBlock(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize);

// zlib level of the TIFF_ZIPCompression choice: 0 fastest, 1 default, 2 maximum.
int QXZipLevel(int zipCompression);

// Rows one at a time, for blocks too large to inflate at once.
std::unique_ptr<TQXRowDecoder> QXNewDeflateDecoder(const TQXCodecSetup& setup);
// Whole blocks, one decompressor reused from block to block. Corrupt data
// fails the block (QXInflateBlock keeps what it produced instead).
std::unique_ptr<TQXBlockDecoder> QXNewDeflateBlockDecoder(const TQXCodecSetup& setup);
std::unique_ptr<TQXRowEncoder> QXNewDeflateEncoder(const TQXCodecSetup& setup);
// A whole strip in one call, at setup.ZipLevel.
std::unique_ptr<TQXBlockEncoder> QXNewDeflateBlockEncoder(const TQXCodecSetup& setup);
