// quillmark-sample OUT.tif: writes the picture `make run` opens on a first
// run: a synthetic landscape and a few annotations of several kinds, each
// carrying the two texts the side panel shows when the pointer passes over
// it. Everything is made with the library itself, so the file is built, not
// kept in the repository.
#include <QGuiApplication>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/user_data.h"
#include "bitmap/bitmap.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "vect/quorvex_vect.h"

namespace {

// Small enough to be seen whole in the window at first.
constexpr int kWidth = 600;
constexpr int kHeight = 520;

// Sky fading to the horizon, two rolling hills and a sun: something to
// annotate that reads at a glance.
void PaintLandscape(TQXBitmap& b) {
  b.Allocate(kWidth, kHeight, qx24RGB);
  for (int y = 0; y < kHeight; ++y) {
    auto* row = static_cast<TRGB*>(b.GetScanLine(y));
    for (int x = 0; x < kWidth; ++x) {
      const double far = 300 + 36 * std::sin(x / 90.0);
      const double near = 390 + 28 * std::sin(x / 60.0 + 1.3);
      const double sun = std::hypot(x - 480.0, y - 110.0);
      uint8_t r, g, bl;
      if (y > near) {
        const double t = (y - near) / (kHeight - near);
        r = uint8_t(60 - 30 * t), g = uint8_t(140 - 50 * t), bl = uint8_t(50 - 20 * t);
      } else if (y > far) {
        r = 90, g = 160, bl = 90;
      } else if (sun < 48) {
        r = 255, g = 220, bl = 90;
      } else {
        const double t = double(y) / far;
        r = uint8_t(110 + 110 * t), g = uint8_t(160 + 70 * t), bl = uint8_t(230 + 20 * t);
      }
      row[x] = TRGB{bl, g, r};
    }
  }
}

int32_t Add(TQuorvexVect& v, TQXVObjectKind kind, qx::TRect rect, TColor pen, const char16_t* text1,
            const char16_t* text2) {
  const int32_t h = v.AddNewObject(kind, rect, pen, true);
  v.SetObjPenWidth(h, 3);
  void* block = qxapp::MakeUserDataRecord(text1, text2);
  v.SetObjUserData(h, block);
  v.SetObjUserDataLength(h, qxapp::kUserDataSize);
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillmark-sample OUT.tif\n");
    return 2;
  }
  // The layer needs the platform's fonts and painting, not a screen.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  try {
    TQuorvexVect v;
    PaintLandscape(*v.GetBitmap());

    const TColor red = qx::RGBColor(210, 40, 40), yellow = qx::RGBColor(250, 220, 40);
    const TColor white = qx::RGBColor(255, 255, 255), blue = qx::RGBColor(30, 60, 160);
    Add(v, qxkELLIPSE, {420, 50, 540, 170}, yellow, u"The sun", u"Hover a mark");
    Add(v, qxkBOX, {70, 280, 250, 390}, red, u"Far hill", u"Two texts each");
    const int32_t line = Add(v, qxkLINE, {380, 450, 300, 360}, white, u"Arrow", u"To the valley");
    v.SetObjEndShape(line, qxsInArrow);
    const int32_t path = Add(v, qxkPOLYLINE, {0, 0, 1, 1}, blue, u"Path", u"Along the ridge");
    const std::vector<qx::TPoint> ridge = {{30, 320}, {130, 275}, {230, 310}, {330, 285}, {430, 330}, {560, 300}};
    v.SetObjPolylinePoints(path, ridge);
    const int32_t text = Add(v, qxkTEXT, {30, 30, 380, 70}, blue, u"Title", u"A text object");
    v.SetObjText(text, u"Quillmark sample: hover the marks");
    v.SetObjFontHeight(text, -20);
    Add(v, qxkRULER, {330, 490, 570, 490}, white, u"Ruler", u"240 pixels");
    const int32_t angle = Add(v, qxkANGLE, {0, 0, 1, 1}, yellow, u"Angle", u"The near slope");
    const std::vector<qx::TPoint> corners = {{470, 450}, {530, 410}, {585, 450}};
    v.SetObjAnglePoints(angle, corners);

    v.IO().Params().TIFF_Compression = TIOTIFFCompression::ioTIFF_LZW;
    v.SaveImageAndObjectsToTIFF(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillmark-sample: %s\n", e.what());
    return 1;
  }
  return 0;
}
