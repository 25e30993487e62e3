// Reads arbitrary bytes as the front end's stream of header-prefixed TIFFs
// ("TIFF", four zero bytes, the length of what follows), as a caller's
// stream of several images gives them: each load must leave the stream
// where the header says the next one starts, whatever its TIFF holds.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "core/stream.h"
#include "io/quorvex_io.h"
#include "io/sub_stream.h"
#include "io/tiff/tiff_reader.h"

namespace {

// Pixels only for pages a fuzzer can afford many times a second; the huge
// ones are the big-page target's.
bool Affordable(qx::TQXStream& all, int64_t start, int64_t length) {
  TQXSubStream s(all, start, std::max<int64_t>(length, 0));
  std::atomic<bool> aborting{false};
  TProgressRec pr;
  pr.Aborting = &aborting;
  TIOParams probe;
  int numi = 0;
  TTIFFReadOptions options;
  options.Preview = true;
  ReadTIFFStream(nullptr, s, numi, probe, pr, nullptr, options);
  return !aborting.load() && static_cast<int64_t>(probe.Width) * probe.Height <= (int64_t(1) << 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::TQXMemoryStream s(data, size);
  TQuorvexIO io;
  io.SetStreamHeaders(true);
  for (int image = 0; image < 4 && s.Position() < s.Size(); ++image) {
    const int64_t at = s.Position();
    uint32_t length = 0;
    const bool header = ReadTIFFStreamHeader(s, length);
    s.Seek(at);
    if (!header) {
      // No header: the load refuses it and says why.
      if (io.LoadFromStreamTIFF(s) != -1 || io.LastError().empty()) std::abort();
      return 0;
    }
    const int64_t next = at + kTIFFStreamHeaderSize + length;
    if (!Affordable(s, at + kTIFFStreamHeaderSize, std::min<int64_t>(length, s.Size() - at - kTIFFStreamHeaderSize)))
      return 0;
    s.Seek(at);
    const int pages = io.LoadFromStreamTIFF(s);
    if (pages == -1 && io.LastError().empty()) std::abort();
    // The stream is left where the header says the next image starts, also
    // after a failed load.
    if (s.Position() != next && !(next > s.Size() && s.Position() == s.Size())) std::abort();
    if (next > s.Size()) return 0;
    s.Seek(next);
  }
  return 0;
}
