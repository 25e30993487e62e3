// What the tests that run in a real window share: one application object on
// the X display the test script starts, event pumping, showing a window and
// waiting until the display has it, and reading back its pixels.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

namespace qxtest {

inline void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// One application object for every test of the program, on the Xvfb
// display; null when the test script started none (the tests then skip).
inline QApplication* XvfbApp(const char* programName) {
  static QApplication* app = [programName]() -> QApplication* {
    const char* display = std::getenv("QX_XVFB_DISPLAY");
    if (!display || !*display) return nullptr;
    setenv("DISPLAY", display, 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(programName), nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

// Shows the window and waits until the display has it.
inline bool ShowAndExpose(QWidget* w, int width, int height) {
  w->resize(width, height);
  w->show();
  QElapsedTimer t;
  t.start();
  while (!(w->windowHandle() && w->windowHandle()->isExposed()) && t.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  return w->windowHandle() && w->windowHandle()->isExposed();
}

// The window's pixels as the display shows them.
inline QImage Grab(QWidget* w) {
  return w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace qxtest
