// The TIFF reader: one page of a classic TIFF (either byte order) or a
// BigTIFF, from a stream into a TQXBitmap, with everything the directory says
// filled into TIOParams.
//
// The reader walks the header and the page chain, picks the page (or one of
// its SubIFDs), reads the Exif, GPS and Interoperability directories, checks
// the geometry it is given (sizes, samples, bits, strips and tiles are all
// range-checked before anything is allocated), and hands each strip or tile to
// the block decoder installed with QXSetTIFFBlockDecoders. Until a decoder is
// installed, a read that needs pixels fails cleanly after filling the
// parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/stream.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/tiff/tiff_ifd.h"

class TQXBitmap;

// Limits that keep a hostile directory from allocating more than a real page.
constexpr int kTIFFMaxSamples = 32;           // samples per pixel
constexpr int kTIFFMaxPlanes = 10;            // planar pages
constexpr int kTIFFMaxTileSide = 65536;       // tile width and length
constexpr int64_t kTIFFMaxPixels = int64_t(1) << 29;  // width x height (also with tile padding)

// A byte-order mark and first-directory offset given by the caller instead of
// a header (an EXIF block inside another format).
struct TTIFFProvidedHeader {
  bool LittleEndian = true;
  uint64_t FirstIFD = 0;
};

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
  TTIFFLZWDecompFunc LZWDecompFunc = nullptr;
  bool LittleEndian = true;
  TIOParams* RefParams = nullptr;
  TQXBitmap* AlphaChannel = nullptr;
  bool IgnoreAlpha = false;
  int ExtraSamples = 0, ExtraSamplesCount = 0;
  int ExtraSamplesVal[10] = {};
  qx::TQXTIFFIFDReader MainIFD, ExifIFD, GpsIFD, InteropIFD;
  qx::TQXStream* Stream = nullptr;
  int64_t Base = 0;  // where the TIFF starts in the stream
  // Filled by the block decoders as they write rows (see TTIFFCoverage).
  TTIFFCoverage Written;
  // A block buffer the decoders reuse from one strip or tile to the next.
  std::unique_ptr<uint8_t[]> BlockBuffer;
  size_t BlockBufferSize = 0;
  // Decoder state kept from one block to the next (an inflate stream reset
  // per block instead of set up and torn down each time); owned here so it
  // ends with the page.
  std::shared_ptr<void> InflateState;
};

// Decodes one chunky strip or tile: `rows` rows of `width` pixels from
// bytes[0, byteCount) into the bitmap at column x, row y, marking in
// ctx.Written what it wrote. False stops the read.
using TTIFFBlockDecodeFunc = bool (*)(TTIFFReaderContext& ctx, TQXBitmap& bitmap, int y, TProgressRec& progress,
                                      int rows, int width, size_t byteCount, const uint8_t* bytes, int x);
// Decodes one planar strip from one buffer per sample.
using TTIFFPlanarDecodeFunc = bool (*)(TTIFFReaderContext& ctx, TQXBitmap& bitmap, int y, TProgressRec& progress,
                                       int rows, int width, const std::vector<std::vector<uint8_t>>& planes);
// Decodes an old-style JPEG page as a whole.
using TTIFFOldJPEGFunc = bool (*)(TTIFFReaderContext& ctx, TQXBitmap& bitmap, TProgressRec& progress);
// Uncompressed chunky strips whose stored row turns into the bitmap's row
// where it lies (RGB to BGR, 8-bit gray or palette indices, one-bit rows):
// the reader reads such rows straight into the bitmap, with no buffer
// between, and this converts the whole rows [y, y + rows) in place and marks
// them written. With rows == 0 it only tells whether the page allows it.
using TTIFFInPlaceFunc = bool (*)(TTIFFReaderContext& ctx, TQXBitmap& bitmap, int y, int rows,
                                  TProgressRec& progress);

struct TTIFFBlockDecoders {
  TTIFFBlockDecodeFunc Block = nullptr;
  TTIFFPlanarDecodeFunc Planar = nullptr;
  TTIFFOldJPEGFunc OldJPEG = nullptr;
  TTIFFInPlaceFunc InPlace = nullptr;  // optional
};
// Installs the block decoders (process-wide); returns the previous ones.
TTIFFBlockDecoders QXSetTIFFBlockDecoders(const TTIFFBlockDecoders& decoders);
const TTIFFBlockDecoders& QXTIFFBlockDecoders();

// Reads page Params.TIFF_ImageIndex (or its SubIFD Params.TIFF_SubIndex) of
// the TIFF in `stream`. Failure is reported through the progress record's
// abort flag; numi receives the number of pages of the main chain whenever the
// chain could be walked. alphaChannel (may be null) is the in/out slot of the
// alpha mask.
void ReadTIFFStream(TQXBitmap* bitmap, qx::TQXStream& stream, int& numi, TIOParams& params,
                    TProgressRec& progress, bool preview, std::unique_ptr<TQXBitmap>* alphaChannel,
                    bool translateBase, bool ignoreAlpha, bool isExifThumb, bool isEXIFData,
                    const TTIFFProvidedHeader* providedHeader);

// The TIFF header at `base`: byte order, classic or BigTIFF (offset size 8,
// reserved 0), and a first-directory offset that is non-zero and inside the
// stream. False for anything else.
bool ReadTIFFHeader(qx::TQXStream& stream, int64_t base, bool& littleEndian, bool& bigTIFF, uint64_t& firstIFD);

// The 12-byte stream header of the front end's stream entries: "TIFF", four
// zero bytes and the little-endian length of the TIFF data that follows.
constexpr int kTIFFStreamHeaderSize = 12;
bool ReadTIFFStreamHeader(qx::TQXStream& stream, uint32_t& length);
bool WriteTIFFStreamHeader(qx::TQXStream& stream, uint32_t length);
