// Placing vector objects with the mouse: press, drag and release create a
// copy of the new-object template; polylines and angles are built press by
// press. Rubber bands are drawn over the window by the overlay pass, never
// into the frame, so a drag repaints only the band's old and new rectangles.
#include "vect/object_placement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/qx_round.h"
#include "platform/canvas.h"
#include "vect/quorvex_vect.h"
#include "bitmap/bitmap.h"

using qx::TPoint;
using qx::TRect;
using qx::TShiftState;

namespace {

constexpr int32_t kLineLockThreshold = 30;

bool IsSimpleKind(TQXVObjectKind k) {
  switch (k) {
    case qxkLINE: case qxkLINELABEL: case qxkRULER: case qxkBOX: case qxkELLIPSE:
    case qxkBITMAP: case qxkTEXT: case qxkMEMO: case qxkEXTENDED:
      return true;
    default:
      return false;
  }
}

int32_t Sat(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------
// Geometry rules

TPoint QXLineLock(TPoint a, TPoint p) {
  const int64_t dx = std::abs(int64_t(a.X) - p.X);
  const int64_t dy = std::abs(int64_t(a.Y) - p.Y);
  if (dx + kLineLockThreshold < dy) return TPoint{a.X, p.Y};
  if (dy < dx - kLineLockThreshold) return TPoint{p.X, a.Y};
  const int64_t e = std::abs(dx - dy);
  int64_t x = p.X, y = p.Y;
  const bool wide = dx >= dy;
  if (p.X > a.X && p.Y > a.Y) {         // right and below
    (wide ? y : x) += e;
  } else if (p.X < a.X && p.Y < a.Y) {  // left and above
    (wide ? x : y) += e;
  } else if (p.X < a.X) {               // left, on or below the row
    if (wide) y += e;
    else x -= e;
  } else if (p.Y < a.Y) {               // right or in the column, above
    if (wide) y -= e;
    else x += e;
  }
  return TPoint{Sat(x), Sat(y)};
}

TPoint QXSquareLock(TPoint a, TPoint p) {
  const int64_t dx = int64_t(p.X) - a.X;
  const int64_t dy = int64_t(p.Y) - a.Y;
  const int64_t side = std::max(std::abs(dx), std::abs(dy));
  return TPoint{Sat(a.X + (dx < 0 ? -side : side)), Sat(a.Y + (dy < 0 ? -side : side))};
}

TRect TQXRubberBand::Bounds() const {
  if (Empty()) return TRect{};
  int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
  for (const TPoint& p : Points) {
    l = std::min(l, p.X);
    t = std::min(t, p.Y);
    r = std::max(r, p.X);
    b = std::max(b, p.Y);
  }
  // The figure covers its end pixels; one more of slack on every side.
  return TRect{Sat(int64_t(l) - 1), Sat(int64_t(t) - 1), Sat(int64_t(r) + 2), Sat(int64_t(b) + 2)};
}

// ---------------------------------------------------------------------------
// Coordinates

TPoint TQuorvexVect::PlaceClampToImage(int32_t x, int32_t y) const {
  // The image area as the press anchors see it (one past the last visible
  // pixel is still inside), or the drawing rectangle of the layer pressed on.
  int32_t ox = GetOffsetX(), oy = GetOffsetY(), ex = GetExtentX(), ey = GetExtentY();
  const int32_t li = fPlace.fMouseDownLayer;
  if (GetObjAnchorToLayers() && li > 0 && li < LayersCount()) {
    const TQXDrawingInfo& d = Layer(li)->fDrawingInfo;
    ox = d.XDst;
    oy = d.YDst;
    ex = d.WidthDst;
    ey = d.HeightDst;
  }
  return TPoint{std::clamp(x, ox, std::max(ox, Sat(int64_t(ox) + ex))),
                std::clamp(y, oy, std::max(oy, Sat(int64_t(oy) + ey)))};
}

int32_t TQuorvexVect::PlaceLayerAt(int32_t x, int32_t y) const {
  for (int i = LayersCount() - 1; i > 0; --i) {
    const TQXLayer* l = Layer(i);
    const TRect& b = l->ClientAreaBox;
    if (l->fVisible && x >= b.Left && x < b.Right && y >= b.Top && y < b.Bottom) return i;
  }
  return 0;
}

TPoint TQuorvexVect::PlaceScrToObj(TPoint p, int32_t layer) {
  return TPoint{ScrToObjX(p.X, layer), ScrToObjY(p.Y, layer)};
}

TPoint TQuorvexVect::PlaceObjToScr(TPoint p, int32_t layer) {
  return TPoint{ObjToScrX(p.X, layer), ObjToScrY(p.Y, layer)};
}

TPoint TQuorvexVect::PlaceLastVertexOnScreen(int32_t hobj) {
  // From the object, not from where the mouse was: the view may have been
  // zoomed or scrolled since the last vertex was placed.
  const TQXVObject& r = GetObjRecord(hobj);
  const int32_t n = r.PolyPointsCount();
  if (n == 0) return TPoint{fPlace.fInsertingPolylineLastX, fPlace.fInsertingPolylineLastY};
  return PlaceObjToScr(GetObjPolylinePoints(hobj, n - 1), r.Layer);
}

bool TQuorvexVect::PlaceConstrained(TShiftState shift) const {
  return (shift & (qx::ssCtrl | qx::ssAlt)) != 0 || GetShiftKeyLock().Has(qxssAlt_MaintainAR);
}

void TQuorvexVect::PlaceFollowScroll() {
  // Auto-scroll moved the view and the view's press point with it, so that
  // it still marks the same image point; the layer's client-pixel anchors
  // move by as much.
  TQXVPlacementState& s = fPlace;
  const int32_t dx = HSX0() - s.fViewHSX0, dy = HSY0() - s.fViewHSY0;
  if (dx == 0 && dy == 0) return;
  s.fViewHSX0 = HSX0();
  s.fViewHSY0 = HSY0();
  s.fHSX0 += dx;
  s.fHSY0 += dy;
  s.fVMoveX += dx;
  s.fVMoveY += dy;
  s.fInsertingPolylineLastX += dx;
  s.fInsertingPolylineLastY += dy;
}

// ---------------------------------------------------------------------------
// The rubber band

void TQuorvexVect::SetRubberBand(TQXRubberBand band) {
  if (band == fPlace.fBand) return;
  const TRect old = fPlace.fBand.Bounds();
  fPlace.fBand = std::move(band);
  const TRect now = fPlace.fBand.Bounds();
  // The frame under the band is unchanged: the window only has to show the
  // back buffer again where the old figure was and invert where the new one is.
  if (TQXViewHost* host = Host()) {
    if (!old.IsEmpty()) host->Invalidate(&old);
    if (!now.IsEmpty()) host->Invalidate(&now);
  }
}

void TQuorvexVect::PaintPlacementOverlay(qx::TQXCanvas& canvas) {
  const TQXRubberBand& b = fPlace.fBand;
  if (b.Empty()) return;
  const bool aa = canvas.Antialias();
  canvas.SetAntialias(false);
  qx::TQXPen& pen = canvas.Pen();
  pen.SetColor(clBlack);
  pen.SetWidth(1);
  pen.SetStyle(qx::TPenStyle::psSolid);
  pen.SetMode(qx::TPenMode::pmNot);
  canvas.Brush().SetStyle(qx::TBrushStyle::bsClear);
  const std::vector<TPoint>& p = b.Points;
  switch (b.Kind) {
    case TQXRubberBand::Line:
      if (p.size() == 2) canvas.Polyline(p);
      break;
    case TQXRubberBand::Rect:
    case TQXRubberBand::Ellipse:
      if (p.size() == 2) {
        const int32_t l = std::min(p[0].X, p[1].X), r = std::max(p[0].X, p[1].X);
        const int32_t t = std::min(p[0].Y, p[1].Y), bt = std::max(p[0].Y, p[1].Y);
        // Corners inclusive, as the object will be.
        if (b.Kind == TQXRubberBand::Rect) canvas.Rectangle(l, t, r + 1, bt + 1);
        else canvas.Ellipse(l, t, r + 1, bt + 1);
      }
      break;
    case TQXRubberBand::Path:
      canvas.Polyline(p);
      break;
    case TQXRubberBand::None:
      break;
  }
  pen.SetMode(qx::TPenMode::pmCopy);
  canvas.SetAntialias(aa);
}

// ---------------------------------------------------------------------------
// Event steps

void TQuorvexVect::PlaceBeforeChange() {
  CommitPressUndo();
  if (fVectorialChanging) return;
  if (OnBeforeVectorialChanged) OnBeforeVectorialChanged(this);
  fVectorialChanging = true;
}

void TQuorvexVect::PlaceAnnounce(int32_t hobj) {
  if (OnNewObject) OnNewObject(this, hobj);
}

void TQuorvexVect::PlaceDeselectAll() {
  for (int32_t s : fSelObj) fSelected[size_t(s)] = 0;
  fSelObj.clear();
}

void TQuorvexVect::PlaceSelectPlaced(int32_t hobj) {
  PlaceDeselectAll();
  if (IsObjectAlive(hobj)) AddSelInternal(hobj, true);
  if (OnSelectObject) OnSelectObject(this);
}

void TQuorvexVect::PlaceCloseByRule(int32_t hobj) {
  if (!IsObjectAlive(hobj)) return;
  TQXVObject& r = fObjHeap[size_t(hobj)];
  switch (fPolylineClosingMode) {
    case qxcmAlways:
      r.PolyClosed = true;
      break;
    case qxcmOnNearFinish: {
      const int32_t n = GetObjPolylinePointsCount(hobj);
      if (n >= 2) {
        const TPoint first = GetObjPolylinePoints(hobj, 0);
        const TPoint last = GetObjPolylinePoints(hobj, n - 1);
        if (std::abs(int64_t(first.X) - last.X) <= 4 && std::abs(int64_t(first.Y) - last.Y) <= 4)
          r.PolyClosed = true;
      }
      break;
    }
    case qxcmManual:
      break;
  }
}

int32_t TQuorvexVect::PlaceAddFromTemplate(TQXVObjectKind kind) {
  // The template keeps its own kind: the object is what is being built, and
  // an abandoned construction must leave the template as it was.
  const TQXVObjectKind saved = fNewObj.Kind;
  fNewObj.Kind = kind;
  int32_t h;
  try {
    h = AddObjectFrom(fNewObj);
  } catch (...) {
    fNewObj.Kind = saved;
    throw;
  }
  fNewObj.Kind = saved;
  return h;
}

void TQuorvexVect::PlaceFinishPolyline(bool fromRelease) {
  const int32_t h = fPlace.fInsertingPolylineObject;
  fPlace.fInsertingPolylineObject = -1;
  SetRubberBand({});
  if (IsObjectAlive(h)) {
    const TQXVObject& r = fObjHeap[size_t(h)];
    fNewObj.x1 = r.x1;
    fNewObj.y1 = r.y1;
    fNewObj.x2 = r.x2;
    fNewObj.y2 = r.y2;
    fNewObj.Kind = qxkPOLYLINE;
    if (fromRelease) {
      PlaceBeforeChange();
      PlaceCloseByRule(h);
      PlaceDeselectAll();
      PlaceAnnounce(h);
      PlaceSelectPlaced(h);
      DoVectorialChanged();
    } else {
      // Finished by a double click or Escape. The layer did change, so the
      // changed flag stays set (a cleared flag would tell a caller that asks
      // before closing that there is nothing to save).
      PlaceCloseByRule(h);
      PlaceSelectPlaced(h);
      DoVectorialChanged();
      PlaceAnnounce(h);
    }
  }
  fInserting = qxkNONE;
}

void TQuorvexVect::PlaceAbandon(bool dropUnfinishedAngle) {
  // A polyline keeps the vertices it has (its rectangle is their bounding
  // box), and so does an angle left by a store operation. An angle dropped
  // by a change of mode goes: it has no shape yet, and nobody was told of it.
  fPlace.fInsertingPolylineObject = -1;
  const int32_t angle = fPlace.fInsertingAngleObject;
  fPlace.fInsertingAngleObject = -1;
  fPlace.fAngleVertices = 0;
  fVStable = 0;
  fPlace.fLeftDown = false;
  if (!fPlace.fBand.Empty()) SetRubberBand({});
  SetRulerPreview(false);
  SetMeasureHintShown(false);
  if (dropUnfinishedAngle && IsObjectAlive(angle)) {
    SingleRemove(angle);
    Update();
  }
}

// ---------------------------------------------------------------------------
// Press

void TQuorvexVect::PlaceMouseDown(qx::TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  if (button != qx::TMouseButton::mbLeft) return;
  TQXVPlacementState& s = fPlace;
  s.fMouseDownX = MouseDownX();
  s.fMouseDownY = MouseDownY();
  s.fHSX0 = s.fViewHSX0 = HSX0();
  s.fHSY0 = s.fViewHSY0 = HSY0();
  s.fMovX = x;
  s.fMovY = y;
  s.fDoubleClicking = (shift & qx::ssDouble) != 0;
  s.fMouseDownLayer = PlaceLayerAt(x, y);
  s.fSavedUndo = false;
  if (IsEmpty()) return;
  s.fLeftDown = true;
  if (fTextEditing >= 0) {
    EndTextEdit();
    Update();
  }
  fCurPolylineIntraGrip = -1;
  if (fInserting == qxkNONE) {
    fVectorialChanged = false;
    TakePressUndo();
  }

  const TQXMouseInteractVt m = fMouseInteractVt;
  auto has = [m](TQXMouseInteractVtItems i) { return (m & QXMouseInteract(i)) != 0; };
  static constexpr struct {
    TQXMouseInteractVtItems mode;
    TQXVObjectKind kind;
  } kSimple[] = {
      {miPutLine, qxkLINE},     {miPutLineLabel, qxkLINELABEL}, {miPutRuler, qxkRULER},
      {miPutBox, qxkBOX},       {miPutEllipse, qxkELLIPSE},     {miPutBitmap, qxkBITMAP},
      {miPutText, qxkTEXT},     {miPutMemo, qxkMEMO},           {miDragLen, qxkLINE},
      {miPutExtendedObject, qxkEXTENDED},
  };
  bool simple = false;
  for (const auto& e : kSimple)
    if (has(e.mode)) {
      fInserting = e.kind;
      simple = true;
      break;
    }
  if (simple && (fInserting == qxkRULER || has(miDragLen))) {
    // The drag shows what it measures.
    fMeasure.fLastHintValue = 0;
    SetMeasureHintShown(true);
  }
  if (!simple) {
    if (has(miPutAngle) && !s.fDoubleClicking) PlaceAnglePress(shift);
    else if (has(miPutPolyLine)) PlacePolylinePress(shift, x, y);
  }
  s.fVMoveX = s.fHSX0;
  s.fVMoveY = s.fHSY0;
}

void TQuorvexVect::PlacePolylinePress(TShiftState shift, int32_t x, int32_t y) {
  TQXVPlacementState& s = fPlace;
  TPoint p = fAllowOutOfBitmapPolylines ? TPoint{x, y} : PlaceClampToImage(x, y);
  if (fInserting != qxkPOLYLINE || !IsObjectAlive(s.fInsertingPolylineObject)) {
    CommitPressUndo();
    fInserting = qxkPOLYLINE;
    fVectorialChanged = true;
    const int32_t h = PlaceAddFromTemplate(qxkPOLYLINE);
    s.fInsertingPolylineObject = h;
    TQXVObject& r = fObjHeap[size_t(h)];
    std::vector<TPoint>().swap(r.PolyPoints);
    // The first vertex defines the rectangle; the start values never reach
    // the template, so nothing else can inherit them.
    r.x1 = r.y1 = 1000000;
    r.x2 = r.y2 = -1000000;
    const TPoint b = PlaceScrToObj(p, r.Layer);
    AddPolyLinePoint(h, b.X, b.Y);
    s.fInsertingPolylineLastX = p.X;
    s.fInsertingPolylineLastY = p.Y;
    PlaceDeselectAll();
    Update();
    return;
  }
  const int32_t h = s.fInsertingPolylineObject;
  if (PlaceConstrained(shift)) p = QXLineLock(PlaceLastVertexOnScreen(h), p);
  const TPoint b = PlaceScrToObj(p, fObjHeap[size_t(h)].Layer);
  AddPolyLinePoint(h, b.X, b.Y);
  s.fInsertingPolylineLastX = p.X;
  s.fInsertingPolylineLastY = p.Y;
  SetRubberBand({});
  if (fPlace.fDoubleClicking && fPolylineEndingMode == qxemDoubleClick) PlaceFinishPolyline(false);
  Update();
}

void TQuorvexVect::PlaceAnglePress(TShiftState shift) {
  TQXVPlacementState& s = fPlace;
  if (fInserting != qxkANGLE || !IsObjectAlive(s.fInsertingAngleObject)) {
    CommitPressUndo();
    fVectorialChanged = true;
    fInserting = qxkANGLE;
    const int32_t h = PlaceAddFromTemplate(qxkANGLE);
    s.fInsertingAngleObject = h;
    s.fAngleVertices = 1;
    TQXVObject& r = fObjHeap[size_t(h)];
    const TPoint b = PlaceScrToObj({s.fHSX0, s.fHSY0}, r.Layer);
    r.AnglePoints[0] = b;
    r.AnglePoints[1] = r.AnglePoints[2] = TPoint{-1000000, 0};
    // Until it is complete the angle covers the vertices it has.
    r.x1 = r.x2 = b.X;
    r.y1 = r.y2 = b.Y;
    PlaceDeselectAll();
    Update();
    return;
  }
  const int32_t h = s.fInsertingAngleObject;
  TQXVObject& r = fObjHeap[size_t(h)];
  const int32_t i = s.fAngleVertices;  // 1 or 2
  TPoint p{s.fHSX0, s.fHSY0};
  if (PlaceConstrained(shift)) {
    p = QXLineLock(PlaceObjToScr(r.AnglePoints[i - 1], r.Layer), p);
    s.fHSX0 = p.X;
    s.fHSY0 = p.Y;
  }
  r.AnglePoints[i] = PlaceScrToObj(p, r.Layer);
  SetRubberBand({});
  if (i == 1) {
    s.fAngleVertices = 2;
    r.x1 = std::min(r.AnglePoints[0].X, r.AnglePoints[1].X);
    r.y1 = std::min(r.AnglePoints[0].Y, r.AnglePoints[1].Y);
    r.x2 = std::max(r.AnglePoints[0].X, r.AnglePoints[1].X);
    r.y2 = std::max(r.AnglePoints[0].Y, r.AnglePoints[1].Y);
    Update();
    return;
  }
  s.fInsertingAngleObject = -1;
  s.fAngleVertices = 0;
  const TPoint pts[3] = {r.AnglePoints[0], r.AnglePoints[1], r.AnglePoints[2]};
  LockUpdate();
  SetObjAnglePoints(h, pts);
  UnlockUpdate(false);
  fNewObj.x1 = r.x1;
  fNewObj.y1 = r.y1;
  fNewObj.x2 = r.x2;
  fNewObj.y2 = r.y2;
  fNewObj.Kind = qxkANGLE;
  PlaceSelectPlaced(h);
  DoVectorialChanged();
  PlaceAnnounce(h);
  fInserting = qxkNONE;
  Update();
}

// ---------------------------------------------------------------------------
// Move

void TQuorvexVect::PlaceMouseMove(TShiftState shift, int32_t x, int32_t y) {
  TQXVPlacementState& s = fPlace;
  if (s.fDoubleClicking) {
    s.fDoubleClicking = false;
    return;
  }
  if (x == MouseDownX() && y == MouseDownY()) return;
  s.fMovX = x;
  s.fMovY = y;
  const bool held = s.fLeftDown && (shift & qx::ssLeft) != 0;

  if (fInserting == qxkPOLYLINE) {
    const int32_t h = s.fInsertingPolylineObject;
    if (!IsObjectAlive(h)) return;
    if (held) {
      AutoScrollToMouse();
      PlaceFollowScroll();
    }
    const TPoint p = fAllowOutOfBitmapPolylines ? TPoint{x, y} : PlaceClampToImage(x, y);
    if (held) {
      PlaceFreehandVertex(h, p);
    } else {
      const TPoint last = PlaceLastVertexOnScreen(h);
      const TPoint q = PlaceConstrained(shift) ? QXLineLock(last, p) : p;
      SetRubberBand({TQXRubberBand::Line, {last, q}});
    }
    return;
  }
  if (fInserting == qxkANGLE) {
    const int32_t h = s.fInsertingAngleObject;
    if (!IsObjectAlive(h)) return;
    const TQXVObject& r = fObjHeap[size_t(h)];
    TQXRubberBand band{TQXRubberBand::Path, {}};
    for (int32_t i = 0; i < s.fAngleVertices; ++i) band.Points.push_back(PlaceObjToScr(r.AnglePoints[i], r.Layer));
    TPoint p = PlaceClampToImage(x, y);
    if (PlaceConstrained(shift) && !band.Points.empty()) p = QXLineLock(band.Points.back(), p);
    band.Points.push_back(p);
    SetRubberBand(std::move(band));
    return;
  }
  if (!held || !IsSimpleKind(fInserting)) return;

  fVStable = 1;
  AutoScrollToMouse();
  PlaceFollowScroll();
  if (!(fNewObj.Style & qxvsSizeable)) {
    // A template that cannot be sized is stamped where the drag ends.
    const TPoint c = PlaceClampToImage(x, y);
    s.fHSX0 = s.fVMoveX = c.X;
    s.fHSY0 = s.fVMoveY = c.Y;
    return;
  }
  const bool dragLen = (fMouseInteractVt & QXMouseInteract(miDragLen)) != 0;
  const TPoint a{s.fHSX0, s.fHSY0};
  TPoint p = dragLen ? TPoint{x, y} : PlaceClampToImage(x, y);
  const bool keys = PlaceConstrained(shift);
  TQXRubberBand::Shape shape = TQXRubberBand::Rect;
  switch (fInserting) {
    case qxkLINE:
    case qxkLINELABEL:
    case qxkRULER:
      shape = TQXRubberBand::Line;
      if (keys) p = QXLineLock(a, p);
      break;
    case qxkBOX:
    case qxkEXTENDED:
      if (keys) p = QXSquareLock(a, p);
      break;
    case qxkELLIPSE:
      shape = TQXRubberBand::Ellipse;
      if (keys) p = QXSquareLock(a, p);
      break;
    case qxkBITMAP:
      if ((shift & qx::ssAlt) || fNewObj.AspectRatio) {
        if (TQXBitmap* bmp = fBitmaps.Get(fNewObj.BitmapIdx); bmp && bmp->GetWidth() > 0) {
          const double ratio = double(bmp->GetHeight()) / bmp->GetWidth();
          p.Y = Sat(qx::Trunc64(ratio * (double(p.X) - a.X) + a.Y));
        }
      }
      break;
    default:
      break;
  }
  s.fVMoveX = p.X;
  s.fVMoveY = p.Y;
  if (fInserting == qxkRULER) {
    // The ruler itself, as it will look.
    SetRulerPreview(true, a, p);
  } else {
    SetRubberBand({shape, {a, p}});
  }
  if (fMeasure.fShowHint) DrawMeasureHint(x, y);
}

void TQuorvexVect::PlaceFreehandVertex(int32_t h, TPoint p) {
  TQXVPlacementState& s = fPlace;
  const TPoint last{s.fInsertingPolylineLastX, s.fInsertingPolylineLastY};
  if (p == last) return;
  TQXVObject& r = fObjHeap[size_t(h)];
  const TPoint b = PlaceScrToObj(p, r.Layer);
  const int32_t before = r.PolyPointsCount();
  AddPolyLinePoint(h, b.X, b.Y);
  s.fInsertingPolylineLastX = p.X;
  s.fInsertingPolylineLastY = p.Y;
  if (r.PolyPointsCount() == before) return;
  // Only the new segment changes the picture (and the end shape or closing
  // segment that moved with it): repaint around those, not the whole view.
  int32_t l = std::min(last.X, p.X), t = std::min(last.Y, p.Y);
  int32_t rr = std::max(last.X, p.X), bb = std::max(last.Y, p.Y);
  auto take = [&](TPoint q) {
    l = std::min(l, q.X);
    t = std::min(t, q.Y);
    rr = std::max(rr, q.X);
    bb = std::max(bb, q.Y);
  };
  if (before >= 2) take(PlaceObjToScr(GetObjPolylinePoints(h, before - 2), r.Layer));
  if (r.PolyClosed && before >= 1) take(PlaceObjToScr(GetObjPolylinePoints(h, 0), r.Layer));
  const double zoom = std::max(GetZoomX(), GetZoomY()) / 100.0;
  double reach = std::max<double>(r.PenWidth, 1.0);
  if (r.BeginShape != qxsNone || r.EndShape != qxsNone) reach += std::max(r.ShapeWidth, r.ShapeHeight);
  if (r.softShadow.Enabled)
    reach += std::max(std::abs(r.softShadow.OffsetX), std::abs(r.softShadow.OffsetY)) + 3 * r.softShadow.Radius + 2;
  const int32_t m = Sat(int64_t(std::ceil(reach * std::max(zoom, 1.0))) + 2);
  UpdateRect(TRect{Sat(int64_t(l) - m), Sat(int64_t(t) - m), Sat(int64_t(rr) + m + 1), Sat(int64_t(bb) + m + 1)},
             false);
}

// ---------------------------------------------------------------------------
// Release

void TQuorvexVect::PlaceMouseUp(qx::TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  if (button != qx::TMouseButton::mbLeft) return;
  TQXVPlacementState& s = fPlace;
  const bool pressed = s.fLeftDown;
  s.fLeftDown = false;
  if (!pressed) return;
  if (fInserting == qxkPOLYLINE && fPolylineEndingMode != qxemMouseUp) return;
  if (fInserting == qxkANGLE) return;
  s.fDoubleClicking = (shift & qx::ssDouble) != 0;
  const bool click = x == MouseDownX() && y == MouseDownY();
  const TQXMouseInteractVt m = fMouseInteractVt;
  const bool unstamp = (m & QXMouseInteract(miUnStampMode)) &&
                       !(m & (QXMouseInteract(miObjectSelect) | QXMouseInteract(miLineLen) | QXMouseInteract(miArea)));
  if (!(click && unstamp) && fTextEditing < 0 && fInserting != qxkNONE) {
    PlaceCreate();
  } else if (click && unstamp && fInserting == qxkPOLYLINE && IsObjectAlive(s.fInsertingPolylineObject)) {
    // The polyline went into the store at the press; a click in this mode
    // creates nothing, so it goes again (nobody was told of it).
    SingleRemove(s.fInsertingPolylineObject);
  }
  // Back to idle, also after a click that created nothing.
  SetRubberBand({});
  SetRulerPreview(false);
  // The measuring modes keep their hint.
  SetMeasureHintShown((m & (QXMouseInteract(miArea) | QXMouseInteract(miLineLen))) != 0);
  Update();
  if (fInserting == qxkPOLYLINE) fPlace.fInsertingPolylineObject = -1;
  fInserting = qxkNONE;
  // A grip held by a selection drag is the selection release's to end (it
  // runs next and announces the move or resize).
  if (!fSelPressed) fGripping = qxgrNone;
  if (fVStable) {
    fVStable = 0;
    if (TQXViewHost* host = Host()) host->Invalidate(nullptr);
  }
}

void TQuorvexVect::PlaceCreate() {
  TQXVPlacementState& s = fPlace;
  if (fInserting == qxkPOLYLINE) {
    PlaceFinishPolyline(true);
    return;
  }
  const bool stamp = s.fVMoveX == s.fHSX0 && s.fVMoveY == s.fHSY0;
  const TPoint a = PlaceScrToObj({s.fHSX0, s.fHSY0}, fNewObj.Layer);
  if (stamp) {
    const int64_t w = int64_t(fNewObj.x2) - fNewObj.x1;
    const int64_t h = int64_t(fNewObj.y2) - fNewObj.y1;
    int64_t left = a.X, top = a.Y;
    if (fCenterNewObjects) {
      left -= w / 2;
      top -= h / 2;
    }
    fNewObj.x1 = Sat(left);
    fNewObj.y1 = Sat(top);
    fNewObj.x2 = Sat(left + w);
    fNewObj.y2 = Sat(top + h);
  } else {
    const TPoint b = PlaceScrToObj({s.fVMoveX, s.fVMoveY}, fNewObj.Layer);
    fNewObj.x1 = a.X;
    fNewObj.y1 = a.Y;
    fNewObj.x2 = b.X;
    fNewObj.y2 = b.Y;
  }
  if (fMouseInteractVt & QXMouseInteract(miDragLen)) {
    // A measuring drag: nothing is created; the length dragged, in MUnit.
    SetMeasureHintShown(false);
    const double value = DragLenValue();
    fMeasure.fLastHintValue = value;
    if (OnDragLenEnd) OnDragLenEnd(this, value);
    return;
  }
  fNewObj.Kind = fInserting;
  PlaceBeforeChange();
  const int32_t h = AddObjectFrom(fNewObj);
  PlaceDeselectAll();
  PlaceAnnounce(h);
  PlaceSelectPlaced(h);
  // A new text or memo opens its editor; the change is announced when the
  // edit ends.
  const TQXVObjectKind kind = IsObjectAlive(h) ? fObjHeap[size_t(h)].Kind : qxkNONE;
  if (fObjEditOnNewText && (kind == qxkTEXT || kind == qxkMEMO)) {
    fTextEditing = h;
    BeginTextEdit();
    if (fTextEditing >= 0) return;
  }
  DoVectorialChanged();
}

// ---------------------------------------------------------------------------
// Keys

bool TQuorvexVect::PlaceKeyDown(uint16_t& key, TShiftState /*shift*/) {
  if (key != qx::VK_ESCAPE) return false;
  if (fInserting == qxkPOLYLINE && fPolylineEndingMode != qxemManual) {
    PlaceFinishPolyline(false);
    Update();
    return true;
  }
  if (fTextEditing >= 0) {
    EndTextEdit();
    Update();
  }
  return true;
}

// ---------------------------------------------------------------------------
// The view's handlers

void TQuorvexVect::SetMouseInteractGeneral(TQXMouseInteract value) {
  if (!value.Empty()) {
    fMouseInteractVt &= QXMouseInteract(miArea) | QXMouseInteract(miLineLen) | QXMouseInteract(miUnStampMode);
    PlaceAbandon(true);
    CancelInteracts();
  }
  TQuorvexView::SetMouseInteractGeneral(value);
  // The measuring modes stay beside the view's selection modes, hint and all.
  if (fMouseInteractVt & (QXMouseInteract(miArea) | QXMouseInteract(miLineLen))) SetMeasureHintShown(true);
}
