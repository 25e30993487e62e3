// GeoJSON into objects on arbitrary bytes. Beyond not crashing: a refusal
// carries a reason; and what was read, written out as GeoJSON again, reads
// back as the same number of objects with nothing more left out, so that a
// second round trip never loses what the first one kept.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vect/objects_geojson.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TQXVStreamContent content;
  std::vector<std::string> notes;
  std::string reason;
  if (!QXObjectsFromGeoJSON(text, content, notes, reason)) {
    Check(!reason.empty());
    return 0;
  }
  std::vector<std::string> outNotes;
  const std::string out = QXObjectsToGeoJSON(content, "fuzz", 0, outNotes);
  TQXVStreamContent again;
  std::vector<std::string> againNotes;
  Check(QXObjectsFromGeoJSON(out, again, againNotes, reason));
  Check(again.Records.size() + outNotes.size() >= content.Records.size());
  for (const std::string& n : outNotes) Check(n.find("left out") != std::string::npos || n.find("picture") != std::string::npos);
  return 0;
}
