// qxtool info on layer files and "all" files, made here with the codecs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "qxtool_run.h"
#include "vect/objects_stream.h"
#include "view/layers_stream.h"

namespace {

// A layers stream of an image layer (5 x 4, zlib raw block) and a named
// text layer.
void WriteLayers(qx::TQXStream& s) {
  // The header's count of 2 matches the two records written below, and its 30 x 40 maximum is the
  // text layer's size, which info reports as "size 30 x 40".
  TQXLayersHeader h;
  h.Count = 2;
  h.MaxLayerWidth = 30;
  h.MaxLayerHeight = 40;
  h.Description = u"two layers";
  ASSERT_TRUE(QXWriteLayersHeader(s, h, nullptr));
  TQXBitmap b(5, 4, qx24RGB);
  // Filling to black gives the image record fixed pixel content.
  b.Fill(0.0);
  TQXLayerRecord image;
  // Kind 0 is reported as "image" and kind 4 as "text" (see the expectations in the tests below).
  image.Kind = 0;
  image.Image = &b;
  // This compression choice is what info reports as "raw, zlib" for layer 0.
  ASSERT_TRUE(QXWriteLayerRecord(s, image, false, kQXLayersZlibRaw));
  TQXLayerRecord text;
  text.Kind = 4;
  text.Width = 30;
  text.Height = 40;
  // A negative X checks that info prints signed offsets, as "(-3, 7)".
  text.X = -3;
  text.Y = 7;
  text.Name = u"caption";
  text.Text = u"hi";
  ASSERT_TRUE(QXWriteLayerRecord(s, text, false, kQXLayersZlibRaw));
}

// The process id is appended so that runs in parallel do not share a file; for example
// "qx_layers_" with pid 1234 becomes "qx_layers_1234".
std::string TempFile(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(getpid()))).string();
}

// Each failing ASSERT returns from this helper early, so a partly written file fails the test
// instead of being read.
void Store(const std::string& path, const qx::TQXMemoryStream& s) {
  qx::TQXFileStream f;
  ASSERT_TRUE(f.Open(path, qx::TQXFileMode::Create));
  ASSERT_TRUE(f.WriteExact(s.Data(), size_t(s.Size())));
  ASSERT_TRUE(f.Close());
}

}  // namespace

TEST(QxtoolLayers, DescribesLayerFiles) {
  qx::TQXMemoryStream s;
  WriteLayers(s);
  const std::string file = TempFile("qx_layers_");
  Store(file, s);
  const auto r = qxtest::Qxtool("info " + file);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("layers file, version 8005, 2 layers"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("size 30 x 40"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("description two layers"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("layer 0: image, 5 x 4 at (0, 0)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("image 5 x 4, raw, zlib"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("layer 1: text, 30 x 40 at (-3, 7), \"caption\""), std::string::npos) << r.out;
  const auto j = qxtest::Qxtool("info " + file + " --json");
  EXPECT_EQ(j.code, 0) << j.err;
  EXPECT_NE(j.out.find("\"format\": \"layers\""), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"kind\": \"text\", \"x\": -3, \"y\": 7, \"width\": 30, \"height\": 40"), std::string::npos)
      << j.out;

  // Cut short, it is refused with the reason.
  std::vector<uint8_t> bytes(s.Data(), s.Data() + s.Size() - 5);
  // Dropping the last 5 bytes damages the final record, so the refusal must name layer 1 and exit
  // with code 1.
  Store(file, qx::TQXMemoryStream(bytes));
  const auto bad = qxtest::Qxtool("info " + file);
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("layer 1"), std::string::npos) << bad.err;
  std::filesystem::remove(file);
}

TEST(QxtoolLayers, DescribesLayersAndObjectsFiles) {
  qx::TQXMemoryStream s;
  // An "all" file starts with an int32 offset to the objects stream. Zero is written first as a
  // placeholder because the offset is known only after the layers are written.
  qx::TQXBinWriter w(s);
  w.I32(0);
  WriteLayers(s);
  const int64_t at = s.Position();
  s.Seek(0);
  // This patches the placeholder with the real offset. For example, if the layers end at byte 200,
  // the first four bytes then hold 200. Seeking back to `at` makes the objects follow the layers.
  w.I32(int32_t(at));
  s.Seek(at);
  TQXVStreamWriter ow(s);
  ow.Begin(1.0, 0);
  ow.BeginRecords(3);
  // Three records are written so that info can report "objects 3".
  for (int i = 0; i < 3; ++i) {
    TQXVStreamRecord rec;
    rec.Kind = 2;
    ow.WriteRecord(rec);
  }
  std::string why;
  ASSERT_TRUE(ow.Finish(why)) << why;
  const std::string file = TempFile("qx_all_");
  Store(file, s);
  const auto r = qxtest::Qxtool("info " + file);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("layers and objects file, version 8005, 2 layers"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("objects 3"), std::string::npos) << r.out;
  const auto j = qxtest::Qxtool("info " + file + " --json");
  EXPECT_NE(j.out.find("\"objects\": 3"), std::string::npos) << j.out;
  std::filesystem::remove(file);
}
