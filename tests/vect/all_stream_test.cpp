// The "all" stream: the view's layers and the objects together, with the
// objects' user texts, both ways, and as file format 27.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/stream.h"
#include "io/file_formats.h"
#include "io/quorvex_io.h"
#include "vect/all_stream.h"
#include "vect/quorvex_vect.h"
#include "vect_test_util.h"
#include "view/layers_stream.h"

namespace {

// A user-data block as the demo attaches it: two short texts in 512 bytes.
void AttachTexts(TQuorvexVect& v, int32_t h, const std::string& a, const std::string& b) {
  // calloc zeroes all 512 bytes, so each text ends in a zero as long as it is shorter than 256
  // bytes; b starts at byte 256.
  auto* block = static_cast<uint8_t*>(std::calloc(512, 1));
  std::memcpy(block, a.data(), a.size());
  std::memcpy(block + 256, b.data(), b.size());
  v.SetObjUserData(h, block);
  v.SetObjUserDataLength(h, 512);
}

// Reads the zero-ended text starting at offset, after checking the block has the 512 bytes
// AttachTexts gives it.
std::string TextAt(TQuorvexVect& v, int32_t h, int offset) {
  EXPECT_EQ(v.GetObjUserDataLength(h), 512);
  return std::string(static_cast<const char*>(v.GetObjUserData(h)) + offset);
}

// Fills a view with a 30 x 20 bitmap, a shape layer and a text layer (indexes 1 and 2, three
// layers in all, as ExpectPopulated checks), user data on layer 1, and two objects with user
// texts, the text object moved to layer 1.
void Populate(TQuorvexVect& v) {
  auto img = MakeBitmap(30, 20, 4);
  v.GetBitmap()->Assign(*img);
  v.LayersAddEx(qxlkShape, 2, 3, 10, 8);
  v.LayersAddEx(qxlkText, 5, 5, 20, 10);
  static_cast<TQXTextLayer*>(v.Layer(2))->fText = u"layer text";
  v.Layer(1)->UserData = {1, 2, 3};
  const int32_t box = v.AddNewObject(qxkBOX, qx::TRect{1, 1, 12, 9}, clRed, false);
  AttachTexts(v, box, "first", "box texts");
  const int32_t text = v.AddNewObject(qxkTEXT, qx::TRect{3, 4, 25, 14}, clBlue, false);
  v.SetObjText(text, u"hello");
  v.SetObjLayer(text, 1);
  AttachTexts(v, text, "second", "on layer 1");
}

// Gives the layers alone as bytes, so a failed load can be checked to leave them unchanged.
std::vector<uint8_t> LayersOf(TQuorvexVect& v) {
  qx::TQXMemoryStream s;
  EXPECT_TRUE(v.LayersSaveToStream(s, kQXLayersPlainRaw));
  return s.TakeBytes();
}

std::vector<uint8_t> ObjectsOf(TQuorvexVect& v) {
  qx::TQXMemoryStream s;
  v.SaveToStreamQXV(s, -3);
  return s.TakeBytes();
}

// Writes the combined stream, with zlib-compressed layers unless told otherwise.
std::vector<uint8_t> SaveAll(TQuorvexVect& v, int compression = kQXLayersZlibRaw) {
  qx::TQXMemoryStream s;
  v.SaveToStreamAll(s, compression);
  return s.TakeBytes();
}

// Checks everything Populate set, objects in index order. The bitmap is compared on the first 90
// bytes of each of its 20 rows against a freshly made MakeBitmap(30, 20, 4).
void ExpectPopulated(TQuorvexVect& v) {
  ASSERT_EQ(v.LayersCount(), 3);
  EXPECT_EQ(v.Layer(1)->GetKind(), qxlkShape);
  EXPECT_EQ(v.Layer(1)->UserData, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(static_cast<TQXTextLayer*>(v.Layer(2))->fText, u"layer text");
  ASSERT_EQ(v.GetObjectsCount(), 2);
  const int32_t box = v.GetObjFromIndex(0), text = v.GetObjFromIndex(1);
  EXPECT_EQ(v.GetObjKind(box), qxkBOX);
  EXPECT_EQ(TextAt(v, box, 0), "first");
  EXPECT_EQ(TextAt(v, box, 256), "box texts");
  EXPECT_EQ(v.GetObjText(text), u"hello");
  EXPECT_EQ(v.GetObjLayer(text), 1);
  EXPECT_EQ(TextAt(v, text, 0), "second");
  EXPECT_EQ(TextAt(v, text, 256), "on layer 1");
  auto img = MakeBitmap(30, 20, 4);
  TQXBitmap* b = v.GetBitmap();
  ASSERT_EQ(b->GetWidth(), 30);
  for (int y = 0; y < 20; ++y) ASSERT_EQ(0, std::memcmp(b->GetScanLine(y), img->GetScanLine(y), 90)) << y;
}

}  // namespace

TEST(AllStream, LayersAndObjectsWithTheirTextsComeBack) {
  TQuorvexVect src;
  Populate(src);
  const auto bytes = SaveAll(src);
  // The position in front points at the objects stream.
  const uint32_t at = qx::LoadLE32(bytes.data());
  // The stream begins with the 4-byte little-endian offset of the objects stream, which starts
  // with "QXV". The layers stream follows at byte 4 and starts with "QUORVEXLAYERS".
  ASSERT_LT(at, bytes.size());
  EXPECT_EQ(std::string(bytes.begin() + at, bytes.begin() + at + 3), "QXV");
  EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 17), "QUORVEXLAYERS");

  // dst already holds three boxes and three line layers, so the checks below show that loading
  // replaces them instead of appending.
  TQuorvexVect dst;
  AddBoxes(dst, 3);
  dst.LayersAddEx(qxlkLine, 0, 0, 4, 4);
  dst.LayersAddEx(qxlkLine, 0, 0, 4, 4);
  dst.LayersAddEx(qxlkLine, 0, 0, 4, 4);
  qx::TQXMemoryStream s(bytes.data(), bytes.size());
  // QXVIsAllStream must recognise the stream and leave the position at 0 for the load that
  // follows.
  EXPECT_TRUE(QXVIsAllStream(s));
  EXPECT_EQ(s.Position(), 0);
  ASSERT_TRUE(dst.LoadFromStreamAll(s)) << dst.GetObjectsError();
  ExpectPopulated(dst);
  // Saving the loaded view again must give the very same bytes.
  EXPECT_EQ(SaveAll(dst), bytes);
}

// A stream damaged in its layers, its objects or the position between them
// leaves both the layers and the objects as they were.
TEST(AllStream, DamageAnywhereChangesNothing) {
  TQuorvexVect src;
  Populate(src);
  const auto bytes = SaveAll(src, kQXLayersPlainRaw);
  const uint32_t at = qx::LoadLE32(bytes.data());
  TQuorvexVect dst;
  AddBoxes(dst, 2);
  dst.LayersAddEx(qxlkLine, 0, 0, 4, 4);
  const auto layers = LayersOf(dst);
  const auto objects = ObjectsOf(dst);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // Cuts at 2 bytes (inside the offset), at 60, just before the objects start, 10 bytes past it,
  // and one byte short of the end.
  for (size_t n : {size_t(2), size_t(60), size_t(at) - 1, size_t(at) + 10, bytes.size() - 1})
    cases.push_back({"cut", std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n))});
  auto pos = bytes;
  // Each case takes a copy of pos, so the same buffer can then get a second bad offset.
  qx::StoreLE32(pos.data(), uint32_t(bytes.size() + 5));
  cases.push_back({"position past the end", pos});
  qx::StoreLE32(pos.data(), 0);
  cases.push_back({"position zero", pos});
  auto obj = bytes;
  obj[at + 3] = 200;  // objects version
  cases.push_back({"objects of an unknown version", obj});
  // Each damaged stream must fail with an error message and leave dst's layers and objects
  // byte-for-byte as saved before, so no load changes only one half.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bytes.size()));
    qx::TQXMemoryStream s(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(dst.LoadFromStreamAll(s));
    EXPECT_FALSE(dst.GetObjectsError().empty());
    EXPECT_EQ(LayersOf(dst), layers);
    EXPECT_EQ(ObjectsOf(dst), objects);
  }
}

// Format 27 through the front end: written by the layer, found by content,
// read back into a layer or, for a lone front end, drawn into one picture.
TEST(AllFile, ThroughTheFrontEnd) {
  // mkdtemp replaces XXXXXX with a unique name and creates the directory.
  char dir[] = "/tmp/qx_allXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/doc.dat";
  TQuorvexVect src;
  Populate(src);
  ASSERT_TRUE(src.IO().SaveToFile(file, ioALL)) << src.IO().LastError();
  {
    qx::TQXFileStream f;
    ASSERT_TRUE(f.Open(file, qx::TQXFileMode::Read));
    // Only the all-format probe accepts the file; the layers and QXV probes must reject it, even
    // though a layers stream sits right after the offset.
    EXPECT_TRUE(QXFindFileFormat(ioALL)->TryFunction(f));
    EXPECT_FALSE(QXFindFileFormat(ioLayers)->TryFunction(f));
    EXPECT_FALSE(QXFindFileFormat(ioQXV)->TryFunction(f));
  }
  TQuorvexVect dst;
  // LoadFromFile finds the format from the content and records ioALL as the file type.
  ASSERT_TRUE(dst.IO().LoadFromFile(file)) << dst.IO().LastError();
  EXPECT_EQ(dst.IO().Params().FileType, ioALL);
  ExpectPopulated(dst);

  TQuorvexVect other;
  ASSERT_TRUE(other.LoadFromFileAll(file)) << other.GetObjectsError();
  ExpectPopulated(other);
  EXPECT_EQ(other.IO().Params().FileType, ioALL);

  TQuorvexIO lone;
  // A lone TQuorvexIO, with no view to hold layers, loads the file as one picture as wide as the
  // widest layer and as tall as the tallest.
  ASSERT_TRUE(lone.LoadFromFile(file)) << lone.LastError();
  EXPECT_EQ(lone.GetQXBitmap()->GetWidth(), src.MaxLayerWidth());
  EXPECT_EQ(lone.GetQXBitmap()->GetHeight(), src.MaxLayerHeight());
  // The file goes first, so the now-empty directory can be removed.
  std::remove(file.c_str());
  rmdir(dir);
}
