// The view's front end: created on demand and bound to the view's bitmap; a
// load ends in the view's Update and ImageChange, also from a worker thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>

#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "io/quorvex_io.h"
#include "view/tiff_page_insert.h"
#include "view_test_util.h"

namespace {

// Each test gets its own file name under gtest's temporary directory.
std::string TempImage(const char* name) {
  return testing::TempDir() + "/qx_view_io_" + name + ".png";
}

// Written by ImageMagick, a test oracle.
void WriteImage(const std::string& path, int w, int h, int dpi) {
  // ImageMagick builds a solid red true-colour PNG of the given size with the given density in
  // pixels per inch.
  const std::string cmd = "convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                          " xc:red -units PixelsPerInch -density " + std::to_string(dpi) +
                          " -type TrueColor PNG24:" + path;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace

TEST(ViewIO, LoadUpdatesTheView) {
  const std::string path = TempImage("sync");
  WriteImage(path, 64, 48, 150);
  ViewRig r(300, 200);
  int changes = 0;
  // Only changes reported with source 0 are counted.
  r.view.OnImageChangeEx = [&](TQuorvexView*, int source) { changes += source == 0; };
  // The front end does not exist until IO() is first called, and later calls return the same
  // object.
  EXPECT_FALSE(r.view.HasIO());
  TQuorvexIO& io = r.view.IO();
  EXPECT_EQ(&io, &r.view.IO());
  // The front end loads into the view's own bitmap, so a load replaces what the view shows.
  EXPECT_EQ(io.GetQXBitmap(), r.view.GetBitmap());
  ASSERT_TRUE(io.LoadFromFile(path));
  EXPECT_EQ(r.view.GetBitmap()->GetWidth(), 64);
  EXPECT_EQ(r.view.GetExtentX(), 64);
  // The 64-wide image is centred in the 300-wide host: (300 - 64) / 2 = 118.
  EXPECT_EQ(r.view.GetOffsetX(), (300 - 64) / 2);
  // PNG stores density per metre, so the 150 dpi read back may be off by rounding.
  EXPECT_NEAR(r.view.GetDpiX(), 150, 1);
  EXPECT_GE(changes, 1);
  std::remove(path.c_str());
}

TEST(ViewIO, WorkerThreadLoadIsCommittedOnTheViewThread) {
  const std::string path = TempImage("async");
  WriteImage(path, 40, 30, 96);
  ViewRig r(200, 200);
  int finished = 0;
  r.view.OnFinishWork = [&](TQuorvexView*) { ++finished; };
  r.view.IO().SetAsyncMode(true);
  r.view.IO().LoadFromFile(path);
  // Wait for the worker's posts, then run them here as the event loop would.
  for (int i = 0; i < 500 && r.view.GetBitmap()->GetWidth() != 40; ++i) {
    r.host.ProcessMessages();
    if (r.view.GetBitmap()->GetWidth() != 40) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more pass delivers any finish-work post that comes after the bitmap has changed.
  r.host.ProcessMessages();
  EXPECT_EQ(r.view.GetBitmap()->GetWidth(), 40);
  EXPECT_EQ(r.view.GetExtentX(), 40);
  EXPECT_GE(finished, 1);
  std::remove(path.c_str());
}

TEST(ViewIO, TheTagEditorTakesTheViewsPictureAsAPage) {
  const std::string path = TempImage("page");
  WriteImage(path, 20, 10, 96);
  ViewRig r(100, 80);
  ASSERT_TRUE(r.view.IO().LoadFromFile(path));
  qx::TQXTIFFHandler h;
  // Two inserts at index 0 are expected to give two pages.
  EXPECT_TRUE(InsertPageAsImage(h, r.view, 0));
  EXPECT_TRUE(InsertPageAsImage(h, r.view, 0));
  ASSERT_EQ(h.GetPagesCount(), 2);
  qx::TQXMemoryStream out;
  ASSERT_TRUE(h.WriteStream(out));
  TQuorvexIO back;
  qx::TQXMemoryStream in(out.Bytes().data(), out.Bytes().size());
  EXPECT_EQ(back.LoadFromStreamTIFF(in), 2);
  EXPECT_EQ(back.GetQXBitmap()->GetWidth(), 20);
  // The source image is solid red, so a pixel from the decoded page has red 255.
  EXPECT_EQ(back.GetQXBitmap()->GetPixels(3, 3).r, 255);
  std::remove(path.c_str());
}
