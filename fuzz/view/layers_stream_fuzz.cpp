// The layers stream reader on arbitrary bytes, images decoded. What it
// accepts is written again by the record writer and must read back to the
// same bytes; nothing may read out of bounds, allocate without bound or
// take long whatever the counts and lengths say.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "view/layers_stream.h"

namespace {

std::vector<uint8_t> Rewrite(TQXParsedLayers& parsed) {
  qx::TQXMemoryStream out;
  TQXLayersHeader h = parsed.Header;
  h.Count = int32_t(parsed.Records.size());
  if (!QXWriteLayersHeader(out, h, nullptr)) std::abort();
  for (TQXLayerRecord& r : parsed.Records) {
    r.Image = r.LoadedImage.get();
    // Images whose format the writer cannot produce again go as raw blocks.
    if (!QXWriteLayerRecord(out, r, false, kQXLayersPlainRaw)) std::abort();
  }
  return out.TakeBytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool append : {false, true}) {
    qx::TQXMemoryStream in(data, size);
    QXIsLayersStream(in);
    if (in.Position() != 0) std::abort();
    TQXParsedLayers parsed;
    TQXLayersReadOptions o;
    o.Append = append;
    if (!QXReadLayersStream(in, parsed, o)) {
      if (parsed.Reason.empty() || !parsed.Records.empty()) std::abort();
      continue;
    }
    const std::vector<uint8_t> once = Rewrite(parsed);
    qx::TQXMemoryStream again(once.data(), once.size());
    TQXParsedLayers second;
    if (!QXReadLayersStream(again, second, o)) std::abort();
    if (Rewrite(second) != once) std::abort();
  }
  return 0;
}
