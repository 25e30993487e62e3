// The front end's frame, tested through a small stand-in format plugged into
// the format list the way real formats are: "QXTR", then width, height and
// page count (32-bit little-endian), then 24-bit rows. It reports progress and
// checks the abort flag once per row, and can be slowed down.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "tests/io/codecs/codec_test_util.h"
#include "tests/io/pngjpeg_test_util.h"
#include "tests/io/tiff/tiff_decode_test_util.h"
#include "core/qx_exception.h"
#include "core/stream.h"
#include "io/file_formats.h"
#include "io/quorvex_io.h"
#include "bitmap/bitmap.h"

using namespace std::chrono_literals;
using qxtest::Bytes;

namespace {

// Counts rows read by every ReadRows call in the process. It is atomic because async tests poll it
// on the test thread while a worker thread increments it. SetUp resets it to 0 for each fixture
// test.
std::atomic<int> gRowsDone{0};
// Microseconds to sleep after each row, where 0 means no sleep. For example, 3000 rows at 1000 µs
// take at least 3 s, which gives the async tests time to abort, suspend or destroy mid-load.
std::atomic<int> gRowDelayUs{0};
std::atomic<int> gReaderDpi{0};  // resolution the reader reports (0: none)

// Parses the QXTR layout and returns false on any problem: wrong magic, short header, a zero or
// oversized side, a failed allocation, an abort or a short row. PageCount is set only after every
// row has arrived, and the front end reports it as the load's result (LoadFillsBitmapAndParams
// expects 3).
bool ReadRows(TQXReadRequest& r) {
  qx::TQXBinReader in(r.Stream);
  uint8_t magic[4];
  if (!in.Bytes(magic, 4) || std::memcmp(magic, "QXTR", 4) != 0) return false;
  const uint32_t w = in.U32(), h = in.U32(), pages = in.U32();
  // in.ok() after the three U32 reads catches a header cut short. The 10000 cap bounds the
  // allocation to at most 10000 × 10000 × 3 = 300,000,000 bytes.
  if (!in.ok() || w == 0 || h == 0 || w > 10000 || h > 10000) return false;
  if (!r.Bitmap.Allocate(static_cast<int>(w), static_cast<int>(h), qx24RGB)) return false;
  r.Params.Width = static_cast<int>(w);
  r.Params.Height = static_cast<int>(h);
  // Called even when the value is 0. The tests expect DpiX 300 after a 0 and 96 after gReaderDpi
  // is set to 96.
  r.Params.SetDpi(gReaderDpi.load());
  for (uint32_t y = 0; y < h; ++y) {
    // The abort flag is checked before each row, so once SetAborting(true) is seen at most the row
    // in progress completes. AbortStopsAnAsyncLoadWithinOneRow bounds gRowsDone by atAbort + 1 on
    // this basis.
    if (r.Progress.IsAborting()) return false;
    if (!in.Bytes(r.Bitmap.GetScanLine(static_cast<int>(y)), w * 3)) return false;
    ++gRowsDone;
    if (gRowDelayUs.load()) std::this_thread::sleep_for(std::chrono::microseconds(gRowDelayUs.load()));
    // Integer percentage of rows done. For h = 4 it yields 25, 50, 75, 100: never decreasing, and
    // exactly 100 on the last row. With y + 1 ≤ 10000 the product stays within 1,000,000.
    r.Progress.Report(static_cast<int>((y + 1) * 100 / h));
  }
  r.PageCount = static_cast<int>(pages);
  return true;
}

// Writes the layout ReadRows parses: a 16-byte header with the page count fixed at 1, then w × 3
// bytes per row. A 4 × 4 image gives 16 + 48 = 64 bytes, which FailedFileSaveLeavesTheOldFile
// checks.
bool WriteRows(TQXWriteRequest& r) {
  qx::TQXBinWriter out(r.Stream);
  const int w = r.Bitmap.GetWidth(), h = r.Bitmap.GetHeight();
  // Only 24-bit RGB images of at least 1 × 1 are written, so each row is exactly w × 3 bytes.
  if (w < 1 || h < 1 || r.Bitmap.GetPixelFormat() != qx24RGB) return false;
  out.Bytes("QXTR", 4);
  out.U32(static_cast<uint32_t>(w));
  out.U32(static_cast<uint32_t>(h));
  out.U32(1);
  for (int y = 0; y < h; ++y) {
    // An abort stops the write before the next row and returns false, with the rows so far already
    // in the stream.
    if (r.Progress.IsAborting()) return false;
    out.Bytes(r.Bitmap.GetScanLine(y), static_cast<size_t>(w) * 3);
  }
  // Individual writes are not checked. The result rests on the writer's state after the last row.
  return out.ok();
}

// Puts 7 bytes into the stream and then reports failure. FailedFileSaveLeavesTheOldFile uses it to
// show that such partial output never replaces the existing file.
bool FailingWrite(TQXWriteRequest& r) {
  r.Stream.Write("partial", 7);
  return false;
}

// Builds in memory the exact layout ReadRows accepts. Pixel byte i is seed + i, wrapping modulo
// 256. With seed 7 and width 6, row 1 starts at index 18, so its first byte is 25, as
// LoadFillsBitmapAndParams expects.
Bytes RowsFile(int w, int h, uint8_t seed, uint32_t pages = 1) {
  qx::TQXMemoryStream ms;
  qx::TQXBinWriter out(ms);
  out.Bytes("QXTR", 4);
  out.U32(static_cast<uint32_t>(w));
  out.U32(static_cast<uint32_t>(h));
  out.U32(pages);
  for (int i = 0; i < w * h * 3; ++i) out.U8(static_cast<uint8_t>(seed + i));
  return ms.Bytes();
}

// A view stand-in with a user-interface loop of its own: posted tasks queue
// up and run only when the test thread pumps them.
class TFakeView : public TQXIOViewLink {
 public:
  // Starts at 3 × 3, so a later width of 3 shows that no load or swap reached the view.
  TQXBitmap bitmap{3, 3, qx24RGB};
  // When false, IOBitmap returns nullptr, which ViewWithoutBitmapIsMisuse expects the front end to
  // reject with an exception.
  bool hasBitmap = true;
  int updates = 0, dpiChanges = 0, clears = 0;
  // Captured when the view is constructed, on the test thread. Updates and the test's handlers
  // compare against it to prove they run on the pumping thread, not a worker.
  const std::thread::id ui = std::this_thread::get_id();
  // Message codes in the order their tasks ran. The async test uses it to check that the update
  // message precedes the finish message.
  std::vector<uint32_t> messages;

  TQXBitmap* IOBitmap() override { return hasBitmap ? &bitmap : nullptr; }
  // May be called from a worker thread. It only queues the task under the mutex and wakes
  // PumpUntil; the task runs later, on whichever thread pumps.
  void IOPost(uint32_t message, std::function<void()> task) override {
    std::lock_guard<std::mutex> l(fM);
    fQueue.emplace_back(message, std::move(task));
    fCv.notify_all();
  }
  void IOUpdate() override {
    EXPECT_EQ(std::this_thread::get_id(), ui);
    ++updates;
  }
  void IOClearModified() override { ++clears; }
  void IODpiChanged() override { ++dpiChanges; }

  // Runs posted tasks on this thread until `done` holds or time runs out.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    // The deadline is fixed once, so the limit bounds the whole pump rather than each wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::pair<uint32_t, std::function<void()>> item;
      {
        std::unique_lock<std::mutex> l(fM);
        // With a predicate, wait_until returns false only if the queue is still empty at the
        // deadline. The pump then reports whether `done` came true anyway.
        if (!fCv.wait_until(l, end, [&] { return !fQueue.empty(); })) return done();
        item = std::move(fQueue.front());
        fQueue.pop_front();
      }
      messages.push_back(item.first);
      // The task runs after the lock is released, so a task that posts again does not block on fM.
      item.second();
    }
    return true;
  }
  // Drains the queue without waiting, including tasks that the drained tasks post. Tests call
  // WaitThreads first so that every post from the worker is already queued.
  void PumpAll() {
    for (;;) {
      std::pair<uint32_t, std::function<void()>> item;
      {
        std::lock_guard<std::mutex> l(fM);
        if (fQueue.empty()) return;
        item = std::move(fQueue.front());
        fQueue.pop_front();
      }
      messages.push_back(item.first);
      item.second();
    }
  }

 private:
  std::mutex fM;
  std::condition_variable fCv;
  std::deque<std::pair<uint32_t, std::function<void()>>> fQueue;
};

// Plugs the stand-in into the TIFF slot of the format list (as the TIFF
// reader and writer will plug in) and a code of its own.
class FrontEnd : public ::testing::Test {
 protected:
  // A file-type code for the extra list entry. Because the format list is global and outlives each
  // test, SetUp adds the entry only when it is missing.
  static constexpr int kRowsCode = 1000;
  void SetUp() override {
    // Copies the whole TIFF entry so that TearDown restores it, even after a test swaps
    // WriteFunction (FailedFileSaveLeavesTheOldFile does this).
    TQXFileFormatInfo* tiff = QXFindFileFormat(ioTIFF);
    fSaved = *tiff;
    tiff->ReadFunction = &ReadRows;
    tiff->WriteFunction = &WriteRows;
    if (!QXFindFileFormat(kRowsCode))
      QXFileFormats().push_back({kRowsCode, "Test Rows", "QXTR", "qxtr", true, 0, &ReadRows, &WriteRows, nullptr});
    // The row counter, delay and resolution are process-wide, so each test starts from zero.
    gRowsDone = 0;
    gRowDelayUs = 0;
    gReaderDpi = 0;
    fDir = qxtest::ScratchDir("frontend");
  }
  void TearDown() override {
    *QXFindFileFormat(ioTIFF) = fSaved;
    // Removes the per-test scratch directory created in SetUp.
    std::filesystem::remove_all(fDir);
  }
  // Always uses seed 7, so row contents are predictable: byte i of the pixel data is 7 + i.
  std::string WriteRowsFile(const std::string& name, int w, int h, uint32_t pages = 1) {
    const auto p = fDir / name;
    qxtest::WriteFile(p, RowsFile(w, h, 7, pages));
    return p.string();
  }
  TQXFileFormatInfo fSaved{};
  std::filesystem::path fDir;
};

// Checks only a prefix of the list, using ASSERT_GE rather than equality, because the list may
// hold further entries, such as the one the fixture appends.
TEST(FormatList, BuiltInEntriesInOrder) {
  const int codes[] = {1, 2, 3, 4, 5, 21, 6, 7, 8, 28, 9, 10, 11, 12, 16, 13, 14, 17, 18, 19, 20, 24, 25, 27, 26, 29, 31, 32, 33, 34, 99};
  const auto& list = QXFileFormats();
  ASSERT_GE(list.size(), std::size(codes));
  for (size_t i = 0; i < std::size(codes); ++i) EXPECT_EQ(list[i].FileType, codes[i]) << i;
  EXPECT_EQ(list[0].FullName, "TIFF Image");
  EXPECT_EQ(list[0].Extensions, "TIF;TIFF;FAX;G3N;G3F;XIF");
  EXPECT_EQ(QXFindFileFormat(8)->FullName, "Portable Network Graphics");
  EXPECT_EQ(QXFindFileFormat(99)->SuitableExtension, "wic");
  // Extension matching ignores case and uses only the last path component: "dir.tif/none" has no
  // extension there and "x." has an empty one, so both give 0.
  EXPECT_EQ(QXFileTypeFromExtension("/a/b/scan.Tif"), 1);
  EXPECT_EQ(QXFileTypeFromExtension("x.jpeg"), 3);
  EXPECT_EQ(QXFileTypeFromExtension("x.png"), 8);
  EXPECT_EQ(QXFileTypeFromExtension("dir.tif/none"), 0);
  EXPECT_EQ(QXFileTypeFromExtension("x."), 0);
}

// Runs without the fixture, on the list as it stands. The QXTR bytes are not a TIFF, PNG or JPEG,
// so each of the four calls fails, and each still fires OnFinishWork, giving finished == 4.
TEST(FormatList, EntriesWhoseFormatIsNotBuiltYetFailCleanly) {
  TQuorvexIO io;
  io.GetQXBitmap()->Allocate(5, 4, qx24RGB);
  int finished = 0;
  io.OnFinishWork = [&](void*) { ++finished; };
  Bytes junk = RowsFile(2, 2, 1);
  qx::TQXMemoryStream in(junk.data(), junk.size());
  // TIFF loads return the page count on success and -1 on failure, and a failure also sets the
  // aborting flag.
  EXPECT_EQ(io.LoadFromStreamTIFF(in), -1);
  EXPECT_TRUE(io.GetAborting());
  EXPECT_FALSE(io.LoadFromStreamPNG(in));
  EXPECT_FALSE(io.LoadFromStreamJPEG(in));
  qx::TQXMemoryStream out;  // not a TIFF to insert into
  // For inserting into an empty stream, failure is reported as 0.
  EXPECT_EQ(io.InsertToStreamTIFF(out), 0);
  EXPECT_TRUE(io.GetAborting());
  EXPECT_EQ(io.GetQXBitmap()->GetWidth(), 5);  // untouched
  EXPECT_EQ(finished, 4);
  const auto dir = qxtest::ScratchDir("notbuilt");
  // The test expects the failed save to leave no file behind.
  EXPECT_FALSE(io.SaveToFile((dir / "a.bmp").string()));
  EXPECT_FALSE(std::filesystem::exists(dir / "a.bmp"));  // nothing half written
  std::filesystem::remove_all(dir);
}

TEST_F(FrontEnd, LoadFillsBitmapAndParams) {
  TQuorvexIO io;
  std::vector<int> progress;
  io.OnProgress = [&](void*, int per) { progress.push_back(per); };
  // A 6 × 4 file whose header claims 3 pages.
  const std::string file = WriteRowsFile("a.tif", 6, 4, 3);
  EXPECT_EQ(io.LoadFromFileTIFF(file), 3);
  EXPECT_FALSE(io.GetAborting());
  TQXBitmap& b = *io.GetQXBitmap();
  ASSERT_EQ(b.GetWidth(), 6);
  ASSERT_EQ(b.GetHeight(), 4);
  EXPECT_EQ(static_cast<uint8_t*>(b.GetScanLine(1))[0], static_cast<uint8_t>(7 + 18));
  // A fresh load leaves the bitmap unmodified.
  EXPECT_FALSE(b.GetModified());
  EXPECT_EQ(io.Params().FileType, 1);
  EXPECT_EQ(io.Params().FileName, file);
  EXPECT_EQ(io.Params().DpiX(), 300);  // the reader gave none: the default
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  gReaderDpi = 96;
  // The explicit code selects the fixture's extra entry, and Params records that code as FileType.
  EXPECT_TRUE(io.LoadFromFile(file, kRowsCode));
  EXPECT_EQ(io.Params().DpiX(), 96);
  EXPECT_EQ(io.Params().FileType, kRowsCode);
}

TEST_F(FrontEnd, FailedLoadLeavesBitmapAndParamsAsTheyWere) {
  TQuorvexIO io;
  ASSERT_EQ(io.LoadFromFileTIFF(WriteRowsFile("good.tif", 6, 4)), 1);
  io.Params().TIFF_PageName = "kept";
  Bytes cut = RowsFile(9, 9, 1);
  // The 9 × 9 file is 16 + 243 = 259 bytes, so half is 129. That leaves 113 bytes of rows: 4 full
  // rows of 27 bytes, so ReadRows fails on row 5 after allocating. The expected width of 6 shows
  // that this allocation does not replace the loaded image.
  cut.resize(cut.size() / 2);
  qx::TQXMemoryStream in(cut.data(), cut.size());
  EXPECT_EQ(io.LoadFromStreamTIFF(in), -1);
  EXPECT_TRUE(io.GetAborting());
  EXPECT_EQ(io.GetQXBitmap()->GetWidth(), 6);
  EXPECT_EQ(io.Params().TIFF_PageName, "kept");
  // The next load starts afresh.
  Bytes good = RowsFile(2, 2, 3);
  qx::TQXMemoryStream in2(good.data(), good.size());
  // A successful load clears the aborting flag left by the failed one.
  EXPECT_EQ(io.LoadFromStreamTIFF(in2), 1);
  EXPECT_FALSE(io.GetAborting());
}

TEST_F(FrontEnd, StreamHeadersFrameEachTIFF) {
  TQuorvexIO io;
  // With stream headers on, each TIFF save is framed by 12 bytes: "TIFF", four zero bytes, then
  // the payload length as LE32.
  io.SetStreamHeaders(true);
  io.GetQXBitmap()->Allocate(5, 3, qx24RGB);
  qx::TQXMemoryStream ms;
  ms.Write("lead", 4);
  ASSERT_TRUE(io.SaveToStreamTIFF(ms));
  // The position where the second frame's header begins.
  const int64_t second = ms.Position();
  io.GetQXBitmap()->Allocate(2, 7, qx24RGB);
  ASSERT_TRUE(io.SaveToStreamTIFF(ms));
  const Bytes bytes = ms.Bytes();
  ASSERT_EQ(std::memcmp(bytes.data() + 4, "TIFF\0\0\0\0", 8), 0);
  // The first payload length excludes the 4 lead bytes and the 12-byte header.
  EXPECT_EQ(qx::LoadLE32(bytes.data() + 12), static_cast<uint32_t>(second - 4 - 12));
  EXPECT_EQ(qx::LoadLE32(bytes.data() + second + 8), static_cast<uint32_t>(bytes.size() - second - 12));

  qx::TQXMemoryStream in(bytes.data(), bytes.size());
  in.Seek(4);
  // Loading reads exactly one frame and leaves the stream at the next header, so frames can be
  // read back to back.
  EXPECT_EQ(io.LoadFromStreamTIFF(in), 1);
  EXPECT_EQ(io.GetQXBitmap()->GetWidth(), 5);
  EXPECT_EQ(in.Position(), second);  // at the second header
  EXPECT_EQ(io.LoadFromStreamTIFF(in), 1);
  EXPECT_EQ(io.GetQXBitmap()->GetHeight(), 7);

  in.Seek(0);  // "lead" is no header
  // At offset 0 the stream holds "lead", not "TIFF", so the load fails.
  EXPECT_EQ(io.LoadFromStreamTIFF(in), -1);
  EXPECT_TRUE(io.GetAborting());
}

TEST_F(FrontEnd, FailedFileSaveLeavesTheOldFile) {
  const auto target = fDir / "keep.tif";
  qxtest::WriteFile(target, Bytes{'o', 'l', 'd'});
  // Swapped for this test only; TearDown restores the saved entry.
  QXFindFileFormat(ioTIFF)->WriteFunction = &FailingWrite;
  TQuorvexIO io;
  io.GetQXBitmap()->Allocate(4, 4, qx24RGB);
  EXPECT_FALSE(io.SaveToFileTIFF(target.string()));
  EXPECT_TRUE(io.GetAborting());
  // The file still holds "old", although FailingWrite produced 7 bytes.
  EXPECT_EQ(qxtest::ReadFile(target), (Bytes{'o', 'l', 'd'}));
  QXFindFileFormat(ioTIFF)->WriteFunction = &WriteRows;
  EXPECT_TRUE(io.SaveToFileTIFF(target.string()));
  // 16 header bytes plus 4 × 4 × 3 pixel bytes gives 64.
  EXPECT_EQ(qxtest::ReadFile(target).size(), 16u + 4 * 4 * 3);
}

TEST_F(FrontEnd, ViewWithoutBitmapIsMisuse) {
  TFakeView view;
  view.hasBitmap = false;
  TQuorvexIO io;
  io.SetAttachedQuorvex(&view);
  qx::TQXMemoryStream in;
  try {
    // The exception is expected no matter what the empty stream holds, because the view has no
    // bitmap to load into.
    io.LoadFromStreamTIFF(in);
    FAIL() << "no exception";
  } catch (const EQXException& e) {
    EXPECT_STREQ(e.what(), "Active layer does not contain bitmap");
  }
}

TEST_F(FrontEnd, ResolutionChangesReachTheView) {
  TFakeView view;
  TQuorvexIO io;
  io.SetAttachedQuorvex(&view);
  // Changing the resolution through Params notifies the attached view at once.
  io.Params().SetDpiX(72);
  EXPECT_EQ(view.dpiChanges, 1);
  ASSERT_EQ(io.LoadFromFileTIFF(WriteRowsFile("v.tif", 3, 2)), 1);
  // With a view attached, the load fills the view's bitmap, refreshes it and clears its modified
  // flag exactly once.
  EXPECT_EQ(view.bitmap.GetWidth(), 3);  // loads write into the view's bitmap
  EXPECT_GE(view.updates, 1);
  EXPECT_EQ(view.clears, 1);
}

TEST_F(FrontEnd, AsyncLoadReportsOnTheCallingThreadAndSwapsTheBitmapThere) {
  TFakeView view;
  TQuorvexIO io;
  io.SetAttachedQuorvex(&view);
  io.SetAsyncMode(true);
  std::vector<int> progress;
  bool finished = false;
  bool progressAfterFinish = false;
  io.OnProgress = [&](void*, int per) {
    EXPECT_EQ(std::this_thread::get_id(), view.ui);
    if (finished) progressAfterFinish = true;
    progress.push_back(per);
  };
  io.OnFinishWork = [&](void*) {
    EXPECT_EQ(std::this_thread::get_id(), view.ui);
    finished = true;
  };
  // 50 rows at 200 µs mean at least 10 ms of sleeping, so the load spans many pump rounds.
  gRowDelayUs = 200;
  const std::string file = WriteRowsFile("async.tif", 8, 50);
  // With a view and async mode on, the call returns -1 at once and the load continues on a worker.
  EXPECT_EQ(io.LoadFromFileTIFF(file), -1);  // handed to a worker
  // The result is not swapped in from the worker thread; only a posted task run by the pump
  // installs it.
  EXPECT_EQ(view.bitmap.GetWidth(), 3);      // nothing swapped behind our back
  ASSERT_TRUE(view.PumpUntil([&] { return finished; }));
  // Joins the worker. PumpAll then runs anything it posted after the finish message.
  io.WaitThreads(false);
  view.PumpAll();
  EXPECT_EQ(io.ThreadsCount(), 0);
  EXPECT_EQ(view.bitmap.GetWidth(), 8);
  EXPECT_EQ(view.bitmap.GetHeight(), 50);
  EXPECT_EQ(io.Params().FileName, file);
  // No progress may be reported after the finish.
  EXPECT_FALSE(progressAfterFinish);
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
  // The image arrived before the finish message.
  auto upd = std::find(view.messages.begin(), view.messages.end(), QXWM_IOUPDATE);
  auto fin = std::find(view.messages.begin(), view.messages.end(), QXWM_IOFINISHWORK);
  EXPECT_LT(upd, fin);
}

TEST_F(FrontEnd, AbortStopsAnAsyncLoadWithinOneRow) {
  TFakeView view;
  TQuorvexIO io;
  io.SetAttachedQuorvex(&view);
  io.SetAsyncMode(true);
  gRowDelayUs = 1000;
  // Unaborted, 3000 rows at 1 ms each would take at least 3 s.
  EXPECT_EQ(io.LoadFromFileTIFF(WriteRowsFile("slow.tif", 4, 3000)), -1);
  while (gRowsDone.load() < 5) std::this_thread::sleep_for(1ms);
  io.SetAborting(true);
  const int atAbort = gRowsDone.load();
  io.WaitThreads(false);
  // ReadRows checks the flag before each row, so only the row in progress may complete after the
  // abort.
  EXPECT_LE(gRowsDone.load(), atAbort + 1);
  view.PumpAll();
  // The aborted load leaves the view's 3 × 3 bitmap in place.
  EXPECT_EQ(view.bitmap.GetWidth(), 3);  // an aborted load changes nothing
  EXPECT_TRUE(io.GetAborting());
}

TEST_F(FrontEnd, DestructionDuringAnAsyncLoadJoinsCleanly) {
  TFakeView view;
  gRowDelayUs = 1000;
  const std::string file = WriteRowsFile("slow2.tif", 4, 3000);
  {
    TQuorvexIO io;
    io.SetAttachedQuorvex(&view);
    io.SetAsyncMode(true);
    io.OnProgress = [](void*, int) {};
    io.OnFinishWork = [](void*) {};
    EXPECT_EQ(io.LoadFromFileTIFF(file), -1);
    while (gRowsDone.load() < 3) std::this_thread::sleep_for(1ms);
  }
  // Read after the destructor has run.
  const int rows = gRowsDone.load();
  // Fewer than 3000 rows means the destructor stopped the worker rather than waiting for it to
  // finish.
  EXPECT_LT(rows, 3000);
  std::this_thread::sleep_for(5ms);
  // An unchanged count after 5 ms shows that no thread is still reading rows.
  EXPECT_EQ(gRowsDone.load(), rows);  // the worker is gone
  // Tasks queued before destruction refer to the destroyed object. The test expects running them
  // to leave the view alone.
  view.PumpAll();                     // posts from before the end do nothing now
  EXPECT_EQ(view.bitmap.GetWidth(), 3);
}

TEST_F(FrontEnd, SuspendPausesWorkersUntilResumed) {
  TFakeView view;
  TQuorvexIO io;
  io.SetAttachedQuorvex(&view);
  io.SetAsyncMode(true);
  gRowDelayUs = 300;
  EXPECT_EQ(io.LoadFromFileTIFF(WriteRowsFile("pause.tif", 4, 400)), -1);
  while (gRowsDone.load() < 5) std::this_thread::sleep_for(1ms);
  io.SuspendThreads();
  // Read right after SuspendThreads returns. The unchanged count 20 ms later shows the worker is
  // already paused by then.
  const int paused = gRowsDone.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(gRowsDone.load(), paused);
  io.ResumeThreads();
  io.WaitThreads(false);
  // After resuming, every one of the 400 rows is read.
  EXPECT_EQ(gRowsDone.load(), 400);
  view.PumpAll();
  EXPECT_EQ(view.bitmap.GetHeight(), 400);
}

TEST_F(FrontEnd, AsyncModeWithAnOwnBitmapRunsInline) {
  TQuorvexIO io;
  io.SetAsyncMode(true);
  // Without a view, async mode loads inline: the page count (2) is returned and no thread is left.
  EXPECT_EQ(io.LoadFromFileTIFF(WriteRowsFile("inline.tif", 3, 3, 2)), 2);
  EXPECT_EQ(io.ThreadsCount(), 0);
}

TEST_F(FrontEnd, AsyncSaveWritesASnapshot) {
  TFakeView view;
  view.bitmap.Allocate(6, 5, qx24RGB);
  TQuorvexIO io;
  io.SetAttachedQuorvex(&view);
  io.SetAsyncMode(true);
  const auto target = fDir / "snap.tif";
  // False here means the save was handed to a worker, not that it failed.
  EXPECT_FALSE(io.SaveToFileTIFF(target.string()));  // handed to a worker
  // Reallocating the view's bitmap right after the call still yields a 6 × 5 file (16 + 90 = 106
  // bytes), so the save works on an image taken at the call.
  view.bitmap.Allocate(1, 1, qx24RGB);                // the user goes on
  io.WaitThreads(false);
  view.PumpAll();
  EXPECT_FALSE(io.GetAborting());
  EXPECT_EQ(qxtest::ReadFile(target).size(), 16u + 6 * 5 * 3);
  EXPECT_EQ(io.Params().FileName, target.string());
}

}  // namespace

namespace {

TEST(FrontEndTIFF, PagesOfALibtiffFileLoadByIndex) {
  const auto dir = qxtest::ScratchDir("frontend_tiff");
  const int sizes[3][2] = {{5, 4}, {7, 3}, {2, 6}};
  std::string pages;
  for (int i = 0; i < 3; ++i) {
    const auto raw = dir / ("p" + std::to_string(i) + ".raw");
    const auto tif = dir / ("p" + std::to_string(i) + ".tif");
    // Each page is written by the external oracle tool from raw photo-like samples. tiffcp then
    // joins the three pages into one file.
    qxtest::WriteFile(raw, qxtest::PhotoLike(sizes[i][0], sizes[i][1], 3, static_cast<uint32_t>(i)));
    ASSERT_EQ(qxtest::Shell(qxtest::Oracle() + " write " + qxtest::Q(raw) + " " + qxtest::Q(tif) + " " +
                            std::to_string(sizes[i][0]) + " " + std::to_string(sizes[i][1]) + " 8 3 2 1 " +
                            std::to_string(sizes[i][1])), 0);
    pages += " " + qxtest::Q(tif);
  }
  const auto multi = dir / "three.bin";  // no TIFF extension: found by content
  ASSERT_EQ(qxtest::Shell(qxtest::Tiffcp() + pages + " " + qxtest::Q(multi)), 0);

  TQuorvexIO io;
  // The default index of 0 loads the first page (5 wide), and the result is the file's page count,
  // 3.
  EXPECT_EQ(io.LoadFromFileTIFF(multi.string()), 3);
  EXPECT_EQ(io.GetQXBitmap()->GetWidth(), 5);
  // TIFF_ImageIndex selects the page: index 2 is the 2 × 6 page.
  io.Params().TIFF_ImageIndex = 2;
  EXPECT_EQ(io.LoadFromFileTIFF(multi.string()), 3);
  EXPECT_EQ(io.GetQXBitmap()->GetWidth(), 2);
  EXPECT_EQ(io.GetQXBitmap()->GetHeight(), 6);
  EXPECT_EQ(io.Params().FileType, ioTIFF);

  io.Params().TIFF_ImageIndex = 1;
  // LoadFromFile without a type code detects TIFF from content and honours the page index.
  EXPECT_TRUE(io.LoadFromFile(multi.string()));
  EXPECT_EQ(io.GetQXBitmap()->GetWidth(), 7);

  // The same file behind a stream header, after other bytes.
  const Bytes file = qxtest::ReadFile(multi);
  qx::TQXMemoryStream ms;
  ms.Write("xyz", 3);
  // A 12-byte frame header built by hand: "TIFF", four zero bytes, then the file length as LE32.
  uint8_t h[12] = {'T', 'I', 'F', 'F', 0, 0, 0, 0};
  qx::StoreLE32(h + 8, static_cast<uint32_t>(file.size()));
  ms.Write(h, 12);
  ms.Write(file.data(), file.size());
  ms.Write("tail", 4);
  // Starts at the header, past the 3 leading bytes.
  ms.Seek(3);
  io.SetStreamHeaders(true);
  io.Params().TIFF_ImageIndex = 0;
  EXPECT_EQ(io.LoadFromStreamTIFF(ms), 3);
  EXPECT_EQ(io.GetQXBitmap()->GetWidth(), 5);
  // The load stops right after the framed file, leaving the "tail" bytes unread.
  EXPECT_EQ(ms.Position(), static_cast<int64_t>(3 + 12 + file.size()));

  // A page beyond the chain fails and leaves the image alone.
  io.SetStreamHeaders(false);
  io.Params().TIFF_ImageIndex = 7;
  // Index 7 is beyond the 3 pages, so the load fails and the 5-wide image from the previous load
  // stays.
  EXPECT_EQ(io.LoadFromFileTIFF(multi.string()), -1);
  EXPECT_EQ(io.GetQXBitmap()->GetWidth(), 5);
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Every failed load says why, in words that tell one damage from another,
// and the next successful load clears the reason.
TEST(FrontEndReasons, DamagedInputsGiveDistinctReasons) {
  using qxtest::BuildTiff;
  using qxtest::TPage;
  const auto dir = qxtest::ScratchDir("frontend_reasons");
  // Writes the bytes into the scratch directory and returns the file's path.
  auto file = [&](const std::string& name, const Bytes& bytes) {
    qxtest::WriteFile(dir / name, bytes);
    return (dir / name).string();
  };
  TPage gray;  // 4 x 2 gray, one strip
  gray.Width = 4;
  gray.Height = 2;
  gray.Blocks = {Bytes(8, 0x80)};
  TPage lzw = gray;  // a clear code, then code 300, which no table holds yet
  lzw.Compression = 5;
  lzw.Blocks = {{0x80, 0x4B, 0x00}};
  TPage deflate = gray;
  deflate.Compression = 8;
  deflate.Blocks = {{0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF}};
  TPage zstd = gray;
  zstd.Compression = 50000;
  TPage huge = gray;
  // 2000000 × 2000000 is 4 × 10^12 pixels.
  huge.Width = huge.Height = 2000000;
  // The directory comes last: cutting the file loses it, or part of it.
  const Bytes whole = BuildTiff(gray);
  // The expected reasons show that 12 bytes end before the directory and 30 bytes end inside it.
  const Bytes cut(whole.begin(), whole.begin() + 12), cutInside(whole.begin(), whole.begin() + 30);
  Bytes png;
  {
    TQuorvexIO io;
    io.GetQXBitmap()->Allocate(3, 3, qx24RGB);
    qx::TQXMemoryStream s;
    ASSERT_TRUE(io.SaveToStreamPNG(s));
    png = s.Bytes();
    png[20] ^= 0x01;  // a bit of IHDR's width: its checksum no longer holds
  }
  // A directory with a TIFF name, so opening it fails with the system's reason.
  std::filesystem::create_directories(dir / "folder.tif");

  struct Case {
    std::string what, path, reason;
    // Only the "no such page" case sets this; every other case loads page 0.
    int page = 0;
  };
  const Case cases[] = {
      {"missing", (dir / "missing.tif").string(), "no such file or directory"},
      {"folder", (dir / "folder.tif").string(), "is a directory"},
      {"empty", file("empty.tif", {}), "the file is empty"},
      {"not an image", file("notes.txt", Bytes(40, 'x')), "not a TIFF, JPEG, BMP or PNG file"},
      {"TIFF cut short", file("cut.tif", cut), "the first directory lies past the end of the file"},
      {"TIFF cut inside its directory", file("cut2.tif", cutInside), "the directory of page 0 is cut short"},
      {"no such page", file("one.tif", BuildTiff(gray)), "page 3 does not exist (the file has 1 page)", 3},
      {"corrupt LZW", file("lzw.tif", BuildTiff(lzw)), "LZW code out of range in strip 0"},
      {"corrupt deflate", file("zip.tif", BuildTiff(deflate)), "deflate data is corrupt in strip 0"},
      {"unknown compression", file("zstd.tif", BuildTiff(zstd)), "Zstandard compression 50000 is not supported"},
      {"huge", file("huge.tif", BuildTiff(huge)), "2000000 x 2000000 pixels exceed the memory limit"},
      {"damaged PNG", file("bad.png", png), "IHDR: CRC error"},
      {"damaged JPEG", file("bad.jpg", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02, 0xFF, 0xD9}), "bogus marker length"},
  };
  // Collects each reason. Its size must equal the number of cases, so no two damages share
  // wording.
  std::set<std::string> seen;
  TQuorvexIO io;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    io.Params().TIFF_ImageIndex = c.page;
    // Starts true, so the check below passes only if the load returned false or threw.
    bool loaded = true;
    try {
      loaded = io.LoadFromFile(c.path);
    } catch (const EQXException& e) {
      // Files that cannot be opened raise, saying why.
      loaded = false;
      // Files that cannot be opened raise "Cannot open file <path>: <reason>", with the same
      // reason stored in LastError.
      EXPECT_EQ(std::string(e.what()), "Cannot open file " + c.path + ": " + c.reason);
    }
    EXPECT_FALSE(loaded);
    EXPECT_EQ(io.LastError(), c.reason);
    seen.insert(io.LastError());
  }
  EXPECT_EQ(seen.size(), std::size(cases));
  io.Params().TIFF_ImageIndex = 0;
  // A successful load clears the reason left by the last failure.
  EXPECT_TRUE(io.LoadFromFile((dir / "one.tif").string()));
  EXPECT_EQ(io.LastError(), "");
  std::filesystem::remove_all(dir);
}

// A failed save says why too: the system's words when the file cannot be
// created, a short write when the stream takes less than it is given.
TEST(FrontEndReasons, FailedSavesSayWhy) {
  TQuorvexIO io;
  // The test expects this 64 × 64 image to overrun the 100-byte LimitedStream in each of the three
  // formats.
  io.GetQXBitmap()->Allocate(64, 64, qx24RGB);
  const auto dir = qxtest::ScratchDir("frontend_save_reasons");
  // The parent directories do not exist, so creating the file raises, and LastError keeps the
  // system's wording.
  EXPECT_THROW(io.SaveToFile((dir / "no" / "such" / "o.tif").string()), EQXException);
  EXPECT_EQ(io.LastError(), "no such file or directory");
  for (int format : {ioTIFF, ioPNG, ioJPEG}) {
    SCOPED_TRACE(format);
    pjtest::LimitedStream s(100);
    EXPECT_FALSE(io.SaveToStream(s, format));
    EXPECT_EQ(io.LastError(), "short write");
  }
  qx::TQXMemoryStream ok;
  // A save that succeeds clears the "short write" reason left by the failures.
  EXPECT_TRUE(io.SaveToStream(ok, ioTIFF));
  EXPECT_EQ(io.LastError(), "");
  std::filesystem::remove_all(dir);
}

}  // namespace
