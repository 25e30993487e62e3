// The EXIF part of the TIFF writer: the descriptive entries of the main
// directory that a camera file carries, and the Exif, Interoperability and
// GPS sub-directories, from the EXIF fields of the parameters.
#pragma once

#include <cstdint>

#include "io/tiff/tiff_ifd.h"

class TIOParams;

// Writes one directory block at the next even position of the stream: the
// entry count, the entries sorted by tag, then `next` as the link. Answers
// the block's position, or -1 (and aborting set) when a write failed or the
// position does not fit 32 bits.
int64_t TIFFWriteIFDBlock(qx::TQXStream& s, qx::TQXTIFFIFDWriter& ifd, uint32_t next, bool& aborting);

// Adds to `ifd` the main-directory entries of EXIF data (description,
// resolution, orientation, software, the Windows texts and rating, make,
// model, date, colour characterisation, artist, copyright) and the pointers
// to the sub-directories, which are written to the stream first, each with
// its out-of-line values. Only fields that hold a value are written.
void TIFFWriteExifEntries(qx::TQXTIFFIFDWriter& ifd, qx::TQXStream& s, const TIOParams& p, bool& aborting);
