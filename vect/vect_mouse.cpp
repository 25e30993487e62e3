// The mouse handlers of the vector layer. The view's handler runs first (it
// keeps the press anchors and zooms with the wheel); then the layer's steps
// for the interaction mode in force: selecting and editing objects here.
#include "vect/quorvex_vect.h"

using qx::TMouseButton;
using qx::TShiftState;

namespace {

bool EditModes(TQXMouseInteractVt m) {
  return m & (QXMouseInteract(miObjectSelect) | QXMouseInteract(miEditPolyline));
}

}  // namespace

void TQuorvexVect::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TQuorvexView::MouseDown(button, shift, x, y);
  // One mode is in force at a time: placement acts only in a placing mode,
  // selection only in the editing modes.
  PlaceMouseDown(button, shift, x, y);
  if (button != TMouseButton::mbLeft || IsEmpty()) return;
  if (EditModes(fMouseInteractVt)) SelectMouseDown(button, shift, x, y);
}

void TQuorvexVect::MouseMove(TShiftState shift, int x, int y) {
  // The move that follows a double click belongs to it: neither the view
  // nor the layer sees it.
  if (fPlace.fDoubleClicking) {
    fPlace.fDoubleClicking = false;
    return;
  }
  TQuorvexView::MouseMove(shift, x, y);
  PlaceMouseMove(shift, x, y);
  if (fMeasure.fShowHint && (fMouseInteractVt & (QXMouseInteract(miArea) | QXMouseInteract(miLineLen))))
    DrawMeasureHint(x, y);
  if (shift & qx::ssLeft) {
    if (!fSelPressed) return;
    AutoScrollToMouse();
    SelectMouseDrag(shift, x, y);
    return;
  }
  HoverMouseMove(shift, x, y);
  if (EditModes(fMouseInteractVt)) {
    if (fHoverCursor != qx::crDefault) SetTempCursor(fHoverCursor, false);
    else RestoreCursor();
  }
}

void TQuorvexVect::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TQuorvexView::MouseUp(button, shift, x, y);
  PlaceMouseUp(button, shift, x, y);
  SelectMouseUp(button, shift, x, y);
  // The press snapshot is kept when the layer changed since the press, and
  // dropped when it did not, so a click leaves the undo list as it was.
  if (button == TMouseButton::mbLeft) {
    if (fVectorialChanged) CommitPressUndo();
    else DropPressUndo();
  }
}

void TQuorvexVect::KeyDown(uint16_t& key, TShiftState shift) {
  PlaceKeyDown(key, shift);
  // F2 edits the first selected object when it is a text or memo.
  if (key == qx::VK_F2 && !fSelObj.empty() && IsObjectAlive(fSelObj[0])) {
    const TQXVObjectKind k = fObjHeap[size_t(fSelObj[0])].Kind;
    if (k == qxkTEXT || k == qxkMEMO) {
      SetObjTextEditMode(fSelObj[0]);
      key = 0;
    }
  }
  // A plug-in object selected alone hears the keys too.
  if (fSelObj.size() == 1 && IsObjectAlive(fSelObj[0])) {
    TQXVObject& o = fObjHeap[size_t(fSelObj[0])];
    if (o.Kind == qxkEXTENDED && o.extendedObject) o.extendedObject->KeyDown(key, shift);
  }
  TQuorvexView::KeyDown(key, shift);
}

void TQuorvexVect::ShiftMouseAnchors(int dx, int dy) {
  TQuorvexView::ShiftMouseAnchors(dx, dy);
  // The view scrolled under a drag: the press point moves with the image.
  fSelPressX -= dx;
  fSelPressY -= dy;
}
