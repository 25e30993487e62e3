/*
 * Tests the object store of a TQuorvexVect layer through its public calls. Handles are
 * non-negative slots, -1 names the template record and -2 the newest object, and -9 stands for the
 * selection in remove and order calls. The tests cover the template that AddNewObject copies, user
 * data ownership, removal and its change notification, and drawing order. They also cover name and
 * ID lookups, groups, extents, geometry, text and font properties, copying between layers and
 * plug-in objects. Most tests build boxes with AddBoxes and compare drawing orders with OrderOf.
 * Each test makes its own layers, but the plug-in registry is global, so the plug-in test
 * unregisters its name before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "core/qx_exception.h"
#include "vect_test_util.h"

namespace {

// Passes only when f throws an EQXException whose message is exactly "Invalid object index". A
// call that returns normally is recorded as a failure, and an exception of any other type
// propagates and fails the test.
void ExpectInvalidIndex(const std::function<void()>& f) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const EQXException& e) {
    EXPECT_STREQ(e.what(), "Invalid object index");
  }
}

// ---------------------------------------------------------------------------
// Handles

TEST(ObjectStoreHandles, SpecialValuesOnAnEmptyLayer) {
  // With no objects on the layer, handle 0 and the newest-object handle -2 raise "Invalid Object
  // Heap" instead of the index error, while -1 still reaches the template record.
  TQuorvexVect v;
  try {
    v.GetObjPenColor(0);
    ADD_FAILURE();
  } catch (const EQXException& e) {
    EXPECT_STREQ(e.what(), "Invalid Object Heap");
  }
  try {
    v.GetObjPenColor(-2);
    ADD_FAILURE();
  } catch (const EQXException& e) {
    EXPECT_STREQ(e.what(), "Invalid Object Heap");
  }
  EXPECT_NO_THROW(v.GetObjPenColor(-1));
}

TEST(ObjectStoreHandles, BadHandlesRaiseInvalidIndex) {
  TQuorvexVect v;
  const auto hs = AddBoxes(v, 3);
  v.RemoveObject(hs[1]);  // a dead slot in the middle
  // The values cover the dead middle slot, slots at or past the heap end, and negative handles
  // other than -1 and -2; both a getter and a setter must reject each one.
  for (int32_t h : {1, 3, 100, -3, -4, -5, -9, -100}) {
    SCOPED_TRACE(h);
    ExpectInvalidIndex([&] { v.GetObjPenColor(h); });
    ExpectInvalidIndex([&] { v.SetObjPenColor(h, clRed); });
  }
  // -2 still resolves after the middle removal, to the newest live box, whose ID is 2.
  EXPECT_EQ(v.GetObjID(-2), 2);
  EXPECT_EQ(v.GetObjID(0), 0);
}

TEST(ObjectStoreHandles, RemoveRejectsNonObjects) {
  TQuorvexVect v;
  const auto hs = AddBoxes(v, 2);
  v.RemoveObject(hs[0]);
  // The template (-1), other negative values, an already removed handle and out-of-range slots are
  // all rejected; the counts below show that no rejected call removed the surviving box.
  for (int32_t h : {-1, -3, -4, hs[0], 2, 57}) {
    SCOPED_TRACE(h);
    ExpectInvalidIndex([&] { v.RemoveObject(h); });
  }
  EXPECT_EQ(v.GetObjectsCount(), 1);
  EXPECT_EQ(v.GetObjID(hs[1]), 1);
}

// Add A and B, remove A, remove B: -2 then names the dead slot of A.
TEST(ObjectStoreHandles, NewestHandleNeverResolvesToADeadRecord) {
  TQuorvexVect v;
  int32_t a = v.AddNewObject(false);
  int32_t b = v.AddNewObject(false);
  v.RemoveObject(a);
  v.RemoveObject(b);
  // One slot remains in the heap: b's slot was the last one and is given back, while a's slot
  // stays as a dead record.
  EXPECT_EQ(v.GetObjHeapCount(), 1);
  EXPECT_EQ(v.GetObjectsCount(), 0);
  ExpectInvalidIndex([&] { v.GetObjPenColor(-2); });
  ExpectInvalidIndex([&] { v.RemoveObject(-2); });
  ExpectInvalidIndex([&] { v.RemoveObject(a); });  // no double free
  // The next add takes slot 1, past the dead slot 0, so a dead record is never filled again.
  EXPECT_EQ(v.AddNewObject(false), 1);
}

TEST(ObjectStoreHandles, OnlyTheLastHandleIsGivenOutAgain) {
  TQuorvexVect v;
  const auto hs = AddBoxes(v, 3);
  v.RemoveObject(hs[2]);
  // Worked numbers: with slots 0, 1 and 2, removing slot 2 lets the next add reuse 2. Removing
  // slot 0 leaves a hole that is not refilled, so the add after it gets 3. RemoveAllObjects
  // restarts numbering at 0.
  EXPECT_EQ(v.AddNewObject(false), hs[2]);
  v.RemoveObject(hs[0]);
  EXPECT_EQ(v.AddNewObject(false), 3);
  v.RemoveAllObjects();
  EXPECT_EQ(v.AddNewObject(false), 0);
}

TEST(ObjectStoreHandles, HandlesStayValidAcrossReorderingAndGrowth) {
  TQuorvexVect v;
  const auto hs = AddBoxes(v, 2000);
  // The address is taken before the reorder and before 3000 more adds grow the heap.
  TQXVObject* rec = &v.GetObjRecord(hs[7]);
  v.SetObjFrontOf(hs[7], -1);
  AddBoxes(v, 3000);
  EXPECT_EQ(&v.GetObjRecord(hs[7]), rec);  // records never move
  EXPECT_EQ(v.GetObjID(hs[7]), 7);
  // Moving hs[7] to the top of 2000 boxes gives it index 1999. The 3000 boxes added afterwards
  // land above it at 2000 and up, so its index and its ID stay put.
  EXPECT_EQ(v.GetIndexFromObj(hs[7]), 1999);
}

// ---------------------------------------------------------------------------
// Template and the add step

TEST(ObjectStoreTemplate, Defaults) {
  TQuorvexVect v;
  // The template, reached with handle -1, starts with these values. It also holds bitmap slot 0 of
  // the pool, a 64-pixel-wide 24-bit image with one reference. The layer-wide settings that follow
  // are checked on the same fresh layer.
  TQXVObject& t = v.GetObjRecord(-1);
  EXPECT_EQ(v.GetObjRect(-1), (qx::TRect{0, 0, 63, 63}));
  EXPECT_EQ(t.Kind, qxkNONE);
  EXPECT_EQ(t.Transparency, 255);
  EXPECT_EQ(t.UserData, nullptr);
  EXPECT_EQ(t.ShapeWidth, 10);
  EXPECT_EQ(t.ShapeHeight, 20);
  EXPECT_EQ(t.LabelPosition, qxlEnd);
  EXPECT_EQ(t.LabelBorder, qxlRectangle);
  EXPECT_EQ(t.BrushStyle, TBrushStyle::bsClear);
  EXPECT_EQ(t.BrushColor, 0xFFFFFFu);
  EXPECT_EQ(t.PenColor, clBlack);  // the control font's colour
  EXPECT_DOUBLE_EQ(t.a2, 6.283185307179586);
  EXPECT_EQ(t.CurvedCharRot, -10);
  EXPECT_TRUE(t.FontLocked);
  EXPECT_TRUE(t.TextEditable);
  EXPECT_EQ(t.Style, 15);
  EXPECT_EQ(t.RulerType, qxrtQuoteCenter);
  EXPECT_FALSE(t.Name.has_value());
  ASSERT_TRUE(t.LogFont.has_value());
  EXPECT_EQ(t.LogFont->FaceName(), u"Arial");
  EXPECT_EQ(t.softShadow.OffsetX, 0);
  EXPECT_EQ(t.softShadow.OffsetY, 0);
  EXPECT_DOUBLE_EQ(t.softShadow.Radius, 3.0);
  EXPECT_EQ(v.GetObjAnglePoints(-1, 2), (qx::TPoint{50, 50}));
  ASSERT_NE(v.GetObjBitmap(-1), nullptr);
  EXPECT_EQ(v.GetObjBitmap(-1)->GetWidth(), 64);
  EXPECT_EQ(v.GetObjBitmap(-1)->GetPixelFormat(), qx24RGB);
  EXPECT_EQ(v.GetBitmapPool().RefCount(0), 1);
  EXPECT_EQ(v.GetMaxSelectionDistance(), -1);
  EXPECT_EQ(v.GetPolylineEndingMode(), qxemDoubleClick);
  EXPECT_EQ(v.GetMouseInteractVt(), 0u);
  EXPECT_TRUE(v.GetShareBitmaps());
  EXPECT_EQ(v.GetObjGripSize(), 5);
  EXPECT_EQ(v.GetObjGripShape(), qxgsCircle);
  EXPECT_FALSE(v.GetAllowOutOfBitmapPolylines());
  EXPECT_TRUE(v.GetAllowOutOfBitmapMoving());
  EXPECT_EQ(v.GetFloatDigits(), 2);
  EXPECT_DOUBLE_EQ(v.GetScaleFactor(), 1.0);
  EXPECT_EQ(v.GetMUnit(), qxuPixels);
}

TEST(ObjectStoreTemplate, DefaultPropsResetTheTemplateAfterTheAdd) {
  TQuorvexVect v;
  v.SetObjPenWidth(-1, 7);
  v.SetObjKind(-1, qxkBOX);
  v.SetObjTransparency(-1, 100);
  // true makes the add reset the template after copying it, so the new object keeps pen width 7
  // while the template's pen width drops back to 1.
  int32_t h = v.AddNewObject(true);
  EXPECT_EQ(v.GetObjPenWidth(h), 7);
  EXPECT_EQ(v.GetObjPenWidth(-1), 1);
  // InitObjectDefaults leaves kind and transparency alone.
  EXPECT_EQ(v.GetObjKind(-1), qxkBOX);
  EXPECT_EQ(v.GetObjTransparency(-1), 100);
}

TEST(ObjectStoreTemplate, AddStepCopiesByKind) {
  TQuorvexVect v;
  // A reversed rectangle, so the cases can see which kinds keep the corner order and which are
  // normalised.
  v.SetObjRect(-1, qx::TRect{50, 40, 10, 5});
  v.SetObjName(-1, "tmpl");
  v.SetObjText(-1, u"hello");
  // The block is given a non-zero length on the template. The test clears the pointer and length
  // at its end before freeing it, so the layer never frees it as well.
  void* block = std::malloc(8);
  v.SetObjUserData(-1, block);
  v.SetObjUserDataLength(-1, 8);
  v.GetObjSoftShadow(-1)->Enabled = true;
  struct Case {
    TQXVObjectKind kind;
    bool keepsDirection;
    bool hasText;
    bool hasFont;
  };
  // Direction is kept only by LINE, RULER, POLYLINE and LINELABEL. Text is copied only for TEXT,
  // MEMO and LINELABEL, a font for those three plus RULER and ANGLE, and a bitmap slot only for
  // BITMAP.
  const Case cases[] = {
      {qxkNONE, false, false, false},   {qxkLINE, true, false, false},
      {qxkBOX, false, false, false},    {qxkTEXT, false, true, true},
      {qxkRULER, true, false, true},    {qxkPOLYLINE, true, false, false},
      {qxkANGLE, false, false, true},   {qxkMEMO, false, true, true},
      {qxkLINELABEL, true, true, true}, {qxkBITMAP, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    v.SetObjKind(-1, c.kind);
    int32_t h = v.AddNewObject(false);
    const TQXVObject& r = v.GetObjRecord(h);
    EXPECT_EQ(r.x1 > r.x2, c.keepsDirection);
    EXPECT_EQ(r.y1 > r.y2, c.keepsDirection);
    EXPECT_EQ(r.Text.has_value(), c.hasText);
    EXPECT_EQ(r.LogFont.has_value(), c.hasFont);
    // User data is never carried into a new object, even though the template holds a block with a
    // length.
    EXPECT_EQ(r.UserData, nullptr);
    EXPECT_EQ(r.UserDataLength, 0);
    EXPECT_EQ(*r.Name, "tmpl");
    // The shadow is copied by value: a separate struct that still has Enabled set.
    EXPECT_NE(&r.softShadow, v.GetObjSoftShadow(-1));
    EXPECT_TRUE(r.softShadow.Enabled);
    EXPECT_EQ(r.BitmapIdx >= 0, c.kind == qxkBITMAP);
  }
  v.SetObjUserData(-1, nullptr);
  v.SetObjUserDataLength(-1, 0);
  std::free(block);
}

TEST(ObjectStoreTemplate, KindNoneObjectsAreOrdinaryRecords) {
  // Objects of kind qxkNONE (AddNewObject on the default template) are kept,
  // copied and measured like any other; drawing and hit testing skip them.
  TQuorvexVect v, w;
  // The default template has kind qxkNONE, so this add yields such an object.
  int32_t h = v.AddNewObject(false);
  EXPECT_EQ(v.GetObjKind(h), qxkNONE);
  // The template rect 0,0,63,63 gives extents 0,0,64,64: the extents always start at 0,0, and
  // their right and bottom lie one past the object's.
  EXPECT_EQ(v.ObjectsExtents(), (qx::TRect{0, 0, 64, 64}));
  EXPECT_EQ(v.GetObjBitmap(h), nullptr);
  int32_t c = v.CopyObjectTo(h, w);
  EXPECT_EQ(w.GetObjKind(c), qxkNONE);
  // An out-of-range kind value is stored as qxkNONE.
  v.SetObjKind(h, TQXVObjectKind(200));
  EXPECT_EQ(v.GetObjKind(h), qxkNONE);
}

// ---------------------------------------------------------------------------
// User data ownership (ASan reports a leak or a double free)

TEST(ObjectStoreUserData, FreedIffLengthNonZero) {
  // kept gets length 0, so the layer must not free it. The test writes to and frees it only after
  // the layer is gone, where a use after free or a double free would show under ASan.
  void* kept = std::malloc(16);
  {
    TQuorvexVect v;
    int32_t a = v.AddNewObject(false);
    int32_t b = v.AddNewObject(false);
    int32_t c = v.AddNewObject(false);
    int32_t d = v.AddNewObject(false);
    v.SetObjUserData(a, kept);  // length 0: stays the caller's
    v.SetObjUserData(b, std::malloc(512));
    v.SetObjUserDataLength(b, 512);
    v.SetObjUserData(c, std::malloc(512));
    v.SetObjUserDataLength(c, 512);
    v.SetObjUserData(d, std::malloc(512));
    v.SetObjUserDataLength(d, 512);
    std::memset(v.GetObjUserData(d), 0xAB, 512);
    // Copies never share the block.
    int32_t e = v.CopyObjectTo(d, v);
    EXPECT_EQ(v.GetObjUserData(e), nullptr);
    v.RemoveObject(a);
    v.RemoveObject(b);
    v.AddSelObject(c);
    // -9 removes the selection, here only c, whose block is freed with it.
    v.RemoveObject(-9);
    // d is freed by the destructor.
  }
  std::memset(kept, 0, 16);
  std::free(kept);
}

// All ten blocks have a non-zero length, so RemoveAllObjects must free each one, or ASan reports
// leaks.
TEST(ObjectStoreUserData, RemoveAllFreesBlocks) {
  TQuorvexVect v;
  for (int i = 0; i < 10; ++i) {
    int32_t h = v.AddNewObject(false);
    v.SetObjUserData(h, std::malloc(512));
    v.SetObjUserDataLength(h, 512);
  }
  v.RemoveAllObjects();
  EXPECT_EQ(v.GetObjectsCount(), 0);
}

// ---------------------------------------------------------------------------
// Removal and the change notification

TEST(ObjectStoreRemove, SelectedRemovalMatchesOneByOne) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    TQuorvexVect bulk, single;
    const auto hs = AddBoxes(bulk, 40);
    AddBoxes(single, 40);
    std::vector<int32_t> sel(hs);
    std::shuffle(sel.begin(), sel.end(), rng);
    // rng() % 40 keeps 0 to 39 handles, so an empty selection is tested too; it must remove
    // nothing and send no notification.
    sel.resize(rng() % 40);
    for (int32_t h : sel) bulk.AddSelObject(h);
    int notified = 0;
    bulk.OnVectorialChanged = [&](TQuorvexVect*) { ++notified; };
    // A single bulk removal of the whole selection must notify once, however many objects it
    // removes.
    bulk.RemoveObject(-9);
    for (int32_t h : sel) single.RemoveObject(h);
    EXPECT_EQ(OrderOf(bulk), OrderOf(single));
    EXPECT_EQ(bulk.GetObjHeapCount(), single.GetObjHeapCount());
    EXPECT_EQ(bulk.GetSelObjectsCount(), 0);
    EXPECT_EQ(notified, sel.empty() ? 0 : 1);
    // Beyond equal order, each surviving handle must map to the same drawing index in both layers.
    for (int32_t h : OrderOf(bulk)) EXPECT_EQ(bulk.GetIndexFromObj(h), single.GetIndexFromObj(h));
  }
}

TEST(ObjectStoreRemove, RemovingDeselects) {
  TQuorvexVect v;
  const auto hs = AddBoxes(v, 3);
  v.AddSelObject(hs[0]);
  v.AddSelObject(hs[2]);
  v.RemoveObject(hs[0]);
  EXPECT_EQ(v.GetSelObjectsCount(), 1);
  // The removed object leaves the selection, and the other selected object stays.
  EXPECT_EQ(v.GetSelObjects(0), hs[2]);
  EXPECT_FALSE(v.IsSelObject(hs[0]));
}

TEST(ObjectStoreRemove, NotificationsAndUpdates) {
  // TCountingVect keeps the updates counter read below.
  TCountingVect v;
  int notified = 0;
  v.OnVectorialChanged = [&](TQuorvexVect* s) {
    EXPECT_EQ(s, &v);
    ++notified;
  };
  // Each add notifies once, through either overload, with the layer itself as sender.
  int32_t h = v.AddNewObject(false);
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(v.GetVectorialChanged());
  v.AddNewObject(qxkLINE, qx::TRect{0, 0, 5, 5}, clRed, false);
  EXPECT_EQ(notified, 2);
  v.updates = 0;
  v.RemoveObject(h);
  EXPECT_EQ(notified, 3);
  // One removal raises updates by exactly one.
  EXPECT_EQ(v.updates, 1);
  v.RemoveAllObjects();
  EXPECT_EQ(notified, 4);
}

TEST(ObjectStoreRemove, RemoveAllKeepsTheTemplateBitmap) {
  TQuorvexVect v;
  v.SetObjKind(-1, qxkBITMAP);
  for (int i = 0; i < 5; ++i) {
    int32_t h = v.AddNewObject(false);
    auto b = MakeBitmap(8, 8, i);
    v.SetObjBitmap(h, b.get());
  }
  // A copy of the template image taken before the removal, to compare pixels afterwards.
  auto before = std::make_unique<TQXBitmap>(*v.GetObjBitmap(-1));
  v.RemoveAllObjects();
  // After the removal, the pool holds only the template's slot 0, with one reference and an
  // unchanged image.
  EXPECT_EQ(v.GetObjRecord(-1).BitmapIdx, 0);
  EXPECT_EQ(v.GetBitmapPool().Count(), 1);
  EXPECT_EQ(v.GetBitmapPool().RefCount(0), 1);
  EXPECT_TRUE(QXBitmapsEqual(*v.GetObjBitmap(-1), *before));
  // A template without a bitmap is accepted.
  v.SetObjBitmap(-1, nullptr);
  v.AddNewObject(false);
  v.RemoveAllObjects();
  // With no template bitmap, RemoveAllObjects leaves index -1 and an empty pool.
  EXPECT_EQ(v.GetObjRecord(-1).BitmapIdx, -1);
  EXPECT_EQ(v.GetBitmapPool().Count(), 0);
}

// ---------------------------------------------------------------------------
// Drawing order

struct OrderCase {
  // Used as the parameterised test's name suffix and printed by PrintTo.
  const char* name;
  bool front;
  int32_t mover;  // index of the object moved
  int32_t ref;    // -1, -2 or an index of objects 0..4
  std::vector<int32_t> expected;
};
// Makes gtest show a failing case by its name.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class ObjectStoreOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ObjectStoreOrder, SingleMoves) {
  const OrderCase& c = GetParam();
  TQuorvexVect v;
  const auto hs = AddBoxes(v, 5);
  // A non-negative ref is a box number turned into its handle; -1 and -2 pass through unchanged.
  const int32_t ref = c.ref >= 0 ? hs[size_t(c.ref)] : c.ref;
  if (c.front) v.SetObjFrontOf(hs[size_t(c.mover)], ref);
  else v.SetObjBackTo(hs[size_t(c.mover)], ref);
  EXPECT_EQ(OrderOf(v), c.expected);
  // After any move, index-to-handle and handle-to-index must stay inverses for all five positions.
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(v.GetIndexFromObj(v.GetObjFromIndex(i)), i);
}

// expected lists the boxes from drawing index 0 upward. With -1 a box goes to the top or bottom,
// and with -2 it moves one step, staying put at the end. With a box ref it lands just above or
// just below that box: box 0 moved in front of 2 gives 1,2,0,3,4, and box 4 moved behind 1 gives
// 0,4,1,2,3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ObjectStoreOrder,
    ::testing::Values(OrderCase{"FrontTop", true, 1, -1, {0, 2, 3, 4, 1}},
                      OrderCase{"FrontStep", true, 1, -2, {0, 2, 1, 3, 4}},
                      OrderCase{"FrontStepTopmostStays", true, 4, -2, {0, 1, 2, 3, 4}},
                      OrderCase{"FrontAboveRef", true, 0, 2, {1, 2, 0, 3, 4}},
                      OrderCase{"FrontAboveLowerRef", true, 4, 1, {0, 1, 4, 2, 3}},
                      OrderCase{"BackBottom", false, 3, -1, {3, 0, 1, 2, 4}},
                      OrderCase{"BackStep", false, 3, -2, {0, 1, 3, 2, 4}},
                      OrderCase{"BackStepBottomStays", false, 0, -2, {0, 1, 2, 3, 4}},
                      OrderCase{"BackBelowRef", false, 4, 1, {0, 4, 1, 2, 3}},
                      OrderCase{"RefIsSelfChangesNothing", true, 2, 2, {0, 1, 2, 3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ObjectStoreOrderValidation, InvalidHandlesChangeNothing) {
  TQuorvexVect v;
  const auto hs = AddBoxes(v, 4);
  v.RemoveObject(hs[1]);
  // Order taken after removing hs[1], so each call below must leave it exactly as is.
  const auto before = OrderOf(v);
  v.SetObjFrontOf(hs[0], hs[1]);  // dead ref
  v.SetObjBackTo(hs[3], 99);      // ref past the heap
  v.SetObjFrontOf(hs[1], -1);     // dead mover
  // An out-of-range mover with -1 must also change nothing.
  v.SetObjBackTo(77, -1);
  EXPECT_EQ(OrderOf(v), before);
  EXPECT_EQ(v.GetObjectsCount(), 3);
}

TEST(ObjectStoreOrderValidation, SelectedMovesMatchOneByOne) {
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    TQuorvexVect bulk, single;
    const auto hs = AddBoxes(bulk, 12);
    AddBoxes(single, 12);
    std::vector<int32_t> sel(hs);
    std::shuffle(sel.begin(), sel.end(), rng);
    // rng() % 8 selects 0 to 7 of the 12 boxes.
    sel.resize(rng() % 8);
    for (int32_t h : sel) bulk.AddSelObject(h);
    // Refs cycle through top or bottom, one step, a random box, and 500, a slot past the heap.
    // Front and back alternate every four rounds.
    const int32_t refs[] = {-1, -2, hs[rng() % 12], 500};
    const int32_t ref = refs[round % 4];
    const bool front = (round / 4) % 2 == 0;
    // -9 moves the whole selection; it must match moving each selected handle in turn, in the
    // order they were selected.
    if (front) bulk.SetObjFrontOf(-9, ref);
    else bulk.SetObjBackTo(-9, ref);
    for (int32_t h : sel) {
      if (front) single.SetObjFrontOf(h, ref);
      else single.SetObjBackTo(h, ref);
    }
    EXPECT_EQ(OrderOf(bulk), OrderOf(single)) << "ref " << ref << " front " << front;
  }
}

// ---------------------------------------------------------------------------
// Lookups, groups, extents

TEST(ObjectStoreLookup, NameIdIndex) {
  TQuorvexVect v;
  const auto hs = AddBoxes(v, 4);
  v.SetObjName(hs[0], "dup");
  v.SetObjName(hs[2], "dup");
  v.SetObjName(hs[3], "Dup");
  v.SetObjID(hs[1], 2);  // same ID as hs[2]
  // Among duplicate names the lookup returns the one drawn highest, here hs[2], and the match is
  // case-sensitive.
  EXPECT_EQ(v.GetObjFromName("dup"), hs[2]);
  EXPECT_EQ(v.GetObjFromName("DUP"), -1);
  EXPECT_EQ(v.GetObjFromID(2), hs[2]);
  v.SetObjFrontOf(hs[0], -1);
  EXPECT_EQ(v.GetObjFromName("dup"), hs[0]);
  v.SetObjFrontOf(hs[1], -1);
  // The same rule holds for IDs: once hs[1] is on top, it wins ID 2 over hs[2].
  EXPECT_EQ(v.GetObjFromID(2), hs[1]);
  EXPECT_EQ(v.GetObjFromID(99), -1);
  // Out-of-range indexes give -1 rather than throwing.
  EXPECT_EQ(v.GetObjFromIndex(-1), -1);
  EXPECT_EQ(v.GetObjFromIndex(4), -1);
  EXPECT_EQ(v.GetIndexFromObj(-2), v.GetIndexFromObj(hs[3]));
  v.RemoveObject(hs[2]);
  EXPECT_EQ(v.GetIndexFromObj(hs[2]), -1);
}

TEST(ObjectStoreGroups, NumberingAndSelection) {
  TQuorvexVect v;
  const auto hs = AddBoxes(v, 5);
  v.GroupObjects(false);
  // With nothing selected and false, all five boxes join group 1000.
  for (int32_t h : hs) EXPECT_EQ(v.GetObjGroupIndex(h), 1000);
  v.UngroupObjects(false);
  v.SetObjGroupIndex(hs[0], 1500);
  v.SetObjGroupIndex(hs[1], 1000);
  v.AddSelObject(hs[2]);
  v.AddSelObject(hs[3]);
  v.GroupObjects(true);
  // 1501 is one above the highest group index in use, the 1500 of hs[0].
  EXPECT_EQ(v.GetObjGroupIndex(hs[2]), 1501);
  EXPECT_EQ(v.GetObjGroupIndex(hs[3]), 1501);
  EXPECT_EQ(v.GetObjGroupIndex(hs[4]), 0);
  // Joining a group whose first member is selected joins the selection.
  v.SetObjGroupIndex(hs[4], 1501);
  EXPECT_TRUE(v.IsSelObject(hs[4]));
  // Deselecting one member deselects the group.
  v.UnSelObject(hs[3]);
  EXPECT_EQ(v.GetSelObjectsCount(), 0);
  // Selecting one member selects the group.
  v.AddSelObject(hs[2]);
  EXPECT_EQ(v.GetSelObjectsCount(), 3);
  // Ungrouping with true clears only the selected group; hs[0] keeps 1500.
  v.UngroupObjects(true);
  EXPECT_EQ(v.GetObjGroupIndex(hs[4]), 0);
  EXPECT_EQ(v.GetObjGroupIndex(hs[0]), 1500);
  // An unselectable object never enters the selection.
  v.UnSelAllObjects();
  // Style without the selectable flag, so AddSelObject ignores the object.
  v.SetObjStyle(hs[1], qxvsVisible);
  v.AddSelObject(hs[1]);
  EXPECT_FALSE(v.IsSelObject(hs[1]));
}

TEST(ObjectStoreGroups, StyleWithoutSelectableDeselects) {
  TQuorvexVect v;
  const auto hs = AddBoxes(v, 2);
  v.AddSelObject(hs[0]);
  // Removing the selectable flag from a selected object also deselects it.
  v.SetObjStyle(hs[0], qxvsVisible | qxvsMoveable);
  EXPECT_FALSE(v.IsSelObject(hs[0]));
}

TEST(ObjectStoreExtents, SixtyFourBitAndEmpty) {
  TQuorvexVect v;
  // With no objects, the extents are all zero.
  EXPECT_EQ(v.ObjectsExtents(), (qx::TRect{0, 0, 0, 0}));
  v.AddNewObject(qxkLINE, qx::TRect{30, 40, 10, 5}, clRed, false);
  EXPECT_EQ(v.ObjectsExtents(), (qx::TRect{0, 0, 31, 41}));
  v.AddNewObject(qxkBOX, qx::TRect{0, 0, INT32_MAX, 3}, clRed, false);
  // A right edge of INT32_MAX is reported as INT32_MAX rather than overflowing on the one-past
  // step.
  EXPECT_EQ(v.ObjectsExtents(), (qx::TRect{0, 0, INT32_MAX, 41}));
}

// ---------------------------------------------------------------------------
// Geometry and points

TEST(ObjectStoreGeometry, MovesKeepSize) {
  TQuorvexVect v;
  int32_t h = v.AddNewObject(qxkBOX, qx::TRect{10, 20, 30, 60}, clRed, false);
  v.SetObjLeft(h, 100);
  // SetObjLeft moves the box and keeps its width of 20: 10..30 becomes 100..120.
  EXPECT_EQ(v.GetObjRect(h), (qx::TRect{100, 20, 120, 60}));
  v.SetObjBottom(h, 0);
  // SetObjBottom moves it and keeps its height of 40: 20..60 becomes -40..0.
  EXPECT_EQ(v.GetObjRect(h), (qx::TRect{100, -40, 120, 0}));
  v.SetObjWidth(h, 5);
  // Widths count both edges, so width 5 from left 100 gives right 104.
  EXPECT_EQ(v.GetObjRect(h).Right, 104);
  v.SetObjRect(h, qx::TRect{10, 0, 10, 0});
  EXPECT_EQ(v.GetObjWidth(h), 1);
  v.SetObjRect(h, qx::TRect{10, 0, 4, 0});
  // A reversed rect 10 to 4 still measures 10 - 4 + 1 = 7.
  EXPECT_EQ(v.GetObjWidth(h), 7);
}

TEST(ObjectStoreGeometry, AspectRatioRect) {
  TQuorvexVect v;
  v.SetObjKind(-1, qxkBITMAP);
  int32_t h = v.AddNewObject(false);
  auto wide = MakeBitmap(200, 100, 1);
  v.SetObjBitmap(h, wide.get());
  v.SetObjRect(h, qx::TRect{0, 0, 100, 100}, true);
  // A 200 x 100 bitmap keeps ratio 2:1. A 100 x 100 rect becomes 100 wide by 50 high, centred
  // vertically at 25..75.
  EXPECT_EQ(v.GetObjRect(h), (qx::TRect{0, 25, 100, 75}));
  v.SetObjRect(h, qx::TRect{10, 10, 410, 110}, true);
  // A 400 x 100 rect becomes 200 wide by 100 high, centred horizontally at 110..310.
  EXPECT_EQ(v.GetObjRect(h), (qx::TRect{110, 10, 310, 110}));
  // No bitmap, or an empty one: stored unchanged.
  v.SetObjBitmap(h, nullptr);
  v.SetObjRect(h, qx::TRect{0, 0, 100, 100}, true);
  EXPECT_EQ(v.GetObjRect(h), (qx::TRect{0, 0, 100, 100}));
  TQXBitmap empty;
  v.SetObjBitmap(h, &empty);
  v.SetObjRect(h, qx::TRect{5, 6, 7, 8}, true);
  EXPECT_EQ(v.GetObjRect(h), (qx::TRect{5, 6, 7, 8}));
}

TEST(ObjectStoreGeometry, PolylinePoints) {
  TQuorvexVect v;
  int32_t h = v.AddNewObject(qxkPOLYLINE, qx::TRect{0, 0, 1, 1}, clRed, false);
  const qx::TPoint pts[] = {{10, 10}, {10, 10}, {30, 10}, {20, 50}};
  v.SetObjPolylinePoints(h, pts);
  // The repeated point (10,10) is dropped, leaving 3 points whose bounding box becomes the rect.
  EXPECT_EQ(v.GetObjPolylinePointsCount(h), 3);
  EXPECT_EQ(v.GetObjRect(h), (qx::TRect{10, 10, 30, 50}));
  v.SetObjRect(h, qx::TRect{0, 0, 40, 80});  // twice the size
  // Doubling the rect from 20 x 40 to 40 x 80 maps (30,10) to (40,0) and (20,50) to (20,80).
  EXPECT_EQ(v.GetObjPolylinePoints(h, 1), (qx::TPoint{40, 0}));
  EXPECT_EQ(v.GetObjPolylinePoints(h, 2), (qx::TPoint{20, 80}));
  // An index outside the list reads as (-1,-1) instead of throwing.
  EXPECT_EQ(v.GetObjPolylinePoints(h, 3), (qx::TPoint{-1, -1}));
  EXPECT_EQ(v.GetObjPolylinePoints(h, -1), (qx::TPoint{-1, -1}));
  // An empty list keeps the rectangle.
  v.SetObjPolylinePoints(h, {});
  EXPECT_EQ(v.GetObjPolylinePointsCount(h), 0);
  EXPECT_EQ(v.GetObjRect(h), (qx::TRect{0, 0, 40, 80}));
  EXPECT_EQ(v.ObjectsExtents(), (qx::TRect{0, 0, 41, 81}));
  // Mapping rounds halves to even.
  const qx::TPoint four[] = {{0, 0}, {1, 1}, {3, 3}, {4, 4}};
  v.SetObjPolylinePoints(h, four);
  v.SetObjRect(h, qx::TRect{0, 0, 2, 2});
  // Halving 0..4 onto 0..2 maps (1,1) to (0.5,0.5), which rounds to 0, and (3,3) to (1.5,1.5),
  // which rounds to 2.
  EXPECT_EQ(v.GetObjPolylinePoints(h, 1), (qx::TPoint{0, 0}));  // 0.5 -> 0
  EXPECT_EQ(v.GetObjPolylinePoints(h, 2), (qx::TPoint{2, 2}));  // 1.5 -> 2
}

TEST(ObjectStoreGeometry, AnglePoints) {
  TQuorvexVect v;
  int32_t h = v.AddNewObject(qxkANGLE, qx::TRect{0, 0, 1, 1}, clRed, false);
  const qx::TPoint pts[] = {{10, 20}, {50, 60}, {30, 90}};
  v.SetObjAnglePoints(h, pts);
  // The rect set from the three points is not their plain bounding box, 10,20 to 50,90.
  EXPECT_EQ(v.GetObjRect(h), (qx::TRect{30, 30, 70, 90}));
  EXPECT_EQ(v.GetObjAnglePoints(h, 1), (qx::TPoint{50, 60}));
  // Angle point indexes outside 0..2 throw, unlike polyline points.
  ExpectInvalidIndex([&] { v.GetObjAnglePoints(h, 3); });
  ExpectInvalidIndex([&] { v.GetObjAnglePoints(h, -1); });
  const qx::TPoint two[] = {{0, 0}, {1, 1}};
  try {
    // Exactly three points are required; two raise a size error.
    v.SetObjAnglePoints(h, two);
    ADD_FAILURE();
  } catch (const EQXException& e) {
    EXPECT_STREQ(e.what(), "Invalid Points array size");
  }
}

TEST(ObjectStoreText, TextNameFont) {
  TQuorvexVect v;
  int32_t h = v.AddNewObject(qxkTEXT, qx::TRect{0, 0, 10, 10}, clRed, false);
  EXPECT_EQ(v.GetObjText(h), u"");
  v.SetObjText(h, u"a\r\nb\r");
  // CR LF becomes LF and a trailing CR is dropped.
  EXPECT_EQ(v.GetObjText(h), u"a\nb");
  EXPECT_EQ(v.GetObjName(h), "");
  v.SetObjFontName(h, std::u16string(40, u'x'));
  // A 40-character face name is cut to 31 characters.
  EXPECT_EQ(v.GetObjFontName(h).size(), 31u);
  v.SetObjFontStyles(h, fsBold | fsStrikeOut);
  EXPECT_EQ(v.GetObjFontStyles(h), fsBold | fsStrikeOut);
  EXPECT_EQ(v.GetObjRecord(h).LogFont->lfWeight, 700);
  v.SetObjFontAngle(h, 45.27);
  // The angle is kept in tenths and truncated: 45.27 becomes 452 and reads back as 45.2.
  EXPECT_EQ(v.GetObjRecord(h).LogFont->lfEscapement, 452);
  EXPECT_DOUBLE_EQ(v.GetObjFontAngle(h), 45.2);
  v.SetObjTextCurveCharRot(h, -3.79);
  // -3.79 is truncated toward zero to -37 tenths.
  EXPECT_EQ(v.GetObjRecord(h).CurvedCharRot, -37);
  // A box has no font: the font properties read empty and ignore writes.
  int32_t b = v.AddNewObject(qxkBOX, qx::TRect{0, 0, 10, 10}, clRed, false);
  v.SetObjFontHeight(b, 30);
  v.SetObjFontStyles(b, fsBold);
  EXPECT_EQ(v.GetObjFontHeight(b), 0);
  EXPECT_EQ(v.GetObjFontStyles(b), 0);
  EXPECT_EQ(v.GetObjFontName(b), u"");
  TLogFont f;
  f.SetFaceName(u"Courier");
  f.lfHeight = -20;
  // SetObjFont gives even a box a font, and sets its pen colour to the given font colour.
  v.SetObjFont(b, f, clBlue);
  EXPECT_EQ(v.GetObjFontHeight(b), -20);
  EXPECT_EQ(v.GetObjPenColor(b), clBlue);
}

// ---------------------------------------------------------------------------
// Copying between layers

TEST(ObjectStoreCopy, CopyObjectToAnotherLayer) {
  TQuorvexVect src, dst;
  src.SetObjKind(-1, qxkBITMAP);
  int32_t h = src.AddNewObject(false);
  auto bmp = MakeBitmap(16, 16, 3);
  src.SetObjBitmap(h, bmp.get());
  src.SetObjName(h, "img");
  src.SetObjUserData(h, std::malloc(512));
  src.SetObjUserDataLength(h, 512);
  const int32_t srcSlot = src.GetObjRecord(h).BitmapIdx;
  int32_t d = src.CopyObjectTo(h, dst);
  EXPECT_EQ(src.GetObjRecord(h).BitmapIdx, srcSlot);
  EXPECT_EQ(src.GetBitmapPool().RefCount(srcSlot), 1);
  ASSERT_NE(dst.GetObjBitmap(d), nullptr);
  // The destination gets its own bitmap with equal pixels, and the source's slot and count stay as
  // they were.
  EXPECT_NE(dst.GetObjBitmap(d), src.GetObjBitmap(h));
  EXPECT_TRUE(QXBitmapsEqual(*dst.GetObjBitmap(d), *bmp));
  EXPECT_EQ(dst.GetObjName(d), "img");
  EXPECT_EQ(dst.GetObjUserData(d), nullptr);
  // A second copy shares dest's slot; without sharing each copy has its own.
  int32_t d2 = src.CopyObjectTo(h, dst);
  EXPECT_EQ(dst.GetObjRecord(d2).BitmapIdx, dst.GetObjRecord(d).BitmapIdx);
  // With sharing on, a second copy of the same source reuses the destination slot, raising its
  // count to 2.
  EXPECT_EQ(dst.GetBitmapPool().RefCount(dst.GetObjRecord(d).BitmapIdx), 2);
  dst.SetShareBitmaps(false);
  int32_t d3 = src.CopyObjectTo(h, dst);
  EXPECT_NE(dst.GetObjRecord(d3).BitmapIdx, dst.GetObjRecord(d).BitmapIdx);
  const int32_t used = dst.GetBitmapPool().UsedCount();
  dst.RemoveObject(d3);
  // The unshared slot is released when its only object is removed.
  EXPECT_EQ(dst.GetBitmapPool().UsedCount(), used - 1);  // no orphan slot
}

TEST(ObjectStoreCopy, CopyIntoTheSameLayerAcrossGrowth) {
  TQuorvexVect v;
  v.SetObjKind(-1, qxkTEXT);
  int32_t h = v.AddNewObject(false);
  v.SetObjText(h, u"text that must survive");
  // Many copies of the same record: the heap grows while the source is read.
  for (int i = 0; i < 3000; ++i) {
    // Copying into the layer it reads from must still give each copy the full text while the heap
    // grows.
    int32_t c = v.CopyObjectTo(h, v);
    ASSERT_EQ(v.GetObjText(c), u"text that must survive");
  }
  v.SetObjKind(-1, qxkBITMAP);
  int32_t b = v.AddNewObject(false);
  const int32_t slot = v.GetObjRecord(b).BitmapIdx;
  const int32_t before = v.GetBitmapPool().RefCount(slot);
  int32_t c = v.CopyObjectTo(b, v);
  EXPECT_EQ(v.GetObjRecord(c).BitmapIdx, slot);
  // Within one layer, a copied bitmap object shares the slot and adds one reference.
  EXPECT_EQ(v.GetBitmapPool().RefCount(slot), before + 1);
}

TEST(ObjectStoreCopy, CopySelectedAndAssign) {
  TQuorvexVect src, dst;
  const auto hs = AddBoxes(src, 5);
  src.AddSelObject(hs[3]);
  src.AddSelObject(hs[1]);
  src.CopySelectedObjectsTo(dst);
  ASSERT_EQ(dst.GetObjectsCount(), 2);
  // Copies land in selection order: hs[3], selected first, takes index 0.
  EXPECT_EQ(dst.GetObjID(dst.GetObjFromIndex(0)), 3);
  EXPECT_EQ(dst.GetObjID(dst.GetObjFromIndex(1)), 1);
  src.SetObjFrontOf(hs[0], -1);
  src.SetScaleFactor(2.5);
  int notified = 0;
  dst.OnVectorialChanged = [&](TQuorvexVect*) { ++notified; };
  dst.Assign(&src);
  EXPECT_GE(notified, 1);
  ASSERT_EQ(dst.GetObjectsCount(), 5);
  // Assign reproduces the source's drawing order and takes over its scale factor.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dst.GetObjID(dst.GetObjFromIndex(i)), src.GetObjID(src.GetObjFromIndex(i)));
  EXPECT_DOUBLE_EQ(dst.GetScaleFactor(), 2.5);
  dst.Assign(nullptr);
  // Assign(nullptr) leaves the layer empty.
  EXPECT_EQ(dst.GetObjectsCount(), 0);
}

// ---------------------------------------------------------------------------
// Plug-in objects

class TCountingPlugin : public TQXExtendedObject {
 public:
  using TQXExtendedObject::TQXExtendedObject;
  // Shared by every instance and every test, so the test compares it with the value read before
  // the add.
  static inline int initialized = 0;
  void Initialize() override { ++initialized; }
};

TEST(ObjectStorePlugins, RegistryAndCloneOnAdd) {
  TQuorvexVect v, w;
  // An unregistered name yields no object, and setting it on the template leaves no plug-in there.
  EXPECT_EQ(QXCreateExtendedObject("nobody", &v), nullptr);
  v.SetExtendedObjectToPut("nobody");
  EXPECT_EQ(v.GetObjExtendedObject(-1), nullptr);
  QXRegisterExtendedObject("counting", [](TQuorvexVect* p) { return std::make_unique<TCountingPlugin>(p); });
  v.SetExtendedObjectToPut("counting");
  ASSERT_NE(v.GetObjExtendedObject(-1), nullptr);
  // The template's plug-in instance is tied to handle -1.
  EXPECT_EQ(v.GetObjExtendedObject(-1)->GetHOBJ(), -1);
  v.SetObjKind(-1, qxkEXTENDED);
  const int before = TCountingPlugin::initialized;
  // Adding a qxkEXTENDED object gives it its own plug-in instance, initialised once and tied to
  // the new handle and record.
  int32_t h = v.AddNewObject(false);
  TQXExtendedObject* p = v.GetObjExtendedObject(h);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p, v.GetObjExtendedObject(-1));
  EXPECT_NE(dynamic_cast<TCountingPlugin*>(p), nullptr);
  EXPECT_EQ(TCountingPlugin::initialized, before + 1);
  EXPECT_EQ(p->GetHOBJ(), h);
  EXPECT_EQ(p->GetObject(), &v.GetObjRecord(h));
  EXPECT_EQ(v.GetObjText(h), u"");
  // A copy in another layer belongs to that layer.
  int32_t c = v.CopyObjectTo(h, w);
  EXPECT_EQ(w.GetObjExtendedObject(c)->GetParent(), &w);
  EXPECT_EQ(w.GetObjExtendedObject(c)->GetObject(), &w.GetObjRecord(c));
  // Registering a null factory removes the name, so later creation returns null.
  QXRegisterExtendedObject("counting", nullptr);
  EXPECT_EQ(QXCreateExtendedObject("counting", &v), nullptr);
}

TEST(ObjectStoreSettings, MouseInteractKeepsTheNewlyAddedMode) {
  TCountingVect v;
  // Only the newly added mode is kept when several are set.
  v.SetMouseInteractVt(QXMouseInteract(miPutLine));
  EXPECT_EQ(v.GetMouseInteractVt(), 4u);
  v.SetMouseInteractVt(QXMouseInteract(miPutLine) | QXMouseInteract(miObjectSelect));
  EXPECT_EQ(v.GetMouseInteractVt(), 128u);
  v.SetMouseInteractVt(QXMouseInteract(miPutMemo) | QXMouseInteract(miPutBox) | QXMouseInteract(miUnStampMode));
  EXPECT_EQ(v.GetMouseInteractVt(), QXMouseInteract(miPutBox) | QXMouseInteract(miUnStampMode));
  v.updates = 0;
  v.SetMouseInteractVt(QXMouseInteract(miEditPolyline));
  // Changing the mode causes exactly one update.
  EXPECT_EQ(v.updates, 1);
  v.SetMaxSelectionDistance(10);
  EXPECT_EQ(v.GetMaxSelectionDistance(), 10);
}

}  // namespace
