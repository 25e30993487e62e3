// The demo's rulers and angles, placed with the mouse through the kind list
// (offscreen): they are drawn with their values, in pixels, the unit the
// demo never changes.
#include <gtest/gtest.h>

#include <QComboBox>
#include <cmath>
#include <memory>
#include <string>

#include "app/main_form.h"
#include "vect/quorvex_vect.h"

namespace {

// A pixel counts as dark only when all three channels are below 100, so the 230 grey background
// and its pale anti-aliased fringes are never counted.
bool Dark(const TRGB& p) { return p.r < 100 && p.g < 100 && p.b < 100; }

// Counts dark pixels in the half-open box from l,t up to but not including r,b, clipped to the
// bitmap, so text or arcs can be detected without matching exact glyph shapes.
int DarkIn(TQXBitmap& f, int l, int t, int r, int b) {
  int n = 0;
  for (int y = std::max(t, 0); y < std::min(b, f.GetHeight()); ++y)
    for (int x = std::max(l, 0); x < std::min(r, f.GetWidth()); ++x) n += Dark(f.GetPixels(x, y));
  return n;
}

}  // namespace

TEST(DemoMeasure, RulersAndAnglesShowTheirValuesInPixels) {
  TMainForm form;
  form.show();
  TQuorvexVect& v = *form.QuorvexVect1;
  // Objects can only be placed once the layer has an image to draw on.
  v.GetBitmap()->Allocate(400, 300, qx::RGBColor(230, 230, 230));
  v.Update();
  EXPECT_EQ(v.GetMUnit(), qxuPixels);
  std::u16string quote;
  // Keeps only the latest text the layer presents, so quote reflects whatever measure was
  // presented last.
  v.OnPresentMeasure = [&](TQuorvexVect*, std::u16string& t, double, TQXVValType) { quote = t; };
  // Mouse positions are given as the layer's offset plus a bitmap point, so distances between
  // clicks read directly as bitmap pixels.
  const int ox = v.GetOffsetX(), oy = v.GetOffsetY();
  // Paints the layer into a fresh bitmap of its client size; quote is checked only after such a
  // paint.
  auto frame = [&] {
    auto f = std::make_unique<TQXBitmap>();
    f->Allocate(v.ClientWidth(), v.ClientHeight(), qx24RGB);
    v.PaintToEx(*f, nullptr, true, true);
    return f;
  };

  form.ComboBox1->setCurrentIndex(5);  // Ruler
  ASSERT_EQ(v.GetMouseInteractVt(), QXMouseInteract(miPutRuler));
  v.MouseDown(qx::TMouseButton::mbLeft, qx::ssLeft, ox + 40, oy + 60);
  v.MouseMove(qx::ssLeft, ox + 100, oy + 80);
  v.MouseMove(qx::ssLeft, ox + 160, oy + 60);
  v.MouseUp(qx::TMouseButton::mbLeft, 0, ox + 160, oy + 60);
  ASSERT_EQ(v.GetObjectsCount(), 1);
  const int32_t ruler = v.GetObjFromIndex(0);
  EXPECT_EQ(v.GetObjKind(ruler), qxkRULER);
  // Only the endpoints count: 160 - 40 = 120, and the middle move through y 80 adds nothing.
  EXPECT_DOUBLE_EQ(v.GetRulerLen(ruler), 120);
  auto f = frame();
  EXPECT_EQ(quote, u"120.00 pixels");
  EXPECT_GT(DarkIn(*f, ox + 50, oy + 61, ox + 150, oy + 80), 30);  // the quote under the line

  form.ComboBox1->setCurrentIndex(7);  // Angle
  ASSERT_EQ(v.GetMouseInteractVt(), QXMouseInteract(miPutAngle));
  // Three clicks put an end point, the apex at 200,150 and the second end point; the legs run
  // right and down from the apex.
  const int pts[3][2] = {{300, 150}, {200, 150}, {200, 250}};
  for (const auto& p : pts) {
    v.MouseDown(qx::TMouseButton::mbLeft, qx::ssLeft, ox + p[0], oy + p[1]);
    v.MouseUp(qx::TMouseButton::mbLeft, 0, ox + p[0], oy + p[1]);
  }
  ASSERT_EQ(v.GetObjectsCount(), 2);
  const int32_t angle = v.GetObjFromIndex(1);
  EXPECT_EQ(v.GetObjKind(angle), qxkANGLE);
  EXPECT_DOUBLE_EQ(v.GetAngleValue(angle), 270);
  f = frame();
  // 250,150 lies halfway along the leg from the apex to 300,150.
  EXPECT_TRUE(Dark(f->GetPixels(ox + 250, oy + 150)));  // a leg
  EXPECT_GT(DarkIn(*f, ox + 202, oy + 152, ox + 260, oy + 168), 30);  // "270.00°" at the apex
  EXPECT_GT(DarkIn(*f, ox + 170, oy + 120, ox + 192, oy + 142), 5);   // its arc, up and left
}
