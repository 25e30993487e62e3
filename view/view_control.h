// The view in a window: the platform's windowed control serving as the
// view's host. The control owns the view; paints, timers, posted messages,
// scroll-bar commands and size changes of the window reach the view here, and
// the view's scroll bars, invalidations and blits reach the window.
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

 protected:
  void Paint(qx::TQXCanvas& canvas, const qx::TRect& updateRect) override;
  void PaintOverlay(qx::TQXCanvas& canvas) override { fView->PaintOverlay(canvas); }
  void Resize() override;
  void Timer(int32_t id) override;
  void Scroll(TQXScrollBarKind k, qx::TQXScrollCode code, int32_t pos) override;
  void Message(uint32_t msg, intptr_t wParam, intptr_t lParam) override;

 private:
  std::unique_ptr<TQuorvexView> fView;
  qx::TQXCanvas* fCanvas = nullptr;  // while painting
  qx::TRect fClip;
};
