// The view in a window: the platform's windowed control serving as the
// view's host. The control owns the view; paints, timers, posted messages,
// scroll-bar commands, size changes, mouse, wheel, key and focus input of the
// window reach the view here, and the view's scroll bars, invalidations,
// blits, cursors and focus requests reach the window. A view placed in a
// control has an owner: its cursors are registered and AutoCursors is on.
//
// Over the widget backend this is the view on screen; over the fake backend
// (platform/fake_control.h) it runs without a display.
#pragma once

#include <memory>

#include "platform/control.h"
#include "view/quorvex_view.h"

class TQXViewControl : public qx::TQXControl, public TQXViewHost {
 public:
  TQXViewControl(std::unique_ptr<TQuorvexView> view, std::unique_ptr<qx::TQXControlBackend> backend);
  ~TQXViewControl() override;

  TQuorvexView& View() { return *fView; }

  // ---- TQXViewHost ----
  bool HandleAllocated() const override { return true; }
  bool IsParented() const override { return true; }
  int Width() const override { return TQXControl::Width(); }
  int Height() const override { return TQXControl::Height(); }
  int ClientWidth() const override { return TQXControl::ClientWidth(); }
  int ClientHeight() const override { return TQXControl::ClientHeight(); }
  void SetScrollBar(TQXScrollBarKind bar, const TQXScrollBarState& state) override;
  void SetScrollPos(TQXScrollBarKind bar, int position) override;
  void Invalidate(const qx::TRect* rc) override;
  void RepaintNow() override;
  qx::TRect PaintClip() const override { return fClip; }
  void Blit(TQXBitmap& backBuffer, const qx::TRect& rc) override;
  void SetTimer(int id, int intervalMs, bool enabled) override;
  void PostMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) override;
  void PostTask(std::function<void()> task) override;
  qx::TPoint CursorPos() const override { return TQXControl::CursorPos(); }
  int16_t GetKeyState(uint16_t vk) const override { return TQXControl::GetKeyState(vk); }
  bool MouseCapture() const override { return TQXControl::MouseCapture(); }
  bool CanFocus() const override { return TQXControl::IsVisible(); }
  void SetFocus() override { TQXControl::SetFocus(); }
  void SetCursor(qx::TCursor cursor) override { SetControlCursor(cursor); }
  qx::TCursor ScreenCursor() const override { return TQXControl::ScreenCursor(); }
  void SetScreenCursor(qx::TCursor cursor) override { TQXControl::SetScreenCursor(cursor); }
  std::unique_ptr<qx::TQXControlBackend> CreateChildBackend() override { return Backend().CreateChild(); }
  std::unique_ptr<qx::TQXLineEdit> CreateLineEdit() override;

 protected:
  void Paint(qx::TQXCanvas& canvas, const qx::TRect& updateRect) override;
  void PaintOverlay(qx::TQXCanvas& canvas) override {
    fView->PaintSelectionOverlay(canvas);
    fView->PaintOverlay(canvas);
  }
  void Resize() override;
  void Timer(int32_t id) override;
  void Scroll(TQXScrollBarKind k, qx::TQXScrollCode code, int32_t pos) override;
  void Message(uint32_t msg, intptr_t wParam, intptr_t lParam) override;
  void MouseDown(qx::TMouseButton b, qx::TShiftState s, int32_t x, int32_t y) override;
  void MouseMove(qx::TShiftState s, int32_t x, int32_t y) override;
  void MouseUp(qx::TMouseButton b, qx::TShiftState s, int32_t x, int32_t y) override;
  void DblClick() override;
  bool MouseWheel(qx::TShiftState s, int32_t delta, int32_t x, int32_t y) override;
  void KeyDown(uint16_t& key, qx::TShiftState s) override;
  void KeyUp(uint16_t& key, qx::TShiftState s) override;
  void KeyPress(char16_t& key) override;
  void FocusIn() override;
  void FocusOut() override;
  void MouseEnter() override;
  void MouseLeave() override;

 private:
  std::unique_ptr<TQuorvexView> fView;
  qx::TQXCanvas* fCanvas = nullptr;  // while painting
  qx::TRect fClip;
};
