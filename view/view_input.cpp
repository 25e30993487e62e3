// The view's mouse and keyboard handling: press anchors, wheel zoom and
// scroll, click-zoom, drag scroll, moving scroll, arrow keys, auto-scroll
// while dragging near the edge, cursors and the interaction sets.
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/qx_round.h"
#include "view/quorvex_view.h"

using qx::Round;
using qx::TRect;
using qx::Trunc;

namespace {

constexpr TShiftState kButtons = qx::ssLeft | qx::ssRight | qx::ssMiddle;

// lo when hi < lo, as a clamp into an empty range should give.
int ClampTo(int v, int lo, int hi) {
  if (v <= lo) return lo;
  if (v >= hi) return hi;
  return v;
}

int SaturateInt(int64_t v) {
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return int(v);
}

bool IsArrowKey(uint16_t key) {
  return key == qx::VK_LEFT || key == qx::VK_UP || key == qx::VK_RIGHT || key == qx::VK_DOWN;
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

TRect TQuorvexView::CurrentLayerClientBox() {
  // Where the layer's painting puts it (its ClientAreaBox), taken from the
  // live geometry so it is right before the first paint and after a scroll
  // that has not been painted yet.
  TQXLayer* layer = CurrentLayer();
  if (!layer || fLayersCurrent == 0) return TRect{fOffX, fOffY, fOffX + frx, fOffY + fry};
  const int ow = layer->OriginalWidth(), oh = layer->OriginalHeight();
  if (ow <= 0 || oh <= 0) return layer->ClientAreaBox;
  return TRect{layer->ConvXBmp2Scr(0), layer->ConvYBmp2Scr(0), layer->ConvXBmp2Scr(ow), layer->ConvYBmp2Scr(oh)};
}

void TQuorvexView::ClampToLayerBox(int& x, int& y) {
  const TRect b = CurrentLayerClientBox();
  x = ClampTo(x, b.Left, b.Right + 1);
  y = ClampTo(y, b.Top, b.Bottom + 1);
}

bool TQuorvexView::ShiftHeld(TShiftState shift) const {
  return (shift & qx::ssShift) != 0 || fShiftKeyLock.Has(qxssShift_AddToSel);
}

bool TQuorvexView::CtrlHeld(TShiftState shift) const {
  return (shift & qx::ssCtrl) != 0 || fShiftKeyLock.Has(qxssCtrl_SubFromSel);
}

bool TQuorvexView::CanScroll() {
  int mx, my;
  GetMaxViewXY(mx, my);
  return mx > 0 || my > 0;
}

// ---------------------------------------------------------------------------
// Mouse

void TQuorvexView::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
  if (fHost && fHost->CanFocus()) fHost->SetFocus();
  // A right press during a left drag belongs to the drag: the anchors stay.
  if (button == TMouseButton::mbRight && (shift & qx::ssLeft)) return;
  if (fDelayZoomFilter) fZoomFilterDelayed = true;

  fHSX0 = ClampTo(x, fOffX, fOffX + fExtX);
  fHSY0 = ClampTo(y, fOffY, fOffY + fExtY);
  fHSX1 = x;
  fHSY1 = y;
  ClampToLayerBox(fHSX1, fHSY1);
  fMouseDownX = fPredLX = x;
  fMouseDownY = fPredLY = y;
  fPredX = fMMoveX = fHSX1;
  fPredY = fMMoveY = fHSY1;
  fHSVX1 = fViewX;
  fHSVY1 = fViewY;

  SelectionMouseDown(button, shift, x, y);
  if (button == TMouseButton::mbLeft && fMsInteractGeneral.Has(miScroll) && CanScroll()) {
    SetTempCursor(crQXHand, true);
    fScrollDragging = true;
  }
}

void TQuorvexView::ScrollDragTo(int x, int y) {
  // The image follows the pointer from where it was at the press.
  const int64_t nx = int64_t(fHSVX1) - Trunc((double(x) - fMouseDownX) * fMouseScrollRate);
  const int64_t ny = int64_t(fHSVY1) - Trunc((double(y) - fMouseDownY) * fMouseScrollRate);
  SetViewXY(SaturateInt(nx), SaturateInt(ny));
}

void TQuorvexView::MovingScroll(int x, int y) {
  const int w = ClientWidth(), h = ClientHeight();
  // A client area of no size has no place for the pointer to pick.
  if (w <= 0 || h <= 0) return;
  int mx, my;
  GetMaxViewXY(mx, my);
  const int px = ClampTo(x, 0, w - 1), py = ClampTo(y, 0, h - 1);
  SetViewXY(Trunc((double(px) / w - 0.02) * 1.05 * mx), Trunc((double(py) / h - 0.02) * 1.05 * my));
}

void TQuorvexView::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
  fLastMouseMoveX = x;
  fLastMouseMoveY = y;
  int cx = x, cy = y;
  ClampToLayerBox(cx, cy);
  const bool captured = (shift & kButtons) != 0 || (fHost && fHost->MouseCapture());

  if (captured && fMsInteractGeneral.Has(miScroll)) ScrollDragTo(x, y);
  if (fMsInteractGeneral.Has(miMovingScroll) && !captured && (x != fPredLX || y != fPredLY)) MovingScroll(x, y);
  SelectionMouseMove(shift, x, y, captured);

  fMMoveX = fPredX = cx;
  fMMoveY = fPredY = cy;
  fPredLX = x;
  fPredLY = y;
}

void TQuorvexView::ClickZoom(TMouseButton button, int x, int y) {
  static constexpr double kSteps[] = {2, 5, 10, 25, 33, 50, 75, 100};
  double nz;
  if (button == TMouseButton::mbLeft) {
    if (fMsInteractGeneral.Has(miScroll)) {
      RestoreCursor();
      fScrollDragging = false;
    }
    if (fZoomX >= 100) {
      nz = fZoomX + 100;
    } else {
      nz = 100;
      for (double s : kSteps)
        if (s > fZoomX) {
          nz = s;
          break;
        }
    }
    if (OnZoomIn) OnZoomIn(this, nz);
  } else {
    if (fZoomX >= 200) {
      nz = fZoomX - 100;
    } else {
      nz = 2;
      for (double s : kSteps)
        if (s < fZoomX) nz = s;
    }
    if (OnZoomOut) OnZoomOut(this, nz);
  }
  if (!(nz == fZoomX && nz == fZoomY)) ZoomAt(x, y, nz, false);
}

void TQuorvexView::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
  if (fMsInteractGeneral.Has(miZoom) && x == fMouseDownX && y == fMouseDownY) {
    if (button != TMouseButton::mbMiddle) ClickZoom(button, x, y);
  } else if (fMsInteractGeneral.Has(miScroll) && button == TMouseButton::mbLeft && CanScroll()) {
    ScrollDragTo(x, y);
    RestoreCursor();
    fScrollDragging = false;
  }
  // The hand goes also when the image stopped being scrollable mid-drag.
  if (fScrollDragging && button == TMouseButton::mbLeft) {
    RestoreCursor();
    fScrollDragging = false;
  }
  SelectionMouseUp(button, shift, x, y);
  if (!(shift & kButtons)) StopAutoScroll();
  if (fZoomFilterDelayed) {
    fZoomFilterDelayed = false;
    if (fZoomFilter != rfNone) Update();
  }
}

void TQuorvexView::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TQuorvexView::MouseEnter() {
  if (OnMouseEnter) OnMouseEnter(this);
}

void TQuorvexView::MouseLeave() {
  if (OnMouseLeave) OnMouseLeave(this);
}

void TQuorvexView::FocusChanged(bool) {
  if (fHost) fHost->Invalidate(nullptr);
}

// ---------------------------------------------------------------------------
// Wheel

bool TQuorvexView::MouseWheel(TShiftState shift, int delta, int x, int y) {
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, shift, delta, x, y, handled);
  if (handled) return true;
  // Horizontal wheels and touchpad side swipes arrive with no vertical part:
  // they carry no direction for this wheel.
  if (delta == 0) return false;
  if ((fWheelRest > 0 && delta < 0) || (fWheelRest < 0 && delta > 0)) fWheelRest = 0;
  const int64_t acc = int64_t(fWheelRest) + delta;
  if (std::llabs(acc) < kQXWheelDelta) {
    // A fraction of a notch from a high-resolution wheel: kept for later.
    fWheelRest = int(acc);
    return true;
  }
  // One step per message, however far the wheel turned in it.
  fWheelRest = int(acc % kQXWheelDelta);
  const int stepDelta = std::abs(delta) >= kQXWheelDelta ? delta : (acc > 0 ? kQXWheelDelta : -kQXWheelDelta);
  const TMouseWheelUpDownEvent& upDown = stepDelta < 0 ? OnMouseWheelDown : OnMouseWheelUp;
  if (upDown) {
    upDown(this, shift, x, y, handled);
    if (handled) return true;
  }
  const bool ctrlDown = (shift & qx::ssCtrl) != 0 || (fHost && fHost->GetKeyState(qx::VK_CONTROL) < 0) ||
                        fShiftKeyLock.Has(qxssCtrl_InvertWheel);
  MouseWheelAction(stepDelta, x, y, ctrlDown);
  return true;
}

void TQuorvexView::MouseWheelAction(int wheelDelta, int x, int y, bool ctrlDown) {
  const TQXMouseWheelParams p = fMouseWheelParams;
  if (p.Action == qxmwNone || wheelDelta == 0) return;
  // Away from the user (positive) is -1.
  int dir = wheelDelta > 0 ? -1 : 1;
  if (p.InvertDirection) dir = -dir;
  switch (p.Action) {
    case qxmwNone: break;
    case qxmwVScroll: {
      int mx, my;
      GetMaxViewXY(mx, my);
      const bool horiz = ctrlDown || (mx > 0 && my == 0);
      int64_t step;
      if (p.Variation == qxmwAbsolute)
        step = int64_t(p.Value) * std::max(Trunc(horiz ? fZoomD100X : fZoomD100Y), 1);
      else
        step = std::max(Round(double(horiz ? ImageAreaWidth() : ImageAreaHeight()) * p.Value / 100), 1);
      if (horiz) SetViewX(SaturateInt(fViewX + dir * step));
      else SetViewY(SaturateInt(fViewY + dir * step));
      break;
    }
    case qxmwZoom:
    case qxmwZoomView: {
      double nz;
      if (p.Variation == qxmwAbsolute) nz = fZoomX + dir * double(p.Value);
      else nz = fZoomX + dir * double(std::max(Round(fZoomX * p.Value / 100), 1));
      if (nz > fZoomX && OnZoomIn) OnZoomIn(this, nz);
      if (nz < fZoomX && OnZoomOut) OnZoomOut(this, nz);
      if (p.ZoomPosition == qxmwMouse) ZoomAt(x, y, nz, false);
      else SetZoom(nz);
      break;
    }
    case qxmwNavigate:
      // Paging through a multi-image source belongs to the multi-page
      // operations of the front end; a plain view has one image.
      break;
  }
}

// ---------------------------------------------------------------------------
// Auto-scroll

void TQuorvexView::AutoScrollToMouse() {
  fAutoScrollMoved = false;
  if (!fHost) return;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{fMouseMoveScrolling};
  fMouseMoveScrolling = true;

  const qx::TPoint p = fHost->CursorPos();
  int64_t dx = 0, dy = 0;
  if (p.X < fOffX) dx = int64_t(p.X) - fOffX;
  else if (p.X > fOffX + fExtX - 1) dx = int64_t(p.X) - (fOffX + fExtX - 1);
  if (p.Y < fOffY) dy = int64_t(p.Y) - fOffY;
  else if (p.Y > fOffY + fExtY - 1) dy = int64_t(p.Y) - (fOffY + fExtY - 1);
  if (dx == 0 && dy == 0) {
    StopAutoScroll();
    return;
  }
  const int vx = fViewX, vy = fViewY;
  SetViewXY(SaturateInt(vx + dx), SaturateInt(vy + dy));
  if (fViewX == vx && fViewY == vy) {
    StopAutoScroll();
    return;
  }
  // The press point keeps marking the same image point.
  const int ex = vx - fViewX, ey = vy - fViewY;
  fHSX0 += ex;
  fHSY0 += ey;
  fHSX1 += ex;
  fHSY1 += ey;
  ShiftMouseAnchors(SaturateInt(dx), SaturateInt(dy));
  fAutoScrollMoved = true;
  // Holding still past the edge keeps scrolling: a timer repeats the step
  // instead of a loop that would hold the thread (and miss the release).
  if (!fAutoScrollTimer) {
    fHost->SetTimer(kQXAutoScrollTimerId, kQXAutoScrollInterval, true);
    fAutoScrollTimer = true;
  }
}

void TQuorvexView::AutoScrollTick() {
  if (!fHost || !fAutoScrollTimer) return;
  const bool held = fHost->MouseCapture() || fHost->GetKeyState(qx::VK_LBUTTON) < 0 ||
                    fHost->GetKeyState(qx::VK_RBUTTON) < 0 || fHost->GetKeyState(qx::VK_MBUTTON) < 0;
  if (!held) {
    StopAutoScroll();
    return;
  }
  TShiftState s = 0;
  if (fHost->GetKeyState(qx::VK_SHIFT) < 0) s |= qx::ssShift;
  if (fHost->GetKeyState(qx::VK_CONTROL) < 0) s |= qx::ssCtrl;
  if (fHost->GetKeyState(qx::VK_MENU) < 0) s |= qx::ssAlt;
  if (fHost->GetKeyState(qx::VK_LBUTTON) < 0) s |= qx::ssLeft;
  if (fHost->GetKeyState(qx::VK_RBUTTON) < 0) s |= qx::ssRight;
  if (fHost->GetKeyState(qx::VK_MBUTTON) < 0) s |= qx::ssMiddle;
  // The pointer is delivered again as a move, so whoever drags (and calls
  // AutoScrollToMouse from its move handler) takes the next step.
  fAutoScrollMoved = false;
  const qx::TPoint p = fHost->CursorPos();
  MouseMove(s, p.X, p.Y);
  if (!fAutoScrollMoved) StopAutoScroll();
}

void TQuorvexView::StopAutoScroll() {
  if (!fAutoScrollTimer) return;
  fAutoScrollTimer = false;
  if (fHost) fHost->SetTimer(kQXAutoScrollTimerId, kQXAutoScrollInterval, false);
}

void TQuorvexView::ShiftMouseAnchors(int dx, int dy) {
  fMMoveX -= dx;
  fPredX -= dx;
  fPredLX -= dx;
  fMMoveY -= dy;
  fPredY -= dy;
  fPredLY -= dy;
}

// ---------------------------------------------------------------------------
// Keys

bool TQuorvexView::WantSpecialKey(uint16_t key, TShiftState shift) {
  bool handled = false;
  if (OnSpecialKey) OnSpecialKey(this, key, shift, handled);
  if (handled) return true;
  if (IsArrowKey(key) && (!fHost || fHost->GetKeyState(key) < 0)) {
    ProcessArrowKey(key, shift);
    return true;
  }
  return false;
}

void TQuorvexView::ProcessArrowKey(uint16_t key, TShiftState shift) {
  const int step = ((shift & qx::ssShift) != 0 || fShiftKeyLock.Has(qxssShift_FastMove)) ? 10 : 1;
  const bool sizing = (shift & qx::ssCtrl) != 0 || fShiftKeyLock.Has(qxssCtrl_KeySizing);
  // (The view has no image selection, which would move here first.)
  if (fLayersCurrent > 0 && fLayerOptions.Has(loKeyboardShortcuts)) {
    MoveSelectedLayersByKey(key, step, sizing);
    return;
  }
  if (!fSelectionOptions.Has(qxsoAllowMoveByKeyboard)) return;
  switch (key) {
    case qx::VK_LEFT: SetViewXY(fViewX - step, fViewY); break;
    case qx::VK_RIGHT: SetViewXY(SaturateInt(int64_t(fViewX) + step), fViewY); break;
    case qx::VK_UP: SetViewXY(fViewX, fViewY - step); break;
    case qx::VK_DOWN: SetViewXY(fViewX, SaturateInt(int64_t(fViewY) + step)); break;
    default: break;
  }
}

void TQuorvexView::MoveSelectedLayersByKey(uint16_t key, int step, bool sizing) {
  const int dx = key == qx::VK_LEFT ? -step : key == qx::VK_RIGHT ? step : 0;
  const int dy = key == qx::VK_UP ? -step : key == qx::VK_DOWN ? step : 0;
  bool changed = false;
  for (int i = 1; i < LayersCount(); ++i) {
    TQXLayer* l = Layer(i);
    if (!l->fSelected || l->fLocked) continue;
    if (sizing) {
      // Resized from the bottom-right corner, never below one pixel.
      l->fResizedWidth = std::max(1, l->Width() + dx);
      l->fResizedHeight = std::max(1, l->Height() + dy);
    } else {
      l->fPosX += dx;
      l->fPosY += dy;
    }
    l->fModified = true;
    changed = true;
  }
  if (changed) Update();
}

bool TQuorvexView::InSelectionMode() const {
  for (TQXMouseInteractItems m : {miSelect, miSelectPolygon, miSelectCircle, miSelectZoom, miSelectMagicWand,
                                  miSelectLasso, miSelectChromaKey})
    if (fMsInteractGeneral.Has(m)) return true;
  return false;
}

void TQuorvexView::KeyDown(uint16_t& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
  if (SelectionKeyDown(key)) return;
  // In the selection modes the cross tells whether a selection will add or
  // subtract.
  if (InSelectionMode()) {
    if (fEnableShiftKey && ShiftHeld(shift)) {
      if (fCursor == crQXCross) SetTempCursor(crQXCrossPlus, false);
      else if (fCursor == crQXThickCross) SetTempCursor(crQXThickCrossPlus, false);
    } else if (CtrlHeld(shift) && fCursor == crQXCross) {
      SetTempCursor(crQXCrossMinus, false);
    }
  }
  if (fLayerOptions.Has(loKeyboardShortcuts)) LayerShortcut(key, shift);
}

void TQuorvexView::LayerShortcut(uint16_t& key, TShiftState shift) {
  const bool ctrl = (shift & qx::ssCtrl) != 0, withShift = (shift & qx::ssShift) != 0;
  const int n = LayersCount();
  switch (key) {
    case qx::VK_DELETE:
      // Consumed whether or not there is a layer to remove.
      if (n > 1) RemoveSelectedLayers();
      key = 0;
      break;
    case qx::VK_TAB:
      if (ctrl && n > 1) {
        SelectOnlyLayer((fLayersCurrent + (withShift ? n - 1 : 1)) % n);
        key = 0;
      }
      break;
    case 'A':
      if (ctrl && !(shift & qx::ssAlt)) {
        for (int i = 0; i < n; ++i) Layer(i)->fSelected = true;
        Update();
        key = 0;
      }
      break;
    case qx::VK_OEM_4:  // [
    case qx::VK_OEM_6:  // ]
      if (ctrl) {
        RestackSelectedLayers(key == qx::VK_OEM_6, withShift);
        key = 0;
      }
      break;
    default: break;
  }
}

void TQuorvexView::SelectOnlyLayer(int index) {
  for (int i = 0; i < LayersCount(); ++i) Layer(i)->fSelected = i == index;
  SetLayersCurrent(index);
  Update();
}

void TQuorvexView::RestackSelectedLayers(bool up, bool toEnd) {
  // Layer 0 stays first; the selected layers above it move one place (or
  // all the way) up or down, keeping their order among themselves.
  const int n = LayersCount();
  if (n < 3) return;
  TQXLayer* current = CurrentLayer();
  LockUpdate();
  if (up) {
    int limit = n - 1;  // the highest place the next selected layer may take
    for (int i = n - 1; i >= 1; --i) {
      if (!Layer(i)->fSelected) continue;
      const int to = toEnd ? limit : std::min(i + 1, limit);
      if (to != i) LayersMove(i, to);
      limit = to - 1;
    }
  } else {
    int limit = 1;
    for (int i = 1; i < n; ++i) {
      if (!Layer(i)->fSelected) continue;
      const int to = toEnd ? limit : std::max(i - 1, limit);
      if (to != i) LayersMove(i, to);
      limit = to + 1;
    }
  }
  for (int i = 0; i < n; ++i)
    if (Layer(i) == current) fLayersCurrent = i;
  UnlockUpdate();
}

void TQuorvexView::KeyUp(uint16_t& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
  const bool shiftGone = key == qx::VK_SHIFT || !(shift & qx::ssShift);
  const bool ctrlGone = key == qx::VK_CONTROL || !(shift & qx::ssCtrl);
  if ((shiftGone && (fCursor == crQXCrossPlus || fCursor == crQXThickCrossPlus)) ||
      (ctrlGone && fCursor == crQXCrossMinus))
    RestoreCursor();
}

void TQuorvexView::KeyPress(char16_t& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}

void TQuorvexView::KeyDownMessage(uint16_t& key, TShiftState shift) {
  const uint16_t original = key;
  WantSpecialKey(key, shift);
  KeyDown(key, shift);
  if (OnVirtualKey) OnVirtualKey(this, original, 0, true);
}

void TQuorvexView::KeyUpMessage(uint16_t& key, TShiftState shift) {
  const uint16_t original = key;
  KeyUp(key, shift);
  if (OnVirtualKey) OnVirtualKey(this, original, 0, false);
}

void TQuorvexView::RemoveSelectedLayers() {
  // From the top down, and never layer 0: the image is the view's own
  // bitmap, and the view cannot be without it.
  // Through LayersRemove, so a vector layer drops the objects anchored to
  // each removed layer and the current layer stays valid.
  LockUpdate();
  for (size_t i = fLayers.size(); i-- > 1;)
    if (fLayers[i]->fSelected) LayersRemove(int(i));
  UnlockUpdate();
}

// ---------------------------------------------------------------------------
// Cursors

void TQuorvexView::SetCursor(TCursor value) {
  if (OnSetCursor) OnSetCursor(this, value);
  fLCursor = value;
  if (fHost) fHost->SetCursor(value);
  fCursor = value;
}

void TQuorvexView::SetTempCursor(TCursor cursor, bool alsoScreen) {
  TCursor value = fCurrZoneCursor != qxcsDefault ? qx::crNone : cursor;
  if (OnSetCursor) OnSetCursor(this, value);
  if (!fAutoCursors) return;
  if (fHost) fHost->SetCursor(value);
  fCursor = value;
  if (alsoScreen && fHost) {
    // Saved once: a second interaction cursor must not be taken for the
    // cursor to go back to.
    if (fWasScreenCursor == -1) fWasScreenCursor = fHost->ScreenCursor();
    fHost->SetScreenCursor(value);
  }
}

void TQuorvexView::RestoreCursor() {
  SetTempCursor(fLCursor, false);
  if (fWasScreenCursor != -1 && fCurrZoneCursor == qxcsDefault) {
    if (fHost) fHost->SetScreenCursor(fWasScreenCursor);
    fWasScreenCursor = -1;
  }
}

void TQuorvexView::SetZoneCursor(TQXCursorShape value) {
  fZoneCursor = fCurrZoneCursor = value;
}

int TQuorvexView::GetZoneCursorSize() const {
  if (fZoneCursorSize.X == fZoneCursorSize.Y) return fZoneCursorSize.X;
  return fZoneCursorSize.X * 10000 + fZoneCursorSize.Y;
}

void TQuorvexView::SetZoneCursorSize(int value) {
  if (value > 9999) fZoneCursorSize = qx::TPoint{value / 10000, value % 10000};
  else fZoneCursorSize = qx::TPoint{value, value};
  fCurrZoneCursorSize = fZoneCursorSize;
}

// ---------------------------------------------------------------------------
// Interaction sets

void TQuorvexView::SetMouseInteractGeneral(TQXMouseInteract value) {
  if (value == fMsInteractGeneral) return;
  StopAutoScroll();
  fScrollDragging = false;
  fCurrZoneCursor = fZoneCursor;
  fCurrZoneCursorSize = fZoneCursorSize;
  RestoreCursor();
  fMsInteractGeneral = value;
  Update();
}

void TQuorvexView::SetMouseInteractLayers(TQXMouseInteractLayers value) {
  if (value == fMsInteractLayers) return;
  StopAutoScroll();
  fCurrZoneCursor = fZoneCursor;
  fCurrZoneCursorSize = fZoneCursorSize;
  RestoreCursor();
  fMsInteractLayers = value;
  Update();
}
