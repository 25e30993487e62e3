// GeoJSON into objects on arbitrary bytes, and objects (an input starting
// "QXV") into GeoJSON. Beyond not crashing: a refusal carries a reason; what
// was read, written out as GeoJSON again, reads back as the same number of
// objects with nothing more left out; and GeoJSON made of any stream holds
// only finite numbers and reads back whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/stream.h"
#include "vect/objects_geojson.h"
#include "vect/objects_stream.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Every number of GeoJSON we write is finite: nlohmann writes a NaN as null,
// which no reader takes for a coordinate.
bool Finite(const nlohmann::json& j) {
  if (j.is_null()) return false;
  if (j.is_array() || j.is_object()) {
    for (const auto& v : j)
      if (!Finite(v)) return false;
  }
  return true;
}

// An objects stream (what --geojson reads): its GeoJSON must parse, hold no
// null where a value was, and read back.
void FromStream(const uint8_t* data, size_t size) {
  qx::TQXMemoryStream s(data, size);
  TQXVStreamContent content;
  std::string reason;
  if (!QXVReadObjectsStream(s, content, reason)) return;
  std::vector<std::string> notes;
  const std::string out = QXObjectsToGeoJSON(content, "fuzz", 0, notes);
  const nlohmann::json j = nlohmann::json::parse(out);
  for (const auto& f : j["features"]) Check(Finite(f["geometry"]) && Finite(f["properties"]));
  TQXVStreamContent back;
  std::vector<std::string> backNotes;
  Check(QXObjectsFromGeoJSON(out, back, backNotes, reason));
  Check(back.Records.size() == j["features"].size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 3 && std::memcmp(data, "QXV", 3) == 0) {
    FromStream(data, size);
    return 0;
  }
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
  for (const std::string& n : outNotes)
    Check(n.find("left out") != std::string::npos || n.find("picture") != std::string::npos);
  return 0;
}
