// Pages made from images for the tag editor: the image goes through a
// front end of its own, so any format the front end reads can become a page.
#include <exception>

#include "core/stream.h"
#include "io/quorvex_io.h"
#include "io/tiff/tiff_tag_editor.h"

namespace qx {

namespace {

void AsPageOf(TQuorvexIO& io) {
  // A JPEG stays JPEG inside the TIFF rather than growing to raw pixels.
  if (io.Params().FileType == ioJPEG) io.Params().TIFF_Compression = TIOTIFFCompression::ioTIFF_JPEG;
}

}  // namespace

bool TQXTIFFHandler::InsertPageAsFile(const std::string& fileName, int pageIndex) {
  TQuorvexIO io;
  try {
    if (!io.LoadFromFile(fileName, 0)) return false;
  } catch (const std::exception&) {
    return false;  // a file that cannot be opened is not inserted
  }
  AsPageOf(io);
  return InsertPageAsImage(io, pageIndex);
}

bool TQXTIFFHandler::InsertPageAsStream(TQXStream& stream, int pageIndex) {
  TQuorvexIO io;
  if (!io.LoadFromStream(stream, 0)) return false;
  AsPageOf(io);
  return InsertPageAsImage(io, pageIndex);
}

bool TQXTIFFHandler::InsertPageAsImage(TQuorvexIO& source, int pageIndex) {
  if (!source.GetQXBitmap()) return false;
  // A front end of its own: the caller's stream-header setting and
  // parameters stay as they are.
  TQuorvexIO io(source.GetQXBitmap());
  io.Params().Assign(source.Params());
  TQXMemoryStream page;
  if (!io.SaveToStreamTIFF(page)) return false;
  page.Seek(0);
  const int before = GetPagesCount();
  const bool ok = InsertTIFFStream(page, pageIndex);
  return ok && GetPagesCount() == before + 1;
}

}  // namespace qx
