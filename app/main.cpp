// The program: the application object, its title, the main window, the loop.
#include <QApplication>

#include "app/app_icon.h"
#include "app/main_form.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quillmark");
  QApplication::setApplicationVersion("1.0.0.0");
  QApplication::setApplicationDisplayName("User Data Demo");
  QApplication::setDesktopFileName("quillmark");
  QApplication::setWindowIcon(qxapp::MakeAppIcon());
  TMainForm form;
  form.show();
  return app.exec();
}
