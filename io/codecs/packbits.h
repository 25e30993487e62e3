// PackBits (TIFF compression 32773): byte-oriented run-length coding, one row
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/codecs/codec.h"

namespace qx {
class TQXStream;
}

// Decodes from src (srcSize bytes) until the row is full or src is used up,
// and returns the number of source bytes consumed. Bytes that would overflow
// the row are dropped; row bytes the data does not reach are left as they
// are; `filled` (optional) receives how many row bytes were written. With
// fill order 2 every source byte is bit-reversed before use.
size_t PackBitsDecodeRow(const uint8_t* src, size_t srcSize, uint8_t* row, size_t rowSize,
                         int fillOrder = 1, size_t* filled = nullptr);

// Encodes one row. Runs of 4 or more equal bytes become run blocks; shorter
// runs stay inside literal blocks. Returns false after a short write.
bool PackBitsEncodeRow(const uint8_t* row, size_t size, qx::TQXStream& out);
// The same into a buffer; returns the encoded size. `out` needs room for
// PackBitsMaxEncodedSize(size) bytes.
size_t PackBitsEncodeRowTo(const uint8_t* row, size_t size, uint8_t* out);
inline size_t PackBitsMaxEncodedSize(size_t size) { return size + (size + 127) / 128; }

std::unique_ptr<TQXRowDecoder> QXNewPackBitsDecoder(const TQXCodecSetup& setup);
std::unique_ptr<TQXRowEncoder> QXNewPackBitsEncoder(const TQXCodecSetup& setup);
