// Objects in the objects tag of a TIFF page, checked with libtiff's tools:
// tiffdump shows the tag (BYTE, the stream's length) once however often the
// file is saved, tiffcmp shows the image unchanged, a big-endian file keeps
// its byte order (the stream inside stays little-endian), other pages keep
// their place, the marked form our writer uses is read too, and a failed
// save leaves the file as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/qx_exception.h"
#include "core/stream.h"
#include "io/quorvex_io.h"
#include "vect/quorvex_vect.h"
#include "vect_test_util.h"

namespace {

// The process id in the name keeps parallel runs from overwriting each other's files.
std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "qxtiffobj_" + std::to_string(getpid()) + "_" + name;
}

// Runs a command; its standard output, and its exit status in `status`.
std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status) *status = st;
  return out;
}

// The search resumes one character after each match, so overlapping matches count: "aaa" in "aaaa"
// gives 2.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Reads at most 1 << 28 bytes and ignores ReadWholeFile's result.
std::vector<uint8_t> Bytes(const std::string& file) {
  std::vector<uint8_t> b;
  qx::ReadWholeFile(file, b, 1 << 28);
  return b;
}

// A picture, saved as TIFF through the front end.
std::string WriteImage(const std::string& name, int seed) {
  // A failed save is recorded as a test failure, but the path is still returned so the calling
  // test goes on.
  const std::string file = TempPath(name);
  TQuorvexView view;
  auto pic = MakeBitmap(64, 48, seed);
  view.GetBitmap()->Assign(*pic);
  EXPECT_TRUE(view.IO().SaveToFileTIFF(file)) << view.IO().LastError();
  return file;
}

void AddObjects(TQuorvexVect& v, int n) {
  for (int i = 0; i < n; ++i) {
    // Even i makes an ellipse and odd i a box, and each rectangle grows with i. For example, i = 1
    // gives a box at {1, 1, 21, 11} with ID 101.
    const int32_t h = v.AddNewObject(i % 2 ? qxkBOX : qxkELLIPSE, {i, i, 20 + i, 10 + i}, clRed, false);
    v.SetObjID(h, 100 + i);
  }
}

// Serializes with the same hobj as the version tests' Save. Its size is the count tiffdump should
// show for the objects tag.
std::vector<uint8_t> StreamOf(TQuorvexVect& v) {
  qx::TQXMemoryStream s;
  v.SaveToStreamQXV(s, -3);
  return s.TakeBytes();
}

TEST(ObjectsInTIFF, TheTagHoldsTheStreamOnceAndTheImageIsUnchanged) {
  const std::string file = WriteImage("tagged.tif", 1);
  const std::string before = TempPath("before.tif");
  // The untouched copy lets tiffcmp confirm that writing the tag leaves the pixels as they were.
  ASSERT_EQ(std::system(("cp " + file + " " + before).c_str()), 0);
  TQuorvexVect v;
  AddObjects(v, 3);
  const std::vector<uint8_t> stream = StreamOf(v);
  v.SaveObjectsToTIFF(file, 0);
  const std::string dump = Shell("tiffdump " + file);
  // tiffdump prints the tag number, type, element size and count, then the leading bytes. The
  // count must equal the stream length, and the data must begin with the stream's signature.
  EXPECT_NE(dump.find("40101 (0x9ca5) BYTE (1) " + std::to_string(stream.size()) + "<0x51 0x58 0x56 0x57"),
            std::string::npos) << dump;
  int status = -1;
  Shell("tiffcmp " + before + " " + file, &status);
  EXPECT_EQ(status, 0) << "tiffcmp sees a different image";

  // Saved again with other objects: still one objects tag, the newer one.
  AddObjects(v, 2);
  v.SaveObjectsToTIFF(file, 0);
  // The second save holds five objects. Only one objects tag may remain, so the save replaces the
  // old tag instead of adding another.
  EXPECT_EQ(Count(Shell("tiffdump " + file), "40101 (0x9ca5)"), 1);
  TQuorvexVect back;
  back.AddNewObject(qxkLINE, {0, 0, 1, 1}, clRed, false);
  // back starts with a line so the test can see the load replace it.
  ASSERT_TRUE(back.LoadObjectsFromTIFF(file, 0)) << back.GetObjectsError();
  ASSERT_EQ(back.GetObjectsCount(), 5);
  // Index 4 is the second object of the second batch (i = 1), so its ID is 101.
  EXPECT_EQ(back.GetObjID(back.GetObjFromIndex(4)), 101);
  std::remove(file.c_str());
  std::remove(before.c_str());
}

TEST(ObjectsInTIFF, ABigEndianFileKeepsItsOrderAndTheStreamStaysLittleEndian) {
  const std::string le = WriteImage("le.tif", 2);
  const std::string be = TempPath("be.tif");
  // tiffcp -B rewrites the image big-endian. The file then starts with 'M', which the save must
  // keep.
  ASSERT_EQ(std::system(("tiffcp -B " + le + " " + be).c_str()), 0);
  ASSERT_EQ(Bytes(be)[0], 'M');
  TQuorvexVect v;
  AddObjects(v, 4);
  const std::vector<uint8_t> stream = StreamOf(v);
  v.SaveObjectsToTIFF(be, 0);
  const std::vector<uint8_t> after = Bytes(be);
  EXPECT_EQ(after[0], 'M');
  EXPECT_EQ(after[1], 'M');
  EXPECT_NE(Shell("tiffdump " + be).find("40101 (0x9ca5) BYTE (1) " + std::to_string(stream.size())),
            std::string::npos);
  // The stream's own length field is little-endian inside the big-endian file.
  const uint8_t* at = static_cast<const uint8_t*>(memmem(after.data(), after.size(), "QXVW", 4));
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(qx::LoadLE32(at + 4), stream.size());
  int status = -1;
  Shell("tiffcmp " + le + " " + be, &status);
  EXPECT_EQ(status, 0);
  TQuorvexVect back;
  ASSERT_TRUE(back.LoadObjectsFromTIFF(be, 0)) << back.GetObjectsError();
  EXPECT_EQ(back.GetObjectsCount(), 4);
  std::remove(le.c_str());
  std::remove(be.c_str());
}

TEST(ObjectsInTIFF, OtherPagesKeepTheirPlace) {
  const std::string a = WriteImage("a.tif", 3), b = WriteImage("b.tif", 4);
  const std::string two = TempPath("two.tif");
  // The two single-page files are joined into one two-page file, and the objects go to page 1
  // only.
  ASSERT_EQ(std::system(("tiffcp " + a + " " + b + " " + two).c_str()), 0);
  TQuorvexVect v;
  AddObjects(v, 2);
  v.SaveObjectsToTIFF(two, 1);
  const std::string dump = Shell("tiffdump " + two);
  EXPECT_EQ(Count(dump, "Directory "), 2);
  EXPECT_EQ(Count(dump, "40101 (0x9ca5)"), 1);
  // In the dump the tag must come after the header of the second directory, so the objects sit on
  // page 1.
  EXPECT_GT(dump.find("40101"), dump.find("Directory 1"));
  TQuorvexVect back;
  back.AddNewObject(qxkLINE, {0, 0, 1, 1}, clRed, false);
  EXPECT_TRUE(back.LoadObjectsFromTIFF(two, 0));  // no tag on page 0: nothing changes
  EXPECT_EQ(back.GetObjectsCount(), 1);
  ASSERT_TRUE(back.LoadObjectsFromTIFF(two, 1));
  EXPECT_EQ(back.GetObjectsCount(), 2);
  for (const std::string& f : {a, b, two}) std::remove(f.c_str());
}

TEST(ObjectsInTIFF, MissingFilesPagesAndTagsChangeNothing) {
  const std::string image = WriteImage("plain.tif", 5);
  const std::string png = TempPath("plain.png");
  {
    TQuorvexIO io;
    ASSERT_TRUE(io.LoadFromFileTIFF(image) > 0);
    ASSERT_TRUE(io.SaveToFilePNG(png));
  }
  TQuorvexVect v;
  AddObjects(v, 2);
  // Four cases: a missing file, a PNG, a page past the last one, and a page with no tag. Each
  // returns true and leaves the two objects in place.
  for (const auto& [file, page] : std::vector<std::pair<std::string, int>>{
           {TempPath("none.tif"), 0}, {png, 0}, {image, 3}, {image, 0}}) {
    SCOPED_TRACE(file + " page " + std::to_string(page));
    EXPECT_TRUE(v.LoadObjectsFromTIFF(file, page));
    EXPECT_EQ(v.GetObjectsCount(), 2);
  }
  std::remove(image.c_str());
  std::remove(png.c_str());
}

TEST(ObjectsInTIFF, AFailedSaveLeavesTheFileAsItWas) {
  const std::string image = WriteImage("keep.tif", 6);
  const std::string png = TempPath("keep.png");
  {
    TQuorvexIO io;
    ASSERT_TRUE(io.LoadFromFileTIFF(image) > 0);
    ASSERT_TRUE(io.SaveToFilePNG(png));
  }
  // Both files are read first, so each failed save can be checked against their exact bytes.
  const std::vector<uint8_t> imageBytes = Bytes(image), pngBytes = Bytes(png);
  TQuorvexVect v;
  AddObjects(v, 2);
  EXPECT_THROW(v.SaveObjectsToTIFF(png, 0), EQXException);    // not a TIFF
  EXPECT_THROW(v.SaveObjectsToTIFF(image, 1), EQXException);  // no such page
  EXPECT_EQ(Bytes(png), pngBytes);
  EXPECT_EQ(Bytes(image), imageBytes);

  // Save with objects or an image that cannot be written: the file stays whole.
  TQuorvexVect w;
  w.GetBitmap()->Allocate(30, 20, clWhite);
  const int32_t pic = w.AddNewObject(qxkBITMAP, {0, 0, 9, 9}, clRed, false);
  // An empty bitmap attached to an image object makes the combined save throw before the file
  // changes.
  TQXBitmap nothing;
  w.SetObjBitmap(pic, &nothing);
  ASSERT_NE(w.GetObjBitmap(pic), nullptr);
  EXPECT_THROW(w.SaveImageAndObjectsToTIFF(image), EQXException);
  EXPECT_EQ(Bytes(image), imageBytes);
  w.RemoveObject(pic);
  // With the object gone and the layer's image cleared, the throw must come from the image, and
  // its text must say so.
  w.GetBitmap()->Clear();
  try {
    w.SaveImageAndObjectsToTIFF(image);
    ADD_FAILURE() << "an empty image was saved";
  } catch (const EQXException& e) {
    EXPECT_NE(std::string(e.what()).find("the image cannot be written"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Bytes(image), imageBytes);
  std::remove(image.c_str());
  std::remove(png.c_str());
}

TEST(ObjectsInTIFF, ImageAndObjectsGoIntoOneNewFile) {
  const std::string old = WriteImage("old.tif", 7);
  {
    TQuorvexVect previous;
    AddObjects(previous, 6);
    // The old file gets six objects first. The combined save must rewrite both the image and the
    // tag, leaving one tag that holds a single object.
    previous.SaveObjectsToTIFF(old, 0);
  }
  TQuorvexVect v;
  auto pic = MakeBitmap(40, 30, 9);
  v.GetBitmap()->Assign(*pic);
  AddObjects(v, 1);
  v.SaveImageAndObjectsToTIFF(old);
  const std::string dump = Shell("tiffdump " + old);
  EXPECT_EQ(Count(dump, "40101 (0x9ca5)"), 1);
  // A width of 40 shows the new 40x30 image was written, not the old 64x48 one.
  EXPECT_NE(dump.find("ImageWidth (256) LONG (4) 1<40>"), std::string::npos) << dump;
  TQuorvexVect back;
  ASSERT_GT(back.IO().LoadFromFileTIFF(old), 0);
  EXPECT_TRUE(QXBitmapsEqual(*back.GetBitmap(), *pic));
  ASSERT_TRUE(back.LoadObjectsFromTIFF(old, 0));
  EXPECT_EQ(back.GetObjectsCount(), 1);
  // After the combined save, the view's file name points at the file just written.
  EXPECT_EQ(v.IO().Params().FileName, old);
  std::remove(old.c_str());
}

// Our TIFF writer keeps an objects annotation in its marked form; such a
// tag is read as objects, and a save leaves one, bare, objects tag.
TEST(ObjectsInTIFF, TheMarkedFormIsReadToo) {
  TQuorvexVect source;
  AddObjects(source, 3);
  // The tag data is the 12-byte marker followed by a plain stream, which is how the writer is
  // expected to store the annotation.
  std::vector<uint8_t> marked(TQXQuorvexAnnot::ObjectsMarker, TQXQuorvexAnnot::ObjectsMarker + 12);
  const std::vector<uint8_t> stream = StreamOf(source);
  marked.insert(marked.end(), stream.begin(), stream.end());

  const std::string file = TempPath("marked.tif");
  {
    TQuorvexView view;
    view.GetBitmap()->Allocate(20, 20, clWhite);
    view.IO().Params().QuorvexAnnot.Data = marked;
    ASSERT_TRUE(view.IO().SaveToFileTIFF(file));
  }
  // The dump must show the marked tag, whose count includes the marker, beginning with the
  // marker's bytes.
  EXPECT_NE(Shell("tiffdump " + file).find("BYTE (1) " + std::to_string(marked.size()) + "<0x51 0x55 0x4f"),
            std::string::npos);
  TQuorvexVect v;
  ASSERT_GT(v.IO().LoadFromFileTIFF(file), 0);
  ASSERT_TRUE(v.LoadObjectsFromTIFF(file, 0)) << v.GetObjectsError();
  EXPECT_EQ(v.GetObjectsCount(), 3);
  // The holder the reader filled adds the same objects on top.
  ASSERT_TRUE(v.CopyFromQuorvexAnnot(v.IO().Params().QuorvexAnnot)) << v.GetObjectsError();
  EXPECT_EQ(v.GetObjectsCount(), 6);

  v.SaveImageAndObjectsToTIFF(file);
  const std::string dump = Shell("tiffdump " + file);
  EXPECT_EQ(Count(dump, "40101 (0x9ca5)"), 1);
  // After saving, the tag must hold the bare stream of all six objects, with no marker.
  EXPECT_NE(dump.find("40101 (0x9ca5) BYTE (1) " + std::to_string(StreamOf(v).size()) + "<0x51 0x58 0x56"),
            std::string::npos) << dump;
  std::remove(file.c_str());
}

TEST(ObjectsInTIFF, ATagThatIsNotAStreamIsAReasonAndTheObjectsStay) {
  TQuorvexVect source;
  AddObjects(source, 2);
  const std::string file = WriteImage("bad.tif", 8);
  source.SaveObjectsToTIFF(file, 0);
  // Damage the stream's version byte inside the file.
  std::vector<uint8_t> b = Bytes(file);
  uint8_t* at = static_cast<uint8_t*>(memmem(b.data(), b.size(), "QXVW", 4));
  ASSERT_NE(at, nullptr);
  // Overwrites the byte after the first three signature bytes. The loader must name version 90 in
  // its error and leave the one existing object alone.
  at[3] = 90;
  FILE* f = std::fopen(file.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
  TQuorvexVect v;
  AddObjects(v, 1);
  EXPECT_FALSE(v.LoadObjectsFromTIFF(file, 0));
  EXPECT_NE(v.GetObjectsError().find("version 90"), std::string::npos) << v.GetObjectsError();
  EXPECT_EQ(v.GetObjectsCount(), 1);
  std::remove(file.c_str());
}

}  // namespace
