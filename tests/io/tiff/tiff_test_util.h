// Helpers shared by the TIFF tests: the fixture folder (written once per
// build by tests/io/tiff/make_tiff_fixtures.py), running the libtiff command-line
// oracles, a tiny hand-made TIFF builder for hostile layouts, and temp files.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/stream.h"

namespace qxtest {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::string s = ReadText(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct CommandResult {
  int exitCode = -1;
  std::string out, err;
};

// Runs a shell command, capturing standard output and error separately.
inline CommandResult RunCmd(const std::string& cmd) {
  CommandResult r;
  char errPath[] = "/tmp/qx_cmd_errXXXXXX";
  int fd = mkstemp(errPath);
  if (fd < 0) return r;
  close(fd);
  std::string full = cmd + " 2>" + errPath;
  FILE* p = popen(full.c_str(), "r");
  if (p) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  r.err = ReadText(errPath);
  unlink(errPath);
  return r;
}

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The fixture folder beside the test executable, generated once per content
// of the script; concurrent test processes wait on a lock file.
inline const std::string& FixtureDir() {
  static const std::string dir = [] {
    namespace fs = std::filesystem;
    const std::string exeDir = fs::read_symlink("/proc/self/exe").parent_path().string();
    const std::string d = exeDir + "/tiff_fixtures";
    const std::string script = std::string(QX_SOURCE_DIR) + "/tests/io/tiff/make_tiff_fixtures.py";
    const std::string stamp = std::to_string(std::hash<std::string>()(ReadText(script)));
    int lock = open((d + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock >= 0) flock(lock, LOCK_EX);
    if (ReadText(d + "/.stamp") != stamp) {
      std::error_code ec;
      fs::remove_all(d, ec);
      const char* py = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
      CommandResult r = RunCmd(std::string(py) + " " + Quote(script) + " " + Quote(d));
      if (r.exitCode == 0) {
        std::ofstream(d + "/.stamp") << stamp;
      } else {
        std::fprintf(stderr, "fixture script failed: %s\n", r.err.c_str());
      }
    }
    if (lock >= 0) {
      flock(lock, LOCK_UN);
      close(lock);
    }
    return d;
  }();
  return dir;
}

inline std::string Fixture(const std::string& name) { return FixtureDir() + "/" + name; }

// A private temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = qx::SystemTempDir() + "/qx_tiff_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) fPath = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!fPath.empty()) std::filesystem::remove_all(fPath, ec);
  }
  std::string File(const std::string& name) const { return fPath + "/" + name; }
  const std::string& Path() const { return fPath; }

 private:
  std::string fPath;
};

// One tag as tiffdump prints it.
struct DumpTag {
  int code = 0;
  std::string typeName;
  int type = 0;
  uint64_t count = 0;
  std::string values;  // the text between < and >
};
struct DumpDir {
  std::vector<DumpTag> tags;
};

// Parses `tiffdump` output (main chain, or one directory with -o).
inline std::vector<DumpDir> ParseTiffDump(const std::string& text) {
  std::vector<DumpDir> dirs;
  static const std::regex tagLine(R"(^(\S+) \((\S+)\) (\S+) \((\d+)\) (\d+)<(.*)>$)");
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Directory ", 0) == 0) {
      dirs.emplace_back();
      continue;
    }
    std::smatch m;
    if (dirs.empty() || !std::regex_match(line, m, tagLine)) continue;
    DumpTag t;
    const std::string g2 = m[2];
    t.code = g2.rfind("0x", 0) == 0 ? std::stoi(m[1]) : std::stoi(g2);
    t.typeName = m[3];
    t.type = std::stoi(m[4]);
    t.count = std::stoull(m[5]);
    t.values = m[6];
    dirs.back().tags.push_back(t);
  }
  return dirs;
}

// Numbers of a tiffdump value list (decimal or 0x hex).
inline std::vector<double> DumpNumbers(const std::string& values) {
  std::vector<double> v;
  std::istringstream in(values);
  std::string tok;
  while (in >> tok) v.push_back(tok.rfind("0x", 0) == 0 ? static_cast<double>(std::stoul(tok, nullptr, 16))
                                                          : std::stod(tok));
  return v;
}

// A little-endian classic TIFF laid out by hand, for layouts no tool writes.
class TinyTiff {
 public:
  struct Ent {
    uint16_t code, type;
    uint32_t count, value;
  };
  TinyTiff() { b = {'I', 'I', 42, 0, 0, 0, 0, 0}; }
  void Pad() {
    if (b.size() & 1) b.push_back(0);
  }
  uint32_t Blob(const std::vector<uint8_t>& data) {
    Pad();
    uint32_t pos = static_cast<uint32_t>(b.size());
    b.insert(b.end(), data.begin(), data.end());
    return pos;
  }
  uint32_t Ifd(const std::vector<Ent>& ents, uint32_t next = 0) {
    Pad();
    uint32_t pos = static_cast<uint32_t>(b.size());
    Put16(static_cast<uint16_t>(ents.size()));
    for (const Ent& e : ents) {
      Put16(e.code);
      Put16(e.type);
      Put32(e.count);
      Put32(e.value);
    }
    Put32(next);
    return pos;
  }
  void SetFirst(uint32_t off) { qx::StoreLE32(b.data() + 4, off); }
  void SetLink(uint32_t ifd, uint32_t next) {
    uint16_t n = qx::LoadLE16(b.data() + ifd);
    qx::StoreLE32(b.data() + ifd + 2 + 12 * n, next);
  }
  void Put16(uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  void Put32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  std::vector<uint8_t> b;
};

// The entries of a valid 2x2 8-bit grey page with one strip at stripPos.
inline std::vector<TinyTiff::Ent> GrayPage(uint32_t stripPos, uint32_t stripBytes = 4) {
  return {{256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
          {273, 4, 1, stripPos}, {277, 3, 1, 1}, {278, 3, 1, 2}, {279, 4, 1, stripBytes}};
}

}  // namespace qxtest
