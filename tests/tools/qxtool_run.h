// Runs the command-line program as a user would, from a shell, and keeps
// what it said on each stream and how it ended.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qxtest {

struct TRun {
  int code = -1;  // exit code, or -1 when it did not exit normally
  std::string out, err;
};

inline TRun Qxtool(const std::string& args) {
  const std::string errPath =
      std::filesystem::temp_directory_path() / ("qxtool_err_" + std::to_string(getpid()));
  TRun r;
  FILE* p = popen((std::string(QX_QXTOOL) + " " + args + " 2>" + errPath).c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream e(errPath);
  r.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
  std::filesystem::remove(errPath);
  return r;
}

}  // namespace qxtest
