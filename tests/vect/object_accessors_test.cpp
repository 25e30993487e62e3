// Every per-object setter: the value reads back, the object (and only it)
// changes, and the layer repaints unless the setter targets the template.
#include <gtest/gtest.h>

#include "vect_test_util.h"

namespace {

// One parameterised case. `set` writes a fixed value into the object at a handle, and `check`
// tells whether that value reads back from a handle. `repaints` and `repaintsTemplate` say whether
// one layer update (true) or none (false) is expected when the target is a real object or the
// template at -1. By default an object change repaints once and a template change does not.
struct SetterCase {
  const char* name;
  std::function<void(TQuorvexVect&, int32_t)> set;
  std::function<bool(TQuorvexVect&, int32_t)> check;  // the value reads back
  bool repaints = true;                                 // for an object
  bool repaintsTemplate = false;
};
// Failure messages name the case instead of dumping its bytes.
void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.name; }

// Builds a case by token pasting. FIELD_CASE(PenWidth, 9) gives the name "PenWidth", a setter
// calling SetObjPenWidth(h, 9) and a checker comparing GetObjPenWidth(h) with 9, with both repaint
// flags left at their defaults. `value` is expanded twice, so it must be an expression without
// side effects.
#define FIELD_CASE(Name, value)                                                          \
  SetterCase {                                                                           \
    #Name, [](TQuorvexVect& v, int32_t h) { v.SetObj##Name(h, value); },                 \
        [](TQuorvexVect& v, int32_t h) { return v.GetObj##Name(h) == (value); }          \
  }

// A function-local static, built on the first call and kept until exit. The Bitmap case's setter
// and checker therefore compare against the very same pixels.
TQXBitmap& SampleBitmap() {
  static std::unique_ptr<TQXBitmap> b = MakeBitmap(4, 4, 9);
  return *b;
}

// Builds the table once, for INSTANTIATE_TEST_SUITE_P. Every value must differ from what a freshly
// added object holds, or the neighbour check in the test would find it there too.
std::vector<SetterCase> Cases() {
  // The checker compares this only as a pointer value against what GetObjUserData returns.
  static void* block = reinterpret_cast<void*>(uintptr_t(0x1000));  // never freed: length stays 0
  // Captured by value in the PolylinePoints lambda, so the points outlive this function.
  const qx::TPoint pts[] = {{1, 2}, {5, 9}};
  const qx::TPoint angle[] = {{0, 0}, {10, 0}, {10, 10}};
  return {
      FIELD_CASE(PenColor, TColor(0x123456)),
      FIELD_CASE(PenStyle, TPenStyle::psDot),
      FIELD_CASE(PenWidth, 9),
      FIELD_CASE(BrushColor, TColor(0x654321)),
      FIELD_CASE(BrushStyle, TBrushStyle::bsCross),
      FIELD_CASE(BoxHighLight, true),
      FIELD_CASE(UserData, block),
      FIELD_CASE(UserDataLength, 5),  // with no block: nothing to free
      FIELD_CASE(AspectRatio, true),
      FIELD_CASE(RulerUnit, qxuMillimeters),
      FIELD_CASE(RulerType, qxrtQuoteEnd),
      FIELD_CASE(PolylineClosed, true),
      FIELD_CASE(BlendOperation, qxlScreen),
      FIELD_CASE(Layer, 3),
      FIELD_CASE(Transparency, 17),
      FIELD_CASE(FontLocked, false),
      FIELD_CASE(FontQuality, qxfqDraft),
      FIELD_CASE(BitmapBorder, true),
      FIELD_CASE(MemoBorderColor, TColor(0x00FF00)),
      FIELD_CASE(MemoBorderStyle, TPenStyle::psDash),
      FIELD_CASE(MemoHasBitmap, true),
      FIELD_CASE(MemoCharsBrushStyle, TBrushStyle::bsClear),
      FIELD_CASE(MemoLineSpace, 4),
      FIELD_CASE(MemoMarginLeft, 1.5),
      FIELD_CASE(MemoMarginTop, 2.5),
      FIELD_CASE(MemoMarginRight, 3.5),
      FIELD_CASE(MemoMarginBottom, 4.5),
      FIELD_CASE(ArcStartingAngle, 0.25),
      FIELD_CASE(ArcEndingAngle, 1.25),
      FIELD_CASE(BeginShape, qxsInArrow),
      FIELD_CASE(EndShape, qxsOutArrow),
      FIELD_CASE(ShapeWidth, 31),
      FIELD_CASE(ShapeHeight, 32),
      FIELD_CASE(LabelBrushColor, TColor(0xABCDEF)),
      FIELD_CASE(LabelBrushStyle, TBrushStyle::bsVertical),
      FIELD_CASE(LabelPos, qxlBegin),
      FIELD_CASE(LabelBorder, qxlEllipse),
      FIELD_CASE(ID, 77),
      FIELD_CASE(TextAlign, qxjCenter),
      FIELD_CASE(TextAutoSize, true),
      FIELD_CASE(TextEditable, false),
      FIELD_CASE(TextMaintainAlignmentOnRotate, true),
      FIELD_CASE(TextCurveStretch, false),
      FIELD_CASE(Kind, qxkELLIPSE),
      FIELD_CASE(Style, TQXVStyle(qxvsVisible | qxvsHideGrips)),
      FIELD_CASE(Left, 40),
      FIELD_CASE(Top, 41),
      FIELD_CASE(Right, 42),
      FIELD_CASE(Bottom, 43),
      FIELD_CASE(Width, 44),
      FIELD_CASE(Height, 45),
      FIELD_CASE(TextCurveCharRot, 2.5),
      FIELD_CASE(FontAngle, 12.5),
      FIELD_CASE(FontHeight, -30),
      FIELD_CASE(FontStyles, TFontStyles(fsItalic | fsUnderline)),
      FIELD_CASE(GroupIndex, 1234),
      SetterCase{"MemoFixedHeight", [](TQuorvexVect& v, int32_t h) { v.SetObjMemoFixedHeight(h, 50); },
                 [](TQuorvexVect& v, int32_t h) { return v.GetObjMemoFixedHeight(h) == 50; }, false},
      SetterCase{"Name", [](TQuorvexVect& v, int32_t h) { v.SetObjName(h, "n\xE9"); },
                 [](TQuorvexVect& v, int32_t h) { return v.GetObjName(h) == "n\xE9"; }},
      SetterCase{"Text", [](TQuorvexVect& v, int32_t h) { v.SetObjText(h, u"x"); },
                 [](TQuorvexVect& v, int32_t h) { return v.GetObjText(h) == u"x"; }},
      SetterCase{"FontName", [](TQuorvexVect& v, int32_t h) { v.SetObjFontName(h, u"Mono"); },
                 [](TQuorvexVect& v, int32_t h) { return v.GetObjFontName(h) == u"Mono"; }},
      SetterCase{"Rect", [](TQuorvexVect& v, int32_t h) { v.SetObjRect(h, qx::TRect{1, 2, 3, 4}); },
                 [](TQuorvexVect& v, int32_t h) { return v.GetObjRect(h) == qx::TRect{1, 2, 3, 4}; }},
      SetterCase{"Font",
                 [](TQuorvexVect& v, int32_t h) {
                   // Only lfHeight is set. The checker reads it back through GetObjFontHeight, and
                   // the colour argument comes back as the pen colour.
                   TLogFont f;
                   f.lfHeight = 99;
                   v.SetObjFont(h, f, clRed);
                 },
                 [](TQuorvexVect& v, int32_t h) { return v.GetObjFontHeight(h) == 99 && v.GetObjPenColor(h) == clRed; }},
      SetterCase{"Bitmap", [](TQuorvexVect& v, int32_t h) { v.SetObjBitmap(h, &SampleBitmap()); },
                 [](TQuorvexVect& v, int32_t h) {
                   // The null test comes first, so a setter that stored nothing fails the
                   // expectation instead of dereferencing null.
                   return v.GetObjBitmap(h) && QXBitmapsEqual(*v.GetObjBitmap(h), SampleBitmap());
                 }},
      SetterCase{"BitmapICO", [](TQuorvexVect& v, int32_t h) { v.SetObjBitmapICO(h, 32516, 8, 6); },
                 [](TQuorvexVect& v, int32_t h) { return v.GetObjBitmap(h) && v.GetObjBitmap(h)->GetHeight() == 6; }},
      SetterCase{"PolylinePoints", [pts](TQuorvexVect& v, int32_t h) { v.SetObjPolylinePoints(h, pts); },
                 [](TQuorvexVect& v, int32_t h) { return v.GetObjPolylinePointsCount(h) == 2; }, true, true},
      SetterCase{"AnglePoints", [angle](TQuorvexVect& v, int32_t h) { v.SetObjAnglePoints(h, angle); },
                 [](TQuorvexVect& v, int32_t h) { return v.GetObjAnglePoints(h, 2) == qx::TPoint{10, 10}; }, true, true},
  };
}

class ObjectAccessors : public ::testing::TestWithParam<SetterCase> {};

// Runs each case four ways: on one object, on the template at -1, on the newest object through -2,
// and inside a locked update.
TEST_P(ObjectAccessors, RepaintRuleAndValue) {
  const SetterCase& c = GetParam();
  // TCountingVect counts repaints in `updates`, which the test zeroes before each step it
  // measures.
  TCountingVect v;
  // Two text objects (they carry a font), the second the one we change.
  v.SetObjKind(-1, qxkTEXT);
  // Added before `h` and never set by the case, so it serves as the control that the setter
  // touched only its target.
  int32_t other = v.AddNewObject(false);
  int32_t h = v.AddNewObject(false);

  // Zeroed after the adds, so the repaints they cause are not counted.
  v.updates = 0;
  c.set(v, h);
  EXPECT_TRUE(c.check(v, h));
  EXPECT_EQ(v.updates, c.repaints ? 1 : 0);
  // For this to pass, the case's value must differ from the value `other` took from the template
  // when it was added.
  EXPECT_FALSE(c.check(v, other)) << "the neighbour changed too";

  v.updates = 0;
  // Handle -1 is the template. Only the PolylinePoints and AnglePoints cases expect it to repaint.
  c.set(v, -1);
  EXPECT_TRUE(c.check(v, -1));
  EXPECT_EQ(v.updates, c.repaintsTemplate ? 1 : 0);

  // Through -2, the newest object.
  int32_t newest = v.AddNewObject(false);
  v.updates = 0;
  c.set(v, -2);
  EXPECT_TRUE(c.check(v, newest));
  EXPECT_EQ(v.updates, c.repaints ? 1 : 0);

  // Locked updates repaint nothing until unlocked.
  v.updates = 0;
  // While locked, the setter repaints nothing. Unlocking then repaints exactly once, even for
  // MemoFixedHeight, whose setter does not repaint on its own.
  v.LockUpdate();
  c.set(v, h);
  EXPECT_EQ(v.updates, 0);
  v.UnlockUpdate();
  EXPECT_EQ(v.updates, 1);
}

// The generator turns each case's name into the test-name suffix, so the names must be unique and
// consist of identifier characters.
INSTANTIATE_TEST_SUITE_P(All, ObjectAccessors, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ObjectAccessorsMisc, ReadOnlyAndHiddenFlag) {
  TCountingVect v;
  int32_t h = v.AddNewObject(false);
  // GetObjSoftShadow points into the object's own record, so the Radius written through it shows
  // up in GetObjRecord(h).softShadow.
  ASSERT_NE(v.GetObjSoftShadow(h), nullptr);
  v.GetObjSoftShadow(h)->Radius = 7;
  EXPECT_DOUBLE_EQ(v.GetObjRecord(h).softShadow.Radius, 7);
  // An ordinary object carries no extended object.
  EXPECT_EQ(v.GetObjExtendedObject(h), nullptr);
  v.updates = 0;
  // The hidden flag repaints only when it changes. false over false gives 0 updates, and true set
  // twice gives 1 in total.
  v.SetAllObjectsHidden(false);
  EXPECT_EQ(v.updates, 0);
  v.SetAllObjectsHidden(true);
  v.SetAllObjectsHidden(true);
  EXPECT_EQ(v.updates, 1);
  EXPECT_TRUE(v.GetAllObjectsHidden());
}

}  // namespace
