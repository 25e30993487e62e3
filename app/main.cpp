// The program's entry point. Until the main window lands this opens a plain window.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quillmark");
  QApplication::setApplicationVersion("1.0.0.0");
  QLabel w("Quillmark");
  w.setAlignment(Qt::AlignCenter);
  w.resize(830, 622);
  w.show();
  return app.exec();
}
