// qxtool import-dxf: the same reader and placement as the vector layer's
// import, with the objects made as a fresh layer's template makes them, and
// written through the objects stream codec and the TIFF tag editor (no
// layer, no display). The image itself is not decoded: the page keeps its
// bytes and only its objects tag changes.
#include "tools/qxtool_dxf.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/global_settings.h"
#include "core/stream.h"
#include "io/metadata_holders.h"
#include "io/tiff/tiff_tag_editor.h"
#include "vect/dxf_reader.h"
#include "vect/objects_stream.h"

namespace {

int Fail(const char* what, const std::string& file, const std::string& why) {
  std::fprintf(stderr, "qxtool: cannot %s %s: %s\n", what, file.c_str(), why.c_str());
  return 1;
}

// The objects already in the page's tag (none when it has no tag).
bool ExistingObjects(const qx::TQXTIFFHandler& tiff, int page, TQXVStreamContent& content, std::string& reason) {
  const int idx = tiff.FindTag(page, QXGlobalSettings().ObjectsTIFFTag);
  if (idx < 0) return true;
  const int64_t n = tiff.GetTagLengthInBytes(page, idx);
  const uint8_t* p = tiff.GetValueRAW(page, idx, 0);
  if (!p || n <= 0) return true;
  size_t size = size_t(n);
  const size_t m = TQXQuorvexAnnot::MarkerSize;
  if (size > m + 3 && std::memcmp(p, TQXQuorvexAnnot::ObjectsMarker, m) == 0 && std::memcmp(p + m, "QXV", 3) == 0) {
    p += m;
    size -= m;
  }
  qx::TQXMemoryStream s(p, size);
  if (!QXVReadObjectsStream(s, content, reason)) {
    reason = "the objects it carries cannot be read: " + reason;
    return false;
  }
  for (const TQXVStreamSlot& slot : content.Slots) {
    if (slot.UseCount > 0 && (!slot.IsPNG || !slot.AlphaZlib.empty())) {
      reason = "the objects it carries hold images in an older form; open and save it in the program first";
      return false;
    }
  }
  return true;
}

int64_t TagInteger(const qx::TQXTIFFHandler& tiff, int page, int tag) {
  const int idx = tiff.FindTag(page, tag);
  return idx < 0 ? -1 : tiff.GetInteger(page, idx, 0);
}

}  // namespace

int QXToolImportDXF(const std::string& image, const std::string& drawingFile, const std::string& out, int page,
                    int32_t penColour) {
  TQXDXFDrawing drawing;
  std::string reason;
  if (!QXReadDXFFile(drawingFile, drawing, reason)) return Fail("read", drawingFile, reason);

  qx::TQXTIFFHandler tiff;
  if (!qx::FileExists(image)) return Fail("read", image, "the file does not exist");
  if (!tiff.ReadFile(image) || !tiff.IsComplete()) return Fail("read", image, "not a TIFF file qxtool can rewrite");
  if (page < 0 || page >= tiff.GetPagesCount())
    return Fail("read", image,
                "the file has " + std::to_string(tiff.GetPagesCount()) + " page(s), no page " + std::to_string(page));
  const int64_t w = TagInteger(tiff, page, 256), h = TagInteger(tiff, page, 257);
  if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX) return Fail("read", image, "the page has no image size");

  TQXVStreamContent content;
  if (!ExistingObjects(tiff, page, content, reason)) return Fail("read", image, reason);

  const TQXDXFPlacement place = QXDXFPlace(drawing, int32_t(w), int32_t(h));
  for (const TQXDXFEntity& e : drawing.Entities) {
    const TQXDXFShape s = QXDXFShape(e, place);
    TQXVStreamRecord r;  // a fresh layer's template, the outline fields as the import forces them
    r.Kind = s.Kind == TQXDXFEntityKind::Line ? kQXVKindLine
             : s.Kind == TQXDXFEntityKind::Circle ? kQXVKindEllipse
                                                  : kQXVKindArc;
    r.x1 = s.x1;
    r.y1 = s.y1;
    r.x2 = s.x2;
    r.y2 = s.y2;
    // The layer's add step keeps a line's direction and sorts the rest.
    if (r.Kind != kQXVKindLine) {
      if (r.x1 > r.x2) std::swap(r.x1, r.x2);
      if (r.y1 > r.y2) std::swap(r.y1, r.y2);
    }
    if (r.Kind == kQXVKindArc) {
      r.a1 = s.a1;
      r.a2 = s.a2;
    }
    r.BeginShape = r.EndShape = 0;
    r.ShapeWidth = 10;
    r.ShapeHeight = 20;
    r.PenWidth = 1;
    r.PenColor = penColour;
    r.LabelPosition = 1;  // at the end
    r.LabelBorder = 1;    // rectangle
    content.Records.push_back(std::move(r));
  }
  if (content.Records.size() > size_t(INT32_MAX)) return Fail("write", out, "too many objects");

  qx::TQXMemoryStream objects;
  TQXVStreamWriter writer(objects);
  writer.Begin(content.ScaleFactor, int32_t(content.Slots.size()));
  for (const TQXVStreamSlot& slot : content.Slots)
    writer.WriteSlot(slot.UseCount, slot.UseCount > 0 ? slot.Image.data() : nullptr,
                     slot.UseCount > 0 ? slot.Image.size() : 0);
  writer.BeginRecords(int32_t(content.Records.size()));
  for (const TQXVStreamRecord& r : content.Records) writer.WriteRecord(r);
  if (!writer.Finish(reason)) return Fail("write", out, reason);

  tiff.SetValueRAW(page, QXGlobalSettings().ObjectsTIFFTag, qx::ttByte, uint32_t(objects.Size()), objects.Data());
  if (!tiff.WriteFile(out, -1)) return Fail("write", out, "the file cannot be written");
  std::printf("%s: %zu object%s from %s (%lld left out for a missing group code)\n", out.c_str(),
              drawing.Entities.size(), drawing.Entities.size() == 1 ? "" : "s", drawingFile.c_str(),
              static_cast<long long>(drawing.Incomplete));
  return 0;
}
