// Finding objects under the mouse, the selection list's mouse rules, grips,
// moving and resizing by grips, range selection and polyline vertex editing.
//
// Object search runs at every mouse move while OnObjectOver is assigned, so
// it walks a compact index of hit bounds (QXObjectHitBounds) in drawing order
// and computes exact distances only for objects whose bounds could still beat
// the best distance found and the selection limit. The prune is exact: it
// never changes the result. The index is rebuilt on the first search after
// any change of objects (setters, adds, removals, order, every Update).
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "core/qx_round.h"
#include "platform/canvas.h"
#include "vect/object_hit_test.h"
#include "vect/quorvex_vect.h"
#include "bitmap/bitmap.h"
#include "view/render.h"

using qx::TMouseButton;
using qx::TPoint;
using qx::TShiftState;

namespace {

// SelAllObjects selects only objects whose corners all lie within 0..1000000 on both axes.
constexpr int32_t kRangeSelectAllLimit = 1000000;

// Line kinds have only their two end grips, with no side grips.
bool IsLineKind(TQXVObjectKind k) { return k == qxkLINE || k == qxkRULER || k == qxkLINELABEL; }
// Objects of these kinds keep x1/y1 and x2/y2 as their ends, so their corners are never reordered
// after a grip drag.
bool KeepsDirection(TQXVObjectKind k) { return IsLineKind(k) || k == qxkPOLYLINE; }

// Clamps a 64-bit intermediate into int32, so sums of extreme coordinates saturate instead of
// wrapping.
int32_t Sat(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void OrderCorners(TQXVObjectFields& o) {
  if (o.x1 > o.x2) std::swap(o.x1, o.x2);
  if (o.y1 > o.y2) std::swap(o.y1, o.y2);
}

// Moves p onto the horizontal, the vertical or the diagonal through a,
// whichever it is nearest (30 pixels of tolerance for the straight ones).
void LockToLine(const TPoint& a, TPoint& p) {
  // With a = (0, 0): p = (10, 100) has dx + 30 < dy, so it snaps to the vertical (0, 100). p =
  // (100, 90) falls in neither band, so it goes to the diagonal: e is 10, and p.Y grows to give
  // (100, 100).
  const int64_t dx = std::abs(int64_t(a.X) - p.X), dy = std::abs(int64_t(a.Y) - p.Y);
  if (dx + 30 < dy) {
    p.X = a.X;
    return;
  }
  if (dy < dx - 30) {
    p.Y = a.Y;
    return;
  }
  // In each quadrant, one coordinate moves by e so that the offsets from a become equal, putting p
  // on a diagonal. Any sum outside int32 saturates.
  const int64_t e = std::abs(dx - dy);
  const bool wide = dx >= dy;
  if (p.X > a.X && p.Y > a.Y) {
    (wide ? p.Y : p.X) = Sat((wide ? p.Y : p.X) + e);
  } else if (p.X < a.X && p.Y < a.Y) {
    (wide ? p.X : p.Y) = Sat((wide ? p.X : p.Y) + e);
  } else if (p.X < a.X && p.Y >= a.Y) {
    if (wide) p.Y = Sat(p.Y + e);
    else p.X = Sat(p.X - e);
  } else if (p.X >= a.X && p.Y < a.Y) {
    if (wide) p.Y = Sat(p.Y - e);
    else p.X = Sat(p.X + e);
  }
}

// With s = 4 and a grip at 10, the grip covers pixels 6..13, which is 2s pixels on each axis.
bool GripHit(int32_t gx, int32_t gy, int32_t s, int32_t x, int32_t y) {
  // Half-open, so neighbouring grips never both claim a pixel.
  return int64_t(gx) - s <= x && x < int64_t(gx) + s && int64_t(gy) - s <= y && y < int64_t(gy) + s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Object search

qx::TPoint TQuorvexVect::ClampToImageArea(int32_t x, int32_t y) const {
  const int64_t ox = GetOffsetX(), oy = GetOffsetY();
  // The point is clamped into offset .. offset + extent, both ends included, in 64 bits so the sum
  // cannot overflow before Sat.
  return {Sat(std::clamp<int64_t>(x, ox, ox + GetExtentX())), Sat(std::clamp<int64_t>(y, oy, oy + GetExtentY()))};
}

int32_t TQuorvexVect::LayerUnderPoint(int32_t x, int32_t y) const {
  // Layers are tried from the topmost down. Layer 0 is never tested and is the answer when no
  // visible layer box (half-open) holds the point.
  for (int i = LayersCount() - 1; i > 0; --i) {
    const TQXLayer* l = Layer(i);
    const qx::TRect& b = l->ClientAreaBox;
    if (l->fVisible && x >= b.Left && x < b.Right && y >= b.Top && y < b.Bottom) return i;
  }
  return 0;
}

void TQuorvexVect::RebuildHitIndex() {
  fHitIndex.clear();
  fHitIndex.reserve(fObj.size());
  for (int32_t h : fObj) {
    // Entries follow fObj, i.e. drawing order. An object without exact bounds gets the whole int32
    // plane, so its lower bound is always 0 and it is never pruned.
    const TQXHitBounds b = QXObjectHitBounds(fObjHeap[size_t(h)]);
    if (b.Exact)
      fHitIndex.push_back({Sat(b.Left), Sat(b.Top), Sat(b.Right), Sat(b.Bottom), h});
    else
      fHitIndex.push_back({std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(),
                           std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), h});
  }
  fHitIndexValid = true;
}

double TQuorvexVect::ObjDistanceAt(const TQXVObject& rec, double px, double py) {
  TQXHitTestOptions opt;
  // The hit options follow the view's current properties. A bitmap is passed only for bitmap
  // objects, for the transparency test.
  opt.BoxInnerSelectable = GetObjBoxInnerSelectable();
  opt.BitmapTransparency = GetObjBitmapHandleTransparencyOnSel();
  if (rec.Kind == qxkBITMAP) opt.Bitmap = fBitmaps.Get(rec.BitmapIdx);
  return QXObjectDistance(rec, px, py, opt);
}

int32_t TQuorvexVect::FindObjectAt(int32_t x, int32_t y, double& distance) {
  // Non-selectable objects count here as well.
  return FindObjectAtEx(x, y, distance, false);
}

int32_t TQuorvexVect::FindObjectAtEx(int32_t x, int32_t y, double& distance, bool selectableOnly) {
  const bool anchored = GetObjAnchorToLayers();
  const int32_t layer = LayerUnderPoint(x, y);
  // The mouse is turned into bitmap coordinates of the layer under it, and every object distance
  // is taken from this point.
  const double px = ScrToObjX(x, layer), py = ScrToObjY(y, layer);
  const double zx = GetZoomX(), zy = GetZoomY();
  // The visible part of the image (or of the layer) in bitmap pixels; a
  // right or bottom of 0 means no limit.
  int64_t vx1 = qx::Trunc64(GetViewX() * 100.0 / zx), vy1 = qx::Trunc64(GetViewY() * 100.0 / zy);
  int64_t vx2 = qx::Trunc64((double(GetViewX()) + GetExtentX()) * 100.0 / zx);
  int64_t vy2 = qx::Trunc64((double(GetViewY()) + GetExtentY()) * 100.0 / zy);
  // With objects anchored to layers, a layer with a box bounds the search by that box instead of
  // the view.
  if (anchored && layer > 0 && !Layer(layer)->ClientAreaBox.IsEmpty()) {
    const qx::TRect& b = Layer(layer)->ClientAreaBox;
    vx1 = ScrToObjX(b.Left, layer);
    vy1 = ScrToObjY(b.Top, layer);
    vx2 = ScrToObjX(b.Right, layer);
    vy2 = ScrToObjY(b.Bottom, layer);
  }

  if (!fHitIndexValid) RebuildHitIndex();
  const bool limited = fMaxSelectionDistance >= 0;
  // The limit is in output pixels and is converted to bitmap pixels: 10 at zoom 200 is 5. A
  // negative limit means no limit, and then only the best distance prunes.
  const double limit = limited ? fMaxSelectionDistance * 100.0 / zx : 0.0;
  const double limit2 = limit * limit;

  double best = 2147483647.0;
  double best2 = best * best;
  int32_t found = -3;
  // No point of an object is nearer than its bounds, so bounds further than
  // the limit or than the best distance so far rule the object out.
  const double cut2 = limited ? std::nextafter(limit2, std::numeric_limits<double>::infinity()) : best2;
  const int64_t ipx = int64_t(px), ipy = int64_t(py);
  const THitEntry* entries = fHitIndex.data();
  // The walk runs backwards, topmost object first. Since a candidate must be strictly nearer to
  // replace the best, on equal distances the object drawn last wins.
  for (size_t i = fHitIndex.size(); i-- > 0;) {
    const THitEntry& e = entries[i];
    // The per-axis gap from the point to the entry's box is 0 inside the box, so lb2 is a lower
    // bound on the squared distance.
    const int64_t dx = std::max<int64_t>(std::max<int64_t>(e.Left - ipx, ipx - e.Right), 0);
    const int64_t dy = std::max<int64_t>(std::max<int64_t>(e.Top - ipy, ipy - e.Bottom), 0);
    const double lb2 = double(dx) * double(dx) + double(dy) * double(dy);
    if (lb2 >= std::min(best2, cut2)) continue;
    if (!IsObjectAlive(e.Handle)) continue;
    const TQXVObject& o = fObjHeap[size_t(e.Handle)];
    if (anchored && o.Layer != layer) continue;
    if (!(o.Style & qxvsVisible)) continue;
    if (selectableOnly && !(o.Style & qxvsSelectable)) continue;
    const int64_t l = std::min(o.x1, o.x2), t = std::min(o.y1, o.y2);
    const int64_t r = std::max(o.x1, o.x2), b = std::max(o.y1, o.y2);
    // Objects whose rectangle lies wholly outside the visible area are skipped. A far edge of 0
    // disables that side's test.
    if (r < vx1 || b < vy1 || (vx2 != 0 && l > vx2) || (vy2 != 0 && t > vy2)) continue;
    const double d = ObjDistanceAt(o, px, py);
    // A negative distance means the object is not hit at all.
    if (d < 0 || !(d < best)) continue;
    best = d;
    best2 = d * d;
    found = e.Handle;
  }
  // distance is written even on failure: 2147483647 when nothing was found, or the best distance
  // when it exceeded the limit.
  distance = best;
  if (found >= 0 && limited && best > limit) return -3;
  return found;
}

// ---------------------------------------------------------------------------
// Selection

void TQuorvexVect::SelAllObjects() {
  // The flags are cleared before the list so that no handle stays marked. OnSelectObject fires
  // once for the emptied selection and once after the range is added.
  for (int32_t s : fSelObj) fSelected[size_t(s)] = 0;
  fSelObj.clear();
  if (OnSelectObject) OnSelectObject(this);
  for (int32_t h : fObj) {
    const TQXVObject& o = fObjHeap[size_t(h)];
    if (std::min(o.x1, o.x2) >= 0 && std::min(o.y1, o.y2) >= 0 && std::max(o.x1, o.x2) <= kRangeSelectAllLimit &&
        std::max(o.y1, o.y2) <= kRangeSelectAllLimit)
      AddSelInternal(h, true);
  }
  if (OnSelectObject) OnSelectObject(this);
  Update();
}

void TQuorvexVect::DeselectAllUser(int32_t except) {
  // The list is copied first because the deselect handler may change the selection. except is only
  // left unreported, and is cleared with the rest.
  const std::vector<int32_t> sel = fSelObj;
  if (OnUserDeselectObject)
    for (int32_t s : sel)
      if (s != except) OnUserDeselectObject(this, s);
  for (int32_t s : fSelObj) fSelected[size_t(s)] = 0;
  fSelObj.clear();
}

void TQuorvexVect::SelectAtPoint(bool atPress, TShiftState shift, int32_t x, int32_t y) {
  const bool withShift = shift & qx::ssShift;
  double d;
  // Only selectable objects can be clicked into the selection.
  const int32_t h = FindObjectAtEx(x, y, d, true);
  if (h < 0) {
    // A miss with Shift keeps the selection. A miss without Shift clears it, but only notifies
    // when something was selected.
    if (!withShift && !fSelObj.empty()) {
      DeselectAllUser(-1);
      if (OnSelectObject) OnSelectObject(this);
      Update();
    }
    return;
  }
  const bool selected = IsSelObject(h);
  if (atPress && selected && GetSelectOnMouseDown()) {
    // Clicking one of several selected objects may start dragging them all:
    // the selection changes at the release if the mouse did not move.
    fSelectOnMouseDown_WasSelected = true;
    return;
  }
  // Unselected objects replace the selection, or join it with Shift. A selected object clicked
  // with Shift leaves it. Clicked without Shift, it becomes the only selection, with no
  // user-select event since it already was selected.
  if (!selected) {
    if (!withShift) DeselectAllUser(-1);
    AddSelInternal(h, true);
    if (OnSelectObject) OnSelectObject(this);
    if (OnUserSelectObject) OnUserSelectObject(this, h);
  } else if (withShift) {
    if (OnUserDeselectObject) OnUserDeselectObject(this, h);
    UnSelObject(h);
  } else {
    DeselectAllUser(h);
    AddSelInternal(h, true);
    if (OnSelectObject) OnSelectObject(this);
  }
  Update();
}

// ---------------------------------------------------------------------------
// Grips

TQXVGripping TQuorvexVect::FindGripAt(int32_t x, int32_t y, int32_t& hobj) {
  hobj = -1;
  const int32_t layer = LayerUnderPoint(x, y);
  const int32_t s = GetObjGripSize();
  // The image area in screen pixels. Selected objects wholly outside it offer no grips.
  const int64_t ax1 = GetOffsetX(), ay1 = GetOffsetY();
  const int64_t ax2 = ax1 + GetExtentX(), ay2 = ay1 + GetExtentY();
  // Selected objects are tried in selection order, and the first one with a usable grip wins.
  for (int32_t h : fSelObj) {
    if (!IsObjectAlive(h)) continue;
    const TQXVObject& o = fObjHeap[size_t(h)];
    if (GetObjAnchorToLayers() && o.Layer != layer) continue;
    const int32_t ol = o.Layer;
    const int32_t sx1 = ObjToScrX(o.x1, ol), sy1 = ObjToScrY(o.y1, ol);
    const int32_t sx2 = ObjToScrX(o.x2, ol), sy2 = ObjToScrY(o.y2, ol);
    if (std::max(sx1, sx2) < ax1 || std::min(sx1, sx2) >= ax2 || std::max(sy1, sy2) < ay1 ||
        std::min(sy1, sy2) >= ay2)
      continue;
    // Midpoints are summed in 64 bits so that edges near the int32 limits cannot overflow.
    const int32_t mx = Sat((int64_t(sx1) + sx2) / 2), my = Sat((int64_t(sy1) + sy2) / 2);
    // The mouse is taken into the object's own layer for the distance tests.
    const double bx = ScrToObjX(x, ol), by = ScrToObjY(y, ol);

    TQXVGripping g = qxgrNone;
    if (GripHit(sx1, sy1, s, x, y)) {
      g = qxgrTopLeft;
    } else if (GripHit(sx2, sy2, s, x, y)) {
      g = qxgrBottomRight;
    } else if (!GetUseCentralGrip()) {
      const double d = ObjDistanceAt(o, bx, by);
      if (d >= 0 && d < GetMaxMovingDistance()) g = qxgrTranslation;
    } else {
      // The central grip sits at the centre rounded up: edges 0 and 9 give 0 + 10 / 2 = 5.
      const int32_t l = std::min(sx1, sx2), r = std::max(sx1, sx2);
      const int32_t t = std::min(sy1, sy2), b = std::max(sy1, sy2);
      if (GripHit(Sat(l + (int64_t(r) - l + 1) / 2), Sat(t + (int64_t(b) - t + 1) / 2), s, x, y))
        g = qxgrTranslation;
    }
    // For boxes, a hit on a side or remaining corner grip replaces any translation found above.
    // TopRight is tried first.
    if (!IsLineKind(o.Kind)) {
      const struct {
        int32_t gx, gy;
        TQXVGripping grip;
      } sides[] = {{sx2, sy1, qxgrTopRight}, {sx1, sy2, qxgrBottomLeft}, {sx1, my, qxgrLeft},
                   {sx2, my, qxgrRight},     {mx, sy1, qxgrUpper},      {mx, sy2, qxgrBottom}};
      for (const auto& sd : sides)
        if (GripHit(sd.gx, sd.gy, s, x, y)) {
          g = sd.grip;
          break;
        }
    }
    if (o.Kind == qxkANGLE) {
      // The vertices are the angle's grips; elsewhere on the angle it moves.
      // (Only on it: a press far from a selected angle must not drag it.)
      const TQXVGripping vertexGrips[3] = {qxgrAngle0, qxgrAngle1, qxgrAngle2};
      TQXVGripping vg = qxgrNone;
      for (int i = 0; i < 3 && vg == qxgrNone; ++i)
        if (GripHit(ObjToScrX(o.AnglePoints[i].X, ol), ObjToScrY(o.AnglePoints[i].Y, ol), s, x, y))
          vg = vertexGrips[i];
      // Pressing off the vertices behaves as it does without a central grip.
      if (vg == qxgrNone) {
        const double d = ObjDistanceAt(o, bx, by);
        vg = d >= 0 && d < GetMaxMovingDistance() ? qxgrTranslation : qxgrNone;
      }
      g = vg;
    }
    if (o.Kind == qxkLINELABEL) {
      const qx::TRect& lb = o.DrawnLabelBox;
      // The label box is compared in bitmap coordinates, and a press inside it is treated as the
      // label's end grip.
      if (bx >= std::min(lb.Left, lb.Right) && bx <= std::max(lb.Left, lb.Right) &&
          by >= std::min(lb.Top, lb.Bottom) && by <= std::max(lb.Top, lb.Bottom))
        g = qxgrBottomRight;
    }
    // A non-sizeable object can only be moved, and a non-moveable one then gives nothing, so the
    // search goes on to the next selected object.
    if (g != qxgrNone && !(o.Style & qxvsSizeable)) g = qxgrTranslation;
    if (g == qxgrTranslation && !(o.Style & qxvsMoveable)) g = qxgrNone;
    if (g != qxgrNone) {
      hobj = h;
      return g;
    }
  }
  return qxgrNone;
}

int32_t TQuorvexVect::GripCursorAt(int32_t x, int32_t y, TShiftState shift) {
  // The 3-pixel vertex tolerance and the 1.5-pixel segment tolerance are the ones PolylineEditDown
  // uses. Ctrl shows deletion because Ctrl at release deletes the vertex.
  if (fMouseInteractVt & QXMouseInteract(miEditPolyline)) {
    const int32_t h = EditedPolyline();
    if (h < 0) return qx::crDefault;
    const TQXVObject& o = fObjHeap[size_t(h)];
    std::vector<TPoint> scr;
    for (const TPoint& p : QXMappedPolyline(o)) scr.push_back({ObjToScrX(p.X, o.Layer), ObjToScrY(p.Y, o.Layer)});
    for (const TPoint& p : scr)
      if (std::abs(int64_t(x) - p.X) <= 3 && std::abs(int64_t(y) - p.Y) <= 3)
        return (shift & qx::ssCtrl) ? kQXCursorDelPoint : kQXCursorMove;
    const bool closed = fObjHeap[size_t(h)].PolyClosed;
    // An open polyline with n vertices has n - 1 segments. A closed one with more than 2 vertices
    // adds the segment from the last vertex back to the first, via the modulo.
    for (size_t i = 0; i + 1 < scr.size() + (closed && scr.size() > 2 ? 1 : 0); ++i) {
      const TPoint& a = scr[i];
      const TPoint& b = scr[(i + 1) % scr.size()];
      if (QXSegmentDistance(x, y, a.X, a.Y, b.X, b.Y) < 1.5) return kQXCursorAddPoint;
    }
    return qx::crDefault;
  }
  int32_t h;
  switch (FindGripAt(x, y, h)) {
    case qxgrNone:
      return qx::crDefault;
    case qxgrTopLeft:
    case qxgrBottomRight:
      return kQXCursorGripNWSE;
    case qxgrTranslation:
      return kQXCursorMove;
    case qxgrLeft:
    case qxgrRight:
      return kQXCursorGripWE;
    case qxgrUpper:
    case qxgrBottom:
      return kQXCursorGripNS;
    // The remaining grips, TopRight, BottomLeft and the angle vertices, get the diagonal cursor.
    default:
      return kQXCursorGripNESW;
  }
}

// ---------------------------------------------------------------------------
// Mouse steps

void TQuorvexVect::BeforeVectorialChange() {
  // The press snapshot waits for the change itself (DoVectorialChanged or
  // the release): a drag message that moves nothing comes through here too.
  if (fVectorialChanging) return;
  if (OnBeforeVectorialChanged) OnBeforeVectorialChanged(this);
  // From here on, further drag steps return at the guard above, so the event fires once per change
  // until the flag is cleared.
  fVectorialChanging = true;
}

void TQuorvexVect::SelectMouseDown(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  if (button != TMouseButton::mbLeft) return;
  // Press state is reset on every left press. flx and fly hold the bitmap offset already applied
  // during a drag, starting at 0.
  fSelPressed = false;
  fSelMoved = false;
  fRangeActive = false;
  fSelectOnMouseDown_WasSelected = false;
  flx = fly = 0;
  const TPoint press = ClampToImageArea(x, y);
  fSelPressX = press.X;
  fSelPressY = press.Y;
  // The layer at the press is kept so that DragRange maps the band through the same layer for the
  // whole drag.
  fSelPressLayer = LayerUnderPoint(x, y);

  if (fMouseInteractVt & QXMouseInteract(miEditPolyline)) {
    fSelPressed = true;
    PolylineEditDown(shift, x, y);
    return;
  }
  if (!(fMouseInteractVt & QXMouseInteract(miObjectSelect))) return;

  if (shift & qx::ssDouble) {
    double d;
    const int32_t h = FindObjectAtEx(x, y, d, true);
    if (h < 0) return;
    if (OnObjectDblClick) OnObjectDblClick(this, h);
    const TQXVObjectKind k = IsObjectAlive(h) ? fObjHeap[size_t(h)].Kind : qxkNONE;
    // d == 0 means the double click was on the text itself, not merely near it.
    if ((k == qxkTEXT || k == qxkMEMO) && d == 0) {
      // The text object alone stays selected, ready for in-place editing.
      const bool was = IsSelObject(h);
      DeselectAllUser(h);
      AddSelInternal(h, false);
      if (!was && OnUserSelectObject) OnUserSelectObject(this, h);
      if (OnSelectObject) OnSelectObject(this);
      StartTextEdit(h);
    }
    return;
  }

  fSelPressed = true;
  int32_t gh;
  TQXVGripping g = FindGripAt(x, y, gh);
  // With select-on-press, a press off any grip (or on an object's body when there is no central
  // grip) selects first. Grips are then searched again so that a just-selected object can be
  // dragged at once.
  if ((g == qxgrNone || (g == qxgrTranslation && !GetUseCentralGrip())) && GetSelectOnMouseDown()) {
    SelectAtPoint(true, shift, x, y);
    g = FindGripAt(x, y, gh);
  }
  fGripping = g;
  // The press-time corners of every selected object are kept for aspect-ratio resizing in
  // DragGrip.
  if (g != qxgrNone)
    for (int32_t s : fSelObj) {
      TQXVObject& o = fObjHeap[size_t(s)];
      o.lx1 = o.x1;
      o.ly1 = o.y1;
      o.lx2 = o.x2;
      o.ly2 = o.y2;
    }
  double d;
  // An extended object gets the press only when the point lies exactly on it.
  const int32_t h = FindObjectAtEx(x, y, d, true);
  if (h >= 0 && d == 0 && fObjHeap[size_t(h)].Kind == qxkEXTENDED && fObjHeap[size_t(h)].extendedObject)
    fObjHeap[size_t(h)].extendedObject->MouseDown(button, shift, x, y);
}

void TQuorvexVect::SelectMouseDrag(TShiftState shift, int32_t x, int32_t y) {
  if (!fSelPressed) return;
  const TPoint p = ClampToImageArea(x, y);
  // fSelMoved is set once the clamped point leaves the press point, and it decides at release
  // between a click and a drag.
  if (p.X != fSelPressX || p.Y != fSelPressY) fSelMoved = true;
  if (fMouseInteractVt & QXMouseInteract(miEditPolyline)) {
    PolylineEditDrag(p.X, p.Y);
  } else if (fGripping != qxgrNone) {
    DragGrip(shift, p.X, p.Y);
  } else if (GetEnableRangeObjectsSelection() && (fMouseInteractVt & QXMouseInteract(miObjectSelect))) {
    DragRange(shift, p.X, p.Y);
  }
}

void TQuorvexVect::DragGrip(TShiftState shift, int32_t x, int32_t y) {
  if (fSelObj.empty()) return;
  BeforeVectorialChange();
  // fVStable is 1 while dragging and is reset to 0 at release.
  fVStable = 1;
  const TQXVGripping g = fGripping;

  TPoint mouse{x, y};
  // Ctrl or Alt on an end grip of a line locks the first selected object's moving end to a line
  // through its fixed end. The mouse is locked the same way in screen coordinates, so the offsets
  // below follow the snap.
  if (shift & (qx::ssCtrl | qx::ssAlt)) {
    TQXVObject& first = fObjHeap[size_t(fSelObj[0])];
    if (IsLineKind(first.Kind) && (g == qxgrTopLeft || g == qxgrBottomRight)) {
      const bool top = g == qxgrTopLeft;
      const TPoint fixed = top ? TPoint{first.x2, first.y2} : TPoint{first.x1, first.y1};
      TPoint moving = top ? TPoint{first.x1, first.y1} : TPoint{first.x2, first.y2};
      LockToLine(fixed, moving);
      (top ? first.x1 : first.x2) = moving.X;
      (top ? first.y1 : first.y2) = moving.Y;
      LockToLine(TPoint{ObjToScrX(fixed.X, first.Layer), ObjToScrY(fixed.Y, first.Layer)}, mouse);
    }
  }

  // The offset is the total since the press in bitmap pixels. The step is that total minus what is
  // already applied, so truncation never builds up. At zoom 200, mouse moves of 3 then 5 pixels
  // give totals of 1 then 2, so both steps are 1.
  const int32_t ox = qx::Trunc((double(mouse.X) - fSelPressX) * 100.0 / GetZoomX());
  const int32_t oy = qx::Trunc((double(mouse.Y) - fSelPressY) * 100.0 / GetZoomY());
  const int32_t stepX = Sat(int64_t(ox) - flx), stepY = Sat(int64_t(oy) - fly);
  flx = ox;
  fly = oy;

  bool moveAllowed = GetAllowOutOfBitmapMoving();
  // When leaving the bitmap is not allowed, a translation is refused for the whole selection if
  // their combined bounds would leave 0..width-1 or 0..height-1. The group moves together or not
  // at all.
  if (!moveAllowed && g == qxgrTranslation) {
    int64_t l = std::numeric_limits<int64_t>::max(), t = l, r = std::numeric_limits<int64_t>::min(), b = r;
    for (int32_t s : fSelObj) {
      const TQXVObject& o = fObjHeap[size_t(s)];
      l = std::min<int64_t>(l, std::min(o.x1, o.x2));
      t = std::min<int64_t>(t, std::min(o.y1, o.y2));
      r = std::max<int64_t>(r, std::max(o.x1, o.x2));
      b = std::max<int64_t>(b, std::max(o.y1, o.y2));
    }
    TQXBitmap* bmp = GetBitmap();
    const int64_t w = bmp ? bmp->GetWidth() : 0, h = bmp ? bmp->GetHeight() : 0;
    moveAllowed = l + stepX >= 0 && t + stepY >= 0 && r + stepX <= w - 1 && b + stepY <= h - 1;
  }

  const std::vector<int32_t> sel = fSelObj;  // the event may change the selection
  for (int32_t hobj : sel) {
    if (!IsObjectAlive(hobj)) continue;
    int32_t offX = stepX, offY = stepY;
    // The handler may change this object's offsets. It may also delete the object, hence the
    // second liveness check.
    if (OnObjectMoveResize) OnObjectMoveResize(this, hobj, int32_t(g), offX, offY);
    if (!IsObjectAlive(hobj)) continue;
    TQXVObject& o = fObjHeap[size_t(hobj)];
    const bool keepAspect = (shift & qx::ssAlt) || o.AspectRatio;
    // Resizing moves only the edges the grip names. Angle vertex grips move one vertex and take no
    // part in the aspect step.
    if (o.Style & qxvsSizeable) {
      auto mv = [](int32_t& v, int32_t by) { v = Sat(int64_t(v) + by); };
      bool resized = true;
      switch (g) {
        case qxgrTopLeft: mv(o.x1, offX); mv(o.y1, offY); break;
        case qxgrBottomRight: mv(o.x2, offX); mv(o.y2, offY); break;
        case qxgrTopRight: mv(o.x2, offX); mv(o.y1, offY); break;
        case qxgrBottomLeft: mv(o.x1, offX); mv(o.y2, offY); break;
        case qxgrLeft: mv(o.x1, offX); break;
        case qxgrRight: mv(o.x2, offX); break;
        case qxgrUpper: mv(o.y1, offY); break;
        case qxgrBottom: mv(o.y2, offY); break;
        case qxgrAngle0:
        case qxgrAngle1:
        case qxgrAngle2: {
          TPoint& v = o.AnglePoints[int(g) - int(qxgrAngle0)];
          mv(v.X, offX);
          mv(v.Y, offY);
          resized = false;
          break;
        }
        default: resized = false;
      }
      // Aspect uses the press-time size. Upper and Bottom grips let the height lead: a 100 x 50
      // box dragged to height 60 gets width 60 * 100 / 50 = 120. Other grips let the width lead
      // and recompute y1 (top grips) or y2.
      if (resized && keepAspect) {
        const double w0 = double(int64_t(o.lx2) - o.lx1), h0 = double(int64_t(o.ly2) - o.ly1);
        if (g == qxgrUpper || g == qxgrBottom) {
          const double lead = double(int64_t(o.y2) - o.y1) * w0;
          if (lead != 0 && h0 != 0) {
            const double w = lead / h0;
            if (g == qxgrUpper) o.x1 = qx::Round(o.x2 - w);
            else o.x2 = qx::Round(o.x1 + w);
          }
        } else {
          const double lead = double(int64_t(o.x2) - o.x1) * h0;
          if (lead != 0 && w0 != 0) {
            const double h = lead / w0;
            if (g == qxgrTopLeft || g == qxgrTopRight) o.y1 = qx::Round(o.y2 - h);
            else o.y2 = qx::Round(o.y1 + h);
          }
        }
      }
    }
    if ((o.Style & qxvsMoveable) && g == qxgrTranslation && moveAllowed) {
      auto mv = [](int32_t& v, int32_t by) { v = Sat(int64_t(v) + by); };
      mv(o.x1, offX);
      mv(o.y1, offY);
      mv(o.x2, offX);
      mv(o.y2, offY);
      // Angle vertices move with the object, except those whose X is -1000000, which stay as they
      // are.
      if (o.Kind == qxkANGLE)
        for (TPoint& v : o.AnglePoints)
          if (v.X != -1000000) {
            mv(v.X, offX);
            mv(v.Y, offY);
          }
    }
  }
  // Moved objects make the hit index stale, so the next search rebuilds it.
  fHitIndexValid = false;
  // Only the selection moved: the rest of the frame is kept.
  InteractionUpdate(fSelObj);
}

void TQuorvexVect::DragRange(TShiftState shift, int32_t x, int32_t y) {
  fRangeActive = true;
  // The band is kept in screen pixels, ordered so either drag direction works.
  fRangeRect = qx::TRect{std::min(fSelPressX, x), std::min(fSelPressY, y), std::max(fSelPressX, x),
                         std::max(fSelPressY, y)};
  // The rubber rectangle over the window, as placement draws its own.
  SetRubberBand({TQXRubberBand::Rect, {TPoint{fSelPressX, fSelPressY}, TPoint{x, y}}});
  const int64_t l = ScrToObjX(fRangeRect.Left, fSelPressLayer), r = ScrToObjX(fRangeRect.Right, fSelPressLayer);
  const int64_t t = ScrToObjY(fRangeRect.Top, fSelPressLayer), b = ScrToObjY(fRangeRect.Bottom, fSelPressLayer);
  const int64_t bl = std::min(l, r), br = std::max(l, r), bt = std::min(t, b), bb = std::max(t, b);
  // Without Shift the band replaces the selection; with Shift it adds to it. Already selected
  // objects are skipped below so that none is listed twice.
  if (!(shift & qx::ssShift)) {
    for (int32_t s : fSelObj) fSelected[size_t(s)] = 0;
    fSelObj.clear();
  }
  // The objects wholly inside the band, in drawing order, found from those
  // the band's change crossed (vect/interaction_cache.h).
  std::vector<int32_t>& hits = fICache->rangeHits;
  RangeHits(bl, bt, br, bb, hits);
  for (int32_t h : hits)
    if (!fSelected[size_t(h)]) AddSelInternal(h, true);
  const uint64_t stamp = GetChangeStamp();
  if (OnSelectObject) OnSelectObject(this);
  // No object changes, only the grips over them.
  InteractionUpdate({});
  // The hits stay good for the next step unless something but this step's
  // own repaint happened.
  TQXVRangeIndex& ri = fICache->range;
  ri.stamp = GetChangeStamp();
  if (ri.stamp != stamp + 1) ri.valid = false;
}

void TQuorvexVect::SelectMouseUp(TMouseButton button, TShiftState shift, int32_t x, int32_t y) {
  if (button != TMouseButton::mbLeft || !fSelPressed) return;
  fSelPressed = false;
  if (fMouseInteractVt & QXMouseInteract(miEditPolyline)) {
    PolylineEditUp(shift, x, y);
    fVStable = 0;
    return;
  }
  // This holds when the mouse moved, or when a resize grip (anything but translation) was held. A
  // moved range drag changes nothing here, and a held grip commits.
  if ((fGripping != qxgrNone && (fSelMoved || fGripping != qxgrTranslation)) || fSelMoved) {
    if (fGripping != qxgrNone) {
      for (int32_t s : fSelObj) {
        TQXVObject& o = fObjHeap[size_t(s)];
        // Boxes get x1 <= x2 and y1 <= y2 back after being dragged past their opposite edge. Lines
        // and polylines keep their direction.
        if (!KeepsDirection(o.Kind)) OrderCorners(o);
      }
      fHitIndexValid = false;
      DoVectorialChanged();
    }
  } else if (!GetSelectOnMouseDown() || fSelectOnMouseDown_WasSelected) {
    SelectAtPoint(false, shift, x, y);
  }
  fGripping = qxgrNone;
  fSelectOnMouseDown_WasSelected = false;
  if (fRangeActive) SetRubberBand({});
  fRangeActive = false;
  fICache->range.Release();
  fVStable = 0;
  if (fMouseInteractVt & QXMouseInteract(miObjectSelect)) {
    double d;
    // OnObjectClick is fired after a drag too, and it considers non-selectable objects.
    const int32_t h = FindObjectAt(x, y, d);
    if (h >= 0 && OnObjectClick) OnObjectClick(this, h);
    if (h >= 0 && d == 0 && IsObjectAlive(h) && fObjHeap[size_t(h)].Kind == qxkEXTENDED &&
        fObjHeap[size_t(h)].extendedObject)
      fObjHeap[size_t(h)].extendedObject->MouseUp(button, shift, x, y);
  }
  Update();
}

void TQuorvexVect::HoverMouseMove(TShiftState shift, int32_t x, int32_t y) {
  const TPoint p = ClampToImageArea(x, y);
  // While polyline or angle points are being placed, no object search runs for OnObjectOver.
  const bool placingPoints = fInserting == qxkPOLYLINE || fInserting == qxkANGLE;
  double d = -1;
  int32_t h = -3;
  if (OnObjectOver && !placingPoints) {
    h = FindObjectAt(p.X, p.Y, d);
    // Every move over an object reports it, also over the same object; no
    // call when nothing is within reach.
    if (h >= 0) OnObjectOver(this, h);
  }
  if (fMouseInteractVt & (QXMouseInteract(miObjectSelect) | QXMouseInteract(miEditPolyline)))
    fHoverCursor = GripCursorAt(x, y, shift);
  if (fInserting != qxkNONE) return;
  // h == -3 with d < 0 means no search ran above. After a search, d holds a distance of at least 0
  // even on a miss.
  if (h == -3 && d < 0) h = FindObjectAt(p.X, p.Y, d);
  // An object counts as under the mouse only when the point lies exactly on it.
  const int32_t over = h >= 0 && d == 0 && IsObjectAlive(h) ? h : -1;
  auto plugin = [this](int32_t hobj) -> TQXExtendedObject* {
    if (!IsObjectAlive(hobj)) return nullptr;
    TQXVObject& o = fObjHeap[size_t(hobj)];
    return o.Kind == qxkEXTENDED ? o.extendedObject.get() : nullptr;
  };
  // Leave and enter are sent only on change, and only to extended objects that are alive. A
  // deleted previous object gets no leave.
  if (over != fMouseOver) {
    if (TQXExtendedObject* e = plugin(fMouseOver)) e->MouseLeave();
    if (TQXExtendedObject* e = plugin(over)) e->MouseEnter();
    fMouseOver = over;
  }
  if (TQXExtendedObject* e = plugin(fMouseOver)) e->MouseMove(shift, x, y);
}

// ---------------------------------------------------------------------------
// Polyline vertex editing

int32_t TQuorvexVect::EditedPolyline() const {
  // Vertex editing works only while exactly one polyline is selected.
  if (fSelObj.size() != 1) return -1;
  const int32_t h = fSelObj[0];
  return IsObjectAlive(h) && fObjHeap[size_t(h)].Kind == qxkPOLYLINE ? h : -1;
}

namespace {

// After a vertex change: the rectangle becomes the bounding box of the
// vertices mapped with the scale the polyline had, and the base the bounding
// box of the stored vertices, so the untouched vertices stay where they were.
void RefitPolyline(TQXVObject& o, double sx, double sy, int32_t oldBaseX1, int32_t oldBaseY1, int32_t oldX1,
                   int32_t oldY1) {
  if (o.PolyPoints.empty()) return;
  int64_t l = std::numeric_limits<int64_t>::max(), t = l, r = std::numeric_limits<int64_t>::min(), b = r;
  int64_t bl = l, bt = l, br = r, bb = r;
  for (const TPoint& p : o.PolyPoints) {
    // Base 0..10 with rectangle 0..20 (scale 2) and a vertex moved to 15 give a rectangle of 0..30
    // and a base of 0..15: the scale is still 2, so the other vertices keep their place.
    const int64_t mx = qx::Round64(double(int64_t(p.X) - oldBaseX1) * sx) + oldX1;
    const int64_t my = qx::Round64(double(int64_t(p.Y) - oldBaseY1) * sy) + oldY1;
    l = std::min(l, mx);
    r = std::max(r, mx);
    t = std::min(t, my);
    b = std::max(b, my);
    bl = std::min<int64_t>(bl, p.X);
    br = std::max<int64_t>(br, p.X);
    bt = std::min<int64_t>(bt, p.Y);
    bb = std::max<int64_t>(bb, p.Y);
  }
  o.x1 = Sat(l);
  o.y1 = Sat(t);
  o.x2 = Sat(r);
  o.y2 = Sat(b);
  o.PolyBaseX1 = Sat(bl);
  o.PolyBaseY1 = Sat(bt);
  o.PolyBaseX2 = Sat(br);
  o.PolyBaseY2 = Sat(bb);
}

}  // namespace

void TQuorvexVect::PolylineEditDown(TShiftState /*shift*/, int32_t x, int32_t y) {
  fCurPolylineGrip = -1;
  fCurPolylineIntraGrip = -1;
  const int32_t h = EditedPolyline();
  if (h < 0) return;
  // The press is clamped into the image area unless polylines may leave the bitmap; insertion at
  // release clamps the same way.
  if (!GetAllowOutOfBitmapPolylines()) {
    const TPoint p = ClampToImageArea(x, y);
    x = p.X;
    y = p.Y;
  }
  const TQXVObject& o = fObjHeap[size_t(h)];
  std::vector<TPoint> scr;
  for (const TPoint& p : QXMappedPolyline(o)) scr.push_back({ObjToScrX(p.X, o.Layer), ObjToScrY(p.Y, o.Layer)});
  // The first vertex within 3 pixels wins over any segment.
  for (size_t i = 0; i < scr.size(); ++i)
    if (std::abs(int64_t(x) - scr[i].X) <= 3 && std::abs(int64_t(y) - scr[i].Y) <= 3) {
      fCurPolylineGrip = int32_t(i);
      break;
    }
  // Otherwise, a segment within 1.5 pixels is noted, and a vertex is inserted there at release.
  if (fCurPolylineGrip < 0 && scr.size() >= 2) {
    const size_t segs = scr.size() - 1 + (o.PolyClosed && scr.size() > 2 ? 1 : 0);
    for (size_t i = 0; i < segs; ++i) {
      const TPoint& a = scr[i];
      const TPoint& b = scr[(i + 1) % scr.size()];
      if (QXSegmentDistance(x, y, a.X, a.Y, b.X, b.Y) < 1.5) {
        fCurPolylineIntraGrip = int32_t(i);
        break;
      }
    }
  }
  // The stored vertices at the press. Drags offset the grabbed vertex from this copy, so it
  // follows the total mouse movement.
  fEditBase = o.PolyPoints;
}

void TQuorvexVect::PolylineEditDrag(int32_t x, int32_t y) {
  const int32_t h = EditedPolyline();
  if (h < 0 || fCurPolylineGrip < 0 || size_t(fCurPolylineGrip) >= fEditBase.size()) return;
  TQXVObject& o = fObjHeap[size_t(h)];
  // If the vertex count changed since the press, the snapshot no longer matches and the drag is
  // ignored.
  if (o.PolyPoints.size() != fEditBase.size()) return;
  BeforeVectorialChange();
  fVStable = 1;
  const int32_t ox = qx::Trunc((double(x) - fSelPressX) * 100.0 / GetZoomX());
  const int32_t oy = qx::Trunc((double(y) - fSelPressY) * 100.0 / GetZoomY());
  double sx, sy;
  QXPolylineScale(o, sx, sy);
  // The mouse moves in bitmap pixels, the vertex is stored in base units.
  const double ux = sx != 0 ? ox / sx : ox, uy = sy != 0 ? oy / sy : oy;
  const TPoint from = fEditBase[size_t(fCurPolylineGrip)];
  o.PolyPoints[size_t(fCurPolylineGrip)] = {Sat(int64_t(from.X) + qx::Round64(ux)),
                                            Sat(int64_t(from.Y) + qx::Round64(uy))};
  RefitPolyline(o, sx, sy, o.PolyBaseX1, o.PolyBaseY1, o.x1, o.y1);
  fHitIndexValid = false;
  InteractionUpdate({h});
}

void TQuorvexVect::PolylineEditUp(TShiftState shift, int32_t x, int32_t y) {
  const int32_t h = EditedPolyline();
  const int32_t grip = fCurPolylineGrip, seg = fCurPolylineIntraGrip;
  fCurPolylineGrip = fCurPolylineIntraGrip = -1;
  if (h < 0) return;
  TQXVObject& o = fObjHeap[size_t(h)];
  double sx, sy;
  QXPolylineScale(o, sx, sy);
  bool changed = false;
  // Ctrl-release on a vertex deletes it, leaving at least 2 vertices.
  if (grip >= 0 && (shift & qx::ssCtrl) && o.PolyPoints.size() > 2 && size_t(grip) < o.PolyPoints.size()) {
    BeforeVectorialChange();
    o.PolyPoints.erase(o.PolyPoints.begin() + grip);
    changed = true;
  } else if (grip < 0 && seg >= 0 && size_t(seg) < o.PolyPoints.size()) {
    if (!GetAllowOutOfBitmapPolylines()) {
      const TPoint p = ClampToImageArea(x, y);
      x = p.X;
      y = p.Y;
    }
    BeforeVectorialChange();
    // Back from bitmap pixels to base units; a rectangle collapsed to a line
    // maps every base value onto it, so any value will do there.
    auto toBase = [](double v, int32_t base1, int32_t r1, double s) -> int32_t {
      if (s == 0) return base1;
      // This inverts the forward mapping v = r1 + (b - base1) * s. With base1 0, r1 100 and s 2, v
      // = 110 gives b = 5.
      return qx::Round((v + double(base1) * s - double(r1)) / s);
    };
    const TPoint np{toBase(ScrToObjX(x, o.Layer), o.PolyBaseX1, o.x1, sx),
                    toBase(ScrToObjY(y, o.Layer), o.PolyBaseY1, o.y1, sy)};
    o.PolyPoints.insert(o.PolyPoints.begin() + seg + 1, np);
    changed = true;
  } else if (grip >= 0 && fSelMoved) {
    changed = true;
  }
  if (changed) {
    // The scale is the one from before the edit, so the untouched vertices keep their bitmap
    // positions.
    RefitPolyline(o, sx, sy, o.PolyBaseX1, o.PolyBaseY1, o.x1, o.y1);
    fHitIndexValid = false;
    DoVectorialChanged();
  }
  Update();
}

void TQuorvexVect::RemovePolyLinePoint(int32_t hobj, int32_t index) {
  TQXVObject& o = GetObjRecord(hobj);
  // Non-polylines and out-of-range indices are ignored.
  if (o.Kind != qxkPOLYLINE || index < 0 || index >= o.PolyPointsCount()) return;
  // The vertices where they are drawn, so a resized polyline keeps its size.
  std::vector<TPoint> pts = QXMappedPolyline(o);
  pts.erase(pts.begin() + index);
  SetObjPolylinePoints(hobj, pts);
}

// ---------------------------------------------------------------------------
// Drawing the grips

void TQuorvexVect::SetObjGripImage(TQXBitmap* image) {
  // A null or empty picture falls back to the drawn grip shapes.
  if (!image || image->IsEmpty() || image->GetWidth() <= 0 || image->GetHeight() <= 0) {
    fGripImage.reset();
  } else {
    auto copy = std::make_unique<TQXBitmap>();
    copy->Assign(*image);
    // The picture is copied, so the caller keeps its own. The grip size becomes half the larger
    // side: 16 x 12 gives 8.
    SetObjGripSize(std::max(copy->GetWidth(), copy->GetHeight()) / 2);
    fGripImage = std::move(copy);
  }
  Update();
}

void TQuorvexVect::CollectGrips(TQXVGripSet& set) {
  set.Clear();
  const int64_t ax1 = GetOffsetX(), ay1 = GetOffsetY();
  const int64_t ax2 = ax1 + GetExtentX(), ay2 = ay1 + GetExtentY();
  for (int32_t h : fSelObj) {
    if (!IsObjectAlive(h)) continue;
    const TQXVObject& o = fObjHeap[size_t(h)];
    if (o.Style & qxvsHideGrips) continue;
    const int32_t ol = o.Layer;
    const int32_t sx1 = ObjToScrX(o.x1, ol), sy1 = ObjToScrY(o.y1, ol);
    const int32_t sx2 = ObjToScrX(o.x2, ol), sy2 = ObjToScrY(o.y2, ol);
    // Half the pen width, rounded up (pen 5 gives 3), so an object whose thick outline reaches the
    // image area still gets grips.
    const int64_t half = (std::max(o.PenWidth, 1) + 1) / 2;
    if (std::max(sx1, sx2) + half < ax1 || std::min(sx1, sx2) - half >= ax2 || std::max(sy1, sy2) + half < ay1 ||
        std::min(sy1, sy2) - half >= ay2)
      continue;
    std::vector<TPoint>& grips = set.grips;
    // Only selectable objects get grip points. The central diamond is added regardless.
    if (o.Style & qxvsSelectable) {
      if (o.Kind == qxkANGLE) {
        for (const TPoint& v : o.AnglePoints) grips.push_back({ObjToScrX(v.X, ol), ObjToScrY(v.Y, ol)});
      } else {
        grips.push_back({sx1, sy1});
        grips.push_back({sx2, sy2});
        if (!IsLineKind(o.Kind)) {
          const int32_t mx = Sat((int64_t(sx1) + sx2) / 2), my = Sat((int64_t(sy1) + sy2) / 2);
          // These follow the same order as the side grips tried in FindGripAt.
          grips.insert(grips.end(), {{sx2, sy1}, {sx1, sy2}, {sx1, my}, {sx2, my}, {mx, sy1}, {mx, sy2}});
        }
      }
    }
    if (GetUseCentralGrip()) {
      const int32_t l = std::min(sx1, sx2), r = std::max(sx1, sx2), t = std::min(sy1, sy2), b = std::max(sy1, sy2);
      set.diamonds.push_back({Sat(l + (int64_t(r) - l + 1) / 2), Sat(t + (int64_t(b) - t + 1) / 2)});
    }
    // gripStart and diamondStart record the running totals after this object, so each object's
    // grips end where its entry says.
    set.handles.push_back(h);
    set.gripStart.push_back(uint32_t(grips.size()));
    set.diamondStart.push_back(uint32_t(set.diamonds.size()));
  }
}

void TQuorvexVect::DrawObjectGrips(TQXBitmap& frame) {
  if (fSelObj.empty() || frame.GetWidth() <= 0 || frame.GetHeight() <= 0) return;
  TQXVGripSet set;
  CollectGrips(set);
  PaintGrips(frame, set, nullptr);
}

void TQuorvexVect::PaintGrips(TQXBitmap& frame, const TQXVGripSet& set, const qx::TRect* clip,
                              const std::vector<uint32_t>* only) {
  if (frame.GetWidth() <= 0 || frame.GetHeight() <= 0) return;
  TQXBitmap* image = fGripImage.get();
  // The grip size follows the picture, as the picture may have been changed
  // in place since it was set.
  if (image) SetObjGripSize(std::max(image->GetWidth(), image->GetHeight()) / 2);
  const int32_t s = GetObjGripSize();
  // Grip points and centre diamonds in drawing order. Pictures go straight
  // into the frame's rows, so they are put down before a canvas is opened
  // over it; the diamonds then still lie above the grips of their object.
  const std::vector<TPoint>& grips = set.grips;
  const std::vector<TPoint>& diamonds = set.diamonds;
  if (image) {
    TQXRenderParams p;
    // Pictures are drawn at their own size and centred on the grip: 16 wide at x 100 starts at 92.
    p.dxDst = p.dxSrc = image->GetWidth();
    p.dyDst = p.dySrc = image->GetHeight();
    p.Filter = rfNone;
    for (const TPoint& g : grips) {
      const int64_t l = int64_t(g.X) - p.dxDst / 2, t = int64_t(g.Y) - p.dyDst / 2;
      // Wholly off the frame (also where the int coordinates would not reach).
      if (l >= frame.GetWidth() || t >= frame.GetHeight() || l + p.dxDst <= 0 || t + p.dyDst <= 0) continue;
      p.xDst = int(l);
      p.yDst = int(t);
      RenderToTQXBitmap(*image, frame, p);
    }
    // With a picture, the grips are done, and only the diamonds still need the canvas.
    if (diamonds.empty()) return;
  }
  if (grips.empty() && diamonds.empty()) return;

  // Clipped to a part of the frame, the canvas keeps the frame's own
  // coordinates, so each figure lands on exactly the pixels it has in the
  // whole frame; figures that cannot reach the part are skipped.
  std::optional<qx::TQXCanvas> own;
  if (clip) {
    own.emplace(frame, *clip, true);
    own->MoveOrigin(-clip->Left, -clip->Top);
  } else {
    own.emplace(frame, true);
  }
  qx::TQXCanvas& canvas = *own;
  // How far a figure can spread from its centre: the grip half-size, the pen width (at least 1)
  // and 2 pixels of margin.
  const int64_t reach = int64_t(s) + int64_t(std::ceil(std::max(double(fGripPen.Width()), 1.0))) + 2;
  auto reaches = [&](const TPoint& g) {
    return !clip || (int64_t(g.X) + reach > clip->Left && int64_t(g.X) - reach < clip->Right &&
                     int64_t(g.Y) + reach > clip->Top && int64_t(g.Y) - reach < clip->Bottom);
  };
  qx::TQXPen& pen = canvas.Pen();
  pen.SetColor(fGripPen.Color());
  pen.SetWidth(fGripPen.Width());
  pen.SetStyle(fGripPen.Style());
  pen.SetMode(fGripPen.Mode());
  pen.SetTransparency(180);
  canvas.Brush().SetColor(fGripBrush.Color());
  canvas.Brush().SetStyle(fGripBrush.Style());
  canvas.Brush().SetTransparency(180);
  // Each grip spans from g - s to g + s, with edges saturated at the int32 limits.
  auto grip = [&](const TPoint& g) {
    const int32_t l = Sat(int64_t(g.X) - s), t = Sat(int64_t(g.Y) - s), r = Sat(int64_t(g.X) + s),
                  b = Sat(int64_t(g.Y) + s);
    if (GetObjGripShape() == qxgsBox) canvas.Rectangle(l, t, r, b);
    else canvas.Ellipse(l, t, r, b);
  };
  auto diamond = [&](const TPoint& c) {
    const TPoint pts[] = {{c.X, Sat(int64_t(c.Y) - s)}, {Sat(int64_t(c.X) + s), c.Y}, {c.X, Sat(int64_t(c.Y) + s)},
                          {Sat(int64_t(c.X) - s), c.Y}};
    canvas.Polygon(pts);
  };
  if (only) {
    // Indices past the grips name diamonds: in ascending order the grips
    // come first, as in the whole drawing.
    bool diamonds1 = false;
    for (const uint32_t i : *only) {
      if (i < grips.size()) {
        // Grips with a picture were all drawn above, so only drawn shapes are painted here. In
        // this branch, figures are not tested against the clip.
        if (!image) grip(grips[i]);
      } else {
        if (!diamonds1) pen.SetWidth(1);
        diamonds1 = true;
        diamond(diamonds[i - grips.size()]);
      }
    }
    return;
  }
  if (!image)
    for (const TPoint& g : grips)
      if (reaches(g)) grip(g);
  // Diamonds are always outlined with a 1-pixel pen, whatever the grip pen's width.
  pen.SetWidth(1);
  for (const TPoint& c : diamonds)
    if (reaches(c)) diamond(c);
}
