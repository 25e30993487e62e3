// The view's painting: the back buffer, composition of a frame (background,
// layers, the hooks of the layer above), the blit, and the delayed
// full-quality pass.
#include <algorithm>

#include "platform/canvas.h"
#include "view/layer_effects.h"
#include "view/quorvex_view.h"

using qx::TRect;

namespace {

// Overlap of two rectangles, corner by corner; when they don't meet, the result is inverted (Left
// past Right or Top past Bottom) rather than zeroed.
TRect Intersect(const TRect& a, const TRect& b) {
  return TRect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
               std::min(a.Bottom, b.Bottom)};
}

// Complements each of the three colour bytes and masks off the top byte; for example 0x102030
// becomes 0xEFDFCF.
TColor Inverse(TColor c) { return (~QXColorToRGB(c)) & 0xFFFFFFu; }

// A canvas over a 24- or 32-bit bitmap's own rows; null for other formats.
std::unique_ptr<qx::TQXCanvas> CanvasOver(TQXBitmap& bmp, const TRect& clip) {
  const TQXPixelFormat pf = bmp.GetPixelFormat();
  if (pf != qx24RGB && pf != qx32RGB) return nullptr;
  qx::TQXDrawSurface q = qx::SurfaceOf(bmp);
  // A bitmap without addressable rows gets no canvas, so each drawing step that needs a canvas is
  // skipped for it.
  if (!q.Bits) return nullptr;
  // The fourth byte of a frame is not transparency: drawing keeps it opaque.
  if (pf == qx32RGB) q.Format = qx::TQXDrawFormat::BGRX32;
  return std::make_unique<qx::TQXCanvas>(q, clip, false);
}

// Per-channel linear blend from a (num 0) to b (num equal to den), multiplied before the
// truncating division: with x 200, y 100, num 1, den 4, the channel is 200 + (-100)*1/4 = 175.
TColor Mix(TColor a, TColor b, int num, int den) {
  a = QXColorToRGB(a);
  b = QXColorToRGB(b);
  auto ch = [&](int sh) {
    int x = int((a >> sh) & 0xFF), y = int((b >> sh) & 0xFF);
    return TColor(x + (y - x) * num / den) << sh;
  };
  return ch(0) | ch(8) | ch(16);
}

}  // namespace

// ---------------------------------------------------------------------------
// Properties

void TQuorvexView::SetBackground(TColor v) {
  // Each setter below stores its value and calls Update so the next frame shows it.
  fBackground = v;
  Update();
}

void TQuorvexView::SetBackgroundStyle(TQXBackgroundStyle v) {
  fBackgroundStyle = v;
  Update();
}

void TQuorvexView::SetGradientEndColor(TColor v) {
  fGradientEndColor = v;
  // The flag records an explicit choice; the chessboard uses the inverse of the background until
  // one is set.
  fGradientEndColorSet = true;
  Update();
}

void TQuorvexView::SetChessboardSize(int v) {
  // Clamped to at least 1, so the chessboard's cell arithmetic never divides by zero.
  fChessboardSize = std::max(1, v);
  Update();
}

void TQuorvexView::SetZoomFilter(TResampleFilter v) {
  fZoomFilter = v;
  Update();
}

void TQuorvexView::SetEnableAlphaChannel(bool v) {
  fEnableAlphaChannel = v;
  Update();
}

void TQuorvexView::SetMinBitmapSize(int v) {
  fMinBitmapSize = v;
  Update();
}

// Empty default hooks; PaintToEx calls the first after each layer and the second once after all
// layers.
void TQuorvexView::AfterDrawLayer(int, TQXBitmap&, const TRect*) {}
void TQuorvexView::AfterDrawLayers(TQXBitmap&, const TRect*, bool, bool) {}

// ---------------------------------------------------------------------------
// Background

void TQuorvexView::DrawBackgroundTo(TQXBitmap& bmp, const TRect* clip) {
  const TRect whole{0, 0, bmp.GetWidth(), bmp.GetHeight()};
  const TRect rc = clip ? Intersect(whole, *clip) : whole;
  if (rc.IsEmpty()) return;
  const TColor bg = fBackground;
  // Styles from qxbsHorizontal to qxbsDiagCross start from white; every other style starts from
  // the background colour.
  QXFillRect(bmp, rc, fBackgroundStyle >= qxbsHorizontal && fBackgroundStyle <= qxbsDiagCross ? clWhite : bg);
  // The image's rectangle in bitmap pixels (offset plus frx by fry), used by the framing styles.
  const TRect img{fOffX, fOffY, fOffX + frx, fOffY + fry};
  switch (fBackgroundStyle) {
    case qxbsSolid:
    case qxbsBlurredImage:  // the blurred copy of the image is not built: solid
      break;
    case qxbsHorizontal:
    case qxbsVertical:
    case qxbsFDiagonal:
    case qxbsBDiagonal:
    case qxbsCross:
    case qxbsDiagCross: {
      // A hatch brush of the background colour over the default white.
      if (auto c = CanvasOver(bmp, rc)) {
        c->Brush().SetColor(bg);
        // Maps the six hatch styles onto the brush's hatch styles by position, from bsHorizontal
        // onward; it holds while both enumerations keep the same order.
        c->Brush().SetStyle(qx::TBrushStyle(int(qx::TBrushStyle::bsHorizontal) + int(fBackgroundStyle) - 1));
        c->MoveOrigin(-rc.Left, -rc.Top);
        c->FillRect(whole);
      }
      break;
    }
    case qxbsChessboard: {
      // The second cell colour is the gradient end colour once it has been set, otherwise the
      // inverse of the background.
      const TColor second = fGradientEndColorSet ? fGradientEndColor : Inverse(bg);
      const int sz = std::max(1, fChessboardSize);
      // Each step jumps to the next cell boundary: with sz 8 and rc.Top 5, y takes 5, 8, 16 and so
      // on. Only cells whose index sum is odd are filled; the others keep the background from the
      // first fill, and edge cells are cut to rc.
      for (int y = rc.Top; y < rc.Bottom; y = (y / sz + 1) * sz)
        for (int x = rc.Left; x < rc.Right; x = (x / sz + 1) * sz)
          if (((x / sz) + (y / sz)) & 1)
            QXFillRect(bmp, Intersect(rc, TRect{x, y, (x / sz + 1) * sz, (y / sz + 1) * sz}), second);
      break;
    }
    case qxbsDiagonals:
      if (auto c = CanvasOver(bmp, rc)) {
        c->MoveOrigin(-rc.Left, -rc.Top);
        c->Pen().SetColor(Inverse(bg));
        // The two diagonals of the whole bitmap, corner to corner; the canvas's clip limits them
        // to rc.
        c->Line(0, 0, whole.Right, whole.Bottom);
        c->Line(whole.Right, 0, 0, whole.Bottom);
      }
      break;
    case qxbsCropped:
      if (!img.IsEmpty()) {
        // A sunken one-pixel edge around the image.
        QXFillRect(bmp, Intersect(rc, TRect{img.Left - 1, img.Top - 1, img.Right + 1, img.Top}), clBtnShadow);
        // The left edge runs one pixel past the bottom, so the corners meet.
        QXFillRect(bmp, Intersect(rc, TRect{img.Left - 1, img.Top, img.Left, img.Bottom + 1}), clBtnShadow);
        QXFillRect(bmp, Intersect(rc, TRect{img.Left, img.Bottom, img.Right + 1, img.Bottom + 1}), clBtnHighlight);
        QXFillRect(bmp, Intersect(rc, TRect{img.Right, img.Top, img.Right + 1, img.Bottom}), clBtnHighlight);
      }
      break;
    case qxbsCropShadow:
      if (!img.IsEmpty()) {
        // A 5-pixel strip below the image and one at its right, each starting 5 pixels in from the
        // near corner.
        QXFillRect(bmp, Intersect(rc, TRect{img.Left + 5, img.Bottom, img.Right + 5, img.Bottom + 5}), clBtnShadow);
        QXFillRect(bmp, Intersect(rc, TRect{img.Right, img.Top + 5, img.Right + 5, img.Bottom}), clBtnShadow);
      }
      break;
    case qxbsSoftShadow:
      if (!img.IsEmpty()) {
        // Nine rings fading from the shadow colour into the background.
        for (int i = 9; i >= 1; --i) {
          const TColor c = Mix(clBtnShadow, bg, i, 10);
          QXFillRect(bmp, Intersect(rc, TRect{img.Left + 3 - i + 9, img.Top + 3 - i + 9, img.Right + i, img.Bottom + i}),
                     c);
        }
      }
      break;
    case qxbsPhotoLike:
      if (!img.IsEmpty()) {
        // A 1-pixel gray border around an 8-pixel white matte.
        QXFillRect(bmp, Intersect(rc, TRect{img.Left - 9, img.Top - 9, img.Right + 9, img.Bottom + 9}), clGray);
        QXFillRect(bmp, Intersect(rc, TRect{img.Left - 8, img.Top - 8, img.Right + 8, img.Bottom + 8}), clWhite);
      }
      break;
    case qxbsGradient: {
      // The end colour lands on the last row: with height 101, row 100 mixes 100/100. The clamp
      // keeps a 1-pixel-high bitmap from dividing by zero. Rows are measured over the whole
      // bitmap, so a clipped repaint matches a full one.
      const int h = std::max(1, whole.Bottom - 1);
      for (int y = rc.Top; y < rc.Bottom; ++y)
        QXFillRect(bmp, TRect{rc.Left, y, rc.Right, y + 1}, Mix(bg, fGradientEndColor, y, h));
      break;
    }
  }
}

// The event always receives the whole bitmap's rectangle, whatever updRect is; the third parameter
// is not read.
void TQuorvexView::DrawBackground(TQXBitmap& bmp, const TRect* updRect, bool) {
  bool handled = false;
  if (OnDrawBackground) {
    const TRect whole{0, 0, bmp.GetWidth(), bmp.GetHeight()};
    OnDrawBackground(this, bmp, whole, handled);
  }
  // Recorded for PaintToEx, which allows row copies only over a background this code drew itself.
  fBackgroundHandled = handled;
  if (!handled) DrawBackgroundTo(bmp, updRect);
}

// ---------------------------------------------------------------------------
// Composition

void TQuorvexView::PaintToEx(TQXBitmap& bmp, const TRect* updRect, bool drawBackground, bool drawGadgets) {
  // The layout is brought up to date before any layer is placed.
  UpdateLayersRect();
  UpdateVisibleArea();
  UpdateCoordinateTables();
  bool drawn = false;
  const bool onlyImage = fLayers.size() == 1;
  const bool imageEmpty = fBitmap->GetWidth() == 0 || fBitmap->GetHeight() == 0;
  TQXBitmap* alpha = fBitmap->GetAlphaChannelOpt();
  // A stale channel (another size than the image) is never drawn.
  const bool staleAlpha =
      alpha && (alpha->GetWidth() != fBitmap->GetWidth() || alpha->GetHeight() != fBitmap->GetHeight());
  if (!(onlyImage && imageEmpty) && !staleAlpha && !bmp.IsEmpty()) {
    for (int i = 0; i < int(fLayers.size()); ++i) {
      TQXLayer& layer = *fLayers[size_t(i)];
      // A mask is not drawn itself: it limits the layer below it.
      if (!layer.fVisible || layer.fIsMask) continue;
      // Skipped only when both sides are below the minimum: with a minimum of 16, a 10x40 image is
      // drawn and a 10x10 one is not.
      if (layer.IsImageLayer() && layer.OriginalWidth() < fMinBitmapSize && layer.OriginalHeight() < fMinBitmapSize)
        continue;
      TQXRenderParams p;
      // Computed even for a layer that won't show, because that layer still counts as drawn and
      // still gets the background and the hooks.
      const bool shows = LayerRenderParams(i, p);
      const bool first = !drawn;
      // Reset on each layer, so SolidBackground reads only what DrawBackground recorded just
      // before the first layer.
      fBackgroundHandled = false;
      if (first && drawBackground) {
        // Skipped when the image covers the whole bitmap opaquely.
        const bool alphaInPlay = fEnableAlphaChannel && alpha && !alpha->GetFull();
        // A visible mask at index 1 limits layer 0, leaving the background showing through, so it
        // rules out coverage.
        const bool covers = i == 0 && layer.PosX() == 0 && layer.PosY() == 0 &&
                            layer.Width() == layer.OriginalWidth() && layer.Height() == layer.OriginalHeight() &&
                            fOffX < 1 && fOffY < 1 && frx >= bmp.GetWidth() &&
                            fry >= bmp.GetHeight() && !alphaInPlay && layer.fTransparency >= 255 &&
                            layer.fOpacity >= 1.0 && layer.fOperation == qxlNormal && !QXLayerHasEffects(layer) &&
                            !(Layer(1) && Layer(1)->fIsMask && Layer(1)->fVisible);
        if (!covers) DrawBackground(bmp, updRect, !layer.IsImageLayer() || alphaInPlay);
      }
      drawn = true;
      if (shows) {
        p.UpdRect = updRect;
        p.EnableAlpha = fEnableAlphaChannel;
        // A background an event painted itself may not be uniform: no row copies then.
        p.SolidBackground = fBackgroundStyle == qxbsSolid && first && !fBackgroundHandled;
        // Unscaled means 100% zoom on both axes and destination sizes equal to source sizes; such
        // a layer never needs a filter.
        const bool unscaled = fZoomX == 100 && fZoomY == 100 && p.dxDst == p.dxSrc && p.dyDst == p.dySrc;
        // A press with DelayZoomFilter draws unfiltered until the release.
        p.Filter = (fStable > 0 || unscaled) ? rfNone : GetActualZoomFilter();
        PaintLayer(i, bmp, p);
      }
      // The hooks also run for layers that did not show.
      AfterDrawLayer(i, bmp, updRect);
      if (OnDrawLayer) OnDrawLayer(this, bmp, i);
    }
  }
  // With no layer drawn, the whole bitmap still gets its background, unclipped.
  if (drawBackground && !drawn) DrawBackground(bmp, nullptr, false);
  AfterDrawLayers(bmp, updRect, drawBackground, drawGadgets);
}

// ---------------------------------------------------------------------------
// Paint, blit, invalidation

void TQuorvexView::Paint() {
  if (!fHost) return;
  // Unless qxdoPaintWhenOffScreen is set, a window without a handle, a parent or any area is not
  // painted.
  if (!(fDisplayOptions & qxdoPaintWhenOffScreen) &&
      (!fHost->HandleAllocated() || !IsParented() || ClientWidth() == 0 || ClientHeight() == 0))
    return;
  if (fInsidePaint) {
    // A handler asked for a paint while this one runs: it comes after.
    fPaintRequestedInsidePaint = true;
    return;
  }
  // While set, PaintRect draws directly and UpdateRect does not force an immediate repaint.
  fInsidePaint = true;
  try {
    if (fLockPaint == 0) {
      TRect rc = fHost->PaintClip();
      // An empty paint clip or a pending full-update request repaints the whole client area.
      if (fFullUpdateRequest || rc.Right == 0 || rc.Bottom == 0) rc = TRect{0, 0, ClientWidth(), ClientHeight()};
      PaintRectInner(rc);
    }
  } catch (...) {
    // A failing frame never breaks the message loop; the next one starts afresh.
  }
  // Cleared even when the frame threw.
  fFullUpdateRequest = false;
  try {
    // Each paint advances the stable counters and starts or stops their timer.
    TimerStep();
    if (OnPaint) OnPaint(this);
  } catch (...) {
  }
  fInsidePaint = false;
  if (fFirstTimeSetCursor) {
    // The control shows Cursor from its first paint on.
    fFirstTimeSetCursor = false;
    if (fAutoCursors) SetCursor(fLCursor);
  }
  if (fPaintRequestedInsidePaint) {
    fPaintRequestedInsidePaint = false;
    // The request made during the paint becomes a full recomposition on the next paint.
    fUpdateBackBuffer = fFullUpdateRequest = true;
    fHost->Invalidate(nullptr);
  }
}

void TQuorvexView::PaintRect(const TRect& rc) {
  // Inside a paint, or without a host, the rectangle is drawn immediately.
  if (fInsidePaint || !fHost) {
    PaintRectInner(rc);
    return;
  }
  // Outside a paint the window is reached through its paint entry.
  fHost->Invalidate(&rc);
}

void TQuorvexView::PaintRectInner(const TRect& rc) {
  if (!IsParented() && !(fDisplayOptions & qxdoPaintWhenOffScreen)) return;
  const int cw = ClientWidth(), ch = ClientHeight();
  // A change of client size reallocates the 32-bit back buffer and forces a recomposition.
  if (fBackBuffer->GetWidth() != cw || fBackBuffer->GetHeight() != ch) {
    fBackBuffer->Allocate(cw, ch, qx32RGB);
    fUpdateBackBuffer = true;
  }
  if (fUpdateBackBuffer) {
    PaintToEx(*fBackBuffer, &rc, true, true);
    if (OnDrawBackBuffer) OnDrawBackBuffer(this);
    fUpdateBackBuffer = false;
  }
  // The blit is clamped to the client size: a 500-pixel-wide rc on a 400-pixel client blits 400.
  const int w = std::min(rc.Width(), cw), h = std::min(rc.Height(), ch);
  if (w > 0 && h > 0 && fHost) fHost->Blit(*fBackBuffer, TRect{rc.Left, rc.Top, rc.Left + w, rc.Top + h});
}

void TQuorvexView::UpdateRect(const TRect& rclip, bool updateNow) {
  // Each call bumps the change stamp and marks the back buffer stale, so the next PaintRectInner
  // recomposes it.
  ++fChangeStamp;
  fUpdateBackBuffer = true;
  if (!fHost) return;
  fHost->Invalidate(&rclip);
  // An immediate repaint is never forced from inside a paint.
  if (updateNow && !fInsidePaint) fHost->RepaintNow();
}

// ---------------------------------------------------------------------------
// The 210 ms timer

void TQuorvexView::TimerStep() {
  // The timer runs only while either counter is positive, and SetTimer is called only when that
  // changes.
  if (fHost && IsParented()) {
    const bool need = fStable > 0 || fStable2 > 0;
    if (need != fTimerRunning) {
      fHost->SetTimer(kQXStableTimerId, kQXStableTimerInterval, need);
      fTimerRunning = need;
    }
  }
  // While fStable is positive, PaintToEx draws unfiltered; reaching zero triggers one more frame.
  if (fStable > 0) {
    --fStable;
    // Full quality again: recompose with the real filter.
    if (fStable == 0) Update();
  }
  // In the code shown, fStable2 only keeps the timer alive while it counts down.
  if (fStable2 > 0) --fStable2;
}

void TQuorvexView::TimerTick(int id) {
  // Routes each timer id to its handler; unknown ids are ignored.
  if (id == kQXStableTimerId) TimerStep();
  else if (id == kQXAutoScrollTimerId) AutoScrollTick();
  else if (id == kQXAntsTimerId) AntsTick();
}
