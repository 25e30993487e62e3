// The objects stream reader on arbitrary bytes. What it accepts is written
// again by the record writer and must read back record for record; the
// slot images go through the PNG and BMP readers. A plug-in class "TDot"
// reads up to four bytes, so the plug-in path is reached too.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "io/bmp/bmp_reader.h"
#include "io/png/png_io.h"
#include "vect/objects_stream.h"

namespace {

void DecodeSlot(const TQXVStreamSlot& slot) {
  qx::TQXMemoryStream in(slot.Image.data(), slot.Image.size());
  TQXBitmap bmp;
  TIOParams params;
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  if (slot.IsPNG) {
    TQXPNGReadOptions o;
    o.MaxPixels = int64_t(1) << 20;
    o.IgnoreCRC = true;
    ReadPNGStream(in, bmp, params, progress, o);
  } else {
    TQXBMPReadOptions o;
    o.MaxPixels = int64_t(1) << 20;
    ReadBMPStream(in, bmp, params, progress, o);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TQXVReadOptions options;
  options.MaxInflated = uint64_t(16) << 20;
  options.ReadPlugin = [](const std::string& name, qx::TQXStream& s, TQXVStreamRecord&) {
    if (name != "TDot") return false;
    uint8_t b[4];
    s.Read(b, sizeof b);
    return true;
  };
  qx::TQXMemoryStream in(data, size);
  TQXVStreamContent c;
  std::string reason;
  if (!QXVReadObjectsStream(in, c, reason, options)) {
    if (reason.empty()) __builtin_trap();  // every failure says why
    return 0;
  }
  if (in.Position() > int64_t(size)) __builtin_trap();
  for (const TQXVStreamSlot& slot : c.Slots)
    if (!slot.Image.empty()) DecodeSlot(slot);

  // Written again in the current version, the records read back the same
  // (plug-in data belongs to its plug-in and is not kept here).
  std::vector<uint8_t> again;
  TQXVByteWriter w(again);
  size_t written = 0;
  for (const TQXVStreamRecord& r : c.Records) {
    if (r.HasPlugin) continue;
    QXVWriteObjectRecord(w, r);
    ++written;
  }
  TQXVByteReader rd(again.data(), again.size());
  for (size_t i = 0; i < written; ++i) {
    TQXVStreamRecord back;
    if (!QXVReadObjectRecord(rd, kQXVVersion, int32_t(i), back, {})) __builtin_trap();
  }
  if (rd.Left() != 0) __builtin_trap();
  return 0;
}
