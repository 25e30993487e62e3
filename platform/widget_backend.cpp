// The control in a real window.
#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QTimerEvent>
#include <QWheelEvent>
#include <QWidget>
#include <map>

#include "platform/canvas.h"
#include "platform/control.h"
#include "platform/cursors.h"
#include "platform/line_edit.h"

namespace qx {

// Digits, letters and F1 to F24 map by offset because each range is contiguous in both code sets.
// Shifted punctuation shares the code of its unshifted key, for example Plus and Equal. Unmapped
// keys give 0, which the key handlers treat as no virtual key.
uint16_t VirtualKeyFromQt(int k) {
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<uint16_t>('0' + (k - Qt::Key_0));
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<uint16_t>('A' + (k - Qt::Key_A));
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return static_cast<uint16_t>(VK_F1 + (k - Qt::Key_F1));
  switch (k) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Clear: return VK_CLEAR;
    case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_CapsLock: return VK_CAPITAL;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Print: return VK_SNAPSHOT;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Meta: return VK_LWIN;
    case Qt::Key_Menu: return VK_APPS;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_ScrollLock: return VK_SCROLL;
    case Qt::Key_Asterisk: return VK_MULTIPLY;
    case Qt::Key_Plus: case Qt::Key_Equal: return VK_OEM_PLUS;
    case Qt::Key_Minus: case Qt::Key_Underscore: return VK_OEM_MINUS;
    case Qt::Key_Comma: case Qt::Key_Less: return VK_OEM_COMMA;
    case Qt::Key_Period: case Qt::Key_Greater: return VK_OEM_PERIOD;
    case Qt::Key_Semicolon: case Qt::Key_Colon: return VK_OEM_1;
    case Qt::Key_Slash: case Qt::Key_Question: return VK_OEM_2;
    case Qt::Key_QuoteLeft: case Qt::Key_AsciiTilde: return VK_OEM_3;
    case Qt::Key_BracketLeft: case Qt::Key_BraceLeft: return VK_OEM_4;
    case Qt::Key_Backslash: case Qt::Key_Bar: return VK_OEM_5;
    case Qt::Key_BracketRight: case Qt::Key_BraceRight: return VK_OEM_6;
    case Qt::Key_Apostrophe: case Qt::Key_QuoteDbl: return VK_OEM_7;
    default: return 0;
  }
}

namespace {

// Meta and keypad modifiers do not appear in the result.
TShiftState ShiftFrom(Qt::KeyboardModifiers m, Qt::MouseButtons b) {
  TShiftState s = 0;
  if (m & Qt::ShiftModifier) s |= ssShift;
  if (m & Qt::ControlModifier) s |= ssCtrl;
  if (m & Qt::AltModifier) s |= ssAlt;
  if (b & Qt::LeftButton) s |= ssLeft;
  if (b & Qt::RightButton) s |= ssRight;
  if (b & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

// Only left, right and middle buttons map. For any other button it returns false, and the press or
// release is not forwarded.
bool ButtonFrom(Qt::MouseButton b, TMouseButton& out) {
  switch (b) {
    case Qt::LeftButton: out = TMouseButton::mbLeft; return true;
    case Qt::RightButton: out = TMouseButton::mbRight; return true;
    case Qt::MiddleButton: out = TMouseButton::mbMiddle; return true;
    default: return false;
  }
}

class TQXWidgetBackend;

// Forwards window events to the control reached through fOwner. The owner clears fOwner before
// deleting the widget, so events arriving after that find no control.
class TQXWindowedWidget : public QWidget {
 public:
  TQXWindowedWidget(TQXWidgetBackend* owner, QWidget* parent);
  ~TQXWindowedWidget() override;
  TQXWidgetBackend* fOwner;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery q) const override;
  // Tab belongs to the control, not to focus navigation.
  bool focusNextPrevChild(bool) override { return false; }
  bool event(QEvent* e) override;
};

class TQXWidgetBackend : public TQXControlBackend {
 public:
  // Bar 0 is horizontal and bar 1 vertical. Both start hidden and take no focus, so keys stay with
  // the control.
  explicit TQXWidgetBackend(QWidget* parent) {
    fWidget = new TQXWindowedWidget(this, parent);
    for (int i = 0; i < 2; ++i) {
      const auto orient = i == 0 ? Qt::Horizontal : Qt::Vertical;
      auto* bar = new QScrollBar(orient, fWidget);
      bar->setFocusPolicy(Qt::NoFocus);
      bar->hide();
      fBars[i] = bar;
      const TQXScrollBarKind kind = i == 0 ? TQXScrollBarKind::sbHorizontal : TQXScrollBarKind::sbVertical;
      // The control drives every bar movement. The requested position is read, then the slider is
      // put back to its current value, so the bar moves only when the control sets it again
      // through ApplyScrollBar.
      QObject::connect(bar, &QAbstractSlider::actionTriggered, fWidget, [this, bar, kind](int action) {
        if (!fControl) return;
        using A = QAbstractSlider::SliderAction;
        TQXScrollCode code;
        switch (action) {
          case A::SliderSingleStepAdd: code = TQXScrollCode::scLineDown; break;
          case A::SliderSingleStepSub: code = TQXScrollCode::scLineUp; break;
          case A::SliderPageStepAdd: code = TQXScrollCode::scPageDown; break;
          case A::SliderPageStepSub: code = TQXScrollCode::scPageUp; break;
          case A::SliderToMinimum: code = TQXScrollCode::scTop; break;
          case A::SliderToMaximum: code = TQXScrollCode::scBottom; break;
          case A::SliderMove: code = TQXScrollCode::scThumbTrack; break;
          // Other actions, such as no action, are ignored.
          default: return;
        }
        // The control moves the bar itself, as the platform's bars expect.
        const int want = bar->sliderPosition();
        bar->setSliderPosition(bar->value());
        fControl->DoScroll(kind, code, want);
        // While tracking the thumb, no end-of-scroll is sent; the release handler below sends the
        // final position and then the end.
        if (code != TQXScrollCode::scThumbTrack) fControl->DoScroll(kind, TQXScrollCode::scEndScroll, 0);
      });
      QObject::connect(bar, &QAbstractSlider::sliderReleased, fWidget, [this, bar, kind] {
        if (!fControl) return;
        fControl->DoScroll(kind, TQXScrollCode::scThumbPosition, bar->sliderPosition());
        fControl->DoScroll(kind, TQXScrollCode::scEndScroll, 0);
      });
    }
  }
  // The widget's back pointer is cleared first so its destructor does not write into this object.
  // The QPointer is already null if a parent destroyed the widget, and deleting the widget also
  // deletes the bars it owns.
  ~TQXWidgetBackend() override {
    if (fWidget) {
      fWidget->fOwner = nullptr;
      delete fWidget.data();
    }
  }

  void Attach(TQXControl* c) override { fControl = c; }
  void Detach() override { fControl = nullptr; }
  TPoint OuterSize() const override {
    return fWidget ? TPoint{fWidget->width(), fWidget->height()} : TPoint{};
  }
  void SetOuterSize(int32_t w, int32_t h) override {
    if (fWidget) fWidget->resize(w, h);
  }
  void Invalidate(const TRect& r) override {
    if (fWidget) fWidget->update(QRect(r.Left, r.Top, r.Width(), r.Height()));
  }
  void PaintNow() override {
    if (fWidget) fWidget->repaint();
  }
  // The control's id and the platform's timer id are kept in two maps: fTimers to stop by control
  // id, fById to route timerEvent back. A return of 0 from startTimer means no timer was started.
  // Intervals are clamped to INT32_MAX milliseconds.
  bool StartTimer(int32_t id, uint32_t ms) override {
    if (!fWidget) return false;
    const int q = fWidget->startTimer(static_cast<int>(std::min<uint32_t>(ms, INT32_MAX)));
    if (q == 0) return false;
    fTimers[id] = q;
    fById[q] = id;
    return true;
  }
  // Unknown ids do nothing. Without a widget, only the maps are cleaned.
  void StopTimer(int32_t id) override {
    auto it = fTimers.find(id);
    if (it == fTimers.end()) return;
    if (fWidget) fWidget->killTimer(it->second);
    fById.erase(it->second);
    fTimers.erase(it);
  }
  void ApplyCursor(TCursor c) override {
    if (fWidget) fWidget->setCursor(QtCursor(c));
  }
  // Only the first call pushes an override cursor; later ones replace it, so a single
  // RestoreOverrideCursor removes it.
  void SetOverrideCursor(TCursor c) override {
    if (fOverride) QGuiApplication::changeOverrideCursor(QtCursor(c));
    else QGuiApplication::setOverrideCursor(QtCursor(c));
    fOverride = true;
  }
  void RestoreOverrideCursor() override {
    if (!fOverride) return;
    QGuiApplication::restoreOverrideCursor();
    fOverride = false;
  }
  void ApplyScrollBar(TQXScrollBarKind k, const TQXScrollInfo& info) override {
    QScrollBar* bar = fBars[k == TQXScrollBarKind::sbHorizontal ? 0 : 1];
    if (!bar) return;
    // Signals are blocked while the bar is set from the control's state, so the control is not
    // told about changes it made itself.
    QSignalBlocker block(bar);
    bar->setRange(info.Min, info.MaxPos());
    // The page step is kept at 1 or more.
    bar->setPageStep(std::max(info.Page, 1));
    bar->setValue(info.Pos);
    bar->setEnabled(info.Enabled);
    bar->setTracking(true);
    bar->setVisible(info.Visible);
    // Laid out again because either bar may have been shown or hidden.
    Layout();
  }
  int32_t ScrollBarExtent() const override {
    // 16 pixels when there is no widget to ask the style.
    return fWidget ? fWidget->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, fWidget) : 16;
  }
  TPoint CursorPos() const override {
    if (!fWidget) return {};
    const QPoint p = fWidget->mapFromGlobal(QCursor::pos());
    return {p.x(), p.y()};
  }
  TShiftState ModifierState() const override {
    return ShiftFrom(QGuiApplication::queryKeyboardModifiers(), QGuiApplication::mouseButtons());
  }
  void SetFocus() override {
    if (fWidget) fWidget->setFocus(Qt::OtherFocusReason);
  }
  bool Focused() const override { return fWidget && fWidget->hasFocus(); }
  bool IsVisible() const override { return fWidget && fWidget->isVisible(); }
  void Post(std::function<void()> fn) override {
    // Queued to the application object, which lives on the user-interface
    // thread for the whole run; the widget is not touched from the worker
    // (its parent may be destroying it), and the call itself finds out
    // whether the control still exists.
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
  }
  QWidget* Widget() override { return fWidget.data(); }

  void SetBounds(const TRect& r) override {
    if (fWidget) fWidget->setGeometry(r.Left, r.Top, r.Width(), r.Height());
  }
  void SetVisible(bool visible) override {
    if (!fWidget) return;
    fWidget->setVisible(visible);
    // Raised when shown, so the window lies above its siblings.
    if (visible) fWidget->raise();
  }
  std::unique_ptr<TQXControlBackend> CreateChild() override {
    if (!fWidget) return nullptr;
    auto child = std::make_unique<TQXWidgetBackend>(fWidget.data());
    // The child starts hidden until SetVisible shows it.
    child->fWidget->hide();
    return child;
  }
  std::unique_ptr<TQXLineEdit> CreateLineEdit() override {
    return fWidget ? CreateQtLineEdit(fWidget.data()) : nullptr;
  }
  void SetInputMethodEnabled(bool on) override {
    if (!fWidget) return;
    fWidget->setAttribute(Qt::WA_InputMethodEnabled, on);
    // The input method is told only while this widget has focus.
    if (fWidget->hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImEnabled);
  }
  void InputMethodChanged() override {
    if (fWidget && fWidget->hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
  }

  // The bars run along the bottom and right edges. Each is shortened by the bar extent when the
  // other is also showing, leaving a corner square that paintEvent fills. Example: 200 x 100 with
  // extent 16 and both bars showing puts the horizontal bar at (0, 84) with size 184 x 16 and the
  // vertical bar at (184, 0) with size 16 x 84.
  void Layout() {
    if (!fWidget) return;
    const int e = ScrollBarExtent();
    // isVisibleTo asks relative to this widget, so the layout is right even while the widget
    // itself is hidden.
    const bool h = fBars[0]->isVisibleTo(fWidget), v = fBars[1]->isVisibleTo(fWidget);
    const int W = fWidget->width(), H = fWidget->height();
    if (h) fBars[0]->setGeometry(0, H - e, W - (v ? e : 0), e);
    if (v) fBars[1]->setGeometry(W - e, 0, e, H - (h ? e : 0));
  }

  TQXControl* fControl = nullptr;
  QPointer<TQXWindowedWidget> fWidget;
  QScrollBar* fBars[2] = {nullptr, nullptr};
  std::map<int32_t, int> fTimers;
  std::map<int, int32_t> fById;
  bool fOverride = false;
};

TQXWindowedWidget::TQXWindowedWidget(TQXWidgetBackend* owner, QWidget* parent) : QWidget(parent), fOwner(owner) {
  // The control paints every pixel it is asked for, so no background is erased beforehand.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
  setFocusPolicy(Qt::StrongFocus);
  // Mouse tracking delivers moves even when no button is held.
  setMouseTracking(true);
}

TQXWindowedWidget::~TQXWindowedWidget() {
  // Destroyed by a parent before the control: the control loses its window.
  if (fOwner) fOwner->fWidget = nullptr;
}

// The attached control, or null once the owner is gone or the control is detached.
#define QX_CONTROL (fOwner ? fOwner->fControl : nullptr)

void TQXWindowedWidget::paintEvent(QPaintEvent* e) {
  TQXControl* c = QX_CONTROL;
  QPainter p(this);
  if (!c) return;
  const QRect r = e->rect();
  // The corner square between the two bars is outside the client area; it gets the button colour.
  if (fOwner->fBars[0]->isVisible() && fOwner->fBars[1]->isVisible()) {
    const int ext = fOwner->ScrollBarExtent();
    p.fillRect(QRect(width() - ext, height() - ext, ext, ext), palette().color(QPalette::Button));
  }
  // The clip limits the control to its client area, so it cannot paint over the scroll bars.
  p.setClipRect(QRect(0, 0, c->ClientWidth(), c->ClientHeight()), Qt::IntersectClip);
  TQXCanvas canvas(&p, false);
  // The platform's right and bottom edges are inclusive; adding 1 makes the half-open rectangle
  // the control expects.
  c->DoPaint(canvas, TRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1});
}

void TQXWindowedWidget::mousePressEvent(QMouseEvent* e) {
  TMouseButton b;
  if (TQXControl* c = QX_CONTROL; c && ButtonFrom(e->button(), b)) {
    const QPoint p = e->position().toPoint();
    c->DoMouseDown(b, ShiftFrom(e->modifiers(), e->buttons()), p.x(), p.y());
  }
}

void TQXWindowedWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  TMouseButton b;
  if (TQXControl* c = QX_CONTROL; c && ButtonFrom(e->button(), b)) {
    const QPoint p = e->position().toPoint();
    // A double click arrives as a second mouse down, flagged as a double click only for the left
    // button.
    c->DoMouseDown(b, ShiftFrom(e->modifiers(), e->buttons()), p.x(), p.y(), b == TMouseButton::mbLeft);
  }
}

void TQXWindowedWidget::mouseMoveEvent(QMouseEvent* e) {
  if (TQXControl* c = QX_CONTROL) {
    const QPoint p = e->position().toPoint();
    c->DoMouseMove(ShiftFrom(e->modifiers(), e->buttons()), p.x(), p.y());
  }
}

void TQXWindowedWidget::mouseReleaseEvent(QMouseEvent* e) {
  TMouseButton b;
  if (TQXControl* c = QX_CONTROL; c && ButtonFrom(e->button(), b)) {
    const QPoint p = e->position().toPoint();
    c->DoMouseUp(b, ShiftFrom(e->modifiers(), e->buttons()), p.x(), p.y());
  }
}

void TQXWindowedWidget::wheelEvent(QWheelEvent* e) {
  TQXControl* c = QX_CONTROL;
  const QPoint d = e->angleDelta();
  // Only vertical wheel movement is used. A purely horizontal turn is ignored and can reach the
  // parent.
  const int delta = d.y() != 0 ? d.y() : 0;
  if (!c || delta == 0) {
    e->ignore();
    return;
  }
  const QPoint p = e->position().toPoint();
  c->DoMouseWheel(ShiftFrom(e->modifiers(), e->buttons()), delta, p.x(), p.y());
  e->accept();
}

void TQXWindowedWidget::keyPressEvent(QKeyEvent* e) {
  TQXControl* c = QX_CONTROL;
  const uint16_t vk = VirtualKeyFromQt(e->key());
  const QString t = e->text();
  // This branch takes text of more than one unit whose first unit is printable.
  if (c && t.size() > 1 && t.at(0).unicode() >= 32) {
    // Several units at once (a character beyond the basic plane, or text a
    // key sequence produced) arrive whole, as committed text does.
    if (vk) c->DoKeyDown(vk, ShiftFrom(e->modifiers(), Qt::NoButton), 0);
    TQXInputMethodEvent im;
    im.Commit.assign(reinterpret_cast<const char16_t*>(t.utf16()), size_t(t.size()));
    c->DoInputMethod(im);
    e->accept();
    return;
  }
  // A single printable unit is the character. Otherwise Return, Backspace, Escape and Tab get
  // their control characters (Return gives '\r'), and any other key gets 0.
  const char16_t ch = t.size() == 1 && t.at(0).unicode() >= 32 ? t.at(0).unicode()
                      : (vk == VK_RETURN ? u'\r' : (vk == VK_BACK ? u'\b' : (vk == VK_ESCAPE ? u'\x1b' : (vk == VK_TAB ? u'\t' : 0))));
  // A key with neither a virtual key nor a character is swallowed without reaching the control.
  if (c && (vk || ch)) c->DoKeyDown(vk, ShiftFrom(e->modifiers(), Qt::NoButton), ch);
  e->accept();
}

void TQXWindowedWidget::keyReleaseEvent(QKeyEvent* e) {
  TQXControl* c = QX_CONTROL;
  const uint16_t vk = VirtualKeyFromQt(e->key());
  // Auto-repeat releases are dropped, so a held key gives one key-up when it is finally let go.
  if (c && vk && !e->isAutoRepeat()) c->DoKeyUp(vk, ShiftFrom(e->modifiers(), Qt::NoButton));
  e->accept();
}

void TQXWindowedWidget::resizeEvent(QResizeEvent*) {
  if (!fOwner) return;
  // The bars are laid out even when no control is attached.
  fOwner->Layout();
  if (TQXControl* c = QX_CONTROL) c->DoResize(width(), height());
}

void TQXWindowedWidget::focusInEvent(QFocusEvent*) {
  if (TQXControl* c = QX_CONTROL) c->DoFocus(true);
}
void TQXWindowedWidget::focusOutEvent(QFocusEvent*) {
  if (TQXControl* c = QX_CONTROL) c->DoFocus(false);
}
void TQXWindowedWidget::enterEvent(QEnterEvent*) {
  if (TQXControl* c = QX_CONTROL) c->DoMouseEnter(true);
}
void TQXWindowedWidget::leaveEvent(QEvent*) {
  if (TQXControl* c = QX_CONTROL) c->DoMouseEnter(false);
}

void TQXWindowedWidget::timerEvent(QTimerEvent* e) {
  if (!fOwner) return;
  auto it = fOwner->fById.find(e->timerId());
  // Timers not started through StartTimer are ignored.
  if (it == fOwner->fById.end()) return;
  if (TQXControl* c = QX_CONTROL) c->DoTimer(it->second);
}

void TQXWindowedWidget::inputMethodEvent(QInputMethodEvent* e) {
  TQXControl* c = QX_CONTROL;
  if (!c) {
    e->ignore();
    return;
  }
  TQXInputMethodEvent im;
  const QString commit = e->commitString(), pre = e->preeditString();
  im.Commit.assign(reinterpret_cast<const char16_t*>(commit.utf16()), size_t(commit.size()));
  im.Preedit.assign(reinterpret_cast<const char16_t*>(pre.utf16()), size_t(pre.size()));
  for (const QInputMethodEvent::Attribute& a : e->attributes())
    if (a.type == QInputMethodEvent::Cursor) im.PreeditCursor = a.start;
  c->DoInputMethod(im);
  e->accept();
}

QVariant TQXWindowedWidget::inputMethodQuery(Qt::InputMethodQuery q) const {
  TQXControl* c = QX_CONTROL;
  if (!c) return QWidget::inputMethodQuery(q);
  switch (q) {
    case Qt::ImEnabled: return c->InputMethodEnabled();
    case Qt::ImCursorRectangle: {
      const TRect r = c->InputMethodState().CursorRect;
      // The rectangle is at least 1 x 1, so the input method never gets an empty one.
      return QRect(r.Left, r.Top, std::max(r.Width(), 1), std::max(r.Height(), 1));
    }
    case Qt::ImHints: return int(Qt::ImhMultiLine | Qt::ImhNoPredictiveText);
    default: return QWidget::inputMethodQuery(q);
  }
}

bool TQXWindowedWidget::event(QEvent* e) {
  // Arrows and Tab reach the control even where a shortcut or focus chain
  // would take them.
  if (e->type() == QEvent::ShortcutOverride) {
    auto* k = static_cast<QKeyEvent*>(e);
    switch (k->key()) {
      case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_Tab:
      case Qt::Key_Backtab:
        e->accept();
        return true;
      default: break;
    }
  }
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // Tab and Backtab go straight to the key handler, before the base event handling would use
    // them to move focus.
    if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
      keyPressEvent(k);
      return true;
    }
  }
  return QWidget::event(e);
}

#undef QX_CONTROL

}  // namespace

std::unique_ptr<TQXControlBackend> CreateWidgetBackend(QWidget* parent) {
  return std::make_unique<TQXWidgetBackend>(parent);
}

}  // namespace qx
