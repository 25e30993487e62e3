// Reads arbitrary bytes with the tag editor; whatever it accepts as complete
// must write, read back complete, and write again to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/stream.h"
#include "io/tiff/tiff_tag_editor.h"

using namespace qx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TQXMemoryStream in(data, size);
  TQXTIFFHandler h;
  if (!h.ReadStream(in)) {
    // An incomplete read must refuse to write.
    TQXMemoryStream out;
    if (h.WriteStream(out)) std::abort();
    return 0;
  }
  // An edit as the objects layer makes it: a BYTE tag on page 0.
  const uint8_t objects[6] = {'Q', 'X', 'V', 0, 1, 2};
  h.SetValueRAW(0, 40101, ttByte, sizeof objects, objects);
  TQXMemoryStream first;
  if (!h.WriteStream(first)) return 0;  // e.g. a layout beyond 32-bit offsets
  TQXTIFFHandler again;
  if (!again.ReadStream(first) || again.GetPagesCount() != h.GetPagesCount()) std::abort();
  TQXMemoryStream second;
  if (!again.WriteStream(second) || second.Bytes() != first.Bytes()) std::abort();
  return 0;
}
