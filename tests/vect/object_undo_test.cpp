// Undo of the vector layer: the list and its limit, what a snapshot holds
// (the objects stream of its moment, bitmaps included), the automatic
// snapshots of removals and mouse edits, and the press snapshot that a click
// changing nothing must not turn into a lost step.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "io/quorvex_io.h"
#include "platform/fake_control.h"
#include "platform/line_edit.h"
#include "vect/objects_stream.h"
#include "vect/quorvex_vect.h"
#include "vect_test_util.h"
#include "view/view_control.h"

namespace {

std::vector<uint8_t> Save(TQuorvexVect& v) {
  qx::TQXMemoryStream s;
  v.SaveToStreamQXV(s, -3);
  return s.TakeBytes();
}

std::vector<int32_t> IDs(TQuorvexVect& v) {
  std::vector<int32_t> out;
  for (int32_t h : OrderOf(v)) out.push_back(v.GetObjID(h));
  return out;
}

std::vector<uint8_t> Pixels(TQXBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.GetHeight(); ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    out.insert(out.end(), row, row + b.GetWidth() * 3);
  }
  return out;
}

struct SaveCounter {
  int saves = 0;
  explicit SaveCounter(TQuorvexVect& v) {
    v.OnSaveUndo = [this](TQuorvexView*, TQXUndoSource source) {
      EXPECT_EQ(source, qxuObject);
      ++saves;
    };
  }
};

}  // namespace

TEST(ObjectUndo, TheLimitKeepsTheNewestSnapshots) {
  TQuorvexVect v;
  SaveCounter c(v);
  AddBoxes(v, 1);
  v.ObjSaveUndo();
  v.SetObjID(v.AddNewObject(qxkBOX, qx::TRect{5, 5, 9, 9}, clRed, false), 1);
  v.ObjSaveUndo();
  v.SetObjID(v.AddNewObject(qxkBOX, qx::TRect{5, 5, 9, 9}, clRed, false), 2);
  // Limit 1 (the default): only the second snapshot is left.
  EXPECT_EQ(v.GetObjUndoCount(), 1);
  EXPECT_EQ(c.saves, 2);
  v.ObjUndo();
  EXPECT_EQ(IDs(v), (std::vector<int32_t>{0, 1}));

  // A larger limit keeps several; positions count back from the newest.
  v.SetObjUndoLimit(3);
  for (int i = 0; i < 5; ++i) {
    v.ObjSaveUndo();
    AddBoxes(v, 1);
  }
  EXPECT_EQ(v.GetObjUndoCount(), 3);
  v.ObjUndoAt(2);
  EXPECT_EQ(v.GetObjectsCount(), 4);
  v.ObjUndoAt(0);
  EXPECT_EQ(v.GetObjectsCount(), 6);

  // A negative limit is 0: nothing is saved (and nothing hangs).
  v.SetObjUndoLimit(-4);
  EXPECT_EQ(v.GetObjUndoLimit(), 0);
  const int before = c.saves;
  v.ObjSaveUndo();
  EXPECT_EQ(c.saves, before);
}

TEST(ObjectUndo, UndoOutsideTheListDoesNothingAndTwiceRestoresTheSameState) {
  TQuorvexVect v;
  AddBoxes(v, 2);
  EXPECT_FALSE(v.GetObjCanUndo());
  v.ObjUndo();
  EXPECT_EQ(v.GetObjectsCount(), 2);

  v.ObjSaveUndo();
  AddBoxes(v, 3);
  const std::vector<uint8_t> afterEdit = Save(v);
  for (int32_t p : {-1, 1, 7, INT32_MIN}) {
    SCOPED_TRACE(p);
    v.ObjUndoAt(p);
    EXPECT_EQ(Save(v), afterEdit);
  }
  v.ObjUndo();
  const std::vector<uint8_t> once = Save(v);
  v.ObjUndo();
  EXPECT_EQ(Save(v), once);
  EXPECT_EQ(v.GetObjectsCount(), 2);
  EXPECT_TRUE(v.GetObjCanUndo());
  v.ObjClearUndo();
  EXPECT_FALSE(v.GetObjCanUndo());
  v.ObjClearUndo();  // on an empty list: nothing
}

TEST(ObjectUndo, ASnapshotIsTheObjectsStreamOfItsMoment) {
  TQuorvexVect v;
  v.SetObjUndoLimit(4);
  AddBoxes(v, 3);
  const int32_t img = v.AddNewObject(qxkBITMAP, qx::TRect{0, 0, 40, 30}, clRed, false);
  auto pic = MakeBitmap(40, 30, 3);
  v.SetObjBitmap(img, pic.get());
  const std::vector<uint8_t> first = Save(v);
  v.ObjSaveUndo();
  // A new picture for the image object, and its old one changed in place:
  // neither may reach the snapshot already taken.
  auto other = MakeBitmap(40, 30, 9);
  v.SetObjBitmap(img, other.get());
  const std::vector<uint8_t> second = Save(v);
  v.ObjSaveUndo();
  const int32_t slot = v.MakeObjBitmapUnique(img);
  static_cast<uint8_t*>(v.GetObjBitmap(img)->GetScanLine(0))[0] ^= 0xFF;
  v.GetBitmapPool().ContentChanged(slot);
  const std::vector<uint8_t> third = Save(v);
  v.ObjSaveUndo();

  for (auto [pos, expected] : {std::pair{2, &first}, std::pair{1, &second}, std::pair{0, &third}}) {
    SCOPED_TRACE(pos);
    qx::TQXMemoryStream s;
    ASSERT_TRUE(v.ObjUndoToStream(pos, s));
    EXPECT_EQ(s.TakeBytes(), *expected);
  }
  // Restored, the image shows the pixels of that moment.
  v.ObjUndoAt(2);
  EXPECT_EQ(Save(v), first);
  const int32_t back = v.GetObjFromIndex(3);
  ASSERT_NE(v.GetObjBitmap(back), nullptr);
  EXPECT_EQ(Pixels(*v.GetObjBitmap(back)), Pixels(*pic));
  v.ObjUndoAt(0);
  EXPECT_EQ(Save(v), third);
  v.ObjUndoAt(2);
  EXPECT_EQ(Pixels(*v.GetObjBitmap(v.GetObjFromIndex(3))), Pixels(*pic));
}

TEST(ObjectUndo, AnUnchangedBitmapComesBackFromThePool) {
  TQuorvexVect v;
  v.SetObjUndoLimit(5);
  const int32_t img = v.AddNewObject(qxkBITMAP, qx::TRect{0, 0, 40, 30}, clRed, false);
  auto pic = MakeBitmap(40, 30, 4);
  v.SetObjBitmap(img, pic.get());
  const int32_t memo = v.AddNewObject(qxkMEMO, qx::TRect{50, 0, 90, 30}, clRed, false);
  v.SetObjMemoHasBitmap(memo, true);
  v.SetObjBitmap(memo, pic.get());  // shares the image's slot
  TQXBitmap* kept = nullptr;
  v.ObjSaveUndo();
  const std::vector<uint8_t> before = Save(v);  // a save encodes afresh; the snapshot's PNG still finds the bitmap
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    AddBoxes(v, 2);
    v.ObjUndo();
    EXPECT_EQ(Save(v), before);
    ASSERT_NE(v.GetObjBitmap(v.GetObjFromIndex(0)), nullptr);
    EXPECT_EQ(v.GetObjBitmap(v.GetObjFromIndex(0)), v.GetObjBitmap(v.GetObjFromIndex(1)));
    EXPECT_EQ(Pixels(*v.GetObjBitmap(v.GetObjFromIndex(0))), Pixels(*pic));
    // Taken back from the pool, not decoded: the same bitmap object.
    if (round > 0) {
      EXPECT_EQ(v.GetObjBitmap(v.GetObjFromIndex(0)), kept);
    }
    kept = v.GetObjBitmap(v.GetObjFromIndex(0));
  }
  // The template's bitmap is the image's too: it keeps it through the undo.
  v.SetObjBitmap(-1, pic.get());
  AddBoxes(v, 1);
  v.ObjUndo();
  ASSERT_NE(v.GetObjBitmap(-1), nullptr);
  EXPECT_EQ(Pixels(*v.GetObjBitmap(-1)), Pixels(*pic));
  EXPECT_EQ(Pixels(*v.GetObjBitmap(v.GetObjFromIndex(0))), Pixels(*pic));
}

TEST(ObjectUndo, ABitmapLoadedFromPNGIsNotEncodedAgain) {
  // A stream whose image slot carries a PNG our encoder would not write
  // (with a text chunk): a snapshot after the load carries those bytes.
  TQuorvexVect src;
  const int32_t img = src.AddNewObject(qxkBITMAP, qx::TRect{0, 0, 20, 10}, clRed, false);
  auto pic = MakeBitmap(20, 10, 2);
  src.SetObjBitmap(img, pic.get());
  std::vector<uint8_t> png;
  {
    TQuorvexIO io(pic.get());
    qx::TQXMemoryStream s;
    ASSERT_TRUE(io.SaveToStreamPNG(s));
    png = s.TakeBytes();
  }
  const std::string text("tEXtComment\0made elsewhere", 26);
  std::vector<uint8_t> chunk = {0, 0, 0, uint8_t(text.size() - 4)};
  chunk.insert(chunk.end(), text.begin(), text.end());
  const uLong crc = crc32(0, chunk.data() + 4, uInt(text.size()));
  for (int sh : {24, 16, 8, 0}) chunk.push_back(uint8_t(crc >> sh));
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // after the signature and IHDR
  std::vector<uint8_t> stream;
  {
    qx::TQXMemoryStream s;
    TQXVStreamWriter w(s);
    w.Begin(1.0, 1);
    w.WriteSlot(1, png.data(), png.size());
    w.BeginRecords(1);
    TQXVStreamRecord r;
    r.Kind = qxkBITMAP;
    r.x2 = 20;
    r.y2 = 10;
    r.BitmapIndex = 0;
    w.WriteRecord(r);
    std::string reason;
    ASSERT_TRUE(w.Finish(reason)) << reason;
    stream = s.TakeBytes();
  }
  TQuorvexVect v;
  qx::TQXMemoryStream in(stream.data(), stream.size());
  ASSERT_TRUE(v.LoadFromStreamQXV(in, false));
  v.ObjSaveUndo();
  qx::TQXMemoryStream snap;
  ASSERT_TRUE(v.ObjUndoToStream(0, snap));
  const std::vector<uint8_t> bytes = snap.TakeBytes();
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), text.begin(), text.end()), bytes.end());
  AddBoxes(v, 1);
  v.ObjUndo();
  ASSERT_EQ(v.GetObjectsCount(), 1);
  EXPECT_EQ(Pixels(*v.GetObjBitmap(v.GetObjFromIndex(0))), Pixels(*pic));
}

TEST(ObjectUndo, RemovalsTakeOneAutomaticSnapshot) {
  TQuorvexVect v;
  SaveCounter c(v);
  v.SetObjUndoLimit(10);
  const auto hs = AddBoxes(v, 4);
  v.RemoveObject(hs[0]);  // automatic undo is off by default
  EXPECT_EQ(c.saves, 0);
  v.SetObjAutoUndo(true);
  v.RemoveObject(hs[1]);
  EXPECT_EQ(c.saves, 1);
  v.RemoveObject(-9);  // nothing selected: nothing to keep
  EXPECT_EQ(c.saves, 1);
  v.AddSelObject(hs[2]);
  v.AddSelObject(hs[3]);
  v.RemoveObject(-9);
  EXPECT_EQ(c.saves, 2);
  EXPECT_THROW(v.RemoveObject(hs[2]), std::exception);
  EXPECT_EQ(c.saves, 2);
  v.ObjUndo();
  EXPECT_EQ(IDs(v), (std::vector<int32_t>{2, 3}));
  AddBoxes(v, 1);
  v.RemoveAllObjects();
  EXPECT_EQ(c.saves, 3);
  v.ObjUndo();
  EXPECT_EQ(v.GetObjectsCount(), 3);
  // A load replacing every object is not a removal of the user's.
  const std::vector<uint8_t> bytes = Save(v);
  qx::TQXMemoryStream s(bytes.data(), bytes.size());
  ASSERT_TRUE(v.LoadFromStreamQXV(s, false));
  EXPECT_EQ(c.saves, 3);
}

namespace {

// A 300 x 200 image in a window of the same size over the fake backend.
struct MouseRig {
  qx::TQXFakeBackend* fake;
  std::unique_ptr<TQXViewControl> control;
  TQuorvexVect& vect;
  explicit MouseRig(std::unique_ptr<qx::TQXFakeBackend> be = std::make_unique<qx::TQXFakeBackend>(300, 200))
      : fake(be.get()),
        control(std::make_unique<TQXViewControl>(std::make_unique<TQuorvexVect>(), std::move(be))),
        vect(static_cast<TQuorvexVect&>(control->View())) {
    vect.GetBitmap()->Allocate(300, 200, qx::RGBColor(200, 180, 160));
    vect.Update();
    fake->ProcessEvents();
  }
  void Drag(int x0, int y0, int x1, int y1) {
    fake->MouseDown(qx::TMouseButton::mbLeft, x0, y0, 0, false);
    fake->MouseMove((x0 + x1) / 2, (y0 + y1) / 2, qx::ssLeft);
    fake->MouseMove(x1, y1, qx::ssLeft);
    fake->MouseUp(qx::TMouseButton::mbLeft, x1, y1, 0);
  }
  void Click(int x, int y) { Drag(x, y, x, y); }
};

}  // namespace

TEST(ObjectUndo, MouseEditsKeepTheirPressSnapshotAndClicksDoNot) {
  MouseRig r;
  TQuorvexVect& v = r.vect;
  SaveCounter c(v);
  v.SetObjAutoUndo(true);  // limit 1
  v.SetMouseInteractVt(QXMouseInteract(miPutBox));
  r.Drag(10, 10, 60, 50);
  ASSERT_EQ(v.GetObjectsCount(), 1);
  EXPECT_EQ(c.saves, 1);
  const std::vector<uint8_t> withBox = Save(v);

  // Select mode: a click on empty image changes nothing; the snapshot
  // before the box must survive it.
  v.SetMouseInteractVt(QXMouseInteract(miObjectSelect));
  r.Click(250, 150);
  EXPECT_EQ(c.saves, 1);
  ASSERT_TRUE(v.GetObjCanUndo());
  v.ObjUndo();
  EXPECT_EQ(v.GetObjectsCount(), 0);

  // A move of the box by its grip is a step of its own.
  v.ObjClearAllUndo();
  qx::TQXMemoryStream s(withBox.data(), withBox.size());
  ASSERT_TRUE(v.LoadFromStreamQXV(s, false));
  r.Click(10, 20);  // on its left edge, away from the grips: selects it
  EXPECT_EQ(c.saves, 1);
  r.Drag(10, 20, 60, 60);
  EXPECT_EQ(c.saves, 2);
  EXPECT_NE(Save(v), withBox);
  v.ObjUndo();
  EXPECT_EQ(v.GetObjLeft(v.GetObjFromIndex(0)), 10);
}

TEST(ObjectUndo, SharedModeRecordsAStepInTheImageUndoList) {
  TQuorvexVect v;
  SaveCounter c(v);
  std::vector<TQXUndoSource> recorded;
  v.RecordUndoStep = [&](TQXUndoSource s) { recorded.push_back(s); };
  v.SetObjAutoUndo(true);
  v.SetObjUndoMode(qxumShared);
  const auto hs = AddBoxes(v, 2);
  v.RemoveObject(hs[0]);
  EXPECT_EQ(recorded, std::vector<TQXUndoSource>{qxuObject});
  EXPECT_EQ(v.GetObjUndoCount(), 0);
  EXPECT_EQ(c.saves, 0);
}

TEST(ObjectUndo, AnEditOfATextIsAStepWhenItChangesTheText) {
  MouseRig r;
  TQuorvexVect& v = r.vect;
  SaveCounter c(v);
  v.SetObjAutoUndo(true);  // limit 1
  const int32_t h = v.AddNewObject(qxkTEXT, qx::TRect{20, 20, 120, 40}, clBlack, false);
  v.SetObjText(h, u"hello");
  v.ObjSaveUndo();
  ASSERT_EQ(c.saves, 1);
  const std::vector<uint8_t> saved = Save(v);
  // Opened and closed with nothing typed: the snapshot before stays the one.
  v.SetObjTextEditMode(h);
  ASSERT_NE(v.GetTextEdit(), nullptr);
  v.SetObjTextEditMode(-1);
  EXPECT_EQ(c.saves, 1);
  // Typed into: one step, and undo gives back the text it had.
  v.SetObjTextEditMode(h);
  auto& e = static_cast<qx::TQXFakeLineEdit&>(*v.GetTextEdit());
  e.Type(u" world");
  e.KeyDown(qx::VK_RETURN);
  EXPECT_EQ(v.GetObjText(h), u"hello world");
  EXPECT_EQ(c.saves, 2);
  v.ObjUndo();
  EXPECT_EQ(v.GetObjText(v.GetObjFromIndex(0)), u"hello");
  // Undone while an edit is open: the edit ends and is what goes.
  v.SetObjTextEditMode(v.GetObjFromIndex(0));
  static_cast<qx::TQXFakeLineEdit&>(*v.GetTextEdit()).Type(u"!");
  v.ObjUndo();
  EXPECT_FALSE(v.IsEditMode());
  EXPECT_EQ(Save(v), saved);
}

// Through the window's handlers (placement's release runs before the
// selection's): a move or resize by a grip is announced, and a resize past
// the opposite corner leaves the rectangle ordered.
TEST(ObjectUndo, MovesAndResizesByMouseAreAnnounced) {
  MouseRig r;
  TQuorvexVect& v = r.vect;
  int changed = 0;
  v.OnVectorialChanged = [&](TQuorvexVect*) { ++changed; };
  const int32_t h = v.AddNewObject(qxkBOX, qx::TRect{20, 20, 60, 60}, clRed, false);
  v.SetMouseInteractVt(QXMouseInteract(miObjectSelect));
  r.Click(20, 30);
  ASSERT_TRUE(v.IsSelObject(h));
  changed = 0;
  r.Drag(20, 30, 50, 70);  // moved by its edge
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(v.GetObjRect(h), (qx::TRect{50, 60, 90, 100}));
  r.Drag(90, 100, 30, 40);  // the bottom-right grip dragged past the top-left corner
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(v.GetObjRect(h), (qx::TRect{30, 40, 50, 60}));
}
