#include "tools/qxtool_atomic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::string Reason(int err) { return std::strerror(err); }

}  // namespace

std::string QXToolWriteAtomically(const std::string& out,
                                  const std::function<bool(const std::string& tmp, std::string& why)>& write) {
  // The temporary lives in the output's folder: a rename across file systems
  // would not be atomic. mkstemp makes its name unique among processes.
  const size_t slash = out.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : out.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
  std::string pattern = dir + "." + base + ".qxtmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return Reason(errno);
  // mkstemp makes the file private; the output gets the permissions any new
  // file would.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  const std::string tmp(name.data());
  std::string why;
  bool ok = false;
  try {
    ok = write(tmp, why);
  } catch (...) {
    std::remove(tmp.c_str());
    throw;
  }
  if (!ok) {
    std::remove(tmp.c_str());
    return why.empty() ? "the output could not be written" : why;
  }
  if (std::rename(tmp.c_str(), out.c_str()) != 0) {
    const int err = errno;
    std::remove(tmp.c_str());
    return Reason(err);
  }
  return "";
}
