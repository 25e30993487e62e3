// Frames of mouse steps drawn from a kept picture of the objects the mouse
// does not change (vect/interaction_cache.h).
#include "vect/interaction_cache.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/global_settings.h"
#include "vect/quorvex_vect.h"
#include "bitmap/bitmap.h"

using qx::TRect;

TQXVInteractionCache::TQXVInteractionCache() = default;
TQXVInteractionCache::~TQXVInteractionCache() = default;

void TQXVInteractionCache::Drop() {
  armed = built = taken = false;
  involved.clear();
  picture.reset();
  gripped.reset();
  grippedValid = false;
  gripSet.Clear();
}

void TQuorvexVect::InteractionUpdate(std::vector<int32_t> involved) {
  TQXVInteractionCache& ic = *fICache;
  const uint64_t before = GetChangeStamp();
  // The same objects as the step before, and nothing changed in between:
  // the picture taken since stays good.
  const bool continues = ic.armed && before == ic.stamp && involved == ic.involved;
  Update();
  // A handler that repainted on its own during the step changed something
  // the picture may hold.
  if (!continues || GetChangeStamp() != before + 1) {
    ic.Drop();
    ic.involved = std::move(involved);
  }
  ic.armed = true;
  ic.stamp = GetChangeStamp();
}

TQXVInteractionKey TQuorvexVect::InteractionKey(TQXBitmap& bmp) const {
  TQXVInteractionKey k;
  k.width = bmp.GetWidth();
  k.height = bmp.GetHeight();
  k.zoomX = GetZoomX();
  k.zoomY = GetZoomY();
  k.viewX = GetViewX();
  k.viewY = GetViewY();
  k.offX = GetOffsetX();
  k.offY = GetOffsetY();
  k.extX = GetExtentX();
  k.extY = GetExtentY();
  k.delayedFilter = GetStable() > 0;
  k.fast = fRender->fastDrawing && fObjEnableFastDrawing;
  k.moving = fVStable > 0;
  k.gdiPlus = QXGlobalSettings().UseGDIPlus;
  k.anchored = fObjAnchorToLayers;
  k.objects = fObj.size();
  return k;
}

// The frames the picture can stand in for: the window's own frame, of the
// image layer alone, with nobody listening in on the drawing of a layer,
// the background or an object (a handler would miss the calls).
bool TQuorvexVect::InteractionCacheFits(TQXBitmap& bmp, bool drawBackground, bool drawGadgets) const {
  return &bmp == &const_cast<TQuorvexVect*>(this)->BackBuffer() && drawBackground && drawGadgets &&
         LayersCount() == 1 && !OnDrawLayer && !OnDrawBackground && !OnBeforeDrawObject && !OnAfterDrawObject &&
         fRender->objLockPaint == 0 && !fAllObjectsHidden && fTextEditing < 0 && !bmp.IsEmpty() &&
         (bmp.GetPixelFormat() == qx32RGB || bmp.GetPixelFormat() == qx24RGB);
}

void TQuorvexVect::KeepInteractionPicture(TQXBitmap& frame) {
  TQXVInteractionCache& ic = *fICache;
  if (ic.taken) return;
  if (!ic.picture || ic.picture->GetWidth() != frame.GetWidth() || ic.picture->GetHeight() != frame.GetHeight() ||
      ic.picture->GetPixelFormat() != frame.GetPixelFormat()) {
    ic.picture = std::make_unique<TQXBitmap>();
    if (!ic.picture->Allocate(frame.GetWidth(), frame.GetHeight(), frame.GetPixelFormat())) {
      ic.picture.reset();
      return;
    }
  }
  const size_t rowBytes = size_t(std::min(frame.GetRowLen(), ic.picture->GetRowLen()));
  for (int y = 0; y < frame.GetHeight(); ++y)
    std::memcpy(ic.picture->GetScanLine(y), frame.GetScanLine(y), rowBytes);
  ic.objDrawed = fRender->objDrawed;
  ic.taken = true;
}

bool TQuorvexVect::PaintFromInteractionCache(TQXBitmap& bmp, const TRect* updRect, bool drawBackground,
                                             bool drawGadgets) {
  TQXVInteractionCache& ic = *fICache;
  if (!ic.armed) return false;
  if (GetChangeStamp() != ic.stamp) {
    // Something changed since the last mouse step: the picture is stale.
    ic.Drop();
    return false;
  }
  if (!InteractionCacheFits(bmp, drawBackground, drawGadgets)) return false;
  // The geometry a frame is drawn with, as the view's composition makes it.
  UpdateLayersRect();
  UpdateVisibleArea();
  UpdateCoordinateTables();
  const TQXVInteractionKey key = InteractionKey(bmp);

  if (!(ic.built && ic.key == key && ic.picture)) {
    // This frame is drawn in full, whole, and keeps the picture on its way.
    ic.built = ic.taken = ic.grippedValid = false;
    ic.key = key;
    std::unordered_set<int32_t> moving(ic.involved.begin(), ic.involved.end());
    ic.from = fObj.size();
    for (size_t i = 0; i < fObj.size(); ++i)
      if (moving.count(fObj[i])) {
        ic.from = i;
        break;
      }
    struct Building {
      TQXVInteractionCache& c;
      ~Building() { c.building = false; }
    } guard{ic};
    ic.building = true;
    const TRect whole{0, 0, bmp.GetWidth(), bmp.GetHeight()};
    TQuorvexView::PaintToEx(bmp, &whole, drawBackground, drawGadgets);
    ic.built = ic.taken;
    return true;
  }

  // The kept picture where the frame is due, then the objects from the first
  // involved one on, and what goes over the objects.
  const TRect whole{0, 0, bmp.GetWidth(), bmp.GetHeight()};
  TRect rc = whole;
  if (updRect)
    rc = TRect{std::max(rc.Left, updRect->Left), std::max(rc.Top, updRect->Top), std::min(rc.Right, updRect->Right),
               std::min(rc.Bottom, updRect->Bottom)};
  // Nothing but grips over the picture (a range selection): they come from
  // the picture kept with the last frame's grips.
  if (ic.from >= fObj.size() && !fGripImage && !(fMouseInteractVt & QXMouseInteract(miEditPolyline))) {
    if (rc.IsEmpty()) rc = TRect{};
    if (GripsFromCache(bmp, rc)) {
      fRender->objDrawed = ic.objDrawed;
      ++ic.hits;
      return true;
    }
  }
  if (!rc.IsEmpty()) {
    const int bpp = bmp.GetPixelFormat() == qx32RGB ? 4 : 3;
    for (int y = rc.Top; y < rc.Bottom; ++y)
      std::memcpy(static_cast<uint8_t*>(bmp.GetScanLine(y)) + int64_t(rc.Left) * bpp,
                  static_cast<uint8_t*>(ic.picture->GetScanLine(y)) + int64_t(rc.Left) * bpp,
                  size_t(rc.Width()) * bpp);
  }
  struct Drawing {
    TQXVInteractionCache& c;
    ~Drawing() { c.drawing = false; }
  } guard{ic};
  ic.drawing = true;
  ++ic.hits;
  if (fObjAnchorToLayers) DrawObjects(true, bmp, false, 0, -3, fObjAntialias, updRect);
  AfterDrawLayers(bmp, updRect, drawBackground, drawGadgets);
  return true;
}

// ---------------------------------------------------------------------------
// Grips kept over the picture

void TQXVGripSet::Clear() {
  handles.clear();
  gripStart.assign(1, 0);
  diamondStart.assign(1, 0);
  grips.clear();
  diamonds.clear();
}

bool TQXVGripSet::SameObject(size_t i, const TQXVGripSet& o, size_t j) const {
  if (handles[i] != o.handles[j]) return false;
  const uint32_t g0 = gripStart[i], g1 = gripStart[i + 1], h0 = o.gripStart[j], h1 = o.gripStart[j + 1];
  const uint32_t d0 = diamondStart[i], d1 = diamondStart[i + 1], e0 = o.diamondStart[j], e1 = o.diamondStart[j + 1];
  return g1 - g0 == h1 - h0 && d1 - d0 == e1 - e0 &&
         std::equal(grips.begin() + g0, grips.begin() + g1, o.grips.begin() + h0) &&
         std::equal(diamonds.begin() + d0, diamonds.begin() + d1, o.diamonds.begin() + e0);
}

namespace {

int32_t Sat32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

TRect Clip(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right), std::min(a.Bottom, b.Bottom)};
  if (r.IsEmpty()) r = TRect{};
  return r;
}

void CopyRect(TQXBitmap& dst, const TQXBitmap& src, const TRect& r, int bpp) {
  for (int y = r.Top; y < r.Bottom; ++y)
    std::memcpy(static_cast<uint8_t*>(dst.GetScanLine(y)) + int64_t(r.Left) * bpp,
                static_cast<const uint8_t*>(const_cast<TQXBitmap&>(src).GetScanLine(y)) + int64_t(r.Left) * bpp,
                size_t(r.Width()) * bpp);
}

}  // namespace

bool TQuorvexVect::GripsFromCache(TQXBitmap& bmp, const TRect& rc) {
  TQXVInteractionCache& ic = *fICache;
  const int w = bmp.GetWidth(), h = bmp.GetHeight();
  const int bpp = bmp.GetPixelFormat() == qx32RGB ? 4 : 3;
  const TRect whole{0, 0, w, h};
  if (!ic.gripped || ic.gripped->GetWidth() != w || ic.gripped->GetHeight() != h ||
      ic.gripped->GetPixelFormat() != bmp.GetPixelFormat()) {
    ic.gripped = std::make_unique<TQXBitmap>();
    if (!ic.gripped->Allocate(w, h, bmp.GetPixelFormat())) {
      ic.gripped.reset();
      ic.grippedValid = false;
      return false;
    }
    ic.grippedValid = false;
  }
  TQXVGripSet now;
  CollectGrips(now);
  const TQXVGripSet& was = ic.gripSet;
  // The objects whose grips are in both frames, unchanged, must keep their
  // order: then every pixel no changed grip reaches is drawn by the same
  // grips in the same order in both frames, and only the pixels around the
  // changed ones need drawing again.
  std::vector<TRect> dirty;
  bool patch = ic.grippedValid;
  if (patch) {
    std::unordered_map<int32_t, size_t> before;
    before.reserve(was.Size() * 2);
    for (size_t i = 0; i < was.Size(); ++i) before.emplace(was.handles[i], i);
    std::vector<uint8_t> kept(was.Size(), 0);
    const int32_t s = GetObjGripSize();
    const int64_t reach = int64_t(s) + int64_t(std::ceil(std::max(double(fGripPen.Width()), 1.0))) + 2;
    auto around = [&](const qx::TPoint& p) {
      dirty.push_back(TRect{Sat32(p.X - reach), Sat32(p.Y - reach), Sat32(p.X + reach + 1),
                            Sat32(p.Y + reach + 1)});
    };
    auto object = [&](const TQXVGripSet& set, size_t i) {
      for (uint32_t k = set.gripStart[i]; k < set.gripStart[i + 1]; ++k) around(set.grips[k]);
      for (uint32_t k = set.diamondStart[i]; k < set.diamondStart[i + 1]; ++k) around(set.diamonds[k]);
    };
    // Objects in both frames with the same grips, as (position now,
    // position before), in the order of now.
    std::vector<std::pair<size_t, size_t>> common;
    for (size_t j = 0; j < now.Size(); ++j) {
      const auto it = before.find(now.handles[j]);
      if (it != before.end() && now.SameObject(j, was, it->second)) common.emplace_back(j, it->second);
      else object(now, j);
    }
    // The longest run of them whose order did not change stays; the others
    // (an object moved up or down the selection, as a group does when its
    // first member in the band changes) count as changed.
    std::vector<size_t> tails, link(common.size(), SIZE_MAX), tailAt;
    for (size_t k = 0; k < common.size(); ++k) {
      const size_t v = common[k].second;
      const size_t pos = size_t(std::lower_bound(tails.begin(), tails.end(), v) - tails.begin());
      if (pos == tails.size()) {
        tails.push_back(v);
        tailAt.push_back(k);
      } else {
        tails[pos] = v;
        tailAt[pos] = k;
      }
      link[k] = pos > 0 ? tailAt[pos - 1] : SIZE_MAX;
    }
    std::vector<uint8_t> steady(common.size(), 0);
    for (size_t k = tailAt.empty() ? SIZE_MAX : tailAt.back(); k != SIZE_MAX; k = link[k]) steady[k] = 1;
    for (size_t k = 0; k < common.size(); ++k) {
      kept[common[k].second] = 1;
      if (!steady[k]) object(now, common[k].first);
    }
    for (size_t i = 0; i < was.Size(); ++i)
      if (!kept[i]) object(was, i);
    // Past a point, drawing the grips whole is cheaper than patching.
    if (dirty.size() > 2048) patch = false;
  }
  if (patch) {
    // Boxes that overlap much are redrawn as one; far ones stay apart, so
    // the grips redrawn are about those that changed and their neighbours.
    for (TRect& d : dirty) d = Clip(d, whole);
    std::erase_if(dirty, [](const TRect& d) { return d.IsEmpty(); });
    auto area = [](const TRect& r) { return int64_t(r.Width()) * r.Height(); };
    for (bool merged = true; merged;) {
      merged = false;
      for (size_t i = 0; i < dirty.size(); ++i)
        for (size_t j = i + 1; j < dirty.size();) {
          const TRect u = qx::UnionRect(dirty[i], dirty[j]);
          if (area(u) <= area(dirty[i]) + area(dirty[j])) {
            dirty[i] = u;
            dirty[j] = dirty.back();
            dirty.pop_back();
            merged = true;
          } else {
            ++j;
          }
        }
    }
    // The grips of this frame by cells of the frame, to find those reaching
    // a box without testing every one.
    const int32_t s = GetObjGripSize();
    const int64_t reach = int64_t(s) + int64_t(std::ceil(std::max(double(fGripPen.Width()), 1.0))) + 2;
    constexpr int kCell = 64;
    const int cols = (w + kCell - 1) / kCell + 1, rows = (h + kCell - 1) / kCell + 1;
    std::vector<std::vector<uint32_t>> cells(size_t(cols) * size_t(rows));
    const size_t grips = now.grips.size();
    auto put = [&](const qx::TPoint& p, uint32_t index) {
      const int64_t l = std::max<int64_t>(int64_t(p.X) - reach, 0), r = std::min<int64_t>(int64_t(p.X) + reach, w - 1);
      const int64_t t = std::max<int64_t>(int64_t(p.Y) - reach, 0), b = std::min<int64_t>(int64_t(p.Y) + reach, h - 1);
      if (l > r || t > b) return;
      for (int64_t cy = t / kCell; cy <= b / kCell; ++cy)
        for (int64_t cx = l / kCell; cx <= r / kCell; ++cx) cells[size_t(cy) * cols + size_t(cx)].push_back(index);
    };
    for (size_t i = 0; i < grips; ++i) put(now.grips[i], uint32_t(i));
    for (size_t i = 0; i < now.diamonds.size(); ++i) put(now.diamonds[i], uint32_t(grips + i));
    std::vector<uint32_t> only;
    for (const TRect& d : dirty) {
      CopyRect(*ic.gripped, *ic.picture, d, bpp);
      only.clear();
      for (int cy = d.Top / kCell; cy <= (d.Bottom - 1) / kCell; ++cy)
        for (int cx = d.Left / kCell; cx <= (d.Right - 1) / kCell; ++cx)
          for (const uint32_t i : cells[size_t(cy) * cols + size_t(cx)]) {
            const qx::TPoint& p = i < grips ? now.grips[i] : now.diamonds[i - grips];
            if (int64_t(p.X) + reach > d.Left && int64_t(p.X) - reach < d.Right && int64_t(p.Y) + reach > d.Top &&
                int64_t(p.Y) - reach < d.Bottom)
              only.push_back(i);
          }
      if (only.empty()) continue;
      std::sort(only.begin(), only.end());
      only.erase(std::unique(only.begin(), only.end()), only.end());
      PaintGrips(*ic.gripped, now, &d, &only);
    }
    ++ic.gripPatched;
  } else {
    CopyRect(*ic.gripped, *ic.picture, whole, bpp);
    PaintGrips(*ic.gripped, now, nullptr);
    ++ic.gripFull;
  }
  ic.gripSet = std::move(now);
  ic.grippedValid = true;
  if (!rc.IsEmpty()) CopyRect(bmp, *ic.gripped, rc, bpp);
  return true;
}

// ---------------------------------------------------------------------------
// Range selection hits

void TQXVRangeIndex::Release() { *this = TQXVRangeIndex(); }

namespace {

// Inclusive integer rectangles.
struct Box64 {
  int64_t l, t, r, b;
  bool Empty() const { return l > r || t > b; }
};

// The part of `a` outside `b`, as up to four rectangles.
void Subtract(const Box64& a, const Box64& b, std::vector<Box64>& out) {
  if (a.Empty()) return;
  if (b.Empty() || b.l > a.r || b.r < a.l || b.t > a.b || b.b < a.t) {
    out.push_back(a);
    return;
  }
  if (a.t < b.t) out.push_back({a.l, a.t, a.r, b.t - 1});
  if (a.b > b.b) out.push_back({a.l, b.b + 1, a.r, a.b});
  const int64_t t = std::max(a.t, b.t), bt = std::min(a.b, b.b);
  if (a.l < b.l) out.push_back({a.l, t, b.l - 1, bt});
  if (a.r > b.r) out.push_back({b.r + 1, t, a.r, bt});
}

}  // namespace

void TQuorvexVect::RangeHits(int64_t bl, int64_t bt, int64_t br, int64_t bb, std::vector<int32_t>& out) {
  TQXVRangeIndex& ri = fICache->range;
  if (!(ri.valid && ri.stamp == GetChangeStamp() && ri.objects == fObj.size())) {
    ri.Release();
    const size_t n = fObj.size();
    ri.objects = n;
    ri.left.resize(n);
    ri.top.resize(n);
    ri.right.resize(n);
    ri.bottom.resize(n);
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
    double extents = 0;
    for (size_t i = 0; i < n; ++i) {
      const TQXVObject& o = fObjHeap[size_t(fObj[i])];
      ri.left[i] = std::min(o.x1, o.x2);
      ri.right[i] = std::max(o.x1, o.x2);
      ri.top[i] = std::min(o.y1, o.y2);
      ri.bottom[i] = std::max(o.y1, o.y2);
      minX = std::min<int64_t>(minX, ri.left[i]);
      minY = std::min<int64_t>(minY, ri.top[i]);
      maxX = std::max<int64_t>(maxX, ri.right[i]);
      maxY = std::max<int64_t>(maxY, ri.bottom[i]);
      extents += double(std::max(int64_t(ri.right[i]) - ri.left[i], int64_t(ri.bottom[i]) - ri.top[i]) + 1);
    }
    if (n == 0) minX = minY = maxX = maxY = 0;
    // About one object per cell, the cells a power of two wide and no
    // narrower than an object is on average, so most objects lie in a few
    // cells and only the few much larger ones go to the list tested always.
    const int64_t span = std::max(maxX - minX, maxY - minY) + 1;
    const int64_t side = std::max<int64_t>(1, int64_t(std::sqrt(double(n))));
    const double mean = n > 0 ? extents / double(n) : 1;
    ri.shift = 0;
    while (((int64_t(1) << ri.shift) * side < span || double(int64_t(1) << ri.shift) < mean) && ri.shift < 40)
      ++ri.shift;
    ri.x0 = minX;
    ri.y0 = minY;
    ri.cols = int(((maxX - minX) >> ri.shift) + 1);
    ri.rows = int(((maxY - minY) >> ri.shift) + 1);
    const size_t cells = size_t(ri.cols) * size_t(ri.rows);
    ri.cellStart.assign(cells + 1, 0);
    auto cellsOf = [&](size_t i, int& cx0, int& cy0, int& cx1, int& cy1) {
      cx0 = int((ri.left[i] - ri.x0) >> ri.shift);
      cx1 = int((ri.right[i] - ri.x0) >> ri.shift);
      cy0 = int((ri.top[i] - ri.y0) >> ri.shift);
      cy1 = int((ri.bottom[i] - ri.y0) >> ri.shift);
      return int64_t(cx1 - cx0 + 1) * (cy1 - cy0 + 1) <= 64;
    };
    int cx0, cy0, cx1, cy1;
    for (size_t i = 0; i < n; ++i) {
      if (!cellsOf(i, cx0, cy0, cx1, cy1)) {
        ri.wide.push_back(uint32_t(i));
        continue;
      }
      for (int cy = cy0; cy <= cy1; ++cy)
        for (int cx = cx0; cx <= cx1; ++cx) ++ri.cellStart[size_t(cy) * ri.cols + cx + 1];
    }
    for (size_t c = 0; c < cells; ++c) ri.cellStart[c + 1] += ri.cellStart[c];
    ri.items.resize(ri.cellStart[cells]);
    std::vector<uint32_t> fill(ri.cellStart.begin(), ri.cellStart.end() - 1);
    for (size_t i = 0; i < n; ++i) {
      if (!cellsOf(i, cx0, cy0, cx1, cy1)) continue;
      for (int cy = cy0; cy <= cy1; ++cy)
        for (int cx = cx0; cx <= cx1; ++cx) ri.items[fill[size_t(cy) * ri.cols + cx]++] = uint32_t(i);
    }
    ri.where.assign(n, -1);
    ri.seen.assign(n, 0);
    ri.valid = true;
  }

  // Objects that went in or out cross the strips between the two bands.
  const Box64 now{bl, bt, br, bb};
  const Box64 was = ri.haveBand ? Box64{ri.bl, ri.bt, ri.br, ri.bb} : Box64{0, 0, -1, -1};
  std::vector<Box64> strips;
  Subtract(now, was, strips);
  Subtract(was, now, strips);
  if (++ri.query == 0) {
    std::fill(ri.seen.begin(), ri.seen.end(), 0);
    ri.query = 1;
  }
  ri.looked = 0;
  auto test = [&](uint32_t i) {
    if (ri.seen[i] == ri.query) return;
    ri.seen[i] = ri.query;
    ++ri.looked;
    const bool in = ri.left[i] >= bl && ri.right[i] <= br && ri.top[i] >= bt && ri.bottom[i] <= bb;
    if (in == (ri.where[i] >= 0)) return;
    if (in) {
      ri.where[i] = int32_t(ri.inside.size());
      ri.inside.push_back(i);
    } else {
      const uint32_t moved = ri.inside.back();
      ri.inside[size_t(ri.where[i])] = moved;
      ri.where[moved] = ri.where[i];
      ri.inside.pop_back();
      ri.where[i] = -1;
    }
  };
  for (const uint32_t i : ri.wide) test(i);
  const int64_t gx1 = ri.x0 + (int64_t(ri.cols) << ri.shift) - 1, gy1 = ri.y0 + (int64_t(ri.rows) << ri.shift) - 1;
  for (const Box64& s : strips) {
    const int64_t l = std::max(s.l, ri.x0), r = std::min(s.r, gx1), t = std::max(s.t, ri.y0), b = std::min(s.b, gy1);
    if (l > r || t > b || ri.objects == 0) continue;
    const int cx0 = int((l - ri.x0) >> ri.shift), cx1 = int((r - ri.x0) >> ri.shift);
    const int cy0 = int((t - ri.y0) >> ri.shift), cy1 = int((b - ri.y0) >> ri.shift);
    for (int cy = cy0; cy <= cy1; ++cy)
      for (int cx = cx0; cx <= cx1; ++cx) {
        const size_t c = size_t(cy) * ri.cols + cx;
        for (uint32_t k = ri.cellStart[c]; k < ri.cellStart[c + 1]; ++k) test(ri.items[k]);
      }
  }
  ri.haveBand = true;
  ri.bl = bl;
  ri.bt = bt;
  ri.br = br;
  ri.bb = bb;
  std::vector<uint32_t> sorted(ri.inside);
  std::sort(sorted.begin(), sorted.end());
  out.clear();
  out.reserve(sorted.size());
  for (const uint32_t i : sorted) out.push_back(fObj[i]);
}
