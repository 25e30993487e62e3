/*
 * Tests the DXF reader and the import of drawings onto a vector layer. Drawings are built as text:
 * Dxf joins "code|value" strings, Entities and Header wrap them in sections, and Cat joins the
 * pieces. Some tests parse the text directly with QXReadDXF and place entities with QXDXFPlace and
 * QXDXFShape. Others write the text to a temporary file with WriteTemp and go through ImportDXF.
 * ObjectsOf and ExpectObjects compare the kind and rectangle of each layer object from a given
 * index on, so a test can check only what an import added.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "vect/dxf_reader.h"
#include "vect_test_util.h"

namespace {

constexpr double kPi = std::numbers::pi;

// A drawing from "code value" pairs, one pair a string "code|value".
std::string Dxf(const std::vector<std::string>& pairs, const char* eol = "\n") {
  std::string s;
  for (const std::string& p : pairs) {
    // A pair without '|' gets npos here, and npos + 1 wraps to 0, so the whole string is written
    // as both code and value.
    const size_t bar = p.find('|');
    // eol follows both the code and the value, so "10|100" becomes "10\n100\n", and passing "\r\n"
    // gives the CR LF form of the same drawing.
    s += p.substr(0, bar) + eol + p.substr(bar + 1) + eol;
  }
  return s;
}

std::vector<std::string> Entities(const std::vector<std::string>& body) {
  // The body goes between an ENTITIES section header and ENDSEC, followed by the EOF marker.
  std::vector<std::string> v = {"0|SECTION", "2|ENTITIES"};
  v.insert(v.end(), body.begin(), body.end());
  v.push_back("0|ENDSEC");
  v.push_back("0|EOF");
  return v;
}

// The extents are written with std::to_string, so 100 appears as "100.000000". maxFirst writes
// $EXTMAX before $EXTMIN so a test can check that order does not matter.
std::vector<std::string> Header(double minX, double minY, double maxX, double maxY, bool maxFirst = false) {
  std::vector<std::string> mn = {"9|$EXTMIN", "10|" + std::to_string(minX), "20|" + std::to_string(minY), "30|0"};
  std::vector<std::string> mx = {"9|$EXTMAX", "10|" + std::to_string(maxX), "20|" + std::to_string(maxY), "30|0"};
  std::vector<std::string> v = {"0|SECTION", "2|HEADER", "9|$ACADVER", "1|AC1009"};
  // Both branches of the conditional are lvalues of the same vector type, so begin() and end()
  // always come from one vector.
  v.insert(v.end(), (maxFirst ? mx : mn).begin(), (maxFirst ? mx : mn).end());
  v.insert(v.end(), (maxFirst ? mn : mx).begin(), (maxFirst ? mn : mx).end());
  v.push_back("0|ENDSEC");
  return v;
}

// a is taken by value, so the constant entity lists passed in are never changed by nesting Cat
// calls.
std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Fixed entities on layer 0: a line from (0, 0) to (100, 50), a circle at (500, 500) with radius
// 100, and an arc on that circle from 0 to 90 degrees.
const std::vector<std::string> kLine = {"0|LINE", "8|0", "10|0", "20|0", "30|0", "11|100", "21|50", "31|0"};
const std::vector<std::string> kCircle = {"0|CIRCLE", "8|0", "10|500", "20|500", "30|0", "40|100"};
const std::vector<std::string> kArc = {"0|ARC", "8|0", "10|500", "20|500", "30|0", "40|100", "50|0", "51|90"};

// The file is opened in binary mode so CR LF pairs and NUL bytes are written as given. The
// temporary stream is flushed and closed at the end of its statement, before the path is returned.
std::string WriteTemp(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "qx_dxf_" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

struct TObj {
  TQXVObjectKind Kind;
  int32_t x1, y1, x2, y2;
};

// from skips objects that were on the layer before the import. Records are reached through the
// handle that GetObjFromIndex returns for each position.
std::vector<TObj> ObjectsOf(TQuorvexVect& v, int from = 0) {
  std::vector<TObj> out;
  for (int32_t i = from; i < v.GetObjectsCount(); ++i) {
    const TQXVObject& r = v.GetObjRecord(v.GetObjFromIndex(i));
    out.push_back({r.Kind, r.x1, r.y1, r.x2, r.y2});
  }
  return out;
}

void ExpectObjects(TQuorvexVect& v, const std::vector<TObj>& want, int from = 0) {
  const auto got = ObjectsOf(v, from);
  // ASSERT_EQ returns from this void helper on a size mismatch, so the loop below never indexes
  // past got.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].Kind, want[i].Kind);
    // Comparing all four corners as one vector shows every coordinate when a check fails.
    EXPECT_EQ((std::vector<int32_t>{got[i].x1, got[i].y1, got[i].x2, got[i].y2}),
              (std::vector<int32_t>{want[i].x1, want[i].y1, want[i].x2, want[i].y2}));
  }
}

// ---------------------------------------------------------------------------
// The layer

TEST(DXFImport, LineCircleAndArcOnADefaultExtentImage) {
  TCountingVect v;
  v.GetQXBitmap()->Allocate(1001, 1001, qx24RGB);
  int newObjects = 0;
  // The handler counts OnNewObject calls, and the test expects none during the import.
  v.OnNewObject = [&](TQuorvexVect*, int32_t) { ++newObjects; };
  const std::string path = WriteTemp("basic.dxf", Dxf(Entities(Cat(Cat(kLine, kCircle), kArc))));
  // The repaint count is reset after setup so that only the import's repaints are counted.
  v.updates = 0;
  ASSERT_TRUE(v.ImportDXF(path)) << v.GetObjectsError();
  // Without header extents: (0, 0)-(1000, 1000), scale 1, offY 1; the line
  // keeps its direction, ellipse and arc rectangles are sorted.
  ExpectObjects(v, {{qxkLINE, 0, 1000, 100, 950}, {qxkELLIPSE, 400, 400, 600, 600}, {qxkARC, 400, 400, 600, 600}});
  // Handle -2 reads the last object added, here the arc. Its 0 to 90 degree span is expected as 2π
  // and 1.5π.
  const TQXVObject& arc = v.GetObjRecord(-2);
  EXPECT_DOUBLE_EQ(arc.a1, 2 * kPi);
  EXPECT_DOUBLE_EQ(arc.a2, 1.5 * kPi);
  EXPECT_EQ(newObjects, 0);
  // The whole import is expected to repaint exactly once.
  EXPECT_EQ(v.updates, 1);
  EXPECT_TRUE(v.GetObjectsError().empty());
}

TEST(DXFImport, ObjectsTakeTheTemplateWithTheOutlineFieldsForced) {
  TQuorvexVect v;
  v.GetQXBitmap()->Allocate(1001, 1001, qx24RGB);
  // Handle -1 addresses the template record that imported objects copy.
  v.SetObjPenColor(-1, clRed);
  v.SetObjPenWidth(-1, 7);
  v.SetObjBrushColor(-1, clBlue);
  v.SetObjLayer(-1, 0);
  // The arrow shapes and angles are written straight into the template record. The loop below then
  // expects the shapes, pen width, shape width and user data reset, while colours and transparency
  // carry over.
  TQXVObject& t = v.GetObjRecord(-1);
  t.BeginShape = t.EndShape = qxsOutArrow;
  t.ShapeWidth = 3;
  t.Transparency = 100;
  t.a1 = 1;
  t.a2 = 2;
  ASSERT_TRUE(v.ImportDXF(WriteTemp("template.dxf", Dxf(Entities(Cat(kArc, kCircle))))));
  ASSERT_EQ(v.GetObjectsCount(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TQXVObject& r = v.GetObjRecord(v.GetObjFromIndex(i));
    EXPECT_EQ(r.PenColor, clRed);
    EXPECT_EQ(r.BrushColor, clBlue);
    EXPECT_EQ(r.Transparency, 100);
    EXPECT_EQ(r.PenWidth, 1);
    EXPECT_EQ(r.BeginShape, qxsNone);
    EXPECT_EQ(r.EndShape, qxsNone);
    EXPECT_EQ(r.ShapeWidth, 10);
    EXPECT_EQ(r.UserData, nullptr);
  }
  // The circle after an arc keeps the template's angles, not the arc's.
  EXPECT_DOUBLE_EQ(v.GetObjRecord(-2).a1, 1);
  EXPECT_DOUBLE_EQ(v.GetObjRecord(-2).a2, 2);
}

TEST(DXFImport, HeaderExtentsInEitherOrderPlaceTheSameWay) {
  // (100, 100)-(300, 200) on 1000 x 500: scale = min(500/101, 1000/201),
  // offY = 5; the extents' top-left corner lands on (0, 0).
  const double scale = std::min(500.0 / 101, 1000.0 / 201);
  // Both orders of $EXTMIN and $EXTMAX must give the same placement.
  for (bool maxFirst : {false, true}) {
    SCOPED_TRACE(maxFirst);
    TQXDXFDrawing d;
    std::string why;
    ASSERT_TRUE(QXReadDXF(Dxf(Cat(Header(100, 100, 300, 200, maxFirst),
                                  Entities({"0|LINE", "10|100", "20|200", "11|300", "21|100"}))),
                          d, why))
        << why;
    const TQXDXFPlacement p = QXDXFPlace(d, 1000, 500);
    EXPECT_DOUBLE_EQ(p.Scale, scale);
    EXPECT_EQ(p.OffY, 5);
    // FromEntities false means the header extents, not the entity bounds, set the placement.
    EXPECT_FALSE(p.FromEntities);
    const TQXDXFShape s = QXDXFShape(d.Entities.at(0), p);
    // x counts from minX and y counts down from maxY. The line end (100, 200) lands on (0, 0), and
    // (300, 100) lands on (200 * scale, 100 * scale).
    EXPECT_EQ((std::vector<int32_t>{s.x1, s.y1, s.x2, s.y2}),
              (std::vector<int32_t>{0, 0, int32_t(200 * scale), int32_t(100 * scale)}));
  }
}

TEST(DXFReader, AStrayENDSECInTheHeaderKeepsItsVariables) {
  // Some writers close the header early and go on with its variables.
  TQXDXFDrawing d;
  std::string why;
  // The first ENDSEC comes before $EXTMIN and $EXTMAX, and both are still expected to be read.
  ASSERT_TRUE(QXReadDXF(Dxf({"0|SECTION", "2|HEADER", "9|$HANDSEED", "5|FFFF", "0|ENDSEC", "9|$EXTMIN", "10|-5",
                             "20|-6", "9|$EXTMAX", "10|5", "20|6", "0|ENDSEC", "0|EOF"}),
                        d, why))
      << why;
  EXPECT_TRUE(d.HasExtMin && d.HasExtMax);
  EXPECT_EQ((std::vector<double>{d.ExtMinX, d.ExtMinY, d.ExtMaxX, d.ExtMaxY}), (std::vector<double>{-5, -6, 5, 6}));
}

TEST(DXFImport, UnusableHeaderExtentsFallBackToTheEntities) {
  // A line (10, 10)-(110, 60): its own bounds give scale min(1001/51, 1001/101).
  const std::vector<std::string> line = {"0|LINE", "10|10", "20|10", "11|110", "21|60"};
  // 1001 / 101 ≈ 9.91 is smaller than 1001 / 51 ≈ 19.6, so the 100-unit width of the line sets the
  // scale.
  const double scale = 1001.0 / 101;
  struct TCase {
    const char* name;
    std::vector<std::string> header;
  } cases[] = {
      {"never computed", Header(1e20, 1e20, -1e20, -1e20)},
      {"max below min on one axis", Header(0, 100, 1000, 50)},
      {"inverted by one (a zero span)", Header(0, 0, 1000, -1)},
      {"a zero-area box, as many writers leave it", Header(0, 0, 0, 0)},
      {"a zero-area box away from the origin", Header(7, 7, 7, 7)},
  };
  // Every bad header must give the same placement as having no header at all.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TQXDXFDrawing d;
    std::string why;
    ASSERT_TRUE(QXReadDXF(Dxf(Cat(c.header, Entities(line))), d, why)) << why;
    const TQXDXFPlacement p = QXDXFPlace(d, 1001, 1001);
    EXPECT_TRUE(p.FromEntities);
    EXPECT_DOUBLE_EQ(p.Scale, scale);
    const TQXDXFShape s = QXDXFShape(d.Entities.at(0), p);
    // The start (10, 10) maps to x 0 at the bottom, y 50 * scale. The end (110, 60) maps to the
    // right edge at the top, y 0.
    EXPECT_EQ((std::vector<int32_t>{s.x1, s.y1, s.x2, s.y2}),
              (std::vector<int32_t>{0, int32_t(50 * scale), int32_t(100 * scale), 0}));
  }
  // Circles count whole; with nothing to fit, the default extents stay.
  TQXDXFDrawing d;
  std::string why;
  ASSERT_TRUE(QXReadDXF(Dxf(Cat(Header(1e20, 1e20, -1e20, -1e20),
                                Entities({"0|CIRCLE", "10|50", "20|50", "40|50"}))),
                        d, why));
  // The circle at (50, 50) with radius 50 spans 0 to 100 on both axes, so on a 101 x 101 image it
  // fills the image at scale 1.
  const TQXDXFShape s = QXDXFShape(d.Entities.at(0), QXDXFPlace(d, 101, 101));
  EXPECT_EQ((std::vector<int32_t>{s.x1, s.y1, s.x2, s.y2}), (std::vector<int32_t>{0, 100, 100, 0}));
  d.Entities.clear();
  // With no entities and no usable header, the scale stays 1.
  const TQXDXFPlacement empty = QXDXFPlace(d, 1001, 1001);
  EXPECT_DOUBLE_EQ(empty.Scale, 1);
}

TEST(DXFImport, OutOfRangeCoordinatesAreClampedAndAnEmptyImageCollapses) {
  TQXDXFDrawing d;
  std::string why;
  ASSERT_TRUE(QXReadDXF(Dxf(Entities({"0|LINE", "10|1e300", "20|-1e300", "11|-1e300", "21|1e300", "0|CIRCLE",
                                      "10|1e308", "20|1e308", "40|1e308"})),
                        d, why));
  const TQXDXFPlacement p = QXDXFPlace(d, 1001, 1001);
  const TQXDXFShape s = QXDXFShape(d.Entities.at(0), p);
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  // Coordinates past the int32 range are expected at the limits. The flipped y2 comes out as 1000
  // - kMax rather than kMin.
  EXPECT_EQ((std::vector<int32_t>{s.x1, s.y1, s.x2, s.y2}), (std::vector<int32_t>{kMax, kMax, kMin, 1000 - kMax}));
  QXDXFShape(d.Entities.at(1), p);  // sums past the double range: no undefined conversion

  // On a 0 x 0 image every object is the point (0, 0).
  TQuorvexVect v;
  // A 0 x 0 bitmap still accepts the import. Every object is expected to collapse to the point (0,
  // 0).
  v.GetQXBitmap()->Allocate(0, 0, qx24RGB);
  ASSERT_TRUE(v.ImportDXF(WriteTemp("empty-image.dxf", Dxf(Entities(Cat(Cat(kLine, kCircle), kArc))))));
  ExpectObjects(v, {{qxkLINE, 0, 0, 0, 0}, {qxkELLIPSE, 0, 0, 0, 0}, {qxkARC, 0, 0, 0, 0}});
}

// ---------------------------------------------------------------------------
// Reading

// What a drawing reads as: the entity kinds in order, or failure.
struct TReadCase {
  const char* name;
  std::string text;
  bool ok;
  std::vector<TQXDXFEntityKind> kinds;
  // The number of entities dropped because they lacked groups they need. For example, a LINE
  // without 11/21 or an ARC without angles counts 1.
  int64_t incomplete = 0;
};

TEST(DXFReader, WhatIsReadAndWhatIsPassedOver) {
  using K = TQXDXFEntityKind;
  const std::string plain = Dxf(Entities(Cat(Cat(kLine, kCircle), kArc)));
  // Blank-padded section or entity names read without error but yield no entities. The binary case
  // passes an explicit length of 22 so the trailing NUL of the literal is kept.
  const TReadCase cases[] = {
      {"LF", plain, true, {K::Line, K::Circle, K::Arc}},
      {"CR LF", Dxf(Entities(Cat(Cat(kLine, kCircle), kArc)), "\r\n"), true, {K::Line, K::Circle, K::Arc}},
      {"byte-order mark", "\xEF\xBB\xBF" + plain, true, {K::Line, K::Circle, K::Arc}},
      {"blank lines after the end", plain + "\n\n  \n", true, {K::Line, K::Circle, K::Arc}},
      {"junk after EOF", plain + "this is\nnot DXF\n", true, {K::Line, K::Circle, K::Arc}},
      {"no EOF marker, cut in a value", Dxf({"0|SECTION", "2|ENTITIES"}) + Dxf(kLine) + "0\n", true, {K::Line}},
      {"entities in BLOCKS",
       Dxf(Cat(Cat({"0|SECTION", "2|BLOCKS", "0|BLOCK", "2|B"}, kLine), Cat({"0|ENDBLK", "0|ENDSEC"}, Entities(kArc)))),
       true, {K::Arc}},
      {"other entity kinds",
       Dxf(Entities({"0|POLYLINE", "66|1", "0|VERTEX", "10|1", "20|2", "0|SEQEND", "0|TEXT", "10|1", "20|2", "1|hi",
                     "0|INSERT", "2|B", "10|0", "20|0", "0|LWPOLYLINE", "90|2", "10|0", "20|0", "10|1", "20|1",
                     "0|CIRCLE", "10|1", "20|1", "40|1"})),
       true, {K::Circle}},
      {"trailing blank in a section name", Dxf({"0|SECTION", "2|ENTITIES ", "0|LINE", "10|0", "20|0", "11|1",
                                                "21|1", "0|ENDSEC", "0|EOF"}),
       true, {}},
      {"trailing blank in an entity name", Dxf(Entities({"0|LINE ", "10|0", "20|0", "11|1", "21|1"})), true, {}},
      {"entities outside any section", Dxf(Cat(kLine, {"0|EOF"})), true, {}},
      {"blanks and '+' around numbers, codes right-aligned",
       Dxf(Entities({"  0|LINE", " 10| +1.5 ", " 20|\t-2e1", " 11|.5", " 21|3."})), true, {K::Line}},
      {"a LINE without 11/21 keeps the CIRCLE after it",
       Dxf(Entities(Cat({"0|LINE", "10|1", "20|1"}, kCircle))), true, {K::Circle}, 1},
      {"an ARC without angles", Dxf(Entities({"0|ARC", "10|1", "20|1", "40|1", "0|LINE", "10|1", "20|1", "11|1",
                                              "21|2"})),
       true, {K::Line}, 1},
      {"Z values and codes the kind does not use are not converted",
       Dxf(Entities({"0|LINE", "10|0", "20|0", "30|x", "11|1", "21|1", "31|y", "40|z", "0|CIRCLE", "10|0", "20|0",
                     "40|1", "11|w"})),
       true, {K::Line, K::Circle}},
      {"comma decimal", Dxf(Entities({"0|LINE", "10|1,5", "20|0", "11|1", "21|1"})), false, {}},
      {"inf", Dxf(Entities({"0|CIRCLE", "10|0", "20|0", "40|inf"})), false, {}},
      {"nan angle", Dxf(Entities({"0|ARC", "10|0", "20|0", "40|1", "50|nan", "51|0"})), false, {}},
      {"past the double range", Dxf(Entities({"0|LINE", "10|1e400", "20|0", "11|1", "21|1"})), false, {}},
      {"empty value", Dxf(Entities({"0|LINE", "10|", "20|0", "11|1", "21|1"})), false, {}},
      {"hex float", Dxf(Entities({"0|LINE", "10|0x10", "20|0", "11|1", "21|1"})), false, {}},
      {"bad header extents", Dxf(Cat({"0|SECTION", "2|HEADER", "9|$EXTMAX", "10|1;0", "20|5", "0|ENDSEC"},
                                     Entities(kLine))),
       false, {}},
      {"group code not a number", "0\nSECTION\n2\nENTITIES\nx\nLINE\n", false, {}},
      {"not a drawing at all", "\x89PNG\r\n\x1a\n", false, {}},
      {"binary form", std::string("Drawing Binary DXF\r\n\x1a\0", 22) + "\x00\x00", false, {}},
      {"NUL byte", plain.substr(0, 20) + std::string(1, '\0') + plain.substr(20), false, {}},
      {"line too long", Dxf(Entities({"0|LINE", "999|" + std::string(kQXDXFMaxLine + 1, 'a')})), false, {}},
      {"empty file", "", true, {}},
  };
  for (const TReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TQXDXFDrawing d;
    std::string why;
    const bool ok = QXReadDXF(c.text, d, why);
    EXPECT_EQ(ok, c.ok) << why;
    // Every failure must give a reason and every success must leave the reason empty.
    EXPECT_EQ(why.empty(), ok);
    // Kinds and the incomplete count are compared only when the read both succeeded and was
    // expected to.
    if (!ok || !c.ok) continue;
    std::vector<TQXDXFEntityKind> kinds;
    for (const auto& e : d.Entities) kinds.push_back(e.Kind);
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(d.Incomplete, c.incomplete);
  }
}

TEST(DXFReader, ValuesAreReadWhateverTheProcessLocale) {
  // A locale with a decimal comma must not change what "1.5" means.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because a later setlocale call may overwrite the string the first call
  // returned.
  const std::string saved = old ? old : "C";
  // Either locale may be absent. When neither is installed, switched is false and the read runs
  // under the previous locale.
  const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
  TQXDXFDrawing d;
  std::string why;
  const bool ok = QXReadDXF(Dxf(Entities({"0|ARC", "10|1.5", "20|-2.25", "40|0.125", "50|12.5", "51|1e2"})), d, why);
  // The locale is restored before any assertion, so a failing ASSERT cannot leave other tests
  // under a comma-decimal locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_TRUE(ok) << why;
  const TQXDXFEntity& e = d.Entities.at(0);
  EXPECT_EQ((std::vector<double>{e.X1, e.Y1, e.Radius, e.StartAngle, e.EndAngle}),
            (std::vector<double>{1.5, -2.25, 0.125, 12.5, 100}));
  if (!switched) GTEST_LOG_(INFO) << "no comma-decimal locale installed; read under the C locale only";
}

TEST(DXFImport, AFailedImportKeepsWhatWasReadBeforeTheBadValue) {
  TCountingVect v;
  v.GetQXBitmap()->Allocate(1001, 1001, qx24RGB);
  // Two objects exist before the import, which is why the checks below start from index 2.
  AddBoxes(v, 2);
  // The LINE before the bad value is added, the CIRCLE with it and the LINE
  // after it are not, and the import answers false with one repaint.
  const std::string bad =
      Dxf(Entities(Cat(Cat(kLine, {"0|CIRCLE", "10|1,5", "20|0", "40|1"}), {"0|LINE", "10|7", "20|7", "11|8", "21|8"})));
  v.updates = 0;
  EXPECT_FALSE(v.ImportDXF(WriteTemp("comma.dxf", bad)));
  // The error message is expected to quote the offending value, "1,5".
  EXPECT_NE(v.GetObjectsError().find("\"1,5\""), std::string::npos) << v.GetObjectsError();
  ExpectObjects(v, {{qxkLINE, 0, 1000, 100, 950}}, 2);
  EXPECT_EQ(v.updates, 1);
  // Files that are not text drawings at all add nothing.
  const int32_t before = v.GetObjectsCount();
  EXPECT_FALSE(v.ImportDXF(::testing::TempDir() + "qx_dxf_no_such_file.dxf"));
  // The explicit length of 22 keeps the NUL after the binary signature.
  const std::string binary = std::string("Drawing Binary DXF\r\n\x1a\0", 22) + "xxxx";
  EXPECT_FALSE(v.ImportDXF(WriteTemp("binary.dxf", binary)));
  EXPECT_EQ(v.GetObjectsCount(), before);
  // A good import after it adds on top of what was there.
  ASSERT_TRUE(v.ImportDXF(WriteTemp("good.dxf", Dxf(Entities(kLine)))));
  // The good import appends after the objects left by the failed one, at index before.
  ExpectObjects(v, {{qxkLINE, 0, 1000, 100, 950}}, before);
}

}  // namespace
