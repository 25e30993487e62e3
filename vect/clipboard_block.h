// The "QUORVEX VECT" clipboard block: the selected objects of a vector layer
// as one process offers them to another.
//
//   int32 n, then n times: one object record as the objects stream stores it
//   (current version, uncompressed), followed for an image (and a memo with
//   a bitmap) by that bitmap as a PNG file.
//
// A record's bitmap index says whether its PNG follows: -1 for an image
// object that has no bitmap (nothing follows), anything else for one that
// has (the index itself means nothing to the reader).
//
// Any process can put a block under this name on the clipboard, so the reader
// takes nothing on trust: it is the objects stream's bounded record reader,
// kinds are checked against the nine the layer draws plus the none and
// plug-in kinds, plug-in objects are refused (their data has no length and
// no class is known to a pasting program), and a block that is cut short or
// damaged anywhere is refused as a whole. Qt-free, so it is fuzzed alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vect/objects_stream.h"

inline constexpr char kQXVClipboardFormat[] = "QUORVEX VECT";

struct TQXVClipboardObject {
  TQXVStreamRecord Record;
  std::vector<uint8_t> Png;  // the bitmap's PNG file; empty when none follows
};

// Whether a record of this kind carries a bitmap in the block.
bool QXVClipboardCarriesBitmap(const TQXVStreamRecord& r);

// Appends a block of `objects`. A record that carries a bitmap gets its
// bitmap index set from whether Png is empty.
void QXVWriteClipboardBlock(std::vector<TQXVClipboardObject>& objects, std::vector<uint8_t>& out);

// Reads a whole block. An empty block, or a count of 0 or less, gives no
// objects and true (there is nothing to paste). False, with the reason, when
// anything in it cannot be read; `objects` is then unspecified.
bool QXVReadClipboardBlock(const uint8_t* data, size_t size, std::vector<TQXVClipboardObject>& objects,
                           std::string& reason);
