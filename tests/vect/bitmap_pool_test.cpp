// The bitmap pool: reference counts across sharing, copying and removal,
// equality by content, copy on write and packing.
#include <gtest/gtest.h>

#include "core/stream.h"
#include "io/quorvex_io.h"
#include "vect_test_util.h"

namespace {

class BitmapPool : public ::testing::Test {
 protected:
  void SetUp() override {
    v.SetObjKind(-1, qxkBITMAP);
    tmplSlot = v.GetObjRecord(-1).BitmapIdx;
  }
  int32_t Slot(int32_t h) { return v.GetObjRecord(h).BitmapIdx; }
  int32_t Refs(int32_t h) { return v.GetBitmapPool().RefCount(Slot(h)); }

  TCountingVect v;
  int32_t tmplSlot = -1;
};

TEST_F(BitmapPool, ImageObjectsShareTheTemplateBitmap) {
  int32_t a = v.AddNewObject(false);
  int32_t b = v.AddNewObject(false);
  EXPECT_EQ(Slot(a), tmplSlot);
  EXPECT_EQ(Slot(b), tmplSlot);
  EXPECT_EQ(v.GetBitmapPool().RefCount(tmplSlot), 3);
  v.RemoveObject(a);
  EXPECT_EQ(v.GetBitmapPool().RefCount(tmplSlot), 2);
  // Not an image kind: no bitmap taken.
  v.SetObjKind(-1, qxkBOX);
  int32_t c = v.AddNewObject(false);
  EXPECT_EQ(Slot(c), -1);
  EXPECT_EQ(v.GetBitmapPool().RefCount(tmplSlot), 2);
}

TEST_F(BitmapPool, EqualContentSharesOneSlot) {
  auto b1 = MakeBitmap(32, 20, 1);
  auto b1again = MakeBitmap(32, 20, 1);
  auto b2 = MakeBitmap(32, 20, 2);
  int32_t x = v.AddNewObject(false), y = v.AddNewObject(false), z = v.AddNewObject(false);
  v.SetObjBitmap(x, b1.get());
  v.SetObjBitmap(y, b1again.get());
  v.SetObjBitmap(z, b2.get());
  EXPECT_EQ(Slot(x), Slot(y));
  EXPECT_NE(Slot(x), Slot(z));
  EXPECT_EQ(Refs(x), 2);
  EXPECT_NE(v.GetObjBitmap(x), b1.get());  // the caller keeps its bitmap
  EXPECT_EQ(v.GetBitmapPool().RefCount(tmplSlot), 1);
  // Removing one keeps the bitmap for the other.
  const int32_t shared = Slot(x);
  v.RemoveObject(x);
  EXPECT_EQ(v.GetBitmapPool().RefCount(shared), 1);
  ASSERT_NE(v.GetObjBitmap(y), nullptr);
  EXPECT_TRUE(QXBitmapsEqual(*v.GetObjBitmap(y), *b1));
  v.RemoveObject(y);
  EXPECT_EQ(v.GetBitmapPool().Get(shared), nullptr);
  // The freed slot is reused before the pool grows.
  const int32_t count = v.GetBitmapPool().Count();
  int32_t w = v.AddNewObject(false);
  auto b3 = MakeBitmap(5, 5, 3);
  v.SetObjBitmap(w, b3.get());
  EXPECT_EQ(Slot(w), shared);
  EXPECT_EQ(v.GetBitmapPool().Count(), count);
}

TEST_F(BitmapPool, WithoutSharingEachObjectOwnsACopy) {
  v.SetShareBitmaps(false);
  auto b = MakeBitmap(8, 8, 1);
  int32_t x = v.AddNewObject(false), y = v.AddNewObject(false);
  EXPECT_NE(Slot(x), tmplSlot);  // attach by index copies
  v.SetObjBitmap(x, b.get());
  v.SetObjBitmap(y, b.get());
  EXPECT_NE(Slot(x), Slot(y));
  EXPECT_EQ(Refs(x), 1);
  EXPECT_EQ(Refs(y), 1);
}

TEST_F(BitmapPool, EqualityCoversFormatPaletteAlphaAndIgnoresPadding) {
  // Same bytes, different meaning: gray and palette images do not share.
  TQXBitmap gray(6, 3, qx8g), pal(6, 3, qx8p);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) {
      gray.SetPixels_qx8(x, y, uint8_t(x + y));
      pal.SetPixels_qx8(x, y, uint8_t(x + y));
    }
  EXPECT_FALSE(QXBitmapsEqual(gray, pal));
  // Palettes take part.
  TQXBitmap pal2(6, 3, qx8p);
  pal2.AssignEx(pal, false);
  EXPECT_TRUE(QXBitmapsEqual(pal, pal2));
  pal2.SetPalette(3, CreateRGB(1, 2, 3));
  EXPECT_FALSE(QXBitmapsEqual(pal, pal2));
  // Row padding (6 gray pixels in 8-byte rows) is not content.
  TQXBitmap g2(6, 3, qx8g);
  g2.AssignEx(gray, false);
  for (int y = 0; y < 3; ++y) static_cast<uint8_t*>(g2.GetScanLine(y))[7] ^= 0xFF;
  EXPECT_TRUE(QXBitmapsEqual(gray, g2));
  EXPECT_EQ(QXBitmapContentHash(gray), QXBitmapContentHash(g2));
  // An alpha channel, and its bytes, take part.
  g2.GetAlphaChannel();
  EXPECT_FALSE(QXBitmapsEqual(gray, g2));
  gray.GetAlphaChannel();
  EXPECT_TRUE(QXBitmapsEqual(gray, g2));
  g2.SetAlpha(1, 1, 7);
  EXPECT_FALSE(QXBitmapsEqual(gray, g2));
}

TEST_F(BitmapPool, AlphaSetterCopiesOnWrite) {
  auto b = MakeBitmap(4, 4, 1);
  int32_t x = v.AddNewObject(false), y = v.AddNewObject(false);
  v.SetObjBitmap(x, b.get());
  v.SetObjBitmap(y, b.get());
  ASSERT_EQ(Slot(x), Slot(y));
  TQXBitmap alpha(4, 4, qx8g);
  alpha.Fill(10.0);
  v.updates = 0;
  v.SetObjBitmapAlpha(x, &alpha);
  EXPECT_EQ(v.updates, 1);
  EXPECT_NE(Slot(x), Slot(y));
  EXPECT_EQ(Refs(x), 1);
  EXPECT_EQ(Refs(y), 1);
  EXPECT_EQ(v.GetObjBitmap(x)->GetAlpha(2, 2), 10);
  EXPECT_FALSE(v.GetObjBitmap(y)->HasAlphaChannel());
  // The changed bitmap is found by content again.
  auto withAlpha = std::make_unique<TQXBitmap>(*v.GetObjBitmap(x));
  int32_t z = v.AddNewObject(false);
  v.SetObjBitmap(z, withAlpha.get());
  EXPECT_EQ(Slot(z), Slot(x));
  // Single user: changed in place.
  const int32_t before = Slot(y);
  v.SetObjBitmapAlpha(y, &alpha);
  EXPECT_EQ(Slot(y), before);
  v.SetObjBitmapAlpha(y, nullptr);
  EXPECT_FALSE(v.GetObjBitmap(y)->HasAlphaChannel());
  // t shares the template's bitmap: the template's new channel does not
  // reach t, and a template setter does not repaint.
  int32_t t = v.AddNewObject(false);
  v.updates = 0;
  v.SetObjBitmapAlpha(-1, &alpha);
  EXPECT_EQ(v.updates, 0);
  EXPECT_FALSE(v.GetObjBitmap(t)->HasAlphaChannel());
  EXPECT_TRUE(v.GetObjBitmap(-1)->HasAlphaChannel());
}

TEST_F(BitmapPool, SettingAnObjectsOwnBitmapKeepsIt) {
  auto b = MakeBitmap(4, 4, 1);
  int32_t x = v.AddNewObject(false);
  v.SetObjBitmap(x, b.get());
  for (bool share : {true, false}) {
    v.SetShareBitmaps(share);
    v.SetObjBitmap(x, v.GetObjBitmap(x));
    ASSERT_NE(v.GetObjBitmap(x), nullptr);
    EXPECT_TRUE(QXBitmapsEqual(*v.GetObjBitmap(x), *b));
    EXPECT_EQ(Refs(x), 1);
  }
}

TEST_F(BitmapPool, PackRenumbers) {
  std::vector<int32_t> hs;
  for (int i = 0; i < 6; ++i) {
    hs.push_back(v.AddNewObject(false));
    auto b = MakeBitmap(4, 4, 10 + i);
    v.SetObjBitmap(hs.back(), b.get());
  }
  v.RemoveObject(hs[1]);
  v.RemoveObject(hs[3]);
  v.SetObjBitmap(-1, nullptr);
  v.PackBitmaps();
  EXPECT_EQ(v.GetBitmapPool().Count(), 4);
  for (int i : {0, 2, 4, 5}) {
    SCOPED_TRACE(i);
    auto expected = MakeBitmap(4, 4, 10 + i);
    ASSERT_NE(v.GetObjBitmap(hs[size_t(i)]), nullptr);
    EXPECT_TRUE(QXBitmapsEqual(*v.GetObjBitmap(hs[size_t(i)]), *expected));
  }
  // Sharing still finds the packed slots.
  auto again = MakeBitmap(4, 4, 14);
  int32_t n = v.AddNewObject(false);
  v.SetObjBitmap(n, again.get());
  EXPECT_EQ(Slot(n), Slot(hs[4]));
}

TEST_F(BitmapPool, CopiesAcrossLayersCount) {
  TQuorvexVect dst;
  auto b = MakeBitmap(6, 6, 4);
  int32_t x = v.AddNewObject(false);
  v.SetObjBitmap(x, b.get());
  int32_t c1 = v.CopyObjectTo(x, dst);
  int32_t c2 = v.CopyObjectTo(x, dst);
  EXPECT_EQ(Refs(x), 1);
  EXPECT_EQ(dst.GetObjRecord(c1).BitmapIdx, dst.GetObjRecord(c2).BitmapIdx);
  EXPECT_EQ(dst.GetBitmapPool().RefCount(dst.GetObjRecord(c1).BitmapIdx), 2);
  dst.RemoveObject(c1);
  EXPECT_EQ(dst.GetBitmapPool().RefCount(dst.GetObjRecord(c2).BitmapIdx), 1);
  // A memo with a bitmap carries it too.
  v.SetObjKind(x, qxkMEMO);
  v.SetObjMemoHasBitmap(x, true);
  int32_t c3 = v.CopyObjectTo(x, dst);
  EXPECT_EQ(dst.GetObjRecord(c3).BitmapIdx, dst.GetObjRecord(c2).BitmapIdx);
  v.SetObjMemoHasBitmap(x, false);
  int32_t c4 = v.CopyObjectTo(x, dst);
  EXPECT_EQ(dst.GetObjRecord(c4).BitmapIdx, -1);
}

TEST_F(BitmapPool, BadIndexesAttachNothing) {
  // A record whose index names no pool bitmap (as a damaged stream could
  // give) is added without one.
  TQXVObject rec;
  rec.Kind = qxkBITMAP;
  for (int32_t idx : {-5, 40, 1}) {
    SCOPED_TRACE(idx);
    rec.BitmapIdx = idx;
    int32_t h = v.AddObjectFrom(rec);
    EXPECT_EQ(Slot(h), -1);
  }
  EXPECT_EQ(v.GetBitmapPool().RefCount(tmplSlot), 1);
}

}  // namespace

namespace {

TEST(ObjectBitmapFromFile, LoadsThroughTheFrontEnd) {
  TCountingVect v;
  v.SetObjKind(-1, qxkBITMAP);
  int32_t h = v.AddNewObject(false);
  TQXBitmap* before = v.GetObjBitmap(h);
  // A missing file and bytes that are no image leave the bitmap as it was.
  EXPECT_FALSE(v.SetObjBitmapFromFile(h, "/nonexistent/dir/none.tif"));
  qx::TQXMemoryStream junk(std::vector<uint8_t>(100, 0x5A));
  EXPECT_FALSE(v.SetObjBitmapFromStream(h, junk, 0));
  EXPECT_EQ(v.GetObjBitmap(h), before);
  // A TIFF written by the front end comes back with its pixels.
  auto image = MakeBitmap(12, 9, 5);
  qx::TQXMemoryStream tiff;
  {
    TQuorvexIO io(image.get());
    if (!io.SaveToStreamTIFF(tiff)) GTEST_SKIP() << "the front end has no TIFF writer yet";
  }
  tiff.Seek(0);
  v.updates = 0;
  ASSERT_TRUE(v.SetObjBitmapFromStream(h, tiff, 0));
  EXPECT_EQ(v.updates, 0);
  ASSERT_NE(v.GetObjBitmap(h), nullptr);
  EXPECT_TRUE(QXBitmapsEqual(*v.GetObjBitmap(h), *image));
}

}  // namespace
