/*
 * Gives the host interface null child-control factories and implements a window-less host for
 * off-screen views and tests. Client size is the outer size minus border and shown bars;
 * invalidations merge into one pending rectangle that ProcessPaint paints; blits land in a
 * client-sized 24-bit bitmap; timers are recorded until TickTimer fires them; posted items wait in
 * a mutex-guarded queue until ProcessMessages delivers them on the caller's thread.
 */
#include "view/view_host.h"

#include <algorithm>

#include "bitmap/bitmap.h"
#include "platform/control.h"
#include "platform/line_edit.h"
#include "view/quorvex_view.h"

using qx::TRect;

std::unique_ptr<qx::TQXControlBackend> TQXViewHost::CreateChildBackend() { return nullptr; }
std::unique_ptr<qx::TQXLineEdit> TQXViewHost::CreateLineEdit() { return nullptr; }

TQXOffscreenHost::TQXOffscreenHost(int width, int height, int border, int scrollBarSize)
    : fWidth(width), fHeight(height), fBorder(border), fBarSize(scrollBarSize),
      fWindow(std::make_unique<TQXBitmap>()) {}

TQXOffscreenHost::~TQXOffscreenHost() = default;

void TQXOffscreenHost::SetBounds(int width, int height) {
  fWidth = width;
  fHeight = height;
  if (fView) fView->Resized();
}

// Width 200, border 2 and a shown 17-pixel vertical bar give 200 - 4 - 17 = 179; a border or bar
// too large gives 0.
int TQXOffscreenHost::ClientWidth() const {
  return std::max(0, fWidth - 2 * fBorder - (fVBar.Visible ? fBarSize : 0));
}

int TQXOffscreenHost::ClientHeight() const {
  return std::max(0, fHeight - 2 * fBorder - (fHBar.Visible ? fBarSize : 0));
}

// Showing or hiding a bar changes the client size at once, but the view is not told of it here.
void TQXOffscreenHost::SetScrollBar(TQXScrollBarKind bar, const TQXScrollBarState& state) {
  (bar == TQXScrollBarKind::sbHorizontal ? fHBar : fVBar) = state;
}

void TQXOffscreenHost::SetScrollPos(TQXScrollBarKind bar, int position) {
  (bar == TQXScrollBarKind::sbHorizontal ? fHBar : fVBar).Position = position;
}

void TQXOffscreenHost::Invalidate(const TRect* rc) {
  ++fInvalidateCount;
  TRect r = rc ? *rc : TRect{0, 0, ClientWidth(), ClientHeight()};
  // Null rc means the client area at this moment; after a paint a new rectangle replaces the old
  // one, otherwise the two are merged.
  fInvalidRect = fInvalid ? qx::UnionRect(fInvalidRect, r) : r;
  fInvalid = true;
}

void TQXOffscreenHost::PaintWith(const TRect& clip) {
  if (!fView) return;
  ++fPaintCount;
  // The clip is restored afterwards, so a paint started inside another leaves the outer clip
  // intact.
  const TRect saved = fClip;
  fClip = clip;
  fView->Paint();
  fClip = saved;
}

void TQXOffscreenHost::RepaintNow() {
  // Cleared first, so this whole-area paint absorbs pending invalidations while any made during it
  // stay pending.
  fInvalid = false;
  PaintWith(TRect{0, 0, ClientWidth(), ClientHeight()});
}

bool TQXOffscreenHost::ProcessPaint() {
  if (!fInvalid) return false;
  fInvalid = false;
  PaintWith(fInvalidRect);
  return true;
}

void TQXOffscreenHost::Blit(TQXBitmap& backBuffer, const TRect& rc) {
  ++fBlitCount;
  const int cw = ClientWidth(), ch = ClientHeight();
  // A client size change reallocates the window bitmap in black, losing earlier blits.
  if (fWindow->GetWidth() != cw || fWindow->GetHeight() != ch || fWindow->GetPixelFormat() != qx24RGB)
    fWindow->Allocate(cw, ch, clBlack);
  // The copy is clipped to the client area and the back buffer, Right and Bottom exclusive: rc
  // (-5, 0)-(50, 20) with a 40-pixel-wide back buffer and a wider client copies columns 0..39.
  const int x0 = std::max(rc.Left, 0), y0 = std::max(rc.Top, 0);
  const int x1 = std::min({rc.Right, cw, backBuffer.GetWidth()});
  const int y1 = std::min({rc.Bottom, ch, backBuffer.GetHeight()});
  // Only the first three bytes of each four-byte pixel are kept.
  if (backBuffer.GetPixelFormat() == qx32RGB) {
    // The back buffer's own layout, a row at a time: a window copy costs
    // what a screen blit would, so frame timings through this host hold.
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = static_cast<const uint8_t*>(backBuffer.GetScanLine(y)) + int64_t(x0) * 4;
      uint8_t* d = static_cast<uint8_t*>(fWindow->GetScanLine(y)) + int64_t(x0) * 3;
      for (int x = x0; x < x1; ++x, s += 4, d += 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
    }
    return;
  }
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) fWindow->SetPixels_qx24RGB(x, y, backBuffer.GetPixels(x, y));
}

void TQXOffscreenHost::SetTimer(int id, int intervalMs, bool enabled) {
  // The interval is only stored; nothing ticks until TickTimer is called.
  if (enabled) fTimers[id] = intervalMs;
  else fTimers.erase(id);
}

bool TQXOffscreenHost::TimerEnabled(int id) const { return fTimers.count(id) != 0; }

bool TQXOffscreenHost::TickTimer(int id) {
  if (!TimerEnabled(id) || !fView) return false;
  fView->TimerTick(id);
  return true;
}

void TQXOffscreenHost::PostMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  std::lock_guard<std::mutex> lock(fQueueLock);
  fQueue.push_back(Message{msg, wParam, lParam, nullptr});
}

void TQXOffscreenHost::PostTask(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(fQueueLock);
  fQueue.push_back(Message{0, 0, 0, std::move(task)});
}

int TQXOffscreenHost::ProcessMessages() {
  int count = 0;
  for (;;) {
    // The lock is held only while one item is taken, so a handler or task that posts again does
    // not block, and its item is delivered in this same call.
    Message m;
    {
      std::lock_guard<std::mutex> lock(fQueueLock);
      if (fQueue.empty()) break;
      m = fQueue.front();
      fQueue.pop_front();
    }
    if (m.task) m.task();
    else if (fView) fView->HandleMessage(m.msg, m.wParam, m.lParam);
    ++count;
  }
  return count;
}
