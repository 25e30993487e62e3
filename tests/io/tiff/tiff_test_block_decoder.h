// Installs the product's TIFF block decoders for the life of the object,
// whatever an earlier test left installed, and puts back what was there.
#pragma once

#include "io/tiff/tiff_decode.h"
#include "io/tiff/tiff_reader.h"

namespace qxtest {

class BlockDecoderScope {
 public:
  BlockDecoderScope() { fOld = QXSetTIFFBlockDecoders(QXTIFFDefaultBlockDecoders()); }
  ~BlockDecoderScope() { QXSetTIFFBlockDecoders(fOld); }
  BlockDecoderScope(const BlockDecoderScope&) = delete;
  BlockDecoderScope& operator=(const BlockDecoderScope&) = delete;

 private:
  TTIFFBlockDecoders fOld;
};

}  // namespace qxtest
