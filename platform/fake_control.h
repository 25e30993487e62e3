// An in-memory backend for the windowed control, for display-free tests of
// the view: tests feed mouse, wheel, key, scroll and timer events and read
// back invalidations, paints, timers, cursors and scroll-bar state.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "core/geometry.h"
#include "platform/control.h"

namespace qx {

// The keyboard focus of one fake window and the controls inside it: one
// holder at a time, like the platform's focus within a window.
class TQXFakeFocusGroup {
 public:
  // `who` takes the focus; the previous holder hears it lost it first.
  void Take(const void* who, std::function<void()> lost);
  // `who` lost the focus, or goes away.
  void Leave(const void* who);
  const void* Holder() const { return fHolder; }

 private:
  const void* fHolder = nullptr;
  std::function<void()> fLost;
};

class TQXFakeBackend : public TQXControlBackend {
 public:
  TQXFakeBackend(int32_t w = 200, int32_t h = 150) : fOuter{w, h} {}
  ~TQXFakeBackend() override;

  // ---- what the control did ----
  // Union of everything invalidated since the last paint (empty when none).
  TRect InvalidRect() const { return fInvalid; }
  bool PaintPending() const { return !fInvalid.IsEmpty(); }
  int InvalidateCount() const { return fInvalidateCount; }
  int PaintCount() const { return fPaintCount; }
  TRect LastPaintRect() const { return fLastPaint; }
  // The picture painted so far (client size, 0x00RRGGBB pixels).
  TColor Pixel(int32_t x, int32_t y) const;
  TCursor Cursor() const { return fCursor; }
  TCursor OverrideCursor() const { return fOverride; }  // crDefault when none
  bool HasOverrideCursor() const { return fHasOverride; }
  const TQXScrollInfo& Bar(TQXScrollBarKind k) const { return fBars[k == TQXScrollBarKind::sbHorizontal ? 0 : 1]; }
  // Interval of a running timer, 0 when stopped.
  uint32_t TimerInterval(int32_t id) const;
  size_t PostedCount() const;

  // ---- driving it ----
  // Paints the invalid area (what the event loop would do).
  void ProcessPaint();
  // Runs posted messages (on the calling thread), then paints.
  int ProcessEvents();
  // Advances the fake clock, firing due timers in time order.
  void AdvanceTime(uint32_t ms);
  void SetSize(int32_t w, int32_t h) { SetOuterSize(w, h); }
  void SetCursorPos(int32_t x, int32_t y) { fCursorPos = {x, y}; }
  void SetModifiers(TShiftState s) { fModifiers = s; }

  // Input as a user would give it; pointer position and button state follow.
  void MouseDown(TMouseButton b, int32_t x, int32_t y, TShiftState mods = 0, bool doubleClick = false);
  void MouseMove(int32_t x, int32_t y, TShiftState mods = 0);
  void MouseUp(TMouseButton b, int32_t x, int32_t y, TShiftState mods = 0);
  bool Wheel(int32_t delta, int32_t x, int32_t y, TShiftState mods = 0);
  void KeyDown(uint16_t vk, TShiftState mods = 0, char16_t ch = 0);
  void KeyUp(uint16_t vk, TShiftState mods = 0);
  void Focus(bool in);
  void Enter(bool in);
  void ScrollCommand(TQXScrollBarKind k, TQXScrollCode code, int32_t pos = 0);
  // An input method composing (pre-edit) or committing text.
  void InputMethod(const TQXInputMethodEvent& e);

  // ---- as a control inside another ----
  TRect Bounds() const { return fBounds; }
  bool InputMethodOn() const { return fImEnabled; }
  // How often the caret's place was reported to the input method.
  int InputMethodUpdates() const { return fImUpdates; }
  // The controls and edit boxes made inside this one (they share its focus).
  const std::shared_ptr<TQXFakeFocusGroup>& FocusGroup() const { return fGroup; }

  // ---- TQXControlBackend ----
  void Attach(TQXControl* c) override { fControl = c; }
  void Detach() override;
  TPoint OuterSize() const override { return fOuter; }
  void SetOuterSize(int32_t w, int32_t h) override;
  void Invalidate(const TRect& r) override;
  void PaintNow() override { ProcessPaint(); }
  bool StartTimer(int32_t id, uint32_t ms) override;
  void StopTimer(int32_t id) override { fTimers.erase(id); }
  void ApplyCursor(TCursor c) override { fCursor = c; }
  void SetOverrideCursor(TCursor c) override { fOverride = c; fHasOverride = true; }
  void RestoreOverrideCursor() override { fOverride = crDefault; fHasOverride = false; }
  void ApplyScrollBar(TQXScrollBarKind k, const TQXScrollInfo& info) override;
  int32_t ScrollBarExtent() const override { return 17; }
  TPoint CursorPos() const override { return fCursorPos; }
  TShiftState ModifierState() const override { return fModifiers | fButtons; }
  void SetFocus() override;
  bool Focused() const override { return fFocused; }
  bool IsVisible() const override { return fVisible; }
  void Post(std::function<void()> fn) override;
  void SetBounds(const TRect& r) override;
  // Hidden, it loses the focus as a window would.
  void SetVisible(bool visible) override;
  std::unique_ptr<TQXControlBackend> CreateChild() override;
  std::unique_ptr<TQXLineEdit> CreateLineEdit() override;
  void SetInputMethodEnabled(bool on) override { fImEnabled = on; }
  void InputMethodChanged() override { ++fImUpdates; }

 private:
  struct Timer {
    uint32_t interval;
    uint64_t due;
  };
  TQXControl* fControl = nullptr;
  TPoint fOuter;
  TRect fInvalid;
  int fInvalidateCount = 0;
  int fPaintCount = 0;
  TRect fLastPaint;
  std::vector<uint32_t> fScreen;
  int32_t fScreenW = 0, fScreenH = 0;
  TCursor fCursor = crDefault;
  TCursor fOverride = crDefault;
  bool fHasOverride = false;
  TQXScrollInfo fBars[2];
  std::map<int32_t, Timer> fTimers;
  uint64_t fNow = 0;
  TPoint fCursorPos;
  TShiftState fModifiers = 0;
  TShiftState fButtons = 0;
  bool fFocused = false;
  bool fVisible = true;
  TRect fBounds;
  bool fImEnabled = false;
  int fImUpdates = 0;
  std::shared_ptr<TQXFakeFocusGroup> fGroup = std::make_shared<TQXFakeFocusGroup>();
  mutable std::mutex fPostLock;
  std::deque<std::function<void()>> fPosted;
};

}  // namespace qx
