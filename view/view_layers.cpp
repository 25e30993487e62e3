// The view's layer list: adding, removing, the enclosing rectangle, where
// each layer lands in a frame, masks, drawing all layers at 1:1 and merging
// them into layer 0.
#include <algorithm>
#include <cmath>

#include "core/qx_round.h"
#include "bitmap/row_render.h"
#include "view/compositing.h"
#include "view/layer_effects.h"
#include "view/quorvex_view.h"

using qx::Round;
using qx::TRect;
using qx::Trunc;

namespace {

TRect Intersect(const TRect& a, const TRect& b) {
  return TRect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
               std::min(a.Bottom, b.Bottom)};
}

// The layer shows exactly its content at its own place: layer 0 as the view
// lays out its image.
bool AtHome(const TQXLayer& l) {
  return l.PosX() == 0 && l.PosY() == 0 && l.Width() == l.OriginalWidth() && l.Height() == l.OriginalHeight();
}

// The mask over layer `index`, when the layer right above is a visible mask.
TQXLayer* MaskOver(const TQuorvexView& v, int index) {
  TQXLayer* m = v.Layer(index + 1);
  return m && m->fIsMask && m->fVisible && !v.Layer(index)->fIsMask ? m : nullptr;
}

// A 24-bit copy of the layer's content whose alpha is limited by the mask:
// each content pixel takes the mask's level (gray times alpha, 0 outside the
// mask, reversed when inverted) at the same place of the view's bitmap.
std::unique_ptr<TQXBitmap> MaskedContent(TQXLayer& layer, TQXLayer& mask) {
  TQXBitmap* c = layer.ContentBitmap();
  if (!c || c->IsEmpty()) return nullptr;
  const int ow = c->GetWidth(), oh = c->GetHeight();
  auto out = std::make_unique<TQXBitmap>();
  out->SetLocation(qxMemory);
  out->Assign(*c);
  if (out->GetPixelFormat() != qx24RGB) out->SetPixelFormat(qx24RGB);
  if (out->IsEmpty()) return nullptr;
  if (!out->HasAlphaChannel() || out->GetAlphaChannelOpt()->GetWidth() != ow ||
      out->GetAlphaChannelOpt()->GetHeight() != oh)
    out->SyncAlphaChannel();
  TQXBitmap* a = out->GetAlphaChannel();

  TQXBitmap* m = mask.ContentBitmap();
  const int mw = m ? m->GetWidth() : 0, mh = m ? m->GetHeight() : 0;
  // Content pixel u lies at view x = PosX + (u + 0.5) * Width / ow; the mask
  // pixel there is (x - maskPosX) * maskOriginalWidth / maskWidth.
  std::vector<int> mcol(size_t(ow), -1);
  for (int u = 0; u < ow; ++u) {
    const double x = layer.PosX() + (u + 0.5) * layer.Width() / ow;
    const double mu = std::floor((x - mask.PosX()) * mw / std::max(1, mask.Width()));
    if (mu >= 0 && mu < mw) mcol[size_t(u)] = int(mu);
  }
  std::unique_ptr<TQXRowRenderer> reader;
  if (m && mw > 0 && mh > 0) reader = std::make_unique<TQXRowRenderer>(*m);
  std::vector<int> cols(static_cast<size_t>(ow));
  std::vector<TRGB> px(static_cast<size_t>(ow));
  std::vector<uint8_t> pa(static_cast<size_t>(ow));
  for (int v = 0; v < oh; ++v) {
    uint8_t* ar = static_cast<uint8_t*>(a->GetScanLine(v));
    const double y = layer.PosY() + (v + 0.5) * layer.Height() / oh;
    const double mv = std::floor((y - mask.PosY()) * mh / std::max(1, mask.Height()));
    const bool rowIn = reader && mv >= 0 && mv < mh;
    if (rowIn) {
      for (int u = 0; u < ow; ++u) cols[size_t(u)] = std::max(0, mcol[size_t(u)]);
      reader->Gather(int(mv), cols.data(), ow, px.data());
      reader->GatherAlpha(int(mv), cols.data(), ow, pa.data());
    }
    for (int u = 0; u < ow; ++u) {
      int level = 0;
      if (rowIn && mcol[size_t(u)] >= 0) {
        const TRGB p = px[size_t(u)];
        const int gray = (p.r * 299 + p.g * 587 + p.b * 114 + 500) / 1000;
        level = (gray * pa[size_t(u)] + 127) / 255;
      }
      if (mask.fMaskInverted) level = 255 - level;
      ar[u] = uint8_t((ar[u] * level + 127) / 255);
    }
  }
  a->SetFull(false);
  return out;
}

// The layer's content as a source MergeWithAlpha takes (24- or 32-bit).
std::unique_ptr<TQXBitmap> MergeableCopy(TQXBitmap& c) {
  auto out = std::make_unique<TQXBitmap>();
  out->SetLocation(qxMemory);
  out->Assign(c);
  out->SetPixelFormat(qx24RGB);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The list

TQXLayer* TQuorvexView::Layer(int index) const {
  return index >= 0 && index < int(fLayers.size()) ? fLayers[size_t(index)].get() : nullptr;
}

TQXImageLayer* TQuorvexView::ImageLayer() const { return static_cast<TQXImageLayer*>(fLayers[0].get()); }

void TQuorvexView::SetLayersCurrent(int value) {
  if (value >= 0 && value < int(fLayers.size())) fLayersCurrent = value;
}

int TQuorvexView::LayersAddEx(TQXLayerKind kind, double posX, double posY, double width, double height,
                              TQXBitmap* srcBitmap, bool doCopyBitmap, bool /*doSaveUndo*/, bool assignDefaults,
                              bool selLayer) {
  std::unique_ptr<TQXLayer> layer;
  if (kind == qxlkImage) {
    std::unique_ptr<TQXImageLayer> il;
    if (srcBitmap && !doCopyBitmap) {
      il = std::make_unique<TQXImageLayer>(this, srcBitmap);  // shown, not owned
    } else {
      il = std::make_unique<TQXImageLayer>(this);
      TQXBitmap& b = *il->Bitmap();
      if (srcBitmap) {
        b.Assign(*srcBitmap);
      } else {
        const int w = width > 0 ? std::max(1, Round(width)) : std::max(1, fBitmap->GetWidth());
        const int h = height > 0 ? std::max(1, Round(height)) : std::max(1, fBitmap->GetHeight());
        b.Allocate(w, h, QXColorToRGB(fBackground));
      }
    }
    const int bw = il->OriginalWidth(), bh = il->OriginalHeight();
    if (width > 0 && height > 0 && (Round(width) != bw || Round(height) != bh)) {
      il->fResizedWidth = width;
      il->fResizedHeight = height;
    }
    layer = std::move(il);
  } else {
    layer = TQXLayer::Create(this, kind);
    layer->fResizedWidth = width > 0 ? width : 100;
    layer->fResizedHeight = height > 0 ? height : 100;
  }
  layer->fPosX = posX;
  layer->fPosY = posY;
  if (assignDefaults && layer->Height() > 0) layer->fOriginalAspectRatio = double(layer->Width()) / layer->Height();
  if (selLayer) {
    for (auto& l : fLayers) l->fSelected = false;
    layer->fSelected = true;
  }
  fLayers.push_back(std::move(layer));
  fLayersCurrent = int(fLayers.size()) - 1;
  Update();
  return fLayersCurrent;
}

int TQuorvexView::LayersAdd(std::unique_ptr<TQXLayer> layer) {
  if (!layer) return -1;
  layer->SetOwner(this);
  fLayers.push_back(std::move(layer));
  fLayersCurrent = int(fLayers.size()) - 1;
  return fLayersCurrent;
}

void TQuorvexView::LayersRemoveEx(int lyrIndex, bool, bool, bool) {
  // Layer 0 is the view's image: it is never removed.
  if (lyrIndex <= 0 || lyrIndex >= int(fLayers.size())) return;
  fLayers.erase(fLayers.begin() + lyrIndex);
  if (fLayersCurrent >= lyrIndex) fLayersCurrent = std::max(0, fLayersCurrent - 1);
}

void TQuorvexView::LayersRemove(int lyrIndex, bool swapBackgroundProps) {
  LayersRemoveEx(lyrIndex, true, true, swapBackgroundProps);
  Update();
}

void TQuorvexView::LayersClear(bool clearLayer0) {
  fLayers.resize(1);
  fLayersCurrent = 0;
  if (!clearLayer0) return;
  TQXImageLayer* l0 = ImageLayer();
  TQXImageLayer fresh(this, fBitmap.get());
  l0->Assign(fresh);
  l0->fModified = false;
  l0->fVisibleBox = false;
  l0->fLocked = true;
  l0->SetBitmap(fBitmap.get());
  fBitmap->Allocate(1, 1, QXColorToRGB(fBackground));
  fBitmap->RemoveAlphaChannel(false);
}

void TQuorvexView::LayersMove(int from, int to) {
  const int n = int(fLayers.size());
  if (from <= 0 || from >= n || to <= 0 || to >= n || from == to) return;
  auto l = std::move(fLayers[size_t(from)]);
  fLayers.erase(fLayers.begin() + from);
  fLayers.insert(fLayers.begin() + to, std::move(l));
  if (fLayersCurrent == from) fLayersCurrent = to;
  Update();
}

void TQuorvexView::SetLayersCropped(bool v) {
  fLayersCropped = v;
  Update();
}

TQXRectangle TQuorvexView::LayersRect(bool selOnly, bool excludeLayer0) const {
  const TRect r0 = fLayers[0]->Rect();
  bool any = false;
  int64_t l = 0, t = 0, r = 0, b = 0;
  for (size_t i = 0; i < fLayers.size(); ++i) {
    const TQXLayer& layer = *fLayers[i];
    if (i == 0 && excludeLayer0) continue;
    if (i > 0 && selOnly && !layer.fSelected) continue;
    TRect rc = layer.Rect();
    if (i > 0 && (layer.fCropped || fLayersCropped)) rc = Intersect(rc, r0);
    if (rc.IsEmpty() && i > 0) continue;
    if (!any) {
      l = rc.Left, t = rc.Top, r = rc.Right, b = rc.Bottom;
      any = true;
    } else {
      l = std::min<int64_t>(l, rc.Left), t = std::min<int64_t>(t, rc.Top);
      r = std::max<int64_t>(r, rc.Right), b = std::max<int64_t>(b, rc.Bottom);
    }
  }
  if (!any) return TQXRectangle{0, 0, 0, 0};
  return TQXRectangle{int(l), int(t), int(std::min<int64_t>(r - l, INT32_MAX)), int(std::min<int64_t>(b - t, INT32_MAX))};
}

// ---------------------------------------------------------------------------
// Drawing

namespace {

// The filter an image layer asks for itself (rfNone: nearest).
TResampleFilter LayerOwnFilter(const TQXLayer& layer) {
  auto* il = dynamic_cast<const TQXImageLayer*>(&layer);
  return il && il->fUseResampleFilter ? il->fResampleFilter : rfNone;
}

}  // namespace

bool TQuorvexView::LayerRenderParams(int index, TQXRenderParams& p) {
  TQXLayer* layer = Layer(index);
  if (!layer) return false;
  if (index == 0 && AtHome(*layer)) {
    // The view lays out its image: its rectangles and coordinate tables.
    p.xDst = fOffX;
    p.yDst = fOffY;
    p.dxDst = frx;
    p.dyDst = fry;
    p.xSrc = fo1x;
    p.ySrc = fo1y;
    p.dxSrc = fo2x;
    p.dySrc = fo2y;
    p.XLUT = fXScr2Bmp;
    p.XLUTSize = fXScr2BmpSize;
    p.YLUT = fYScr2Bmp;
    p.YLUTSize = fYScr2BmpSize;
  } else {
    // Any other layer covers the client pixels its conversions give for its
    // corners; the render maps its whole content onto them.
    const int ow = layer->OriginalWidth(), oh = layer->OriginalHeight();
    if (ow <= 0 || oh <= 0) return false;
    const int x0 = layer->ConvXBmp2Scr(0), x1 = layer->ConvXBmp2Scr(ow);
    const int y0 = layer->ConvYBmp2Scr(0), y1 = layer->ConvYBmp2Scr(oh);
    p.xDst = x0;
    p.yDst = y0;
    p.dxDst = x1 - x0;
    p.dyDst = y1 - y0;
    p.xSrc = 0;
    p.ySrc = 0;
    p.dxSrc = ow;
    p.dySrc = oh;
    p.XLUT = p.YLUT = nullptr;
    p.XLUTSize = p.YLUTSize = 0;
  }
  layer->ClientAreaBox = TRect{p.xDst, p.yDst, p.xDst + p.dxDst, p.yDst + p.dyDst};
  layer->fDrawingInfo = TQXDrawingInfo{p.xDst, p.yDst, p.dxDst, p.dyDst, p.xSrc, p.ySrc, p.dxSrc, p.dySrc};
  return p.dxDst > 0 && p.dyDst > 0 && p.dxSrc > 0 && p.dySrc > 0;
}

void TQuorvexView::PaintLayer(int index, TQXBitmap& bmp, const TQXRenderParams& p) {
  TQXLayer& layer = *fLayers[size_t(index)];
  TQXRenderParams q = p;
  // An image layer with a filter of its own uses it for its size and its
  // turn, at any zoom; while the view draws at draft quality (scrolling,
  // zooming with DelayZoomFilter) it draws unfiltered like the rest.
  if (auto* il = dynamic_cast<TQXImageLayer*>(&layer); il && il->fUseResampleFilter)
    q.Filter = fStable > 0 || fZoomFilterDelayed ? rfNone : il->fResampleFilter;
  TQXLayer* mask = MaskOver(*this, index);
  if (!mask && !QXLayerHasEffects(layer)) {
    layer.PaintTo(bmp, q);
    return;
  }
  std::unique_ptr<TQXBitmap> masked;
  TQXBitmap* src;
  if (mask) {
    masked = MaskedContent(layer, *mask);
    src = masked.get();
  } else {
    src = layer.ContentBitmap();
  }
  if (!src || src->IsEmpty()) return;
  const TQXLayerPicture pic = QXLayerPictureOf(layer, *src, mask || p.EnableAlpha, q.Filter);
  if (pic.Bitmap) {
    // The picture may reach beyond the content (turned corners, shadow): it
    // goes where the content's own column and row map puts its pixels.
    const double sx = double(p.dxDst) / p.dxSrc, sy = double(p.dyDst) / p.dySrc;
    const int x0 = p.xDst + Round((pic.OffX - p.xSrc) * sx);
    const int y0 = p.yDst + Round((pic.OffY - p.ySrc) * sy);
    const int x1 = p.xDst + Round((pic.OffX + pic.Bitmap->GetWidth() - p.xSrc) * sx);
    const int y1 = p.yDst + Round((pic.OffY + pic.Bitmap->GetHeight() - p.ySrc) * sy);
    q.xDst = x0;
    q.yDst = y0;
    q.dxDst = x1 - x0;
    q.dyDst = y1 - y0;
    q.xSrc = q.ySrc = 0;
    q.dxSrc = pic.Bitmap->GetWidth();
    q.dySrc = pic.Bitmap->GetHeight();
    q.XLUT = q.YLUT = nullptr;
    q.XLUTSize = q.YLUTSize = 0;
    q.SolidBackground = false;
    layer.ClientAreaBox = TRect{q.xDst, q.yDst, q.xDst + q.dxDst, q.yDst + q.dyDst};
    layer.fDrawingInfo = TQXDrawingInfo{q.xDst, q.yDst, q.dxDst, q.dyDst, q.xSrc, q.ySrc, q.dxSrc, q.dySrc};
    src = pic.Bitmap.get();
  }
  // A picture carries the alpha its features made (opaque content when the
  // view ignores alpha); a mask's level is alpha too.
  q.EnableAlpha = p.EnableAlpha || mask || pic.Bitmap;
  q.Transparency = QXClampTransparency(layer.fTransparency);
  q.Opacity = QXClampOpacity(layer.fOpacity);
  q.Operation = layer.fOperation;
  RenderToTQXBitmap(*src, bmp, q);
}

void TQuorvexView::LayersDrawTo(TQXBitmap& destination, bool adjustBitmap) {
  const TQXRectangle r = LayersRect(false, false);
  if (adjustBitmap) {
    const int ow = destination.GetWidth(), oh = destination.GetHeight();
    if (destination.GetPixelFormat() == qxnull || destination.IsEmpty()) {
      destination.Allocate(std::max(1, r.width), std::max(1, r.height), QXColorToRGB(fBackground));
    } else if (ow != r.width || oh != r.height) {
      destination.Resize(std::max(1, r.width), std::max(1, r.height));
      const TColor bg = QXColorToRGB(fBackground);
      if (r.width > ow) QXFillRect(destination, TRect{ow, 0, r.width, r.height}, bg);
      if (r.height > oh) QXFillRect(destination, TRect{0, oh, std::min(ow, r.width), r.height}, bg);
    }
  }
  if (destination.IsEmpty()) return;
  // Zoom 100 with the rectangle's corner at (0, 0): every layer lands at its
  // position less the corner, at its shown size.
  for (int i = 0; i < int(fLayers.size()); ++i) {
    TQXLayer& layer = *fLayers[size_t(i)];
    if (!layer.fVisible || layer.fIsMask) continue;
    TQXBitmap* content = layer.ContentBitmap();
    if (!content || content->IsEmpty()) continue;
    TQXRenderParams p;
    p.xDst = layer.PosX() - r.x;
    p.yDst = layer.PosY() - r.y;
    p.dxDst = layer.Width();
    p.dyDst = layer.Height();
    p.dxSrc = content->GetWidth();
    p.dySrc = content->GetHeight();
    p.EnableAlpha = fEnableAlphaChannel;
    PaintLayer(i, destination, p);
  }
}

void TQuorvexView::LayersSaveMergedTo(TQXBitmap& destination, bool) {
  const TQXRectangle r = LayersRect(false, false);
  TQXBitmap merged;
  merged.SetLocation(qxMemory);
  if (r.width <= 0 || r.height <= 0 || !merged.Allocate(r.width, r.height, qx24RGB)) return;
  merged.Fill(0.0);
  merged.GetAlphaChannel()->Fill(0.0);
  merged.GetAlphaChannel()->SetFull(false);
  // Each layer over what lies below it, through both alpha channels.
  for (int i = 0; i < int(fLayers.size()); ++i) {
    TQXLayer& layer = *fLayers[size_t(i)];
    if (!layer.fVisible || layer.fIsMask) continue;
    std::unique_ptr<TQXBitmap> own;
    TQXBitmap* src;
    if (TQXLayer* mask = MaskOver(*this, i)) {
      own = MaskedContent(layer, *mask);
      src = own.get();
    } else {
      src = layer.ContentBitmap();
      if (src && src->GetPixelFormat() != qx24RGB && src->GetPixelFormat() != qx32RGB) {
        own = MergeableCopy(*src);
        src = own.get();
      }
    }
    if (!src || src->IsEmpty()) continue;
    int x = layer.PosX() - r.x, y = layer.PosY() - r.y, w = layer.Width(), h = layer.Height();
    const TResampleFilter filter = LayerOwnFilter(layer);
    const TQXLayerPicture pic = QXLayerPictureOf(layer, *src, true, filter);
    if (pic.Bitmap) {
      const double sx = double(w) / src->GetWidth(), sy = double(h) / src->GetHeight();
      const int x0 = Round(pic.OffX * sx), y0 = Round(pic.OffY * sy);
      w = Round((pic.OffX + pic.Bitmap->GetWidth()) * sx) - x0;
      h = Round((pic.OffY + pic.Bitmap->GetHeight()) * sy) - y0;
      x += x0;
      y += y0;
      src = pic.Bitmap.get();
    }
    MergeWithAlpha(merged, *src, x, y, w, h, QXClampTransparency(layer.fTransparency), filter, layer.fOperation,
                   true, 0, 0, QXClampOpacity(layer.fOpacity));
  }
  merged.GetAlphaChannel()->SyncFull();
  if (merged.GetAlphaChannel()->GetFull()) merged.RemoveAlphaChannel(false);
  destination.Assign(merged);
}

void TQuorvexView::LayersMergeAll(bool alphaCompositing) {
  if (fLayers.size() <= 1) return;
  const TQXRectangle r = LayersRect(false, false);
  TQXBitmap merged;
  merged.SetLocation(qxMemory);
  if (alphaCompositing) {
    LayersSaveMergedTo(merged, false);
  } else {
    // A merge by code can be undone where an image undo list is attached
    // and the options ask for it.
    if (fLayerOptions.Has(loAutoUndoChangesByCode) && RecordUndoStep) RecordUndoStep(qxuFullLayer);
    // Layer 0 becomes current; the merged image lies over Background.
    fLayersCurrent = 0;
    merged.Allocate(std::max(1, fBitmap->GetWidth()), std::max(1, fBitmap->GetHeight()), QXColorToRGB(fBackground));
    LayersDrawTo(merged, true);
  }
  if (merged.IsEmpty()) return;
  LockUpdate();
  LayersClear(true);
  fBitmap->AssignEx(merged, false);
  ImageLayer()->fPosX = r.x;
  ImageLayer()->fPosY = r.y;
  UnlockUpdate();
}
