/*
 * Drives a control through an in-memory window. Test calls such as MouseDown, KeyDown, AdvanceTime
 * and ProcessEvents become the attached control's Do* handlers. What the control asks of its
 * window (invalidations, timers, cursors, scroll bars, posted work) is recorded for the test to
 * read. Painting happens only in ProcessPaint or ProcessEvents, into a pixel buffer of the
 * control's client size. Focus is shared with child backends and line edits through one
 * TQXFakeFocusGroup, so at most one of them holds it.
 */
#include "platform/fake_control.h"

#include <QImage>
#include <QPainter>

#include "platform/canvas.h"
#include "platform/line_edit.h"

namespace qx {

namespace {
// Any button other than left and right counts as the middle one.
TShiftState ButtonBit(TMouseButton b) {
  return b == TMouseButton::mbLeft ? ssLeft : (b == TMouseButton::mbRight ? ssRight : ssMiddle);
}
}  // namespace

void TQXFakeFocusGroup::Take(const void* who, std::function<void()> lost) {
  // Taking the focus again changes nothing and calls no lost callback.
  if (fHolder == who) return;
  // The old holder hears of it first, as a window hears focus-out before
  // the next one hears focus-in.
  std::function<void()> old = std::move(fLost);
  fHolder = who;
  fLost = std::move(lost);
  // The callback runs after the group already names the new holder, so a Leave the old holder
  // makes for itself finds another holder and does nothing.
  if (old) old();
}

void TQXFakeFocusGroup::Leave(const void* who) {
  // Only the current holder can give the focus up; a Leave from a former holder is ignored.
  if (fHolder != who) return;
  fHolder = nullptr;
  fLost = nullptr;
}

// Drops the focus on the way out, so the group keeps no lost callback that refers to this object.
TQXFakeBackend::~TQXFakeBackend() { fGroup->Leave(this); }

void TQXFakeBackend::SetBounds(const TRect& r) {
  fBounds = r;
  // Only the size reaches the control; the position is merely recorded for Bounds.
  SetOuterSize(r.Width(), r.Height());
}

void TQXFakeBackend::SetVisible(bool visible) {
  fVisible = visible;
  if (!visible && fFocused) Focus(false);
}

std::unique_ptr<TQXControlBackend> TQXFakeBackend::CreateChild() {
  // A child starts at 0x0 and hidden, sharing this backend's focus group so the focus moves among
  // parent and children.
  auto child = std::make_unique<TQXFakeBackend>(0, 0);
  child->fGroup = fGroup;
  child->fVisible = false;
  return child;
}

std::unique_ptr<TQXLineEdit> TQXFakeBackend::CreateLineEdit() {
  auto e = std::make_unique<TQXFakeLineEdit>();
  e->JoinFocusGroup(fGroup);
  return e;
}

void TQXFakeBackend::InputMethod(const TQXInputMethodEvent& e) {
  if (fControl) fControl->DoInputMethod(e);
}

void TQXFakeBackend::Detach() {
  fControl = nullptr;
  // Posted work is discarded, so nothing queued earlier runs once the control is gone; only the
  // queue needs the lock.
  std::lock_guard<std::mutex> g(fPostLock);
  fPosted.clear();
}

TColor TQXFakeBackend::Pixel(int32_t x, int32_t y) const {
  // Outside the painted picture, including before the first paint, the answer is black.
  if (x < 0 || y < 0 || x >= fScreenW || y >= fScreenH) return clBlack;
  const uint32_t p = fScreen[size_t(y) * size_t(fScreenW) + size_t(x)];
  return RGBColor(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p));
}

uint32_t TQXFakeBackend::TimerInterval(int32_t id) const {
  auto it = fTimers.find(id);
  return it == fTimers.end() ? 0 : it->second.interval;
}

size_t TQXFakeBackend::PostedCount() const {
  std::lock_guard<std::mutex> g(fPostLock);
  return fPosted.size();
}

void TQXFakeBackend::SetOuterSize(int32_t w, int32_t h) {
  fOuter = {w, h};
  if (fControl) {
    // The control learns its new size before the whole area is invalidated.
    fControl->DoResize(w, h);
    fControl->Invalidate();  // a resized window repaints
  }
}

void TQXFakeBackend::Invalidate(const TRect& r) {
  // Counts calls, not distinct areas; the union grows until the next paint clears it.
  ++fInvalidateCount;
  fInvalid = UnionRect(fInvalid, r);
}

void TQXFakeBackend::ProcessPaint() {
  if (!fControl || fInvalid.IsEmpty()) return;
  const int32_t w = fControl->ClientWidth(), h = fControl->ClientHeight();
  // A size change replaces the buffer with zeroed pixels, so earlier painting is lost.
  if (w != fScreenW || h != fScreenH) {
    fScreen.assign(size_t(std::max(w, 0)) * size_t(std::max(h, 0)), 0);
    fScreenW = w;
    fScreenH = h;
  }
  // The invalid union is clipped to the client area, e.g. {-5,-5,300,40} with a 200x150 client
  // gives {0,0,200,40}.
  const TRect r{std::max(fInvalid.Left, 0), std::max(fInvalid.Top, 0), std::min(fInvalid.Right, w),
                std::min(fInvalid.Bottom, h)};
  // Cleared before DoPaint, so any invalidation the paint itself makes waits for the next paint.
  fInvalid = TRect{};
  if (r.IsEmpty()) return;
  ++fPaintCount;
  fLastPaint = r;
  // The image wraps fScreen without copying, 4 bytes per pixel, so the painting lands in the
  // buffer Pixel reads.
  QImage img(reinterpret_cast<uchar*>(fScreen.data()), w, h, qsizetype(w) * 4, QImage::Format_RGB32);
  QPainter p(&img);
  p.setClipRect(QRect(r.Left, r.Top, r.Width(), r.Height()));
  TQXCanvas canvas(&p, false);
  fControl->DoPaint(canvas, r);
}

int TQXFakeBackend::ProcessEvents() {
  int n = 0;
  for (;;) {
    std::function<void()> fn;
    {
      // The lock is released before the callback runs, so a callback may Post more work; that work
      // runs in this same loop and counts toward the result.
      std::lock_guard<std::mutex> g(fPostLock);
      if (fPosted.empty()) break;
      fn = std::move(fPosted.front());
      fPosted.pop_front();
    }
    fn();
    ++n;
  }
  ProcessPaint();
  return n;
}

bool TQXFakeBackend::StartTimer(int32_t id, uint32_t ms) {
  // Restarting an id replaces its schedule; an interval of 0 still fires every 1 ms of fake time.
  fTimers[id] = Timer{ms, fNow + std::max<uint32_t>(ms, 1)};
  return true;
}

void TQXFakeBackend::AdvanceTime(uint32_t ms) {
  const uint64_t end = fNow + ms;
  for (;;) {
    // The earliest due timer (lowest id first on ties), so the order is fixed.
    int32_t id = 0;
    uint64_t due = UINT64_MAX;
    for (const auto& [tid, t] : fTimers)
      if (t.due < due) { due = t.due; id = tid; }
    if (due > end) break;
    fNow = due;
    // Rescheduled before DoTimer, so the handler may stop or restart this timer; e.g. interval 10
    // from time 0 and AdvanceTime(25) fires at 10 and 20, leaving fNow at 25.
    fTimers[id].due = due + std::max<uint32_t>(fTimers[id].interval, 1);
    if (fControl) fControl->DoTimer(id);
  }
  fNow = end;
}

void TQXFakeBackend::ApplyScrollBar(TQXScrollBarKind k, const TQXScrollInfo& info) {
  // Index 0 holds the horizontal bar, index 1 any other kind.
  fBars[k == TQXScrollBarKind::sbHorizontal ? 0 : 1] = info;
}

void TQXFakeBackend::SetFocus() { Focus(true); }

void TQXFakeBackend::Focus(bool in) {
  if (fFocused == in) return;
  // The lost callback unfocuses this backend through the same path, so its control also hears
  // DoFocus(false).
  if (in) fGroup->Take(this, [this] { Focus(false); });
  else fGroup->Leave(this);
  fFocused = in;
  if (fControl) fControl->DoFocus(in);
}

void TQXFakeBackend::Enter(bool in) {
  if (fControl) fControl->DoMouseEnter(in);
}

void TQXFakeBackend::Post(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(fPostLock);
  fPosted.push_back(std::move(fn));
}

void TQXFakeBackend::MouseDown(TMouseButton b, int32_t x, int32_t y, TShiftState mods, bool dbl) {
  fCursorPos = {x, y};
  // Only Shift, Ctrl and Alt are kept from the given state; button bits come from fButtons, which
  // remembers presses across calls.
  fModifiers = mods & (ssShift | ssCtrl | ssAlt);
  fButtons |= ButtonBit(b);
  if (fControl) fControl->DoMouseDown(b, fModifiers | fButtons, x, y, dbl);
}

void TQXFakeBackend::MouseMove(int32_t x, int32_t y, TShiftState mods) {
  fCursorPos = {x, y};
  fModifiers = mods & (ssShift | ssCtrl | ssAlt);
  if (fControl) fControl->DoMouseMove(fModifiers | fButtons, x, y);
}

void TQXFakeBackend::MouseUp(TMouseButton b, int32_t x, int32_t y, TShiftState mods) {
  fCursorPos = {x, y};
  fModifiers = mods & (ssShift | ssCtrl | ssAlt);
  // The released button is cleared before the control is called, so DoMouseUp sees the state after
  // the release.
  fButtons &= static_cast<TShiftState>(~ButtonBit(b));
  if (fControl) fControl->DoMouseUp(b, fModifiers | fButtons, x, y);
}

bool TQXFakeBackend::Wheel(int32_t delta, int32_t x, int32_t y, TShiftState mods) {
  fCursorPos = {x, y};
  fModifiers = mods & (ssShift | ssCtrl | ssAlt);
  // Without a control the wheel counts as unhandled.
  return fControl && fControl->DoMouseWheel(fModifiers | fButtons, delta, x, y);
}

void TQXFakeBackend::KeyDown(uint16_t vk, TShiftState mods, char16_t ch) {
  fModifiers = mods & (ssShift | ssCtrl | ssAlt);
  if (fControl) fControl->DoKeyDown(vk, fModifiers, ch);
}

void TQXFakeBackend::KeyUp(uint16_t vk, TShiftState mods) {
  fModifiers = mods & (ssShift | ssCtrl | ssAlt);
  if (fControl) fControl->DoKeyUp(vk, fModifiers);
}

void TQXFakeBackend::ScrollCommand(TQXScrollBarKind k, TQXScrollCode code, int32_t pos) {
  if (fControl) fControl->DoScroll(k, code, pos);
}

}  // namespace qx
