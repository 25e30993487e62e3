/*
 * Maps each TIFF compression number to the factories that build its coders, kept in one static
 * table that ends with an entry whose Name is null. QXFindCodec walks that table up to the end
 * entry, and QXCodecTable hands out the whole table. The fax entries wrap the shared fax factories
 * so that each one fixes its coding mode. Deflate is listed under both 8 and 32946 with the same
 * factories. JPEG has no factories and is marked Image only.
 */
#include <cstring>

#include "io/codecs/ccitt.h"
#include "io/codecs/codec.h"
#include "io/codecs/deflate.h"
#include "io/codecs/lzw.h"
#include "io/codecs/packbits.h"
#include "io/codecs/uncompressed.h"

namespace {

std::unique_ptr<TQXRowDecoder> NewMHDec(const TQXCodecSetup& s) {
  return QXNewFaxDecoder(s, TQXFaxMode::ModifiedHuffman);
}
std::unique_ptr<TQXRowEncoder> NewMHEnc(const TQXCodecSetup& s) {
  return QXNewFaxEncoder(s, TQXFaxMode::ModifiedHuffman);
}
std::unique_ptr<TQXRowDecoder> NewG3Dec(const TQXCodecSetup& s) {
  // Unlike the other fax entries, the mode here comes from the setup's T4Options, so it is chosen
  // per setup rather than fixed per scheme.
  return QXNewFaxDecoder(s, QXFaxModeOf(3, s.T4Options));
}
std::unique_ptr<TQXRowEncoder> NewG3Enc(const TQXCodecSetup& s) {
  return QXNewFaxEncoder(s, QXFaxModeOf(3, s.T4Options));
}
std::unique_ptr<TQXRowDecoder> NewG4Dec(const TQXCodecSetup& s) { return QXNewFaxDecoder(s, TQXFaxMode::Group4); }
std::unique_ptr<TQXRowEncoder> NewG4Enc(const TQXCodecSetup& s) { return QXNewFaxEncoder(s, TQXFaxMode::Group4); }

// Uncompressed rows are written by the TIFF writer as they are: no encoder.
// LZW goes through the coder entries a caller installed, when there are any
// (TQXCodecSetup).
const TQXCodecInfo kCodecs[] = {
    {"uncompressed", 1, &QXNewUncompressedDecoder, nullptr, nullptr, false, nullptr},
    {"CCITT RLE", 2, &NewMHDec, &NewMHEnc, nullptr, false, nullptr},
    {"CCITT Group 3", 3, &NewG3Dec, &NewG3Enc, nullptr, false, nullptr},
    {"CCITT Group 4", 4, &NewG4Dec, &NewG4Enc, nullptr, false, nullptr},
    {"LZW", 5, &QXNewLZWDecoder, &QXNewLZWEncoder, nullptr, false, nullptr},
    {"JPEG", 7, nullptr, nullptr, nullptr, true, nullptr},
    {"deflate", 8, &QXNewDeflateDecoder, &QXNewDeflateEncoder, &QXNewDeflateBlockDecoder, false, &QXNewDeflateBlockEncoder},
    {"PackBits", 32773, &QXNewPackBitsDecoder, &QXNewPackBitsEncoder, nullptr, false, nullptr},
    {"deflate", 32946, &QXNewDeflateDecoder, &QXNewDeflateEncoder, &QXNewDeflateBlockDecoder, false, &QXNewDeflateBlockEncoder},
    {nullptr, 0, nullptr, nullptr, nullptr, false, nullptr},
};

}  // namespace

const TQXCodecInfo* QXCodecTable() { return kCodecs; }

const TQXCodecInfo* QXFindCodec(uint16_t scheme) {
  // The loop stops at the end entry, whose Name is null, so a scheme not in the table, such as 6,
  // returns nullptr.
  for (const TQXCodecInfo* c = kCodecs; c->Name; ++c)
    if (c->Scheme == scheme) return c;
  return nullptr;
}
