// The windowed control: the base of the view and of the rich text editor.
//
// A TQXControl holds the control's state (scroll bars, timers, cursor, key
// state, paint guard) and its virtual event methods, and reaches the screen
// through a pluggable backend: TQXWidgetBackend shows it in a real window,
// TQXFakeBackend (fake_control.h) keeps it in memory so the view can be
// driven and inspected by tests without a display. Both feed the same Do*
// entry points, so the control behaves the same over either.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/geometry.h"
#include "core/input_types.h"

class QWidget;

namespace qx {

class TQXCanvas;
class TQXCaret;
class TQXControl;
class TQXLineEdit;

// What an input method (composition of accented letters, CJK input, ...)
// hands the control: text that is final, and the text still being composed.
struct TQXInputMethodEvent {
  // Inserted at the caret (replacing the selection); it ends any pre-edit.
  std::u16string Commit;
  // Shown at the caret while it is composed, not yet part of the text;
  // empty when composition ended.
  std::u16string Preedit;
  // The caret within the pre-edit, in UTF-16 units (-1: at its end).
  int32_t PreeditCursor = -1;
};

// What the control tells an input method.
struct TQXInputMethodState {
  bool Enabled = false;
  TRect CursorRect;  // client pixels: the candidate window opens next to it
};

// What the control needs from the screen side.
class TQXControlBackend {
 public:
  virtual ~TQXControlBackend() = default;
  virtual void Attach(TQXControl* control) = 0;
  virtual void Detach() = 0;
  virtual TPoint OuterSize() const = 0;
  virtual void SetOuterSize(int32_t w, int32_t h) = 0;
  // Marks a client rectangle for repainting; the repaint comes later.
  virtual void Invalidate(const TRect& r) = 0;
  // Paints what is invalid, now.
  virtual void PaintNow() = 0;
  virtual bool StartTimer(int32_t id, uint32_t ms) = 0;
  virtual void StopTimer(int32_t id) = 0;
  virtual void ApplyCursor(TCursor c) = 0;
  virtual void SetOverrideCursor(TCursor c) = 0;  // replaces any earlier one of ours
  virtual void RestoreOverrideCursor() = 0;
  virtual void ApplyScrollBar(TQXScrollBarKind k, const TQXScrollInfo& info) = 0;
  virtual int32_t ScrollBarExtent() const = 0;
  // Pointer position in client coordinates.
  virtual TPoint CursorPos() const = 0;
  virtual TShiftState ModifierState() const = 0;  // ssShift/ssAlt/ssCtrl and buttons held
  virtual void SetFocus() = 0;
  virtual bool Focused() const = 0;
  virtual bool IsVisible() const = 0;
  // Runs fn on the user-interface thread; callable from any thread. The call
  // is dropped when the control is gone by then.
  virtual void Post(std::function<void()> fn) = 0;
  virtual QWidget* Widget() { return nullptr; }

  // ---- a control placed inside another one (an editor over the view) ----
  // Position and size in the parent's client pixels.
  virtual void SetBounds(const TRect& r) { SetOuterSize(r.Width(), r.Height()); }
  virtual void SetVisible(bool /*visible*/) {}
  // A backend for a control that lives in this one's window (hidden until
  // shown), and a single-line edit box there; null where there is no window.
  virtual std::unique_ptr<TQXControlBackend> CreateChild();
  virtual std::unique_ptr<TQXLineEdit> CreateLineEdit();

  // ---- input methods ----
  // Composed text reaches the control only while enabled.
  virtual void SetInputMethodEnabled(bool /*on*/) {}
  // The caret moved: the input method asks again where it is.
  virtual void InputMethodChanged() {}
};

// A thread-safe handle for posting messages to a control from worker
// threads. It outlives the control: posting after the control is destroyed
// does nothing and returns false.
class TQXMessagePort {
 public:
  bool Post(uint32_t msg, intptr_t wParam = 0, intptr_t lParam = 0);

 private:
  friend class TQXControl;
  std::mutex fLock;
  TQXControl* fTarget = nullptr;
};

class TQXControl {
 public:
  explicit TQXControl(std::unique_ptr<TQXControlBackend> backend);
  virtual ~TQXControl();
  TQXControl(const TQXControl&) = delete;
  TQXControl& operator=(const TQXControl&) = delete;

  TQXControlBackend& Backend() { return *fBackend; }
  // The real window, or null over the fake backend.
  QWidget* Widget() { return fBackend->Widget(); }

  // Size of the whole control and of its client area (without visible scroll bars).
  int32_t Width() const { return fOuter.X; }
  int32_t Height() const { return fOuter.Y; }
  int32_t ClientWidth() const;
  int32_t ClientHeight() const;
  void SetSize(int32_t w, int32_t h);

  // ---- painting ----
  void Invalidate();
  void InvalidateRect(const TRect& r);
  // Paints the invalid area now; inside a paint it only invalidates.
  void PaintNow();
  void Repaint() { Invalidate(); PaintNow(); }
  bool InPaint() const { return fInPaint; }

  // ---- timers by id (one per id; setting an id again restarts it) ----
  bool SetTimer(int32_t id, uint32_t ms);
  void KillTimer(int32_t id);
  bool TimerActive(int32_t id) const;

  // ---- cursors ----
  void SetControlCursor(TCursor c);
  TCursor ControlCursor() const { return fCursor; }
  // A cursor shown everywhere, also outside the control while it holds the
  // mouse; crDefault when none.
  void SetScreenCursor(TCursor c);
  void RestoreScreenCursor();
  TCursor ScreenCursor() const { return fScreenCursor; }

  // ---- scroll bars, placed by hand at the right and bottom ----
  const TQXScrollInfo& ScrollInfo(TQXScrollBarKind k) const { return fBars[Index(k)]; }
  // Range, page and position in one call; the position is clamped to the range.
  void SetScrollInfo(TQXScrollBarKind k, int32_t min, int32_t max, int32_t page, int32_t pos);
  void SetScrollPos(TQXScrollBarKind k, int32_t pos);
  void ShowScrollBar(TQXScrollBarKind k, bool show);
  void EnableScrollBar(TQXScrollBarKind k, bool enable);
  void SetScrollTracking(TQXScrollBarKind k, bool tracking);

  // ---- messages ----
  std::shared_ptr<TQXMessagePort> MessagePort() const { return fPort; }
  // Any thread: Message() runs later on the user-interface thread.
  bool PostMessage(uint32_t msg, intptr_t wParam = 0, intptr_t lParam = 0) {
    return fPort->Post(msg, wParam, lParam);
  }

  // ---- input state ----
  TPoint CursorPos() const { return fBackend->CursorPos(); }
  // Negative (high bit set) while the key is down, as the platform reports it.
  int16_t GetKeyState(uint16_t vk) const;
  bool MouseCapture() const { return fCapture; }
  void SetFocus() { fBackend->SetFocus(); }
  bool Focused() const { return fBackend->Focused(); }
  bool IsVisible() const { return fBackend->IsVisible(); }

  // ---- inside another control ----
  void SetBounds(const TRect& r);
  TRect Bounds() const { return fBounds; }
  void SetVisible(bool visible) { fBackend->SetVisible(visible); }

  // ---- the caret (platform/caret.h) ----
  TQXCaret& Caret();
  const TQXCaret* CaretIfAny() const { return fCaret.get(); }

  // ---- input methods ----
  void SetInputMethodEnabled(bool on);
  bool InputMethodEnabled() const { return fImEnabled; }
  // What an input method asks: enabled, and the caret's box.
  TQXInputMethodState InputMethodState();

  // ---- entry points for the backends ----
  void DoPaint(TQXCanvas& canvas, const TRect& updateRect);
  void DoMouseDown(TMouseButton b, TShiftState s, int32_t x, int32_t y, bool doubleClick = false);
  void DoMouseMove(TShiftState s, int32_t x, int32_t y);
  void DoMouseUp(TMouseButton b, TShiftState s, int32_t x, int32_t y);
  bool DoMouseWheel(TShiftState s, int32_t delta, int32_t x, int32_t y);
  void DoKeyDown(uint16_t vk, TShiftState s, char16_t ch = 0);
  void DoKeyUp(uint16_t vk, TShiftState s);
  void DoResize(int32_t outerW, int32_t outerH);
  void DoFocus(bool in);
  void DoMouseEnter(bool enter);
  void DoTimer(int32_t id);
  void DoScroll(TQXScrollBarKind k, TQXScrollCode code, int32_t pos);
  void DoMessage(uint32_t msg, intptr_t wParam, intptr_t lParam);
  void DoInputMethod(const TQXInputMethodEvent& e);

  // Called when a handler throws inside an event; the default shows the
  // message in a message box (the application's error handler). Tests replace it.
  static std::function<void(const std::string&)>& ExceptionHandler();

 protected:
  // Paints the client area; updateRect is the part that must be repainted.
  virtual void Paint(TQXCanvas& canvas, const TRect& updateRect);
  // Drawn after Paint: state that the original drew straight onto the
  // window (rubber bands, zone cursor, measure hint).
  virtual void PaintOverlay(TQXCanvas& canvas);
  virtual void MouseDown(TMouseButton b, TShiftState s, int32_t x, int32_t y);
  virtual void MouseMove(TShiftState s, int32_t x, int32_t y);
  virtual void MouseUp(TMouseButton b, TShiftState s, int32_t x, int32_t y);
  virtual void DblClick();
  // True when the wheel step was handled.
  virtual bool MouseWheel(TShiftState s, int32_t delta, int32_t x, int32_t y);
  virtual void KeyDown(uint16_t& key, TShiftState s);
  virtual void KeyUp(uint16_t& key, TShiftState s);
  virtual void KeyPress(char16_t& key);
  virtual void Resize();
  virtual void FocusIn();
  virtual void FocusOut();
  virtual void MouseEnter();
  virtual void MouseLeave();
  virtual void Timer(int32_t id);
  virtual void Scroll(TQXScrollBarKind k, TQXScrollCode code, int32_t pos);
  virtual void Message(uint32_t msg, intptr_t wParam, intptr_t lParam);
  // Composed text; by default each committed unit goes to KeyPress.
  virtual void InputMethod(const TQXInputMethodEvent& e);
  // Where the input method's window goes (the caret's box by default).
  virtual TRect InputMethodCursorRect();

 private:
  static int Index(TQXScrollBarKind k) { return k == TQXScrollBarKind::sbHorizontal ? 0 : 1; }
  void BarsChanged(TQXScrollBarKind k, bool visibilityChanged);
  template <typename F>
  void Guarded(F&& f);

  std::unique_ptr<TQXControlBackend> fBackend;
  std::shared_ptr<TQXMessagePort> fPort;
  TPoint fOuter;
  bool fInPaint = false;
  bool fCapture = false;
  TCursor fCursor = crDefault;
  TCursor fScreenCursor = crDefault;
  std::array<TQXScrollInfo, 2> fBars;
  std::bitset<256> fKeysDown;
  std::set<int32_t> fTimers;
  TRect fBounds;
  std::unique_ptr<TQXCaret> fCaret;
  bool fImEnabled = false;
};

// A control shown in a real window: an opaque widget that erases nothing,
// takes the focus strongly, and keeps arrows and Tab for itself.
std::unique_ptr<TQXControlBackend> CreateWidgetBackend(QWidget* parent = nullptr);

// The platform's key code for a Qt key, 0 when it has none.
uint16_t VirtualKeyFromQt(int qtKey);

}  // namespace qx
