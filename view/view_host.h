// What the view needs from the window it lives in.
//
// The view's geometry and painting are written against this small interface
// so they run the same in a real window, in an off-screen frame and in tests:
// the window control implements it, TQXOffscreenHost (below) is a window-less
// one with a fixed client size.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/geometry.h"
#include "core/input_types.h"

class TQXBitmap;
namespace qx {
class TQXControlBackend;
class TQXLineEdit;
}  // namespace qx

using qx::TQXScrollBarKind;

// One scroll bar as the view sets it up: range Min..Max, page and position in
// scroll-bar units.
struct TQXScrollBarState {
  bool Visible = false;
  bool Enabled = false;
  int Min = 0;
  int Max = 0;
  int Page = 0;
  int Position = 0;
  friend bool operator==(const TQXScrollBarState&, const TQXScrollBarState&) = default;
};

class TQXViewHost {
 public:
  virtual ~TQXViewHost() = default;

  // The platform window exists.
  virtual bool HandleAllocated() const = 0;
  // The control sits in a parent window (otherwise it is not shown).
  virtual bool IsParented() const = 0;
  // Outer size (border and scroll bars included) and client size.
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual int ClientWidth() const = 0;
  virtual int ClientHeight() const = 0;

  // Range, page, position, enabled and shown state of one bar, in one call;
  // showing or hiding a bar may change the client size.
  virtual void SetScrollBar(TQXScrollBarKind bar, const TQXScrollBarState& state) = 0;
  virtual void SetScrollPos(TQXScrollBarKind bar, int position) = 0;

  // Invalidates rc (whole client area when null) without erasing; the repaint
  // comes later through the view's Paint.
  virtual void Invalidate(const qx::TRect* rc) = 0;
  // Runs the view's Paint now (synchronously) for the whole client area.
  virtual void RepaintNow() = 0;
  // The rectangle being painted while inside Paint (the canvas clip).
  virtual qx::TRect PaintClip() const = 0;
  // Copies the rectangle rc of the back buffer to the same place of the
  // window; valid inside Paint only.
  virtual void Blit(TQXBitmap& backBuffer, const qx::TRect& rc) = 0;

  // Starts (or restarts) timer `id` with the given interval, or stops it. The
  // host calls the view's TimerTick(id) on every tick.
  virtual void SetTimer(int id, int intervalMs, bool enabled) = 0;
  // Queues a message for the view's HandleMessage on the user-interface
  // thread. Safe to call from any thread.
  virtual void PostMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) = 0;
  // Queues a task for the user-interface thread; tasks run in posting order.
  // Safe to call from any thread.
  virtual void PostTask(std::function<void()> task) = 0;

  // ---- input services; a window-less host has no pointer, keys or cursor ----
  // Pointer position in client pixels.
  virtual qx::TPoint CursorPos() const { return {}; }
  // Negative while the key (or VK_LBUTTON, VK_RBUTTON, VK_MBUTTON) is down.
  virtual int16_t GetKeyState(uint16_t /*vk*/) const { return 0; }
  // A mouse button is held over the control.
  virtual bool MouseCapture() const { return false; }
  // The window is shown and can take the keyboard focus.
  virtual bool CanFocus() const { return false; }
  virtual void SetFocus() {}
  // The cursor shown over the control.
  virtual void SetCursor(qx::TCursor /*cursor*/) {}
  // The global cursor shown everywhere (qx::crDefault: none).
  virtual qx::TCursor ScreenCursor() const { return qx::crDefault; }
  virtual void SetScreenCursor(qx::TCursor /*cursor*/) {}

  // ---- controls inside the window (the vector layer's in-place editors) ----
  // A backend for a control shown inside this window, and a single-line
  // edit box there, both hidden until shown; null from a window-less host.
  virtual std::unique_ptr<qx::TQXControlBackend> CreateChildBackend();
  virtual std::unique_ptr<qx::TQXLineEdit> CreateLineEdit();
};

class TQuorvexView;

// A window-less host with a fixed outer size. Scroll bars that are shown take
// their thickness from the client area as a window's would. Paint requests are
// counted, posted messages and timers are kept until the owner runs them, and
// every blit is copied into Window(), so an off-screen view behaves like one
// on screen.
class TQXOffscreenHost : public TQXViewHost {
 public:
  TQXOffscreenHost(int width, int height, int border = 0, int scrollBarSize = 17);
  ~TQXOffscreenHost() override;

  // The view served; the view installs itself through SetHost.
  void Attach(TQuorvexView* view) { fView = view; }
  void SetBounds(int width, int height);
  void SetParented(bool value) { fParented = value; }
  void SetHandleAllocated(bool value) { fHandle = value; }

  bool HandleAllocated() const override { return fHandle; }
  bool IsParented() const override { return fParented; }
  int Width() const override { return fWidth; }
  int Height() const override { return fHeight; }
  int ClientWidth() const override;
  int ClientHeight() const override;
  void SetScrollBar(TQXScrollBarKind bar, const TQXScrollBarState& state) override;
  void SetScrollPos(TQXScrollBarKind bar, int position) override;
  void Invalidate(const qx::TRect* rc) override;
  void RepaintNow() override;
  qx::TRect PaintClip() const override { return fClip; }
  void Blit(TQXBitmap& backBuffer, const qx::TRect& rc) override;
  void SetTimer(int id, int intervalMs, bool enabled) override;
  void PostMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;
  void PostTask(std::function<void()> task) override;

  // Paints the pending invalid area, as a window's paint message would; false
  // when nothing was invalid.
  bool ProcessPaint();
  // Delivers the queued messages and tasks to the view in posting order;
  // returns how many.
  int ProcessMessages();
  // Fires timer `id` once when it is running; false otherwise.
  bool TickTimer(int id);
  bool TimerEnabled(int id) const;
  // Keys and mouse buttons held down, as GetKeyState reports them.
  void SetKeyDown(uint16_t vk, bool down) {
    if (down) fKeysDown.insert(vk);
    else fKeysDown.erase(vk);
  }
  int16_t GetKeyState(uint16_t vk) const override { return fKeysDown.count(vk) ? int16_t(0x8000) : int16_t(0); }

  const TQXScrollBarState& ScrollBar(TQXScrollBarKind bar) const {
    return bar == TQXScrollBarKind::sbHorizontal ? fHBar : fVBar;
  }
  int InvalidateCount() const { return fInvalidateCount; }
  int PaintCount() const { return fPaintCount; }
  int BlitCount() const { return fBlitCount; }
  // The pixels blitted so far (client size, qx24RGB).
  TQXBitmap& Window() { return *fWindow; }

 private:
  void PaintWith(const qx::TRect& clip);

  TQuorvexView* fView = nullptr;
  int fWidth, fHeight, fBorder, fBarSize;
  bool fParented = true;
  bool fHandle = true;
  std::set<uint16_t> fKeysDown;
  TQXScrollBarState fHBar, fVBar;
  bool fInvalid = false;
  qx::TRect fInvalidRect;
  qx::TRect fClip;
  int fInvalidateCount = 0, fPaintCount = 0, fBlitCount = 0;
  std::unique_ptr<TQXBitmap> fWindow;
  std::map<int, int> fTimers;  // id -> interval of running timers
  struct Message {
    uint32_t msg;
    intptr_t wParam, lParam;
    std::function<void()> task;  // set for a posted task
  };
  mutable std::mutex fQueueLock;
  std::deque<Message> fQueue;
};
