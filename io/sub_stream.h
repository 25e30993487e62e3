// A read-only window [start, start + length) of another stream, seen as a
// stream of its own that begins at 0. Lets a reader take offsets relative to
// where its data starts and never read past the data it was given.
#pragma once

#include <algorithm>

#include "core/stream.h"

class TQXSubStream : public qx::TQXStream {
 public:
  TQXSubStream(qx::TQXStream& base, int64_t start, int64_t length)
      : fBase(base), fStart(start), fLength(std::max<int64_t>(0, length)) {}
  size_t Read(void* buf, size_t n) override {
    if (fPos >= fLength) return 0;
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), fLength - fPos));
    if (!fBase.Seek(fStart + fPos)) return 0;
    const size_t got = fBase.Read(buf, n);
    fPos += static_cast<int64_t>(got);
    return got;
  }
  size_t Write(const void*, size_t) override { return 0; }
  bool Seek(int64_t pos) override {
    if (pos < 0) return false;
    fPos = pos;
    return true;
  }
  int64_t Position() const override { return fPos; }
  int64_t Size() const override { return fLength; }
  qx::TQXStream& Base() const { return fBase; }
  int64_t Start() const { return fStart; }

 private:
  qx::TQXStream& fBase;
  int64_t fStart;
  int64_t fLength;
  int64_t fPos = 0;
};

// The bytes of `s` from its position 0 to its size, when they sit in memory
// (a memory stream, or a window wholly inside one); null otherwise. Lets a
// reader look at a block in place instead of copying it out.
inline const uint8_t* QXStreamMemory(const qx::TQXStream& s) {
  if (const auto* m = dynamic_cast<const qx::TQXMemoryStream*>(&s)) return m->Data();
  if (const auto* w = dynamic_cast<const TQXSubStream*>(&s)) {
    const uint8_t* base = QXStreamMemory(w->Base());
    if (!base || w->Start() < 0 || w->Start() > w->Base().Size() - w->Size()) return nullptr;
    return base + w->Start();
  }
  return nullptr;
}
