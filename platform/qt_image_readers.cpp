#include "platform/qt_image_readers.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>

#include "core/stream.h"
#include "core/system_images.h"

namespace {

// Qt's readers decide from the first bytes; a picture's header is never
// longer than this, so a huge file is not read whole to be recognised.
constexpr int64_t kProbeBytes = 64 * 1024;

bool QtReaderTest(qx::TQXStream& stream, int fileType) {
  const int64_t at = stream.Position();
  const int64_t n = std::min<int64_t>(std::max<int64_t>(stream.Size() - at, 0), kProbeBytes);
  QByteArray bytes(static_cast<qsizetype>(n), Qt::Uninitialized);
  const bool got = n > 0 && stream.ReadExact(bytes.data(), static_cast<size_t>(n));
  stream.Seek(at);
  if (!got) return false;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  const QByteArray format = reader.format().toLower();
  if (format.isEmpty()) return false;
  switch (fileType) {
    case 32: return format == "dds";
    case 33: return format == "heif" || format == "heic";
    case 34: return format == "webp";
    case 99: return true;
    default: return false;
  }
}

}  // namespace

void InstallQtImageReaders() { QXSetSystemImageTest(&QtReaderTest); }
