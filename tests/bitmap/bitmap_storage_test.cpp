// Storage, row addressing, allocation limits, fill, copy and resize.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstring>

#include "core/global_settings.h"
#include "core/sysmem.h"
#include "bitmap/bitmap.h"

namespace {

// Lets the temporary-file tests confirm that a backing file exists or has been deleted; stat
// returns 0 only when the path can be reached.
bool PathExists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Writes a value derived from (x, y) into every byte of the pixel area.
void Pattern(TQXBitmap& b) {
  // Counts only the bytes that hold pixels, leaving out row padding: width times bits per pixel,
  // rounded up to whole bytes. For example, 7 pixels of qx24RGB give (168 + 7) / 8 = 21, which is
  // the 21 the resize test checks.
  int64_t bytes = (int64_t(b.GetWidth()) * b.GetBitCount() + 7) / 8;
  for (int y = 0; y < b.GetHeight(); ++y) {
    auto* p = static_cast<uint8_t*>(b.GetScanLine(y));
    // The value wraps to 8 bits and changes with both the byte and the row, so swapped rows or a
    // top-down versus bottom-up mix-up are caught. For example, row 1, byte 2 holds 2*7 + 1*13 + 1
    // = 28.
    for (int64_t i = 0; i < bytes; ++i) p[i] = uint8_t(i * 7 + y * 13 + 1);
  }
}
// Checks only the first `rows` rows and `bytes` bytes, so after a resize it checks just the area
// that both sizes share. It returns false at the first byte that differs.
bool HasPattern(TQXBitmap& b, int rows, int64_t bytes) {
  for (int y = 0; y < rows; ++y) {
    auto* p = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int64_t i = 0; i < bytes; ++i)
      if (p[i] != uint8_t(i * 7 + y * 13 + 1)) return false;
  }
  return true;
}

}  // namespace

TEST(BitmapRowLen, EveryFormatAndAlignment) {
  struct Case { TQXPixelFormat pf; int width; int align; int64_t rowLen; };
  // In each case, rowLen is width times bits per pixel, rounded up to a multiple of `align` bits
  // and given in bytes. For example, qx24RGB at width 10 is 240 bits, which becomes 256 bits or 32
  // bytes at 32- or 64-bit alignment and 30 bytes at 8-bit alignment. qx1g at width 10 with 8-bit
  // alignment needs 2 bytes.
  const Case cases[] = {
      {qx1g, 10, 32, 4},     {qx1g, 33, 32, 8},     {qx1g, 10, 8, 2},      {qx1g, 17, 16, 4},
      {qx8p, 5, 32, 8},      {qx8g, 4, 32, 4},      {qx8g, 5, 8, 5},       {qx16g, 3, 32, 8},
      {qx16g, 3, 16, 6},     {qx24RGB, 10, 32, 32}, {qx24RGB, 1, 32, 4},   {qx24RGB, 10, 8, 30},
      {qx24RGB, 10, 64, 32}, {qx32f, 3, 32, 12},    {qxCMYK, 3, 32, 12},   {qx48RGB, 3, 32, 20},
      {qx48RGB, 3, 16, 18},  {qxCIELab, 5, 32, 16}, {qx32RGB, 7, 32, 28},  {qx32RGB, 1, 64, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(QXPixelFormatName(c.pf)) + " w=" + std::to_string(c.width) +
                 " align=" + std::to_string(c.align));
    TQXBitmap b;
    b.SetBitAlignment(c.align);
    // Uses a height of 2 so that there are two rows whose distance apart can be measured.
    ASSERT_TRUE(b.Allocate(c.width, 2, c.pf));
    EXPECT_EQ(b.GetRowLen(), c.rowLen);
    EXPECT_EQ(b.GetBitCount(), QXBitsPerPixel(c.pf));
    // Rows are disjoint and RowLen apart.
    auto d = static_cast<uint8_t*>(b.GetScanLine(1)) - static_cast<uint8_t*>(b.GetScanLine(0));
    // Takes the absolute value because the sign depends on whether rows are stored bottom-up or
    // top-down.
    EXPECT_EQ(std::abs(d), c.rowLen);
  }
}

TEST(BitmapAllocate, HostileSizesAreRefused) {
  struct Case { int w, h; TQXPixelFormat pf; };
  // Each case must be refused: a zero or negative side, no format, or a size whose row or total
  // byte count cannot be held. The last case is 2^41 pixels of 6 bytes each.
  const Case cases[] = {
      {0, 10, qx24RGB},           {10, 0, qx24RGB},       {-5, 10, qx8g},
      {10, 10, qxnull},           {INT32_MAX, 2, qx48RGB}, {1 << 30, 1 << 30, qx1g},
      {(1 << 30) + 1, 1, qx8g},   {1 << 20, 1 << 21, qx48RGB},  // 12 TiB
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    TQXBitmap b;
    EXPECT_FALSE(b.Allocate(c.w, c.h, c.pf));
    EXPECT_EQ(b.GetWidth(), 0);
    EXPECT_EQ(b.GetHeight(), 0);
    EXPECT_TRUE(b.IsEmpty());
    // An empty bitmap must return null for a row rather than an address.
    EXPECT_EQ(b.GetScanLine(0), nullptr);
  }
  // A refused request after a good one leaves a clean empty bitmap too.
  TQXBitmap b(4, 4, qx8g);
  // A refused Allocate must also release the 4x4 image that was already there, not leave it in
  // place.
  EXPECT_FALSE(b.Allocate(0, 10, qx24RGB));
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_FALSE(b.Allocate(0, 10, qx24RGB));  // nothing changed, still a failure
}

// Pairs a storage location with a row origin, so the addressing test runs on every combination.
struct LocationCase {
  TQXLocation location;
  TQXBitmapOrigin origin;
};

class BitmapRows : public ::testing::TestWithParam<LocationCase> {};

TEST_P(BitmapRows, AddressingAndPixelsForEachLocationAndOrigin) {
  const auto c = GetParam();
  TQXBitmap b;
  b.SetOrigin(c.origin);
  // The location of a file-backed image follows the size threshold at allocation time, so the
  // threshold is lowered before the location is set.
  if (c.location == qxFile) b.SetMinFileSize(0);  // anything above 0 bytes goes to disk
  b.SetLocation(c.location);
  ASSERT_TRUE(b.Allocate(13, 7, qx24RGB));
  EXPECT_EQ(b.GetLocation(), c.location);
  auto* r0 = static_cast<uint8_t*>(b.GetScanLine(0));
  auto* r6 = static_cast<uint8_t*>(b.GetScanLine(6));
  // Whichever end row 0 sits at, the lowest-addressed row must start on a 64-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(std::min(r0, r6)) % 64, 0u);
  // The qxTBitmap surface is expected to be top-down whatever origin was asked for.
  bool topDown = c.location == qxTBitmap || c.origin == qxboTOPLEFT;
  // Rows are stored bottom-up with the default origin, top-down otherwise.
  EXPECT_EQ(r6 - r0, topDown ? 6 * b.GetRowLen() : -6 * b.GetRowLen());

  // Several rows may be held at once; they stay valid and distinct.
  void* held[7];
  // Takes all seven rows at once before any writes, then checks that each pointer still equals
  // GetScanLine after every row has been written.
  for (int y = 0; y < 7; ++y) held[y] = b.GetRow(y);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) b.SetPixels_qx24RGB(x, y, CreateRGB(uint8_t(x), uint8_t(y), uint8_t(x + y)));
  for (int y = 0; y < 7; ++y) {
    EXPECT_EQ(held[y], b.GetScanLine(y));
    auto* p = static_cast<TRGB*>(held[y]);
    EXPECT_EQ(p[3].r, 3);
    EXPECT_EQ(p[3].g, y);
    // Releases each row taken with GetRow once its check is done.
    b.FreeRow(y);
  }
  // At (12, 6) the blue channel is 12 + 6 = 18.
  EXPECT_EQ(b.GetPixels_qx24RGB(12, 6), CreateRGB(12, 6, 18));
  // At (5, 2) the blue channel is 5 + 2 = 7.
  EXPECT_EQ(b.PPixels_qx24RGB(5, 2)->b, 7);
  // The segment for column 5 of row 2 starts 5 pixels of 3 bytes, that is 15 bytes, into the row.
  EXPECT_EQ(static_cast<uint8_t*>(b.GetSegment(2, 5, 1)), static_cast<uint8_t*>(b.GetScanLine(2)) + 15);
}

INSTANTIATE_TEST_SUITE_P(All, BitmapRows,
                         ::testing::Values(LocationCase{qxMemory, qxboBOTTOMLEFT},
                                           LocationCase{qxMemory, qxboTOPLEFT},
                                           LocationCase{qxFile, qxboBOTTOMLEFT},
                                           LocationCase{qxFile, qxboTOPLEFT},
                                           LocationCase{qxTBitmap, qxboBOTTOMLEFT},
                                           LocationCase{qxTBitmap, qxboTOPLEFT}));

TEST(BitmapLocation, SizeDecidesBeforeAllocatingAndTheFileGoesAway) {
  TQXBitmap b;
  b.SetMinFileSize(1000);
  // Both requests are measured against the 1000-byte threshold before any storage is chosen.
  ASSERT_TRUE(b.Allocate(10, 10, qx24RGB));  // 400 bytes: memory
  EXPECT_EQ(b.GetLocation(), qxMemory);
  EXPECT_TRUE(b.GetTempFileName().empty());
  ASSERT_TRUE(b.Allocate(100, 100, qx24RGB));  // 30000 bytes: a temporary file
  EXPECT_EQ(b.GetLocation(), qxFile);
  std::string path = b.GetTempFileName();
  ASSERT_FALSE(path.empty());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 100 rows of 100*3 = 300 bytes make 30000 bytes; the file must already be that long straight
  // after Allocate, before any pixel is written.
  EXPECT_EQ(st.st_size, 100 * 300);  // sized up front
  b.Fill(double(clRed));
  EXPECT_EQ(b.GetPixels_qx24RGB(99, 99), CreateRGB(255, 0, 0));
  // Freeing a file-backed image must also delete its temporary file.
  b.FreeImage(true);
  EXPECT_FALSE(PathExists(path));
  EXPECT_TRUE(b.IsEmpty());
}

TEST(BitmapLocation, FileInTheConfiguredTempPathAndFallbackWhenItCannotBeCreated) {
  auto& s = QXGlobalSettings();
  // DefTempPath is process-wide, so it is saved here and restored at the end; mkdtemp creates a
  // new, unique folder for the test.
  std::string saved = s.DefTempPath;
  char tmpl[] = "/tmp/qxbmXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  s.DefTempPath = tmpl;
  {
    TQXBitmap b;
    b.SetMinFileSize(0);
    ASSERT_TRUE(b.Allocate(8, 8, qx8g));
    // rfind with position 0 works as a prefix test: the file name must begin with the folder
    // followed by "/IMG-".
    EXPECT_EQ(b.GetTempFileName().rfind(std::string(tmpl) + "/IMG-", 0), 0u) << b.GetTempFileName();
  }
  // A folder that does not exist: the image still gets memory.
  s.DefTempPath = std::string(tmpl) + "/missing";
  {
    TQXBitmap b;
    b.SetMinFileSize(0);
    ASSERT_TRUE(b.Allocate(8, 8, qx8g));
    EXPECT_EQ(b.GetLocation(), qxMemory);
  }
  s.DefTempPath = saved;
  ::rmdir(tmpl);
}

TEST(BitmapLocation, SwitchingKeepsPixelsPaletteAndAlpha) {
  // Starting from memory, this order goes through all six ordered moves between the three
  // locations exactly once.
  const TQXLocation order[] = {qxFile, qxTBitmap, qxMemory, qxTBitmap, qxFile, qxMemory};
  for (TQXBitmapOrigin origin : {qxboBOTTOMLEFT, qxboTOPLEFT}) {
    SCOPED_TRACE(int(origin));
    TQXBitmap b;
    b.SetOrigin(origin);
    b.SetLocation(qxMemory);
    // The very large threshold keeps the first allocation in memory.
    b.SetMinFileSize(1 << 30);
    ASSERT_TRUE(b.Allocate(9, 5, qx8p));
    Pattern(b);
    b.SetPalette(3, CreateRGB(1, 2, 3));
    b.SetAlpha(2, 3, 77);
    for (TQXLocation loc : order) {
      SCOPED_TRACE(int(loc));
      // The threshold is changed at each step so that a move to qxFile really lands on disk and
      // the other moves stay off it.
      b.SetMinFileSize(loc == qxFile ? 0 : (1 << 30));
      b.SetLocation(loc);
      EXPECT_EQ(b.GetLocation(), loc);
      EXPECT_TRUE(HasPattern(b, 5, 9));
      EXPECT_EQ(b.GetPalette(3), CreateRGB(1, 2, 3));
      EXPECT_EQ(b.GetAlpha(2, 3), 77);
    }
  }
}

TEST(BitmapLocation, SurfaceHoldsOnlyDrawableFormats) {
  TQXBitmap b;
  b.SetLocation(qxTBitmap);
  // The surface cannot hold qx48RGB, so the allocation fails, the error names the format and the
  // bitmap stays empty.
  EXPECT_FALSE(b.Allocate(4, 4, qx48RGB));
  EXPECT_NE(b.GetAllocateError().find("qxRGB48"), std::string::npos);
  EXPECT_TRUE(b.IsEmpty());
  // The request succeeds, but the bitmap is stored as qx8g.
  EXPECT_TRUE(b.Allocate(4, 4, qx16g));  // a surface has no 16-bit gray
  EXPECT_EQ(b.GetPixelFormat(), qx8g);

  // Asking for the surface moves an image there; formats it cannot hold
  // become qx24RGB, and the pixels survive.
  TQXBitmap c(3, 2, qx48RGB);
  c.SetPixels_qx48RGB(1, 1, TRGB48{0x1234, 0xABCD, 0xFF00});
  // Asking for the surface moves c onto it and turns 48-bit pixels into 24-bit ones by keeping the
  // high byte of each channel: 0x1234, 0xABCD, 0xFF00 become 0x12, 0xAB, 0xFF.
  TQXSurface s = c.GetSurface();
  EXPECT_EQ(c.GetLocation(), qxTBitmap);
  EXPECT_EQ(s.PixelFormat, qx24RGB);
  ASSERT_NE(s.Bits, nullptr);
  EXPECT_EQ(s.Stride, c.GetRowLen());
  // Row 1 sits one stride after Bits, so the surface is stored top-down.
  EXPECT_EQ(s.Bits + s.Stride, c.GetScanLine(1));
  EXPECT_EQ(c.GetPixels_qx24RGB(1, 1), CreateRGB(0x12, 0xAB, 0xFF));
  // An empty bitmap without format is offered as qx24RGB.
  TQXBitmap e;
  // The surface of an empty bitmap reports no format, yet the bitmap itself then reports qx24RGB.
  EXPECT_EQ(e.GetSurface().PixelFormat, qxnull);
  EXPECT_EQ(e.GetPixelFormat(), qx24RGB);
}

TEST(BitmapFill, EveryFormatStoresTheValueAndTracksFull) {
  struct Case { TQXPixelFormat pf; double value; bool full; };
  // Full is true exactly when the fill reaches the format's maximum. The qx8g value 300 is clamped
  // to 255 and counts as full, while pure red in qx32RGB does not.
  const Case cases[] = {
      {qx1g, 0, false},      {qx1g, 1, true},          {qx8g, 255, true},   {qx8g, 300, true},
      {qx8g, 17, false},     {qx16g, 65535, true},     {qx32f, 1.0, true},  {qx32f, 0.25, false},
      {qx24RGB, double(clWhite), true}, {qx32RGB, double(clRed), false}, {qx48RGB, double(clWhite), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(QXPixelFormatName(c.pf)) + " " + std::to_string(c.value));
    TQXBitmap b(11, 3, c.pf);
    b.Fill(c.value);
    EXPECT_EQ(b.GetFull(), c.full);
    // SyncFull works the flag out again from the pixels, and the result must agree with what Fill
    // set.
    b.SyncFull();
    EXPECT_EQ(b.GetFull(), c.full);
  }
  TQXBitmap g(5, 5, qx8g);
  g.Fill(300.0);  // clamped, not wrapped
  EXPECT_EQ(g.GetPixels_qx8(4, 4), 255);
  TQXBitmap f(5, 5, qx32f);
  f.Fill(0.25);
  EXPECT_FLOAT_EQ(f.GetPixels_qx32f(2, 2), 0.25f);
  TQXBitmap bw(10, 2, qx1g);
  bw.Fill(0.0);
  bw.SetPixels_qx1g(9, 1, true);
  EXPECT_TRUE(bw.GetPixels_qx1g(9, 1));
  EXPECT_FALSE(bw.GetPixels_qx1g(8, 1));
  // Width 10 in qx1g: byte 1 holds x = 8..15 with the first pixel in the top bit, so setting x = 9
  // gives 0x40.
  EXPECT_EQ(static_cast<uint8_t*>(bw.GetScanLine(1))[1], 0x40);
}

TEST(BitmapFill, SystemColoursAreResolved) {
  TQXBitmap b(4, 4, qx24RGB);
  b.Fill(double(clBtnFace));
  TColor face = QXColorToRGB(clBtnFace);
  EXPECT_EQ(TRGB2TColor(b.GetPixels_qx24RGB(3, 3)), face);
  // The resolved colour must differ from the colour value's own low 24 bits, which shows the
  // system colour really was looked up.
  EXPECT_NE(face, clBtnFace & 0xFFFFFF);
  // The hook the platform installs decides the value.
  SetSysColorResolver([](int index) { return index == 15 ? RGBToColor(1, 2, 3) : clBlack; });
  b.Fill(double(clBtnFace));
  EXPECT_EQ(b.GetPixels_qx24RGB(0, 0), CreateRGB(1, 2, 3));
  // A colour passed as a signed 32-bit value means the same colour.
  b.Fill(double(int32_t(clBtnFace)));
  EXPECT_EQ(b.GetPixels_qx24RGB(1, 1), CreateRGB(1, 2, 3));
  // Removing the resolver brings back the DefaultSysColor table.
  SetSysColorResolver(nullptr);
  TQXBitmap c;
  // This overload both fills the image with the colour and creates an alpha channel set to 128.
  ASSERT_TRUE(c.Allocate(3, 3, clBtnFace, 128));
  EXPECT_EQ(TRGB2TColor(c.GetPixels_qx24RGB(2, 2)), DefaultSysColor(15));
  ASSERT_TRUE(c.HasAlphaChannel());
  EXPECT_EQ(c.GetAlpha(1, 1), 128);
}

TEST(BitmapFill, FillRectIsClippedAndInclusive) {
  TQXBitmap b(6, 4, qx8g);
  b.Fill(0.0);
  // The corners may come in either order and are inclusive: y runs from -3 to 2, which is clipped
  // to 0..2, and x runs from 4 to 100, which is clipped to 4..5.
  b.FillRect(4, 2, 100, -3, 9);  // clipped to x 4..5, y 0..2
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      EXPECT_EQ(b.GetPixels_qx8(x, y), (x >= 4 && y <= 2) ? 9 : 0);
    }
  TQXBitmap w(20, 2, qx1g);
  w.Fill(0.0);
  // Pixels 3..12 of a 1-bit row end partway through byte 1, so the neighbouring bits of both bytes
  // must stay clear.
  w.FillRect(3, 0, 12, 0, 1);
  for (int x = 0; x < 20; ++x) EXPECT_EQ(w.GetPixels_qx1g(x, 0), x >= 3 && x <= 12) << x;
  EXPECT_FALSE(w.GetPixels_qx1g(5, 1));
}

TEST(BitmapCopy, AssignCopiesEverythingAcrossLocationsAndOrigins) {
  for (TQXLocation from : {qxMemory, qxFile}) {
    for (TQXLocation to : {qxMemory, qxFile, qxTBitmap}) {
      SCOPED_TRACE(std::to_string(from) + "->" + std::to_string(to));
      TQXBitmap src;
      src.SetMinFileSize(from == qxFile ? 0 : (1 << 30));
      src.SetLocation(from);
      ASSERT_TRUE(src.Allocate(17, 9, qx8p));
      Pattern(src);
      src.SetPalette(200, CreateRGB(9, 8, 7));
      src.SetAlpha(16, 8, 5);
      src.SetBlackValue(3);
      TQXBitmap dst;
      // The destination keeps its own top-left origin and its chosen location while taking the
      // source's pixels, palette, alpha and black value.
      dst.SetOrigin(qxboTOPLEFT);
      dst.SetMinFileSize(to == qxFile ? 0 : (1 << 30));
      dst.SetLocation(to);
      dst.Assign(src);
      EXPECT_EQ(dst.GetLocation(), to);
      EXPECT_EQ(dst.GetWidth(), 17);
      EXPECT_EQ(dst.GetPixelFormat(), qx8p);
      EXPECT_TRUE(HasPattern(dst, 9, 17));
      EXPECT_EQ(dst.GetPalette(200), CreateRGB(9, 8, 7));
      EXPECT_EQ(dst.GetAlpha(16, 8), 5);
      EXPECT_EQ(dst.GetBlackValue(), 3);
      // The copy is independent of the source.
      src.SetPixels_qx8(0, 0, 99);
      // The pixel at (0,0) in the pattern is 1, so finding 99 would mean the copy shares storage
      // with the source.
      EXPECT_NE(dst.GetPixels_qx8(0, 0), 99);
    }
  }
  // Assigning a source without alpha drops ours.
  TQXBitmap a(2, 2, qx8g), b(2, 2, qx8g);
  b.AlphaFill(10);
  b.Assign(a);
  EXPECT_FALSE(b.HasAlphaChannel());
}

TEST(BitmapCopy, AssignRectAndCopyRectTo) {
  TQXBitmap src(10, 8, qx24RGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) src.SetPixels_qx24RGB(x, y, CreateRGB(uint8_t(x), uint8_t(y), 0));
  src.SetAlpha(3, 2, 44);
  TQXBitmap r;
  // Inclusive corners give 2..5 by 1..3, which is 4 by 3. The source alpha at (3, 2) arrives at
  // (1, 1).
  r.AssignRect(src, 2, 1, 5, 3);  // inclusive: 4 x 3
  ASSERT_EQ(r.GetWidth(), 4);
  ASSERT_EQ(r.GetHeight(), 3);
  EXPECT_EQ(r.GetPixels_qx24RGB(0, 0), CreateRGB(2, 1, 0));
  EXPECT_EQ(r.GetPixels_qx24RGB(3, 2), CreateRGB(5, 3, 0));
  EXPECT_EQ(r.GetAlpha(1, 1), 44);
  // Bounds past the source are clipped; absurd sizes are ignored.
  TQXBitmap c;
  // Corners 8..50 by 6..50 are clipped to the 10x8 source, leaving 8..9 by 6..7, which is 2 by 2.
  c.AssignRect(src, 8, 6, 50, 50);
  EXPECT_EQ(c.GetWidth(), 2);
  EXPECT_EQ(c.GetHeight(), 2);
  TQXBitmap d(3, 3, qx8g);
  // A span from INT32_MIN to INT32_MAX is ignored, and d keeps its 3x3 image.
  d.AssignRect(src, INT32_MIN, 0, INT32_MAX, 1);
  EXPECT_EQ(d.GetWidth(), 3);

  TQXBitmap dst(5, 5, qx24RGB);
  dst.Fill(double(clBlack));
  // Source (8, 6) is placed at destination (-1, 3). Source column 8 falls off the left edge,
  // column 9 lands at x = 0, and source rows 6..7 land at y = 3..4; column 10 does not exist, so
  // destination (1, 3) stays black.
  src.CopyRectTo(dst, 8, 6, -1, 3, 4, 4, true);  // clipped on every side
  EXPECT_EQ(dst.GetPixels_qx24RGB(0, 3), CreateRGB(9, 6, 0));
  EXPECT_EQ(dst.GetPixels_qx24RGB(0, 4), CreateRGB(9, 7, 0));
  EXPECT_EQ(dst.GetPixels_qx24RGB(1, 3), CreateRGB(0, 0, 0));
  // Coordinates this large must copy nothing and must not fault even where sums overflow.
  src.CopyRectTo(dst, 0, 0, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX);  // nothing, no crash
}

TEST(BitmapResize, KeepsOverlappingPixelsInEveryLocation) {
  for (TQXLocation loc : {qxMemory, qxFile, qxTBitmap}) {
    SCOPED_TRACE(int(loc));
    TQXBitmap b;
    b.SetMinFileSize(loc == qxFile ? 0 : (1 << 30));
    b.SetLocation(loc);
    ASSERT_TRUE(b.Allocate(7, 6, qx24RGB));
    Pattern(b);
    b.SetAlpha(1, 1, 50);
    // Widening to 12 keeps the first 21 pattern bytes of all 6 rows and does not change the
    // location.
    b.SetWidth(12);
    EXPECT_EQ(b.GetWidth(), 12);
    EXPECT_EQ(b.GetLocation(), loc);
    EXPECT_TRUE(HasPattern(b, 6, 21));
    // Cutting the height to 3 keeps rows 0..2 by index.
    b.SetHeight(3);
    EXPECT_TRUE(HasPattern(b, 3, 21));
    // At width 2 only 6 bytes per row remain, and growing back to a height of 5 restores just the
    // 3 rows that were kept. The alpha channel is resized along with the image.
    b.Resize(2, 5);
    EXPECT_TRUE(HasPattern(b, 3, 6));
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.GetAlphaChannelOpt()->GetWidth(), 2);
    EXPECT_EQ(b.GetAlpha(1, 1), 50);
  }
}

TEST(BitmapPalette, OutOfRangeIndexesAreHarmless) {
  TQXBitmap b(2, 2, qx8p);
  EXPECT_EQ(b.GetPaletteLength(), 256);
  // Indexes -1 and 256 lie outside the 256 entries and are ignored. Reading 256 gives black.
  b.SetPalette(-1, CreateRGB(1, 1, 1));
  b.SetPalette(256, CreateRGB(1, 1, 1));
  EXPECT_EQ(b.GetPalette(256), CreateRGB(0, 0, 0));
  b.SetPalette(255, CreateRGB(4, 5, 6));
  b.SetPaletteUsed(16);
  TQXBitmap c(2, 2, qx8p);
  b.CopyPaletteTo(c);
  EXPECT_EQ(c.GetPalette(255), CreateRGB(4, 5, 6));
  EXPECT_EQ(c.GetPaletteUsed(), 16);
  TQXBitmap g(2, 2, qx8g);
  // Copying from a gray image, which has no palette, leaves c with no entries and a used count of
  // 256.
  g.CopyPaletteTo(c);
  EXPECT_EQ(c.GetPaletteLength(), 0);
  EXPECT_EQ(c.GetPaletteUsed(), 256);
}

TEST(BitmapState, ChangedModifiedSaveRestoreSwitchTo) {
  TQXBitmap b(3, 3, qx8g);
  EXPECT_FALSE(b.GetModified());
  int calls = 0;
  TQXBitmap* sender = nullptr;
  // The callback fires once for each change and gets the bitmap that changed. Clearing Modified
  // does not fire it.
  b.OnChanged = [&](TQXBitmap* s) { ++calls; sender = s; };
  b.Fill(7.0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sender, &b);
  EXPECT_TRUE(b.GetModified());
  b.SetModified(false);
  EXPECT_FALSE(b.GetModified());
  EXPECT_EQ(calls, 1);

  b.SaveState();
  b.Fill(9.0);
  b.Resize(5, 5);
  // The saved state holds both the size and the pixels, so the 5x5 image filled with 9 goes back
  // to 3x3 filled with 7.
  b.RestoreState();
  EXPECT_EQ(b.GetWidth(), 3);
  EXPECT_EQ(b.GetPixels_qx8(2, 2), 7);

  TQXBitmap t;
  // SwitchTo moves the image into t and leaves b empty.
  b.SwitchTo(t);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(t.GetPixels_qx8(1, 1), 7);
}

TEST(BitmapMemory, EncapsulateAndCopyFromMemory) {
  // Rows of 3 bytes padded to 4, stored bottom-up.
  uint8_t mem[4 * 3] = {7, 8, 9, 0, 4, 5, 6, 0, 1, 2, 3, 0};
  TQXBitmap b;
  b.EncapsulateMemory(mem, 3, 3, qx8g, true, qxboBOTTOMLEFT);
  EXPECT_EQ(b.GetPixels_qx8(0, 0), 1);
  EXPECT_EQ(b.GetPixels_qx8(2, 2), 9);
  b.SetPixels_qx8(1, 1, 50);
  EXPECT_EQ(mem[5], 50);  // the caller's memory, not a copy
  b.FreeImage(true);      // and it is not freed (ASan would tell)
  EXPECT_EQ(mem[5], 50);

  TQXBitmap c;
  // Read top-down with a stride of 4, row 0 is mem[0..2], so (0,0) = 7 and (1,1) = mem[5] = 50.
  ASSERT_TRUE(c.CopyFromMemory(mem, 3, 3, qx8g, qxboTOPLEFT, 4));
  EXPECT_EQ(c.GetPixels_qx8(0, 0), 7);
  EXPECT_EQ(c.GetPixels_qx8(1, 1), 50);
  mem[0] = 0;
  EXPECT_EQ(c.GetPixels_qx8(0, 0), 7);
}

TEST(BitmapOrigin, ChangingTheOriginKeepsThePicture) {
  TQXBitmap b(4, 5, qx8g);
  Pattern(b);
  // Changing the origin of an allocated image reorders its rows. The picture must stay the same
  // while row 1 now follows row 0 in memory.
  b.SetOrigin(qxboTOPLEFT);
  EXPECT_TRUE(HasPattern(b, 5, 4));
  EXPECT_EQ(b.GetScanLine(1), static_cast<uint8_t*>(b.GetScanLine(0)) + b.GetRowLen());
}

TEST(BitmapLocation, ThresholdFollowsTheProcessWideDefault) {
  auto& s = QXGlobalSettings();
  int64_t saved = s.DefMinFileSize;
  // -1: half of the memory really available (cgroup limit included).
  s.DefMinFileSize = -1;
  {
    TQXBitmap b;
    uint64_t avail = qx::AvailableMemory();
    if (avail) {
      // AvailableMemory may return 0, and then the check is skipped. The 5% margin allows for
      // available memory changing between the two reads.
      EXPECT_NEAR(double(b.GetMinFileSize()), double(avail / 2), double(avail) * 0.05);
    }
    // 64x64 qx24RGB is about 12 KB, far below half the available memory.
    ASSERT_TRUE(b.Allocate(64, 64, qx24RGB));
    EXPECT_EQ(b.GetLocation(), qxMemory);
  }
  s.DefMinFileSize = 1000;
  {
    TQXBitmap b;
    ASSERT_TRUE(b.Allocate(64, 64, qx24RGB));
    EXPECT_EQ(b.GetLocation(), qxFile);
    EXPECT_FALSE(b.GetTempFileName().empty());
    // The bitmap's own threshold of 1 MiB overrides the global 1000, so a 65x64 image of about
    // 12.5 KB stays in memory.
    b.SetMinFileSize(1 << 20);  // the bitmap's own setting wins
    ASSERT_TRUE(b.Allocate(65, 64, qx24RGB));
    EXPECT_EQ(b.GetLocation(), qxMemory);
  }
  s.DefMinFileSize = saved;
}

TEST(BitmapLocation, ADiskThatCannotHoldTheFileFailsAtAllocation) {
  // A file size limit stands in for a full disk: reserving the blocks fails
  // up front, the image goes to memory instead and no file is left behind.
  char tmpl[] = "/tmp/qxbmfullXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  auto& s = QXGlobalSettings();
  std::string saved = s.DefTempPath;
  s.DefTempPath = tmpl;
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // SIGXFSZ is ignored so that going over the size limit makes the write fail instead of ending
  // the process.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old;
  // 4096 bytes is far below the 300*300*3 = 270000 bytes the image needs.
  lim.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  {
    TQXBitmap b;
    b.SetMinFileSize(0);
    bool ok = b.Allocate(300, 300, qx24RGB);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The limit is lifted before any assertion, so a failed ASSERT cannot leave it in place.
    ASSERT_TRUE(ok);
    EXPECT_EQ(b.GetLocation(), qxMemory);
    EXPECT_TRUE(b.GetTempFileName().empty());
    b.Fill(double(clWhite));
    EXPECT_EQ(b.GetPixels_qx24RGB(299, 299), CreateRGB(255, 255, 255));
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  s.DefTempPath = saved;
  // rmdir succeeds only on an empty folder, so this proves no partial file was left.
  EXPECT_EQ(::rmdir(tmpl), 0) << "a temporary file was left behind";
}

TEST(BitmapCopy, AssignImageKeepsOurAlphaChannel) {
  TQXBitmap src(3, 2, qx8p);
  Pattern(src);
  src.SetPalette(1, CreateRGB(10, 20, 30));
  src.SetAlpha(0, 0, 1);
  TQXBitmap dst(3, 2, qx24RGB);
  dst.SetAlpha(2, 1, 200);
  // The pixels, format and palette come from src, but the alpha channel stays dst's: (2,1) stays
  // 200 and (0,0) stays 255, ignoring src's 1.
  dst.AssignImage(src);
  EXPECT_EQ(dst.GetPixelFormat(), qx8p);
  EXPECT_TRUE(HasPattern(dst, 2, 3));
  EXPECT_EQ(dst.GetPalette(1), CreateRGB(10, 20, 30));
  EXPECT_EQ(dst.GetAlpha(2, 1), 200);
  EXPECT_EQ(dst.GetAlpha(0, 0), 255);
}

namespace {
struct FakeParams : TQXBitmapParams {
  int Dpi = 0;
  // The cast assumes the source is also a FakeParams, which holds here because the installed
  // factory makes only that type.
  void AssignFrom(const TQXBitmapParams& s) override { Dpi = static_cast<const FakeParams&>(s).Dpi; }
};
}  // namespace

TEST(BitmapState, ParamsComeFromTheInstalledFactoryAndFollowAssign) {
  TQXBitmap none;
  none.SetParamsEnabled(true);
  EXPECT_EQ(none.GetParams(), nullptr);  // nothing installed yet
  SetBitmapParamsFactory([] { return std::make_unique<FakeParams>(); });
  TQXBitmap a(2, 2, qx8g), b(2, 2, qx8g), c(2, 2, qx8g);
  a.SetParamsEnabled(true);
  b.SetParamsEnabled(true);
  ASSERT_NE(a.GetParams(), nullptr);
  static_cast<FakeParams*>(a.GetParams())->Dpi = 300;
  // AssignEx with false copies the image but not the params, so b's Dpi stays 0.
  b.AssignEx(a, false);
  EXPECT_EQ(static_cast<FakeParams*>(b.GetParams())->Dpi, 0);
  b.Assign(a);
  EXPECT_EQ(static_cast<FakeParams*>(b.GetParams())->Dpi, 300);
  c.Assign(a);  // parameters not enabled: none appear
  EXPECT_EQ(c.GetParams(), nullptr);
  a.SetParamsEnabled(false);
  EXPECT_EQ(a.GetParams(), nullptr);
  SetBitmapParamsFactory(nullptr);
}

// The source is b's own alpha channel, which b loses during the assignment (see below), yet its
// pixels must arrive intact.
TEST(BitmapCopy, AssigningOurOwnAlphaChannelIsSafe) {
  TQXBitmap b(4, 3, qx24RGB);
  b.SetAlpha(1, 1, 60);
  b.Assign(*b.GetAlphaChannel());
  EXPECT_EQ(b.GetPixelFormat(), qx8g);
  EXPECT_EQ(b.GetPixels_qx8(1, 1), 60);
  EXPECT_FALSE(b.HasAlphaChannel());
  TQXBitmap c(4, 3, qx24RGB);
  c.SetAlpha(2, 2, 70);
  // Rect 1..3 by 1..2 of c's own alpha channel gives a 3x2 result, and alpha (2,2) ends up at
  // (1,1).
  c.AssignRect(*c.GetAlphaChannel(), 1, 1, 3, 2);
  EXPECT_EQ(c.GetWidth(), 3);
  EXPECT_EQ(c.GetPixels_qx8(1, 1), 70);
}
