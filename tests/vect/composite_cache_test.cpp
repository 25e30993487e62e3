// Objects drawn through the composite cache one after another: the cache and
// the grey picture of the mask pass are reused from object to object, and
// each object must come out as it does through a cache of its own. A trace
// left by one object (colour, mask or alpha) would show on the next.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vect/quorvex_vect.h"
#include "bitmap/bitmap.h"
#include "view/render.h"

using qx::TPoint;
using qx::TRect;

namespace {

std::unique_ptr<TQXBitmap> Picture() {
  auto b = std::make_unique<TQXBitmap>();
  b->Allocate(160, 120, qx24RGB);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) b->SetPixels(x, y, TRGB{uint8_t(x * 3), uint8_t(y * 2), uint8_t((x ^ y) * 5)});
  return b;
}

// Adds an object of the kind over r with the blend operation, transparency
// and shadow under test.
int32_t Add(TQuorvexVect& v, TQXVObjectKind k, const TRect& r, TQXRenderOperation op, int32_t t, bool shadow,
            TColor c) {
  const int32_t h = v.AddNewObject(k, r, c, false);
  v.SetObjPenWidth(h, 3);
  v.SetObjBrushStyle(h, TBrushStyle::bsSolid);
  v.SetObjBrushColor(h, TColor(c ^ 0x00A0A0));
  if (k == qxkPOLYLINE) {
    const TPoint pts[] = {{r.Left, r.Top}, {r.Right, (r.Top + r.Bottom) / 2}, {r.Left + 5, r.Bottom}};
    v.SetObjPolylinePoints(h, pts);
    v.SetObjPolylineClosed(h, true);
  }
  if (k == qxkARC) {
    v.SetObjArcStartingAngle(h, 0.5);
    v.SetObjArcEndingAngle(h, 4.5);
  }
  if (k == qxkTEXT || k == qxkLINELABEL) v.SetObjText(h, u"Blend");
  if (k == qxkLINE) v.SetObjEndShape(h, qxsInArrow);
  v.SetObjBlendOperation(h, op);
  v.SetObjTransparency(h, t);
  v.GetObjSoftShadow(h)->Enabled = shadow;
  return h;
}

std::string FirstDifference(TQXBitmap& a, TQXBitmap& b) {
  for (int y = 0; y < a.GetHeight(); ++y)
    for (int x = 0; x < a.GetWidth(); ++x) {
      const TRGB p = a.GetPixels(x, y), q = b.GetPixels(x, y);
      if (p.r != q.r || p.g != q.g || p.b != q.b)
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    }
  return "";
}

TEST(CompositeCache, EachObjectComesOutAsThroughACacheOfItsOwn) {
  const TQXVObjectKind kinds[] = {qxkBOX, qxkELLIPSE, qxkLINE, qxkPOLYLINE, qxkARC, qxkTEXT, qxkLINELABEL};
  const TQXRenderOperation ops[] = {qxlNormal, qxlMul, qxlAdd, qxlScreen, qxlXOR, qxlMIN};
  for (const TQXVObjectKind k : kinds)
    for (const TQXRenderOperation op : ops)
      for (const bool shadow : {false, true}) {
        SCOPED_TRACE("kind " + std::to_string(int(k)) + ", operation " + std::to_string(int(op)) +
                     (shadow ? ", shadow" : ""));
        // A big object under a smaller one that overlaps it, with the
        // small one's box reaching where the big one's mask was.
        const TRect big{10, 10, 120, 90}, small{60, 40, 150, 110};
        TQuorvexVect both, first, second;
        const int32_t a = Add(both, k, big, op, 150, shadow, 0x3060C0);
        const int32_t b = Add(both, qxkELLIPSE, small, op, 200, !shadow, 0xC03060);
        const int32_t a1 = Add(first, k, big, op, 150, shadow, 0x3060C0);
        const int32_t b1 = Add(second, qxkELLIPSE, small, op, 200, !shadow, 0xC03060);
        (void)a;
        (void)b;
        auto together = Picture(), apart = Picture();
        both.DrawObjectsToBitmap(*together, true, false);
        first.DrawOneObjectToBitmap(a1, *apart, true, false);
        second.DrawOneObjectToBitmap(b1, *apart, true, false);
        ASSERT_EQ(FirstDifference(*together, *apart), "");
        // Drawing them again with the caches kept changes nothing.
        auto again = Picture();
        both.DrawObjectsToBitmap(*again, true, false);
        ASSERT_EQ(FirstDifference(*together, *again), "");
      }
}

}  // namespace
