// JPEG files through libjpeg (io/jpeg_io.h).
#include "io/jpeg/format_jpeg.h"

#include "core/stream.h"
#include "io/jpeg/jpeg_io.h"
#include "io/orientation.h"

bool QXReadJPEGFormat(TQXReadRequest& request) {
  TQXJpegReadOptions options;
  options.HeaderOnly = request.Preview;
  if (!ReadJpegStream(request.Stream, nullptr, request.Bitmap, request.Params, request.Progress, options))
    return false;
  request.PageCount = 1;
  // Once turned upright the image no longer needs its orientation: keeping
  // it would make a saved copy turn again in every viewer.
  TIOParams& p = request.Params;
  if (!request.Preview && p.JPEG_EnableAdjustOrientation && QXApplyOrientation(request.Bitmap, p.EXIF_Orientation()))
    p.SetEXIF_Orientation(1);
  return true;
}

bool QXWriteJPEGFormat(TQXWriteRequest& request) {
  return WriteJpegStream(request.Stream, request.Bitmap, request.Params, request.Progress);
}

bool QXTryJPEGFormat(qx::TQXStream& stream) {
  const int64_t at = stream.Position();
  uint8_t h[3] = {};
  const bool got = stream.ReadExact(h, 3);
  stream.Seek(at);
  return got && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF;
}
