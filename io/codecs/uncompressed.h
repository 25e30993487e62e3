// No compression (TIFF compression 1): a block's rows lie one after another
// as they are stored.
#pragma once

#include <memory>

#include "io/codecs/codec.h"

// Rows are handed out where they lie in the block's bytes; only a row the
// data ends in is copied (and completed with zeros).
std::unique_ptr<TQXRowDecoder> QXNewUncompressedDecoder(const TQXCodecSetup& setup);
