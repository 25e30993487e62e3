// qxtool objects --geojson / --set-from over files: the objects tag of a
// page in, a FeatureCollection out, and back through the tag editor.
#include "tools/qxtool_geojson.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/global_settings.h"
#include "core/stream.h"
#include "io/tiff/tiff_tag_editor.h"
#include "tools/qxtool_batch.h"
#include "tools/qxtool_objects.h"
#include "vect/objects_geojson.h"
#include "vect/objects_stream.h"

namespace {

int Report(const std::vector<std::string>& notCarried, const std::string& file) {
  for (const std::string& s : notCarried)
    std::fprintf(stderr, "qxtool: %s: not carried: %s\n", file.c_str(), s.c_str());
  return notCarried.empty() ? 0 : kQXToolNotAllCarried;
}

// Through the run's failure record, so that a run over many files names
// the reason in its JSON lines too.
int Fail(const char* what, const std::string& file, const std::string& why) { return QXToolCannot(what, file, why); }

}  // namespace

int QXToolObjectsGeoJSON(const std::string& file, int page, bool oneLine) {
  if (!qx::FileExists(file)) return Fail("read", file, "the file does not exist");
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!QXToolObjectsBytes(file, page, bytes, reason)) return Fail("read", file, reason);
  TQXVStreamContent c;
  if (!bytes.empty()) {
    qx::TQXMemoryStream s(bytes.data(), bytes.size());
    if (!QXVReadObjectsStream(s, c, reason)) return Fail("read", file, reason);
  }
  std::vector<std::string> notCarried;
  std::string text = QXObjectsToGeoJSON(c, file, page, notCarried);
  if (oneLine) {
    // Line breaks only ever separate members: inside strings they are
    // escaped.
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    text += '\n';
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0) return Fail("write", "standard output", "the write failed");
  return Report(notCarried, file);
}

int QXToolObjectsSetFrom(const std::string& file, const std::string& geojson, const std::string& out, int page) {
  std::vector<uint8_t> text;
  if (!qx::FileExists(geojson)) return Fail("read", geojson, "the file does not exist");
  if (!qx::ReadWholeFile(geojson, text, uint64_t(1) << 30)) return Fail("read", geojson, "the file cannot be read");
  TQXVStreamContent content;
  std::vector<std::string> notCarried;
  std::string reason;

  qx::TQXTIFFHandler tiff;
  if (!qx::FileExists(file)) return Fail("read", file, "the file does not exist");
  if (!tiff.ReadFile(file) || !tiff.IsComplete()) return Fail("read", file, "not a TIFF file qxtool can rewrite");
  if (page < 0 || page >= tiff.GetPagesCount())
    return Fail("read", file,
                "the file has " + std::to_string(tiff.GetPagesCount()) + " page(s), no page " + std::to_string(page));
  // The page's own scale stays unless the collection brings one.
  std::vector<uint8_t> old;
  if (QXToolObjectsBytes(file, page, old, reason) && !old.empty()) {
    qx::TQXMemoryStream s(old.data(), old.size());
    TQXVStreamContent existing;
    if (QXVReadObjectsStream(s, existing, reason)) {
      content.ScaleFactor = existing.ScaleFactor;
      // The tag is replaced whole: objects no GeoJSON could have brought
      // back (an image object) go with it, and that is said.
      std::vector<std::string> gone;
      QXObjectsToGeoJSON(existing, file, page, gone);
      for (const std::string& g : gone)
        notCarried.push_back("replaced on page " + std::to_string(page) + " of " + file + ": " + g);
    }
  }
  reason.clear();
  if (!QXObjectsFromGeoJSON(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), content,
                            notCarried, reason))
    return Fail("read", geojson, reason);

  qx::TQXMemoryStream objects;
  TQXVStreamWriter writer(objects);
  writer.Begin(content.ScaleFactor, 0);
  writer.BeginRecords(int32_t(content.Records.size()));
  for (const TQXVStreamRecord& r : content.Records) writer.WriteRecord(r);
  if (!writer.Finish(reason)) return Fail("write", out, reason);
  tiff.SetValueRAW(page, QXGlobalSettings().ObjectsTIFFTag, qx::ttByte, uint32_t(objects.Size()), objects.Data());
  // The editor's write fills an unnamed file and names it only when whole:
  // no partial output and no temporary is ever left, even by a killed run.
  if (!tiff.WriteFile(out, -1)) return Fail("write", out, "the file cannot be written");
  std::printf("%s: %zu object%s from %s\n", out.c_str(), content.Records.size(),
              content.Records.size() == 1 ? "" : "s", geojson.c_str());
  return Report(notCarried, geojson);
}
