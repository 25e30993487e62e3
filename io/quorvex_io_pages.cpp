// The front end's page operations on multi-page TIFF files: counting,
// removing and stepping through pages. Inserting and replacing share the
// writer's frame in quorvex_io.cpp.
#include <algorithm>
#include <cerrno>

#include "core/stream.h"
#include "io/quorvex_io.h"
#include "io/tiff/tiff_pages.h"
#include "io/tiff/tiff_reader.h"

int TQuorvexIO::CountTIFFPages(const std::string& fileName) {
  qx::TQXFileStream file;
  if (!file.Open(fileName, qx::TQXFileMode::Read)) return 0;
  // Tags only: the reader walks the whole chain to count it and decodes no
  // pixels; a failure of page 0 (a page it cannot show) does not make the
  // pages fewer, so the count it found stands.
  TIOParams params;
  std::atomic<bool> aborting{false};
  TQXFailureReason reason;
  TProgressRec progress;
  progress.Aborting = &aborting;
  progress.Reason = &reason;
  TTIFFReadOptions options;
  options.Preview = true;
  options.IgnoreAlpha = true;
  options.TranslateBase = true;
  int pages = 0;
  ReadTIFFStream(nullptr, file, pages, params, progress, nullptr, options);
  return std::max(pages, 0);
}

int TQuorvexIO::DeleteTIFFImage(const std::string& fileName, int index) {
  fReason.Clear();
  if (!qx::FileExists(fileName)) {
    errno = ENOENT;
    ThrowCannotOpen(fileName);
  }
  const TQXPageDeletion r = QXDeleteTIFFFilePages(fileName, {index});
  if (!r.Done) fReason.Set(r.Reason);
  return r.Done ? r.Kept : 0;
}

int TQuorvexIO::DeleteTIFFImage(qx::TQXStream& stream, int index) {
  fReason.Clear();
  const TQXPageDeletion r = QXDeleteTIFFPages(stream, {index});
  if (!r.Done) fReason.Set(r.Reason);
  return r.Done ? r.Kept : 0;
}

namespace {

int SeekTarget(TQXIOSeekDestination destination, const TIOParams& p) {
  const int last = std::max(p.ImageCount() - 1, 0);
  switch (destination) {
    case TQXIOSeekDestination::qxioSeekFirst: return 0;
    case TQXIOSeekDestination::qxioSeekPrior: return std::max(0, p.ImageIndex() - 1);
    case TQXIOSeekDestination::qxioSeekNext: return std::min(last, p.ImageIndex() + 1);
    case TQXIOSeekDestination::qxioSeekLast: return last;
  }
  return 0;
}

}  // namespace

int TQuorvexIO::Seek(TQXIOSeekDestination destination, const std::string& fileName) {
  const int target = SeekTarget(destination, *fParams);
  const std::string file = fileName.empty() ? fParams->FileName : fileName;
  // The page shown already is not loaded again unless a file was named.
  if (fileName.empty() && target == fParams->ImageIndex()) return target;
  fParams->SetImageIndex(target);
  return LoadFromFile(file, true) ? target : -1;
}

int TQuorvexIO::Seek(TQXIOSeekDestination destination, qx::TQXStream& stream, int fileFormat) {
  const int target = SeekTarget(destination, *fParams);
  fParams->SetImageIndex(target);
  return LoadFromStream(stream, fileFormat) ? target : -1;
}
