// qxtool on damaged and hostile files, and stopped half way through a save,
// run as users run it: the Release program as a child process, its peak
// memory taken from the kernel's accounting of that child (wait4, the
// figure getrusage(RUSAGE_CHILDREN) gathers) by a small launcher.
// Address-space limits cannot stand in for this in the sanitizer build,
// whose shadow memory alone exceeds them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "io/quorvex_io.h"
#include "bitmap/bitmap.h"
#include "tests/io/tiff/damaged_files.h"
#include "tests/io/tiff/tiff_test_util.h"

extern char** environ;

namespace {

struct TChild {
  pid_t Pid = -1;
  std::string ErrPath;
};

struct TEnd {
  bool Exited = false;
  int Code = -1;
  int Signal = 0;
  long PeakKiB = 0;  // the child's maximum resident set
  std::string Err;
};

TChild Start(const std::vector<std::string>& args, const std::string& errPath) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  TChild c;
  c.ErrPath = errPath;
  if (posix_spawn(&c.Pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) c.Pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return c;
}

TEnd Wait(const TChild& c) {
  TEnd e;
  int status = 0;
  struct rusage ru {};
  if (wait4(c.Pid, &status, 0, &ru) != c.Pid) return e;
  e.Exited = WIFEXITED(status);
  e.Code = e.Exited ? WEXITSTATUS(status) : -1;
  e.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  e.PeakKiB = ru.ru_maxrss;
  std::ifstream in(c.ErrPath);
  e.Err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::filesystem::remove(c.ErrPath);
  return e;
}

TEnd RunToEnd(const std::vector<std::string>& args, const std::string& errPath) {
  const TChild c = Start(args, errPath);
  if (c.Pid < 0) {
    ADD_FAILURE() << "cannot start " << args[0];
    return {};
  }
  return Wait(c);
}

// Runs the Release program through the launcher that takes its peak.
TEnd Measured(std::vector<std::string> args, const std::string& scratch) {
  const std::string report = scratch + ".peak";
  args.insert(args.begin(), {QX_PEAK_RSS, report, QX_RELEASE_QXTOOL});
  TEnd e = RunToEnd(args, scratch + ".err");
  std::ifstream in(report);
  if (!(in >> e.PeakKiB)) ADD_FAILURE() << "no peak reported";
  std::filesystem::remove(report);
  return e;
}

constexpr long kPeakLimitKiB = 64 * 1024;

TEST(QxtoolDamaged, DamagedFilesFailWithTheirReasonInLittleMemory) {
  qxtest::TempDir dir;
  const std::string out = dir.File("out.tif");
  // The program itself, on a sound file of the same kind: what any run costs.
  {
    qxtest::TPage p;
    p.Width = p.Height = 64;
    p.Blocks = {qxtest::Ramp8(64 * 64)};
    qxtest::WriteBytes(dir.File("sound.tif"), qxtest::BuildTiff(p));
    const TEnd e = Measured({"convert", dir.File("sound.tif"), out}, dir.File("run"));
    ASSERT_EQ(e.Code, 0) << e.Err;
    std::printf("  %-40s exit 0, peak %6.1f MiB\n", "sound 64 x 64 page", double(e.PeakKiB) / 1024);
    std::filesystem::remove(out);
  }
  for (const auto& f : qxtest::DamagedFiles()) {
    SCOPED_TRACE(f.Name);
    const std::string in = dir.File("damaged.tif");
    qxtest::WriteBytes(in, f.Bytes);
    const TEnd e = Measured({"convert", in, out}, dir.File("run"));
    EXPECT_EQ(e.Code, 1);
    EXPECT_NE(e.Err.find("qxtool: cannot read " + in + ": "), std::string::npos) << e.Err;
    EXPECT_NE(e.Err.find(f.Reason), std::string::npos) << e.Err;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_LT(e.PeakKiB, kPeakLimitKiB);
    std::printf("  %-40s exit %d, peak %6.1f MiB, %zu bytes\n", f.Name.c_str(), e.Code, double(e.PeakKiB) / 1024,
                f.Bytes.size());
  }
}

// A page decoded only in part is no success: the program says it is damaged
// and writes nothing.
TEST(QxtoolDamaged, APageDecodedOnlyInPartIsReportedDamaged) {
  qxtest::TempDir dir;
  qxtest::TPage p;  // 8 x 8 JPEG images in the 16 x 16 tiles of a 20 x 12 page
  p.Width = 20;
  p.Height = 12;
  p.Samples = 3;
  p.Photometric = 6;
  p.Compression = 7;
  p.TileWidth = p.TileLength = 16;
  p.Blocks = {qxtest::JpegOf(8, 8), qxtest::JpegOf(8, 8)};
  const std::string in = dir.File("part.tif"), out = dir.File("out.png");
  qxtest::WriteBytes(in, qxtest::BuildTiff(p));
  for (const char* tool : {QX_RELEASE_QXTOOL, QX_QXTOOL}) {
    SCOPED_TRACE(tool);
    const TEnd e = RunToEnd({tool, "convert", in, out}, dir.File("err"));
    EXPECT_EQ(e.Code, 1);
    EXPECT_NE(e.Err.find("qxtool: " + in + " is damaged: "), std::string::npos) << e.Err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// The paths of the files the process has open in `dir`.
std::vector<std::string> OpenIn(pid_t pid, const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind(dir + "/", 0) == 0) found.push_back(target);
  }
  return found;
}

// A save of a large image stopped by SIGTERM or SIGKILL half way leaves the
// old file as it was and nothing else in its folder.
TEST(QxtoolDamaged, ASaveStoppedHalfWayLeavesTheOldFileAndNoTemporaryFile) {
  qxtest::TempDir dir;
  const std::string big = dir.File("big.tif"), out = dir.File("out.tif");
  {
    TQuorvexIO io;
    TQXBitmap& b = *io.GetQXBitmap();
    const int w = 4000, h = 4000;  // 48 MB of noise: seconds of deflate
    ASSERT_TRUE(b.Allocate(w, h, qx24RGB));
    uint32_t v = 2463534242u;
    for (int y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
      for (int x = 0; x < 3 * w; ++x) {
        v ^= v << 13;
        v ^= v >> 17;
        v ^= v << 5;
        row[x] = uint8_t(v);
      }
    }
    ASSERT_TRUE(io.SaveToFileTIFF(big));
  }
  const std::vector<uint8_t> old = {'t', 'h', 'e', ' ', 'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    qxtest::WriteBytes(out, old);
    const TChild c = Start({QX_RELEASE_QXTOOL, "convert", big, out, "--compression", "deflate"}, "/dev/null");
    ASSERT_GT(c.Pid, 0);
    // Stop it once it writes the new file: an open file in the folder other
    // than the two it reads and replaces.
    bool saving = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!saving && std::chrono::steady_clock::now() < until) {
      for (const auto& p : OpenIn(c.Pid, dir.Path()))
        if (p != big && p != out) saving = true;
      if (!saving) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(saving) << "the save was never seen under way";
    kill(c.Pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(c.Pid, &status, 0), c.Pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "the save ended before the signal";
    EXPECT_EQ(qxtest::ReadBytes(out), old);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.tif", "out.tif"}));
  }
}

}  // namespace
