/*
 * Adapts the BMP reader to the format list: a read fills the request from its stream (headers only
 * for a preview), and a probe only checks the headers.
 */
#include "io/bmp/format_bmp.h"

#include <string>

#include "core/stream.h"
#include "io/bmp/bmp_reader.h"

bool QXReadBMPFormat(TQXReadRequest& request) {
  TQXBMPReadOptions options;
  options.HeaderOnly = request.Preview;
  if (!ReadBMPStream(request.Stream, request.Bitmap, request.Params, request.Progress, options)) return false;
  request.PageCount = 1;
  return true;
}

bool QXTryBMPFormat(qx::TQXStream& stream) {
  TQXBMPInfo info;
  std::string reason;
  return QXReadBMPInfo(stream, info, reason);
}
