/*
 * Tests for QXJPEGEncode and QXJPEGDecode. Pixels are encoded into a memory stream, decoded back,
 * and compared both with the source and with the output of the djpeg command-line tool. Damaged
 * streams must either fail with no pixels or, when decoding succeeds, return a full-size image.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/io/codecs/codec_test_util.h"
#include "core/stream.h"
#include "io/codecs/jpeg_codec.h"

using namespace qxtest;

namespace {

Bytes EncodeJPEG(const Bytes& px, int w, int h, int comps, int quality, bool ycbcr = true) {
  qx::TQXMemoryStream ms;
  // Pixels are interleaved 8-bit samples, w × h × comps bytes. Passing ycbcr as false stores RGB
  // without the color transform.
  EXPECT_TRUE(QXJPEGEncode(px.data(), w, h, comps, quality, ycbcr, ms));
  return ms.Bytes();
}

TEST(JPEG, EncodesAndDecodesLikeLibjpegsOwnTools) {
  const int w = 67, h = 45;
  const Bytes px = PhotoLike(w, h, 3, 21);
  const Bytes jpg = EncodeJPEG(px, w, h, 3, 92);
  TQXJPEGImage im;
  ASSERT_TRUE(QXJPEGDecode(nullptr, 0, jpg.data(), jpg.size(), TQXJPEGOutput::RGB, im));
  ASSERT_EQ(im.Width, w);
  ASSERT_EQ(im.Height, h);
  ASSERT_EQ(im.Components, 3);
  double err = 0;
  for (size_t i = 0; i < px.size(); ++i) err += std::abs(int(px[i]) - int(im.Pixels[i]));
  // The mean absolute error per sample must stay under 4 at quality 92.
  EXPECT_LT(err / px.size(), 4.0);

  // djpeg decodes the same stream to the same pixels.
  const auto dir = ScratchDir("jpeg");
  WriteFile(dir / "a.jpg", jpg);
  // djpeg uses the integer DCT, so its pixels can be compared exactly with the decoder's.
  ASSERT_EQ(Shell("djpeg -dct int -outfile " + Q(dir / "a.ppm") + " " + Q(dir / "a.jpg")), 0);
  const Bytes ppm = ReadFile(dir / "a.ppm");
  ASSERT_GE(ppm.size(), im.Pixels.size());
  // PPM puts its header first, so the pixels are the last Pixels.size() bytes of the file.
  EXPECT_TRUE(std::equal(im.Pixels.begin(), im.Pixels.end(), ppm.end() - static_cast<long>(im.Pixels.size())));

  // Gray, and RGB stored without the YCbCr transform, keep their components.
  const Bytes gray = PhotoLike(w, h, 1, 3);
  const Bytes g = EncodeJPEG(gray, w, h, 1, 80);
  // AsStored keeps the stored component count instead of converting to RGB.
  ASSERT_TRUE(QXJPEGDecode(nullptr, 0, g.data(), g.size(), TQXJPEGOutput::AsStored, im));
  EXPECT_EQ(im.Components, 1);
  const Bytes rgb = EncodeJPEG(px, w, h, 3, 95, false);
  ASSERT_TRUE(QXJPEGDecode(nullptr, 0, rgb.data(), rgb.size(), TQXJPEGOutput::AsStored, im));
  EXPECT_EQ(im.Components, 3);
}

TEST(JPEG, DamagedDataFailsOrDegradesButReturns) {
  const Bytes px = PhotoLike(40, 40, 3, 2);
  const Bytes jpg = EncodeJPEG(px, 40, 40, 3, 75);
  Bytes huge = jpg;
  // SOF0 height and width (bytes 5..8 after the marker) at 65500 x 65500.
  for (size_t i = 0; i + 9 < huge.size(); ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      // The loop bound i + 9 < size keeps bytes i + 5 to i + 8 in range, and only the first SOF0
      // marker is changed.
      huge[i + 5] = huge[i + 7] = 0xFF;
      huge[i + 6] = huge[i + 8] = 0xDC;
      break;
    }
  struct Case {
    const char* name;
    Bytes data;
    bool mustFail;
  } cases[] = {
      {"not JPEG", Bytes{1, 2, 3, 4, 5, 6}, true},
      {"header only", Bytes(jpg.begin(), jpg.begin() + 20), true},
      {"cut in the scan", Bytes(jpg.begin(), jpg.begin() + static_cast<long>(jpg.size() * 2 / 3)), false},
      {"dimensions beyond the cap", huge, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQXJPEGImage im;
    std::string error;
    // The 1 << 24 argument is the cap that the oversized case exceeds; error receives any message.
    const bool ok = QXJPEGDecode(nullptr, 0, c.data.data(), c.data.size(), TQXJPEGOutput::RGB, im, 1 << 24, &error);
    if (c.mustFail) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(im.Pixels.empty());
    } else if (ok) {
      // A cut scan may fail or succeed, and only a success is checked.
      EXPECT_EQ(im.Pixels.size(), 40u * 40 * 3);  // libjpeg pads a cut scan
    }
  }
}

}  // namespace
