// The program: the application object, the main window, the loop. The
// application title is the caption of its message boxes (qxapp::kApplicationTitle);
// it is not set as Qt's display name, which X11 window managers would append
// to the window caption.
#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <string>

#include "app/app_icon.h"
#include "app/main_form.h"
#include "io/quorvex_io.h"
#include "vect/quorvex_vect.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quillmark");
  QApplication::setApplicationVersion("1.0.0.0");
  QApplication::setDesktopFileName("quillmark");
  QApplication::setWindowIcon(qxapp::MakeAppIcon());
  TMainForm form;
  form.show();
  // A file named on the command line ("Open With", the desktop entry's %f)
  // opens as the Open button opens one: as a TIFF, or by its content.
  const QStringList args = QApplication::arguments();
  if (args.size() > 1) {
    const std::string path = args.at(1).toStdString();
    TQuorvexIO& io = form.QuorvexVect1->IO();
    if (io.LoadFromFileTIFF(path) <= 0 && !io.LoadFromFile(path))
      std::fprintf(stderr, "quillmark: cannot open %s\n", path.c_str());
  }
  return app.exec();
}
