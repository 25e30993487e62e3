// The program's entry point. Until the main window lands this opens the image
// view on a generated test image.
#include <QApplication>
#include <QWidget>
#include <cmath>
#include <memory>

#include "view/view_control.h"

namespace {

// Colour ramps, a grid every 64 pixels and rings: easy to judge when zoomed.
void MakeTestImage(TQXBitmap& b, int w, int h) {
  b.Allocate(w, h, qx24RGB);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<TRGB*>(b.GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      const double d = std::hypot(x - w / 2.0, y - h / 2.0);
      const bool grid = x % 64 == 0 || y % 64 == 0;
      const bool ring = int(d) % 40 < 3;
      row[x] = grid ? CreateRGB(0, 0, 0)
                    : ring ? CreateRGB(255, 255, 255)
                           : CreateRGB(uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t(255 - x * 255 / w));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quillmark");
  QApplication::setApplicationVersion("1.0.0.0");
  auto control = std::make_unique<TQXViewControl>(std::make_unique<TQuorvexView>(), qx::CreateWidgetBackend());
  MakeTestImage(*control->View().GetBitmap(), 1600, 1200);
  control->View().Update();
  QWidget* w = control->Widget();
  w->setWindowTitle("Quillmark");
  w->resize(830, 622);
  w->show();
  return app.exec();
}
