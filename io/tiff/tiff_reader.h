// The TIFF reader: one page of a classic TIFF (either byte order) or a
// BigTIFF, from a stream into a TQXBitmap, with everything the directory says
// filled into TIOParams.
//
// The reader walks the header and the page chain, picks the page (or one of
// its SubIFDs), reads the Exif, GPS and Interoperability directories, checks
// the geometry it is given (sizes, samples, bits, strips and tiles are all
// range-checked before anything is allocated), and hands each strip or tile to
// the block decoders of the read's options (io/tiff/tiff_decode.h). A read
// keeps no state between calls: everything it needs comes with the call.
//
// A failed read sets the progress record's abort flag and gives its reason
// ("the first directory lies past the end of the file", "2000000 x 2000000
// pixels exceed the memory limit").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/stream.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/tiff/tiff_context.h"
#include "io/tiff/tiff_decode.h"

class TQXBitmap;

// A byte-order mark and first-directory offset given by the caller instead of
// a header (an EXIF block inside another format).
struct TTIFFProvidedHeader {
  bool LittleEndian = true;
  uint64_t FirstIFD = 0;
};

// How one read goes. The defaults read a whole page of a TIFF file with the
// product's block decoders.
struct TTIFFReadOptions {
  TTIFFBlockDecoders Decoders;
  bool Preview = false;        // fill the parameters only, no pixels
  bool TranslateBase = true;   // offsets count from the stream's position at entry (else from 0)
  bool IgnoreAlpha = false;    // make no alpha mask
  bool IsExifThumb = false;    // an EXIF thumbnail: no size needed, at most 400 x 400
  bool IsEXIFData = false;     // an EXIF block inside another format
  std::optional<TTIFFProvidedHeader> ProvidedHeader;  // instead of reading a header
};

// Reads page Params.TIFF_ImageIndex (or its SubIFD Params.TIFF_SubIndex) of
// the TIFF in `stream`. Failure is reported through the progress record's
// abort flag, with a reason; numi receives the number of pages of the main
// chain whenever the chain could be walked. alphaChannel (may be null) is the
// in/out slot of the alpha mask; bitmap may be null for a preview.
void ReadTIFFStream(TQXBitmap* bitmap, qx::TQXStream& stream, int& numi, TIOParams& params,
                    TProgressRec& progress, std::unique_ptr<TQXBitmap>* alphaChannel,
                    const TTIFFReadOptions& options = {});

// The TIFF header at `base`: byte order, classic or BigTIFF (offset size 8,
// reserved 0), and a first-directory offset that is non-zero and inside the
// stream. False for anything else, with the reason in `why` when given.
bool ReadTIFFHeader(qx::TQXStream& stream, int64_t base, bool& littleEndian, bool& bigTIFF, uint64_t& firstIFD,
                    std::string* why = nullptr);

// The 12-byte stream header of the front end's stream entries: "TIFF", four
// zero bytes and the little-endian length of the TIFF data that follows.
constexpr int kTIFFStreamHeaderSize = 12;
bool ReadTIFFStreamHeader(qx::TQXStream& stream, uint32_t& length);
bool WriteTIFFStreamHeader(qx::TQXStream& stream, uint32_t length);
