// The memo editor's window: a control placed over a memo object that shows a
// rich text control (vect/text_control.h) as the memo will look, and gives
// it the user's keys, mouse and composed text.
//
// It paints the memo into a buffer of its own over the picture under it
// (the view's back buffer, so a memo without background shows the image
// through) and lays out once per change; after a key only the lines that
// look different are drawn again (those with changed characters or a
// changed selection, and those that moved), and the caret blinks on its
// own without drawing anything else. While an input method
// composes, the pre-edit text is shown at the caret, underlined, without
// being part of the text until it is committed. With auto size on, text
// that runs below the box grows the box (and the window) downwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/geometry.h"
#include "platform/control.h"
#include "vect/text_control.h"

class TQXBitmap;

class TQXMemoEditor : public qx::TQXControl {
 public:
  // `text` outlives the editor.
  TQXMemoEditor(TQXTextControl& text, std::unique_ptr<qx::TQXControlBackend> backend);
  ~TQXMemoEditor() override;

  TQXTextControl& Text() { return fText; }

  // The window's top-left in the parent's client pixels, and the memo's box
  // in unzoomed pixels; the window covers the box at the text's zoom. A box
  // grown by auto size keeps its height until Reset.
  void Place(qx::TPoint topLeft, int32_t boxW, int32_t boxH);
  int32_t BoxWidth() const { return fBoxW; }
  int32_t BoxHeight() const { return fBoxH; }
  // Forgets the growth of the last memo (before a new one is edited).
  void Reset();
  // What shows under a memo without background: `under` (null for none)
  // seen from the window's top-left at `origin`; elsewhere `fallback`.
  void SetUnderBuffer(TQXBitmap* under, qx::TPoint origin, TColor fallback);
  // The text or its settings changed from outside: lays out and repaints.
  void Changed();

  // The composition an input method is showing (empty when none).
  const std::u16string& Preedit() const { return fPreedit; }

  // A key before the editor's own handling; setting it to 0 keeps it from
  // the editor (the layer ends editing on Escape here).
  std::function<void(uint16_t& key, qx::TShiftState shift)> OnKeyDown;

 protected:
  void Paint(qx::TQXCanvas& canvas, const qx::TRect& updateRect) override;
  void PaintOverlay(qx::TQXCanvas& canvas) override;
  void MouseDown(qx::TMouseButton b, qx::TShiftState s, int32_t x, int32_t y) override;
  void MouseMove(qx::TShiftState s, int32_t x, int32_t y) override;
  void MouseUp(qx::TMouseButton b, qx::TShiftState s, int32_t x, int32_t y) override;
  void KeyDown(uint16_t& key, qx::TShiftState s) override;
  void KeyPress(char16_t& key) override;
  void FocusIn() override;
  void FocusOut() override;
  void InputMethod(const qx::TQXInputMethodEvent& e) override;
  qx::TRect InputMethodCursorRect() override;

 private:
  // After every input: lay out, grow, place the caret, repaint what changed.
  void AfterInput();
  void LayOut();
  void Grow();
  void ApplyBounds();
  void UpdateCaret();
  void Compose(const qx::TRect& r);
  // What a change since the last paint needs repainted (zoomed pixels),
  // from the lines as painted and as laid out now; empty when nothing.
  qx::TRect DirtyRect() const;
  void RememberPainted();
  qx::TRect PreeditRect();
  void InvalidateContent();

  TQXTextControl& fText;
  std::unique_ptr<TQXBitmap> fBuffer;
  uint64_t fPaintedVersion = ~uint64_t(0);
  bool fBufferValid = false;
  // The lines, length and selection the buffer shows.
  std::vector<TQXTextLine> fPaintedLines;
  int32_t fPaintedLength = 0;
  int32_t fPaintedSelA = 0, fPaintedSelB = 0;
  TQXBitmap* fUnder = nullptr;
  qx::TPoint fUnderOrigin;
  TColor fFallback = 0xFFFFFF;
  qx::TPoint fTopLeft;
  int32_t fBoxW = 0, fBoxH = 0;  // unzoomed, growth included
  int32_t fPlacedH = 0;          // the height the layer placed
  bool fDragging = false;
  std::u16string fPreedit;
  int32_t fPreeditCursor = -1;
};
