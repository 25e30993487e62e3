/*
 * Reads a layer file, or an "all" file (a 32-bit offset, a layers stream, then an objects stream
 * at that offset), and prints its header and each layer record as text or one JSON object.
 * QXToolLayersInfo first tells the two forms apart: QXIsLayersStream on the file as it opens, else
 * IsAll, which checks the leading offset and both stream signatures. For an "all" file the layers
 * stream is read from byte 4; only the record count of its objects stream is kept. Images are
 * never decoded. Once the file is recognised, failures go through QXToolCannot; an unrecognised or
 * unopenable file answers -1.
 */
#include "tools/qxtool_layers.h"

#include <cstdio>
#include <string>

#include "core/codepage.h"
#include "core/stream.h"
#include "vect/objects_stream.h"
#include "view/layers_stream.h"
#include "tools/qxtool_batch.h"
#include "tools/qxtool_json.h"

namespace {

// Kinds 0 to 5 index the table in order; any larger value prints "unknown" rather than reading
// past the six names.
const char* KindName(uint8_t k) {
  static const char* const names[] = {"image", "shape", "line", "polyline", "text", "angle"};
  return k < 6 ? names[k] : "unknown";
}

// The two raw constants are matched first; 1 and 8 both read as PNG, 3 as JPEG, and any other code
// is shown by number, so 5 gives "format 5".
std::string CompressionText(int32_t c) {
  switch (c) {
    case kQXLayersZlibRaw: return "raw, zlib";
    case kQXLayersPlainRaw: return "raw, stored";
    case 1:
    case 8: return "PNG";
    case 3: return "JPEG";
    default: return "format " + std::to_string(c);
  }
}

// Whether the file is an "all" stream; the objects stream's position then.
bool IsAll(qx::TQXStream& s, int64_t& objectsAt) {
  s.Seek(0);
  qx::TQXBinReader r(s);
  objectsAt = r.I32();
  // The layers stream starts right after the 4-byte offset and needs its whole header, so the
  // objects stream can start no earlier than 4 plus the header size, and no later than the end of
  // the file.
  bool ok = r.ok() && objectsAt >= 4 + kQXLayersHeaderSize && objectsAt <= s.Size() && QXIsLayersStream(s);
  if (ok) ok = s.Seek(objectsAt) && QXVIsObjectsStream(s);
  // Rewinds whichever way the check went, so the caller finds the stream at its start.
  s.Seek(0);
  return ok;
}

}  // namespace

int QXToolLayersInfo(const std::string& file, bool json) {
  qx::TQXFileStream f;
  // -1 here too, so the caller treats an unopenable file like one of neither kind.
  if (!f.Open(file, qx::TQXFileMode::Read)) return -1;
  int64_t objectsAt = -1;
  const bool layers = QXIsLayersStream(f);
  if (!layers && !IsAll(f, objectsAt)) return -1;
  // An "all" file's layers stream begins after its 4-byte offset.
  if (!layers) f.Seek(4);

  TQXParsedLayers parsed;
  TQXLayersReadOptions o;
  // Only the record fields and the raw blocks' headers are needed, so pixel data is skipped.
  o.DecodeImages = false;
  if (!QXReadLayersStream(f, parsed, o)) return QXToolCannot("read", file, parsed.Reason);
  size_t objects = 0;
  if (!layers) {
    TQXVStreamContent c;
    std::string why;
    // The layers read leaves the stream wherever that stream ended; the objects stream must be
    // found by its stored offset.
    f.Seek(objectsAt);
    if (!QXVReadObjectsStream(f, c, why)) return QXToolCannot("read", file, "the objects: " + why);
    objects = c.Records.size();
  }
  const TQXLayersHeader& h = parsed.Header;
  const std::string description = qx::Utf16ToUtf8(h.Description);
  if (json) {
    // JSON gives the compression as its raw number, where the text form names it through
    // CompressionText.
    std::printf("{\"file\": %s, \"format\": %s, \"version\": %d, \"compression\": %d, \"width\": %d, "
                "\"height\": %d, \"description\": %s, \"thumbnail\": %s,",
                QXToolJson(file).c_str(), layers ? "\"layers\"" : "\"layers and objects\"", h.Version, h.Compression,
                h.MaxLayerWidth, h.MaxLayerHeight, QXToolJson(description).c_str(), h.HasThumbnail ? "true" : "false");
    if (!layers) std::printf(" \"objects\": %zu,", objects);
    std::printf(" \"layers\": [");
    for (size_t i = 0; i < parsed.Records.size(); ++i) {
      const TQXLayerRecord& r = parsed.Records[i];
      // Every element after the first is preceded by ", ", so the array stays valid JSON.
      std::printf("%s{\"kind\": \"%s\", \"x\": %d, \"y\": %d, \"width\": %d, \"height\": %d, \"name\": %s",
                  i ? ", " : "", KindName(r.Kind), r.X, r.Y, r.Width, r.Height, QXToolJson(qx::Utf16ToUtf8(r.Name)).c_str());
      // Only an image layer (kind 0) has image fields to report.
      if (r.Kind == 0)
        std::printf(", \"image\": %s, \"image_width\": %d, \"image_height\": %d, \"image_compression\": %d, "
                    "\"image_bytes\": %lld",
                    r.HasImage ? "true" : "false", r.ImageWidth, r.ImageHeight, r.ImageCompression,
                    static_cast<long long>(r.ImageBytes));
      std::printf("}");
    }
    std::printf("]}\n");
    return 0;
  }
  std::printf("%s: %s file, version %d, %d layer%s\n", file.c_str(), layers ? "layers" : "layers and objects",
              h.Version, h.Count, h.Count == 1 ? "" : "s");
  std::printf("  size %d x %d\n  images %s\n", h.MaxLayerWidth, h.MaxLayerHeight,
              CompressionText(h.Compression).c_str());
  if (!description.empty()) std::printf("  description %s\n", description.c_str());
  if (h.HasThumbnail) std::printf("  thumbnail %lld bytes\n", static_cast<long long>(h.ThumbnailBytes));
  if (!layers) std::printf("  objects %zu\n", objects);
  for (size_t i = 0; i < parsed.Records.size(); ++i) {
    const TQXLayerRecord& r = parsed.Records[i];
    // An image layer that was never resized shows its image's size.
    const int w = r.Kind == 0 && r.Width == 0 ? r.ImageWidth : r.Width;
    const int ht = r.Kind == 0 && r.Height == 0 ? r.ImageHeight : r.Height;
    std::printf("layer %zu: %s, %d x %d at (%d, %d)", i, KindName(r.Kind), w, ht, r.X, r.Y);
    if (!r.Name.empty()) std::printf(", \"%s\"", qx::Utf16ToUtf8(r.Name).c_str());
    std::printf("\n");
    if (r.Kind == 0) {
      if (r.HasImage)
        std::printf("  image %d x %d, %s, %lld bytes\n", r.ImageWidth, r.ImageHeight,
                    CompressionText(r.ImageCompression).c_str(), static_cast<long long>(r.ImageBytes));
      else
        std::printf("  no image\n");
    }
  }
  return 0;
}
