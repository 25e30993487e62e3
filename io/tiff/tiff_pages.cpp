#include "io/tiff/tiff_pages.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "io/progress.h"
#include "io/tiff/tiff_ifd.h"
#include "io/tiff/tiff_tag_editor.h"

namespace {

// Reads the whole TIFF, drops the pages and lays the rest out anew in `out`.
TQXPageDeletion Rebuild(qx::TQXStream& source, std::vector<int> indexes, bool allowEmpty,
                        qx::TQXMemoryStream& out) {
  TQXPageDeletion r;
  uint8_t head[4];
  if (!source.Seek(0) || !source.ReadExact(head, 4) ||
      !((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) {
    r.Reason = "not a TIFF file";
    return r;
  }
  const bool little = head[0] == 'I';
  if (qx::TQXTIFFIFDReader::Load16(head + 2, little) != 42) {
    // A BigTIFF read with 32-bit offsets would be destroyed by the rewrite.
    r.Reason = "pages can be removed only from a classic TIFF, not a BigTIFF";
    return r;
  }
  qx::TQXTIFFHandler h;
  if (!h.ReadStream(source)) {
    r.Reason = h.GetPagesCount() == 0
                   ? "the first directory cannot be read"
                   : "the page chain or a page's data is damaged, and a rewrite would lose part of the file";
    return r;
  }
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  indexes.erase(std::remove_if(indexes.begin(), indexes.end(),
                               [&](int i) { return i < 0 || i >= h.GetPagesCount(); }),
                indexes.end());
  const int kept = h.GetPagesCount() - static_cast<int>(indexes.size());
  if (kept == 0 && !allowEmpty) {
    r.Reason = "the file's only page cannot be removed: a TIFF needs at least one";
    return r;
  }
  for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) h.DeletePage(*it);
  if (kept > 0) {
    if (!h.WriteStream(out)) {
      r.Reason = "the rebuilt file would not fit 32-bit offsets";
      return r;
    }
  } else {
    // No pages: the header alone, its first link 0, for an insertion to fill.
    uint8_t empty[8] = {head[0], head[1], head[2], head[3], 0, 0, 0, 0};
    if (!out.WriteExact(empty, sizeof empty)) {
      r.Reason = "not enough memory";
      return r;
    }
  }
  r.Done = true;
  r.Kept = kept;
  return r;
}

}  // namespace

TQXPageDeletion QXDeleteTIFFPages(qx::TQXStream& stream, const std::vector<int>& indexes, bool allowEmpty) {
  const int64_t start = stream.Position();
  qx::TQXMemoryStream out;
  TQXPageDeletion r;
  try {
    r = Rebuild(stream, indexes, allowEmpty, out);
  } catch (const std::bad_alloc&) {
    r = TQXPageDeletion();
    r.Reason = "not enough memory";
  }
  if (!r.Done) {
    stream.Seek(start);
    return r;
  }
  const auto& bytes = out.Bytes();
  const int64_t newSize = static_cast<int64_t>(bytes.size());
  // Shorter than before: the stream must be cut, or the old layout's tail
  // would stay behind the new file. Cutting first means a stream that cannot
  // be resized is refused with its bytes intact.
  if (newSize < stream.Size() && !stream.SetSize(newSize)) {
    r.Done = false;
    r.Reason = "the stream cannot be resized";
    stream.Seek(start);
    return r;
  }
  if (!stream.Seek(0) || !stream.WriteExact(bytes.data(), bytes.size())) {
    r.Done = false;
    r.Reason = QXShortWriteReason(stream.ErrorNumber());
  }
  stream.Seek(start);
  return r;
}

TQXPageDeletion QXDeleteTIFFFilePages(const std::string& fileName, const std::vector<int>& indexes) {
  TQXPageDeletion r;
  qx::TQXFileStream in;
  if (!in.Open(fileName, qx::TQXFileMode::Read)) {
    r.Reason = QXSystemReason(errno);
    return r;
  }
  qx::TQXMemoryStream out;
  try {
    r = Rebuild(in, indexes, false, out);
  } catch (const std::bad_alloc&) {
    r = TQXPageDeletion();
    r.Reason = "not enough memory";
  }
  in.Close();
  if (!r.Done) return r;
  qx::TQXAtomicFileWriter w(fileName);
  const auto& bytes = out.Bytes();
  if (!w.IsOpen() || !w.Stream().WriteExact(bytes.data(), bytes.size()) || !w.Commit()) {
    const int e = errno;
    r.Done = false;
    r.Reason = QXShortWriteReason(w.Stream().ErrorNumber() ? w.Stream().ErrorNumber() : e);
  }
  return r;
}
