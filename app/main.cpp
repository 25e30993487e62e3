// The program: the application object, the main window, the loop. The
// application title is the caption of its message boxes (qxapp::kApplicationTitle);
// it is not set as Qt's display name, which X11 window managers would append
// to the window caption.
#include <QApplication>
#include <QStringList>

#include "app/app_icon.h"
#include "app/command_line.h"
#include "app/main_form.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quillmark");
  QApplication::setApplicationVersion("1.0.0.0");
  QApplication::setDesktopFileName("quillmark");
  QApplication::setWindowIcon(qxapp::MakeAppIcon());
  TMainForm form;
  form.show();
  qxapp::OpenCommandLineFile(form, QApplication::arguments());
  return app.exec();
}
