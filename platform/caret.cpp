/*
 * Keeps a caret's state in three flags (exists, shown, on) and drives its blink through the owning
 * control's timer, identified by kTimerId. Every change of position or state invalidates the
 * caret's box, so the owner repaints that area and calls Paint. Paint draws the bar only while the
 * caret is on. Show, SetPos and the timer's Tick all end in an invalidation, which makes the
 * owner's next paint show or erase the bar.
 */
#include "platform/caret.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <algorithm>

#include "platform/canvas.h"
#include "platform/control.h"

namespace qx {

uint32_t TQXCaret::BlinkTime() {
  // The platform gives the whole period; a period of 0 or less means a
  // caret that stays on.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    const int period = app->styleHints()->cursorFlashTime();
    // For example, a period of 1060 gives 530 ms; a period of 80 gives 40, which is raised to 50;
    // a period of 0 gives 0, and Restart then kills the timer.
    return period > 0 ? uint32_t(std::max(period / 2, 50)) : 0;
  }
  // Without a GUI application there are no style hints, so a fixed half period of 500 ms is used.
  return 500;
}

void TQXCaret::Create(int32_t width, int32_t height) {
  if (fExists) Destroy();
  fExists = true;
  fShown = false;
  fOn = false;
  // A width of 0 or less gives a one-pixel bar. A negative height becomes 0, which leaves Rect
  // empty and makes Paint draw nothing.
  fWidth = std::max(width, 1);
  fHeight = std::max(height, 0);
}

void TQXCaret::Destroy() {
  if (!fExists) return;
  InvalidateBox();
  fOwner.KillTimer(kTimerId);
  fExists = fShown = fOn = false;
}

TRect TQXCaret::Rect() const {
  if (!fExists) return TRect{};
  return TRect{fPos.X, fPos.Y, fPos.X + fWidth, fPos.Y + fHeight};
}

void TQXCaret::SetPos(int32_t x, int32_t y) {
  if (fPos == TPoint{x, y}) return;
  // The old box is invalidated before the move, so the picture under the old position is
  // repainted.
  InvalidateBox();
  fPos = {x, y};
  if (Shown()) Restart();
}

void TQXCaret::Show() {
  if (!fExists || fShown) return;
  fShown = true;
  Restart();
}

void TQXCaret::Hide() {
  if (!Shown()) return;
  InvalidateBox();
  fShown = fOn = false;
  fOwner.KillTimer(kTimerId);
}

void TQXCaret::Restart() {
  fOn = true;
  InvalidateBox();
  const uint32_t t = BlinkTime();
  if (t > 0) fOwner.SetTimer(kTimerId, t);
  else fOwner.KillTimer(kTimerId);
}

void TQXCaret::Tick() {
  // A timer that still fires after the caret was hidden or destroyed is stopped here.
  if (!Shown()) {
    fOwner.KillTimer(kTimerId);
    return;
  }
  fOn = !fOn;
  InvalidateBox();
}

void TQXCaret::InvalidateBox() {
  const TRect r = Rect();
  if (!r.IsEmpty()) fOwner.InvalidateRect(r);
}

void TQXCaret::Paint(TQXCanvas& canvas) const {
  if (!On() || fHeight <= 0) return;
  // Inverted, as the platform's caret is: visible on any background.
  const bool aa = canvas.Antialias();
  // Each column is an aliased, solid, one-pixel line in not mode, so drawing it twice restores the
  // pixels. The pen's mode, style and width and the canvas's antialias setting are saved here and
  // restored afterwards.
  canvas.SetAntialias(false);
  TQXPen& pen = canvas.Pen();
  const TPenMode mode = pen.Mode();
  const TPenStyle style = pen.Style();
  const double width = pen.Width();
  pen.SetMode(TPenMode::pmNot);
  pen.SetStyle(TPenStyle::psSolid);
  pen.SetWidth(1);
  for (int32_t i = 0; i < fWidth; ++i)
    canvas.Line(fPos.X + i, fPos.Y, fPos.X + i, fPos.Y + fHeight);
  pen.SetMode(mode);
  pen.SetStyle(style);
  pen.SetWidth(width);
  canvas.SetAntialias(aa);
}

}  // namespace qx
