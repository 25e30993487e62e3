#include "io/quorvex_io.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "core/global_settings.h"
#include "core/qx_exception.h"
#include "core/qx_round.h"
#include "core/stream.h"
#include "io/tiff/format_tiff.h"
#include "io/tiff/tiff_pages.h"
#include "io/format_detect.h"
#include "io/io_init.h"
#include "io/sub_stream.h"
#include "bitmap/bitmap.h"

namespace {

// The object whose worker the current thread is, if any, and the copy of
// its parameters taken when the work was handed over (the user-interface
// thread may change the live ones meanwhile).
thread_local const TQuorvexIO* tWorkerOf = nullptr;
thread_local const TIOParams* tWorkerParams = nullptr;

constexpr size_t kHeaderSize = 12;

// Why writing a file through a temporary one failed, asked right after the
// failure: the stream's own error, else the system's last (a full disk at the
// final flush, a refused rename).
std::string FileWriteFailure(qx::TQXAtomicFileWriter& out) {
  const int e = errno;
  return QXShortWriteReason(out.Stream().ErrorNumber() ? out.Stream().ErrorNumber() : e);
}

// The reason of a load or save that the caller stopped.
constexpr const char* kStoppedOnRequest = "stopped on request";

// What a load whose data no reader recognised says: "not a TIFF, JPEG or PNG
// file", naming the formats this build reads.
std::string NotReadable() {
  std::vector<std::string> names;
  for (const auto& f : QXFileFormats()) {
    if (!f.ReadFunction || !f.TryFunction) continue;
    std::string n = f.SuitableExtension;
    for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names.push_back(n);
  }
  std::string text = "not a";
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? " " : i + 1 == names.size() ? " or " : ", ") + names[i];
  return text + " file";
}

}  // namespace

// ---------------------------------------------------------------- life

TQuorvexIO::TQuorvexIO() {
  QXIOInitialize();
  fParams = std::make_unique<TIOParams>(this);
  AttachOwnBitmap();
}

TQuorvexIO::TQuorvexIO(TQXBitmap* bitmap) : TQuorvexIO() {
  if (bitmap) SetAttachedQXBitmap(bitmap);
}

TQuorvexIO::~TQuorvexIO() {
  // A result nobody will see is not worth waiting for: ask workers to stop
  // at their next row, then join them.
  WaitThreads(true);
  fAlive.reset();
}

void TQuorvexIO::AttachOwnBitmap() {
  fOwnedBitmap = std::make_unique<TQXBitmap>();
  fQXBitmap = fOwnedBitmap.get();
  fQXBitmapCreated = true;
}

void TQuorvexIO::SetAttachedQuorvex(TQXIOViewLink* view) {
  if (view == fQuorvexView) return;
  WaitThreads(false);  // workers keep the bitmap they started with
  fQuorvexView = view;
  if (!view) {
    AttachOwnBitmap();
    return;
  }
  fOwnedBitmap.reset();
  fQXBitmap = view->IOBitmap();
  fQXBitmapCreated = false;
}

void TQuorvexIO::SetAttachedQXBitmap(TQXBitmap* bitmap) {
  WaitThreads(false);
  if (!bitmap) {
    if (!fQuorvexView) AttachOwnBitmap();
    return;
  }
  fQuorvexView = nullptr;
  fOwnedBitmap.reset();
  fQXBitmap = bitmap;
  fQXBitmapCreated = false;
}

void TQuorvexIO::ViewBitmapChanged(TQXViewBitmapChange reason) {
  if (!fQuorvexView) return;
  if (reason == TQXViewBitmapChange::Destroying) {
    // The view's bitmap goes with it: keep working on one of our own rather
    // than on freed memory.
    WaitThreads(true);
    fQuorvexView = nullptr;
    AttachOwnBitmap();
  } else {
    fQXBitmap = fQuorvexView->IOBitmap();
  }
}

void TQuorvexIO::ParamsDpiChanged() {
  if (fQuorvexView) fQuorvexView->IODpiChanged();
}

void TQuorvexIO::SetAborting(bool v) {
  if (v) fReason.Set(kStoppedOnRequest);
  fAborting.store(v);
  if (v) {
    std::lock_guard<std::mutex> l(fAsyncThreadsCS);
    fAsyncThreadsFinish.notify_all();  // paused workers see it too
  }
}

// ---------------------------------------------------------------- frame

TQXBitmap* TQuorvexIO::CheckHasBitmap() {
  // A worker never touches the bound bitmap: it decodes into a scratch one
  // and saves from a snapshot taken when the work was handed over.
  if (IsWorkerThread()) return nullptr;
  if (fQuorvexView) {
    fQXBitmap = fQuorvexView->IOBitmap();
    if (!fQXBitmap) throw EQXException("Active layer does not contain bitmap");
  }
  return fQXBitmap;
}

bool TQuorvexIO::ShouldHandOff() const { return !fQXBitmapCreated && fAsyncMode && !IsWorkerThread(); }

bool TQuorvexIO::IsWorkerThread() const { return tWorkerOf == this; }

void TQuorvexIO::ThrowCannotOpen(const std::string& fileName, const char* what) {
  // The system's reason is the one a user can act on ("no such file or
  // directory", "permission denied", "is a directory").
  const std::string why = QXSystemReason(errno);
  fReason.Clear();
  fReason.Set(why);
  throw EQXException(std::string(what) + " " + fileName + ": " + why);
}

TProgressRec TQuorvexIO::MakeProgress() {
  // Every entry builds its record first: a reason left by an earlier entry
  // must not describe this one.
  fReason.Clear();
  fDamaged.store(false);
  TProgressRec p;
  p.fOnProgress = [this](void*, int per) { DoIntProgress(per); };
  p.Sender = this;
  p.Aborting = &fAborting;
  p.Reason = &fReason;
  p.Damage = &fDamaged;
  return p;
}

void TQuorvexIO::Post(uint32_t message, std::function<void()> task) {
  if (fQuorvexView) {
    std::weak_ptr<int> alive = fAlive;
    fQuorvexView->IOPost(message, [alive, task = std::move(task)] {
      if (alive.lock()) task();
    });
  } else {
    task();  // no user-interface loop to post to: run where we are
  }
}

void TQuorvexIO::DoIntProgress(int per) {
  if (IsWorkerThread()) PausePoint();
  if (!OnProgress) return;
  if (IsWorkerThread() && fQuorvexView) {
    Post(QXWM_IOPROGRESS, [this, per] {
      if (OnProgress) OnProgress(this, per);
    });
  } else {
    OnProgress(this, per);
  }
}

void TQuorvexIO::DoFinishWork() {
  DoIntProgress(100);
  if (!OnFinishWork) return;
  if (IsWorkerThread() && fQuorvexView) {
    Post(QXWM_IOFINISHWORK, [this] {
      if (OnFinishWork) OnFinishWork(this);
    });
  } else {
    OnFinishWork(this);
  }
}

void TQuorvexIO::Update() {
  if (!fQuorvexView) return;
  if (IsWorkerThread()) {
    Post(QXWM_IOUPDATE, [this] {
      if (fQuorvexView) fQuorvexView->IOUpdate();
    });
  } else {
    fQuorvexView->IOUpdate();
  }
}

// ---------------------------------------------------------------- workers

void TQuorvexIO::StartWorker(std::function<void()> work) {
  ReapFinished();
  auto params = std::make_shared<TIOParams>();
  params->Assign(*fParams);
  std::lock_guard<std::mutex> l(fAsyncThreadsCS);
  fAsyncThreads.emplace_back();
  auto it = std::prev(fAsyncThreads.end());
  ++fRunning;
  it->Thread = std::thread([this, it, params, work = std::move(work)] {
    tWorkerOf = this;
    tWorkerParams = params.get();
    // Nothing escapes a worker: what it raised becomes the failure.
    try {
      work();
    } catch (const std::exception& e) {
      fReason.Set(QXReasonOf(e.what()));
      fAborting.store(true);
    } catch (...) {
      fReason.Set("unexpected error");
      fAborting.store(true);
    }
    tWorkerOf = nullptr;
    tWorkerParams = nullptr;
    std::lock_guard<std::mutex> g(fAsyncThreadsCS);
    it->Done = true;
    --fRunning;
    fAsyncThreadsFinish.notify_all();
  });
}

void TQuorvexIO::ReapFinished() {
  std::list<TWorker> done;
  {
    std::lock_guard<std::mutex> l(fAsyncThreadsCS);
    for (auto it = fAsyncThreads.begin(); it != fAsyncThreads.end();) {
      auto next = std::next(it);
      if (it->Done) done.splice(done.end(), fAsyncThreads, it);
      it = next;
    }
  }
  for (auto& w : done)
    if (w.Thread.joinable()) w.Thread.join();
}

void TQuorvexIO::WaitThreads(bool aborts) {
  {
    std::unique_lock<std::mutex> l(fAsyncThreadsCS);
    if (aborts) {
      fReason.Set(kStoppedOnRequest);
      fAborting.store(true);
    }
    // A paused worker would never end.
    fPauseRequested = false;
    fAsyncThreadsFinish.notify_all();
    fAsyncThreadsFinish.wait(l, [this] { return fRunning == 0; });
  }
  ReapFinished();
}

void TQuorvexIO::SuspendThreads() {
  std::unique_lock<std::mutex> l(fAsyncThreadsCS);
  fPauseRequested = true;
  fAsyncThreadsFinish.wait(l, [this] { return fPaused >= fRunning; });
}

void TQuorvexIO::ResumeThreads() {
  std::lock_guard<std::mutex> l(fAsyncThreadsCS);
  fPauseRequested = false;
  fAsyncThreadsFinish.notify_all();
}

void TQuorvexIO::PausePoint() {
  std::unique_lock<std::mutex> l(fAsyncThreadsCS);
  if (!fPauseRequested) return;
  ++fPaused;
  fAsyncThreadsFinish.notify_all();
  fAsyncThreadsFinish.wait(l, [this] { return !fPauseRequested || fAborting.load(); });
  --fPaused;
}

int TQuorvexIO::ThreadsCount() const {
  std::lock_guard<std::mutex> l(fAsyncThreadsCS);
  return fRunning;
}

// ---------------------------------------------------------------- loading

int TQuorvexIO::LoadCore(const TQXFileFormatInfo* format, qx::TQXStream& source, bool header,
                         const std::string& fileName) {
  fAborting.store(false);
  TProgressRec progress = MakeProgress();
  int pages = 0;
  const bool worker = IsWorkerThread();
  if ((!worker && !CheckHasBitmap()) || !format || !format->ReadFunction) {
    progress.Fail(!format                   ? NotReadable()
                  : !format->ReadFunction ? "reading " + format->FullName + " files is not supported"
                                          : std::string("no bitmap to load into"));
    DoFinishWork();
    return 0;
  }
  // Scratch state: the bound bitmap and Params change only on success.
  auto bitmap = std::make_unique<TQXBitmap>();
  auto params = std::make_unique<TIOParams>();
  params->Assign(worker ? *tWorkerParams : *fParams);
  params->ResetInfo(0);

  int64_t base = source.Position();
  int64_t length = source.Size() - base;
  int64_t after = -1;
  if (header) {
    uint8_t h[kHeaderSize];
    if (!source.ReadExact(h, kHeaderSize) || std::memcmp(h, "TIFF", 4) != 0) {
      progress.Fail("no \"TIFF\" stream header");
      DoFinishWork();
      return 0;
    }
    base += kHeaderSize;
    const int64_t declared = qx::LoadLE32(h + 8);
    after = base + declared;
    length = std::min(declared, source.Size() - base);
  }
  // The reader sees its data as a stream of its own starting at 0, whatever
  // precedes it (a header, or other data in a caller's stream).
  TQXSubStream data(source, base, length);
  TQXReadRequest request{data, *bitmap, *params, progress, false, 0, nullptr, fQuorvexView, {}};
  bool ok = false;
  if (length <= 0) {
    progress.Fail(fileName.empty() ? "no data to read" : "the file is empty");
  } else {
    try {
      ok = format->ReadFunction(request);
    } catch (const std::bad_alloc&) {
      progress.Fail("not enough memory");
    }
  }
  if (!ok) progress.Fail();
  // The stream is left after the data: the header's length when there was
  // one (also when the reader stopped early), else where reading stopped.
  source.Seek(after >= 0 ? after : base + data.Position());

  if (!fAborting.load()) {
    pages = request.PageCount;
    const auto& gs = QXGlobalSettings();
    if (params->DpiX() < 2) params->SetDpiX(gs.DefaultDPIX);
    if (params->DpiY() < 2) params->SetDpiY(gs.DefaultDPIY);
    if (request.AlphaMask) bitmap->ReplaceAlphaChannel(std::move(request.AlphaMask));
    if (fAutoAdjustDPI) ResampleForDPI(*bitmap, *params);
    params->FileName = fileName;
    params->FileType = format->FileType;
    if (worker) {
      // The user-interface thread may be painting the view's bitmap: the
      // swap happens there.
      std::shared_ptr<TQXBitmap> b(bitmap.release());
      std::shared_ptr<TIOParams> p(params.release());
      Post(QXWM_IOUPDATE, [this, b, p, commit = std::move(request.OnCommit)] {
        CommitLoad(*b, *p);
        if (commit) commit();
      });
    } else {
      CommitLoad(*bitmap, *params);
      if (request.OnCommit) request.OnCommit();
    }
  }
  // A page decoded only in part is shown as far as it goes (committed
  // above), but the load is not a success: the caller learns it through
  // the result, LastError and LastLoadDamaged.
  if (progress.WasDamaged()) progress.Fail();
  DoFinishWork();
  return fAborting.load() ? -1 : pages;
}

void TQuorvexIO::CommitLoad(TQXBitmap& bitmap, TIOParams& params) {
  TQXBitmap* target = fQuorvexView ? fQuorvexView->IOBitmap() : fQXBitmap;
  if (!target) return;
  fQXBitmap = target;
  bitmap.SwitchTo(*target);
  target->SetModified(false);
  fParams->Assign(params);
  ParamsDpiChanged();
  if (fQuorvexView) {
    fQuorvexView->IOClearModified();
    fQuorvexView->IOUpdate();
  }
}

void TQuorvexIO::ResampleForDPI(TQXBitmap& bitmap, TIOParams& params) {
  const int dx = params.DpiX(), dy = params.DpiY();
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
  if (dx == dy || dx < 1 || dy < 1 || w < 1 || h < 1 || params.Width < 1 || params.Height < 1) return;
  int nw = w, nh = h;
  if (params.Height < params.Width) {
    nh = qx::Trunc(static_cast<double>(h) / dy * dx);
    params.SetDpiY(dx);
  } else {
    nw = qx::Trunc(static_cast<double>(w) / dx * dy);
    params.SetDpiX(dy);
  }
  if (nw < 1 || nh < 1) return;
  // Plain nearest-pixel stretching; there is no filtered resampler in this
  // build, so FilteredAdjustDPI stretches the same way.
  auto stretch = [](TQXBitmap& src, int nw, int nh) {
    auto dst = std::make_unique<TQXBitmap>();
    if (!dst->Allocate(nw, nh, src.GetPixelFormat())) return std::unique_ptr<TQXBitmap>();
    src.CopyPaletteTo(*dst);
    const int bits = src.GetBitCount();
    const int sw = src.GetWidth(), sh = src.GetHeight();
    for (int y = 0; y < nh; ++y) {
      const auto* s = static_cast<const uint8_t*>(src.GetScanLine(static_cast<int>(int64_t(y) * sh / nh)));
      auto* d = static_cast<uint8_t*>(dst->GetScanLine(y));
      for (int x = 0; x < nw; ++x) {
        const int sx = static_cast<int>(int64_t(x) * sw / nw);
        if (bits >= 8) {
          const int bpp = bits / 8;
          std::memcpy(d + x * bpp, s + sx * bpp, static_cast<size_t>(bpp));
        } else if (bits == 1) {
          const bool on = (s[sx >> 3] >> (7 - (sx & 7))) & 1;
          if (on) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
          else d[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        }
      }
    }
    return dst;
  };
  auto out = stretch(bitmap, nw, nh);
  if (!out) return;
  if (TQXBitmap* alpha = bitmap.GetAlphaChannelOpt()) {
    if (auto a = stretch(*alpha, nw, nh)) out->ReplaceAlphaChannel(std::move(a));
  }
  out->SwitchTo(bitmap);
}

int TQuorvexIO::LoadFromFileTIFF(const std::string& fileName) {
  CheckHasBitmap();
  if (ShouldHandOff()) {
    StartWorker([this, fileName] { LoadFromFileTIFF(fileName); });
    return -1;
  }
  fAborting.store(true);
  qx::TQXFileStream file;
  if (!file.Open(fileName, qx::TQXFileMode::Read)) ThrowCannotOpen(fileName);
  const int pages = LoadCore(QXFindFileFormat(ioTIFF), file, false, fileName);
  return fAborting.load() ? -1 : pages;
}

int TQuorvexIO::LoadFromStreamTIFF(qx::TQXStream& stream) {
  CheckHasBitmap();
  if (ShouldHandOff()) {
    StartWorker([this, &stream] { LoadFromStreamTIFF(stream); });
    return -1;
  }
  const int pages = LoadCore(QXFindFileFormat(ioTIFF), stream, fStreamHeaders, std::string());
  return fAborting.load() ? -1 : pages;
}

bool TQuorvexIO::LoadFromStream(qx::TQXStream& stream, int fileFormat) {
  CheckHasBitmap();
  bool header = fStreamHeaders;
  if (fileFormat == 0) {
    fileFormat = FindStreamFormat(stream);
    if (fileFormat == ioTIFF) {
      // Detection may have found the front end's own header: read through it.
      const int64_t at = stream.Position();
      uint8_t h[5] = {};
      header = stream.ReadExact(h, 5) && std::memcmp(h, "TIFF", 5) == 0;
      stream.Seek(at);
    }
  }
  if (fileFormat == ioTIFF && header == fStreamHeaders) return LoadFromStreamTIFF(stream) >= 0 && !fAborting.load();
  if (ShouldHandOff()) {
    StartWorker([this, &stream, fileFormat, header] {
      LoadCore(QXFindFileFormat(fileFormat), stream, fileFormat == ioTIFF && header, std::string());
    });
    return false;
  }
  LoadCore(QXFindFileFormat(fileFormat), stream, fileFormat == ioTIFF && header, std::string());
  return !fAborting.load();
}

bool TQuorvexIO::LoadFromFile(const std::string& fileName, int fileFormat) {
  CheckHasBitmap();
  if (fileFormat == 0) {
    if (!qx::FileExists(fileName)) {
      qx::TQXFileStream probe;
      if (!probe.Open(fileName, qx::TQXFileMode::Read)) ThrowCannotOpen(fileName);
    }
    fileFormat = FindFileFormat(fileName, qxffContentElseExt);
  }
  if (fileFormat == ioTIFF) {
    LoadFromFileTIFF(fileName);
    return !fAborting.load() && !ShouldHandOff();
  }
  return LoadFileFormat(fileName, fileFormat);
}

bool TQuorvexIO::LoadFromFile(const std::string& fileName, bool bCheckUnknown) {
  fAborting.store(true);
  if (fileName.find("://") != std::string::npos) {
    fReason.Clear();
    fReason.Set("loading from a URL is not supported");
    DoFinishWork();
    return false;
  }
  int code = FormatFromExtension(fileName);
  if (code == 0) {
    const size_t dot = fileName.find_last_of('.');
    std::string ext = dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "avi") code = 15;
  }
  bool ok = false;
  if (code != 0) ok = LoadFromFile(fileName, code);
  // A name that promises nothing, or a format the content belies: the
  // content decides. (A name with no known extension is not a reason to
  // give up on a file the content shows to be readable.)
  if (!ok && bCheckUnknown) {
    const int found = FindFileFormat(fileName, qxffContent);
    if (found != 0 && found != code) return LoadFromFile(fileName, found);
  }
  if (code == 0 && !ok) {
    if (fReason.Get().empty()) fReason.Set(NotReadable());
    DoFinishWork();
  }
  return ok;
}

bool TQuorvexIO::LoadFromFileAuto(const std::string& fileName) {
  const int code = FindFileFormat(fileName, qxffContentElseExt);
  if (code == 0) {
    fAborting.store(true);
    fReason.Clear();
    fReason.Set(NotReadable());
    DoFinishWork();
    return false;
  }
  return LoadFromFile(fileName, code);
}

bool TQuorvexIO::LoadFromFileFormat(const std::string& fileName, int fileFormat) {
  fAborting.store(true);
  if (fileFormat == 0) return false;
  return LoadFromFile(fileName, fileFormat);
}

bool TQuorvexIO::LoadFileFormat(const std::string& fileName, int fileFormat) {
  if (ShouldHandOff()) {
    StartWorker([this, fileName, fileFormat] { LoadFileFormat(fileName, fileFormat); });
    return false;
  }
  fAborting.store(true);
  qx::TQXFileStream file;
  if (!file.Open(fileName, qx::TQXFileMode::Read)) ThrowCannotOpen(fileName);
  LoadCore(QXFindFileFormat(fileFormat), file, false, fileName);
  return !fAborting.load();
}

// ---------------------------------------------------------------- saving

bool TQuorvexIO::SaveCore(const TQXFileFormatInfo* format, qx::TQXStream& dest, bool header,
                          TQXBitmap& bitmap, TIOParams& params) {
  TProgressRec progress = MakeProgress();
  if (!format || !format->WriteFunction) {
    progress.Fail(format ? "writing " + format->FullName + " files is not supported"
                         : std::string("no file format to write"));
    return false;
  }
  // Behind a stream header the TIFF is written on its own first: its offsets
  // count from its own first byte, as every reader of the framed data takes
  // them, not from the start of the caller's stream.
  qx::TQXMemoryStream body;
  qx::TQXStream& target = header ? static_cast<qx::TQXStream&>(body) : dest;
  TQXWriteRequest request{target, bitmap, params, progress, false, 0, fQuorvexView};
  bool ok = false;
  try {
    ok = format->WriteFunction(request);
  } catch (const std::bad_alloc&) {
    progress.Fail("not enough memory");
  }
  if (!ok) progress.Fail();
  if (header && ok && !fAborting.load()) {
    const auto& bytes = body.Bytes();
    uint8_t h[kHeaderSize] = {'T', 'I', 'F', 'F', 0, 0, 0, 0};
    qx::StoreLE32(h + 8, static_cast<uint32_t>(bytes.size()));
    if (!dest.WriteExact(h, kHeaderSize) || !dest.WriteExact(bytes.data(), bytes.size()))
      progress.Fail(QXShortWriteReason(dest.ErrorNumber()));
  }
  if (!fAborting.load()) params.FileType = format->FileType;
  return !fAborting.load();
}

bool TQuorvexIO::SaveFileCore(const TQXFileFormatInfo* format, const std::string& fileName,
                              TQXBitmap& bitmap, TIOParams& params) {
  // Through a temporary file renamed over the target: a failed save leaves
  // the user's file as it was.
  qx::TQXAtomicFileWriter out(fileName);
  if (!out.IsOpen()) ThrowCannotOpen(fileName, "Cannot create file");
  fAborting.store(false);
  if (SaveCore(format, out.Stream(), false, bitmap, params)) {
    if (out.Commit()) {
      params.FileName = fileName;
      return true;
    }
    fReason.Set(FileWriteFailure(out));
  }
  out.Abandon();
  fAborting.store(true);
  return false;
}

bool TQuorvexIO::SaveToFile(const std::string& fileName, int fileFormat) {
  TQXBitmap* bmp = CheckHasBitmap();
  if (fileFormat <= 0) fileFormat = QXFileTypeFromExtension(fileName);
  const TQXFileFormatInfo* format = QXFindFileFormat(fileFormat);
  if (ShouldHandOff()) {
    // The worker saves a snapshot, so the user may go on editing.
    auto snap = std::make_shared<TQXBitmap>(*bmp);
    auto params = std::make_shared<TIOParams>();
    params->Assign(*fParams);
    StartWorker([this, fileName, format, snap, params] {
      fAborting.store(true);
      const bool ok = SaveFileCore(format, fileName, *snap, *params);
      if (ok) Post(QXWM_IOUPDATE, [this, params] { fParams->Assign(*params); });
      DoFinishWork();
    });
    return false;
  }
  fAborting.store(true);
  const bool ok = SaveFileCore(format, fileName, *bmp, *fParams);
  DoFinishWork();
  return ok;
}

bool TQuorvexIO::SaveToStream(qx::TQXStream& stream, int fileFormat) {
  TQXBitmap* bmp = CheckHasBitmap();
  const TQXFileFormatInfo* format = QXFindFileFormat(fileFormat);
  const bool header = fStreamHeaders && fileFormat == ioTIFF;
  if (ShouldHandOff()) {
    auto snap = std::make_shared<TQXBitmap>(*bmp);
    auto params = std::make_shared<TIOParams>();
    params->Assign(*fParams);
    StartWorker([this, &stream, format, header, snap, params] {
      fAborting.store(false);
      if (SaveCore(format, stream, header, *snap, *params))
        Post(QXWM_IOUPDATE, [this, params] { fParams->Assign(*params); });
      DoFinishWork();
    });
    return false;
  }
  fAborting.store(false);
  const bool ok = SaveCore(format, stream, header, *bmp, *fParams);
  DoFinishWork();
  return ok;
}

bool TQuorvexIO::SaveToFileTIFF(const std::string& fileName) { return SaveToFile(fileName, ioTIFF); }

bool TQuorvexIO::SaveToStreamTIFF(qx::TQXStream& stream) { return SaveToStream(stream, ioTIFF); }

int TQuorvexIO::InsertCore(const std::string* fileName, qx::TQXStream* stream, bool replace,
                           TQXBitmap* snapshot) {
  if (ShouldHandOff()) {
    std::string name = fileName ? *fileName : std::string();
    // The worker writes a snapshot, so the user may go on editing.
    auto snap = std::make_shared<TQXBitmap>(*CheckHasBitmap());
    StartWorker([this, name, stream, replace, snap] {
      if (stream) InsertCore(nullptr, stream, replace, snap.get());
      else InsertCore(&name, nullptr, replace, snap.get());
    });
    return -1;
  }
  TQXBitmap* bmp = snapshot ? snapshot : CheckHasBitmap();
  TIOParams params;
  params.Assign(IsWorkerThread() ? *tWorkerParams : *fParams);
  fAborting.store(true);
  TProgressRec progress = MakeProgress();
  const TQXFileFormatInfo* tiff = QXFindFileFormat(ioTIFF);
  // The file is edited in memory and written back whole through a temporary
  // file, so a failure part way leaves it untouched.
  qx::TQXMemoryStream work;
  if (fileName) {
    std::vector<uint8_t> bytes;
    if (!qx::ReadWholeFile(*fileName, bytes, UINT64_MAX)) ThrowCannotOpen(*fileName);
    work = qx::TQXMemoryStream(std::move(bytes));
  } else {
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(stream->Size(), 0)));
    stream->Seek(0);
    if (!stream->ReadExact(bytes.data(), bytes.size())) {
      progress.Fail("the TIFF to insert into cannot be read");
      DoFinishWork();
      return 0;
    }
    work = qx::TQXMemoryStream(std::move(bytes));
  }
  int pages = 0;
  bool ok = true;
  if (replace) {
    // The page goes first, even the only one: the insertion fills its place.
    const TQXPageDeletion removed = QXDeleteTIFFPages(work, {params.TIFF_ImageIndex}, true);
    ok = removed.Done;
    if (!ok) progress.Fail(removed.Reason);
  }
  if (ok && tiff && tiff->WriteFunction) {
    fAborting.store(false);
    work.Seek(0);
    TQXWriteRequest request{work, *bmp, params, progress, true, 0, fQuorvexView};
    try {
      ok = tiff->WriteFunction(request);
    } catch (const std::bad_alloc&) {
      ok = false;
      progress.Fail("not enough memory");
    }
    pages = request.PageCount;
  } else {
    ok = false;
  }
  if (ok && !fAborting.load()) {
    const auto& bytes = work.Bytes();
    if (fileName) {
      qx::TQXAtomicFileWriter out(*fileName);
      ok = out.IsOpen() && out.Stream().WriteExact(bytes.data(), bytes.size()) && out.Commit();
      if (!ok) progress.Fail(FileWriteFailure(out));
    } else {
      // A result shorter than the stream (a replaced page smaller than the
      // one it replaces) must not leave the old file's tail behind it.
      const int64_t newSize = static_cast<int64_t>(bytes.size());
      if (newSize < stream->Size() && !stream->SetSize(newSize)) {
        ok = false;
        progress.Fail("the stream cannot be cut to the new length");
      } else {
        ok = stream->Seek(0) && stream->WriteExact(bytes.data(), bytes.size());
        if (!ok) progress.Fail(QXShortWriteReason(stream->ErrorNumber()));
      }
    }
  }
  if (!ok) progress.Fail();
  if (!fAborting.load()) {
    auto done = std::make_shared<TIOParams>();
    done->Assign(params);
    if (fileName) done->FileName = *fileName;
    done->FileType = ioTIFF;
    if (IsWorkerThread()) Post(QXWM_IOUPDATE, [this, done] { fParams->Assign(*done); });
    else fParams->Assign(*done);
  }
  DoFinishWork();
  return fAborting.load() ? 0 : pages;
}

int TQuorvexIO::InsertToFileTIFF(const std::string& fileName) { return InsertCore(&fileName, nullptr, false); }

int TQuorvexIO::InsertToStreamTIFF(qx::TQXStream& stream) { return InsertCore(nullptr, &stream, false); }

int TQuorvexIO::ReplaceFileTIFF(const std::string& fileName) { return InsertCore(&fileName, nullptr, true); }

int TQuorvexIO::ReplaceStreamTIFF(qx::TQXStream& stream) { return InsertCore(nullptr, &stream, true); }
