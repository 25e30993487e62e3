// A save that fails part way must leave the user's file exactly as it was
// and no temporary file behind. The faults are injected into the system
// calls that put the temporary file on disk (pwrite, fsync, rename), so the
// whole real path is exercised: the writer, the front end, the temporary
// file and its rename. The interposed calls pass straight through unless a
// test arms them, and then only touch temporary files in the test's folder.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "io/quorvex_io.h"
#include "tests/io/tiff/tiff_test_util.h"
#include "bitmap/bitmap.h"

namespace {

enum class TFault {
  Error,     // the call fails once (EIO); later calls succeed
  DiskFull,  // the call writes half and every later write fails (ENOSPC)
};

struct TInjector {
  bool Armed = false;
  std::string Folder;  // only temporary files in here are faulted
  int FailAt = -1;     // index of the faulted call among pwrite, fsync, rename
  TFault Mode = TFault::Error;
  int Calls = 0;       // calls seen on temporary files while armed
  bool Full = false;
};
TInjector gInj;

bool IsTempFile(const std::string& path) {
  return path.rfind(gInj.Folder + "/", 0) == 0 && path.size() > 4 && path.compare(path.size() - 4, 4, ".tmp") == 0;
}

// A temporary file that has no name yet (O_TMPFILE) shows in /proc as
// "FOLDER/#INODE (deleted)".
bool IsUnnamedTempFile(const std::string& path) {
  const std::string tail = " (deleted)";
  return path.rfind(gInj.Folder + "/#", 0) == 0 && path.size() > tail.size() &&
         path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
}

bool TargetsFd(int fd) {
  if (!gInj.Armed) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[4096];
  const ssize_t n = readlink(link, buf, sizeof buf - 1);
  if (n <= 0) return false;
  const std::string path(buf, size_t(n));
  return IsTempFile(path) || IsUnnamedTempFile(path);
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t pos) {
  static const auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (TargetsFd(fd)) {
    const int index = gInj.Calls++;
    if (gInj.Full) {
      errno = ENOSPC;
      return -1;
    }
    if (index == gInj.FailAt) {
      if (gInj.Mode == TFault::Error) {
        errno = EIO;
        return -1;
      }
      gInj.Full = true;
      return n > 1 ? real(fd, buf, n / 2, pos) : (errno = ENOSPC, -1);
    }
  }
  return real(fd, buf, n, pos);
}

extern "C" int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  if (TargetsFd(fd)) {
    const int index = gInj.Calls++;
    if (index == gInj.FailAt || gInj.Full) {
      errno = EIO;
      return -1;
    }
  }
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real = Next<int (*)(const char*, const char*)>("rename");
  if (gInj.Armed && IsTempFile(from)) {
    const int index = gInj.Calls++;
    if (index == gInj.FailAt) {
      errno = EXDEV;
      return -1;
    }
  }
  return real(from, to);
}

namespace {

using Bytes = std::vector<uint8_t>;
using TC = TIOTIFFCompression;

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

void FillNoise(TQXBitmap& b, int w, int h, int seed) {
  ASSERT_TRUE(b.Allocate(w, h, qx24RGB));
  uint32_t v = 2463534242u + uint32_t(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < 3 * w; ++x) {
      v ^= v << 13;
      v ^= v >> 17;
      v ^= v << 5;
      row[x] = uint8_t(v);
    }
  }
}

struct TArm {
  TArm(const std::string& folder, int failAt, TFault mode) {
    gInj = TInjector{};
    gInj.Folder = folder;
    gInj.FailAt = failAt;
    gInj.Mode = mode;
    gInj.Armed = true;
  }
  ~TArm() { gInj.Armed = false; }
};

// One operation on the file: a whole-page save or a page insert.
struct TOp {
  const char* Name;
  bool Insert;
};

TEST(TIFFWriterFaults, AFailedWriteAtAnyPointLeavesTheOldFileAndNoTemporaryFile) {
  qxtest::TempDir dir;
  const std::string file = dir.File("keep.tif");
  {
    TQuorvexIO first;
    FillNoise(*first.GetQXBitmap(), 40, 30, 1);
    ASSERT_TRUE(first.SaveToFileTIFF(file));
  }
  const Bytes before = qxtest::ReadBytes(file);

  for (const TOp op : {TOp{"save", false}, TOp{"insert", true}}) {
    // About 0.4 MB of rows: the temporary file reaches the disk in several writes.
    TQuorvexIO io;
    FillNoise(*io.GetQXBitmap(), 300, 150, 2);
    io.Params().TIFF_Compression = TC::ioTIFF_PACKBITS;
    io.Params().TIFF_ImageIndex = 0;
    auto run = [&] { return op.Insert ? io.InsertToFileTIFF(file) > 0 : io.SaveToFileTIFF(file); };

    // A clean run on a copy counts the calls that reach the temporary file.
    const std::string copy = dir.File("copy.tif");
    qxtest::WriteBytes(copy, before);
    int calls = 0;
    {
      TArm arm(dir.Path(), -1, TFault::Error);
      ASSERT_TRUE(op.Insert ? io.InsertToFileTIFF(copy) == 2 : io.SaveToFileTIFF(copy));
      calls = gInj.Calls;
    }
    std::filesystem::remove(copy);
    ASSERT_GE(calls, 5) << op.Name << ": too few writes to exercise";  // pwrites, fsync, rename

    for (const TFault mode : {TFault::Error, TFault::DiskFull}) {
      for (int k = 0; k < calls; ++k) {
        SCOPED_TRACE(std::string(op.Name) + (mode == TFault::Error ? " error" : " disk full") + " at call " +
                     std::to_string(k) + " of " + std::to_string(calls));
        bool ok;
        {
          TArm arm(dir.Path(), k, mode);
          ok = run();
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(qxtest::ReadBytes(file) == before) << "the old file changed";
        EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"keep.tif"});
      }
    }
    // Unfaulted, the same operation goes through.
    ASSERT_TRUE(run());
    EXPECT_FALSE(qxtest::ReadBytes(file) == before);
    qxtest::WriteBytes(file, before);
  }
}

}  // namespace
