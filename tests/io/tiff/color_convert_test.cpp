// The RGB row kernel takes a vector path for the bulk of a row and bytes for
// the rest: every width around its steps must swap each pixel and touch
// nothing past either row (the rows here are exact-size heap blocks, so ASan
// sees any overread, and the guard byte any overwrite).
#include <gtest/gtest.h>

#include <memory>

#include "io/tiff/color_convert.h"

TEST(ColorConvert, RgbRowsOfEveryWidthAroundTheVectorStep) {
  const TQXRowConvertFunc conv = QXRowConverter(TQXCSSource::qxcsRGB);
  for (int w = 0; w <= 40; ++w) {
    SCOPED_TRACE(w);
    std::unique_ptr<uint8_t[]> src(new uint8_t[size_t(w) * 3]);
    std::unique_ptr<uint8_t[]> dst(new uint8_t[size_t(w) * 3 + 1]);
    for (int i = 0; i < w * 3; ++i) src[i] = uint8_t(i * 7 + 1);
    dst[w * 3] = 0x5A;
    conv(src.get(), 3, dst.get(), w);
    int wrong = 0;
    for (int i = 0; i < w; ++i)
      for (int k = 0; k < 3; ++k) wrong += dst[i * 3 + k] != src[i * 3 + 2 - k];
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(dst[w * 3], 0x5A);
  }
  // Four samples a pixel (alpha or extra samples skipped).
  const uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t out[6] = {};
  conv(rgba, 4, out, 2);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{3, 2, 1, 7, 6, 5}));
}

// The same swap done where the pixels lie, as rows read straight into a
// bitmap are converted.
TEST(ColorConvert, RgbSwappedInPlaceAtEveryWidthAroundTheVectorStep) {
  for (int w = 0; w <= 40; ++w) {
    SCOPED_TRACE(w);
    std::unique_ptr<uint8_t[]> row(new uint8_t[size_t(w) * 3 + 1]);
    for (int i = 0; i < w * 3; ++i) row[i] = uint8_t(i * 7 + 1);
    row[w * 3] = 0x5A;
    QXSwapRBInPlace(row.get(), w);
    int wrong = 0;
    for (int i = 0; i < w; ++i)
      for (int k = 0; k < 3; ++k) wrong += row[i * 3 + k] != uint8_t((i * 3 + 2 - k) * 7 + 1);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(row[w * 3], 0x5A);
  }
}
