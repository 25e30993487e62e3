// What the TIFF reader learned from one page, as the block decoder needs it:
// the reader fills it from the directory, the decoder reads it and records
// in it which rows it wrote.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/stream.h"
#include "io/codecs/codec.h"
#include "io/io_params.h"
#include "io/tiff/tiff_ifd.h"

class TQXBitmap;

// Limits that keep a hostile directory from allocating more than a real page.
constexpr int kTIFFMaxSamples = 32;           // samples per pixel
constexpr int kTIFFMaxPlanes = 10;            // planar pages
constexpr int kTIFFMaxTileSide = 65536;       // tile width and length
constexpr int64_t kTIFFMaxPixels = int64_t(1) << 29;  // width x height (also with tile padding)

// Which parts of the page's bitmap the block decoder has written. The bitmap
// is not initialised when it is allocated: a load writes every pixel once, and
// clearing the page first would cost as much as the copy itself. After
// decoding (and after a failed decode) the reader zero-fills whatever no block
// reached, so a short or damaged file shows black there and never what the
// memory held. A span is one row of one tile column (the whole row for
// strips); a decoder marks it only once every pixel of it is written.
class TTIFFCoverage {
 public:
  void Reset(int width, int height, int columnWidth);
  // Row y from column start x to the column's end (or the page's edge) holds
  // decoded pixels.
  void Mark(int y, int x) {
    if (y < 0 || y >= fHeight || x < 0 || x >= fWidth || x % fColumnWidth != 0) return;
    const uint64_t i = Cell(y, x / fColumnWidth);
    fDone[i >> 6] |= uint64_t(1) << (i & 63);
  }
  // Zeroes every span not marked, and the bits and bytes after each row's
  // last pixel.
  void ZeroUnwritten(TQXBitmap& bitmap) const;
  // Sets every byte of the spans not marked to `value` in an 8-bit bitmap
  // of the page's size (the alpha mask).
  void FillUnwritten(TQXBitmap& mask, uint8_t value) const;
  // The number of rows with a span not marked; `first` receives the first.
  int UnwrittenRows(int& first) const;
  // Clears pixels [x0, x1) of a row of `bitsPerPixel` pixels.
  static void ZeroPixels(void* row, int64_t x0, int64_t x1, int bitsPerPixel);

 private:
  uint64_t Cell(int y, int column) const { return static_cast<uint64_t>(y) * fColumns + column; }

  int fWidth = 0, fHeight = 0, fColumnWidth = 1, fColumns = 0;
  // One bit a span: never more than the bitmap itself (a pixel has at least
  // one bit, a span at least one pixel).
  std::vector<uint64_t> fDone;
};

// Everything the reader learned from the page, as the block decoder needs it.
struct TTIFFReaderContext {
  int ImageWidth = 0, ImageHeight = 0;
  int SamplesPerPixel = 1, BitsPerSample = 1;
  int RowsPerStrip = 0, TileWidth = -1, TileLength = -1;
  uint16_t PhotometricInterpretation = 2, PlanarConfiguration = 1, Orientation = 1, Compression = 1;
  int16_t SampleFormat = 1;
  std::vector<int64_t> StripOffsets, StripByteCounts, TileOffsets, TileByteCounts;
  std::vector<TIOColorMapEntry> ColorMap;  // 2^BitsPerSample entries (padded), empty when absent
  std::vector<uint16_t> TransferFunction;  // read, not applied
  int32_t Predictor = 1;
  std::vector<uint8_t> JPEGTables;
  int32_t T4Options = 0, T6Options = 0;
  int FillOrder = 1;
  std::string Software;
  int YCbCrSubSampling[2] = {2, 2};
  int JPEGProc = 0, JPEGInterchangeFormat = 0, JPEGInterchangeFormatLength = 0, JPEGRestartInterval = 0;
  int JPEGLosslessPredictors[7] = {}, JPEGPointTransforms[7] = {}, JPEGQTables[7] = {}, JPEGDCTables[7] = {},
      JPEGACTables[7] = {};
  TTIFFLZWDecompFunc LZWDecompFunc = nullptr;  // a caller's LZW decoder; null: the codec table's
  bool LittleEndian = true;
  TIOParams* RefParams = nullptr;
  TQXBitmap* AlphaChannel = nullptr;
  bool AlphaWritten = false;  // a block decoder wrote alpha into AlphaChannel
  bool IgnoreAlpha = false;
  int ExtraSamples = 0, ExtraSamplesCount = 0;
  int ExtraSamplesVal[10] = {};
  qx::TQXTIFFIFDReader MainIFD, ExifIFD, GpsIFD, InteropIFD;
  qx::TQXStream* Stream = nullptr;
  int64_t Base = 0;  // where the TIFF starts in the stream
  // Filled by the block decoders as they write rows (see TTIFFCoverage).
  TTIFFCoverage Written;
  // The strip or tile being decoded (its index in the offsets), for the
  // reasons of failures.
  int64_t Block = 0;
  // A block buffer the decoders reuse from one strip or tile to the next.
  std::unique_ptr<uint8_t[]> BlockBuffer;
  size_t BlockBufferSize = 0;
  // The block decoder of the page's codec, kept from one block to the next
  // (an inflate stream reset per block instead of set up and torn down each
  // time); owned here so it ends with the page.
  std::unique_ptr<TQXBlockDecoder> BlockDecoder;
  uint16_t BlockDecoderScheme = 0;
};

