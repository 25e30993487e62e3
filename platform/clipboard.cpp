/*
 * Provides two clipboards behind TQXClipboard: an in-memory fake and one over Qt's system
 * clipboard, and Clipboard() picks one on first use. Named formats travel as MIME types that wrap
 * the format name, and FormatFromMime unwraps them again. The Qt clipboard caches the format names
 * present plus whether text and an image exist. It refreshes that cache on Qt's dataChanged signal
 * and after its own writes, while GetBytes, GetText and GetImage read the live clipboard. Images
 * are exchanged as ARGB32 rows packed at Width * 4 bytes.
 */
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>

namespace qx {

// Images larger than this are not taken from the clipboard.
static constexpr int64_t kMaxClipboardPixels = int64_t(1) << 28;

bool TQXFakeClipboard::SetData(const TQXClipboardData& data) {
  // While locked, writes are refused and the stored data stays unchanged; fChanges counts only
  // successful writes.
  if (fLocked) return false;
  fData = data;
  ++fChanges;
  return true;
}

std::optional<std::vector<uint8_t>> TQXFakeClipboard::GetBytes(std::string_view name) {
  if (fLocked) return std::nullopt;
  auto it = fData.Formats.find(name);
  if (it == fData.Formats.end()) return std::nullopt;
  return it->second;
}

std::string ClipboardMimeType(std::string_view formatName) {
  // For example, "Foo" becomes application/x-qt-windows-mime;value="Foo"; the name is inserted as
  // is, without escaping.
  return "application/x-qt-windows-mime;value=\"" + std::string(formatName) + "\"";
}

static std::optional<std::string> FormatFromMime(const QString& mime) {
  static const QString prefix = QStringLiteral("application/x-qt-windows-mime;value=\"");
  // Inverts ClipboardMimeType by dropping the prefix and the closing quote. MIME types of any
  // other shape, such as text/plain, are skipped.
  if (!mime.startsWith(prefix) || !mime.endsWith('"')) return std::nullopt;
  return mime.mid(prefix.size(), mime.size() - prefix.size() - 1).toStdString();
}

struct TQXQtClipboard::Impl {
  QMetaObject::Connection conn;
};

TQXQtClipboard::TQXQtClipboard() : d(std::make_unique<Impl>()) {
  if (QClipboard* cb = QGuiApplication::clipboard()) {
    // The connection is kept so that the destructor can disconnect it; otherwise the lambda, which
    // captures this, could run after the object is gone.
    d->conn = QObject::connect(cb, &QClipboard::dataChanged, [this] { Refresh(); });
  }
  Refresh();
}

TQXQtClipboard::~TQXQtClipboard() { QObject::disconnect(d->conn); }

void TQXQtClipboard::Refresh() {
  fFormats.clear();
  fHasText = fHasImage = false;
  QClipboard* cb = QGuiApplication::clipboard();
  const QMimeData* md = cb ? cb->mimeData() : nullptr;
  if (!md) return;
  for (const QString& f : md->formats())
    if (auto n = FormatFromMime(f)) fFormats.insert(*n);
  fHasText = md->hasText();
  fHasImage = md->hasImage();
}

bool TQXQtClipboard::SetData(const TQXClipboardData& data) {
  QClipboard* cb = QGuiApplication::clipboard();
  if (!cb) return false;
  // The clipboard takes ownership of the QMimeData given to setMimeData.
  auto* md = new QMimeData;
  for (const auto& [name, bytes] : data.Formats)
    md->setData(QString::fromStdString(ClipboardMimeType(name)),
                QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
  if (data.Text)
    md->setText(QString(reinterpret_cast<const QChar*>(data.Text->data()), qsizetype(data.Text->size())));
  // An image is added only if both sides are positive and the buffer holds at least Width * Height
  // * 4 bytes; otherwise it is left out, and the other formats are still set.
  if (data.Image && data.Image->Width > 0 && data.Image->Height > 0 &&
      data.Image->Pixels.size() >= size_t(data.Image->Width) * size_t(data.Image->Height) * 4) {
    // This QImage wraps the caller's bytes; copy() gives the clipboard its own pixels.
    QImage img(data.Image->Pixels.data(), data.Image->Width, data.Image->Height, data.Image->Width * 4,
               QImage::Format_ARGB32);
    md->setImageData(img.copy());
  }
  cb->setMimeData(md);
  Refresh();  // some platforms report the change later; our cache is right now
  return true;
}

void TQXQtClipboard::Clear() {
  if (QClipboard* cb = QGuiApplication::clipboard()) cb->clear();
  Refresh();
}

// Answered from the cache, so the result reflects the last Refresh.
bool TQXQtClipboard::HasFormat(std::string_view name) const { return fFormats.count(name) != 0; }

std::optional<std::vector<uint8_t>> TQXQtClipboard::GetBytes(std::string_view name) {
  QClipboard* cb = QGuiApplication::clipboard();
  const QMimeData* md = cb ? cb->mimeData() : nullptr;
  if (!md) return std::nullopt;
  const QString mime = QString::fromStdString(ClipboardMimeType(name));
  if (!md->hasFormat(mime)) return std::nullopt;
  const QByteArray b = md->data(mime);
  return std::vector<uint8_t>(b.begin(), b.end());
}

std::optional<std::u16string> TQXQtClipboard::GetText() {
  QClipboard* cb = QGuiApplication::clipboard();
  const QMimeData* md = cb ? cb->mimeData() : nullptr;
  if (!md || !md->hasText()) return std::nullopt;
  const QString t = md->text();
  return std::u16string(reinterpret_cast<const char16_t*>(t.utf16()), size_t(t.size()));
}

std::optional<TQXClipboardImage> TQXQtClipboard::GetImage() {
  QClipboard* cb = QGuiApplication::clipboard();
  const QMimeData* md = cb ? cb->mimeData() : nullptr;
  if (!md || !md->hasImage()) return std::nullopt;
  QImage img = qvariant_cast<QImage>(md->imageData());
  // The product is formed in 64 bits, so large dimensions cannot overflow int before the
  // comparison.
  if (img.isNull() || int64_t(img.width()) * img.height() > kMaxClipboardPixels) return std::nullopt;
  img = img.convertToFormat(QImage::Format_ARGB32);
  TQXClipboardImage out;
  out.Width = img.width();
  out.Height = img.height();
  out.Pixels.resize(size_t(out.Width) * size_t(out.Height) * 4);
  // Rows are copied one at a time through constScanLine into the packed Width * 4 layout.
  for (int y = 0; y < out.Height; ++y)
    std::memcpy(out.Pixels.data() + size_t(y) * size_t(out.Width) * 4, img.constScanLine(y), size_t(out.Width) * 4);
  return out;
}

static std::unique_ptr<TQXClipboard>& Installed() {
  static std::unique_ptr<TQXClipboard> c;
  return c;
}

TQXClipboard& Clipboard() {
  auto& c = Installed();
  if (!c) {
    // The Qt clipboard is used only when the running application is a QGuiApplication; otherwise
    // the in-memory fake is used.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) c = std::make_unique<TQXQtClipboard>();
    else c = std::make_unique<TQXFakeClipboard>();
  }
  return *c;
}

// Any previously installed clipboard is destroyed, so references returned by earlier Clipboard()
// calls must not be used afterwards. Passing null makes the next Clipboard() call choose again.
void SetClipboard(std::unique_ptr<TQXClipboard> c) { Installed() = std::move(c); }

}  // namespace qx
