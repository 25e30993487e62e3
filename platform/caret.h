// The text caret of a windowed control, drawn by the control itself.
//
// The caret is a bar (one pixel wide for a width of 0 or less) that inverts
// the pixels under it, drawn over the control's picture after every paint
// while it is shown and in the "on" half of its blink. It blinks on a timer
// of its control: every half period the control repaints the caret's box,
// so the picture under it comes back from the control's own painting. A
// caret that moves, or is shown again, starts in the "on" half, so it stays
// visible while the user types or moves it.
//
// One caret per control (TQXControl::Caret); the control routes the blink
// timer and the painting here. Input methods are told where it is, so their
// candidate windows open next to it.
#pragma once

#include <cstdint>

#include "core/geometry.h"

namespace qx {

class TQXCanvas;
class TQXControl;

class TQXCaret {
 public:
  // The control's timer id the blink runs on (never used by anything else).
  static constexpr int32_t kTimerId = 0x7FFF0C01;

  explicit TQXCaret(TQXControl& owner) : fOwner(owner) {}

  // A caret of this size (hidden until shown); replaces any earlier one.
  void Create(int32_t width, int32_t height);
  void Destroy();
  bool Exists() const { return fExists; }
  // The top-left of the bar, in client pixels.
  void SetPos(int32_t x, int32_t y);
  TPoint Pos() const { return fPos; }
  void Show();
  void Hide();
  bool Shown() const { return fExists && fShown; }
  // Whether the bar is drawn now (shown and in its "on" half).
  bool On() const { return Shown() && fOn; }
  // The box the bar covers (empty without a caret).
  TRect Rect() const;

  // Half the blink period in milliseconds: the platform's setting, 0 when
  // the caret does not blink.
  static uint32_t BlinkTime();

  // From the owner: the blink timer fired, and the picture is painted.
  void Tick();
  void Paint(TQXCanvas& canvas) const;

 private:
  void InvalidateBox();
  void Restart();
  TQXControl& fOwner;
  bool fExists = false;
  bool fShown = false;
  bool fOn = false;
  int32_t fWidth = 1, fHeight = 0;
  TPoint fPos;
};

}  // namespace qx
