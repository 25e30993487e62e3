/*
 * Implements the control's event plumbing. Each Do* entry point called by a backend first updates
 * the control's own state (capture, pressed keys, outer size, timers). It then runs the matching
 * virtual handler inside Guarded, so a throwing handler is reported through ExceptionHandler
 * instead of unwinding into the backend. Scroll bars, cursors and timers keep their state here and
 * pass every change on to the backend. The message port is shared with posted callbacks and is
 * cleared under its lock by the destructor, so posts from worker threads stay harmless once the
 * control is gone.
 */
#include "platform/control.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>
#include <exception>

#include "platform/canvas.h"
#include "platform/caret.h"
#include "platform/line_edit.h"
#include "platform/qt_image_readers.h"

namespace qx {

bool TQXMessagePort::Post(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  std::lock_guard<std::mutex> g(fLock);
  // The destructor clears fTarget under this same lock, so a post either sees a live control for
  // its whole duration or returns false.
  if (!fTarget) return false;
  // The backend's Post is thread-safe; the delivery looks the target up
  // again, on the user-interface thread, so a control destroyed meanwhile is
  // never reached.
  TQXControl* target = fTarget;
  auto port = target->MessagePort();
  // The callback holds only a weak reference and copies msg and both parameters by value, so it
  // keeps neither the port nor the control alive.
  std::weak_ptr<TQXMessagePort> weak = port;
  target->Backend().Post([weak, msg, wParam, lParam] {
    auto p = weak.lock();
    if (!p) return;
    TQXControl* t;
    {
      std::lock_guard<std::mutex> g2(p->fLock);
      t = p->fTarget;
    }
    // The target is read under the lock but called outside it, so a Message handler that posts
    // again does not block on the non-recursive fLock.
    if (t) t->DoMessage(msg, wParam, lParam);
  });
  return true;
}

// Defaults for backends without a window: callers must handle a null child backend or edit box.
std::unique_ptr<TQXControlBackend> TQXControlBackend::CreateChild() { return nullptr; }
std::unique_ptr<TQXLineEdit> TQXControlBackend::CreateLineEdit() { return nullptr; }

std::function<void(const std::string&)>& TQXControl::ExceptionHandler() {
  // A function-local static shared by all controls; tests replace it by assigning through the
  // returned reference.
  static std::function<void(const std::string&)> handler = [](const std::string& m) {
    // Without a screen (tests, off-screen rendering) a modal box would wait
    // forever for a click: the message goes to the error stream instead.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) &&
        QGuiApplication::platformName() != QLatin1String("offscreen")) {
      QMessageBox::critical(nullptr, QString(), QString::fromStdString(m));
    } else {
      std::fprintf(stderr, "%s\n", m.c_str());
    }
  };
  return handler;
}

template <typename F>
void TQXControl::Guarded(F&& f) {
  // An exception never leaves an event: it is reported like the
  // application's default error handler would.
  try {
    f();
  } catch (const std::exception& e) {
    // The handler is checked first because tests may assign an empty function, and calling an
    // empty std::function throws.
    if (ExceptionHandler()) ExceptionHandler()(e.what());
  } catch (...) {
    if (ExceptionHandler()) ExceptionHandler()("Unknown error");
  }
}

TQXControl::TQXControl(std::unique_ptr<TQXControlBackend> backend)
    : fBackend(std::move(backend)), fPort(std::make_shared<TQXMessagePort>()) {
  InstallSysColorResolver();
  InstallQtImageReaders();
  // The port's target is set before Attach, so the control can receive posts as soon as the
  // backend knows it.
  fPort->fTarget = this;
  fBackend->Attach(this);
  // The size is read only after Attach; from then on DoResize keeps fOuter current.
  fOuter = fBackend->OuterSize();
}

TQXControl::~TQXControl() {
  {
    std::lock_guard<std::mutex> g(fPort->fLock);
    // Cleared first, so any callback still queued finds no target and does nothing.
    fPort->fTarget = nullptr;
  }
  if (fScreenCursor != crDefault) fBackend->RestoreOverrideCursor();
  // The caret was built on a reference to this control and goes while the backend is still
  // attached.
  fCaret.reset();
  for (int32_t id : fTimers) fBackend->StopTimer(id);
  fBackend->Detach();
}

int32_t TQXControl::ClientWidth() const {
  // fBars[1] is the vertical bar (Index maps horizontal to 0), and its width comes off the client
  // width; an outer width of 10 with a 16-pixel bar gives -6, clamped to 0.
  const int32_t w = fOuter.X - (fBars[1].Visible ? fBackend->ScrollBarExtent() : 0);
  return std::max(w, 0);
}

int32_t TQXControl::ClientHeight() const {
  const int32_t h = fOuter.Y - (fBars[0].Visible ? fBackend->ScrollBarExtent() : 0);
  return std::max(h, 0);
}

// fOuter is not changed here; it follows when the backend reports the new size through DoResize.
void TQXControl::SetSize(int32_t w, int32_t h) { fBackend->SetOuterSize(std::max(w, 0), std::max(h, 0)); }

void TQXControl::SetBounds(const TRect& r) {
  // An inverted rectangle is flattened: {10, 5, 4, 20} becomes {10, 5, 10, 20}, zero wide.
  const TRect b{r.Left, r.Top, std::max(r.Right, r.Left), std::max(r.Bottom, r.Top)};
  fBounds = b;
  fBackend->SetBounds(b);
}

TQXCaret& TQXControl::Caret() {
  // Created on first use, so controls that never show a caret never own one.
  if (!fCaret) fCaret = std::make_unique<TQXCaret>(*this);
  return *fCaret;
}

void TQXControl::SetInputMethodEnabled(bool on) {
  fImEnabled = on;
  fBackend->SetInputMethodEnabled(on);
}

TQXInputMethodState TQXControl::InputMethodState() {
  TQXInputMethodState s;
  s.Enabled = fImEnabled;
  // If the rectangle query throws, CursorRect stays empty while Enabled is still reported.
  Guarded([&] { s.CursorRect = InputMethodCursorRect(); });
  return s;
}

TRect TQXControl::InputMethodCursorRect() { return fCaret ? fCaret->Rect() : TRect{}; }

void TQXControl::Invalidate() { fBackend->Invalidate(TRect{0, 0, ClientWidth(), ClientHeight()}); }

void TQXControl::InvalidateRect(const TRect& r) {
  // Clipped to the client area: {-5, 0, 30, 10} with a client width of 20 becomes {0, 0, 20, 10};
  // nothing is sent when clipping leaves it empty.
  TRect c{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, ClientWidth()),
          std::min(r.Bottom, ClientHeight())};
  if (!c.IsEmpty()) fBackend->Invalidate(c);
}

void TQXControl::PaintNow() {
  // Painting from inside a paint would recurse; what was asked for is
  // painted by the next pass instead.
  if (fInPaint) return;
  fBackend->PaintNow();
}

void TQXControl::DoPaint(TQXCanvas& canvas, const TRect& updateRect) {
  if (fInPaint) return;
  // Guarded catches every exception, so the flag is always cleared again below; the caret is
  // painted last, on top of the overlay.
  fInPaint = true;
  Guarded([&] {
    Paint(canvas, updateRect);
    PaintOverlay(canvas);
    if (fCaret) fCaret->Paint(canvas);
  });
  fInPaint = false;
}

bool TQXControl::SetTimer(int32_t id, uint32_t ms) {
  // A running timer with this id is stopped first; if the restart fails, the id is dropped so
  // TimerActive reports false and the destructor does not stop it.
  if (fTimers.count(id)) fBackend->StopTimer(id);
  if (!fBackend->StartTimer(id, ms)) {
    fTimers.erase(id);
    return false;
  }
  fTimers.insert(id);
  return true;
}

void TQXControl::KillTimer(int32_t id) {
  // Only ids this control started reach the backend.
  if (fTimers.erase(id)) fBackend->StopTimer(id);
}

bool TQXControl::TimerActive(int32_t id) const { return fTimers.count(id) != 0; }

void TQXControl::SetControlCursor(TCursor c) {
  fCursor = c;
  fBackend->ApplyCursor(c);
}

void TQXControl::SetScreenCursor(TCursor c) {
  fScreenCursor = c;
  // crDefault means no screen cursor, so it removes the override instead of setting one.
  if (c == crDefault) fBackend->RestoreOverrideCursor();
  else fBackend->SetOverrideCursor(c);
}

void TQXControl::RestoreScreenCursor() {
  if (fScreenCursor == crDefault) return;
  fScreenCursor = crDefault;
  fBackend->RestoreOverrideCursor();
}

void TQXControl::BarsChanged(TQXScrollBarKind k, bool visibilityChanged) {
  // The backend always receives the bar's full state, not just the field that changed.
  fBackend->ApplyScrollBar(k, fBars[Index(k)]);
  // Showing or hiding a bar changes the client area, and the control hears
  // of it at once, as a size change.
  if (visibilityChanged) Guarded([&] { Resize(); });
}

void TQXControl::SetScrollInfo(TQXScrollBarKind k, int32_t min, int32_t max, int32_t page, int32_t pos) {
  TQXScrollInfo& b = fBars[Index(k)];
  b.Min = min;
  // Max is raised to at least Min. The span is computed in 64 bits so the full int32 range cannot
  // overflow. Page is kept within [0, span]: min 0, max 99, page 200 gives span 100 and page 100.
  b.Max = std::max(min, max);
  const int64_t span = int64_t(b.Max) - b.Min + 1;
  b.Page = static_cast<int32_t>(std::clamp<int64_t>(page, 0, span));
  b.Pos = std::clamp(pos, b.Min, b.MaxPos());
  BarsChanged(k, false);
}

void TQXControl::SetScrollPos(TQXScrollBarKind k, int32_t pos) {
  TQXScrollInfo& b = fBars[Index(k)];
  b.Pos = std::clamp(pos, b.Min, b.MaxPos());
  BarsChanged(k, false);
}

void TQXControl::ShowScrollBar(TQXScrollBarKind k, bool show) {
  TQXScrollInfo& b = fBars[Index(k)];
  // An unchanged visibility returns early, so Resize is not called for nothing.
  if (b.Visible == show) return;
  b.Visible = show;
  BarsChanged(k, true);
}

void TQXControl::EnableScrollBar(TQXScrollBarKind k, bool enable) {
  TQXScrollInfo& b = fBars[Index(k)];
  if (b.Enabled == enable) return;
  b.Enabled = enable;
  BarsChanged(k, false);
}

void TQXControl::SetScrollTracking(TQXScrollBarKind k, bool tracking) {
  fBars[Index(k)].Tracking = tracking;
  BarsChanged(k, false);
}

int16_t TQXControl::GetKeyState(uint16_t vk) const {
  // Modifiers and mouse buttons come live from the backend; other keys come from fKeysDown, kept
  // by DoKeyDown and DoKeyUp, and codes of 256 or more always read as up.
  const TShiftState m = fBackend->ModifierState();
  bool down = false;
  switch (vk) {
    case VK_SHIFT: down = (m & ssShift) != 0; break;
    case VK_CONTROL: down = (m & ssCtrl) != 0; break;
    case VK_MENU: down = (m & ssAlt) != 0; break;
    case VK_LBUTTON: down = (m & ssLeft) != 0; break;
    case VK_RBUTTON: down = (m & ssRight) != 0; break;
    case VK_MBUTTON: down = (m & ssMiddle) != 0; break;
    default: down = vk < 256 && fKeysDown.test(vk); break;
  }
  // Only the high bit is set, which makes the int16_t result negative while the key is down.
  return down ? static_cast<int16_t>(0x8000) : 0;
}

void TQXControl::DoMouseDown(TMouseButton b, TShiftState s, int32_t x, int32_t y, bool doubleClick) {
  fCapture = true;
  Guarded([&] {
    // For a double click, DblClick runs before MouseDown, and MouseDown sees ssDouble added to the
    // shift state.
    if (doubleClick) DblClick();
    MouseDown(b, doubleClick ? TShiftState(s | ssDouble) : s, x, y);
  });
}

void TQXControl::DoMouseMove(TShiftState s, int32_t x, int32_t y) {
  Guarded([&] { MouseMove(s, x, y); });
}

void TQXControl::DoMouseUp(TMouseButton b, TShiftState s, int32_t x, int32_t y) {
  // The capture lasts while any button is held.
  if (!(s & (ssLeft | ssRight | ssMiddle))) fCapture = false;
  Guarded([&] { MouseUp(b, s, x, y); });
}

bool TQXControl::DoMouseWheel(TShiftState s, int32_t delta, int32_t x, int32_t y) {
  bool handled = false;
  // If the handler throws, handled stays false and the wheel step counts as unhandled.
  Guarded([&] { handled = MouseWheel(s, delta, x, y); });
  return handled;
}

void TQXControl::DoKeyDown(uint16_t vk, TShiftState s, char16_t ch) {
  // Recorded before the handler runs, so GetKeyState inside KeyDown already sees the key as down.
  if (vk < 256) fKeysDown.set(vk);
  Guarded([&] {
    uint16_t key = vk;
    // A character without a key code of its own (typed through a compose
    // or input method) still reaches KeyPress.
    if (vk != 0) KeyDown(key, s);
    // A key the handler consumed (set to 0) produces no character.
    if ((vk == 0 || key != 0) && ch != 0) {
      // KeyPress works on a copy, so any change it makes to the character has no effect here.
      char16_t c = ch;
      KeyPress(c);
    }
  });
}

void TQXControl::DoKeyUp(uint16_t vk, TShiftState s) {
  if (vk < 256) fKeysDown.reset(vk);
  Guarded([&] {
    uint16_t key = vk;
    // Like KeyDown, KeyUp may change its copy of the key, but the change is ignored.
    KeyUp(key, s);
  });
}

void TQXControl::DoResize(int32_t outerW, int32_t outerH) {
  // A report of the same size calls no Resize.
  if (fOuter.X == outerW && fOuter.Y == outerH) return;
  fOuter = {outerW, outerH};
  Guarded([&] { Resize(); });
}

void TQXControl::DoFocus(bool in) {
  if (!in) fKeysDown.reset();  // keys released elsewhere never reach us
  Guarded([&] { in ? FocusIn() : FocusOut(); });
}

void TQXControl::DoMouseEnter(bool enter) {
  Guarded([&] { enter ? MouseEnter() : MouseLeave(); });
}

void TQXControl::DoTimer(int32_t id) {
  // Ids that were never started, or were killed, are ignored, so a late tick after KillTimer never
  // reaches Timer.
  if (!fTimers.count(id)) return;
  // The caret's blink timer is handled here and never reaches Timer; with no caret left, the timer
  // is stopped.
  if (id == TQXCaret::kTimerId) {
    if (fCaret) fCaret->Tick();
    else KillTimer(id);
    return;
  }
  Guarded([&] { Timer(id); });
}

void TQXControl::DoScroll(TQXScrollBarKind k, TQXScrollCode code, int32_t pos) {
  const TQXScrollInfo& b = fBars[Index(k)];
  // Thumb-track events are dropped unless tracking was turned on for that bar.
  if (code == TQXScrollCode::scThumbTrack && !b.Tracking) return;
  Guarded([&] { Scroll(k, code, pos); });
}

void TQXControl::DoMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  Guarded([&] { Message(msg, wParam, lParam); });
}

void TQXControl::DoInputMethod(const TQXInputMethodEvent& e) {
  Guarded([&] { InputMethod(e); });
}

void TQXControl::InputMethod(const TQXInputMethodEvent& e) {
  // Each UTF-16 unit goes to KeyPress separately, so a surrogate pair arrives as two calls;
  // Preedit is ignored by default.
  for (char16_t c : e.Commit) {
    char16_t k = c;
    KeyPress(k);
  }
}

// Default handlers do nothing; the default MouseWheel reports the step as not handled.
void TQXControl::Paint(TQXCanvas&, const TRect&) {}
void TQXControl::PaintOverlay(TQXCanvas&) {}
void TQXControl::MouseDown(TMouseButton, TShiftState, int32_t, int32_t) {}
void TQXControl::MouseMove(TShiftState, int32_t, int32_t) {}
void TQXControl::MouseUp(TMouseButton, TShiftState, int32_t, int32_t) {}
void TQXControl::DblClick() {}
bool TQXControl::MouseWheel(TShiftState, int32_t, int32_t, int32_t) { return false; }
void TQXControl::KeyDown(uint16_t&, TShiftState) {}
void TQXControl::KeyUp(uint16_t&, TShiftState) {}
void TQXControl::KeyPress(char16_t&) {}
void TQXControl::Resize() {}
void TQXControl::FocusIn() {}
void TQXControl::FocusOut() {}
void TQXControl::MouseEnter() {}
void TQXControl::MouseLeave() {}
void TQXControl::Timer(int32_t) {}
void TQXControl::Scroll(TQXScrollBarKind, TQXScrollCode, int32_t) {}
void TQXControl::Message(uint32_t, intptr_t, intptr_t) {}

}  // namespace qx
