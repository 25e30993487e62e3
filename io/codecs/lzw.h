// LZW in the TIFF variant (most significant bit first, early change of the
// code width; the decoder also reads the older least-significant-bit-first
// streams, told apart by their first bytes as libtiff does), decoder and
// encoder, in the shapes of the global settings'
// coder entries (see core/global_settings.h for the calling protocol).
#pragma once

#include <cstdint>
#include <memory>

#include "core/global_settings.h"
#include "io/codecs/codec.h"

const uint8_t* TIFFLZWDecompress(const uint8_t* compBuf, int64_t compSize, int32_t lineSize,
                                 void*& id, int32_t fillOrder);
// True once the decoder state `id` has met the end of its code stream and
// handed out every byte decoded before it: further rows would be zeros.
bool TIFFLZWDecompressDrained(const void* id);
bool TIFFLZWCompress(const uint8_t* indata, int32_t inputlen, qx::TQXStream* outstream, void*& id);

// Row codecs over the setup's coder entries (the two above when null).
std::unique_ptr<TQXRowDecoder> QXNewLZWDecoder(const TQXCodecSetup& setup);
std::unique_ptr<TQXRowEncoder> QXNewLZWEncoder(const TQXCodecSetup& setup);
