// Damaged files never load as a silent wrong picture: a page the file cannot
// hold fails before anything its size is allocated, a tag that defines the
// pixels must be there in full, and a page decoded only in part is reported
// as damaged to whoever loads it.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/stream.h"
#include "io/quorvex_io.h"
#include "tests/io/tiff/damaged_files.h"
#include "tests/io/tiff/tiff_decode_test_util.h"

using qxtest::BuildTiff;
using qxtest::DecodeTiff;
using qxtest::JpegOf;
using qxtest::PatchEntry;
using qxtest::Ramp8;
using qxtest::TPage;

namespace {

TEST(TiffDamaged, EveryDamagedFileFailsWithItsReason) {
  for (const auto& f : qxtest::DamagedFiles()) {
    SCOPED_TRACE(f.Name);
    auto d = DecodeTiff(f.Bytes, true);
    EXPECT_FALSE(d->Ok);
    EXPECT_NE(d->Reason.find(f.Reason), std::string::npos) << d->Reason;
    // No pixels of a failed page are kept.
    EXPECT_EQ(d->Bitmap.GetWidth(), 0);
    // The front end says the same, and its bitmap and parameters stay as
    // they were.
    TQuorvexIO io;
    io.Params().NativePixelFormat = true;
    qx::TQXMemoryStream s(f.Bytes.data(), f.Bytes.size());
    EXPECT_EQ(io.LoadFromStreamTIFF(s), -1);
    EXPECT_NE(io.LastError().find(f.Reason), std::string::npos) << io.LastError();
    EXPECT_FALSE(io.LastLoadDamaged());
    EXPECT_EQ(io.GetQXBitmap()->GetWidth(), 0);
  }
}

TEST(TiffDamaged, PagesTheFileHoldsStillLoad) {
  {
    // A StripByteCounts smaller than the strip is raised to its size when
    // the file has the bytes.
    TPage p;
    p.Width = p.Height = 8;
    p.Blocks = {Ramp8(64)};
    p.Add(279, 4, {10});
    auto d = DecodeTiff(BuildTiff(p), true);
    ASSERT_TRUE(d->Ok) << d->Reason;
    EXPECT_FALSE(d->Damaged);
    EXPECT_EQ(static_cast<uint8_t*>(d->Bitmap.GetScanLine(7))[7], Ramp8(64)[63]);
  }
  {
    // The colour map cut by the end is refused; the same map whole loads.
    std::vector<uint8_t> whole = qxtest::PaletteWithMapPastTheEnd(0);
    auto d = DecodeTiff(whole, true);
    ASSERT_TRUE(d->Ok) << d->Reason;
    EXPECT_EQ(d->Bitmap.GetPalette(200).r, uint8_t((200 * 85) >> 8));
    EXPECT_EQ(d->Bitmap.GetPalette(200).g, uint8_t((456 * 85) >> 8));
  }
  {
    // Damaged metadata is dropped and the page still loads: an ICC profile
    // and an XMP packet whose values run past the end.
    TPage p;
    p.Width = p.Height = 4;
    p.Blocks = {Ramp8(16)};
    p.AddBytes(34675, 7, std::vector<uint8_t>(300, 7));
    p.AddBytes(700, 1, std::vector<uint8_t>(200, 'x'));
    p.AddBytes(33723, 7, std::vector<uint8_t>(100, 0x1C));
    p.Add(34665, 4, {0});  // the Exif directory
    std::vector<uint8_t> f = BuildTiff(p);
    PatchEntry(f, 34675, uint32_t(f.size()) - 100);
    PatchEntry(f, 700, uint32_t(f.size()) + 8);
    PatchEntry(f, 33723, uint32_t(f.size()) - 50);
    PatchEntry(f, 34665, uint32_t(f.size()) + 1000);
    auto d = DecodeTiff(f, true);
    ASSERT_TRUE(d->Ok) << d->Reason;
    EXPECT_FALSE(d->Damaged);
    EXPECT_TRUE(d->Params.InputICCProfile().Raw.empty());
    EXPECT_TRUE(d->Params.XMP_Info.empty());
    EXPECT_TRUE(d->Params.IPTC_Data.empty());
    EXPECT_FALSE(d->Params.EXIF_HasEXIFData);
  }
}

// A page whose blocks decode to fewer rows than it has is shown as far as it
// goes, but the load reports it damaged, never as a plain success.
TEST(TiffDamaged, PageDecodedOnlyInPartIsReportedDamaged) {
  TPage p;  // 8 x 8 JPEG images in the 16 x 16 tiles of a 20 x 12 page
  p.Width = 20;
  p.Height = 12;
  p.Samples = 3;
  p.Photometric = 6;
  p.Compression = 7;
  p.TileWidth = p.TileLength = 16;
  p.Blocks = {JpegOf(8, 8), JpegOf(8, 8)};
  const std::vector<uint8_t> file = BuildTiff(p);
  auto d = DecodeTiff(file);
  EXPECT_TRUE(d->Ok);
  EXPECT_TRUE(d->Damaged);
  EXPECT_NE(d->Reason.find("rows of the page, from row 8 on, hold no data"), std::string::npos) << d->Reason;

  TQuorvexIO io;
  qx::TQXMemoryStream s(file.data(), file.size());
  EXPECT_EQ(io.LoadFromStreamTIFF(s), -1);
  EXPECT_TRUE(io.GetAborting());
  EXPECT_TRUE(io.LastLoadDamaged());
  EXPECT_EQ(io.LastError(), d->Reason);
  // What could be decoded is there to be shown.
  EXPECT_EQ(io.GetQXBitmap()->GetWidth(), 20);
  EXPECT_EQ(io.GetQXBitmap()->GetHeight(), 12);
  // The next load starts afresh.
  const std::vector<uint8_t> good = BuildTiff([] {
    TPage g;
    g.Width = g.Height = 2;
    g.Blocks = {Ramp8(4)};
    return g;
  }());
  qx::TQXMemoryStream s2(good.data(), good.size());
  EXPECT_EQ(io.LoadFromStreamTIFF(s2), 1);
  EXPECT_FALSE(io.LastLoadDamaged());
  EXPECT_EQ(io.LastError(), "");
}

}  // namespace
