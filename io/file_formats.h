// The list of image file formats: codes, names, extensions and, for the
// formats this build reads or writes, the functions that do it. The front end
// dispatches through it, so a format arrives by filling in its functions, not
// by editing the front end.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "io/progress.h"

namespace qx {
class TQXStream;
}
class TQXBitmap;
class TIOParams;
class TQXIOViewLink;

// A load: the reader decodes page Params.ImageIndex (TIFF: TIFF_ImageIndex)
// of Stream, whose position 0 is where the format's data begins, into Bitmap.
struct TQXReadRequest {
  qx::TQXStream& Stream;
  TQXBitmap& Bitmap;
  TIOParams& Params;
  TProgressRec& Progress;
  bool Preview = false;          // parameters only, no pixels
  int PageCount = 0;             // out: pages in the file
  std::unique_ptr<TQXBitmap> AlphaMask;  // out: a qx8g alpha channel, if any
  TQXIOViewLink* View = nullptr;  // the view the front end serves, if any
  // out: runs on the user-interface thread once the bitmap has been replaced
  // (formats that change the view beyond its bitmap: the vector layer's)
  std::function<void()> OnCommit;
};

// A save: the writer encodes Bitmap into Stream at its position. With Insert
// the stream holds a file already and the page goes in at the parameters'
// page index (multi-page formats).
struct TQXWriteRequest {
  qx::TQXStream& Stream;
  TQXBitmap& Bitmap;
  TIOParams& Params;
  TProgressRec& Progress;
  bool Insert = false;
  int PageCount = 0;  // out (Insert): pages in the file afterwards
  TQXIOViewLink* View = nullptr;  // the view the front end serves, if any
};

// Both return false on failure, having given the progress record a reason
// (the front end then reports it through the abort flag and LastError); they
// never throw for bad data.
using TQXReadFunction = bool (*)(TQXReadRequest& request);
using TQXWriteFunction = bool (*)(TQXWriteRequest& request);
// Whether a stream holds the format; leaves the position where it was.
using TQXTryFunction = bool (*)(qx::TQXStream& stream);

struct TQXFileFormatInfo {
  int FileType;
  std::string FullName;
  std::string Extensions;  // upper case, ';' separated
  std::string SuitableExtension;
  bool InternalFormat;
  int DialogPage;
  TQXReadFunction ReadFunction;
  TQXWriteFunction WriteFunction;
  TQXTryFunction TryFunction;
};

// Format codes used by the front end.
enum : int {
  ioTIFF = 1,
  ioGIF = 2,
  ioJPEG = 3,
  ioBMP = 5,
  ioPNG = 8,
  ioQXV = 25,
  ioLayers = 26,
  ioALL = 27,
};

// The process-wide list, filled on first use in the built-in order. Entries
// may be added (push_back) or their functions filled in at start-up; entries
// never move, so pointers to them stay valid.
std::deque<TQXFileFormatInfo>& QXFileFormats();
// The entry of a code, or nullptr.
TQXFileFormatInfo* QXFindFileFormat(int fileType);
// The code whose extensions include that of `fileName` (case-insensitive), or 0.
int QXFileTypeFromExtension(const std::string& fileName);
