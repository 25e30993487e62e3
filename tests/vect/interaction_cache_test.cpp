// Frames of mouse drags drawn from the kept picture of the objects the mouse
// does not move: each must equal the same frame composed in full, for every
// kind, with soft shadows, transparency and blend operations, whatever else
// changes between two mouse steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/global_settings.h"
#include "vect/quorvex_vect.h"
#include "vect_test_util.h"
#include "bitmap/bitmap.h"

using qx::TPoint;
using qx::TRect;

namespace {

constexpr qx::TMouseButton kLeft = qx::TMouseButton::mbLeft;

// A layer over a patterned 400 x 300 image in a 320 x 240 client area, with
// overlapping objects of every kind; the handles in drawing order.
struct Scene {
  TQXOffscreenHost host{320, 240, 0, 17};
  TQuorvexVect v;
  std::vector<int32_t> objs;
  std::unique_ptr<TQXBitmap> image = PatternedPicture(12, 9);

  explicit Scene(bool anchored = true) {
    QXTestPatternedLayer(host, v, 400, 300, anchored);
    v.SetMouseInteractVt(QXMouseInteract(miObjectSelect));
    v.LockUpdate();
    auto add = [&](TQXVObjectKind k, int x1, int y1, int x2, int y2, TColor c) {
      objs.push_back(v.AddNewObject(k, TRect{x1, y1, x2, y2}, c, false));
      return objs.back();
    };
    int32_t h = add(qxkBOX, 20, 20, 200, 150, clBlue);  // 0: a big filled box everything overlaps
    v.SetObjBrushStyle(h, TBrushStyle::bsSolid);
    v.SetObjBrushColor(h, 0x40C0F0);
    v.SetObjPenWidth(h, 3);
    h = add(qxkELLIPSE, 60, 40, 180, 140, clRed);  // 1: shadow, half transparent
    v.SetObjBrushStyle(h, TBrushStyle::bsSolid);
    v.SetObjBrushColor(h, clYellow);
    v.SetObjTransparency(h, 140);
    v.GetObjSoftShadow(h)->Enabled = true;
    h = add(qxkLINE, 10, 200, 250, 60, clGreen);  // 2: wide line with arrows
    v.SetObjPenWidth(h, 4);
    v.SetObjBeginShape(h, qxsInArrow);
    v.SetObjEndShape(h, qxsOutArrow);
    h = add(qxkLINELABEL, 30, 170, 160, 220, clBlack);  // 3
    v.SetObjText(h, u"label");
    v.SetObjLabelBorder(h, qxlRoundRect);
    h = add(qxkBOX, 100, 90, 230, 190, clBlack);  // 4: highlighter
    v.SetObjBoxHighLight(h, true);
    v.SetObjBrushColor(h, 0x80FFFF);
    h = add(qxkARC, 120, 30, 260, 130, clMaroon);  // 5: blend operation
    v.SetObjArcStartingAngle(h, 0.4);
    v.SetObjArcEndingAngle(h, 4.2);
    v.SetObjPenWidth(h, 3);
    v.SetObjBlendOperation(h, qxlMul);
    h = add(qxkBITMAP, 150, 100, 210, 160, clNavy);  // 6: image with alpha and a ring
    v.SetObjBitmap(h, image.get());
    v.SetObjBitmapBorder(h, true);
    v.SetObjTransparency(h, 200);
    h = add(qxkTEXT, 40, 60, 150, 100, clPurple);  // 7: transparent text with a shadow
    v.SetObjText(h, u"Quill text");
    v.SetObjTransparency(h, 128);
    v.GetObjSoftShadow(h)->Enabled = true;
    h = add(qxkMEMO, 170, 150, 280, 210, clBlack);  // 8
    v.SetObjText(h, u"memo\nlines");
    v.SetObjBrushStyle(h, TBrushStyle::bsSolid);
    v.SetObjBrushColor(h, clWhite);
    h = add(qxkRULER, 30, 120, 260, 125, clBlack);  // 9
    h = add(qxkPOLYLINE, 50, 50, 220, 200, clFuchsia);  // 10: closed, filled, screen blend
    const TPoint poly[] = {{50, 50}, {220, 80}, {180, 200}, {70, 170}};
    v.SetObjPolylinePoints(h, poly);
    v.SetObjPolylineClosed(h, true);
    v.SetObjBrushStyle(h, TBrushStyle::bsSolid);
    v.SetObjBrushColor(h, clLime);
    v.SetObjBlendOperation(h, qxlScreen);
    v.SetObjTransparency(h, 90);
    h = add(qxkANGLE, 0, 0, 1, 1, clBlack);  // 11
    const TPoint ang[3] = {{200, 40}, {240, 90}, {290, 40}};
    v.SetObjAnglePoints(h, ang);
    h = add(qxkPOLYLINE, 10, 10, 300, 230, clBlack);  // 12: open, dashed
    const TPoint open[] = {{10, 10}, {120, 230}, {200, 15}, {300, 200}};
    v.SetObjPolylinePoints(h, open);
    v.SetObjPenStyle(h, TPenStyle::psDash);
    h = add(qxkBOX, 60, 160, 140, 225, clTeal);  // 13: the top object, shadowed
    v.SetObjBrushStyle(h, TBrushStyle::bsDiagCross);
    v.GetObjSoftShadow(h)->Enabled = true;
    v.UnlockUpdate();
    host.ProcessPaint();
  }
  ~Scene() { v.SetHost(nullptr); }

  // The same frame composed in full into a bitmap of its own.
  std::unique_ptr<TQXBitmap> FullFrame() {
    auto f = std::make_unique<TQXBitmap>();
    f->Allocate(v.ClientWidth(), v.ClientHeight(), qx32RGB);
    v.PaintToEx(*f, nullptr, true, true);
    return f;
  }
  // The first pixel where the window's frame differs from the full one.
  std::string Mismatch() {
    host.ProcessPaint();
    TQXBitmap& shown = v.BackBuffer();
    auto full = FullFrame();
    if (shown.GetWidth() != full->GetWidth() || shown.GetHeight() != full->GetHeight()) return "sizes differ";
    for (int y = 0; y < full->GetHeight(); ++y) {
      const uint8_t* a = static_cast<const uint8_t*>(shown.GetScanLine(y));
      const uint8_t* b = static_cast<const uint8_t*>(full->GetScanLine(y));
      for (int x = 0; x < full->GetWidth(); ++x)
        for (int c = 0; c < 3; ++c)
          if (a[4 * x + c] != b[4 * x + c])
            return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c) +
                   ": " + std::to_string(a[4 * x + c]) + " shown, " + std::to_string(b[4 * x + c]) + " in full";
    }
    return "";
  }
  // The middle of the top edge of box `h` (a translation grip once selected).
  TPoint EdgeOf(int32_t h) {
    const TRect r = v.GetObjRect(h);
    return TPoint{v.ObjToScrX((r.Left + r.Right) / 2, v.GetObjLayer(h)), v.ObjToScrY(r.Top, v.GetObjLayer(h))};
  }
};

TEST(InteractionCache, DragFramesEqualFullFramesForEveryKindAndOrder) {
  struct Case {
    const char* name;
    std::vector<int> selected;  // positions in drawing order
    int pressOn;                // the box whose edge is pressed
    bool resize;                // press on the bottom-right corner instead
    bool anchored;
    bool fast;                  // the button is held: fast drawing
  } cases[] = {
      {"top object moved", {13}, 13, false, true, false},
      {"bottom object moved under all others", {0}, 0, false, true, false},
      {"middle selection of shadowed, transparent, blended and image objects", {1, 5, 6, 7, 0}, 0, false, true,
       false},
      {"top object resized", {13}, 13, true, true, false},
      {"not anchored to layers", {4, 13}, 13, false, false, false},
      {"fast drawing of a held button", {1, 13}, 13, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s(c.anchored);
    for (int i : c.selected) s.v.AddSelObject(s.objs[size_t(i)]);
    const int32_t pressed = s.objs[size_t(c.pressOn)];
    TPoint p = s.EdgeOf(pressed);
    if (c.resize)
      p = TPoint{s.v.ObjToScrX(s.v.GetObjRect(pressed).Right, 0), s.v.ObjToScrY(s.v.GetObjRect(pressed).Bottom, 0)};
    if (c.fast) s.host.SetKeyDown(qx::VK_LBUTTON, true);
    s.v.SelectMouseDown(kLeft, 0, p.X, p.Y);
    ASSERT_EQ(s.Mismatch(), "");
    const int64_t hits = s.v.GetInteractionCacheHits();
    const TRect before = s.v.GetObjRect(pressed);
    for (int step = 1; step <= 5; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      s.v.SelectMouseDrag(qx::ssLeft, p.X + 7 * step, p.Y + 4 * step);
      ASSERT_EQ(s.Mismatch(), "");
    }
    // The objects did move, and the frames after the first came from the picture.
    EXPECT_NE(before, s.v.GetObjRect(pressed));
    EXPECT_GE(s.v.GetInteractionCacheHits() - hits, 4);
    s.host.SetKeyDown(qx::VK_LBUTTON, false);
    s.v.SelectMouseUp(kLeft, 0, p.X + 35, p.Y + 20);
    s.host.TickTimer(kQXMouseStableTimerId);
    EXPECT_EQ(s.Mismatch(), "");
  }
}

TEST(InteractionCache, RangeSelectionFramesEqualFullFrames) {
  Scene s;
  s.v.SelectMouseDown(kLeft, 0, 300, 230);
  for (int step = 1; step <= 4; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    s.v.SelectMouseDrag(qx::ssLeft, 300 - 60 * step, 230 - 50 * step);
    ASSERT_EQ(s.Mismatch(), "");
  }
  EXPECT_GT(s.v.GetSelObjectsCount(), 0);  // grips came and went over the picture
  EXPECT_GE(s.v.GetInteractionCacheHits(), 3);
}

// A rubber band over a crowd of small objects whose grips overlap: as it
// grows and shrinks, each frame patched from the last one's grips equals the
// frame composed in full, and the objects it selects are those wholly inside
// it, in drawing order, as a scan of every object finds them.
TEST(InteractionCache, RangeSelectionOverACrowdPatchesGripsAndFindsTheSameObjects) {
  struct Case {
    const char* name;
    bool centralGrip;
    TQXGripShape shape;
    qx::TShiftState shift;  // Shift keeps what was selected before the band
    bool changeMidway;      // an object is moved into the band between two steps
  } cases[] = {
      {"circles", false, qxgsCircle, qx::ssLeft, false},
      {"boxes and centre diamonds", true, qxgsBox, qx::ssLeft, false},
      {"adding to a selection with Shift", true, qxgsCircle, qx::ssLeft | qx::ssShift, false},
      {"an object moved between two steps", false, qxgsCircle, qx::ssLeft, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s(false);
    s.v.SetSelectOnMouseDown(false);
    s.v.SetUseCentralGrip(c.centralGrip);
    s.v.SetObjGripShape(c.shape);
    s.v.LockUpdate();
    std::vector<int32_t> crowd;
    for (int i = 0; i < 140; ++i) {
      const int x = 8 + (i * 37) % 300, y = 8 + (i * 53) % 220, w = 4 + (i * 7) % 30, h = 4 + (i * 11) % 26;
      const TQXVObjectKind k = i % 3 == 0 ? qxkLINE : (i % 3 == 1 ? qxkBOX : qxkELLIPSE);
      const int32_t o = s.v.AddNewObject(k, TRect{x, y, x + w, y + h}, TColor(0x102030 * (i % 7)), false);
      if (i % 11 == 0) s.v.SetObjStyle(o, TQXVStyle(s.v.GetObjStyle(o) | qxvsHideGrips));
      if (i % 17 == 0) s.v.SetObjGroupIndex(o, 1 + i % 2);  // groups select with any member
      crowd.push_back(o);
    }
    s.v.UnlockUpdate();
    if (c.shift & qx::ssShift) s.v.AddSelObject(crowd[5]);
    ASSERT_EQ(s.Mismatch(), "");
    s.v.SelectMouseDown(kLeft, 0, 310, 230);
    const int64_t patched = s.v.GetGripPatchedFrames();
    std::vector<int32_t> want;
    if (c.shift & qx::ssShift) want.push_back(crowd[5]);
    const int ends[][2] = {{250, 200}, {220, 170}, {180, 150}, {150, 110}, {120, 90}, {90, 60},
                           {60, 40},   {30, 20},   {5, 5},     {40, 30},   {100, 80}, {200, 160}};
    int step = 0;
    for (const auto& e : ends) {
      SCOPED_TRACE("band to (" + std::to_string(e[0]) + ", " + std::to_string(e[1]) + ")");
      if (c.changeMidway && ++step == 6) s.v.SetObjRect(crowd[7], TRect{150, 150, 160, 160});
      s.v.SelectMouseDrag(c.shift, e[0], e[1]);
      // What a scan of every object selects, in drawing order.
      const TRect band = s.v.GetRangeSelectionRect();
      const int64_t l = s.v.ScrToObjX(band.Left, 0), r = s.v.ScrToObjX(band.Right, 0);
      const int64_t t = s.v.ScrToObjY(band.Top, 0), b = s.v.ScrToObjY(band.Bottom, 0);
      // With Shift nothing is dropped: what earlier bands took stays, first.
      if (!(c.shift & qx::ssShift)) want.clear();
      for (int i = 0; i < s.v.GetObjectsCount(); ++i) {
        const int32_t o = s.v.GetObjFromIndex(i);
        const TRect rc = s.v.GetObjRect(o);
        const bool in = std::min(rc.Left, rc.Right) >= l && std::max(rc.Left, rc.Right) <= r &&
                        std::min(rc.Top, rc.Bottom) >= t && std::max(rc.Top, rc.Bottom) <= b;
        if (!in || std::find(want.begin(), want.end(), o) != want.end()) continue;
        want.push_back(o);
        if (const int32_t g = s.v.GetObjGroupIndex(o))
          for (int j = 0; j < s.v.GetObjectsCount(); ++j) {
            const int32_t m = s.v.GetObjFromIndex(j);
            if (s.v.GetObjGroupIndex(m) == g && std::find(want.begin(), want.end(), m) == want.end())
              want.push_back(m);
          }
      }
      std::vector<int32_t> got;
      for (int i = 0; i < s.v.GetSelObjectsCount(); ++i) got.push_back(s.v.GetSelObjects(i));
      ASSERT_EQ(got, want);
      ASSERT_EQ(s.Mismatch(), "");
    }
    EXPECT_GT(s.v.GetGripPatchedFrames() - patched, 3);
    s.v.SelectMouseUp(kLeft, 0, 200, 160);
    EXPECT_EQ(s.Mismatch(), "");
  }
}

// Whatever changes between two mouse steps shows in the next frame: the
// picture is never drawn stale.
TEST(InteractionCache, AnyOtherChangeIsDrawnInTheNextFrame) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> change;
  } cases[] = {
      {"a setter on an object below", [](Scene& s) { s.v.SetObjBrushColor(s.objs[0], clRed); }},
      {"a record written then Update",
       [](Scene& s) {
         s.v.GetObjRecord(s.objs[2]).PenColor = clWhite;
         s.v.Update();
       }},
      {"an object below removed", [](Scene& s) { s.v.RemoveObject(s.objs[1]); }},
      {"an object added on top", [](Scene& s) { s.v.AddNewObject(qxkELLIPSE, TRect{0, 0, 90, 90}, clRed, false); }},
      {"zoom", [](Scene& s) { s.v.SetZoom(150); }},
      {"scroll", [](Scene& s) { s.v.SetViewXY(30, 20); }},
      {"image pixels and a partial repaint",
       [](Scene& s) {
         s.v.GetBitmap()->Fill(double(clBlack));
         s.v.UpdateRect(TRect{0, 0, 320, 240}, false);
       }},
      {"antialiasing off", [](Scene& s) { s.v.SetObjAntialias(false); }},
      {"background colour", [](Scene& s) { s.v.SetBackground(clRed); }},
      {"updates locked around a change",
       [](Scene& s) {
         s.v.LockUpdate();
         s.v.SetObjPenColor(s.objs[12], clRed);
         s.v.UnlockUpdate();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    const int32_t top = s.objs.back();
    s.v.AddSelObject(top);
    const TPoint p = s.EdgeOf(top);
    s.v.SelectMouseDown(kLeft, 0, p.X, p.Y);
    s.v.SelectMouseDrag(qx::ssLeft, p.X + 5, p.Y + 5);
    ASSERT_EQ(s.Mismatch(), "");
    s.v.SelectMouseDrag(qx::ssLeft, p.X + 10, p.Y + 8);
    ASSERT_EQ(s.Mismatch(), "");
    c.change(s);
    ASSERT_EQ(s.Mismatch(), "");
    s.v.SelectMouseDrag(qx::ssLeft, p.X + 15, p.Y + 12);
    ASSERT_EQ(s.Mismatch(), "");
    s.v.SelectMouseDrag(qx::ssLeft, p.X + 20, p.Y + 16);
    ASSERT_EQ(s.Mismatch(), "");
  }
}

}  // namespace
