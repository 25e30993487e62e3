// Helpers of the PNG and JPEG tests: a scratch folder, running the command-line
// oracles (ImageMagick, pngcheck, cjpeg/djpeg, Python with PIL), and reading
// their raw pixel output.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/stream.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "bitmap/bitmap.h"

namespace pjtest {

inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string tmpl = qx::SystemTempDir() + "/qx_pngjpeg_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    const char* d = mkdtemp(buf.data());
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

inline std::string Path(const std::string& name) { return ScratchDir() + "/" + name; }

inline int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Debian's interpreter, which has PIL (another python3 may come first on PATH).
inline std::string Python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A progress record with its own abort flag.
struct Progress {
  std::atomic<bool> Aborting{false};
  TProgressRec Rec;
  Progress() { Rec.Aborting = &Aborting; }
};

// Pixels of a bitmap as 8-bit RGBA (alpha 255 without an alpha channel).
inline std::vector<uint8_t> BitmapRGBA(TQXBitmap& bmp) {
  std::vector<uint8_t> out;
  const bool alpha = bmp.HasAlphaChannel();
  for (int y = 0; y < bmp.GetHeight(); ++y)
    for (int x = 0; x < bmp.GetWidth(); ++x) {
      TRGB c = bmp.GetPixels(x, y);
      out.insert(out.end(), {c.r, c.g, c.b, alpha ? bmp.GetAlpha(x, y) : uint8_t(255)});
    }
  return out;
}

// Pixels of a file as ImageMagick decodes them: `map` is "rgba", "rgb" or
// "gray", at 8 bits per sample.
inline std::vector<uint8_t> DecodeWithMagick(const std::string& file, const std::string& map) {
  const std::string out = file + "." + map + ".raw";
  if (Shell("convert '" + file + "' -depth 8 " + map + ":'" + out + "'") != 0) return {};
  return ReadFile(out);
}

// Largest difference between two byte blocks of the same size (-1 when the
// sizes differ).
inline int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return -1;
  int m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

inline double MeanDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += std::abs(int(a[i]) - int(b[i]));
  return s / double(a.size());
}

// Reads a binary PPM (P6) or PGM (P5) as written by djpeg.
inline bool ReadPNM(const std::string& path, int& w, int& h, int& channels, std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> b = ReadFile(path);
  size_t p = 0;
  auto token = [&]() {
    while (p < b.size()) {
      if (b[p] == '#') {
        while (p < b.size() && b[p] != '\n') ++p;
      } else if (isspace(b[p])) {
        ++p;
      } else {
        break;
      }
    }
    std::string t;
    while (p < b.size() && !isspace(b[p])) t += char(b[p++]);
    return t;
  };
  std::string magic = token();
  if (magic != "P6" && magic != "P5") return false;
  channels = magic == "P6" ? 3 : 1;
  w = std::atoi(token().c_str());
  h = std::atoi(token().c_str());
  int maxv = std::atoi(token().c_str());
  ++p;
  if (maxv != 255 || b.size() < p + size_t(w) * h * channels) return false;
  pixels.assign(b.begin() + std::ptrdiff_t(p), b.begin() + std::ptrdiff_t(p + size_t(w) * h * channels));
  return true;
}

// A bitmap's pixels as 8-bit RGB.
inline std::vector<uint8_t> BitmapRGB(TQXBitmap& bmp) {
  std::vector<uint8_t> out;
  for (int y = 0; y < bmp.GetHeight(); ++y)
    for (int x = 0; x < bmp.GetWidth(); ++x) {
      TRGB c = bmp.GetPixels(x, y);
      out.insert(out.end(), {c.r, c.g, c.b});
    }
  return out;
}

// A stream that accepts only the first `limit` bytes written to it.
class LimitedStream : public qx::TQXMemoryStream {
 public:
  explicit LimitedStream(size_t limit) : fLimit(limit) {}
  size_t Write(const void* buf, size_t n) override {
    size_t room = Size() >= int64_t(fLimit) ? 0 : fLimit - size_t(Size());
    return qx::TQXMemoryStream::Write(buf, std::min(n, room));
  }

 private:
  size_t fLimit;
};

}  // namespace pjtest
