// TQuorvexIO: loads a bitmap from and saves it to image files and streams.
//
// Bound to a bitmap: its own (stand-alone use), an external one, or the
// current bitmap of a view reached through TQXIOViewLink. It owns one
// TIOParams that carries every format parameter both ways: what the last load
// found and what the next save writes.
//
// Every entry shares one frame: the bitmap check, the optional hand-off to a
// worker thread, the progress record with the abort flag, the format's reader
// or writer found in the format list, and the finishing step (progress 100,
// OnFinishWork). Failures of the data never throw: loads return -1 (or
// false) and leave Aborting set. A load decodes into a scratch bitmap and
// scratch parameters and replaces the bound bitmap and Params only when it
// succeeded; on a worker thread that replacement is posted to the
// user-interface thread, so the view never sees a half-written bitmap.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "io/file_formats.h"
#include "io/io_params.h"
#include "io/io_view_link.h"
#include "io/progress.h"

namespace qx {
class TQXStream;
}
class TQXBitmap;

using TQXNotifyEvent = std::function<void(void* Sender)>;

// The page Seek steps to.
enum class TQXIOSeekDestination : uint8_t { qxioSeekFirst, qxioSeekPrior, qxioSeekNext, qxioSeekLast };

class TQuorvexIO {
 public:
  // Stand-alone: owns a new empty bitmap.
  TQuorvexIO();
  // CreateFromBitmap: works on `bitmap` (not owned).
  explicit TQuorvexIO(TQXBitmap* bitmap);
  // Aborts and joins running workers first.
  ~TQuorvexIO();
  TQuorvexIO(const TQuorvexIO&) = delete;
  TQuorvexIO& operator=(const TQuorvexIO&) = delete;

  // ---- attachment ----
  // Works on the view's current bitmap from now on; nullptr returns to a
  // fresh owned bitmap.
  void SetAttachedQuorvex(TQXIOViewLink* view);
  TQXIOViewLink* GetAttachedQuorvex() const { return fQuorvexView; }
  // Works on an external bitmap (not owned) and drops a view attachment.
  // nullptr while a view is attached does nothing.
  void SetAttachedQXBitmap(TQXBitmap* bitmap);
  TQXBitmap* GetAttachedQXBitmap() const { return fQXBitmapCreated ? nullptr : fQXBitmap; }
  // The view calls this when it is destroyed or has replaced its bitmap.
  void ViewBitmapChanged(TQXViewBitmapChange reason);
  TQXBitmap* GetQXBitmap() const { return fQXBitmap; }

  TIOParams& Params() { return *fParams; }
  bool GetNativePixelFormat() const { return fParams->NativePixelFormat; }
  void SetNativePixelFormat(bool v) { fParams->NativePixelFormat = v; }

  bool GetStreamHeaders() const { return fStreamHeaders; }
  void SetStreamHeaders(bool v) { fStreamHeaders = v; }
  bool GetAutoAdjustDPI() const { return fAutoAdjustDPI; }
  void SetAutoAdjustDPI(bool v) { fAutoAdjustDPI = v; }
  bool GetFilteredAdjustDPI() const { return fFilteredAdjustDPI; }
  void SetFilteredAdjustDPI(bool v) { fFilteredAdjustDPI = v; }
  bool GetAsyncMode() const { return fAsyncMode; }
  void SetAsyncMode(bool v) { fAsyncMode = v; }

  // The abort request and failure flag. Setting it from any thread stops a
  // running load or save at its next row.
  bool GetAborting() const { return fAborting.load(); }
  void SetAborting(bool v);
  // Why the last load or save failed, in words for the user ("LZW code out
  // of range in tile 12", "not a TIFF, JPEG or PNG file"); empty after a
  // success. A file that cannot be opened or created raises EQXException
  // with the system's reason, which LastError gives too. Worker-thread
  // results are read after WaitThreads or OnFinishWork.
  std::string LastError() const { return fReason.Get(); }
  // True when the last load found the page damaged and decoded it only in
  // part: the bitmap then holds what could be decoded (the rest black), the
  // load still returned failure and LastError says what is wrong.
  bool LastLoadDamaged() const { return fDamaged.load(); }

  TQXProgressEvent OnProgress;  // (sender, percent)
  TQXNotifyEvent OnFinishWork;  // after each load or save

  // ---- TIFF ----
  // Page Params.TIFF_ImageIndex into the bitmap; the page count, or -1 on
  // failure or when handed to a worker thread.
  int LoadFromFileTIFF(const std::string& fileName);
  int LoadFromStreamTIFF(qx::TQXStream& stream);
  // The bitmap as a one-page TIFF. False on failure (Aborting is set).
  bool SaveToFileTIFF(const std::string& fileName);
  bool SaveToStreamTIFF(qx::TQXStream& stream);
  // The bitmap as a new page at Params.TIFF_ImageIndex of an existing TIFF;
  // the new page count, 0 on failure, -1 when handed to a worker.
  int InsertToFileTIFF(const std::string& fileName);
  int InsertToStreamTIFF(qx::TQXStream& stream);
  // Page Params.TIFF_ImageIndex removed, then the bitmap inserted there
  // (past the last page: appended). A stream is rewritten from position 0
  // and cut to the new length.
  int ReplaceFileTIFF(const std::string& fileName);
  int ReplaceStreamTIFF(qx::TQXStream& stream);

  // ---- pages (io/quorvex_io_pages.cpp) ----
  // Pages of a TIFF file, read from its directories alone; 0 when the file
  // is missing or not a readable TIFF.
  int CountTIFFPages(const std::string& fileName);
  // Removes page `index` of the TIFF (starting at position 0 of a stream);
  // the pages left, or 0 with LastError saying why: not a TIFF, a BigTIFF,
  // the only page, or a file damaged so that a rewrite would lose part of
  // it. An index past the last page removes nothing and still compacts the
  // file. The file is rewritten through a temporary file; a stream is cut
  // to its new length. A missing file raises EQXException.
  int DeleteTIFFImage(const std::string& fileName, int index);
  int DeleteTIFFImage(qx::TQXStream& stream, int index);
  // Loads the first, previous, next or last page of the file (empty:
  // Params.FileName, and then a page already shown is not loaded again);
  // the page index, or -1 when the load failed.
  int Seek(TQXIOSeekDestination destination, const std::string& fileName = std::string());
  int Seek(TQXIOSeekDestination destination, qx::TQXStream& stream, int fileFormat);

  // ---- PNG and JPEG ----
  bool LoadFromFilePNG(const std::string& fileName) { return LoadFromFile(fileName, ioPNG); }
  bool LoadFromStreamPNG(qx::TQXStream& stream) { return LoadFromStream(stream, ioPNG); }
  bool SaveToFilePNG(const std::string& fileName) { return SaveToFile(fileName, ioPNG); }
  bool SaveToStreamPNG(qx::TQXStream& stream) { return SaveToStream(stream, ioPNG); }
  bool LoadFromFileJPEG(const std::string& fileName) { return LoadFromFile(fileName, ioJPEG); }
  bool LoadFromStreamJPEG(qx::TQXStream& stream) { return LoadFromStream(stream, ioJPEG); }
  bool SaveToFileJPEG(const std::string& fileName) { return SaveToFile(fileName, ioJPEG); }
  bool SaveToStreamJPEG(qx::TQXStream& stream) { return SaveToStream(stream, ioJPEG); }

  // ---- BMP (reading only) ----
  // Leaves a stream at the end of the bitmap file, so files that follow it
  // in the stream stay readable.
  bool LoadFromFileBMP(const std::string& fileName) { return LoadFromFile(fileName, ioBMP); }
  bool LoadFromStreamBMP(qx::TQXStream& stream) { return LoadFromStream(stream, ioBMP); }

  // ---- any format of the list (detection: io/format_detect.h) ----
  // fileFormat 0: found from the content, then the extension. False on
  // failure, when the format cannot be read, or when handed to a worker.
  bool LoadFromFile(const std::string& fileName, int fileFormat = 0);
  // The format named by the extension first; when that load fails (or the
  // extension names none) and bCheckUnknown, the format the content shows,
  // if it is another one.
  bool LoadFromFile(const std::string& fileName, bool bCheckUnknown);
  // The content's format, else the extension's.
  bool LoadFromFileAuto(const std::string& fileName);
  // Exactly the format given; 0 loads nothing and fails.
  bool LoadFromFileFormat(const std::string& fileName, int fileFormat);
  // fileFormat 0: found from the content; a TIFF behind the front end's
  // "TIFF" stream header is read through it whatever StreamHeaders says.
  bool LoadFromStream(qx::TQXStream& stream, int fileFormat = 0);
  // fileFormat 0 or less: from the file's extension.
  bool SaveToFile(const std::string& fileName, int fileFormat = 0);
  bool SaveToStream(qx::TQXStream& stream, int fileFormat);

  // ---- worker threads ----
  // Returns when no worker runs (with aborts, after asking them to stop).
  void WaitThreads(bool aborts);
  // Pauses every worker at its next progress report and returns when each
  // has paused or finished. Workers cannot be stopped at an arbitrary
  // instruction safely, so the pause is cooperative.
  void SuspendThreads();
  void ResumeThreads();
  int ThreadsCount() const;
  bool AsyncRunning() const { return ThreadsCount() > 0; }
  bool IsWorkerThread() const;

  // The view repaints after a load (posted when called on a worker).
  void Update();

 private:
  friend class TIOParams;
  void ParamsDpiChanged();

  void AttachOwnBitmap();
  TQXBitmap* CheckHasBitmap();
  bool ShouldHandOff() const;
  void StartWorker(std::function<void()> work);
  void ReapFinished();
  TProgressRec MakeProgress();
  // Keeps the system's reason as LastError and raises EQXException
  // "<what> <fileName>: <reason>".
  [[noreturn]] void ThrowCannotOpen(const std::string& fileName, const char* what = "Cannot open file");
  void DoIntProgress(int per);
  void DoFinishWork();
  void PausePoint();
  void Post(uint32_t message, std::function<void()> task);

  int LoadCore(const TQXFileFormatInfo* format, qx::TQXStream& source, bool header,
               const std::string& fileName);
  void CommitLoad(TQXBitmap& bitmap, TIOParams& params);
  bool SaveCore(const TQXFileFormatInfo* format, qx::TQXStream& dest, bool header, TQXBitmap& bitmap,
                TIOParams& params);
  bool SaveFileCore(const TQXFileFormatInfo* format, const std::string& fileName, TQXBitmap& bitmap,
                    TIOParams& params);
  int InsertCore(const std::string* fileName, qx::TQXStream* stream, bool replace,
                 TQXBitmap* snapshot = nullptr);
  bool LoadFileFormat(const std::string& fileName, int fileFormat);
  void ResampleForDPI(TQXBitmap& bitmap, TIOParams& params);

  TQXBitmap* fQXBitmap = nullptr;
  std::unique_ptr<TQXBitmap> fOwnedBitmap;
  bool fQXBitmapCreated = true;
  TQXIOViewLink* fQuorvexView = nullptr;
  bool fStreamHeaders = false;
  bool fAutoAdjustDPI = false;
  bool fFilteredAdjustDPI = false;
  bool fAsyncMode = false;
  std::atomic<bool> fAborting{false};
  TQXFailureReason fReason;
  std::atomic<bool> fDamaged{false};
  std::unique_ptr<TIOParams> fParams;

  // Workers: guarded by fAsyncThreadsCS; fAsyncThreadsFinish is signalled
  // whenever a worker ends or pauses.
  struct TWorker {
    std::thread Thread;
    bool Done = false;
  };
  mutable std::mutex fAsyncThreadsCS;
  std::condition_variable fAsyncThreadsFinish;
  std::list<TWorker> fAsyncThreads;
  int fRunning = 0;
  bool fPauseRequested = false;
  int fPaused = 0;
  // Posted tasks check it: they do nothing once this object is gone.
  std::shared_ptr<int> fAlive = std::make_shared<int>(0);
};
