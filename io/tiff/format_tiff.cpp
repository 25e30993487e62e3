// The TIFF entry of the format list: reading through the TIFF reader
// (io/tiff/tiff_reader.h), writing through the TIFF writer
// (io/tiff/tiff_writer.h).
#include "io/tiff/format_tiff.h"

#include "core/stream.h"
#include "io/io_params.h"
#include "io/tiff/tiff_ifd.h"
#include "io/tiff/tiff_reader.h"
#include "io/tiff/tiff_writer.h"
#include "bitmap/bitmap.h"

bool QXReadTIFFFormat(TQXReadRequest& request) {
  int pages = 0;
  // The front end hands the reader a stream whose position 0 is the TIFF's
  // first byte, so offsets are taken relative to it.
  request.Stream.Seek(0);
  TTIFFReadOptions options;
  options.Preview = request.Preview;
  ReadTIFFStream(&request.Bitmap, request.Stream, pages, request.Params, request.Progress, &request.AlphaMask,
                 options);
  request.PageCount = pages;
  return !request.Progress.IsAborting();
}

bool QXWriteTIFFFormat(TQXWriteRequest& request) {
  const int r = WriteTIFFStream(request.Stream, request.Insert, request.Bitmap, request.Params, request.Progress);
  if (request.Insert) request.PageCount = r;
  return r > 0 && !request.Progress.IsAborting();
}

bool QXTryTIFFFormat(qx::TQXStream& stream) {
  // Longer than 20 bytes, a valid header, and a first directory that can be
  // read and holds the image width and length.
  const int64_t at = stream.Position();
  bool ok = false;
  bool le = true, big = false;
  uint64_t first = 0;
  if (stream.Size() - at > 20 && ReadTIFFHeader(stream, at, le, big, first)) {
    qx::TQXTIFFIFDReader ifd;
    ifd.LittleEndian = le;
    ifd.Stream = &stream;
    ifd.StreamBase = at;
    ifd.SetBigTIFF(big);
    int count = 0;
    ok = ifd.ReadIFD(0, static_cast<int64_t>(first), count) && ifd.FindTAG(256) >= 0 && ifd.FindTAG(257) >= 0;
  }
  stream.Seek(at);
  return ok;
}
