// The system's image decoders, as far as format detection needs them: a test
// that platform/ installs (on this platform it asks Qt's image readers) and
// io's detection calls, neither including the other.
#pragma once

#include <atomic>

namespace qx {
class TQXStream;
}

// Whether the stream, from its position (left there), holds an image of the
// format code asked: 32 DDS, 33 HEIF, 34 WebP, or 99 any other picture the
// system reads.
using TQXSystemImageTest = bool (*)(qx::TQXStream& stream, int fileType);

inline std::atomic<TQXSystemImageTest>& QXSystemImageTestSlot() {
  static std::atomic<TQXSystemImageTest> slot{nullptr};
  return slot;
}
inline void QXSetSystemImageTest(TQXSystemImageTest test) { QXSystemImageTestSlot().store(test); }
inline TQXSystemImageTest QXGetSystemImageTest() { return QXSystemImageTestSlot().load(); }
