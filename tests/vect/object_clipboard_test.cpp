// Cut, copy and paste of objects through the in-memory clipboard: every kind
// with its user data, memo formats and image alpha, offsets, groups, the
// plain image paste, and blocks from hostile programs, which must leave the
// layer exactly as it was.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "core/stream.h"
#include "platform/clipboard.h"
#include "vect/clipboard_block.h"
#include "vect/object_persistence.h"
#include "vect/quorvex_vect.h"
#include "vect_test_util.h"

namespace {

class ObjectClipboard : public ::testing::Test {
 protected:
  qx::TQXFakeClipboard* clip = nullptr;
  void SetUp() override {
    auto cb = std::make_unique<qx::TQXFakeClipboard>();
    clip = cb.get();
    qx::SetClipboard(std::move(cb));
  }
  void TearDown() override { qx::SetClipboard(nullptr); }

  void Offer(const std::vector<uint8_t>& block) {
    qx::TQXClipboardData d;
    d.Formats[kQXVClipboardFormat] = block;
    ASSERT_TRUE(clip->SetData(d));
  }
  std::vector<uint8_t> Block() { return clip->GetBytes(kQXVClipboardFormat).value_or(std::vector<uint8_t>{}); }
};

std::vector<uint8_t> Save(TQuorvexVect& v) {
  qx::TQXMemoryStream s;
  v.SaveToStreamQXV(s, -3);
  return s.TakeBytes();
}

void AttachUserData(TQuorvexVect& v, int32_t h, const std::string& text) {
  void* block = std::malloc(text.size());
  std::memcpy(block, text.data(), text.size());
  v.SetObjUserData(h, block);
  v.SetObjUserDataLength(h, int32_t(text.size()));
}

std::string UserDataOf(TQuorvexVect& v, int32_t h) {
  const auto* p = static_cast<const char*>(v.GetObjUserData(h));
  return p ? std::string(p, size_t(v.GetObjUserDataLength(h))) : std::string();
}

// The stored bytes of an object's record, without what a paste may change
// (the handle and the bitmap index).
std::vector<uint8_t> RecordBytes(TQuorvexVect& v, int32_t h) {
  TQXVStreamRecord r;
  QXVObjectToRecord(v.GetObjRecord(h), 0, r);
  r.BitmapIndex = 0;
  std::vector<uint8_t> out;
  TQXVByteWriter w(out);
  QXVWriteObjectRecord(w, r);
  return out;
}

std::vector<uint8_t> BytesOf(TQXBitmap& b) {
  std::vector<uint8_t> out;
  const int bpp = b.GetPixelFormat() == qx8g ? 1 : 3;
  for (int y = 0; y < b.GetHeight(); ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    out.insert(out.end(), row, row + b.GetWidth() * bpp);
  }
  return out;
}

// One object of every kind the layer draws, plus a record of no kind, each
// with user data of its own.
std::vector<int32_t> AddOneOfEach(TQuorvexVect& v) {
  std::vector<int32_t> hs;
  const TQXVObjectKind kinds[] = {qxkNONE, qxkLINE,  qxkBOX,  qxkELLIPSE, qxkARC,  qxkBITMAP,
                                  qxkTEXT, qxkRULER, qxkPOLYLINE, qxkANGLE, qxkMEMO, qxkLINELABEL};
  int i = 0;
  for (TQXVObjectKind k : kinds) {
    const int32_t h = v.AddNewObject(k, qx::TRect{10 + i, 20 + i, 60 + 2 * i, 50 + i}, TColor(0x102030 + i), false);
    v.SetObjID(h, 100 + i);
    v.SetObjName(h, "object " + std::to_string(i));
    AttachUserData(v, h, "texts of " + std::to_string(i) + std::string(40, char('a' + i)));
    ++i;
    hs.push_back(h);
  }
  TQXVObject& memo = v.GetObjRecord(hs[10]);
  v.SetObjText(hs[10], u"two\nformats");
  TQXCharInfoBytes a, b;
  a.Bytes.fill(0x11);
  b.Bytes.fill(0x22);
  memo.TextFormat = {a, b};
  memo.TextFormatRef.assign(v.GetObjText(hs[10]).size(), 0);
  memo.TextFormatRef[1] = 1;
  v.SetObjText(hs[6], u"a text");
  const qx::TPoint pts[] = {{0, 0}, {30, 10}, {15, 40}};
  v.SetObjPolylinePoints(hs[8], pts);
  const qx::TPoint angle[] = {{12, 30}, {40, 30}, {40, 60}};
  v.SetObjAnglePoints(hs[9], angle);
  // The image with a translucent alpha channel.
  auto pic = MakeBitmap(16, 12, 5);
  TQXBitmap* alpha = pic->GetAlphaChannel();
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) static_cast<uint8_t*>(alpha->GetScanLine(y))[x] = uint8_t(x * 16 + y);
  v.SetObjBitmap(hs[5], pic.get());
  return hs;
}

}  // namespace

TEST_F(ObjectClipboard, EveryKindTravelsWithItsUserDataFormatsAndAlpha) {
  TQuorvexVect src;
  const auto hs = AddOneOfEach(src);
  for (int32_t h : hs) src.AddSelObject(h);
  ASSERT_TRUE(src.ObjCopyToClipboard());

  TQuorvexVect dst;
  std::vector<int32_t> announced;
  dst.OnNewObject = [&](TQuorvexVect*, int32_t h) { announced.push_back(h); };
  ASSERT_TRUE(dst.ObjPasteFromClipboard(-1, -1)) << dst.GetObjectsError();
  ASSERT_EQ(dst.GetObjectsCount(), int32_t(hs.size()));
  EXPECT_EQ(announced, OrderOf(dst));
  EXPECT_EQ(dst.GetSelObjectsCount(), int32_t(hs.size()));
  for (size_t i = 0; i < hs.size(); ++i) {
    SCOPED_TRACE(i);
    const int32_t p = dst.GetObjFromIndex(int32_t(i));
    EXPECT_EQ(RecordBytes(dst, p), RecordBytes(src, hs[i]));
    EXPECT_EQ(UserDataOf(dst, p), UserDataOf(src, hs[i]));
    EXPECT_NE(dst.GetObjUserData(p), src.GetObjUserData(hs[i]));
  }
  TQXBitmap* a = src.GetObjBitmap(hs[5]);
  TQXBitmap* b = dst.GetObjBitmap(dst.GetObjFromIndex(5));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(BytesOf(*b), BytesOf(*a));
  ASSERT_TRUE(b->HasAlphaChannel());
  EXPECT_EQ(BytesOf(*b->GetAlphaChannel()), BytesOf(*a->GetAlphaChannel()));
}

TEST_F(ObjectClipboard, OffsetsMoveThePasteOnlyWhenBothAreGiven) {
  struct Case {
    int32_t dx, dy, ex, ey;
  } cases[] = {{10, 20, 10, 20}, {-1, -1, 0, 0}, {-1, 20, 0, 0}, {10, -1, 0, 0}, {-5, 0, -5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
    TQuorvexVect v;
    const auto hs = AddBoxes(v, 3);
    const int32_t angle = v.AddNewObject(qxkANGLE, qx::TRect{0, 0, 50, 50}, clRed, false);
    v.AddSelObject(hs[1]);
    v.AddSelObject(angle);
    ASSERT_TRUE(v.ObjCopyToClipboard());
    ASSERT_TRUE(v.ObjPasteFromClipboard(c.dx, c.dy));
    // The copies replace the selected objects and are selected themselves.
    ASSERT_EQ(v.GetObjectsCount(), 4);
    EXPECT_EQ(v.GetObjID(v.GetObjFromIndex(0)), 0);
    EXPECT_EQ(v.GetObjID(v.GetObjFromIndex(1)), 2);
    const int32_t box = v.GetObjFromIndex(2), pastedAngle = v.GetObjFromIndex(3);
    EXPECT_EQ(v.GetObjRect(box), (qx::TRect{1 + c.ex, 1 + c.ey, 11 + c.ex, 11 + c.ey}));
    EXPECT_EQ(v.GetObjAnglePoints(pastedAngle, 1), (qx::TPoint{50 + c.ex, 0 + c.ey}));
    EXPECT_TRUE(v.IsSelObject(box));
    EXPECT_TRUE(v.IsSelObject(pastedAngle));
    EXPECT_EQ(v.GetSelObjectsCount(), 2);
  }
}

TEST_F(ObjectClipboard, PastedObjectsAreSelectedWithTheirGroups) {
  TQuorvexVect v;
  const auto hs = AddBoxes(v, 3);
  v.SetObjGroupIndex(hs[0], 7);
  v.SetObjGroupIndex(hs[1], 7);
  v.UnSelAllObjects();
  v.AddSelObject(hs[0]);  // brings hs[1] with it
  ASSERT_EQ(v.GetSelObjectsCount(), 2);
  ASSERT_TRUE(v.ObjCopyToClipboard());
  v.UnSelAllObjects();
  v.AddSelObject(hs[2]);
  ASSERT_TRUE(v.ObjPasteFromClipboard(100, 100));
  ASSERT_EQ(v.GetObjectsCount(), 4);
  EXPECT_EQ(v.GetObjGroupIndex(v.GetObjFromIndex(2)), 7);
  EXPECT_EQ(v.GetObjGroupIndex(v.GetObjFromIndex(3)), 7);
  // The group is the copied one: both copies and the originals they share
  // the group with.
  EXPECT_EQ(v.GetSelObjectsCount(), 4);
}

TEST_F(ObjectClipboard, CopyNeedsASelectionAndCutNeedsASuccessfulCopy) {
  TQuorvexVect v;
  v.SetObjAutoUndo(true);
  int saves = 0;
  v.OnSaveUndo = [&](TQuorvexView*, TQXUndoSource) { ++saves; };
  const auto hs = AddBoxes(v, 2);
  Offer({1, 0, 0, 0});
  const int changes = clip->Changes();
  EXPECT_FALSE(v.ObjCopyToClipboard());
  EXPECT_FALSE(v.ObjCutToClipboard());
  EXPECT_EQ(clip->Changes(), changes);

  v.AddSelObject(hs[0]);
  clip->SetLocked(true);
  EXPECT_FALSE(v.ObjCutToClipboard());
  EXPECT_EQ(v.GetObjectsCount(), 2);
  EXPECT_EQ(saves, 0);
  clip->SetLocked(false);
  EXPECT_TRUE(v.ObjCutToClipboard());
  EXPECT_EQ(v.GetObjectsCount(), 1);
  EXPECT_EQ(saves, 1);  // one snapshot for the cut, none more for its removal
  v.ObjUndo();
  EXPECT_EQ(v.GetObjectsCount(), 2);

  // A paste replacing a selection is one step too.
  v.AddSelObject(v.GetObjFromIndex(1));
  ASSERT_TRUE(v.ObjPasteFromClipboard(-1, -1));
  EXPECT_EQ(saves, 2);
}

TEST_F(ObjectClipboard, ABlockOfNoObjectsPastesNothingAndKeepsTheSelection) {
  for (int32_t n : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(n);
    TQuorvexVect v;
    const auto hs = AddBoxes(v, 2);
    v.AddSelObject(hs[1]);
    std::vector<uint8_t> block;
    TQXVByteWriter(block).I32(n);
    Offer(block);
    EXPECT_FALSE(v.ObjPasteFromClipboard(-1, -1));
    EXPECT_EQ(v.GetObjectsCount(), 2);
    EXPECT_TRUE(v.IsSelObject(hs[1]));
  }
}

TEST_F(ObjectClipboard, HostileBlocksLeaveTheLayerAsItWas) {
  // A good block of several kinds, an image with its PNG among them.
  std::vector<uint8_t> good;
  {
    TQuorvexVect src;
    const auto hs = AddOneOfEach(src);
    for (int32_t h : {hs[2], hs[5], hs[6], hs[8], hs[10]}) src.AddSelObject(h);
    ASSERT_TRUE(src.ObjCopyToClipboard());
    good = Block();
  }
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  // Cut short anywhere: inside the count, every field of every record, the PNG.
  for (size_t n = 1; n < good.size(); ++n)
    cases.emplace_back("cut at " + std::to_string(n), std::vector<uint8_t>(good.begin(), good.begin() + ptrdiff_t(n)));
  auto patched = [&](const std::string& name, size_t at, int32_t value) {
    std::vector<uint8_t> b = good;
    TQXVByteWriter w(b);
    std::vector<uint8_t> le;
    TQXVByteWriter(le).I32(value);
    std::memcpy(b.data() + at, le.data(), 4);
    cases.emplace_back(name, b);
  };
  // The first record (a box): count, handle, x1..y2, kind at 24.
  patched("n = INT_MAX", 0, INT32_MAX);
  constexpr size_t kKind = 4 + 4 + 16;
  for (uint8_t kind : {uint8_t(13), uint8_t(255)}) {
    std::vector<uint8_t> b = good;
    b[kKind] = kind;
    cases.emplace_back("kind " + std::to_string(kind), b);
  }
  // Name length: after kind, aspect, blend, layer, group, shadow (1+8+4+4+4+3).
  constexpr size_t kNameLen = kKind + 1 + 1 + 1 + 4 + 4 + 1 + 8 + 4 + 4 + 4 + 3;
  patched("negative name length", kNameLen, -1);
  patched("huge name length", kNameLen, INT32_MAX);
  // User data length follows the name, ID, pens, brushes, style, transparency,
  // highlight and font quality.
  const size_t name = size_t(good[kNameLen]);
  const size_t kUser = kNameLen + 4 + name + 4 + 4 + 1 + 4 + 4 + 1 + 1 + 4 + 1 + 1;
  patched("negative user data length", kUser, -7);
  patched("huge user data length", kUser, INT32_MAX - 3);
  {
    // A record of no kind carrying nested records (the reader takes none).
    TQXVStreamRecord r;
    r.Kind = kQXVKindNone;
    std::vector<uint8_t> b;
    TQXVByteWriter w(b);
    w.I32(1);
    QXVWriteObjectRecord(w, r);
    constexpr size_t kNested = 92;  // right after its (empty) user data
    ASSERT_EQ(b[kNested], 0);
    b[kNested] = 3;
    cases.emplace_back("kind 0 with nested objects", b);
  }
  {
    // A plug-in object: its data has no length, so nothing after it can be read.
    TQXVStreamRecord r;
    r.Kind = kQXVKindExtended;
    r.HasPlugin = true;
    r.PluginClass = "TDot";
    r.PluginData = {1, 2, 3};
    std::vector<uint8_t> b;
    TQXVByteWriter w(b);
    w.I32(1);
    QXVWriteObjectRecord(w, r);
    cases.emplace_back("plug-in object", b);
  }
  {
    // An image whose PNG is damaged inside (its chunks still delimited).
    TQXVClipboardObject o;
    o.Record.Kind = kQXVKindBitmap;
    o.Png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0};
    std::vector<TQXVClipboardObject> objects(1);
    objects[0] = o;
    std::vector<uint8_t> b;
    QXVWriteClipboardBlock(objects, b);
    cases.emplace_back("undecodable PNG", b);
  }

  TQuorvexVect v;
  v.SetObjAutoUndo(true);
  int saves = 0, announced = 0;
  v.OnSaveUndo = [&](TQuorvexView*, TQXUndoSource) { ++saves; };
  v.OnNewObject = [&](TQuorvexVect*, int32_t) { ++announced; };
  const auto hs = AddBoxes(v, 3);
  v.AddSelObject(hs[1]);
  const std::vector<uint8_t> before = Save(v);
  for (const auto& [what, block] : cases) {
    SCOPED_TRACE(what);
    Offer(block);
    EXPECT_FALSE(v.ObjPasteFromClipboard(5, 5));
    EXPECT_FALSE(v.GetObjectsError().empty());
    EXPECT_EQ(Save(v), before);
    ASSERT_EQ(v.GetSelObjectsCount(), 1);
    EXPECT_EQ(v.GetSelObjects(0), hs[1]);
  }
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(announced, 0);
  // And the good block still pastes.
  Offer(good);
  EXPECT_TRUE(v.ObjPasteFromClipboard(-1, -1));
  EXPECT_EQ(v.GetObjectsCount(), 2 + 5);
}

TEST_F(ObjectClipboard, APlainImageBecomesAnImageObject) {
  struct Case {
    int iw, ih;
    int32_t dx, dy;
    qx::TRect expected;
  } cases[] = {
      // Larger than the 200 x 100 image: half its size, centred.
      {500, 300, -1, -1, {50, 25, 150, 75}},
      // Smaller: its own size, centred; each side on its own.
      {40, 30, -1, -1, {80, 35, 120, 65}},
      {40, 300, -1, -1, {80, 25, 120, 75}},
      // With offsets: the template's rectangle, moved.
      {40, 30, 7, 9, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.iw) + "x" + std::to_string(c.ih));
    TQuorvexVect v;
    v.GetBitmap()->Allocate(200, 100, qx::RGBColor(1, 2, 3));
    const auto hs = AddBoxes(v, 2);
    v.AddSelObject(hs[0]);
    qx::TQXClipboardData d;
    qx::TQXClipboardImage img;
    img.Width = c.iw;
    img.Height = c.ih;
    img.Pixels.assign(size_t(c.iw) * size_t(c.ih) * 4, 0x80);
    d.Image = img;
    ASSERT_TRUE(clip->SetData(d));
    EXPECT_TRUE(v.ObjIsClipboardAvailable(true));
    EXPECT_FALSE(v.ObjIsClipboardAvailable(false));
    const qx::TRect tmpl = v.GetObjRect(-1);
    ASSERT_TRUE(v.ObjPasteFromClipboard(c.dx, c.dy));
    ASSERT_EQ(v.GetObjectsCount(), 2);
    const int32_t h = v.GetObjFromIndex(1);
    EXPECT_EQ(v.GetObjKind(h), qxkBITMAP);
    const qx::TRect want = c.dx == -1 ? c.expected
                                      : qx::TRect{tmpl.Left + c.dx, tmpl.Top + c.dy, tmpl.Right + c.dx, tmpl.Bottom + c.dy};
    EXPECT_EQ(v.GetObjRect(h), want);
    ASSERT_NE(v.GetObjBitmap(h), nullptr);
    EXPECT_EQ(v.GetObjBitmap(h)->GetWidth(), c.iw);
    ASSERT_TRUE(v.GetObjBitmap(h)->HasAlphaChannel());
    EXPECT_EQ(static_cast<uint8_t*>(v.GetObjBitmap(h)->GetAlphaChannel()->GetScanLine(0))[0], 0x80);
    EXPECT_EQ(v.GetSelObjectsCount(), 1);
    EXPECT_TRUE(v.IsSelObject(h));
  }
}
