// JPEG blocks: the first byte says whether the next bytes up to a marker
// split are a tables stream; both go through the decoder with a small cap.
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
  QXJPEGDecode(split ? buf.get() : nullptr, split, buf.get() + split, n - split,
               (data[0] & 2) ? TQXJPEGOutput::RGB : TQXJPEGOutput::AsStored, im, 1 << 20);
  return 0;
}
