// Loads arbitrary bytes as a TIFF through the front end, as opening a file
// does, once with 24-bit output and once with native pixel formats; tiles
// are also read one at a time. The bytes are also loaded from a file, where
// blocks are read from the stream instead of viewed in memory and
// uncompressed strips go straight into the bitmap.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/stream.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "io/tiff/tiff_reader.h"

namespace {

// One scratch file for the process, removed at exit.
struct TScratchFile {
  std::string Path = qx::SystemTempDir() + "/qx_tiffload_fuzz_XXXXXX";
  TScratchFile() {
    const int fd = mkstemp(Path.data());
    if (fd >= 0) close(fd);
    else Path.clear();
  }
  ~TScratchFile() {
    if (!Path.empty()) std::remove(Path.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The page's size first: pixels only for pages a fuzzer can afford many
  // times a second (the reader itself caps real files far higher).
  {
    qx::TQXMemoryStream s(data, size);
    std::atomic<bool> aborting{false};
    TProgressRec pr;
    pr.Aborting = &aborting;
    TIOParams probe;
    int numi = 0;
    TTIFFReadOptions options;
    options.Preview = true;
    ReadTIFFStream(nullptr, s, numi, probe, pr, nullptr, options);
    if (aborting.load()) return 0;
    if (static_cast<int64_t>(probe.Width) * probe.Height > (int64_t(1) << 20)) return 0;
  }
  for (int pass = 0; pass < 3; ++pass) {
    TQuorvexIO io;
    io.SetNativePixelFormat(pass == 1);
    if (pass == 2) io.Params().TIFF_GetTile = 1;
    qx::TQXMemoryStream s(data, size);
    io.LoadFromStreamTIFF(s);
  }
  static TScratchFile file;
  if (FILE* f = file.Path.empty() ? nullptr : std::fopen(file.Path.c_str(), "wb")) {
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) == 0 && written) {
      TQuorvexIO io;
      io.LoadFromFileTIFF(file.Path);
    }
  }
  return 0;
}
