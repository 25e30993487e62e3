// The row codecs of TIFF strips and tiles, one file per scheme, registered in
// one table by TIFF compression number.
//
// A decoder is handed the compressed bytes of one block (strip or tile) and
// then asked for its rows one at a time; an encoder is handed a stream at the
// start of each strip, then the strip's rows, then finished. Decoders never
// read outside the block's bytes: a block that ends early yields rows of
// zeros (or white, for the fax codecs) instead of reading further.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qx {
class TQXStream;
}

struct TQXCodecSetup {
  int32_t Width = 0;     // pixels per row (the fax codecs code one bit per pixel)
  int32_t RowBytes = 0;  // bytes per decoded row
  int32_t FillOrder = 1; // 2: bits of each stored byte run least significant first
  uint32_t T4Options = 0;  // Group 3: bit 0 set = two-dimensional coding
  int ZipLevel = -1;       // zlib level for deflate encoding (-1 = zlib's default)
};

class TQXRowDecoder {
 public:
  virtual ~TQXRowDecoder() = default;
  // Starts a block. The bytes stay the caller's and must outlive the block.
  virtual bool Begin(const uint8_t* data, size_t size) = 0;
  // Writes the block's next row (RowBytes bytes). False when the data is
  // corrupt in a way that must stop the block.
  virtual bool DecodeRow(uint8_t* row) = 0;
};

class TQXRowEncoder {
 public:
  virtual ~TQXRowEncoder() = default;
  // Starts a strip written to `out`.
  virtual bool Begin(qx::TQXStream& out) = 0;
  // Encodes the strip's next row (RowBytes bytes). False after a short write.
  virtual bool EncodeRow(const uint8_t* row) = 0;
  // Ends the strip (flushes everything). False after a short write.
  virtual bool Finish() = 0;
};

struct TQXCodecInfo {
  const char* Name;
  uint16_t Scheme;  // TIFF Compression tag value
  std::unique_ptr<TQXRowDecoder> (*NewDecoder)(const TQXCodecSetup& setup);
  std::unique_ptr<TQXRowEncoder> (*NewEncoder)(const TQXCodecSetup& setup);
};

// The codec of a TIFF compression number, or nullptr when this build has none.
// JPEG (6, 7) is decoded and encoded a whole image at a time by the JPEG
// reader and writer and has no row codec here.
const TQXCodecInfo* QXFindCodec(uint16_t scheme);
// Every registered codec, ending with an entry whose Name is nullptr.
const TQXCodecInfo* QXCodecTable();
