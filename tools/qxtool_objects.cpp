// qxtool objects: the vector objects a file carries, read with the objects
// stream codec alone (no vector layer, no display).
#include "tools/qxtool_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/global_settings.h"
#include "core/stream.h"
#include "io/metadata_holders.h"
#include "io/tiff/tiff_tags_reader.h"
#include "vect/objects_stream.h"
#include "tools/qxtool_batch.h"
#include "tools/qxtool_json.h"

namespace {

// The demo's user data: 512 bytes, text 1 and text 2 as length-prefixed
// Windows-1252 strings at bytes 0 and 256.
constexpr size_t kDemoRecordSize = 512;

// Names and demo texts are stored as Windows-1252 bytes; they reach the UTF-8 output by way of
// UTF-16.
std::string Cp1252ToUtf8(const uint8_t* p, size_t n) {
  return qx::Utf16ToUtf8(qx::Cp1252ToUtf16(std::string_view(reinterpret_cast<const char*>(p), n)));
}

std::string DemoText(const std::vector<uint8_t>& block, size_t at) {
  // The byte at `at` is the length, capped at 255 so each text stays in its own half: the second
  // text at 256 ends by 256 + 1 + 255 = 512. Callers only pass a block of exactly 512 bytes.
  const size_t n = std::min<size_t>(block[at], kDemoRecordSize / 2 - 1);
  return Cp1252ToUtf8(block.data() + at + 1, n);
}

// Two lower-case digits a byte, high nibble first: 0xA7 becomes "a7".
std::string Hex(const std::vector<uint8_t>& b) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  s.reserve(b.size() * 2);
  for (uint8_t c : b) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

std::string Colour(int32_t c) {
  char b[16];
  const uint32_t u = uint32_t(c);
  // The stored order keeps red in the low byte: 0x0000FF prints "#ff0000" and 0xFF0000 prints
  // "#0000ff".
  std::snprintf(b, sizeof b, "#%02x%02x%02x", u & 0xFF, (u >> 8) & 0xFF, (u >> 16) & 0xFF);
  return b;
}

const char* PenStyleName(uint8_t s) {
  static const char* const k[] = {"solid", "dash", "dot", "dash-dot", "dash-dot-dot", "clear", "inside-frame",
                                  "user", "alternate"};
  // Style numbers past the table print "unknown".
  return s < 9 ? k[s] : "unknown";
}

const char* BrushStyleName(uint8_t s) {
  static const char* const k[] = {"solid", "clear", "horizontal", "vertical", "forward-diagonal",
                                  "backward-diagonal", "cross", "diagonal-cross"};
  return s < 8 ? k[s] : "unknown";
}

// The bytes of the objects tag of a TIFF page, or of the whole file when it
// is an objects file; false with a reason when there are none.
bool ObjectsBytes(const std::string& file, int page, std::vector<uint8_t>& out, std::string& reason) {
  // Three readings in turn: the page of a TIFF file; a TIFF file that lacks that page; the whole
  // file as an objects file.
  if (auto tags = TQXTIFTagsReader::CreateFromFile(file, page)) {
    const uint16_t tag = QXGlobalSettings().ObjectsTIFFTag;
    // A page without the tag succeeds with no bytes, which the callers show as a page carrying no
    // objects.
    if (!tags->TagExists(tag)) {
      out.clear();
      return true;
    }
    out = tags->GetRawData(tag);
    // The marker is stripped only when "QXV" follows it, so the bytes then start at the objects
    // stream itself.
    const size_t m = TQXQuorvexAnnot::MarkerSize;
    if (out.size() > m + 3 && std::memcmp(out.data(), TQXQuorvexAnnot::ObjectsMarker, m) == 0 &&
        std::memcmp(out.data() + m, "QXV", 3) == 0)
      out.erase(out.begin(), out.begin() + m);
    // A tag that exists but yields no bytes is the one failure of a page that was found.
    if (out.empty()) reason = "the objects tag of page " + std::to_string(page) + " lies past the end of the file";
    return !out.empty();
  }
  // The page could not be read but page 0 could, so the file is a TIFF without that page.
  if (auto first = TQXTIFTagsReader::CreateFromFile(file, 0)) {
    reason = "the file has " + std::to_string(first->ImageCount()) + " page(s), no page " + std::to_string(page);
    return false;
  }
  // Whole objects files are read up to 4 GiB (1 << 32 bytes).
  if (!qx::ReadWholeFile(file, out, uint64_t(1) << 32)) {
    reason = "the file cannot be read";
    return false;
  }
  qx::TQXMemoryStream s(out.data(), out.size());
  // Only the signature is checked here; the full parse is the caller's.
  if (!QXVIsObjectsStream(s)) {
    reason = "not a TIFF file or an objects file";
    return false;
  }
  return true;
}

}  // namespace

// Exposes the same lookup to other subcommands, such as the GeoJSON export.
bool QXToolObjectsBytes(const std::string& file, int page, std::vector<uint8_t>& out, std::string& reason) {
  return ObjectsBytes(file, page, out, reason);
}

int QXToolObjects(const std::string& file, int page, bool json) {
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!qx::FileExists(file)) {
    return QXToolCannot("read", file, "the file does not exist");
  }
  if (!ObjectsBytes(file, page, bytes, reason)) return QXToolCannot("read", file, reason);
  TQXVStreamContent c;
  // No bytes means no objects: the content stays as default-constructed and the loop below prints
  // nothing.
  if (!bytes.empty()) {
    qx::TQXMemoryStream s(bytes.data(), bytes.size());
    if (!QXVReadObjectsStream(s, c, reason)) return QXToolCannot("read", file, reason);
  }
  if (json) {
    // The JSON form still prints a header and an empty array for a page without objects, with
    // version 0, where the text form stops at one line.
    std::printf("{\"file\": %s, \"page\": %d, \"version\": %d, \"scale_factor\": %g, \"bitmaps\": %zu, \"objects\": [",
                QXToolJson(file).c_str(), page, bytes.empty() ? 0 : c.Version, c.ScaleFactor, c.Slots.size());
  } else if (bytes.empty()) {
    std::printf("%s: page %d carries no objects\n", file.c_str(), page);
    return 0;
  } else {
    std::printf("%s: %zu object%s (stream version %d)\n", file.c_str(), c.Records.size(),
                c.Records.size() == 1 ? "" : "s", c.Version);
  }
  for (size_t i = 0; i < c.Records.size(); ++i) {
    const TQXVStreamRecord& r = c.Records[i];
    const std::string text = r.Text ? qx::Utf16ToUtf8(*r.Text) : std::string();
    const std::string name = Cp1252ToUtf8(reinterpret_cast<const uint8_t*>(r.Name.data()), r.Name.size());
    // A demo record is recognised by its size alone; any other block, including an empty one, is
    // not.
    const bool demo = r.UserData.size() == kDemoRecordSize;
    if (json) {
      std::printf("%s{\"kind\": %s, \"rect\": [%d, %d, %d, %d], \"pen\": {\"color\": %s, \"style\": %s, "
                  "\"width\": %d}, \"brush\": {\"color\": %s, \"style\": %s}, \"text\": %s, \"name\": %s, ",
                  i ? ", " : "", QXToolJson(QXVKindName(r.Kind)).c_str(), r.x1, r.y1, r.x2, r.y2,
                  QXToolJson(Colour(r.PenColor)).c_str(), QXToolJson(PenStyleName(r.PenStyle)).c_str(), r.PenWidth,
                  QXToolJson(Colour(r.BrushColor)).c_str(), QXToolJson(BrushStyleName(r.BrushStyle)).c_str(),
                  QXToolJson(text).c_str(), QXToolJson(name).c_str());
      if (demo)
        std::printf("\"user_texts\": [%s, %s]}", QXToolJson(DemoText(r.UserData, 0)).c_str(),
                    QXToolJson(DemoText(r.UserData, kDemoRecordSize / 2)).c_str());
      else
        std::printf("\"user_data\": %s}", QXToolJson(Hex(r.UserData)).c_str());
      // The JSON element is complete; the text lines below are for the other form only.
      continue;
    }
    std::printf("object %zu: %s (%d, %d)-(%d, %d)\n", i, QXVKindName(r.Kind), r.x1, r.y1, r.x2, r.y2);
    std::printf("  pen %s %s width %d, brush %s %s\n", Colour(r.PenColor).c_str(), PenStyleName(r.PenStyle),
                r.PenWidth, Colour(r.BrushColor).c_str(), BrushStyleName(r.BrushStyle));
    if (!text.empty()) std::printf("  text \"%s\"\n", text.c_str());
    if (!name.empty()) std::printf("  name \"%s\"\n", name.c_str());
    if (demo)
      std::printf("  text 1 \"%s\"\n  text 2 \"%s\"\n", DemoText(r.UserData, 0).c_str(),
                  DemoText(r.UserData, kDemoRecordSize / 2).c_str());
    else if (!r.UserData.empty())
      std::printf("  user data (%zu bytes) %s\n", r.UserData.size(), Hex(r.UserData).c_str());
  }
  // Closes the array and object opened before the loop; the text form has nothing open.
  if (json) std::printf("]}\n");
  return 0;
}
