// Aligning and rotating objects.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/qx_exception.h"
#include "core/qx_round.h"
#include "vect/object_hit_test.h"
#include "vect/quorvex_vect.h"
#include "bitmap/bitmap.h"

using qx::TPoint;

namespace {

// Clamps to the int32 range instead of wrapping, so 3000000000 becomes 2147483647 and coordinates
// pushed past the edge stick there.
int32_t Sat(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// These kinds run from (x1,y1) to (x2,y2), so their corners are left unswapped after a rotation.
bool KeepsDirection(TQXVObjectKind k) {
  return k == qxkLINE || k == qxkRULER || k == qxkPOLYLINE || k == qxkLINELABEL;
}

// Turns a point about (cx,cy) with c = cos and s = sin; with s = 1, c = 0 the point (cx+10, cy)
// goes to (cx, cy-10), which is up on a y-down screen.
struct TRotation {
  double cx, cy, c, s;
  TPoint Apply(TPoint p) const {
    const double dx = double(p.X) - cx, dy = double(p.Y) - cy;
    return {Sat(int64_t(cx) + qx::Round64(c * dx + s * dy)), Sat(int64_t(cy) + qx::Round64(s * -dx + c * dy))};
  }
};

// Quarter turns exactly: cos 90 is not 0 in floating point.
void SinCos(double degrees, double& s, double& c) {
  // Exact values for the four quarter turns; angles reach here already reduced to [0, 360).
  if (degrees == 0) { s = 0; c = 1; return; }
  if (degrees == 90) { s = 1; c = 0; return; }
  if (degrees == 180) { s = 0; c = -1; return; }
  if (degrees == 270) { s = -1; c = 0; return; }
  const double a = degrees * std::numbers::pi / 180.0;
  s = std::sin(a);
  c = std::cos(a);
}

// Rotates an image by `degrees` about its centre onto the bounding size of
// the result, nearest pixel; what falls outside the source is transparent
// (pixel value 0: palette index 0, a clear bit). Quarter turns move every
// pixel exactly and add no alpha channel to an image that had none. Palette
// images keep their palette; 1-bit images are turned bit by bit.
void RotateImage(TQXBitmap& bmp, double degrees) {
  const TQXPixelFormat pf = bmp.GetPixelFormat();
  const int bits = bmp.GetBitCount();
  // Nothing is done for a zero angle, an empty image, or a bit count that is not whole bytes,
  // unless the image is 1-bit.
  if (degrees == 0 || bmp.IsEmpty() || bits == 0 || (bits % 8 != 0 && pf != qx1g)) return;
  const int w = bmp.GetWidth(), h = bmp.GetHeight(), bpp = bits / 8;
  double s, c;
  SinCos(degrees, s, c);
  const bool quarter = degrees == 90 || degrees == 180 || degrees == 270;
  // The new size bounds the turned rectangle: 100×50 at 90 degrees gives 50×100, and at 45 degrees
  // gives 106×106.
  const int nw = std::max(1, qx::Round(std::abs(w * c) + std::abs(h * s)));
  const int nh = std::max(1, qx::Round(std::abs(w * s) + std::abs(h * c)));
  // Allocate replaces the pixels, so the old image is kept in src for sampling, and put back if
  // allocation fails.
  TQXBitmap src;
  src.Assign(bmp);
  const bool srcAlpha = src.HasAlphaChannel();
  if (!bmp.Allocate(nw, nh, pf)) {
    bmp.Assign(src);
    return;
  }
  if (pf == qx8p) {
    src.CopyPaletteTo(bmp);
    bmp.SetPaletteUsed(src.GetPaletteUsed());
  }
  // An alpha channel is written when the source had one, or when the turn is not a quarter turn,
  // because then the new corners fall outside the source and must be transparent.
  TQXBitmap* alpha = srcAlpha || !quarter ? bmp.GetAlphaChannel() : nullptr;
  for (int y = 0; y < nh; ++y) {
    auto* row = static_cast<uint8_t*>(bmp.GetScanLine(y));
    auto* arow = alpha ? static_cast<uint8_t*>(alpha->GetScanLine(y)) : nullptr;
    // 1-bit rows are cleared first, because the loop only sets bits and never clears them.
    if (pf == qx1g) std::fill(row, row + (nw + 7) / 8, uint8_t(0));
    // Pixel centres are measured from the middle of the new image, so the source is sampled about
    // its own middle.
    const double ry = y + 0.5 - nh / 2.0;
    for (int x = 0; x < nw; ++x) {
      const double rx = x + 0.5 - nw / 2.0;
      // The inverse of the rotation points get (see TRotation).
      const double sx = c * rx - s * ry + w / 2.0, sy = s * rx + c * ry + h / 2.0;
      // floor, not truncation, so a sample just left of or above the source is outside rather than
      // column or row 0.
      const int ix = int(std::floor(sx)), iy = int(std::floor(sy));
      const bool inside = ix >= 0 && iy >= 0 && ix < w && iy < h;
      // Outside pixels get alpha 0; inside pixels copy the source alpha, or 255 when the source
      // had none.
      if (arow) arow[x] = !inside ? 0 : srcAlpha ? src.GetAlpha(ix, iy) : 255;
      if (pf == qx1g) {
        if (inside && (static_cast<const uint8_t*>(src.GetScanLine(iy))[ix >> 3] & (0x80 >> (ix & 7))))
          row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        continue;
      }
      uint8_t* dst = row + size_t(x) * bpp;
      if (!inside) {
        std::fill(dst, dst + bpp, uint8_t(0));
        continue;
      }
      const auto* from = static_cast<const uint8_t*>(src.GetScanLine(iy)) + size_t(ix) * bpp;
      std::copy(from, from + bpp, dst);
    }
  }
  // The flags that let drawing skip blending must describe the new pixels.
  bmp.SyncFull();
  if (alpha) alpha->SyncFull();
}

}  // namespace

// ---------------------------------------------------------------------------
// Align

void TQuorvexVect::AlignObjects(TQXAlignLayers alignment, bool bSelectedOnly) {
  // With nothing selected, nothing is aligned, even when bSelectedOnly is false.
  if (fSelObj.empty()) return;
  // The kinds from ilaAlignLeftEdges on align objects to each other, so they need at least two
  // selected.
  const bool relative = alignment >= ilaAlignLeftEdges;
  if (relative && fSelObj.size() < 2) return;
  std::vector<int32_t> objs;
  // The list follows fObj order, and its first entry is the reference for the centre alignments.
  for (int32_t h : fObj)
    if (!bSelectedOnly || fSelected[size_t(h)]) objs.push_back(h);
  if (objs.empty()) return;

  auto width = [this](int32_t h) {
    const TQXVObject& o = fObjHeap[size_t(h)];
    return Sat(std::abs(int64_t(o.x2) - o.x1) + 1);
  };
  auto height = [this](int32_t h) {
    const TQXVObject& o = fObjHeap[size_t(h)];
    return Sat(std::abs(int64_t(o.y2) - o.y1) + 1);
  };
  TQXBitmap* bmp = GetBitmap();
  const int64_t bw = bmp ? bmp->GetWidth() : 0, bh = bmp ? bmp->GetHeight() : 0;
  const TQXVObject& first = fObjHeap[size_t(objs[0])];
  // a is the anchor: an edge or centre of the bitmap, the extreme edge among the objects, the
  // first object's centre, or the largest size.
  int64_t a = 0;
  switch (alignment) {
    case ilaAlignToLeft:
    case ilaAlignToTop: a = 0; break;
    case ilaAlignToRight: a = bw; break;
    case ilaAlignToBottom: a = bh; break;
    case ilaAlignToHorizontalCenter: a = bh / 2; break;
    case ilaAlignToVerticalCenter: a = bw / 2; break;
    case ilaAlignLeftEdges:
      a = std::numeric_limits<int64_t>::max();
      for (int32_t h : objs) a = std::min<int64_t>(a, fObjHeap[size_t(h)].x1);
      break;
    case ilaAlignRightEdges:
      a = std::numeric_limits<int64_t>::min();
      for (int32_t h : objs) a = std::max<int64_t>(a, fObjHeap[size_t(h)].x2);
      break;
    case ilaAlignTopEdges:
      a = std::numeric_limits<int64_t>::max();
      for (int32_t h : objs) a = std::min<int64_t>(a, fObjHeap[size_t(h)].y1);
      break;
    case ilaAlignBottomEdges:
      a = std::numeric_limits<int64_t>::min();
      for (int32_t h : objs) a = std::max<int64_t>(a, fObjHeap[size_t(h)].y2);
      break;
    // The first object's centre: y1 = 10 and height 21 give a = 20.
    case ilaAlignHorizontalCenters: a = int64_t(first.y1) + height(objs[0]) / 2; break;
    case ilaAlignVerticalCenters: a = int64_t(first.x1) + width(objs[0]) / 2; break;
    // a starts at 0, so the match size is the largest width or height among the objects.
    case ilaMatchWidth:
      for (int32_t h : objs) a = std::max<int64_t>(a, width(h));
      break;
    case ilaMatchHeight:
      for (int32_t h : objs) a = std::max<int64_t>(a, height(h));
      break;
  }
  LockUpdate();
  // Each setter may throw, so the update lock is released on every path.
  try {
    for (int32_t h : objs) {
      const int64_t w = width(h), ht = height(h);
      switch (alignment) {
        case ilaAlignToLeft:
        case ilaAlignLeftEdges: SetObjLeft(h, Sat(a)); break;
        case ilaAlignToRight:
        // Right edges sit on a: with a = 200 and width 50 the left becomes 150.
        case ilaAlignRightEdges: SetObjLeft(h, Sat(a - w)); break;
        case ilaAlignToTop:
        case ilaAlignTopEdges: SetObjTop(h, Sat(a)); break;
        case ilaAlignToBottom:
        case ilaAlignBottomEdges: SetObjTop(h, Sat(a - ht)); break;
        case ilaAlignToHorizontalCenter:
        case ilaAlignHorizontalCenters: SetObjTop(h, Sat(a - ht / 2)); break;
        case ilaAlignToVerticalCenter:
        case ilaAlignVerticalCenters: SetObjLeft(h, Sat(a - w / 2)); break;
        case ilaMatchWidth: SetObjWidth(h, Sat(a)); break;
        case ilaMatchHeight: SetObjHeight(h, Sat(a)); break;
      }
    }
  } catch (...) {
    UnlockUpdate();
    throw;
  }
  fHitIndexValid = false;
  UnlockUpdate();
}

// ---------------------------------------------------------------------------
// Rotate

void TQuorvexVect::RotateOne(int32_t h, double angle, TQXRotateCenter center) {
  TQXVObject& o = fObjHeap[size_t(h)];
  TRotation rot{0, 0, 1, 0};
  SinCos(angle, rot.s, rot.c);
  if (center == qxrObject) {
    // Object centre as the integer midpoint of its corners, truncated toward zero.
    rot.cx = double((int64_t(o.x1) + o.x2) / 2);
    rot.cy = double((int64_t(o.y1) + o.y2) / 2);
  } else {
    TQXBitmap* bmp = GetBitmap();
    const int64_t w = bmp ? bmp->GetWidth() : 0, ht = bmp ? bmp->GetHeight() : 0;
    // Other angles keep the centre at (0,0). At 90 degrees a 200×100 bitmap turns about (100,100):
    // its corner (0,0) goes to (0,200), so the result spans 100×200 from the origin.
    if (angle == 90) rot.cx = rot.cy = double(w / 2);
    else if (angle == 180) rot.cx = double(w / 2), rot.cy = double(ht / 2);
    else if (angle == 270) rot.cx = rot.cy = double(ht / 2);
  }

  if (o.Kind == qxkPOLYLINE) {
    // Rotated where they are drawn; the polyline's rectangle and base then
    // bound the rotated vertices.
    std::vector<TPoint> pts = QXMappedPolyline(o);
    // The points are taken as drawn, mapped from the base rectangle, then turned.
    for (TPoint& p : pts) p = rot.Apply(p);
    o.PolyPoints = pts;
    if (!pts.empty()) {
      // The new rectangle and base are the bounds of the turned points, so later mapping
      // reproduces them unchanged.
      int32_t l = pts[0].X, t = pts[0].Y, r = l, b = t;
      for (const TPoint& p : pts) {
        l = std::min(l, p.X);
        t = std::min(t, p.Y);
        r = std::max(r, p.X);
        b = std::max(b, p.Y);
      }
      o.x1 = o.PolyBaseX1 = l;
      o.y1 = o.PolyBaseY1 = t;
      o.x2 = o.PolyBaseX2 = r;
      o.y2 = o.PolyBaseY2 = b;
    }
    return;
  }
  // Other kinds turn only their two corners.
  const TPoint p1 = rot.Apply({o.x1, o.y1}), p2 = rot.Apply({o.x2, o.y2});
  o.x1 = p1.X;
  o.y1 = p1.Y;
  o.x2 = p2.X;
  o.y2 = p2.Y;
  // Every kind but the line kinds keeps its corners ordered, as when added.
  if (!KeepsDirection(o.Kind)) {
    if (o.x1 > o.x2) std::swap(o.x1, o.x2);
    if (o.y1 > o.y2) std::swap(o.y1, o.y2);
  }
  if (o.Kind == qxkANGLE)
    for (TPoint& v : o.AnglePoints)
      if (v.X != -1000000) v = rot.Apply(v);
  if (o.Kind == qxkBITMAP) {
    // The object gets a bitmap of its own first: others sharing the pool
    // slot (the template among them) keep theirs upright.
    const int32_t slot = o.BitmapIdx >= 0 && fBitmaps.Get(o.BitmapIdx) ? fBitmaps.MakeUnique(o.BitmapIdx) : -1;
    if (slot >= 0) {
      fObjHeap[size_t(h)].BitmapIdx = slot;
      RotateImage(*fBitmaps.Get(slot), angle);
      // Re-hashed, so a picture set later is matched against what it now holds.
      fBitmaps.ContentChanged(slot);
    }
  }
  if (o.Kind == qxkTEXT) {
    // lfEscapement counts tenths of a degree, so a 90 degree turn adds 900.
    if (o.LogFont) o.LogFont->lfEscapement = Sat(int64_t(o.LogFont->lfEscapement) + qx::Trunc64(angle * 10));
    o.MaintainTextAlignmentOnRotate = true;
  }
}

void TQuorvexVect::RotateObject(int32_t hobj, double angle, TQXRotateCenter center) {
  // NaN or infinite angles are ignored rather than producing NaN coordinates.
  if (!std::isfinite(angle)) return;
  // Reduced to [0, 360) so the quarter-turn checks see exact values: -90 becomes 270 and 450
  // becomes 90.
  angle = std::fmod(angle, 360.0);
  if (angle < 0) angle += 360.0;
  // -9 turns every selected object.
  if (hobj == -9) {
    for (int32_t h : fSelObj) RotateOne(h, angle, center);
  } else {
    GetObjRecord(hobj);  // rejects a bad handle
    // -2 names the last slot of the object heap.
    const int32_t h = hobj == -2 ? GetObjHeapCount() - 1 : hobj;
    if (h < 0) throw EQXException("Invalid object index");
    RotateOne(h, angle, center);
  }
  fHitIndexValid = false;
  Update();
}

void TQuorvexVect::RotateAllObjects(double angle, TQXRotateCenter center) {
  if (!std::isfinite(angle)) return;
  angle = std::fmod(angle, 360.0);
  if (angle < 0) angle += 360.0;
  // Every object in fObj turns, selected or not, each about its own centre or the shared one.
  for (int32_t h : fObj) RotateOne(h, angle, center);
  fHitIndexValid = false;
  Update();
}
