// qxtool objects: the objects a TIFF page (or an objects file) carries, as
// text and as JSON, the demo's record shown as its two texts and any other
// block as hex; files without objects, missing pages and damaged streams.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/global_settings.h"
#include "core/stream.h"
#include "io/quorvex_io.h"
#include "io/tiff/tiff_ifd.h"
#include "io/tiff/tiff_tag_editor.h"
#include "vect/objects_stream.h"
#include "tests/tools/qxtool_run.h"

namespace {

using qxtest::Qxtool;
using qxtest::TRun;

// Builds a 512-byte block with a length byte at 0 and text from 1, then a length byte at 256 and
// text from 257. For example, "second" puts 6 at b[256] and the text in bytes 257 to 262. Each
// text must be at most 255 bytes.
std::vector<uint8_t> DemoRecord(const std::string& t1, const std::string& t2) {
  // The 0xCC filler checks that the reader stops at each length byte instead of reading up to a
  // zero.
  std::vector<uint8_t> b(512, 0xCC);  // what follows each string is not part of it
  b[0] = uint8_t(t1.size());
  std::copy(t1.begin(), t1.end(), b.begin() + 1);
  b[256] = uint8_t(t2.size());
  std::copy(t2.begin(), t2.end(), b.begin() + 257);
  return b;
}

// Builds an objects stream of two records: a box with pen, brush, name and the two-text block as
// user data, and a text whose short user data fits no known shape.
std::vector<uint8_t> ObjectsStream() {
  TQXVStreamRecord box;
  box.Kind = kQXVKindBox;
  box.x1 = 10, box.y1 = 20, box.x2 = 60, box.y2 = 70;
  // The tool prints colour bytes from low to high, so 0x332211 shows as #112233 and 0x00FF00 as
  // #00ff00.
  box.PenColor = 0x332211;
  box.PenWidth = 3;
  box.BrushColor = 0x00FF00;
  box.BrushStyle = 0;
  // The name byte 0xE9 must come out as the UTF-8 pair C3 A9, which checks that names are
  // converted to UTF-8 on output.
  box.Name = "front \xe9";
  box.UserData = DemoRecord("caf\xe9", "second");
  TQXVStreamRecord text;
  text.Kind = kQXVKindText;
  text.Text = u"Hello \u21af";
  // These three bytes are not a two-text block, so they are listed as hex "0102ab".
  text.UserData = {1, 2, 0xAB};
  qx::TQXMemoryStream s;
  TQXVStreamWriter w(s);
  w.Begin(1.0, 0);
  w.BeginRecords(2);
  w.WriteRecord(box);
  w.WriteRecord(text);
  std::string reason;
  // EXPECT is used instead of ASSERT because this function returns a value.
  EXPECT_TRUE(w.Finish(reason)) << reason;
  return s.TakeBytes();
}

// plain.tif is an 80 x 90 page without objects. annotated.tif is the same page with the stream
// stored as raw bytes in the objects tag of page 0.
class QxtoolObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("qxtool_objects_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    plain = (dir / "plain.tif").string();
    TQuorvexIO io;
    io.GetQXBitmap()->Allocate(80, 90, qx24RGB);
    ASSERT_TRUE(io.SaveToFileTIFF(plain));
    stream = ObjectsStream();
    annotated = (dir / "annotated.tif").string();
    qx::TQXTIFFHandler h;
    ASSERT_TRUE(h.ReadFile(plain));
    // The tag number comes from the global settings, the same place the tool looks. The count is
    // in bytes because the type is ttByte.
    h.SetValueRAW(0, QXGlobalSettings().ObjectsTIFFTag, qx::ttByte, uint32_t(stream.size()), stream.data());
    ASSERT_TRUE(h.WriteFile(annotated));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // No error is checked here; a failed write shows up as the tool's read error.
  void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::path dir;
  std::string plain, annotated;
  std::vector<uint8_t> stream;
};

TEST_F(QxtoolObjects, ListsEveryObjectWithItsTexts) {
  const TRun r = Qxtool("objects " + annotated);
  ASSERT_EQ(r.code, 0) << r.err;
  // 87 is the stream version the writer emits; the text and JSON outputs must both report it.
  EXPECT_NE(r.out.find(": 2 objects (stream version 87)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("object 0: box (10, 20)-(60, 70)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pen #112233 solid width 3, brush #00ff00 solid"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("name \"front \xc3\xa9\""), std::string::npos) << r.out;
  // The two user texts appear on consecutive lines, each indented by two spaces.
  EXPECT_NE(r.out.find("text 1 \"caf\xc3\xa9\"\n  text 2 \"second\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("object 1: text"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("text \"Hello \xe2\x86\xaf\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("user data (3 bytes) 0102ab"), std::string::npos) << r.out;

  const TRun j = Qxtool("objects " + annotated + " --json");
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_NE(j.out.find("\"version\": 87"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("{\"kind\": \"box\", \"rect\": [10, 20, 60, 70], \"pen\": {\"color\": \"#112233\""),
            std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"user_texts\": [\"caf\xc3\xa9\", \"second\"]"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"user_data\": \"0102ab\""), std::string::npos) << j.out;

  // An objects file is read the same way.
  const std::string file = (dir / "objects.qxv").string();
  // The bare stream, written as an objects file, must list the same objects as the TIFF tag did.
  Write(file, stream);
  const TRun f = Qxtool("objects " + file);
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_NE(f.out.find("object 0: box"), std::string::npos);
}

TEST_F(QxtoolObjects, NoObjectsAndFailuresSayWhy) {
  const TRun none = Qxtool("objects " + plain);
  EXPECT_EQ(none.code, 0);
  EXPECT_NE(none.out.find("page 0 carries no objects"), std::string::npos) << none.out;
  // A page without objects still gives valid JSON, with an empty array.
  EXPECT_NE(Qxtool("objects " + plain + " --json").out.find("\"objects\": []}"), std::string::npos);

  // The file has one page (index 0), so page 1 is a read failure with code 1.
  const TRun page = Qxtool("objects " + annotated + " --page 1");
  EXPECT_EQ(page.code, 1);
  EXPECT_NE(page.err.find("no page 1"), std::string::npos) << page.err;

  const TRun missing = Qxtool("objects " + (dir / "missing.tif").string());
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;

  std::vector<uint8_t> damaged = stream;
  // Cutting 4 bytes damages the last record, and the tool must report that the records are cut
  // short.
  damaged.resize(damaged.size() - 4);
  const std::string cut = (dir / "cut.qxv").string();
  Write(cut, damaged);
  const TRun c = Qxtool("objects " + cut);
  EXPECT_EQ(c.code, 1);
  EXPECT_NE(c.err.find("cannot read " + cut + ": the object records are cut short"), std::string::npos) << c.err;

  // No file argument is a usage error, code 2, kept apart from code 1 for failures to read.
  EXPECT_EQ(Qxtool("objects").code, 2);
}

}  // namespace
