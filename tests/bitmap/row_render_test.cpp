// Reading pixels as 24-bit colour for drawing, through a column map.
#include <gtest/gtest.h>

#include <limits>

#include "bitmap/bitmap.h"
#include "bitmap/row_render.h"

// The column map repeats 0 and 5 and runs backwards at 9, 8, so Gather must handle any order of
// columns, not only increasing ones.
TEST(RowRenderer, EveryFormatMatchesItsConversionRule) {
  // A source with varied colours, converted into every format; gathering
  // through a map that repeats and skips columns gives each format's own
  // reading of the pixel.
  TQXBitmap rgb(23, 4, qx24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 23; ++x) rgb.SetPixels_qx24RGB(x, y, CreateRGB(uint8_t(x * 11), uint8_t(y * 60), uint8_t(x * y * 3)));
  const std::vector<int> cols = {0, 0, 1, 5, 5, 5, 22, 9, 8, 16, 17};
  for (TQXPixelFormat pf : {qx1g, qx8p, qx8g, qx16g, qx24RGB, qx32f, qxCMYK, qx48RGB, qxCIELab, qx32RGB}) {
    SCOPED_TRACE(QXPixelFormatName(pf));
    TQXBitmap b(rgb);
    b.SetPixelFormat(pf);
    TQXRowRenderer r(b);
    std::vector<TRGB> out(cols.size()), row(23);
    for (int y = 0; y < 4; ++y) {
      r.Gather(y, cols.data(), int(cols.size()), out.data());
      for (size_t i = 0; i < cols.size(); ++i) ASSERT_EQ(out[i], b.GetPixels(cols[i], y)) << i;
      // Row must give the same result as gathering every column from 0 to 22.
      r.Row(y, row.data());
      for (int x = 0; x < 23; ++x) ASSERT_EQ(row[size_t(x)], b.GetPixels(x, y)) << x;
    }
  }
}

TEST(RowRenderer, GrayWindowPerFormat) {
  struct Case { TQXPixelFormat pf; double black, white, value; uint8_t expect; };
  // The window maps black to 0 and white to 255 on a straight line: 150 in 100..200 gives 127, and
  // values outside it are clamped. If black is above white there is no window and the value is
  // shown as it is. qx16g without a window shows its high byte, and a NaN in qx32f shows 0.
  const Case cases[] = {
      {qx8g, 100, 200, 150, 127},     {qx8g, 100, 200, 20, 0},     {qx8g, 100, 200, 230, 255},
      {qx8g, 200, 100, 150, 150},     // no window
      {qx16g, 1000, 2000, 1500, 127}, {qx16g, 0, 0, 0xAB00, 0xAB},
      {qx32f, 0.25, 0.75, 0.5, 127},  {qx32f, 0, 0, 0.5, 127},
      {qx32f, 0, 0, std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(QXPixelFormatName(c.pf)) + " " + std::to_string(c.value));
    TQXBitmap b(1, 1, c.pf);
    if (c.pf == qx8g) b.SetPixels_qx8(0, 0, uint8_t(c.value));
    if (c.pf == qx16g) b.SetPixels_qx16g(0, 0, uint16_t(c.value));
    if (c.pf == qx32f) b.SetPixels_qx32f(0, 0, float(c.value));
    b.SetBlackValue(c.black);
    b.SetWhiteValue(c.white);
    TQXRowRenderer r(b);
    TRGB out;
    int col = 0;
    r.Gather(0, &col, 1, &out);
    EXPECT_EQ(out, CreateRGB(c.expect, c.expect, c.expect));
    // Drawing must leave the black value as it was set.
    EXPECT_EQ(b.GetBlackValue(), c.black);  // drawing leaves the window in place
  }
}

TEST(RowRenderer, AlphaThroughTheSameMap) {
  TQXBitmap b(4, 2, qx24RGB);
  const int cols[] = {3, 3, 0};
  uint8_t a[3];
  // The renderer is built before any alpha channel exists, and it still sees the channel added
  // afterwards.
  TQXRowRenderer r(b);
  r.GatherAlpha(1, cols, 3, a);
  // With no alpha channel, every column reads 255.
  EXPECT_EQ(a[0], 255);  // no channel: opaque
  b.SetAlpha(3, 1, 9);
  b.SetAlpha(0, 1, 4);
  r.GatherAlpha(1, cols, 3, a);
  EXPECT_EQ(a[0], 9);
  EXPECT_EQ(a[1], 9);
  EXPECT_EQ(a[2], 4);
}
