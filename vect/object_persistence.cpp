// Object persistence of TQuorvexVect: objects streams, objects files and the
// objects tag of TIFF pages. The stream's bytes are vect/objects_stream.cpp;
// this file turns its records into objects and back.
//
// A load runs in two steps. Parse reads the whole stream into scratch
// records, decodes the slot images into scratch bitmaps and checks every
// reference between them; nothing of the layer changes, so any failure
// leaves it as it was. Commit then replaces (or appends to) the objects with
// updates locked, and repaints once.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/global_settings.h"
#include "core/qx_exception.h"
#include "io/quorvex_io.h"
#include "io/tiff/tiff_ifd.h"
#include "io/tiff/tiff_tag_editor.h"
#include "io/tiff/tiff_tags_reader.h"
#include "vect/object_persistence.h"
#include "vect/object_undo.h"
#include "vect/objects_stream.h"
#include "vect/quorvex_vect.h"

namespace {

bool UsesBitmap(uint8_t kind, bool memoHasBitmap) {
  return kind == kQXVKindBitmap || (kind == kQXVKindMemo && memoHasBitmap);
}

// What a plug-in reader made, kept with its record until the commit.
struct TPluginState : TQXVStreamPlugin {
  std::unique_ptr<TQXExtendedObject> Object;
};

TQXCharInfoBytes CharInfoFromRecord(const TQXVCharInfoRecord& bytes) {
  TQXCharInfoBytes c;
  c.Bytes = bytes;
  return c;
}

TQXVCharInfoRecord CharInfoToRecord(const TQXCharInfoBytes& c) { return c.Bytes; }

}  // namespace

// The stored record of an object.
void QXVObjectToRecord(const TQXVObject& o, int32_t handle, TQXVStreamRecord& r) {
  r.Handle = handle;
  r.x1 = o.x1;
  r.y1 = o.y1;
  r.x2 = o.x2;
  r.y2 = o.y2;
  r.Kind = uint8_t(o.Kind);
  r.AspectRatio = o.AspectRatio;
  r.BlendOperation = uint8_t(o.BlendOperation);
  r.Layer = o.Layer;
  r.GroupIndex = o.GroupIndex;
  r.ShadowEnabled = o.softShadow.Enabled;
  r.ShadowRadius = o.softShadow.Radius;
  r.ShadowOffsetX = o.softShadow.OffsetX;
  r.ShadowOffsetY = o.softShadow.OffsetY;
  r.ShadowIntensity = o.softShadow.Intensity;
  r.ShadowColor[0] = o.softShadow.ShadowColor.r;
  r.ShadowColor[1] = o.softShadow.ShadowColor.g;
  r.ShadowColor[2] = o.softShadow.ShadowColor.b;
  r.Name = o.Name ? *o.Name : std::string();
  r.ID = o.ID;
  r.PenColor = int32_t(o.PenColor);
  r.PenStyle = uint8_t(o.PenStyle);
  r.PenWidth = o.PenWidth;
  r.BrushColor = int32_t(o.BrushColor);
  r.BrushStyle = uint8_t(o.BrushStyle);
  r.Style = o.Style;
  r.Transparency = o.Transparency;
  r.BoxHighlight = o.BoxHighlight;
  r.FontQuality = uint8_t(o.FontQuality);
  // A length without a block (or a negative one) has nothing to write.
  if (o.UserData && o.UserDataLength > 0) {
    const auto* p = static_cast<const uint8_t*>(o.UserData);
    r.UserData.assign(p, p + o.UserDataLength);
  } else {
    r.UserData.clear();
  }
  r.LabelBrushColor = int32_t(o.LabelBrushColor);
  r.LabelBrushStyle = uint8_t(o.LabelBrushStyle);
  r.LabelPosition = uint8_t(o.LabelPosition);
  r.LabelBorder = uint8_t(o.LabelBorder);
  r.BeginShape = uint8_t(o.BeginShape);
  r.EndShape = uint8_t(o.EndShape);
  r.ShapeWidth = o.ShapeWidth;
  r.ShapeHeight = o.ShapeHeight;
  r.a1 = o.a1;
  r.a2 = o.a2;
  r.BitmapIndex = o.BitmapIdx;
  r.BitmapBorder = o.BitmapBorder;
  r.TextAlign = uint8_t(o.TextAlign);
  r.TextAutoSize = o.TextAutoSize;
  r.Text = o.Text;
  r.Font = o.LogFont;
  r.CurvedPos.resize(o.CurvedPos.size());
  for (size_t i = 0; i < o.CurvedPos.size(); ++i) r.CurvedPos[i] = {o.CurvedPos[i].x, o.CurvedPos[i].y};
  r.CurvedCharRot = o.CurvedCharRot;
  r.CurvedStretch = o.CurvedStretch;
  r.MaintainTextAlignmentOnRotate = o.MaintainTextAlignmentOnRotate;
  r.HasTextFormatRef = !o.TextFormatRef.empty();
  r.TextFormatRef = o.TextFormatRef;
  r.TextFormat.resize(o.TextFormat.size());
  for (size_t i = 0; i < o.TextFormat.size(); ++i) r.TextFormat[i] = CharInfoToRecord(o.TextFormat[i]);
  r.FontLocked = o.FontLocked;
  r.LineSpace = o.LineSpace;
  r.MemoBorderColor = int32_t(o.MemoBorderColor);
  r.MemoBorderStyle = uint8_t(o.MemoBorderStyle);
  r.MemoFixedHeight = o.MemoFixedHeight;
  r.MemoHasBitmap = o.MemoHasBitmap;
  r.MemoMargins[0] = o.MemoMarginLeft;
  r.MemoMargins[1] = o.MemoMarginTop;
  r.MemoMargins[2] = o.MemoMarginRight;
  r.MemoMargins[3] = o.MemoMarginBottom;
  r.MemoCharsBrushStyle = uint8_t(o.MemoCharsBrushStyle);
  r.TextEditable = o.TextEditable;
  r.RulerUnit = uint8_t(o.RulerUnit);
  r.RulerType = uint8_t(o.RulerType);
  r.PolyPoints.resize(o.PolyPoints.size());
  for (size_t i = 0; i < o.PolyPoints.size(); ++i) r.PolyPoints[i] = {o.PolyPoints[i].X, o.PolyPoints[i].Y};
  r.PolyBase[0] = o.PolyBaseX1;
  r.PolyBase[1] = o.PolyBaseY1;
  r.PolyBase[2] = o.PolyBaseX2;
  r.PolyBase[3] = o.PolyBaseY2;
  r.PolyClosed = o.PolyClosed;
  for (int i = 0; i < 3; ++i) r.AnglePoints[i] = {o.AnglePoints[i].X, o.AnglePoints[i].Y};
  r.HasPlugin = o.extendedObject != nullptr;
  r.PluginClass.clear();
  r.PluginData.clear();
  if (o.extendedObject) {
    r.PluginClass = o.extendedObject->GetClassName();
    qx::TQXMemoryStream data;
    o.extendedObject->SaveToStream(data);
    r.PluginData = data.TakeBytes();
  }
}

// The scratch object of a stored record (what the add step copies from).
void QXVRecordToObject(const TQXVStreamRecord& r, TQXVObject& o) {
  o.x1 = r.x1;
  o.y1 = r.y1;
  o.x2 = r.x2;
  o.y2 = r.y2;
  o.Kind = TQXVObjectKind(r.Kind);
  o.AspectRatio = r.AspectRatio;
  o.BlendOperation = TQXRenderOperation(r.BlendOperation);
  o.Layer = r.Layer;
  o.GroupIndex = r.GroupIndex;
  o.softShadow.Enabled = r.ShadowEnabled;
  o.softShadow.Radius = r.ShadowRadius;
  o.softShadow.OffsetX = r.ShadowOffsetX;
  o.softShadow.OffsetY = r.ShadowOffsetY;
  o.softShadow.Intensity = r.ShadowIntensity;
  o.softShadow.ShadowColor = TRGB{r.ShadowColor[2], r.ShadowColor[1], r.ShadowColor[0]};
  o.Name = r.Name;
  o.ID = r.ID;
  o.PenColor = TColor(uint32_t(r.PenColor));
  o.PenStyle = TPenStyle(r.PenStyle);
  o.PenWidth = r.PenWidth;
  o.BrushColor = TColor(uint32_t(r.BrushColor));
  o.BrushStyle = TBrushStyle(r.BrushStyle);
  o.Style = r.Style;
  o.Transparency = r.Transparency;
  o.BoxHighlight = r.BoxHighlight;
  o.FontQuality = TQXFontQuality(r.FontQuality);
  o.LabelBrushColor = TColor(uint32_t(r.LabelBrushColor));
  o.LabelBrushStyle = TBrushStyle(r.LabelBrushStyle);
  o.LabelPosition = TQXLabelPos(r.LabelPosition);
  o.LabelBorder = TQXLabelBorder(r.LabelBorder);
  o.BeginShape = TQXVArrowShape(r.BeginShape);
  o.EndShape = TQXVArrowShape(r.EndShape);
  o.ShapeWidth = r.ShapeWidth;
  o.ShapeHeight = r.ShapeHeight;
  o.a1 = r.a1;
  o.a2 = r.a2;
  o.BitmapBorder = r.BitmapBorder;
  o.TextAlign = TQXAlignment(r.TextAlign);
  o.TextAutoSize = r.TextAutoSize;
  o.Text = r.Text;
  o.LogFont = r.Font;
  o.CurvedPos.resize(r.CurvedPos.size());
  for (size_t i = 0; i < r.CurvedPos.size(); ++i) o.CurvedPos[i] = {r.CurvedPos[i].x, r.CurvedPos[i].y};
  o.CurvedCharRot = r.CurvedCharRot;
  o.CurvedStretch = r.CurvedStretch;
  o.MaintainTextAlignmentOnRotate = r.MaintainTextAlignmentOnRotate;
  o.TextFormatRef = r.HasTextFormatRef ? r.TextFormatRef : std::vector<int32_t>();
  o.TextFormat.resize(r.TextFormat.size());
  for (size_t i = 0; i < r.TextFormat.size(); ++i) o.TextFormat[i] = CharInfoFromRecord(r.TextFormat[i]);
  o.FontLocked = r.FontLocked;
  o.LineSpace = r.LineSpace;
  o.MemoBorderColor = TColor(uint32_t(r.MemoBorderColor));
  o.MemoBorderStyle = TPenStyle(r.MemoBorderStyle);
  o.MemoFixedHeight = r.MemoFixedHeight;
  o.MemoHasBitmap = r.MemoHasBitmap;
  o.MemoMarginLeft = r.MemoMargins[0];
  o.MemoMarginTop = r.MemoMargins[1];
  o.MemoMarginRight = r.MemoMargins[2];
  o.MemoMarginBottom = r.MemoMargins[3];
  o.MemoCharsBrushStyle = TBrushStyle(r.MemoCharsBrushStyle);
  o.TextEditable = r.TextEditable;
  o.RulerUnit = TQXUnits(r.RulerUnit);
  o.RulerType = TQXVRulerType(r.RulerType);
  o.PolyPoints.resize(r.PolyPoints.size());
  for (size_t i = 0; i < r.PolyPoints.size(); ++i) o.PolyPoints[i] = {r.PolyPoints[i].x, r.PolyPoints[i].y};
  o.PolyBaseX1 = r.PolyBase[0];
  o.PolyBaseY1 = r.PolyBase[1];
  o.PolyBaseX2 = r.PolyBase[2];
  o.PolyBaseY2 = r.PolyBase[3];
  o.PolyClosed = r.PolyClosed;
  for (int i = 0; i < 3; ++i) o.AnglePoints[i] = {r.AnglePoints[i].x, r.AnglePoints[i].y};
}

namespace {

// The alpha rows of versions 55..60: the qx8g channel's rows, 4-byte padded,
// bottom row first, as one zlib stream.
bool InflateOldAlpha(const std::vector<uint8_t>& z, TQXBitmap& bitmap, std::string& reason) {
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
  const int64_t rowLen = QXRowLength(w, 8, 32);
  const uint64_t need = uint64_t(rowLen) * uint64_t(h);
  std::vector<uint8_t> rows(static_cast<size_t>(need));
  uLongf got = uLongf(need);
  const int ret = uncompress(rows.data(), &got, z.data(), uLong(z.size()));
  if (ret != Z_OK || got != need) {
    reason = "its alpha channel is damaged";
    return false;
  }
  auto alpha = std::make_unique<TQXBitmap>();
  if (!alpha->Allocate(w, h, qx8g)) {
    reason = "its alpha channel exceeds the memory limit";
    return false;
  }
  for (int y = 0; y < h; ++y)
    std::memcpy(alpha->GetScanLine(y), rows.data() + int64_t(h - 1 - y) * rowLen, size_t(w));
  bitmap.ReplaceAlphaChannel(std::move(alpha));
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Loading

bool TQXVObjectsLoader::Parse(qx::TQXStream& stream, TQuorvexVect& owner, TQXVParsedObjects& out,
                              const TQXVReadOptions* base) {
  TQXVReadOptions options = base ? *base : TQXVReadOptions{};
  options.ReadPlugin = PluginReader(owner);
  if (!QXVReadObjectsStream(stream, out.Content, out.Reason, options)) return false;

  const auto& slots = out.Content.Slots;
  out.Bitmaps.clear();
  out.Bitmaps.resize(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    const TQXVStreamSlot& slot = slots[i];
    if (slot.UseCount <= 0) continue;
    auto bmp = std::make_unique<TQXBitmap>();
    TQuorvexIO io(bmp.get());
    qx::TQXMemoryStream image(slot.Image.data(), slot.Image.size());
    const bool ok = slot.IsPNG ? io.LoadFromStreamPNG(image) : io.LoadFromStreamBMP(image);
    if (!ok) {
      const std::string why = io.LastError();
      out.Reason = "bitmap " + std::to_string(i) + " cannot be read" + (why.empty() ? "" : ": " + why);
      return false;
    }
    if (!slot.AlphaZlib.empty()) {
      std::string why;
      if (!InflateOldAlpha(slot.AlphaZlib, *bmp, why)) {
        out.Reason = "bitmap " + std::to_string(i) + ": " + why;
        return false;
      }
    }
    out.Bitmaps[i] = std::move(bmp);
  }

  return CheckBitmapReferences(out);
}

TQXVPluginReader TQXVObjectsLoader::PluginReader(TQuorvexVect& owner) {
  // Plug-in objects are made by their class, with the layer as their parent,
  // and read their own data.
  return [&owner](const std::string& className, qx::TQXStream& data, TQXVStreamRecord& record) {
    auto object = QXCreateExtendedObject(className, &owner);
    if (!object || !object->LoadFromStream(data)) return false;
    auto state = std::make_unique<TPluginState>();
    state->Object = std::move(object);
    record.Plugin = std::move(state);
    return true;
  };
}

bool TQXVObjectsLoader::CheckBitmapReferences(TQXVParsedObjects& out) {
  // A record may only name a slot of its own stream that holds a bitmap;
  // anything else would attach another stream's bitmap or none at all.
  const auto& records = out.Content.Records;
  for (size_t i = 0; i < records.size(); ++i) {
    const TQXVStreamRecord& r = records[i];
    if (!UsesBitmap(r.Kind, r.MemoHasBitmap) || r.BitmapIndex == -1) continue;
    const int64_t idx = r.BitmapIndex;
    if (idx < 0 || idx >= int64_t(out.Bitmaps.size()) || !out.Bitmaps[size_t(idx)]) {
      out.Reason = "object " + std::to_string(i) + " names bitmap " + std::to_string(idx) + ", which the stream does not hold";
      return false;
    }
  }
  return true;
}

qx::TRect TQXVObjectsLoader::Extents(const TQXVParsedObjects& parsed) {
  int64_t r = 0, b = 0;
  for (const TQXVStreamRecord& o : parsed.Content.Records) {
    r = std::max<int64_t>(r, int64_t(std::max(o.x1, o.x2)) + 1);
    b = std::max<int64_t>(b, int64_t(std::max(o.y1, o.y2)) + 1);
  }
  constexpr int64_t kMax = INT32_MAX;
  return qx::TRect{0, 0, int32_t(std::min(r, kMax)), int32_t(std::min(b, kMax))};
}

void TQXVObjectsLoader::Commit(TQuorvexVect& v, TQXVParsedObjects& parsed, bool append) {
  v.CancelInteracts();
  v.LockUpdate();
  const bool savedShare = v.fShareBitmaps;
  const bool savedUndo = v.fObjAutoUndo;
  // The template's bitmap is set aside for the load and comes back by
  // content afterwards, whatever happens in between.
  std::unique_ptr<TQXBitmap> templateBitmap;
  if (TQXBitmap* tb = v.fBitmaps.Get(v.fNewObj.BitmapIdx)) {
    templateBitmap = std::make_unique<TQXBitmap>(*tb);
    v.fBitmaps.Release(v.fNewObj.BitmapIdx);
  }
  v.fNewObj.BitmapIdx = -1;
  std::vector<int32_t> slotOf(parsed.Bitmaps.size(), -1);
  struct TRestore {
    TQuorvexVect& v;
    bool share, undo;
    std::unique_ptr<TQXBitmap>& tmpl;
    std::vector<int32_t>& slots;
    ~TRestore() {
      // Slots hold one reference of their own while records attach to them;
      // dropping it frees those no record uses.
      for (int32_t s : slots) v.fBitmaps.Release(s);
      v.fShareBitmaps = share;
      v.fObjAutoUndo = undo;
      if (tmpl) v.AttachBitmap(v.fNewObj, tmpl.get());
      v.InvalidateHitIndex();
      v.UnlockUpdate();
    }
  } restore{v, savedShare, savedUndo, templateBitmap, slotOf};
  v.fShareBitmaps = true;

  if (!append) {
    v.fObjAutoUndo = false;
    v.RemoveAllObjects();
  }
  v.fScaleFactor = parsed.Content.ScaleFactor;
  // The stream's slots keep their order in the pool; a slot without a
  // bitmap holds a placeholder until the records are in, then becomes free
  // (the template's bitmap returns to the first such slot).
  for (size_t i = 0; i < parsed.Bitmaps.size(); ++i)
    slotOf[i] = v.fBitmaps.Adopt(parsed.Bitmaps[i] ? std::move(parsed.Bitmaps[i]) : std::make_unique<TQXBitmap>());

  parsed.Slots = slotOf;
  parsed.SlotIds.resize(slotOf.size());
  for (size_t i = 0; i < slotOf.size(); ++i) parsed.SlotIds[i] = v.fBitmaps.ContentId(slotOf[i]);

  for (TQXVStreamRecord& r : parsed.Content.Records) {
    // Parse made sure the index names a slot with a bitmap.
    AddRecord(v, r, parsed.Content.Version,
              UsesBitmap(r.Kind, r.MemoHasBitmap) && r.BitmapIndex >= 0 ? slotOf[size_t(r.BitmapIndex)] : -1);
  }
  // A slot read from a PNG (with its alpha inside) needs no encoding for
  // the next undo snapshot: it has one.
  for (size_t i = 0; i < slotOf.size(); ++i) {
    TQXVStreamSlot& slot = parsed.Content.Slots[i];
    if (!slot.IsPNG || slot.Image.empty() || !slot.AlphaZlib.empty()) continue;
    auto image = std::make_shared<TQXVEncodedImage>();
    image->Png = std::move(slot.Image);
    v.fUndo->Encoded.emplace(parsed.SlotIds[i], std::move(image));
  }
  v.DoVectorialChanged();
}

int32_t TQXVObjectsLoader::AddRecord(TQuorvexVect& v, TQXVStreamRecord& r, uint8_t version, int32_t slot) {
  TQXVObject scratch;
  TQuorvexVect::InitObjectDefaults(scratch);
  QXVRecordToObject(r, scratch);
  scratch.BitmapIdx = slot;
  // Angles, and rulers of version 53 on, that came without a font take the
  // template's with the face and height they are drawn with by default.
  const bool angle = r.Kind == kQXVKindAngle, ruler = r.Kind == kQXVKindRuler;
  if (!scratch.LogFont && (angle || (ruler && version >= 53))) {
    TLogFont f = v.fNewObj.LogFont ? *v.fNewObj.LogFont : TLogFont{};
    f.lfHeight = angle ? 10 : 12;
    f.SetFaceName(u"Arial");
    scratch.LogFont = f;
  }
  if (ruler && version < 53) scratch.RulerUnit = v.fMUnit;
  const int32_t h = v.AddObjectFrom(scratch);
  TQXVObject& o = v.fObjHeap[size_t(h)];
  if (r.Kind == kQXVKindBitmap && r.Text) o.Text = *r.Text;  // the image's caption
  if (auto* state = dynamic_cast<TPluginState*>(r.Plugin.get()); state && state->Object) {
    o.extendedObject = std::move(state->Object);
    o.extendedObject->fObject = &o;
    o.extendedObject->Instance(h);
  }
  if (!r.UserData.empty()) {
    // A block of its own for the object, which frees it.
    void* block = std::malloc(r.UserData.size());
    if (!block) throw std::bad_alloc();
    std::memcpy(block, r.UserData.data(), r.UserData.size());
    o.UserData = block;
    o.UserDataLength = int32_t(r.UserData.size());
  }
  return h;
}

bool TQuorvexVect::LoadFromStreamQXV(qx::TQXStream& stream, bool AppendObjects) {
  fObjectsError.clear();
  TQXVParsedObjects parsed;
  if (!TQXVObjectsLoader::Parse(stream, *this, parsed)) {
    fObjectsError = parsed.Reason;
    return false;
  }
  TQXVObjectsLoader::Commit(*this, parsed, AppendObjects);
  return true;
}

bool TQuorvexVect::LoadFromFileQXV(const std::string& fileName, bool AppendObjects) {
  fObjectsError.clear();
  if (fileName.empty()) return false;
  bool ok = false;
  qx::TQXFileStream file;
  if (file.Open(fileName, qx::TQXFileMode::Read)) {
    ok = LoadFromStreamQXV(file, AppendObjects);
  } else {
    fObjectsError = "the file cannot be opened";
  }
  IO().Params().FileName = fileName;
  IO().Params().FileType = ioQXV;
  return ok;
}

bool TQuorvexVect::CopyFromQuorvexAnnot(const TQXQuorvexAnnot& annot) {
  fObjectsError.clear();
  const auto& d = annot.Data;
  if (d.size() < TQXQuorvexAnnot::MarkerSize ||
      std::memcmp(d.data(), TQXQuorvexAnnot::ObjectsMarker, TQXQuorvexAnnot::MarkerSize) != 0) {
    fObjectsError = "the annotation holds no objects";
    return false;
  }
  qx::TQXMemoryStream s(d.data() + TQXQuorvexAnnot::MarkerSize, d.size() - TQXQuorvexAnnot::MarkerSize);
  return LoadFromStreamQXV(s, true);
}

bool TQuorvexVect::LoadObjectsFromTIFF(const std::string& fileName, int pageIndex) {
  fObjectsError.clear();
  // Only the page's directory and the tag's bytes are read, not the image.
  auto tags = TQXTIFTagsReader::CreateFromFile(fileName, pageIndex);
  const uint16_t tag = QXGlobalSettings().ObjectsTIFFTag;
  if (!tags || !tags->TagExists(tag)) return true;
  const std::vector<uint8_t> value = tags->GetRawData(tag);
  if (value.empty()) {
    fObjectsError = "the objects tag is empty or lies past the end of the file";
    return false;
  }
  // Our TIFF writer keeps objects in the marked form of the annotation
  // holder; the bare stream is what the objects tag normally holds.
  size_t skip = 0;
  const size_t m = TQXQuorvexAnnot::MarkerSize;
  if (value.size() > m + 3 && std::memcmp(value.data(), TQXQuorvexAnnot::ObjectsMarker, m) == 0 &&
      std::memcmp(value.data() + m, "QXV", 3) == 0)
    skip = m;
  qx::TQXMemoryStream s(value.data() + skip, value.size() - skip);
  return LoadFromStreamQXV(s, false);
}

// ---------------------------------------------------------------------------
// Saving

void TQuorvexVect::SaveToStreamQXV(qx::TQXStream& stream, int32_t hobj) { WriteObjectsStream(stream, hobj, nullptr); }

void TQuorvexVect::WriteObjectsStream(qx::TQXStream& stream, int32_t hobj,
                                      std::vector<std::shared_ptr<const TQXVEncodedImage>>* images) {
  if (hobj != -3) {
    if (hobj < 0) throw EQXException("Invalid object index");
    GetObjRecord(hobj);
  }
  PackBitmaps();
  TQXVStreamWriter w(stream);
  const int32_t slots = fBitmaps.Count();
  w.Begin(fScaleFactor, slots);
  if (images) images->assign(size_t(slots), nullptr);
  // Every used slot, also for a single object: indexes stay those of the pool.
  for (int32_t i = 0; i < slots; ++i) {
    TQXBitmap* b = fBitmaps.Get(i);
    const int32_t count = b ? fBitmaps.RefCount(i) - (fNewObj.BitmapIdx == i ? 1 : 0) : 0;
    if (count <= 0) {
      w.WriteSlot(count, nullptr, 0);
      continue;
    }
    // A file is encoded afresh (and the encoding kept for snapshots); a
    // snapshot takes the encoding of an unchanged bitmap as it is.
    std::shared_ptr<const TQXVEncodedImage> png = EncodedSlot(i, images == nullptr);
    if (images) {
      static const uint8_t kNothing = 0;
      w.WriteSlot(count, &kNothing, 0);
      (*images)[size_t(i)] = std::move(png);
    } else {
      w.WriteSlot(count, png->Png.data(), png->Png.size());
    }
  }
  w.BeginRecords(hobj == -3 ? GetObjectsCount() : 1);
  TQXVStreamRecord r;  // reused: its buffers keep their capacity
  if (hobj == -3) {
    for (int32_t h : fObj) {
      QXVObjectToRecord(fObjHeap[size_t(h)], h, r);
      w.WriteRecord(r);
    }
  } else {
    QXVObjectToRecord(GetObjRecord(hobj), hobj, r);
    w.WriteRecord(r);
  }
  std::string reason;
  if (!w.Finish(reason)) throw EQXException("the objects cannot be written: " + reason);
}

void TQuorvexVect::SaveToFileQXV(const std::string& fileName, int32_t hobj) {
  if (fileName.empty()) return;
  qx::TQXAtomicFileWriter out(fileName);
  if (!out.IsOpen()) throw EQXException("Cannot create file " + fileName);
  SaveToStreamQXV(out.Stream(), hobj);
  if (!out.Commit()) throw EQXException("Cannot write file " + fileName);
}

namespace {

// Sets the objects tag of a page of a TIFF read into the editor. Raises for a
// page the file does not have.
void PutObjectsTag(qx::TQXTIFFHandler& tiff, int pageIndex, const qx::TQXMemoryStream& objects) {
  if (pageIndex < 0 || pageIndex >= tiff.GetPagesCount())
    throw EQXException("List index out of bounds (" + std::to_string(pageIndex) + ")");
  tiff.SetValueRAW(pageIndex, QXGlobalSettings().ObjectsTIFFTag, qx::ttByte, uint32_t(objects.Size()),
                   objects.Data());
}

}  // namespace

void TQuorvexVect::SaveObjectsToTIFF(const std::string& fileName, int pageIndex) {
  // The objects first: a failure there leaves the file untouched.
  qx::TQXMemoryStream objects;
  SaveToStreamQXV(objects, -3);
  qx::TQXTIFFHandler tiff;
  if (!tiff.ReadFile(fileName)) throw EQXException(fileName + " is not a TIFF file the objects can be added to");
  PutObjectsTag(tiff, pageIndex, objects);
  if (!tiff.WriteFile(fileName, -1)) throw EQXException("Cannot write file " + fileName);
}

void TQuorvexVect::SaveImageAndObjectsToTIFF(const std::string& fileName) {
  qx::TQXMemoryStream objects;
  SaveToStreamQXV(objects, -3);
  // The image in memory, as SaveToFileTIFF would write it: no stream header,
  // and on this thread, since the tag goes in once it is written.
  TQuorvexIO& io = IO();
  const bool headers = io.GetStreamHeaders(), async = io.GetAsyncMode();
  io.SetStreamHeaders(false);
  io.SetAsyncMode(false);
  qx::TQXMemoryStream image;
  const bool saved = io.SaveToStreamTIFF(image);
  io.SetStreamHeaders(headers);
  io.SetAsyncMode(async);
  if (!saved) {
    const std::string why = io.LastError();
    throw EQXException("the image cannot be written" + (why.empty() ? std::string() : ": " + why));
  }
  image.Seek(0);
  qx::TQXTIFFHandler tiff;
  if (!tiff.ReadStream(image)) throw EQXException("the image written cannot be read back");
  PutObjectsTag(tiff, 0, objects);
  if (!tiff.WriteFile(fileName, -1)) throw EQXException("Cannot write file " + fileName);
  io.Params().FileName = fileName;
}
