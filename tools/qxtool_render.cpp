/*
 * Renders through a separate companion program, qxtool-render, so that qxtool itself never starts
 * Qt. QXToolRender and QXToolRenderFiles both go through RenderFiles. RenderFiles first checks
 * every output extension and the zoom. It then passes the page, the zoom and the in/out pairs as
 * arguments to one spawned companion and answers its exit status. Only QXToolRender captures the
 * companion's standard error in a pipe. It then passes all but the last line through unchanged and
 * hands a last "qxtool: " line of an exit 1 to QXToolFail, which keeps the run's failure record.
 */
#include "tools/qxtool_render.h"

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "io/file_formats.h"
#include "tools/qxtool_batch.h"

extern char** environ;

namespace {

// Returns the lower-cased text after the last dot, or "" when there is no dot or the dot lies in a
// folder name: "a.d/b" gives "" and "x.PNG" gives "png".
std::string LowerExtension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = path.substr(dot + 1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return e;
}

// The companion sits in the folder of the running qxtool, both in the build
// tree and where they are installed; QXTOOL_RENDER names another one.
std::string CompanionPath() {
  if (const char* env = std::getenv("QXTOOL_RENDER"); env && *env) return env;
  std::vector<char> buf(4096);
  // readlink writes no terminator, so the string is built from the returned length n; on failure
  // the bare name is spawned, which posix_spawn resolves against the working directory, not PATH.
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "qxtool-render";
  std::string self(buf.data(), size_t(n));
  const size_t slash = self.find_last_of('/');
  // "/usr/bin/qxtool" gives "/usr/bin/qxtool-render"; a path without a slash gives the bare name.
  return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "qxtool-render";
}

int RenderFiles(const std::vector<std::pair<std::string, std::string>>& inOut, int page, double zoomPercent,
                std::string* said);

}  // namespace

int QXToolRenderFormat(const std::string& out) {
  const std::string ext = LowerExtension(out);
  if (ext == "png") return ioPNG;
  if (ext == "jpg" || ext == "jpeg") return ioJPEG;
  if (ext == "tif" || ext == "tiff") return ioTIFF;
  return 0;
}

int QXToolRender(const std::string& in, const std::string& out, int page, double zoomPercent) {
  std::string said;
  const int r = RenderFiles({{in, out}}, page, zoomPercent, &said);
  // On success, or when the companion printed nothing, its text goes to stderr unchanged.
  if (r == 0 || said.empty()) {
    std::fputs(said.c_str(), stderr);
    return r;
  }
  // The companion's last word is the failure: it goes through the run's
  // failure record, so that a run over many files names its reason.
  std::string last = said;
  while (!last.empty() && last.back() == '\n') last.pop_back();
  // Trailing newlines are stripped first so the last line is never empty: "note\nqxtool: cannot
  // read a.tif: bad\n" prints "note\n" and keeps "qxtool: cannot read a.tif: bad".
  const size_t nl = last.find_last_of('\n');
  std::fputs(said.substr(0, nl == std::string::npos ? 0 : nl + 1).c_str(), stderr);
  if (nl != std::string::npos) last = last.substr(nl + 1);
  const std::string prefix = "qxtool: ";
  // Only exit code 1 with the companion's own prefix goes through the failure record; any other
  // code or line is printed as it stands.
  if (r != 1 || last.compare(0, prefix.size(), prefix) != 0) {
    std::fprintf(stderr, "%s\n", last.c_str());
    return r;
  }
  const std::string message = last.substr(prefix.size());
  std::string why = message;
  // The reason drops the verb and file: "cannot read a.tif: bad" gives why "bad"; when no head
  // matches, why is the whole message.
  for (const char* verb : {"cannot read ", "cannot render ", "cannot write "})
    for (const std::string* file : {&in, &out}) {
      const std::string head = verb + *file + ": ";
      if (message.compare(0, head.size(), head) == 0) why = message.substr(head.size());
    }
  return QXToolFail(message, why);
}

int QXToolRenderFiles(const std::vector<std::pair<std::string, std::string>>& inOut, int page, double zoomPercent) {
  return RenderFiles(inOut, page, zoomPercent, nullptr);
}

namespace {

int RenderFiles(const std::vector<std::pair<std::string, std::string>>& inOut, int page, double zoomPercent,
                std::string* said) {
  // Usage errors are told here, without starting Qt for them.
  for (const auto& [in, out] : inOut)
    if (QXToolRenderFormat(out) == 0) {
      std::fprintf(stderr, "qxtool: unknown output extension: %s (render writes .png, .tif, .jpg)\n", out.c_str());
      return 2;
    }
  if (!std::isfinite(zoomPercent) || zoomPercent <= 0) {
    std::fprintf(stderr, "qxtool: --zoom needs a percentage above 0\n");
    return 2;
  }
  if (inOut.empty()) return 0;
  const std::string exe = CompanionPath();
  char zoom[64];
  // %.17g writes enough digits for the companion's strtod to read back the same double.
  std::snprintf(zoom, sizeof zoom, "%.17g", zoomPercent);
  const std::string pageText = std::to_string(page);
  // Arguments follow the companion's PAGE ZOOM IN OUT [IN OUT]... order; the strings they point
  // into live until the spawn has copied them.
  std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(pageText.c_str()), zoom};
  for (const auto& [in, out] : inOut) {
    argv.push_back(const_cast<char*>(in.c_str()));
    argv.push_back(const_cast<char*>(out.c_str()));
  }
  argv.push_back(nullptr);
  // The name used in this side's messages: the single input, or "N files".
  const std::string what = inOut.size() == 1 ? inOut[0].first : std::to_string(inOut.size()) + " files";
  pid_t pid = 0;
  // The companion writes its own messages on the same standard error, or
  // into `said` when the caller weighs them first.
  int pipeFds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (said) {
    // With O_CLOEXEC the child keeps only the write end that is duplicated onto its stderr, so the
    // read end reaches end of file once the child exits.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return QXToolFail("cannot render " + what + ": " + std::strerror(errno), std::strerror(errno));
    }
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  }
  const int err = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (said) {
    // The parent's write end must be closed before reading, or read would never see end of file.
    close(pipeFds[1]);
    if (err == 0) {
      char buf[4096];
      for (;;) {
        // The pipe is drained before waitpid, so a child with a lot to say cannot block on a full
        // pipe; EINTR retries and any other error ends the read.
        const ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n > 0) said->append(buf, size_t(n));
        else if (n == 0 || errno != EINTR) break;
      }
    }
    close(pipeFds[0]);
  }
  // posix_spawn returns its error number rather than setting errno.
  if (err != 0) {
    std::fprintf(stderr, "qxtool: render is not available: cannot start %s: %s\n", exe.c_str(), std::strerror(err));
    return 1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "qxtool: cannot render %s: %s\n", what.c_str(), std::strerror(errno));
      return 1;
    }
  }
  // The companion's exit code is passed through as qxtool's exit code.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "qxtool: cannot render %s: the renderer ended on signal %d\n", what.c_str(),
               WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return 1;
}

}  // namespace
