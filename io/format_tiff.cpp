// The TIFF entry of the format list. The writer and page deletion are
// separate pieces of work that plug in here; until each exists its entry
// fails cleanly (the front end reports the failure through the abort flag
// and its result).
#include "io/format_tiff.h"

#include "core/stream.h"
#include "io/tiff_reader.h"

bool QXReadTIFFFormat(TQXReadRequest& request) {
  int numi = 0;
  ReadTIFFStream(&request.Bitmap, request.Stream, numi, request.Params, request.Progress, request.Preview,
                 &request.AlphaMask, false, false, false, false, nullptr);
  request.PageCount = numi;
  return !request.Progress.IsAborting();
}

bool QXWriteTIFFFormat(TQXWriteRequest&) { return false; }

bool QXDeleteTIFFPage(qx::TQXStream&, int) { return false; }

bool QXTryTIFFFormat(qx::TQXStream& stream) {
  // The byte-order mark and version of classic or big TIFF; the content
  // check that reads the first directory arrives with the directory reader.
  const int64_t at = stream.Position();
  uint8_t h[4] = {};
  const bool got = stream.Size() - at > 20 && stream.ReadExact(h, 4);
  stream.Seek(at);
  if (!got) return false;
  const bool le = h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0;
  const bool be = h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43);
  return le || be;
}
