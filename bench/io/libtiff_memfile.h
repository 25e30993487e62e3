// libtiff over an in-memory file, shared by the io benchmarks so the peer
// reads and writes the same bytes as we do, without file-system noise.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qxbench {

using Bytes = std::vector<uint8_t>;

// Set by CTest's one short run: benchmarks shrink their inputs.
inline bool Quick() { return std::getenv("QX_BENCH_QUICK") != nullptr; }

struct MemFile {
  Bytes data;
  toff_t pos = 0;
};

inline tmsize_t MRead(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  const toff_t avail = m->pos < m->data.size() ? m->data.size() - m->pos : 0;
  const tmsize_t k = std::min<tmsize_t>(n, static_cast<tmsize_t>(avail));
  std::memcpy(buf, m->data.data() + m->pos, static_cast<size_t>(k));
  m->pos += static_cast<toff_t>(k);
  return k;
}
inline tmsize_t MWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  if (m->pos + static_cast<toff_t>(n) > m->data.size()) m->data.resize(m->pos + static_cast<toff_t>(n));
  std::memcpy(m->data.data() + m->pos, buf, static_cast<size_t>(n));
  m->pos += static_cast<toff_t>(n);
  return n;
}
inline toff_t MSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemFile*>(h);
  m->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : m->data.size() + off;
  return m->pos;
}
inline int MClose(thandle_t) { return 0; }
inline toff_t MSize(thandle_t h) { return static_cast<MemFile*>(h)->data.size(); }
inline int MMap(thandle_t, void**, toff_t*) { return 0; }
inline void MUnmap(thandle_t, void*, toff_t) {}

inline TIFF* Open(MemFile& m, const char* mode) {
  m.pos = 0;
  return TIFFClientOpen("mem", mode, &m, MRead, MWrite, MSeek, MClose, MSize, MMap, MUnmap);
}

}  // namespace qxbench
