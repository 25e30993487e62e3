// Which image format a file or stream holds: from its content (an ordered
// chain of signature tests, the first that accepts deciding), from its file
// name's extension through the format list, and the two combined.
//
// Codes are the FileType values of the format list (io/file_formats.h); 0 is
// unknown. Formats registered from outside (the vector layer's objects file,
// the layers streams) are recognised through their try functions.
#pragma once

#include <string>

#include "core/system_images.h"
#include "io/file_formats.h"

namespace qx {
class TQXStream;
}

// The format of the content from the stream's position on; 0 when no test
// accepts it or the stream cannot be read. The position is left where it was.
int FindStreamFormat(qx::TQXStream& stream);

// How FindFileFormat combines content and extension.
enum : int {
  qxffContent = 0,         // the content alone
  qxffContentAgrees = 1,   // the content, only where the extension agrees
  qxffContentElseExt = 2,  // the content, else the extension
};
// The format of a file; 0 for an empty name, a missing file or a directory.
int FindFileFormat(const std::string& fileName, int mode = qxffContent);

// The code of the file name's extension (case-insensitive) through the
// format list; MPE/MPG/MPEG and WMV, which have no entry, give 23 and 22.
int FormatFromExtension(const std::string& fileName);

// The system's image decoders are asked last, through the test platform/
// installs (core/system_images.h); without it codes 32, 33, 34 and 99 are
// never found.
// The process-wide setting that, set to "-", keeps detection from asking the
// system's decoders (empty by default: they are asked).
std::string& QXWICFileTypes();
