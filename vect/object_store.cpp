// The object store of TQuorvexVect: construction and destruction, the add
// step, removal, the drawing order, lookups, groups, the selection list and
// copying between layers.
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/qx_exception.h"
#include "vect/object_text_edit.h"
#include "vect/object_persistence.h"
#include "vect/object_undo.h"
#include "vect/quorvex_vect.h"
#include "bitmap/bitmap.h"

namespace {

// Text-bearing kinds; for these the add step copies text (a null text becomes an empty string),
// font and curved character positions, and qxkEXTENDED counts among them.
bool IsTextKind(TQXVObjectKind k) { return k == qxkTEXT || k == qxkLINELABEL || k == qxkEXTENDED; }
// For these kinds the two end points keep their order, so the add step does not swap x1/x2 or
// y1/y2; every other kind is normalised to x1 <= x2 and y1 <= y2.
bool KeepsDirection(TQXVObjectKind k) {
  return k == qxkLINE || k == qxkRULER || k == qxkPOLYLINE || k == qxkLINELABEL;
}
// A record holds a pool bitmap when it is a bitmap, or a memo flagged as having one; only such
// records get a bitmap attached on add or carried over by CopyObjectTo.
bool UsesBitmap(const TQXVObject& r) {
  return r.Kind == qxkBITMAP || (r.Kind == qxkMEMO && r.MemoHasBitmap);
}

}  // namespace

TQXVObject::TQXVObject() = default;
TQXVObject::~TQXVObject() = default;
TQXVObject::TQXVObject(TQXVObject&&) noexcept = default;
TQXVObject& TQXVObject::operator=(TQXVObject&&) noexcept = default;

// ---------------------------------------------------------------------------
// Construction and destruction

TQuorvexVect::TQuorvexVect()
    : fEdit(std::make_unique<TQXVTextEditState>()), fUndo(std::make_unique<TQXVUndoState>()) {
  // Fills fNewObj, the record every AddNewObject copies, so the first add already gets default
  // geometry, font, icon bitmap and style.
  BuildTemplate();
  fGripBrush.SetColor(0xBAFFFF);
  QXVAddLayer(this);
}

TLogFont TQuorvexVect::ControlFont() const {
  // The control's canvas font (8 points at 96 DPI) with the face the
  // template uses.
  TLogFont f;
  f.lfHeight = -11;
  f.lfWeight = 400;
  f.lfCharSet = 1;
  f.SetFaceName(u"Arial");
  return f;
}

// Handle -1 resolves to fNewObj in GetObjRecord, so the SetObjBitmapICO and SetObjFont calls below
// act on this template.
void TQuorvexVect::BuildTemplate() {
  TQXVObject& t = fNewObj;
  InitObjectDefaults(t);
  t.DrawnLabelBox = qx::TRect{};
  // -1 means no pool bitmap; it is set before SetObjBitmapICO gives the template its 64 by 64
  // icon.
  t.BitmapIdx = -1;
  SetObjBitmapICO(-1, kIconError, 64, 64);
  t.LogFont.reset();
  t.Text.reset();
  t.TextFormatRef.clear();
  t.TextFormat.clear();
  t.CurvedPos.clear();
  t.UserData = nullptr;
  t.UserDataLength = 0;
  t.AspectRatio = false;
  t.TextEditable = true;
  SetObjFont(-1, ControlFont(), clBlack);
  t.Name.reset();
  t.ID = 0;
  t.Style = kQXVDefaultStyle;
  // The ruler unit is taken from the layer's unit at build time only.
  t.RulerUnit = fMUnit;
  t.RulerType = qxrtQuoteCenter;
  t.BlendOperation = qxlNormal;
  t.Layer = 0;
  t.PolyPoints.clear();
  t.PolyBaseX1 = t.PolyBaseY1 = t.PolyBaseX2 = t.PolyBaseY2 = 0;
  t.DrawnPoints.clear();
  t.AnglePoints[0] = {0, 0};
  t.AnglePoints[1] = {50, 0};
  t.AnglePoints[2] = {50, 50};
  t.Transparency = 255;
  // The shadow is reset to its default and then its offsets are forced to 0, whatever that default
  // holds.
  t.softShadow = TQXVSoftShadow();
  t.softShadow.OffsetX = 0;
  t.softShadow.OffsetY = 0;
  t.extendedObject.reset();
}

// Order matters: registration is removed first, then placement and interactions are dropped, then
// records are freed, and the bitmap pool goes last because each freed record first releases its
// bitmap index into it.
TQuorvexVect::~TQuorvexVect() {
  QXVRemoveLayer(this);
  // Whatever was being placed goes with the rest of the objects.
  fPlace = TQXVPlacementState{};
  // An open edit keeps what was typed; nothing is resized and the focus
  // is left alone.
  fEdit->destroying = true;
  CancelInteracts();
  // fObj lists only live handles, so dead heap slots, already freed when they were removed, are
  // not freed a second time.
  for (int32_t h : fObj) FreeObjectRecord(fObjHeap[size_t(h)]);
  fObj.clear();
  FreeObjectRecord(fNewObj);
  fSelObj.clear();
  fObjHeap.clear();
  fBitmaps.Clear();
}

// Only the plain style, geometry and group fields are reset from a default TQXVObjectFields; kind,
// text, fonts, bitmap, name, ID, points and extended object are left as they are.
void TQuorvexVect::InitObjectDefaults(TQXVObject& rec) {
  const TQXVObjectFields d;
  rec.x1 = d.x1;
  rec.y1 = d.y1;
  rec.x2 = d.x2;
  rec.y2 = d.y2;
  rec.a1 = d.a1;
  rec.a2 = d.a2;
  rec.PenColor = d.PenColor;
  rec.PenStyle = d.PenStyle;
  rec.PenWidth = d.PenWidth;
  rec.BrushColor = d.BrushColor;
  rec.BrushStyle = d.BrushStyle;
  rec.BoxHighlight = d.BoxHighlight;
  rec.LabelBrushColor = d.LabelBrushColor;
  rec.LabelBrushStyle = d.LabelBrushStyle;
  rec.LabelPosition = d.LabelPosition;
  rec.LabelBorder = d.LabelBorder;
  rec.BeginShape = d.BeginShape;
  rec.EndShape = d.EndShape;
  rec.ShapeWidth = d.ShapeWidth;
  rec.ShapeHeight = d.ShapeHeight;
  rec.TextAlign = d.TextAlign;
  rec.TextAutoSize = d.TextAutoSize;
  rec.LineSpace = d.LineSpace;
  rec.MemoBorderColor = d.MemoBorderColor;
  rec.MemoBorderStyle = d.MemoBorderStyle;
  rec.MemoFixedHeight = d.MemoFixedHeight;
  rec.MemoHasBitmap = d.MemoHasBitmap;
  rec.MemoMarginLeft = d.MemoMarginLeft;
  rec.MemoMarginTop = d.MemoMarginTop;
  rec.MemoMarginRight = d.MemoMarginRight;
  rec.MemoMarginBottom = d.MemoMarginBottom;
  rec.MemoCharsBrushStyle = d.MemoCharsBrushStyle;
  rec.CurvedCharRot = d.CurvedCharRot;
  rec.CurvedStretch = d.CurvedStretch;
  rec.MaintainTextAlignmentOnRotate = d.MaintainTextAlignmentOnRotate;
  rec.FontLocked = d.FontLocked;
  rec.FontQuality = d.FontQuality;
  rec.BitmapBorder = d.BitmapBorder;
  rec.GroupIndex = d.GroupIndex;
}

// ---------------------------------------------------------------------------
// Record access

bool TQuorvexVect::IsObjectAlive(int32_t hobj) const {
  // Handles are heap indices; a handle counts as live only when it is inside the heap and its
  // alive flag is set, so negative and out-of-range values read as dead.
  return hobj >= 0 && size_t(hobj) < fObjAlive.size() && fObjAlive[size_t(hobj)];
}

// -1 is the template, -2 the last heap slot and any other handle must be live; everything else
// throws. Example: with 5 heap slots, -2 becomes 4 and throws if slot 4 is dead, which can happen
// when an earlier removal left a hole below a popped slot.
TQXVObject& TQuorvexVect::GetObjRecord(int32_t hobj) {
  if (hobj == -1) return fNewObj;
  if (hobj >= 0 || hobj == -2) {
    // After RemoveAllObjects, fHeapExists is false, so every handle except -1 throws here until
    // the next add.
    if (!fHeapExists) throw EQXException("Invalid Object Heap");
    if (hobj == -2) hobj = GetObjHeapCount() - 1;
    if (IsObjectAlive(hobj)) return fObjHeap[size_t(hobj)];
  }
  throw EQXException("Invalid object index");
}

// Non-throwing counterpart of GetObjRecord: maps -2 to the last slot and returns -1 for any dead
// or out-of-range handle, the template's -1 included.
int32_t TQuorvexVect::ResolveLive(int32_t hobj) const {
  if (hobj == -2) hobj = GetObjHeapCount() - 1;
  return IsObjectAlive(hobj) ? hobj : -1;
}

// ---------------------------------------------------------------------------
// Change notification and interactions

void TQuorvexVect::DoVectorialChanged() {
  // The snapshot of the press that led here is now worth keeping.
  CommitPressUndo();
  // Marks that the contents changed and ends any change still in progress before the handler runs.
  fVectorialChanged = true;
  fVectorialChanging = false;
  if (OnVectorialChanged) OnVectorialChanged(this);
}

// Resets hover, placement, insertion, grip dragging, text editing and press or range tracking;
// removals, Assign and mode changes call it before they change the object list.
void TQuorvexVect::CancelInteracts() {
  fMouseOver = -1;
  PlaceAbandon(false);
  fInserting = qxkNONE;
  fGripping = qxgrNone;
  EndTextEdit();
  fSelPressed = false;
  fRangeActive = false;
  fSelectOnMouseDown_WasSelected = false;
  fVStable = 0;
}

// Example: previous miPutBox and value miPutBox|miPutText; only miPutText is newly added, so
// stored becomes miPutText plus miUnStampMode if value carries it.
void TQuorvexVect::SetMouseInteractVt(TQXMouseInteractVt value) {
  PlaceAbandon(true);
  CancelInteracts();
  const TQXMouseInteractVt previous = fMouseInteractVt;
  // Returns only after the cancel above, so choosing the current mode again still resets every
  // interaction.
  if (value == previous) return;
  // A set that adds several modes keeps the first added one in this order.
  static constexpr TQXMouseInteractVtItems kOrder[] = {
      miArea, miLineLen, miPutLine, miPutLineLabel, miPutBox, miPutEllipse, miPutBitmap,
      miPutText, miPutMemo, miObjectSelect, miDragLen, miPutRuler, miPutPolyLine, miPutAngle,
      miPutExtendedObject, miEditPolyline};
  // When no mode bit is newly added (value is a subset of previous, or empty), value is stored as
  // given and the view's modes are left alone.
  TQXMouseInteractVt stored = value;
  for (TQXMouseInteractVtItems item : kOrder) {
    const TQXMouseInteractVt bit = QXMouseInteract(item);
    if ((value & bit) && !(previous & bit)) {
      stored = bit | (value & QXMouseInteract(miUnStampMode));
      // The view's own modes would take the same presses.
      SetMouseInteractLayers({});
      // The two measuring modes keep the view's general modes; every other newly added mode clears
      // them.
      if (item != miArea && item != miLineLen) TQuorvexView::SetMouseInteractGeneral({});
      break;
    }
  }
  fMouseInteractVt = stored;
  // The measuring modes show their hint from the moment they are chosen.
  if (stored & (QXMouseInteract(miArea) | QXMouseInteract(miLineLen))) {
    fMeasure.fLastHintValue = 0;
    SetMeasureHintShown(true);
  }
  const TQXMouseInteractVt edit = QXMouseInteract(miEditPolyline);
  // Repaints whenever polyline editing is on before or after the change.
  if ((previous & edit) || (stored & edit)) Update();
}

void TQuorvexVect::SetAllObjectsHidden(bool value) {
  if (value == fAllObjectsHidden) return;
  fAllObjectsHidden = value;
  Update();
}

void TQuorvexVect::SetExtendedObjectToPut(const std::string& className) {
  // The old extended object is destroyed before the new one is made; if creation returns null the
  // template has none, while the class name is still stored.
  fNewObj.extendedObject.reset();
  fExtendedObjectToPut = className;
  fNewObj.extendedObject = QXCreateExtendedObject(className, this);
  // The back-pointer links the instance to its record; AddObjectFrom points clones at their new
  // copy.
  if (fNewObj.extendedObject) fNewObj.extendedObject->fObject = &fNewObj;
}

// ---------------------------------------------------------------------------
// Adding

int32_t TQuorvexVect::AddObjectFrom(const TQXVObject& src) {
  // `src` may live in this heap: records stay in place while we append.
  const int32_t h = GetObjHeapCount();
  // Each heap slot has parallel entries in fObjAlive, fSelected and fObjPos, grown together here;
  // the new handle goes to the end of fObj, the top of the drawing order.
  fObjHeap.emplace_back();
  // Every add, removal or reorder invalidates the hit-test index.
  fHitIndexValid = false;
  fObjAlive.push_back(1);
  fSelected.push_back(0);
  fObjPos.push_back(int32_t(fObj.size()));
  fObj.push_back(h);
  fHeapExists = true;
  TQXVObject& o = fObjHeap.back();

  // Slice assignment copies only the plain fields; the bitmap index and user data are then reset
  // so the copy never shares them, and owned parts are copied one by one below.
  static_cast<TQXVObjectFields&>(o) = src;
  o.BitmapIdx = -1;
  o.UserData = nullptr;
  o.UserDataLength = 0;

  o.softShadow.Assign(src.softShadow);

  // Extended objects are cloned, never shared; a null clone leaves the copy without one.
  if (o.Kind == qxkEXTENDED && src.extendedObject) {
    o.extendedObject = src.extendedObject->Clone();
    if (o.extendedObject) {
      // The clone belongs to this layer, whichever layer the source was in.
      o.extendedObject->fParent = this;
      o.extendedObject->fObject = &o;
      o.extendedObject->Instance(h);
    }
  }
  if (UsesBitmap(o)) {
    // Attaches the bitmap at the source's pool index; CopyObjectTo hides that index as -1 and
    // attaches by content afterwards.
    AttachBitmapByIndex(o, src.BitmapIdx);
  }
  if (IsTextKind(o.Kind)) {
    o.Text = src.Text ? *src.Text : std::u16string();
    o.LogFont = src.LogFont;
    if (src.CurvedLen() >= 1) o.CurvedPos = src.CurvedPos;
  } else if (o.Kind == qxkMEMO) {
    // Unlike the text kinds, a memo with a null text keeps a null text.
    o.Text = src.Text;
    o.LogFont = src.LogFont;
    // One format reference per character plus one, copying at most n entries and zero-filling the
    // rest. Example: text "abc" with 2 references gives 4 entries: ref0, ref1, 0, 0.
    if (!src.TextFormatRef.empty()) {
      const size_t n = o.Text ? o.Text->size() : 0;
      o.TextFormatRef.assign(n + 1, 0);
      std::copy_n(src.TextFormatRef.begin(), std::min(n, src.TextFormatRef.size()), o.TextFormatRef.begin());
    }
    o.TextFormat = src.TextFormat;
  } else if (o.Kind == qxkRULER || o.Kind == qxkANGLE) {
    o.LogFont = src.LogFont;
  }
  // Name is always present afterwards, empty when the source has none.
  o.Name = src.Name ? *src.Name : std::string();
  if (!KeepsDirection(o.Kind)) {
    // Example: x1=30, x2=10 becomes x1=10, x2=30.
    if (o.x1 > o.x2) std::swap(o.x1, o.x2);
    if (o.y1 > o.y2) std::swap(o.y1, o.y2);
  }
  if (o.Kind == qxkPOLYLINE) {
    o.PolyPoints = src.PolyPoints;
    o.PolyPoints.shrink_to_fit();
  } else {
    // Non-polyline copies never carry poly base values.
    o.PolyBaseX1 = o.PolyBaseY1 = o.PolyBaseX2 = o.PolyBaseY2 = 0;
  }
  return h;
}

// With bDefaultProps the template's plain fields go back to defaults after the copy; its kind,
// text, fonts and bitmap stay.
int32_t TQuorvexVect::AddNewObject(bool bDefaultProps) {
  const int32_t h = AddObjectFrom(fNewObj);
  if (bDefaultProps) InitObjectDefaults(fNewObj);
  DoVectorialChanged();
  Update();
  return h;
}

int32_t TQuorvexVect::AddNewObject(TQXVObjectKind kind, const qx::TRect& rect, TColor color, bool bDefaultProps) {
  // Update is locked so the kind, rect and colour setters and the change notification repaint
  // once, at UnlockUpdate.
  LockUpdate();
  const int32_t h = AddObjectFrom(fNewObj);
  if (bDefaultProps) InitObjectDefaults(fNewObj);
  SetObjKind(h, kind);
  SetObjRect(h, rect, false);
  SetObjPenColor(h, color);
  DoVectorialChanged();
  UnlockUpdate();
  return h;
}

// ---------------------------------------------------------------------------
// Removing

void TQuorvexVect::FreeObjectRecord(TQXVObject& rec) {
  // Owned vectors are swapped with empty ones so their memory is returned, which clear() would
  // keep.
  fBitmaps.Release(rec.BitmapIdx);
  rec.BitmapIdx = -1;
  rec.Name.reset();
  rec.LogFont.reset();
  rec.Text.reset();
  std::vector<int32_t>().swap(rec.TextFormatRef);
  std::vector<TQXCharInfoBytes>().swap(rec.TextFormat);
  std::vector<TQXDPoint>().swap(rec.CurvedPos);
  std::vector<qx::TPoint>().swap(rec.PolyPoints);
  rec.PolyBaseX1 = rec.PolyBaseY1 = rec.PolyBaseX2 = rec.PolyBaseY2 = 0;
  std::vector<qx::TPoint>().swap(rec.DrawnPoints);
  rec.softShadow = TQXVSoftShadow();
  rec.extendedObject.reset();
  // A block attached with length 0 stays the caller's.
  if (rec.UserDataLength != 0) std::free(rec.UserData);
  rec.UserData = nullptr;
  rec.UserDataLength = 0;
}

void TQuorvexVect::ReindexFrom(size_t pos) {
  // fObjPos is the inverse of fObj: fObjPos[fObj[i]] == i; entries from pos on shift after an
  // erase or insert.
  for (size_t i = pos; i < fObj.size(); ++i) fObjPos[size_t(fObj[i])] = int32_t(i);
}

// Example: heap slots 0..4; removing 2 leaves slot 2 as a dead hole so other handles keep their
// values, while removing 4 pops it and the heap count becomes 4.
void TQuorvexVect::SingleRemove(int32_t h) {
  fHitIndexValid = false;
  RemoveSelInternal(h);
  FreeObjectRecord(fObjHeap[size_t(h)]);
  fObjAlive[size_t(h)] = 0;
  const int32_t pos = fObjPos[size_t(h)];
  fObj.erase(fObj.begin() + pos);
  fObjPos[size_t(h)] = -1;
  ReindexFrom(size_t(pos));
  // Only one slot is popped, so dead slots below the last remain in the heap.
  if (h == GetObjHeapCount() - 1) {
    fObjHeap.pop_back();
    fObjAlive.pop_back();
    fSelected.pop_back();
    fObjPos.pop_back();
  }
  DoVectorialChanged();
}

void TQuorvexVect::RemoveSelected() {
  // Removed in selection order, like one removal after the other (that
  // order decides which removals shrink the heap), but the drawing order
  // is compacted once.
  std::vector<int32_t> sel;
  sel.swap(fSelObj);
  fHitIndexValid = false;
  // Flags are cleared first so the selection is already empty when slots are freed.
  for (int32_t h : sel) fSelected[size_t(h)] = 0;
  for (int32_t h : sel) {
    // A handle listed twice, or already dead, is skipped.
    if (!IsObjectAlive(h)) continue;
    FreeObjectRecord(fObjHeap[size_t(h)]);
    fObjAlive[size_t(h)] = 0;
    fObjPos[size_t(h)] = -1;
    if (h == GetObjHeapCount() - 1) {
      fObjHeap.pop_back();
      fObjAlive.pop_back();
      fSelected.pop_back();
      fObjPos.pop_back();
    }
  }
  // One compacting pass over fObj instead of one erase per object.
  std::erase_if(fObj, [this](int32_t h) { return !IsObjectAlive(h); });
  ReindexFrom(0);
  // The change is reported only when something was selected.
  if (!sel.empty()) DoVectorialChanged();
}

void TQuorvexVect::RemoveObject(int32_t hobj) {
  CancelInteracts();
  if (hobj == -9) {
    // Removing an empty selection changes nothing worth a snapshot.
    if (!fSelObj.empty()) ObjAutoSaveUndo();
    RemoveSelected();
  } else {
    // -9 means the current selection and -2 the last heap slot.
    const int32_t h = hobj == -2 ? GetObjHeapCount() - 1 : hobj;
    // Other negative handles, including the template's -1, throw, as does a dead slot, and both
    // checks come before the undo snapshot.
    if (hobj != -2 && hobj < 0) throw EQXException("Invalid object index");
    if (!IsObjectAlive(h)) throw EQXException("Invalid object index");
    ObjAutoSaveUndo();
    SingleRemove(h);
  }
  Update();
}

void TQuorvexVect::RemoveAllObjects() {
  CancelInteracts();
  ObjAutoSaveUndo();
  fHitIndexValid = false;
  for (int32_t h : fObj) FreeObjectRecord(fObjHeap[size_t(h)]);
  fObj.clear();
  fObjPos.clear();
  fSelObj.clear();
  fSelected.clear();
  fObjHeap.clear();
  fObjAlive.clear();
  fHeapExists = false;
  // Rebuild the pool around the template's bitmap (if it has one).
  std::unique_ptr<TQXBitmap> kept = fBitmaps.Take(fNewObj.BitmapIdx);
  fNewObj.BitmapIdx = -1;
  fBitmaps.Clear();
  if (kept) fNewObj.BitmapIdx = fBitmaps.Adopt(std::move(kept));
  DoVectorialChanged();
  Update();
}

// ---------------------------------------------------------------------------
// Drawing order

void TQuorvexVect::MoveOne(int32_t hobj, int32_t refobj, bool front) {
  fHitIndexValid = false;
  // refobj -2 is one step, any other negative moves to the top (front) or bottom, and a live
  // handle places hobj next to it. Example: fObj [A,B,C,D], A in front of C: erase gives [B,C,D],
  // rpos 2 becomes r 1, at 2, result [B,C,A,D].
  const int32_t h = ResolveLive(hobj);
  if (h < 0) return;
  int32_t pos = fObjPos[size_t(h)];
  const int32_t n = GetObjectsCount();
  if (refobj == -2) {
    // One step: swap with the neighbour (nothing at the end).
    const int32_t other = front ? pos + 1 : pos - 1;
    if (other < 0 || other >= n) return;
    std::swap(fObj[size_t(pos)], fObj[size_t(other)]);
    fObjPos[size_t(fObj[size_t(pos)])] = pos;
    fObjPos[size_t(fObj[size_t(other)])] = other;
    return;
  }
  // A dead reference, or hobj as its own reference, leaves the order unchanged.
  if (refobj >= 0 && (!IsObjectAlive(refobj) || refobj == h)) return;
  fObj.erase(fObj.begin() + pos);
  size_t at;
  if (refobj < 0) {
    at = front ? fObj.size() : 0;
  } else {
    const int32_t rpos = fObjPos[size_t(refobj)];
    const size_t r = size_t(rpos > pos ? rpos - 1 : rpos);  // after taking hobj out
    at = front ? r + 1 : r;
  }
  fObj.insert(fObj.begin() + ptrdiff_t(at), h);
  // Only positions from the lower of the old and new index onward have shifted.
  ReindexFrom(size_t(std::min<size_t>(size_t(pos), at)));
}

void TQuorvexVect::MoveSelected(int32_t refobj, bool front) {
  fHitIndexValid = false;
  if (fSelObj.empty()) return;
  if (refobj == -2) {
    // Each selected object in turn swaps with its neighbour.
    for (int32_t h : fSelObj) MoveOne(h, -2, front);
    return;
  }
  if (refobj >= 0 && !IsObjectAlive(refobj)) return;
  // One object after the other would give: to the top, the rest then the
  // selection in selection order; to the bottom, the selection reversed;
  // next to refobj, the selection reversed above it or in order below it.
  std::vector<int32_t> block;
  block.reserve(fSelObj.size());
  for (int32_t h : fSelObj)
    if (h != refobj) block.push_back(h);
  if (!front) std::reverse(block.begin(), block.end());
  std::vector<int32_t> rest;
  rest.reserve(fObj.size());
  for (int32_t h : fObj)
    if (!fSelected[size_t(h)] || h == refobj) rest.push_back(h);
  std::vector<int32_t> out;
  out.reserve(fObj.size());
  // Example: fObj [A,B,C,D], selection [D,B], refobj -1 and front: rest [A,C], block [D,B], result
  // [A,C,D,B].
  if (refobj < 0) {
    if (front) {
      out = std::move(rest);
      out.insert(out.end(), block.begin(), block.end());
    } else {
      out = std::move(block);
      out.insert(out.end(), rest.begin(), rest.end());
    }
  } else {
    // Above refobj the last moved object sits lowest; below it the last
    // moved sits highest.
    std::reverse(block.begin(), block.end());
    for (int32_t h : rest) {
      if (h == refobj && !front) out.insert(out.end(), block.begin(), block.end());
      out.push_back(h);
      if (h == refobj && front) out.insert(out.end(), block.begin(), block.end());
    }
  }
  fObj = std::move(out);
  ReindexFrom(0);
}

void TQuorvexVect::SetObjFrontOf(int32_t hobj, int32_t refobj) {
  // -9 moves the selection; other handles go through MoveOne.
  if (hobj == -9) MoveSelected(refobj, true);
  else MoveOne(hobj, refobj, true);
  Update();
}

void TQuorvexVect::SetObjBackTo(int32_t hobj, int32_t refobj) {
  if (hobj == -9) MoveSelected(refobj, false);
  else MoveOne(hobj, refobj, false);
  Update();
}

// ---------------------------------------------------------------------------
// Lookups, groups, extents

int32_t TQuorvexVect::GetObjFromName(const std::string& oName) const {
  // Searches from the top of the drawing order, so the topmost match wins; an object without a
  // name matches an empty oName.
  for (size_t i = fObj.size(); i-- > 0;) {
    const TQXVObject& r = fObjHeap[size_t(fObj[i])];
    if (r.Name ? *r.Name == oName : oName.empty()) return fObj[i];
  }
  return -1;
}

int32_t TQuorvexVect::GetObjFromID(int32_t oID) const {
  // With duplicate IDs the topmost object is returned.
  for (size_t i = fObj.size(); i-- > 0;)
    if (fObjHeap[size_t(fObj[i])].ID == oID) return fObj[i];
  return -1;
}

int32_t TQuorvexVect::GetObjFromIndex(int32_t idx) const {
  // idx is a drawing position, 0 being the bottom.
  if (idx < 0 || idx >= GetObjectsCount()) return -1;
  return fObj[size_t(idx)];
}

int32_t TQuorvexVect::GetIndexFromObj(int32_t hobj) const {
  const int32_t h = ResolveLive(hobj);
  return h < 0 ? -1 : fObjPos[size_t(h)];
}

void TQuorvexVect::GroupObjects(bool bSelectedOnly) {
  // New group number: 1000, or one above the largest GroupIndex among live objects, capped at the
  // int32 maximum. Example: groups 0, 1000 and 1005 give 1006.
  int64_t g = 1000;
  for (int32_t h : fObj) {
    const int32_t gi = fObjHeap[size_t(h)].GroupIndex;
    if (gi >= g) g = int64_t(gi) + 1;
  }
  const int32_t gv = int32_t(std::min<int64_t>(g, std::numeric_limits<int32_t>::max()));
  if (bSelectedOnly) {
    for (int32_t h : fSelObj) fObjHeap[size_t(h)].GroupIndex = gv;
  } else {
    for (int32_t h : fObj) fObjHeap[size_t(h)].GroupIndex = gv;
  }
}

void TQuorvexVect::UngroupObjects(bool bSelectedOnly) {
  const std::vector<int32_t>& list = bSelectedOnly ? fSelObj : fObj;
  // GroupIndex 0 means no group; selection treats 0 as ungrouped.
  for (int32_t h : list) fObjHeap[size_t(h)].GroupIndex = 0;
}

qx::TRect TQuorvexVect::ObjectsExtents() const {
  // Runs from the origin to one past the largest coordinate; negative coordinates never lower it.
  // Example: x1=10, x2=-5 gives a right edge of 11; with no objects the rect is empty.
  int64_t r = 0, b = 0;
  for (int32_t h : fObj) {
    const TQXVObject& o = fObjHeap[size_t(h)];
    r = std::max<int64_t>(r, int64_t(std::max(o.x1, o.x2)) + 1);
    b = std::max<int64_t>(b, int64_t(std::max(o.y1, o.y2)) + 1);
  }
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  return qx::TRect{0, 0, int32_t(std::min(r, kMax)), int32_t(std::min(b, kMax))};
}

// ---------------------------------------------------------------------------
// Selection list

int32_t TQuorvexVect::GetSelObjects(int32_t i) const {
  if (i < 0 || i >= GetSelObjectsCount()) return -1;
  return fSelObj[size_t(i)];
}

bool TQuorvexVect::IsSelObject(int32_t hobj) const {
  const int32_t h = ResolveLive(hobj);
  return h >= 0 && fSelected[size_t(h)];
}

// Selection order in fSelObj is the order RemoveSelected and MoveSelected use; if h is not
// selectable, neither h nor its group is added.
void TQuorvexVect::AddSelInternal(int32_t hobj, bool withGroup) {
  const int32_t h = ResolveLive(hobj);
  if (h < 0 || fSelected[size_t(h)]) return;
  const TQXVObject& r = fObjHeap[size_t(h)];
  if (!(r.Style & qxvsSelectable)) return;
  fSelObj.push_back(h);
  fSelected[size_t(h)] = 1;
  // Group members join in drawing order, only if selectable and not yet selected.
  if (withGroup && r.GroupIndex != 0) {
    for (int32_t o : fObj) {
      const TQXVObject& m = fObjHeap[size_t(o)];
      if (m.GroupIndex == r.GroupIndex && (m.Style & qxvsSelectable) && !fSelected[size_t(o)]) {
        fSelObj.push_back(o);
        fSelected[size_t(o)] = 1;
      }
    }
  }
}

// Removes h alone, not its group.
void TQuorvexVect::RemoveSelInternal(int32_t hobj) {
  const int32_t h = ResolveLive(hobj);
  if (h < 0 || !fSelected[size_t(h)]) return;
  fSelected[size_t(h)] = 0;
  fSelObj.erase(std::find(fSelObj.begin(), fSelObj.end(), h));
}

void TQuorvexVect::AddSelObject(int32_t hobj) {
  if (IsSelObject(hobj)) return;
  AddSelInternal(hobj, true);
  if (OnSelectObject) OnSelectObject(this);
  Update();
}

void TQuorvexVect::UnSelObject(int32_t hobj) {
  // Deselects h and every selected member of its group, even when h itself is not selected.
  const int32_t h = ResolveLive(hobj);
  if (h < 0) return;
  std::vector<int32_t> gone;
  const int32_t g = fObjHeap[size_t(h)].GroupIndex;
  for (int32_t s : fSelObj)
    if (s == h || (g != 0 && fObjHeap[size_t(s)].GroupIndex == g)) gone.push_back(s);
  if (gone.empty()) return;
  for (int32_t s : gone) fSelected[size_t(s)] = 0;
  std::erase_if(fSelObj, [this](int32_t s) { return !fSelected[size_t(s)]; });
  // OnSelectObject fires once for each deselected object.
  for (size_t i = 0; i < gone.size(); ++i)
    if (OnSelectObject) OnSelectObject(this);
  Update();
}

void TQuorvexVect::UnSelAllObjects() {
  for (int32_t s : fSelObj) fSelected[size_t(s)] = 0;
  fSelObj.clear();
  // Fires even when the selection was already empty.
  if (OnSelectObject) OnSelectObject(this);
  Update();
}

// ---------------------------------------------------------------------------
// Copying between layers

int32_t TQuorvexVect::CopyObjectTo(int32_t hobj, TQuorvexVect& dest) {
  // Throws on a bad handle before anything changes; -1 copies the template.
  TQXVObject& src = GetObjRecord(hobj);
  // The source's pool index means nothing in dest: the add step attaches no
  // bitmap, and dest then attaches the source's bitmap by content.
  TQXBitmap* bitmap = UsesBitmap(src) ? fBitmaps.Get(src.BitmapIdx) : nullptr;
  // The source index is restored on both the success and exception paths, so the source record
  // ends unchanged.
  const int32_t saved = src.BitmapIdx;
  src.BitmapIdx = -1;
  int32_t h;
  try {
    h = dest.AddObjectFrom(src);
  } catch (...) {
    src.BitmapIdx = saved;
    throw;
  }
  src.BitmapIdx = saved;
  if (bitmap) dest.AttachBitmap(dest.fObjHeap[size_t(h)], bitmap);
  dest.Update();
  return h;
}

void TQuorvexVect::CopySelectedObjectsTo(TQuorvexVect& dest) {
  const std::vector<int32_t> sel = fSelObj;  // dest may be this layer
  // Locked so dest repaints once for the whole copy.
  dest.LockUpdate();
  for (int32_t h : sel) CopyObjectTo(h, dest);
  dest.UnlockUpdate();
}

void TQuorvexVect::Assign(TQuorvexVect* source) {
  // Copying into itself does nothing; a null source only clears this layer, with RemoveAllObjects
  // taking the undo snapshot.
  if (source == this) return;
  CancelInteracts();
  LockUpdate();
  RemoveAllObjects();
  if (source) {
    // Copies follow the source's drawing order, so order is kept while handles are renumbered from
    // 0; the source's dead slots are not copied.
    for (int32_t h : source->fObj) source->CopyObjectTo(h, *this);
    SetScaleFactor(source->fScaleFactor);
    DoVectorialChanged();
  }
  UnlockUpdate();
}
