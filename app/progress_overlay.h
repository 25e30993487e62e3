// What the window shows while a load or save runs: a busy cursor at once,
// and, once the work has lasted long enough to be noticed (a big file), a
// box over the middle of the view with what is being done and how far it
// has come. The window's caption and layout stay as they are; the box is
// drawn over the view, takes no input, and the window keeps repainting
// while the work reports progress.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

class TProgressOverlay : public QWidget {
 public:
  // Covers `view` (the layer's widget) and follows its size.
  explicit TProgressOverlay(QWidget* view);

  // The work starts: busy cursor on, the box armed but not yet shown.
  void Begin(const QString& caption);
  // Progress in percent (0..100). Shows the box once the work has run for
  // ShowAfterMs, repaints it, and lets the window repaint (input waits).
  void SetPercent(int percent);
  void SetCaption(const QString& caption);
  // The work ended: box hidden, cursor back.
  void End();

  bool Busy() const { return fBusy; }
  QString Caption() const { return fCaption; }
  int Percent() const { return fPercent; }
  // How long work runs before the box appears (tests set 0).
  void SetShowAfterMs(int ms) { fShowAfterMs = ms; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Pump();
  QString fCaption;
  int fPercent = 0;
  bool fBusy = false;
  int fShowAfterMs = 300;
  QElapsedTimer fStarted;
  QElapsedTimer fLastPump;
};

// Runs a load or save with the overlay: Begin on construction, End on every
// way out.
class TProgressScope {
 public:
  TProgressScope(TProgressOverlay& overlay, const QString& caption) : fOverlay(overlay) { overlay.Begin(caption); }
  ~TProgressScope() { fOverlay.End(); }
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;

 private:
  TProgressOverlay& fOverlay;
};
