// Undo of the vector layer: snapshots of all objects, restored on request,
// and the automatic snapshot the modifying operations take.
#include "vect/object_undo.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "bitmap/bitmap.h"
#include "core/qx_exception.h"
#include "io/quorvex_io.h"
#include "vect/object_persistence.h"
#include "vect/quorvex_vect.h"

namespace {

// The skeleton's header: magic, version, length, scale, slot count.
constexpr size_t kHeaderSize = 20;

}  // namespace

bool TQXVUndoSnapshot::WriteTo(qx::TQXStream& s) const {
  const size_t slots = Images.size();
  const size_t counts = kHeaderSize + 4 * slots;
  if (Skeleton.size() < counts) return false;
  const int64_t start = s.Position();
  bool ok = s.WriteExact(Skeleton.data(), kHeaderSize);
  for (size_t i = 0; ok && i < slots; ++i) {
    ok = s.WriteExact(Skeleton.data() + kHeaderSize + 4 * i, 4);
    if (ok && Images[i]) ok = s.WriteExact(Images[i]->Png.data(), Images[i]->Png.size());
  }
  ok = ok && s.WriteExact(Skeleton.data() + counts, Skeleton.size() - counts);
  if (!ok) return false;
  // The length field counts the images the skeleton leaves out.
  const int64_t end = s.Position();
  if (end - start > INT32_MAX) return false;
  const uint32_t len = uint32_t(end - start);
  const uint8_t le[4] = {uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24)};
  return s.Seek(start + 4) && s.WriteExact(le, 4) && s.Seek(end);
}

std::shared_ptr<const TQXVEncodedImage> TQuorvexVect::EncodedSlot(int32_t slot, bool fresh) {
  TQXBitmap* b = fBitmaps.Get(slot);
  if (!b) throw EQXException("bitmap " + std::to_string(slot) + " is missing");
  const uint64_t id = fBitmaps.ContentId(slot);
  if (!fresh)
    if (auto it = fUndo->Encoded.find(id); it != fUndo->Encoded.end()) return it->second;
  qx::TQXMemoryStream png;
  TQuorvexIO io(b);
  if (!io.SaveToStreamPNG(png)) {
    const std::string why = io.LastError();
    throw EQXException("bitmap " + std::to_string(slot) + " cannot be written as PNG" + (why.empty() ? "" : ": " + why));
  }
  auto image = std::make_shared<TQXVEncodedImage>();
  image->Png = png.TakeBytes();
  // An encoding kept already stays the one kept: snapshots that hold it
  // find their bitmap in the pool by it.
  fUndo->Encoded.emplace(id, image);
  return image;
}

std::unique_ptr<TQXVUndoSnapshot> TQuorvexVect::TakeUndoSnapshot() {
  auto snap = std::make_unique<TQXVUndoSnapshot>();
  qx::TQXMemoryStream s;
  WriteObjectsStream(s, -3, &snap->Images);
  snap->Skeleton = s.TakeBytes();
  // Encodings of contents the pool no longer holds serve no later snapshot
  // (the snapshots that use them keep them alive).
  auto& cache = fUndo->Encoded;
  if (cache.size() > size_t(fBitmaps.UsedCount())) {
    std::unordered_map<uint64_t, std::shared_ptr<const TQXVEncodedImage>> kept;
    for (int32_t i = 0; i < fBitmaps.Count(); ++i)
      if (auto it = cache.find(fBitmaps.ContentId(i)); it != cache.end()) kept.insert(*it);
    cache.swap(kept);
  }
  return snap;
}

void TQuorvexVect::PushUndoSnapshot(std::unique_ptr<TQXVUndoSnapshot> snapshot) {
  if (fObjUndoLimit <= 0 || !snapshot) return;
  auto& list = fUndo->List;
  while (!list.empty() && list.size() >= size_t(fObjUndoLimit)) list.pop_front();
  list.push_back(std::move(snapshot));
  if (OnSaveUndo) OnSaveUndo(this, qxuObject);
}

void TQuorvexVect::SetObjUndoLimit(int32_t value) { fObjUndoLimit = std::max(value, 0); }

void TQuorvexVect::ObjSaveUndo() {
  if (fObjUndoLimit <= 0) return;
  PushUndoSnapshot(TakeUndoSnapshot());
}

void TQuorvexVect::ObjAutoSaveUndo() {
  fSavedUndo = fObjAutoUndo && fUndoSuspended == 0;
  if (!fSavedUndo) return;
  if (GetObjUndoMode() == qxumShared) {
    if (RecordUndoStep) RecordUndoStep(qxuObject);
    return;
  }
  ObjSaveUndo();
}

std::unique_ptr<TQXVUndoSnapshot> TQuorvexVect::DeferredUndoSnapshot() {
  fSavedUndo = fObjAutoUndo && fUndoSuspended == 0;
  if (!fSavedUndo) return nullptr;
  // The image undo list records the state now; it has no step to take back.
  if (GetObjUndoMode() == qxumShared) {
    if (RecordUndoStep) RecordUndoStep(qxuObject);
    return nullptr;
  }
  return fObjUndoLimit > 0 ? TakeUndoSnapshot() : nullptr;
}

void TQuorvexVect::TakePressUndo() {
  fUndo->Press.reset();
  fUndo->Press = DeferredUndoSnapshot();
}

void TQuorvexVect::TakeEditUndo() {
  fUndo->Edit.reset();
  fUndo->Edit = DeferredUndoSnapshot();
}

void TQuorvexVect::EndEditUndo(bool changed) {
  std::unique_ptr<TQXVUndoSnapshot> edit = std::move(fUndo->Edit);
  if (changed && edit) PushUndoSnapshot(std::move(edit));
}

void TQuorvexVect::CommitPressUndo() {
  if (fUndo->Press) PushUndoSnapshot(std::move(fUndo->Press));
}

void TQuorvexVect::DropPressUndo() { fUndo->Press.reset(); }

bool TQuorvexVect::GetObjCanUndo() const { return !fUndo->List.empty(); }
int32_t TQuorvexVect::GetObjUndoCount() const { return int32_t(fUndo->List.size()); }

void TQuorvexVect::ObjClearUndo() {
  if (!fUndo->List.empty()) fUndo->List.pop_back();
}

void TQuorvexVect::ObjClearAllUndo() { fUndo->List.clear(); }

bool TQuorvexVect::ObjUndoToStream(int32_t position, qx::TQXStream& stream) const {
  const auto& list = fUndo->List;
  if (position < 0 || size_t(position) >= list.size()) return false;
  return list[list.size() - 1 - size_t(position)]->WriteTo(stream);
}

void TQuorvexVect::ObjUndoAt(int32_t position) {
  auto& list = fUndo->List;
  if (position < 0 || size_t(position) >= list.size()) return;
  // An open edit ends first (what it changed becomes a step of its own), and
  // a press snapshot still waiting belongs to the state being left: nothing
  // is added to the list from here on.
  if (fTextEditing >= 0) {
    EndTextEdit();
    if (position >= int32_t(list.size())) return;
  }
  DropPressUndo();
  // Kept by reference: nothing below adds to or takes from the list.
  const TQXVUndoSnapshot& snap = *list[list.size() - 1 - size_t(position)];
  const size_t slots = snap.Images.size();
  const size_t recordsAt = kHeaderSize + 4 * slots;
  if (snap.Skeleton.size() < recordsAt) throw EQXException("the undo snapshot is damaged");

  TQXVParsedObjects parsed;
  TQXVStreamContent& c = parsed.Content;
  {
    TQXVByteReader in(snap.Skeleton.data(), recordsAt);
    in.Skip(8);
    c.ScaleFactor = in.F64();
    in.Skip(4);
    c.Slots.resize(slots);
    for (TQXVStreamSlot& slot : c.Slots) slot.UseCount = in.I32();
  }
  qx::TQXMemoryStream records(snap.Skeleton.data() + recordsAt, snap.Skeleton.size() - recordsAt);
  TQXVReadOptions options;
  options.ReadPlugin = TQXVObjectsLoader::PluginReader(*this);
  std::string reason;
  if (!QXVReadRecordSection(records, kQXVVersion, c.Records, reason, options))
    throw EQXException("the undo snapshot cannot be read: " + reason);

  // A slot whose bitmap is still in the pool unchanged is taken from there;
  // the others are decoded. Decoding (which can fail) comes first, taking
  // (which cannot) last, so a failure leaves the pool whole.
  std::unordered_map<const TQXVEncodedImage*, int32_t> inPool;
  for (int32_t i = 0; i < fBitmaps.Count(); ++i)
    if (auto it = fUndo->Encoded.find(fBitmaps.ContentId(i)); it != fUndo->Encoded.end())
      inPool.emplace(it->second.get(), i);
  parsed.Bitmaps.resize(slots);
  std::vector<int32_t> take(slots, -1);
  for (size_t i = 0; i < slots; ++i) {
    const TQXVEncodedImage* image = snap.Images[i].get();
    if (!image) continue;
    if (auto it = inPool.find(image); it != inPool.end()) {
      take[i] = it->second;
      inPool.erase(it);  // a pool slot is taken once
      parsed.Bitmaps[i] = std::make_unique<TQXBitmap>();  // stands in until taken, for the check
      continue;
    }
    auto bmp = std::make_unique<TQXBitmap>();
    TQuorvexIO io(bmp.get());
    qx::TQXMemoryStream png(image->Png.data(), image->Png.size());
    if (!io.LoadFromStreamPNG(png)) throw EQXException("bitmap " + std::to_string(i) + " of the undo snapshot cannot be read");
    parsed.Bitmaps[i] = std::move(bmp);
  }
  if (!TQXVObjectsLoader::CheckBitmapReferences(parsed))
    throw EQXException("the undo snapshot cannot be read: " + parsed.Reason);
  for (size_t i = 0; i < slots; ++i) {
    if (take[i] < 0) continue;
    // The template keeps its own bitmap through the load: a slot it uses is
    // copied, not taken.
    if (take[i] == fNewObj.BitmapIdx) parsed.Bitmaps[i] = std::make_unique<TQXBitmap>(*fBitmaps.Get(take[i]));
    else parsed.Bitmaps[i] = fBitmaps.Take(take[i]);
  }

  TQXVObjectsLoader::Commit(*this, parsed, false);
  // The restored slots have the contents of the snapshot's images: later
  // snapshots take the same encodings.
  for (size_t i = 0; i < slots && i < parsed.Slots.size(); ++i)
    if (snap.Images[i] && fBitmaps.ContentId(parsed.Slots[i]) == parsed.SlotIds[i] && parsed.SlotIds[i] != 0)
      fUndo->Encoded[parsed.SlotIds[i]] = snap.Images[i];
}
