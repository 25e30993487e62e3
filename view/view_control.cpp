/*
 * Bridges a platform control and the view it owns: paint, resize, timer, scroll, message, mouse,
 * key, focus and hover events go to the view, and the view's host calls are answered by the
 * control base and its backend. Paint keeps the canvas pointer only while the view paints, so Blit
 * draws only then, and it records the update rectangle that PaintClip returns. The constructor
 * registers the view cursors and turns AutoCursors on before installing itself as host.
 */
#include "view/view_control.h"

#include "platform/blit.h"
#include "platform/canvas.h"
#include "platform/cursors.h"
#include "platform/line_edit.h"

using qx::TRect;
using qx::TQXScrollCode;

TQXViewControl::TQXViewControl(std::unique_ptr<TQuorvexView> view, std::unique_ptr<qx::TQXControlBackend> backend)
    : TQXControl(std::move(backend)), fView(std::move(view)) {
  qx::RegisterViewCursors();
  fView->SetAutoCursors(true);
  fView->SetHost(this);
}

TQXViewControl::~TQXViewControl() {
  // The view may still talk to its host (its timer) while it goes.
  fView.reset();
}

std::unique_ptr<qx::TQXLineEdit> TQXViewControl::CreateLineEdit() { return Backend().CreateLineEdit(); }

// Range, page and position are sent only for a visible bar, so a hidden bar keeps its last range;
// enabled and shown state are applied every time, after the range.
void TQXViewControl::SetScrollBar(TQXScrollBarKind bar, const TQXScrollBarState& s) {
  if (s.Visible) SetScrollInfo(bar, s.Min, s.Max, s.Page, s.Position);
  EnableScrollBar(bar, s.Enabled);
  ShowScrollBar(bar, s.Visible);
}

void TQXViewControl::SetScrollPos(TQXScrollBarKind bar, int position) { TQXControl::SetScrollPos(bar, position); }

void TQXViewControl::Invalidate(const TRect* rc) {
  if (rc) InvalidateRect(*rc);
  else TQXControl::Invalidate();
}

// Invalidating everything first makes the synchronous paint cover the whole client area, as
// RepaintNow promises.
void TQXViewControl::RepaintNow() {
  TQXControl::Invalidate();
  PaintNow();
}

// Outside Paint fCanvas is null and the blit is dropped.
void TQXViewControl::Blit(TQXBitmap& backBuffer, const TRect& rc) {
  if (fCanvas) qx::BlitBitmap(*fCanvas, backBuffer, rc);
}

// A disabled timer is killed by id; its interval then plays no part.
void TQXViewControl::SetTimer(int id, int intervalMs, bool enabled) {
  if (enabled) TQXControl::SetTimer(id, uint32_t(intervalMs));
  else KillTimer(id);
}

void TQXViewControl::PostMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  TQXControl::PostMessage(msg, wParam, lParam);
}

void TQXViewControl::PostTask(std::function<void()> task) { Backend().Post(std::move(task)); }

void TQXViewControl::Paint(qx::TQXCanvas& canvas, const TRect& updateRect) {
  fCanvas = &canvas;
  fClip = updateRect;
  fView->Paint();
  fCanvas = nullptr;
}

void TQXViewControl::Resize() { fView->Resized(); }

void TQXViewControl::Timer(int32_t id) { fView->TimerTick(id); }

// Each platform scroll code maps to one view scroll code; thumb position and thumb track both send
// the position and differ only in the last flag, and end-scroll sends position 0 with an extra
// flag set.
void TQXViewControl::Scroll(TQXScrollBarKind k, TQXScrollCode code, int32_t pos) {
  switch (code) {
    case TQXScrollCode::scLineUp: fView->ScrollMessage(k, qxscLineUp); break;
    case TQXScrollCode::scLineDown: fView->ScrollMessage(k, qxscLineDown); break;
    case TQXScrollCode::scPageUp: fView->ScrollMessage(k, qxscPageUp); break;
    case TQXScrollCode::scPageDown: fView->ScrollMessage(k, qxscPageDown); break;
    case TQXScrollCode::scTop: fView->ScrollMessage(k, qxscTop); break;
    case TQXScrollCode::scBottom: fView->ScrollMessage(k, qxscBottom); break;
    case TQXScrollCode::scThumbPosition: fView->ScrollMessage(k, qxscPosition, pos, false); break;
    case TQXScrollCode::scThumbTrack: fView->ScrollMessage(k, qxscPosition, pos, true); break;
    case TQXScrollCode::scEndScroll: fView->ScrollMessage(k, qxscPosition, 0, false, true); break;
  }
}

// The base control gets the message only when the view reports it unhandled.
void TQXViewControl::Message(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  if (!fView->HandleMessage(msg, wParam, lParam)) TQXControl::Message(msg, wParam, lParam);
}

void TQXViewControl::MouseDown(qx::TMouseButton b, qx::TShiftState s, int32_t x, int32_t y) {
  fView->MouseDown(b, s, x, y);
}
void TQXViewControl::MouseMove(qx::TShiftState s, int32_t x, int32_t y) { fView->MouseMove(s, x, y); }
void TQXViewControl::MouseUp(qx::TMouseButton b, qx::TShiftState s, int32_t x, int32_t y) {
  fView->MouseUp(b, s, x, y);
}
void TQXViewControl::DblClick() { fView->DblClick(); }
bool TQXViewControl::MouseWheel(qx::TShiftState s, int32_t delta, int32_t x, int32_t y) {
  return fView->MouseWheel(s, delta, x, y);
}
// The key is passed by reference, so the view can change it, as its layer shortcuts do when they
// set it to 0.
void TQXViewControl::KeyDown(uint16_t& key, qx::TShiftState s) { fView->KeyDownMessage(key, s); }
void TQXViewControl::KeyUp(uint16_t& key, qx::TShiftState s) { fView->KeyUpMessage(key, s); }
void TQXViewControl::KeyPress(char16_t& key) { fView->KeyPress(key); }
void TQXViewControl::FocusIn() { fView->FocusChanged(true); }
void TQXViewControl::FocusOut() { fView->FocusChanged(false); }
void TQXViewControl::MouseEnter() { fView->MouseEnter(); }
void TQXViewControl::MouseLeave() { fView->MouseLeave(); }
