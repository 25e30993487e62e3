// Loads arbitrary bytes as the bitmap of an image object, from a stream (in
// each format the layer can be told, or found from the content) and from a
// file, as the layer's SetObjBitmapFromStream and SetObjBitmapFromFile take
// a user's file. A failed load must leave the object's bitmap as it was.
//
// The BMP reader takes an RLE picture of up to 2^30 pixels from a few hundred
// bytes (its end-of-bitmap code leaves the rest blank), so runs give libFuzzer
// -fork=1 -ignore_ooms=1 to go on past such inputs.
#include <unistd.h>

#include <QApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/stream.h"
#include "vect/quorvex_vect.h"

namespace {

// One application object and one layer for the process; the template object
// (handle -1) takes each bitmap, so nothing piles up from one input to the
// next.
struct TFixture {
  std::unique_ptr<QApplication> App;
  std::unique_ptr<TQuorvexVect> Layer;
  std::string Scratch = qx::SystemTempDir() + "/qx_obj_bitmap_fuzz_XXXXXX";
  TFixture() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "obj_bitmap_fuzz";
    static char* argv[] = {name, nullptr};
    App = std::make_unique<QApplication>(argc, argv);
    Layer = std::make_unique<TQuorvexVect>();
    Layer->SetObjKind(-1, qxkBITMAP);
    const int fd = mkstemp(Scratch.data());
    if (fd >= 0) close(fd);
    else Scratch.clear();
  }
  ~TFixture() {
    if (!Scratch.empty()) std::remove(Scratch.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFixture f;
  TQuorvexVect& v = *f.Layer;
  // The format the caller names: found from the content, TIFF, JPEG, BMP
  // or PNG.
  static const int32_t kFormats[] = {0, 1, 3, 5, 8};
  for (int32_t format : kFormats) {
    TQXBitmap* before = v.GetObjBitmap(-1);
    qx::TQXMemoryStream s(data, size);
    if (!v.SetObjBitmapFromStream(-1, s, format) && v.GetObjBitmap(-1) != before) std::abort();
  }
  if (!f.Scratch.empty()) {
    if (FILE* out = std::fopen(f.Scratch.c_str(), "wb")) {
      const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
      if (std::fclose(out) == 0 && written) {
        TQXBitmap* before = v.GetObjBitmap(-1);
        if (!v.SetObjBitmapFromFile(-1, f.Scratch) && v.GetObjBitmap(-1) != before) std::abort();
      }
    }
  }
  // Nothing of one input stays for the next: a huge picture kept by the
  // template would count against every later input's memory.
  v.SetObjBitmap(-1, nullptr);
  return 0;
}
