// JPEG blocks: the first byte says whether the next bytes up to a marker
// split are a tables stream, and which output the decoder gives; both go
// through the decoder with a small cap.
#include <cstdint>
#include <cstring>
#include <memory>

#include "io/codecs/jpeg_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t split = (data[0] & 1) ? std::min<size_t>(size - 1, data[1] * 4u) : 0;
  const size_t n = size - 1;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[n]);
  std::memcpy(buf.get(), data + 1, n);
  TQXJPEGImage im;
  const TQXJPEGOutput out = (data[0] & 2)   ? TQXJPEGOutput::RGB
                            : (data[0] & 4) ? TQXJPEGOutput::StoredReplicated
                                            : TQXJPEGOutput::AsStored;
  QXJPEGDecode(split ? buf.get() : nullptr, split, buf.get() + split, n - split, out, im, 1 << 20);
  // The rows said to be done, also those kept from a failed decode, are
  // really there.
  if (im.Pixels.size() < static_cast<size_t>(im.RowsDone) * im.Width * im.Components) __builtin_trap();
  return 0;
}
