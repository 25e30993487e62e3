/*
 * Provides two edit boxes behind one interface: one backed by a QLineEdit child widget, one kept
 * in memory for tests. The Qt box routes each mapped key to the owner's OnKeyDown before QLineEdit
 * sees it. It reports QLineEdit's user edits as OnChange, and leaves text, caret and selection to
 * the widget. The fake box keeps text, caret and selection anchor itself, and funnels typing,
 * pasting and committed input through Insert and DeleteSelection. It takes and leaves the keyboard
 * focus through a shared focus group once it has joined one.
 */
#include "platform/line_edit.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <algorithm>
#include <limits>

#include "platform/clipboard.h"
#include "platform/control.h"
#include "platform/fake_control.h"
#include "platform/text_metrics.h"

namespace qx {

namespace {

// UTF-16 surrogate ranges: a high unit followed by a low one forms one character.
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Both conversions copy UTF-16 units as they are, with no re-encoding.
QString Q(std::u16string_view s) { return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size())); }
std::u16string U(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

// TColor keeps red in the low byte, green next and blue above it.
QColor QtColor(TColor c) { return QColor(int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF)); }

TShiftState KeyShift(Qt::KeyboardModifiers m) {
  TShiftState s = 0;
  if (m & Qt::ShiftModifier) s |= ssShift;
  if (m & Qt::ControlModifier) s |= ssCtrl;
  if (m & Qt::AltModifier) s |= ssAlt;
  return s;
}

// ---------------------------------------------------------------------------
// The platform's edit box

class TQXQtLineEdit;

class TLineEditBox : public QLineEdit {
 public:
  TLineEditBox(TQXQtLineEdit* owner, QWidget* parent) : QLineEdit(parent), fOwner(owner) {}
  TQXQtLineEdit* fOwner;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  bool event(QEvent* e) override {
    // Tab stays in the box instead of moving the focus on.
    if (e->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(e);
      if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
        // Sent through keyPressEvent so the owner's OnKeyDown hears Tab and Backtab too; returning
        // true keeps the base handler from using them.
        keyPressEvent(k);
        return true;
      }
    }
    return QLineEdit::event(e);
  }
};

class TQXQtLineEdit : public TQXLineEdit {
 public:
  explicit TQXQtLineEdit(QWidget* parent) {
    // The widget's parent may delete it first; fBox is a QPointer, so later calls then find it
    // null.
    fBox = new TLineEditBox(this, parent);
    fBox->setFrame(false);
    fBox->setTextMargins(0, 0, 0, 0);
    fBox->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The largest int lifts QLineEdit's default length limit and stands for no limit.
    fBox->setMaxLength(std::numeric_limits<int>::max());
    fBox->hide();
    // textEdited fires for the user's editing, not for setText, which is how SetText raises no
    // change notice.
    QObject::connect(fBox, &QLineEdit::textEdited, fBox, [this](const QString&) {
      // A handler's exception never leaves the platform's event.
      try {
        if (OnChange) OnChange();
      } catch (const std::exception& ex) {
        if (TQXControl::ExceptionHandler()) TQXControl::ExceptionHandler()(ex.what());
      }
    });
  }
  ~TQXQtLineEdit() override {
    if (fBox) {
      // The widget forgets its owner before it is deleted, so keyPressEvent no longer reaches this
      // object.
      fBox->fOwner = nullptr;
      delete fBox.data();
    }
  }

  void SetBounds(const TRect& r) override {
    // Width and height are kept at least 1 pixel, so an empty rectangle still gives the widget a
    // size.
    if (fBox) fBox->setGeometry(r.Left, r.Top, std::max(r.Width(), 1), std::max(r.Height(), 1));
  }
  TRect Bounds() const override {
    if (!fBox) return TRect{};
    const QRect g = fBox->geometry();
    return TRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  }
  void SetVisible(bool visible) override {
    if (!fBox) return;
    fBox->setVisible(visible);
    if (visible) fBox->raise();
  }
  bool Visible() const override { return fBox && fBox->isVisible(); }
  void SetFocus() override {
    if (fBox) fBox->setFocus(Qt::OtherFocusReason);
  }
  bool Focused() const override { return fBox && fBox->hasFocus(); }
  void SetText(std::u16string_view text) override {
    if (fBox) fBox->setText(Q(text));
  }
  std::u16string Text() const override { return fBox ? U(fBox->text()) : std::u16string(); }
  void SetMaxLength(int32_t n) override {
    // Negative limits become 0, and the widget gets the largest int for 0.
    fMax = std::max(n, 0);
    if (fBox) fBox->setMaxLength(fMax > 0 ? fMax : std::numeric_limits<int>::max());
  }
  int32_t MaxLength() const override { return fMax; }
  void SetFont(const LogFont& font) override {
    if (fBox) fBox->setFont(LogFontToQFont(font));
  }
  void SetColors(TColor text, TColor background) override {
    if (!fBox) return;
    QPalette p = fBox->palette();
    // Both the active and inactive groups are set, so the colours stay when the window is not
    // active.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
      p.setColor(g, QPalette::Text, QtColor(text));
      p.setColor(g, QPalette::Base, QtColor(background));
    }
    fBox->setPalette(p);
    fBox->setAutoFillBackground(true);
  }
  int32_t TextWidth(std::u16string_view text) override {
    if (!fBox) return 0;
    return QFontMetrics(fBox->font()).horizontalAdvance(Q(text));
  }
  int32_t CaretPos() const override { return fBox ? fBox->cursorPosition() : 0; }
  void SetSelection(int32_t start, int32_t stop) override {
    // QLineEdit takes a start and a length, so stop becomes stop - start.
    if (fBox) fBox->setSelection(start, stop - start);
  }

  QPointer<TLineEditBox> fBox;
  int32_t fMax = 0;
};

void TLineEditBox::keyPressEvent(QKeyEvent* e) {
  // With no owner or no OnKeyDown the key goes straight to QLineEdit, as do keys VirtualKeyFromQt
  // maps to 0.
  if (fOwner && fOwner->OnKeyDown) {
    uint16_t key = VirtualKeyFromQt(e->key());
    if (key != 0) {
      // The handler may delete the box; the guarded pointer tells afterwards whether this object
      // still exists.
      QPointer<TLineEditBox> self(this);
      try {
        fOwner->OnKeyDown(key, KeyShift(e->modifiers()));
      } catch (const std::exception& ex) {
        if (TQXControl::ExceptionHandler()) TQXControl::ExceptionHandler()(ex.what());
        // A throwing handler swallows the key, like a handler that sets it to 0.
        key = 0;
      }
      if (!self) return;
      if (key == 0) {
        e->accept();
        return;
      }
    }
  }
  QLineEdit::keyPressEvent(e);
  // Enter and Escape belong to the owner; the window under the box must
  // not see them again.
  e->accept();
}

}  // namespace

std::unique_ptr<TQXLineEdit> CreateQtLineEdit(QWidget* parent) { return std::make_unique<TQXQtLineEdit>(parent); }

// ---------------------------------------------------------------------------
// In memory

TQXFakeLineEdit::TQXFakeLineEdit() = default;

TQXFakeLineEdit::~TQXFakeLineEdit() {
  // Gives the focus back, so the group holds no callback into this object.
  if (fGroup) fGroup->Leave(this);
}

void TQXFakeLineEdit::JoinFocusGroup(std::shared_ptr<TQXFakeFocusGroup> group) { fGroup = std::move(group); }

void TQXFakeLineEdit::SetVisible(bool visible) {
  fVisible = visible;
  // Hiding drops the focus without calling any lost callback.
  if (!visible && fFocused) {
    fFocused = false;
    if (fGroup) fGroup->Leave(this);
  }
}

void TQXFakeLineEdit::SetFocus() {
  if (fFocused) return;
  // The group first runs the previous holder's lost callback, e.g. unfocusing the fake window;
  // this box's own callback only clears its flag.
  if (fGroup) fGroup->Take(this, [this] { fFocused = false; });
  fFocused = true;
}

void TQXFakeLineEdit::SetText(std::u16string_view text) {
  fText.assign(text);
  // Caret and anchor both go to the end, so nothing is selected.
  fCaret = fAnchor = int32_t(fText.size());
}

int32_t TQXFakeLineEdit::TextWidth(std::u16string_view text) {
  TQXFakeTextMeasurer m(fFont);
  return m.TextExtent(text).cx;
}

void TQXFakeLineEdit::SetSelection(int32_t start, int32_t stop) {
  const int32_t n = int32_t(fText.size());
  // Both ends are clamped into 0..length; start becomes the anchor and stop the caret, so stop <
  // start selects backwards.
  fAnchor = std::clamp(start, 0, n);
  fCaret = std::clamp(stop, 0, n);
}

void TQXFakeLineEdit::DeleteSelection() {
  const int32_t a = std::min(fCaret, fAnchor), b = std::max(fCaret, fAnchor);
  fText.erase(size_t(a), size_t(b - a));
  fCaret = fAnchor = a;
}

void TQXFakeLineEdit::Insert(std::u16string_view s) {
  std::u16string in;
  // One line: breaks, tabs and other control characters do not go in.
  for (char16_t c : s)
    if (c >= 32 && c != 127) in.push_back(c);
  // The earlier text is kept, so OnChange fires only when the result differs, e.g. not when a full
  // box refuses input and nothing was selected.
  const std::u16string before = fText;
  DeleteSelection();
  if (fMaxLength > 0) {
    // Room is measured after the selection is gone: with a limit of 5, "abc" and no selection,
    // inserting "defg" keeps "de".
    size_t room = size_t(std::max<int64_t>(int64_t(fMaxLength) - int64_t(fText.size()), 0));
    if (in.size() > room) {
      // Never half a pair.
      if (room > 0 && IsHigh(in[room - 1]) && IsLow(in[room])) --room;
      in.resize(room);
    }
  }
  fText.insert(size_t(fCaret), in);
  // The caret lands after the inserted text, collapsing the selection.
  fCaret = fAnchor = fCaret + int32_t(in.size());
  if (fText != before && OnChange) OnChange();
}

void TQXFakeLineEdit::Type(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // A pair is one character typed.
    if (IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1])) {
      Insert(text.substr(i++, 2));
      continue;
    }
    // Other units go through KeyDown with virtual key 0, so OnKeyDown is not asked and only the
    // character is typed; a lone surrogate goes in as it is.
    KeyDown(0, 0, text[i]);
  }
}

// Committed text meets the same filter and length limit as typing.
void TQXFakeLineEdit::InputMethodCommit(std::u16string_view text) { Insert(text); }

void TQXFakeLineEdit::KeyDown(uint16_t vk, TShiftState shift, char16_t ch) {
  uint16_t key = vk;
  // OnKeyDown gets a copy of vk and may set it to 0 to swallow the key, its character included; vk
  // 0 skips the handler.
  if (key != 0 && OnKeyDown) {
    OnKeyDown(key, shift);
    if (key == 0) return;
  }
  const int32_t n = int32_t(fText.size());
  const bool sel = (shift & ssShift) != 0;
  // Without Shift the anchor follows the caret, dropping the selection; with Shift it stays put
  // and the selection grows.
  auto moveTo = [&](int32_t p) {
    fCaret = std::clamp(p, 0, n);
    if (!sel) fAnchor = fCaret;
  };
  const bool ctrl = (shift & ssCtrl) != 0;
  switch (key) {
    // Left and Right step over a surrogate pair as one character; the ends clamp, so Left at 0
    // stays at 0.
    case VK_LEFT: moveTo(fCaret - (fCaret >= 2 && IsLow(fText[size_t(fCaret - 1)]) ? 2 : 1)); return;
    case VK_RIGHT: moveTo(fCaret + (fCaret + 1 < n && IsHigh(fText[size_t(fCaret)]) ? 2 : 1)); return;
    case VK_HOME: moveTo(0); return;
    case VK_END: moveTo(n); return;
    case VK_BACK:
    case VK_DELETE: {
      // With nothing selected, Backspace selects the character before the caret and Delete the one
      // after; at the start or end respectively nothing happens.
      if (fCaret == fAnchor) {
        if (key == VK_BACK && fCaret > 0) fAnchor = fCaret - (fCaret >= 2 && IsLow(fText[size_t(fCaret - 1)]) ? 2 : 1);
        if (key == VK_DELETE && fCaret < n) fAnchor = fCaret + (fCaret + 1 < n && IsHigh(fText[size_t(fCaret)]) ? 2 : 1);
      }
      if (fCaret == fAnchor) return;
      DeleteSelection();
      if (OnChange) OnChange();
      return;
    }
    default: break;
  }
  if (ctrl) {
    // Ctrl combinations never type their character; keys other than A, C, X and V do nothing.
    const int32_t a = std::min(fCaret, fAnchor), b = std::max(fCaret, fAnchor);
    if (key == 'A') {
      fAnchor = 0;
      fCaret = n;
    } else if ((key == 'C' || key == 'X') && b > a) {
      TQXClipboardData d;
      d.Text = fText.substr(size_t(a), size_t(b - a));
      Clipboard().SetData(d);
      if (key == 'X') {
        DeleteSelection();
        if (OnChange) OnChange();
      }
    } else if (key == 'V') {
      // Pasted text goes through Insert, so breaks and tabs are dropped and the length limit
      // applies.
      if (auto t = Clipboard().GetText()) Insert(*t);
    }
    return;
  }
  if (ch >= 32 && ch != 127) Insert(std::u16string_view(&ch, 1));
}

}  // namespace qx
