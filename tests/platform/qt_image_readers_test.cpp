// Detection reaching the system's image decoders, which on this platform are
// Qt's image readers: formats no earlier test knows, made by ImageMagick.
#include <gtest/gtest.h>

#include <QImageReader>

#include "core/stream.h"
#include "io/format_detect.h"
#include "platform/qt_image_readers.h"
#include "tests/io/tiff/tiff_test_util.h"

namespace {

using namespace qxtest;

TEST(QtImageReaders, DetectionAsksThemForWhatItDoesNotKnow) {
  TempDir dir;
  const bool webp = QImageReader::supportedImageFormats().contains("webp");
  struct Case {
    const char* out;
    int withReaders;
  };
  const Case cases[] = {
      {"XPM:x.bin", 99}, {"XBM:x.bin", 99}, {"WEBP:w.bin", webp ? 34 : 0},
      // Known to the chain itself: the readers are never asked.
      {"GIF:g.bin", 2},  {"PGM:p.bin", 12},
  };
  const TQXSystemImageTest kept = QXGetSystemImageTest();
  InstallQtImageReaders();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string out = c.out;
    const std::string file = dir.File(out.substr(out.find(':') + 1));
    ASSERT_EQ(RunCmd("convert -size 16x12 gradient:red-blue " + Quote(out.substr(0, out.find(':') + 1) + file))
                  .exitCode,
              0);
    EXPECT_EQ(FindFileFormat(file), c.withReaders);
    qx::TQXFileStream s;
    ASSERT_TRUE(s.Open(file, qx::TQXFileMode::Read));
    EXPECT_EQ(FindStreamFormat(s), c.withReaders);
    EXPECT_EQ(s.Position(), 0);
    // Switched off, the readers are not asked.
    QXWICFileTypes() = "-";
    EXPECT_EQ(FindFileFormat(file), c.withReaders == 99 || c.withReaders == 34 ? 0 : c.withReaders);
    QXWICFileTypes().clear();
  }
  // Bytes that no reader takes stay unknown.
  qx::TQXMemoryStream junk(std::vector<uint8_t>(300, 0x5A));
  EXPECT_EQ(FindStreamFormat(junk), 0);
  QXSetSystemImageTest(kept);
}

}  // namespace
