// Removing pages from a whole TIFF. The file is read into the tag editor
// (io/tiff/tiff_tag_editor.h) and written back without the pages, so a
// removal inherits the editor's rules: every kept page's strips, tiles,
// out-of-line values, Exif, GPS and Interoperability directories, SubIFDs and
// JPEG interchange streams are placed anew with their offsets rewritten; a
// chain that loops ends at the first directory met twice; the bytes loaded are
// bounded by the file's size; and a file that cannot be read whole (a chain
// leaving the file, a strip without sizes, a BigTIFF) is refused, never
// rewritten with pages or data missing.
#pragma once

#include <string>
#include <vector>

#include "core/stream.h"

struct TQXPageDeletion {
  bool Done = false;
  int Kept = 0;        // pages left in the file
  std::string Reason;  // why not, when not Done
};

// Removes the pages `indexes` (indexes that do not exist are ignored: the
// file is still rebuilt) from the TIFF that starts at position 0 of
// `stream`, rewriting it from position 0 and giving it its new size, so no
// byte of the old layout remains behind the new one. Removing every page is
// refused unless `allowEmpty` (a replacement that inserts right after): a TIFF
// needs at least one page. On failure the stream's bytes are untouched.
TQXPageDeletion QXDeleteTIFFPages(qx::TQXStream& stream, const std::vector<int>& indexes, bool allowEmpty = false);

// The same on a file, rewritten through a temporary file renamed over it.
// A file that cannot be opened gives Reason from the system.
TQXPageDeletion QXDeleteTIFFFilePages(const std::string& fileName, const std::vector<int>& indexes);
