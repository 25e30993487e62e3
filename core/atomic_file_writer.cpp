// The writer that replaces a file only once its new bytes are complete. See
// TQXAtomicFileWriter in core/stream.h for what it promises.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

#include "core/stream.h"

namespace qx {

namespace {

std::atomic<bool> gUnnamedAllowed{true};

// Named temporary files that a terminating signal must remove. The handler
// only reads this table and calls unlink, both safe in a signal handler: a
// slot's path is written before the slot is armed and left alone until it
// is disarmed.
constexpr int kSlots = 64;
struct TSlot {
  std::atomic<bool> Claimed{false};
  std::atomic<bool> Armed{false};
  char Path[PATH_MAX];
};
TSlot gSlots[kSlots];

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction gPrevious[3];
std::mutex gInstallLock;

int SignalIndex(int sig) {
  for (int i = 0; i < 3; ++i)
    if (kSignals[i] == sig) return i;
  return -1;
}

void OnTerminate(int sig) {
  const int saved = errno;
  for (TSlot& s : gSlots)
    if (s.Armed.load(std::memory_order_acquire)) ::unlink(s.Path);
  // Then whatever the process did before: its own handler, or the default
  // end, as if this handler had never been there.
  const int i = SignalIndex(sig);
  if (i >= 0) ::sigaction(sig, &gPrevious[i], nullptr);
  errno = saved;
  ::raise(sig);
}

// Puts the handler in front of what the process had, each time a named file
// is made: the process may have set its own handler since. A signal the
// process ignores stays ignored.
void InstallHandler() {
  std::lock_guard<std::mutex> l(gInstallLock);
  for (int i = 0; i < 3; ++i) {
    struct sigaction current {};
    if (::sigaction(kSignals[i], nullptr, &current) != 0) continue;
    if (current.sa_handler == &OnTerminate) continue;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    gPrevious[i] = current;
    struct sigaction ours {};
    ours.sa_handler = &OnTerminate;
    sigemptyset(&ours.sa_mask);
    for (int s : kSignals) sigaddset(&ours.sa_mask, s);
    ours.sa_flags = SA_RESTART;
    ::sigaction(kSignals[i], &ours, nullptr);
  }
}

int Arm(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  InstallHandler();
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!gSlots[i].Claimed.compare_exchange_strong(expected, true)) continue;
    std::memcpy(gSlots[i].Path, path.c_str(), path.size() + 1);
    gSlots[i].Armed.store(true, std::memory_order_release);
    return i;
  }
  return -1;  // more saves at once than slots: this one goes unguarded
}

void Disarm(int& slot) {
  if (slot < 0) return;
  gSlots[slot].Armed.store(false, std::memory_order_release);
  gSlots[slot].Claimed.store(false);
  slot = -1;
}

// Holds the terminating signals back for a few system calls, so that a
// temporary file is never named without being guarded or renamed.
class TSignalsHeld {
 public:
  TSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &fOld);
  }
  ~TSignalsHeld() { pthread_sigmask(SIG_SETMASK, &fOld, nullptr); }

 private:
  sigset_t fOld;
};

mode_t NewFileMode() {
  // A new file gets the usual permissions, not a temporary file's 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void SplitPath(const std::string& path, std::string& dir, std::string& base) {
  dir = ".";
  base = path;
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
}

std::string Joined(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

void SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // the rename itself on disk; a refusal changes nothing
  ::close(fd);
}

}  // namespace

std::string QXFollowSymlinks(const std::string& path) {
  std::string p = path;
  // As many links as the system itself follows before it gives up.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return p;
    target.resize(static_cast<size_t>(n));
    if (target[0] == '/') {
      p = target;
    } else {
      std::string dir, base;
      SplitPath(p, dir, base);
      p = Joined(dir, target);
    }
  }
  return p;
}

void TQXAtomicFileWriter::SetUnnamedTemporaries(bool allowed) { gUnnamedAllowed.store(allowed); }

TQXAtomicFileWriter::TQXAtomicFileWriter(std::string targetPath) : fTarget(std::move(targetPath)) {
  fFinal = QXFollowSymlinks(fTarget);
  std::string dir, base;
  SplitPath(fFinal, dir, base);
  if (gUnnamedAllowed.load() && OpenUnnamed(dir)) return;
  OpenNamed(dir, base);
}

bool TQXAtomicFileWriter::OpenUnnamed(const std::string& dir) {
#ifdef O_TMPFILE
  // Linking it into place later goes through /proc.
  if (::access("/proc/self/fd", X_OK) != 0) return false;
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;  // a file system without unnamed files: the named way
  return fStream.Adopt(fd, TQXFileMode::ReadWrite);
#else
  (void)dir;
  return false;
#endif
}

bool TQXAtomicFileWriter::OpenNamed(const std::string& dir, const std::string& base) {
  TSignalsHeld held;
  const int fd = CreateTempFile(dir, "." + base + ".", ".tmp", fTempPath);
  if (fd < 0) return false;
  fSlot = Arm(fTempPath);
  return fStream.Adopt(fd, TQXFileMode::ReadWrite);
}

// Gives the complete unnamed file a name of its own in the folder (a link
// cannot replace an existing name; the rename that follows does).
bool TQXAtomicFileWriter::LinkUnnamed(const std::string& dir, const std::string& base) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fStream.Handle());
  std::random_device rd;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "." + base + ".";
    for (int i = 0; i < 6; ++i) name += kLetters[rd() % (sizeof kLetters - 1)];
    name += ".tmp";
    const std::string path = Joined(dir, name);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      fTempPath = path;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

TQXAtomicFileWriter::~TQXAtomicFileWriter() {
  if (!fDone) Abandon();
}

void TQXAtomicFileWriter::Forget() {
  Disarm(fSlot);
  fTempPath.clear();
}

void TQXAtomicFileWriter::Abandon() {
  if (fDone) return;
  fDone = true;
  fStream.Close();  // an unnamed file ends here
  if (!fTempPath.empty()) ::unlink(fTempPath.c_str());
  Forget();
}

bool TQXAtomicFileWriter::Commit() {
  if (fDone || !fStream.IsOpen()) return false;
  bool ok = !fStream.Failed() && fStream.Sync();
  struct stat st;
  const mode_t mode = ::stat(fFinal.c_str(), &st) == 0 ? (st.st_mode & 07777) : NewFileMode();
  if (ok) ::fchmod(fStream.Handle(), mode);
  std::string dir, base;
  SplitPath(fFinal, dir, base);
  const bool unnamed = fTempPath.empty();
  {
    // From the moment the file has a name until it is in place, a
    // terminating signal waits: either nothing or the complete file is
    // there when the process ends.
    TSignalsHeld held;
    if (ok && unnamed) ok = LinkUnnamed(dir, base);
    if (ok) ok = ::rename(fTempPath.c_str(), fFinal.c_str()) == 0;
    const int renameErrno = errno;
    if (!ok && !fTempPath.empty()) ::unlink(fTempPath.c_str());
    Forget();
    errno = renameErrno;
  }
  const int failure = errno;
  ok = fStream.Close() && ok;
  fDone = true;
  if (ok) SyncFolder(dir);
  errno = failure;
  return ok;
}

}  // namespace qx
