// qxtool import-dxf: a drawing's entities land in the output's objects tag,
// above the objects the page had, the image untouched; a drawing or image
// that cannot be read leaves no output behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/global_settings.h"
#include "core/stream.h"
#include "io/quorvex_io.h"
#include "io/tiff/tiff_tag_editor.h"
#include "vect/objects_stream.h"
#include "tests/tools/qxtool_run.h"

namespace {

using qxtest::Qxtool;
using qxtest::TRun;

// DXF group-code and value pairs: a LINE from (0,0) to (100,50), a CIRCLE centred on (500,500)
// with radius 100, and an ARC on the same circle from 0 to 90 degrees.
const char* kDrawing =
    "0\nSECTION\n2\nENTITIES\n"
    "0\nLINE\n8\n0\n10\n0\n20\n0\n11\n100\n21\n50\n"
    "0\nCIRCLE\n8\n0\n10\n500\n20\n500\n40\n100\n"
    "0\nARC\n8\n0\n10\n500\n20\n500\n40\n100\n50\n0\n51\n90\n"
    "0\nENDSEC\n0\nEOF\n";

class QxtoolDXF : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test executables running at the same time out of
    // each other's files.
    dir = std::filesystem::temp_directory_path() / ("qxtool_dxf_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    image = (dir / "image.tif").string();
    TQuorvexIO io;
    io.GetQXBitmap()->Allocate(1001, 1001, 0x336699);
    ASSERT_TRUE(io.SaveToFileTIFF(image));
    drawing = Write("drawing.dxf", kDrawing);
    out = (dir / "out.tif").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Binary mode keeps the drawing's "\n" separators byte for byte, as the DXF reader receives
  // them.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string p = (dir / name).string();
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Parses the objects tag of page 0; a file without that tag yields no records, and an unreadable
  // file or stream fails the calling test through EXPECT.
  static std::vector<TQXVStreamRecord> Objects(const std::string& file) {
    qx::TQXTIFFHandler h;
    EXPECT_TRUE(h.ReadFile(file));
    const int idx = h.FindTag(0, QXGlobalSettings().ObjectsTIFFTag);
    if (idx < 0) return {};
    // The memory stream reads the tag's raw bytes in place, sized by the tag's length in bytes.
    qx::TQXMemoryStream s(h.GetValueRAW(0, idx, 0), size_t(h.GetTagLengthInBytes(0, idx)));
    TQXVStreamContent c;
    std::string why;
    EXPECT_TRUE(QXVReadObjectsStream(s, c, why)) << why;
    return c.Records;
  }
  std::filesystem::path dir;
  std::string image, drawing, out;
};

TEST_F(QxtoolDXF, EntitiesBecomeObjectsAboveThoseThePageHad) {
  // A page that already carries a box.
  TQXVStreamRecord box;
  box.Kind = kQXVKindBox;
  box.x1 = 1, box.y1 = 2, box.x2 = 3, box.y2 = 4;
  box.UserData = {9, 8, 7};
  // A one-record objects stream stored in the input image before the import, so the output must
  // keep this box first with its user data intact.
  qx::TQXMemoryStream s;
  TQXVStreamWriter w(s);
  w.Begin(1.0, 0);
  w.BeginRecords(1);
  w.WriteRecord(box);
  std::string why;
  ASSERT_TRUE(w.Finish(why)) << why;
  qx::TQXTIFFHandler h;
  ASSERT_TRUE(h.ReadFile(image));
  h.SetValueRAW(0, QXGlobalSettings().ObjectsTIFFTag, qx::ttByte, uint32_t(s.Size()), s.Data());
  ASSERT_TRUE(h.WriteFile(image));

  const TRun r = Qxtool("import-dxf " + image + " " + drawing + " " + out);
  ASSERT_EQ(r.code, 0) << r.err;
  // The count printed covers only the drawing's three entities, not the box the page already had.
  EXPECT_NE(r.out.find("3 objects"), std::string::npos) << r.out;
  const auto recs = Objects(out);
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].Kind, kQXVKindBox);
  EXPECT_EQ(recs[0].UserData, (std::vector<uint8_t>{9, 8, 7}));
  struct {
    uint8_t kind;
    std::vector<int32_t> rect;
  } want[] = {{kQXVKindLine, {0, 1000, 100, 950}}, {kQXVKindEllipse, {400, 400, 600, 600}},
              {kQXVKindArc, {400, 400, 600, 600}}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const TQXVStreamRecord& o = recs[size_t(i) + 1];
    EXPECT_EQ(o.Kind, want[i].kind);
    EXPECT_EQ((std::vector<int32_t>{o.x1, o.y1, o.x2, o.y2}), want[i].rect);
    EXPECT_EQ(o.PenWidth, 1);
    EXPECT_TRUE(o.UserData.empty());
  }
  // The template's white outline unless --color names another.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(recs[size_t(i)].PenColor, 0xFFFFFF);
  // The shell quotes keep '#' from starting a comment; #1020f0 is stored with its bytes reversed,
  // red in the lowest byte, giving 0xf02010.
  ASSERT_EQ(Qxtool("import-dxf " + image + " " + drawing + " " + out + " --color '#1020f0'").code, 0);
  const auto coloured = Objects(out);
  ASSERT_EQ(coloured.size(), 4u);
  for (size_t i = 1; i < coloured.size(); ++i) EXPECT_EQ(coloured[i].PenColor, 0xf02010);  // red lowest
  // A colour name instead of a #rrggbb value is a usage error, exit code 2.
  EXPECT_EQ(Qxtool("import-dxf " + image + " " + drawing + " " + out + " --color red").code, 2);
  // The arc's 0 and 90 degrees come back as 2π and 1.5π.
  EXPECT_DOUBLE_EQ(recs[3].a1, 2 * std::numbers::pi);
  EXPECT_DOUBLE_EQ(recs[3].a2, 1.5 * std::numbers::pi);

  // The picture is the input's.
  TQuorvexIO a, b;
  ASSERT_TRUE(a.LoadFromFile(image));
  ASSERT_TRUE(b.LoadFromFile(out));
  ASSERT_EQ(b.GetQXBitmap()->GetWidth(), 1001);
  // The first, middle and last rows are compared at 3 bytes per pixel.
  for (int y : {0, 500, 1000})
    EXPECT_EQ(std::memcmp(a.GetQXBitmap()->GetScanLine(y), b.GetQXBitmap()->GetScanLine(y), 1001 * 3), 0) << y;
}

TEST_F(QxtoolDXF, WhatCannotBeReadLeavesNoOutput) {
  struct {
    const char* name;
    std::string image, drawing, says;
  } cases[] = {
      {"comma decimal", image, Write("comma.dxf", "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\n1,5\n"), "\"1,5\""},
      {"missing drawing", image, (dir / "none.dxf").string(), "does not exist"},
      {"missing image", (dir / "none.tif").string(), drawing, "does not exist"},
      {"image not a TIFF", drawing, drawing, "not a TIFF"},
  };
  // Each unreadable input must exit with 1, name its cause on stderr and leave no output file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TRun r = Qxtool("import-dxf " + c.image + " " + c.drawing + " " + out);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // Leaving out the output path is a usage error (2), unlike the read failures above.
  EXPECT_EQ(Qxtool("import-dxf " + image + " " + drawing).code, 2);
  // Asking for page 1 of this image fails with 1, not the usage code.
  EXPECT_EQ(Qxtool("import-dxf " + image + " " + drawing + " " + out + " --page 1").code, 1);
}

}  // namespace
