// JPEG reading and writing through libjpeg, on streams.
#pragma once

#include <cstdint>

#include "core/stream.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "bitmap/bitmap.h"

// A place in an existing bitmap for the decoded rows, instead of a new one.
struct TQXJpegTarget {
  TQXBitmap* Bitmap = nullptr;
  int X = 0, Y = 0;  // where the image's top-left pixel goes
  // At most this many columns and rows of the image go there (further
  // clipped by the bitmap); the rest is decoded and dropped.
  int Width = 1 << 30, Height = 1 << 30;
  // Set by the read when the rows went there: the image's pixels landed at
  // (X, Y) clipped to the bitmap, the `bitmap` argument left untouched.
  // Only when the decoded pixel format is the target's; otherwise the image
  // goes to `bitmap` as usual. After a failed read the target may hold part
  // of the image.
  bool Used = false;
};

struct TQXJpegReadOptions {
  // Keep YCbCr samples as they are instead of converting them to RGB.
  bool RGBData = false;
  // Bounds on what a file may make us allocate and do: the image's pixel
  // count, libjpeg's own memory, and the number of scans.
  int64_t MaxPixels = int64_t(1) << 30;
  long MaxMemory = 1L << 30;
  int MaxScans = 1000;
  // Fill the parameters from the header and stop: no pixels, the bitmap
  // untouched.
  bool HeaderOnly = false;
  // Decode straight into part of another bitmap when the layouts agree.
  TQXJpegTarget* Target = nullptr;
};

// Reads one JPEG image, starting at the first start-of-image marker at or
// after the stream's position, into `bitmap`, filling the JPEG fields of
// `params`. `tables` (may be null) holds an abbreviated tables-only stream
// read first, as JPEG-compressed TIFF data keeps it. After a successful read
// the stream stands right after the image. Returns false, with the abort
// flag of `progress` set, when no image could be read or the read was
// aborted; the bitmap is then left as it was. A failure gives its reason,
// libjpeg's words where libjpeg stopped ("bogus marker length"). libjpeg
// warnings are counted into JPEG_WarningTot and JPEG_WarningCode.
bool ReadJpegStream(qx::TQXStream& stream, qx::TQXStream* tables, TQXBitmap& bitmap, TIOParams& params,
                    TProgressRec& progress, const TQXJpegReadOptions& options = {});

// Writes `bitmap` (any format; its alpha channel is blended onto white) as
// one JPEG image with the JPEG fields of `params`. Returns false, with the
// abort flag set and a reason, on an empty bitmap, a short write, a libjpeg
// error or an abort.
bool WriteJpegStream(qx::TQXStream& stream, TQXBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Format code of JPEG in TIOParams::FileType.
constexpr int kQXFileTypeJPEG = 3;
