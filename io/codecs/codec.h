// The codecs of TIFF strips and tiles, one file per scheme, registered in one
// table by TIFF compression number. Every compression the TIFF reader and
// writer know is reached through this table; a scheme missing from it is one
// this build cannot read or write.
//
// A row decoder is handed the compressed bytes of one block (strip or tile)
// and then asked for its rows one at a time; an encoder is handed a stream at
// the start of each strip, then the strip's rows, then finished. A codec that
// decodes a whole block at once faster than row by row also has a block
// decoder, which one page reuses for all its blocks. Decoders never read
// outside the block's bytes: a block that ends early yields rows of zeros (or
// white, for the fax codecs) instead of reading further. A decoder that stops
// on corrupt data says why in a short phrase that follows the codec's name
// ("LZW" "code out of range").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/global_settings.h"

namespace qx {
class TQXStream;
}

struct TQXCodecSetup {
  int32_t Width = 0;     // pixels per row (the fax codecs code one bit per pixel)
  int32_t RowBytes = 0;  // bytes per decoded row
  int32_t FillOrder = 1; // 2: bits of each stored byte run least significant first
  uint32_t T4Options = 0;  // Group 3: bit 0 set = two-dimensional coding
  int ZipLevel = -1;       // zlib level for deflate encoding (-1 = zlib's default)
  // LZW coder entries a caller installed (the parameters' or the global
  // settings'); they win over the built-in LZW codec when set.
  TTIFFLZWDecompFunc LZWDecompFunc = nullptr;
  TTIFFLZWCompFunc LZWCompFunc = nullptr;
};

class TQXRowDecoder {
 public:
  virtual ~TQXRowDecoder() = default;
  // Starts a block. The bytes stay the caller's and must outlive the block.
  virtual bool Begin(const uint8_t* data, size_t size) = 0;
  // Writes the block's next row (RowBytes bytes). False when the data is
  // corrupt in a way that must stop the block.
  virtual bool DecodeRow(uint8_t* row) = 0;
  // The next row: `scratch` (RowBytes bytes) filled by DecodeRow, or a
  // codec's own bytes when it can hand the row out without a copy (valid
  // until the next call). Null when DecodeRow would fail.
  virtual const uint8_t* Row(uint8_t* scratch) { return DecodeRow(scratch) ? scratch : nullptr; }
  // True once every further row is known to be zeros (the data is used up).
  virtual bool Exhausted() const { return false; }
  // Why the last DecodeRow failed.
  virtual const char* Why() const { return "data is corrupt"; }
};

// Decodes a block in one call into memory the caller gives: a buffer, or the
// page's own rows where the layout allows.
class TQXBlockDecoder {
 public:
  virtual ~TQXBlockDecoder() = default;
  // Decodes in[0, inSize) into out[0, outSize) and stops when out is full.
  // False when the data is corrupt. Data that ends before out is full is
  // not corrupt, but only Produced() bytes of out are the block's: a caller
  // refuses the short block. A stream that ends properly writes no more than
  // Produced(); a cut or corrupt one may also leave bytes past it, never
  // more than the data could fill before the decoder saw the fault.
  virtual bool Decode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) = 0;
  // The bytes the last Decode wrote.
  virtual size_t Produced() const = 0;
  // Why the last Decode failed.
  virtual const char* Why() const { return "data is corrupt"; }
};

// Encodes a whole block (strip) in one call, for codecs that do better when
// they see all of it at once. The same decoder reads what either encoder
// writes.
class TQXBlockEncoder {
 public:
  virtual ~TQXBlockEncoder() = default;
  // Replaces out with the coded bytes of in[0, inSize). False on failure.
  virtual bool Encode(const uint8_t* in, size_t inSize, std::vector<uint8_t>& out) = 0;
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
  const char* Name;  // as a user reads it before a failure ("LZW code out of range")
  uint16_t Scheme;   // TIFF Compression tag value
  std::unique_ptr<TQXRowDecoder> (*NewDecoder)(const TQXCodecSetup& setup);
  std::unique_ptr<TQXRowEncoder> (*NewEncoder)(const TQXCodecSetup& setup);
  // Null for a codec that decodes row by row only.
  std::unique_ptr<TQXBlockDecoder> (*NewBlockDecoder)(const TQXCodecSetup& setup);
  // JPEG: each block is a whole JPEG image, decoded to pixels and encoded
  // from them by the JPEG reader and writer (io/jpeg), not a run of rows.
  bool Image;
  // Null for a codec that encodes row by row only.
  std::unique_ptr<TQXBlockEncoder> (*NewBlockEncoder)(const TQXCodecSetup& setup);
};

// The codec of a TIFF compression number, or nullptr when this build has none.
const TQXCodecInfo* QXFindCodec(uint16_t scheme);
// Every registered codec, ending with an entry whose Name is nullptr.
const TQXCodecInfo* QXCodecTable();
