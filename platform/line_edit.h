// A single-line edit box placed inside a control's window: the in-place
// editor of text objects. Its editing (caret, selection, clipboard, input
// methods, undo) is the platform's own; the owner sets its text, font,
// colours and place, hears its keys first and learns of every change.
//
// TQXFakeLineEdit keeps it in memory for display-free tests, with the
// editing a user relies on: typing at the caret over the selection, the
// length limit, Backspace, Delete, Home, End, Left and Right (with Shift to
// select), Ctrl+A, Ctrl+C, Ctrl+X and Ctrl+V through the library's
// clipboard, and committed input-method text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/geometry.h"
#include "core/input_types.h"
#include "platform/logfont.h"

class QWidget;

namespace qx {

class TQXFakeFocusGroup;

class TQXLineEdit {
 public:
  virtual ~TQXLineEdit() = default;

  // Position and size in the parent's client pixels.
  virtual void SetBounds(const TRect& r) = 0;
  virtual TRect Bounds() const = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual bool Visible() const = 0;
  virtual void SetFocus() = 0;
  virtual bool Focused() const = 0;

  // Setting the text puts the caret at its end and forgets what undo knew;
  // it raises no change notice.
  virtual void SetText(std::u16string_view text) = 0;
  virtual std::u16string Text() const = 0;
  // Characters (UTF-16 units) beyond this are refused; 0: no limit.
  virtual void SetMaxLength(int32_t n) = 0;
  virtual int32_t MaxLength() const = 0;
  virtual void SetFont(const LogFont& font) = 0;
  virtual void SetColors(TColor text, TColor background) = 0;
  // The width of a text in the box's font, in pixels.
  virtual int32_t TextWidth(std::u16string_view text) = 0;
  virtual int32_t CaretPos() const = 0;
  virtual void SetSelection(int32_t start, int32_t stop) = 0;

  // A key before the box handles it; setting the key to 0 keeps it from
  // the box.
  std::function<void(uint16_t& key, TShiftState shift)> OnKeyDown;
  // The text changed through the user's editing.
  std::function<void()> OnChange;
};

// The platform's edit box as a child of `parent`, hidden, without a frame.
std::unique_ptr<TQXLineEdit> CreateQtLineEdit(QWidget* parent);

class TQXFakeLineEdit : public TQXLineEdit {
 public:
  TQXFakeLineEdit();
  ~TQXFakeLineEdit() override;

  void SetBounds(const TRect& r) override { fBounds = r; }
  TRect Bounds() const override { return fBounds; }
  void SetVisible(bool visible) override;
  bool Visible() const override { return fVisible; }
  void SetFocus() override;
  bool Focused() const override { return fFocused; }
  void SetText(std::u16string_view text) override;
  std::u16string Text() const override { return fText; }
  void SetMaxLength(int32_t n) override { fMaxLength = n < 0 ? 0 : n; }
  int32_t MaxLength() const override { return fMaxLength; }
  void SetFont(const LogFont& font) override { fFont = font; }
  const LogFont& Font() const { return fFont; }
  void SetColors(TColor text, TColor background) override {
    fTextColor = text;
    fBackColor = background;
  }
  TColor TextColor() const { return fTextColor; }
  TColor BackColor() const { return fBackColor; }
  int32_t TextWidth(std::u16string_view text) override;
  int32_t CaretPos() const override { return fCaret; }
  void SetSelection(int32_t start, int32_t stop) override;

  // ---- driving it as a user would ----
  // A key going down, with the character it types (0 for none).
  void KeyDown(uint16_t vk, TShiftState shift = 0, char16_t ch = 0);
  void Type(std::u16string_view text);
  void InputMethodCommit(std::u16string_view text);
  // Shares the focus of a fake window (fake_control.h): taking it here
  // takes it from the window and its other controls.
  void JoinFocusGroup(std::shared_ptr<TQXFakeFocusGroup> group);

 private:
  std::shared_ptr<TQXFakeFocusGroup> fGroup;
  void Insert(std::u16string_view s);
  void DeleteSelection();
  TRect fBounds;
  bool fVisible = false;
  bool fFocused = false;
  std::u16string fText;
  int32_t fCaret = 0, fAnchor = 0;
  int32_t fMaxLength = 0;
  LogFont fFont;
  TColor fTextColor = 0, fBackColor = 0xFFFFFF;
};

}  // namespace qx
