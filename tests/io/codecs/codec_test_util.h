// Shared helpers of the codec tests: synthetic images, scratch folders, and
// the libtiff oracle (a test-only program) run through the shell.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace qxtest {

using Bytes = std::vector<uint8_t>;

inline std::filesystem::path ScratchDir(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() /
           ("qx_io_" + name + "_" + std::to_string(static_cast<long>(::getpid())));
  std::filesystem::create_directories(d);
  return d;
}

inline void WriteFile(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Blocks stored as a 32-bit little-endian length then the bytes.
inline std::vector<Bytes> ReadBlocks(const std::filesystem::path& p) {
  Bytes all = ReadFile(p);
  std::vector<Bytes> out;
  size_t pos = 0;
  while (pos + 4 <= all.size()) {
    uint32_t n = all[pos] | (all[pos + 1] << 8) | (all[pos + 2] << 16) | (uint32_t(all[pos + 3]) << 24);
    pos += 4;
    if (pos + n > all.size()) break;
    out.emplace_back(all.begin() + static_cast<long>(pos), all.begin() + static_cast<long>(pos + n));
    pos += n;
  }
  return out;
}

inline void WriteBlocks(const std::filesystem::path& p, const std::vector<Bytes>& blocks) {
  Bytes all;
  for (const Bytes& b : blocks) {
    uint32_t n = static_cast<uint32_t>(b.size());
    all.insert(all.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
    all.insert(all.end(), b.begin(), b.end());
  }
  WriteFile(p, all);
}

inline int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

inline std::string Q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A photo-like image: smooth gradients, soft blobs and a little noise, so
// that LZW and deflate see realistic strings.
inline Bytes PhotoLike(int w, int h, int spp, uint32_t seed) {
  Bytes px(static_cast<size_t>(w) * h * spp);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-3, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < spp; ++c) {
        int v = (x * (c + 1) * 255 / std::max(w, 1) + y * (3 - c) * 255 / std::max(h, 1)) / 3;
        if (((x / 37) + (y / 23)) % 5 == 0) v = 200 - c * 40;
        v += noise(rng);
        px[(static_cast<size_t>(y) * w + x) * spp + c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
  return px;
}

// A bilevel page (set bits black): text-like speckle, rules, blocks and whole
// white or black rows, with runs well past 2560 when the width allows.
inline Bytes Bilevel(int w, int h, uint32_t seed) {
  const int rb = (w + 7) / 8;
  Bytes px(static_cast<size_t>(rb) * h, 0);
  std::mt19937 rng(seed);
  auto set = [&](int x, int y) { px[static_cast<size_t>(y) * rb + x / 8] |= uint8_t(0x80 >> (x & 7)); };
  for (int y = 0; y < h; ++y) {
    const int kind = (y / 7) % 6;
    for (int x = 0; x < w; ++x) {
      bool black = false;
      switch (kind) {
        case 0: black = (rng() % 9) == 0; break;                       // speckle
        case 1: black = ((x / 3) % 5 == 0) != ((y % 4) == 0); break;   // glyph-like
        case 2: black = x > w / 3 && x < w - 5; break;                 // long black run
        case 3: black = false; break;                                  // white row
        case 4: black = ((x + y) / 11) % 2 == 0; break;                // slanted bars
        default: black = (x % 97) < (y % 13); break;                   // short runs
      }
      if (black) set(x, y);
    }
  }
  return px;
}

inline std::string Oracle() { return QX_TIFF_ORACLE; }
inline std::string Tiffcp() { return QX_TIFFCP; }

}  // namespace qxtest
