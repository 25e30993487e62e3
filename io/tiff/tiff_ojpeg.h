// Old-style JPEG pages (compression 6): JPEG data laid out in the TIFF the
// way writers did before the JPEG-in-TIFF scheme was settled. The tables and
// frame header come from an interchange stream (JPEGInterchangeFormat) or
// from the table tags (JPEGQTables, JPEGDCTables, JPEGACTables); each strip
// or tile holds the entropy-coded data of its own rows, sometimes led by
// the scan header. Every block is rebuilt into a complete JPEG image of its
// own size and decoded on its own, which is also how a strip's data has to
// be read: it starts from fresh DC predictions, as after a restart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TQXBitmap;
struct TTIFFReaderContext;
struct TProgressRec;

// Decodes an old-style JPEG page as a whole into a qx24RGB bitmap. A block
// that is damaged but yields more than half its rows is kept, and the page
// is reported damaged (progress.Damaged) rather than failed.
bool QXTIFFDecodeOldJPEG(TTIFFReaderContext& ctx, TQXBitmap& bitmap, TProgressRec& progress);

// The parts of an old-style JPEG page, for rebuilding one block. Exposed
// for the tests.
struct TQXOldJPEGParts {
  std::vector<uint8_t> Tables;  // DQT, DHT and DRI segments, markers included
  std::vector<uint8_t> Frame;   // the SOF segment (its size is rewritten per block)
  std::vector<uint8_t> Scan;    // the SOS segment
};

// A complete JPEG image of one block: the page's tables, its frame header
// sized width x height, its scan header, then the block's entropy-coded data
// (after any marker segments that lead the block, which override the page's),
// with restart markers renumbered from 0 and one end-of-image marker.
std::vector<uint8_t> QXOldJPEGBlockImage(const TQXOldJPEGParts& page, const uint8_t* block, size_t size, int width,
                                         int height);
