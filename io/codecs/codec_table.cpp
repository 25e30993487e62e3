#include <cstring>

#include "io/codecs/ccitt.h"
#include "io/codecs/codec.h"
#include "io/codecs/deflate.h"
#include "io/codecs/lzw.h"
#include "io/codecs/packbits.h"

namespace {

std::unique_ptr<TQXRowDecoder> NewLZWDec(const TQXCodecSetup& s) { return QXNewLZWDecoder(s); }
std::unique_ptr<TQXRowEncoder> NewLZWEnc(const TQXCodecSetup& s) { return QXNewLZWEncoder(s); }
std::unique_ptr<TQXRowDecoder> NewMHDec(const TQXCodecSetup& s) {
  return QXNewFaxDecoder(s, TQXFaxMode::ModifiedHuffman);
}
std::unique_ptr<TQXRowEncoder> NewMHEnc(const TQXCodecSetup& s) {
  return QXNewFaxEncoder(s, TQXFaxMode::ModifiedHuffman);
}
std::unique_ptr<TQXRowDecoder> NewG3Dec(const TQXCodecSetup& s) {
  return QXNewFaxDecoder(s, QXFaxModeOf(3, s.T4Options));
}
std::unique_ptr<TQXRowEncoder> NewG3Enc(const TQXCodecSetup& s) {
  return QXNewFaxEncoder(s, QXFaxModeOf(3, s.T4Options));
}
std::unique_ptr<TQXRowDecoder> NewG4Dec(const TQXCodecSetup& s) { return QXNewFaxDecoder(s, TQXFaxMode::Group4); }
std::unique_ptr<TQXRowEncoder> NewG4Enc(const TQXCodecSetup& s) { return QXNewFaxEncoder(s, TQXFaxMode::Group4); }

const TQXCodecInfo kCodecs[] = {
    {"CCITT RLE", 2, &NewMHDec, &NewMHEnc},
    {"CCITT Group 3", 3, &NewG3Dec, &NewG3Enc},
    {"CCITT Group 4", 4, &NewG4Dec, &NewG4Enc},
    {"LZW", 5, &NewLZWDec, &NewLZWEnc},
    {"Deflate", 8, &QXNewDeflateDecoder, &QXNewDeflateEncoder},
    {"PackBits", 32773, &QXNewPackBitsDecoder, &QXNewPackBitsEncoder},
    {"AdobeDeflate", 32946, &QXNewDeflateDecoder, &QXNewDeflateEncoder},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

const TQXCodecInfo* QXCodecTable() { return kCodecs; }

const TQXCodecInfo* QXFindCodec(uint16_t scheme) {
  for (const TQXCodecInfo* c = kCodecs; c->Name; ++c)
    if (c->Scheme == scheme) return c;
  return nullptr;
}
