// Objects in and out of a layer: what the load checks before it changes
// anything (bitmap indexes, plug-in classes), what it keeps (shared slots,
// appended slots, records of no kind, plug-in data, user data bytes), how
// often it repaints, and the objects file through the front end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/qx_exception.h"
#include "core/stream.h"
#include "io/quorvex_io.h"
#include "vect/objects_stream.h"
#include "vect/quorvex_vect.h"
#include "vect_test_util.h"

namespace {

// With the default -3, every object is written, as the round trips below show. A single handle
// writes that object alone, and -2 throws.
std::vector<uint8_t> Save(TQuorvexVect& v, int32_t hobj = -3) {
  qx::TQXMemoryStream s;
  v.SaveToStreamQXV(s, hobj);
  return s.TakeBytes();
}

// With append false, the loaded objects replace the layer's on success. With append true, they
// follow the existing ones.
bool Load(TQuorvexVect& v, const std::vector<uint8_t>& bytes, bool append = false) {
  qx::TQXMemoryStream s(bytes.data(), bytes.size());
  return v.LoadFromStreamQXV(s, append);
}

// The process id keeps concurrent runs from sharing files.
std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "qxpersist_" + std::to_string(getpid()) + "_" + name;
}

// Copies the bytes into a malloc'd block and hands it to the layer. The test never frees that
// block.
void AttachUserData(TQuorvexVect& v, int32_t h, const std::vector<uint8_t>& bytes) {
  void* block = std::malloc(bytes.size());
  std::memcpy(block, bytes.data(), bytes.size());
  v.SetObjUserData(h, block);
  v.SetObjUserDataLength(h, int32_t(bytes.size()));
}

// A null block reads as empty, whatever length is stored.
std::vector<uint8_t> UserDataOf(TQuorvexVect& v, int32_t h) {
  const auto* p = static_cast<const uint8_t*>(v.GetObjUserData(h));
  return p ? std::vector<uint8_t>(p, p + v.GetObjUserDataLength(h)) : std::vector<uint8_t>();
}

// A stream with the given slots (PNG bytes, empty = count 0) and records.
std::vector<uint8_t> StreamWith(const std::vector<std::vector<uint8_t>>& slots,
                                const std::vector<TQXVStreamRecord>& records) {
  qx::TQXMemoryStream s;
  TQXVStreamWriter w(s);
  w.Begin(1.0, int32_t(slots.size()));
  for (const auto& png : slots) w.WriteSlot(png.empty() ? 0 : 1, png.data(), png.size());
  w.BeginRecords(int32_t(records.size()));
  for (const auto& r : records) w.WriteRecord(r);
  std::string reason;
  EXPECT_TRUE(w.Finish(reason)) << reason;
  return s.TakeBytes();
}

std::vector<uint8_t> PngOf(TQXBitmap& b) {
  TQuorvexIO io(&b);
  qx::TQXMemoryStream s;
  EXPECT_TRUE(io.SaveToStreamPNG(s));
  return s.TakeBytes();
}

// A 20x20 image record at the origin that names slot `slot`.
TQXVStreamRecord ImageRecord(int32_t slot) {
  TQXVStreamRecord r;
  r.Kind = qxkBITMAP;
  r.x2 = r.y2 = 20;
  r.BitmapIndex = slot;
  return r;
}

// The stream has slot 0 empty and slot 1 holding the PNG. Index 1 loads with the bitmap, and -1
// loads with none. Index 0 names the empty slot, 2 lies past the end and -2 lies below -1, so all
// three fail.
TEST(ObjectPersistence, BitmapIndexesMustNameABitmapOfTheStream) {
  auto bmp = MakeBitmap(4, 3, 1);
  const std::vector<uint8_t> png = PngOf(*bmp);
  struct TCase {
    int32_t index;
    bool loads;
  };
  for (const TCase& c : {TCase{1, true}, TCase{-1, true}, TCase{0, false}, TCase{2, false}, TCase{-2, false}}) {
    SCOPED_TRACE(c.index);
    TQuorvexVect v;
    const int32_t keep = v.AddNewObject(qxkBOX, {1, 1, 9, 9}, clRed, false);
    const bool loaded = Load(v, StreamWith({{}, png}, {ImageRecord(c.index)}));
    EXPECT_EQ(loaded, c.loads) << v.GetObjectsError();
    // A rejected load changes nothing: the box added beforehand is still the only object.
    if (!c.loads) {
      EXPECT_NE(v.GetObjectsError().find("names bitmap"), std::string::npos) << v.GetObjectsError();
      ASSERT_EQ(v.GetObjectsCount(), 1);
      EXPECT_EQ(v.GetObjFromIndex(0), keep);
      continue;
    }
    ASSERT_EQ(v.GetObjectsCount(), 1);
    TQXBitmap* b = v.GetObjBitmap(v.GetObjFromIndex(0));
    if (c.index < 0) {
      EXPECT_EQ(b, nullptr);
    } else {
      ASSERT_NE(b, nullptr);
      EXPECT_TRUE(QXBitmapsEqual(*b, *bmp));
    }
  }
}

TEST(ObjectPersistence, SharedSlotsStaySharedAndAppendedSlotsFollowTheExistingOnes) {
  TQuorvexVect src;
  auto a = MakeBitmap(6, 5, 1), b = MakeBitmap(7, 4, 2);
  const int32_t i1 = src.AddNewObject(qxkBITMAP, {0, 0, 10, 10}, clRed, false);
  const int32_t i2 = src.AddNewObject(qxkBITMAP, {20, 0, 30, 10}, clRed, false);
  src.SetObjBitmap(i1, a.get());
  // The same bitmap given twice ends up as one shared entry, as the next line checks by pointer.
  src.SetObjBitmap(i2, a.get());  // shared by content
  ASSERT_EQ(src.GetObjBitmap(i1), src.GetObjBitmap(i2));
  const std::vector<uint8_t> stream = Save(src);

  TQuorvexVect dst;
  const int32_t own = dst.AddNewObject(qxkBITMAP, {0, 0, 5, 5}, clRed, false);
  dst.SetObjBitmap(own, b.get());
  ASSERT_TRUE(Load(dst, stream, true)) << dst.GetObjectsError();
  ASSERT_EQ(dst.GetObjectsCount(), 3);
  const int32_t n1 = dst.GetObjFromIndex(1), n2 = dst.GetObjFromIndex(2);
  EXPECT_TRUE(QXBitmapsEqual(*dst.GetObjBitmap(own), *b));
  EXPECT_TRUE(QXBitmapsEqual(*dst.GetObjBitmap(n1), *a));
  EXPECT_EQ(dst.GetObjBitmap(n1), dst.GetObjBitmap(n2));
  // Both appended objects point at one pool entry, so its count is 2.
  EXPECT_EQ(dst.GetBitmapPool().RefCount(dst.GetObjRecord(n1).BitmapIdx), 2);
  // The template's icon is still there, and the pool holds nothing unused.
  EXPECT_NE(dst.GetObjBitmap(-1), nullptr);
  // Three entries in use: the kept bitmap `b`, the shared `a`, and the template's icon.
  EXPECT_EQ(dst.GetBitmapPool().UsedCount(), 3);
}

// The template's kind is none, so AddNewObject(false) makes such a record:
// it must come back (the old format had it recurse into nested records).
TEST(ObjectPersistence, RecordsOfNoKindRoundTrip) {
  TQuorvexVect v;
  const int32_t h = v.AddNewObject(false);
  ASSERT_EQ(v.GetObjKind(h), qxkNONE);
  AttachUserData(v, h, {1, 2, 3});
  v.AddNewObject(qxkBOX, {1, 2, 3, 4}, clRed, false);
  TQuorvexVect back;
  ASSERT_TRUE(Load(back, Save(v))) << back.GetObjectsError();
  ASSERT_EQ(back.GetObjectsCount(), 2);
  EXPECT_EQ(back.GetObjKind(back.GetObjFromIndex(0)), qxkNONE);
  EXPECT_EQ(UserDataOf(back, back.GetObjFromIndex(0)), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(back.GetObjKind(back.GetObjFromIndex(1)), qxkBOX);
}

TEST(ObjectPersistence, UserDataComesBackInABlockOfItsOwnWithEveryByte) {
  TQuorvexVect v;
  // 512 bytes of a non-repeating pattern, so any dropped or shifted byte shows.
  std::vector<uint8_t> record(512);
  for (size_t k = 0; k < record.size(); ++k) record[k] = uint8_t(k * 13 + 5);
  const int32_t h = v.AddNewObject(qxkELLIPSE, {5, 5, 50, 40}, clRed, false);
  AttachUserData(v, h, record);
  const int32_t none = v.AddNewObject(qxkLINE, {5, 5, 50, 40}, clRed, false);
  // A length without a block writes nothing (it used to read from null).
  v.SetObjUserDataLength(none, 16);
  const std::vector<uint8_t> s = Save(v);
  v.SetObjUserDataLength(none, 0);
  TQuorvexVect back;
  ASSERT_TRUE(Load(back, s));
  const int32_t bh = back.GetObjFromIndex(0);
  EXPECT_EQ(UserDataOf(back, bh), record);
  // The loaded bytes sit in a new block, not the source's.
  EXPECT_NE(back.GetObjUserData(bh), v.GetObjUserData(h));
  EXPECT_EQ(back.GetObjUserData(back.GetObjFromIndex(1)), nullptr);
  EXPECT_EQ(back.GetObjUserDataLength(back.GetObjFromIndex(1)), 0);
}

// Stores its data as a one-byte count followed by the bytes. LoadFromStream fails when either read
// comes up short.
class TDotPlugin : public TQXExtendedObject {
 public:
  using TQXExtendedObject::TQXExtendedObject;
  std::vector<uint8_t> Data = {1, 2, 3};
  void SaveToStream(qx::TQXStream& s) override {
    const uint8_t n = uint8_t(Data.size());
    s.WriteExact(&n, 1);
    s.WriteExact(Data.data(), Data.size());
  }
  bool LoadFromStream(qx::TQXStream& s) override {
    uint8_t n = 0;
    if (!s.ReadExact(&n, 1)) return false;
    Data.resize(n);
    return s.ReadExact(Data.data(), n);
  }
};

TEST(ObjectPersistence, PluginObjectsNeedTheirClass) {
  // Registers a factory by class name, and the factory receives the layer as parent.
  QXRegisterExtendedObject("TDot", [](TQuorvexVect* p) { return std::make_unique<TDotPlugin>(p); });
  TQuorvexVect v;
  // The template is set up to put a TDot, so the next AddNewObject makes one. Its kind is then set
  // back to box.
  v.SetExtendedObjectToPut("TDot");
  v.SetObjKind(-1, qxkEXTENDED);
  const int32_t h = v.AddNewObject(false);
  v.SetObjKind(-1, qxkBOX);
  ASSERT_NE(v.GetObjExtendedObject(h), nullptr);
  // Changed from the default {1, 2, 3}, so the round trip must carry the saved bytes.
  static_cast<TDotPlugin*>(v.GetObjExtendedObject(h))->Data = {9, 8, 7, 6};
  v.AddNewObject(qxkBOX, {2, 2, 8, 8}, clRed, false);
  const std::vector<uint8_t> s = Save(v);

  TQuorvexVect back;
  ASSERT_TRUE(Load(back, s)) << back.GetObjectsError();
  ASSERT_EQ(back.GetObjectsCount(), 2);
  auto* p = dynamic_cast<TDotPlugin*>(back.GetObjExtendedObject(back.GetObjFromIndex(0)));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Data, (std::vector<uint8_t>{9, 8, 7, 6}));
  // The loaded plug-in is tied to the loading layer and to its object's handle.
  EXPECT_EQ(p->GetParent(), &back);
  EXPECT_EQ(p->GetHOBJ(), back.GetObjFromIndex(0));
  EXPECT_EQ(back.GetObjKind(back.GetObjFromIndex(1)), qxkBOX);

  // Without the class the data cannot be skipped: the load fails whole.
  QXRegisterExtendedObject("TDot", nullptr);
  TQuorvexVect none;
  none.AddNewObject(qxkLINE, {0, 0, 4, 4}, clRed, false);
  EXPECT_FALSE(Load(none, s));
  EXPECT_NE(none.GetObjectsError().find("unknown class \"TDot\""), std::string::npos) << none.GetObjectsError();
  EXPECT_EQ(none.GetObjectsCount(), 1);
}

// Counts the updates during a load of n objects. One or two for 3 objects, and the same for 200,
// shows the count does not grow with the objects.
TEST(ObjectPersistence, ALoadRepaintsOnceWhateverTheNumberOfObjects) {
  auto repaintsFor = [](int n) {
    TQuorvexVect src;
    for (int i = 0; i < n; ++i) {
      const int32_t h = src.AddNewObject(qxkBOX, {i, i, i + 9, i + 9}, clRed, false);
      AttachUserData(src, h, {uint8_t(i), 1, 2});
    }
    const std::vector<uint8_t> s = Save(src);
    TCountingVect v;
    v.AddNewObject(qxkLINE, {0, 0, 4, 4}, clRed, false);
    v.updates = 0;
    EXPECT_TRUE(Load(v, s));
    EXPECT_EQ(v.GetObjectsCount(), n);
    return v.updates;
  };
  const int few = repaintsFor(3);
  EXPECT_GE(few, 1);
  EXPECT_LE(few, 2);
  EXPECT_EQ(repaintsFor(200), few);
}

TEST(ObjectPersistence, SingleObjectSaveKeepsEveryUsedSlot) {
  TQuorvexVect v;
  // Two different bitmaps, so the file must keep the slot that i2 uses and not just the first one.
  auto a = MakeBitmap(5, 5, 3), b = MakeBitmap(6, 6, 4);
  const int32_t i1 = v.AddNewObject(qxkBITMAP, {0, 0, 10, 10}, clRed, false);
  const int32_t i2 = v.AddNewObject(qxkBITMAP, {0, 0, 10, 10}, clRed, false);
  v.SetObjBitmap(i1, a.get());
  v.SetObjBitmap(i2, b.get());
  TQuorvexVect back;
  ASSERT_TRUE(Load(back, Save(v, i2))) << back.GetObjectsError();
  ASSERT_EQ(back.GetObjectsCount(), 1);
  EXPECT_TRUE(QXBitmapsEqual(*back.GetObjBitmap(back.GetObjFromIndex(0)), *b));
  // Handle -2 is refused on save by throwing.
  EXPECT_THROW(Save(v, -2), EQXException);
}

TEST(ObjectsFile, FilesAndTheFrontEnd) {
  const std::string file = TempPath("objects.qxv");
  TQuorvexVect v;
  v.GetBitmap()->Allocate(300, 200, clWhite);
  v.AddNewObject(qxkBOX, {10, 20, 119, 79}, clRed, false);
  v.SaveToFileQXV(file, -3);
  // An empty path writes nothing.
  v.SaveToFileQXV("", -3);  // nothing

  // Into a layer's own front end: the objects, and a transparent white page
  // as large as they reach.
  TQuorvexVect into;
  ASSERT_TRUE(into.IO().LoadFromFile(file)) << into.IO().LastError();
  EXPECT_EQ(into.GetObjectsCount(), 1);
  // The box reaches 119 right and 79 bottom, so the page is 119 + 1 = 120 wide and 80 tall.
  EXPECT_EQ(into.GetBitmap()->GetWidth(), 120);
  EXPECT_EQ(into.GetBitmap()->GetHeight(), 80);
  ASSERT_TRUE(into.GetBitmap()->HasAlphaChannel());
  // A pixel left of the box at row 40 is fully transparent.
  EXPECT_EQ(*static_cast<uint8_t*>(into.GetBitmap()->GetAlphaChannelOpt()->GetScanLine(40)), 0);
  EXPECT_EQ(into.IO().Params().FileType, ioQXV);

  // Anywhere else: the objects drawn on white.
  TQuorvexIO plain;
  ASSERT_TRUE(plain.LoadFromFile(file)) << plain.LastError();
  TQXBitmap* page = plain.GetQXBitmap();
  ASSERT_EQ(page->GetWidth(), 120);
  // Row 50 crosses the box's left edge at x = 10, so a low green value near it means red was
  // drawn.
  const auto* row = static_cast<const TRGB*>(page->GetScanLine(50));
  int edgeGreen = 255;  // the box's left edge is red
  for (int x = 8; x <= 12; ++x) edgeGreen = std::min<int>(edgeGreen, row[x].g);
  EXPECT_LT(edgeGreen, 100);
  EXPECT_EQ(row[60].g, 255);  // inside: white

  // The layer's entries.
  TQuorvexVect q;
  // An empty path and a missing file both fail.
  EXPECT_FALSE(q.LoadFromFileQXV("", false));
  EXPECT_FALSE(q.LoadFromFileQXV(TempPath("missing.qxv"), false));
  ASSERT_TRUE(q.LoadFromFileQXV(file, false));
  EXPECT_EQ(q.GetObjectsCount(), 1);
  EXPECT_EQ(q.IO().Params().FileName, file);
  EXPECT_EQ(q.IO().Params().FileType, ioQXV);

  // Saved through the front end by extension.
  const std::string viaIO = TempPath("via_io.qxv");
  // The format is chosen from the .qxv extension.
  ASSERT_TRUE(q.IO().SaveToFile(viaIO)) << q.IO().LastError();
  TQuorvexVect r;
  ASSERT_TRUE(r.LoadFromFileQXV(viaIO, false));
  EXPECT_EQ(r.GetObjRect(r.GetObjFromIndex(0)), (qx::TRect{10, 20, 119, 79}));
  std::remove(file.c_str());
  std::remove(viaIO.c_str());
}

// Objects that reach a million pixels out would ask for terabytes of page.
TEST(ObjectsFile, FarObjectsMakeNoPage) {
  const std::string file = TempPath("far.qxv");
  TQuorvexVect v;
  v.AddNewObject(qxkBOX, {1000000, 1000000, 1000010, 1000010}, clRed, false);
  v.SaveToFileQXV(file, -3);
  TQuorvexIO plain;
  // The load reports a page size limit instead of allocating.
  EXPECT_FALSE(plain.LoadFromFile(file));
  EXPECT_NE(plain.LastError().find("more than a page may have"), std::string::npos) << plain.LastError();
  TQuorvexVect into;
  into.GetBitmap()->Allocate(10, 10, clWhite);
  EXPECT_FALSE(into.IO().LoadFromFile(file));
  // The failed load leaves both the objects and the 10x10 page unchanged.
  EXPECT_EQ(into.GetObjectsCount(), 0);
  EXPECT_EQ(into.GetBitmap()->GetWidth(), 10);
  std::remove(file.c_str());
}

}  // namespace
