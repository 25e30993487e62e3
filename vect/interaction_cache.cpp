// Frames of mouse steps drawn from a kept picture of the objects the mouse
// does not change (vect/interaction_cache.h).
#include "vect/interaction_cache.h"

#include <algorithm>
#include <cstring>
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
    ic.built = ic.taken = false;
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
