/*
 * Begin turns on the busy cursor and starts two clocks; SetPercent shows the overlay once
 * fShowAfterMs has passed, then repaints through Pump; End hides the overlay and restores the
 * cursor. The overlay is a child of the view and follows the view's size through an event filter.
 */
#include "app/progress_overlay.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {

constexpr int kBoxWidth = 260;
constexpr int kBoxHeight = 64;
constexpr int kPumpEveryMs = 40;

}  // namespace

TProgressOverlay::TProgressOverlay(QWidget* view) : QWidget(view) {
  setObjectName("ProgressOverlay");
  // Clicks pass through to the view below.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(view->rect());
  // The view's resizes reach eventFilter, which keeps the overlay covering the whole view.
  view->installEventFilter(this);
  hide();
}

bool TProgressOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void TProgressOverlay::Begin(const QString& caption) {
  fCaption = caption;
  fPercent = 0;
  fStarted.start();
  fLastPump.start();
  // The cursor is pushed only on the first Begin of a busy spell, so the single restore in End
  // balances it.
  if (!fBusy) QApplication::setOverrideCursor(Qt::WaitCursor);
  fBusy = true;
  // With a delay of zero or less the box appears at once.
  if (fShowAfterMs <= 0) SetPercent(0);
}

void TProgressOverlay::SetCaption(const QString& caption) {
  fCaption = caption;
  if (isVisible()) repaint();
}

void TProgressOverlay::SetPercent(int percent) {
  if (!fBusy) return;
  fPercent = std::clamp(percent, 0, 100);
  if (!isVisible() && fStarted.elapsed() >= fShowAfterMs) {
    raise();
    show();
  }
  if (isVisible()) Pump();
}

void TProgressOverlay::Pump() {
  // The work runs on this thread: let the window repaint now and then, but
  // keep the user's clicks and keys for when it has finished.
  if (fLastPump.elapsed() < kPumpEveryMs && fPercent < 100) return;
  fLastPump.restart();
  repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TProgressOverlay::End() {
  if (!fBusy) return;
  fBusy = false;
  hide();
  QApplication::restoreOverrideCursor();
}

void TProgressOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect box(std::max(0, (width() - kBoxWidth) / 2), std::max(0, (height() - kBoxHeight) / 2),
                  std::min(kBoxWidth, width()), kBoxHeight);
  QPainterPath frame;
  frame.addRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  p.fillPath(frame, QColor(255, 255, 255, 235));
  p.setPen(QColor(120, 120, 120));
  p.drawPath(frame);

  p.setPen(palette().color(QPalette::WindowText));
  const QRect textRect = box.adjusted(12, 8, -12, -kBoxHeight / 2);
  p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
             p.fontMetrics().elidedText(fCaption, Qt::ElideMiddle, textRect.width()));

  // The bar leaves 44 pixels for the percent text: in a 260-pixel box it is 260 - 24 - 44 = 192
  // wide, so 50 percent fills (192 - 2) * 50 / 100 = 95 pixels.
  const QRect bar = QRect(box.left() + 12, box.top() + kBoxHeight / 2 + 6, box.width() - 24 - 44, 12);
  p.setPen(QColor(120, 120, 120));
  p.setBrush(Qt::NoBrush);
  p.drawRect(bar.adjusted(0, 0, -1, -1));
  p.fillRect(QRect(bar.left() + 1, bar.top() + 1, (bar.width() - 2) * fPercent / 100, bar.height() - 2),
             QColor(70, 130, 200));
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(QRect(bar.right() + 6, bar.top() - 3, 40, bar.height() + 6), Qt::AlignRight | Qt::AlignVCenter,
             QString::number(fPercent) + QStringLiteral(" %"));
}
