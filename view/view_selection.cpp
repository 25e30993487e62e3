// The view's pixel selection: the shapes, the selection modes' mouse and
// key handling, the copy of the selected pixels and the marking drawn over
// the window.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/canvas.h"
#include "platform/sys_colors.h"
#include "view/quorvex_view.h"

using qx::TPoint;
using qx::TRect;

void TQuorvexView::EnsureSelectionMaskSize() {
  // A selection never outlives its image's size.
  if (fSel.Mask.Width() != fBitmap->GetWidth() || fSel.Mask.Height() != fBitmap->GetHeight()) {
    fSel.Mask.Allocate(fBitmap->GetWidth(), fBitmap->GetHeight());
    fSel.Points.clear();
    fSel.Drawing = false;
  }
}

void TQuorvexView::SelectionChanged() {
  fSel.OutlinesValid = false;
  if (fHost) fHost->Invalidate(nullptr);
  UpdateAntsTimer();
  if (OnSelectionChange) OnSelectionChange(this);
}

// ---------------------------------------------------------------------------
// The marching ants' timer

void TQuorvexView::UpdateAntsTimer() {
  const bool need = fHost && (GetSelected() || fSel.Drawing || fSel.Dragging);
  if (need == fSel.AntsRunning) return;
  if (!need) {
    StopAntsTimer();
    return;
  }
  fHost->SetTimer(kQXAntsTimerId, kQXAntsInterval, true);
  fSel.AntsRunning = true;
}

void TQuorvexView::StopAntsTimer() {
  if (fHost && fSel.AntsRunning) fHost->SetTimer(kQXAntsTimerId, kQXAntsInterval, false);
  fSel.AntsRunning = false;
}

void TQuorvexView::AntsTick() {
  // The selection may have gone without a change notice (the image was
  // resized): the timer then stops here.
  UpdateAntsTimer();
  if (!fSel.AntsRunning) return;
  fSel.AntsPhase = (fSel.AntsPhase + 1) % kQXAntsPeriod;
  if (fSel.Drawing || fSel.Dragging) {
    // The shape being drawn follows the pointer: the whole window.
    fHost->Invalidate(nullptr);
    return;
  }
  // Only the outline's box is painted again; without UpdateRect the frame
  // is not composed again, the back buffer is blitted and the overlay drawn.
  const int cw = ClientWidth(), ch = ClientHeight();
  const TRect box{std::max(0, XBmp2Scr(fSel.Mask.X1()) - 1), std::max(0, YBmp2Scr(fSel.Mask.Y1()) - 1),
                  std::min(cw, XBmp2Scr(fSel.Mask.X2() + 1) + 2), std::min(ch, YBmp2Scr(fSel.Mask.Y2() + 1) + 2)};
  if (box.Left < box.Right && box.Top < box.Bottom) fHost->Invalidate(&box);
}

void TQuorvexView::Select(int x1, int y1, int x2, int y2, TQXSelectionMode mode) {
  EnsureSelectionMaskSize();
  QXMaskRectangle(fSel.Mask, x1, y1, x2, y2, mode);
  // The polygons no longer describe the selection.
  fSel.Points.clear();
  SelectionChanged();
}

void TQuorvexView::SelectEllipse(int x1, int y1, int x2, int y2, TQXSelectionMode mode) {
  EnsureSelectionMaskSize();
  QXMaskEllipse(fSel.Mask, x1, y1, x2, y2, mode);
  fSel.Points.clear();
  SelectionChanged();
}

void TQuorvexView::SelectPolygon(std::span<const TPoint> points, TQXSelectionMode mode) {
  EnsureSelectionMaskSize();
  const bool listDescribes =
      mode == qxsmReplace || (mode == qxsmAdd && (fSel.Mask.IsEmpty() || !fSel.Points.empty()));
  // Copied first: points may live in the list being rewritten.
  std::vector<TPoint> poly(points.begin(), points.end());
  QXMaskPolygon(fSel.Mask, poly, mode);
  if (!listDescribes || fSel.Mask.IsEmpty()) {
    fSel.Points.clear();
  } else {
    if (mode == qxsmReplace) fSel.Points.clear();
    if (!fSel.Points.empty()) fSel.Points.push_back(TPoint{kQXPolySelSeparator, 0});
    fSel.Points.insert(fSel.Points.end(), poly.begin(), poly.end());
  }
  SelectionChanged();
}

int64_t TQuorvexView::SelectMagicWand(int x, int y, TQXSelectionMode mode) {
  EnsureSelectionMaskSize();
  TQXMask region;
  const int64_t n = QXSeedFill(*fBitmap, x, y, fMagicWandTolerance, region);
  if (n < 0) return -1;
  if (mode == qxsmReplace) fSel.Mask.Clear();
  for (int r = region.Y1(); r <= region.Y2(); ++r) {
    const uint8_t* src = region.Row(r);
    for (int c = region.X1(); c <= region.X2(); ++c) {
      if (!(src[c >> 3] & (0x80 >> (c & 7)))) continue;
      int e = c;
      while (e + 1 <= region.X2() && region.Get(e + 1, r)) ++e;
      fSel.Mask.SetSpan(r, c, e, mode != qxsmSubtract);
      c = e;
    }
  }
  if (mode == qxsmSubtract) fSel.Mask.RecomputeBounds();
  fSel.Points.clear();
  SelectionChanged();
  return n;
}

void TQuorvexView::DeSelect() {
  const bool had = !fSel.Mask.IsEmpty() || fSel.Drawing || fSel.Dragging || !fSel.Points.empty();
  fSel.Mask.Clear();
  fSel.Points.clear();
  fSel.Drawing = false;
  fSel.Dragging = false;
  // A drag that ended in a plain click is already over when it clears:
  // nothing changed, but its ants stop.
  if (had) SelectionChanged();
  else UpdateAntsTimer();
}

bool TQuorvexView::CopySelectionToBitmap(TQXBitmap& dest, bool fillBackground) {
  if (fSel.Mask.IsEmpty() || fSel.Mask.Width() != fBitmap->GetWidth() ||
      fSel.Mask.Height() != fBitmap->GetHeight())
    return false;
  const int x1 = SelX1(), y1 = SelY1(), x2 = SelX2(), y2 = SelY2();
  dest.AssignRect(*fBitmap, x1, y1, x2, y2);
  if (fillBackground) {
    const TColor c = qx::ColorToRGB(fBackground);
    const TRGB bg{qx::GetBValue(c), qx::GetGValue(c), qx::GetRValue(c)};
    for (int y = y1; y <= y2; ++y)
      for (int x = x1; x <= x2; ++x)
        if (!fSel.Mask.Get(x, y)) dest.SetPixels(x - x1, y - y1, bg);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The selection modes under the mouse

TQXSelectionMode TQuorvexView::SelectionModeOf(TShiftState shift) const {
  if (fEnableShiftKey && ShiftHeld(shift)) return qxsmAdd;
  if ((shift & qx::ssAlt) || CtrlHeld(shift)) return qxsmSubtract;
  return qxsmReplace;
}

namespace {

// The polygon being drawn ends at a click this near its first vertex
// (client pixels).
constexpr int kCloseDistance = 4;

}  // namespace

void TQuorvexView::SelectionMouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (!InSelectionMode()) return;
  EnsureSelectionMaskSize();
  const int bx = XScr2Bmp(fHSX0), by = YScr2Bmp(fHSY0);
  const TQXSelectionMode mode = SelectionModeOf(shift);
  auto startPolygon = [&] {
    if (mode == qxsmReplace) {
      fSel.Mask.Clear();
      fSel.Points.clear();
    }
    if (!fSel.Points.empty()) fSel.Points.push_back(TPoint{kQXPolySelSeparator, 0});
    fSel.DrawingStart = fSel.Points.size();
    fSel.DrawingMode = mode;
    fSel.Drawing = true;
    fSel.Points.push_back(TPoint{bx, by});
  };
  if (fMsInteractGeneral.Has(miSelectPolygon)) {
    if (button == TMouseButton::mbRight && fSel.Drawing) {
      FinishSelectionPolygon();
    } else if (button == TMouseButton::mbLeft) {
      if (!fSel.Drawing) {
        startPolygon();
      } else {
        const TPoint first = fSel.Points[fSel.DrawingStart];
        const bool nearFirst = std::abs(XBmp2Scr(first.X) - x) <= kCloseDistance &&
                               std::abs(YBmp2Scr(first.Y) - y) <= kCloseDistance;
        if ((shift & qx::ssDouble) || (nearFirst && fSel.Points.size() - fSel.DrawingStart >= 3)) {
          FinishSelectionPolygon();
        } else if (!(fSel.Points.back() == TPoint{bx, by})) {
          fSel.Points.push_back(TPoint{bx, by});
        }
      }
    }
  } else if (button != TMouseButton::mbLeft) {
    return;
  } else if (fMsInteractGeneral.Has(miSelectLasso)) {
    startPolygon();
  } else if (fMsInteractGeneral.Has(miSelect) || fMsInteractGeneral.Has(miSelectCircle)) {
    fSel.Dragging = true;
    fSel.DragA = fSel.DragB = TPoint{bx, by};
    fSel.DrawingMode = mode;
  } else if (fMsInteractGeneral.Has(miSelectMagicWand)) {
    SelectMagicWand(bx, by, mode);
  }
  if (fHost) fHost->Invalidate(nullptr);
  UpdateAntsTimer();
}

void TQuorvexView::FinishSelectionPolygon() {
  if (!fSel.Drawing) return;
  fSel.Drawing = false;
  std::vector<TPoint> poly(fSel.Points.begin() + std::ptrdiff_t(fSel.DrawingStart), fSel.Points.end());
  // The polygon leaves the list; SelectPolygon puts it back where it belongs.
  fSel.Points.resize(fSel.DrawingStart);
  if (!fSel.Points.empty() && fSel.Points.back().X == kQXPolySelSeparator) fSel.Points.pop_back();
  if (poly.size() < 3) {
    SelectionChanged();
    return;
  }
  SelectPolygon(poly, fSel.DrawingMode);
}

void TQuorvexView::SelectionMouseMove(TShiftState shift, int x, int y, bool captured) {
  const int bx = XScr2Bmp(x), by = YScr2Bmp(y);
  if (OnMouseInSel && fSel.Mask.IsPointInside(bx, by) && x >= fOffX && y >= fOffY && x < fOffX + fExtX &&
      y < fOffY + fExtY)
    OnMouseInSel(this, shift, x, y);
  if (!InSelectionMode()) return;
  if (fSel.Dragging && captured) {
    fSel.DragB = TPoint{bx, by};
    if (fHost) fHost->Invalidate(nullptr);
  } else if (fSel.Drawing && fMsInteractGeneral.Has(miSelectLasso) && captured) {
    if (!(fSel.Points.back() == TPoint{bx, by})) fSel.Points.push_back(TPoint{bx, by});
    if (fHost) fHost->Invalidate(nullptr);
  } else if (fSel.Drawing) {
    // The rubber line follows the pointer.
    if (fHost) fHost->Invalidate(nullptr);
  }
}

void TQuorvexView::SelectionMouseUp(TMouseButton button, TShiftState, int x, int y) {
  if (!InSelectionMode() || button != TMouseButton::mbLeft) return;
  const int bx = XScr2Bmp(std::clamp(x, fOffX, std::max(fOffX, fOffX + fExtX))), by = YScr2Bmp(std::clamp(y, fOffY, std::max(fOffY, fOffY + fExtY)));
  if (fSel.Dragging) {
    fSel.Dragging = false;
    fSel.DragB = TPoint{bx, by};
    if (fSel.DragA == fSel.DragB && fSel.DrawingMode == qxsmReplace && x == fMouseDownX && y == fMouseDownY) {
      // A plain click clears.
      DeSelect();
    } else if (fMsInteractGeneral.Has(miSelectCircle)) {
      SelectEllipse(fSel.DragA.X, fSel.DragA.Y, fSel.DragB.X, fSel.DragB.Y, fSel.DrawingMode);
    } else {
      Select(fSel.DragA.X, fSel.DragA.Y, fSel.DragB.X, fSel.DragB.Y, fSel.DrawingMode);
    }
  } else if (fSel.Drawing && fMsInteractGeneral.Has(miSelectLasso)) {
    FinishSelectionPolygon();
  }
}

bool TQuorvexView::SelectionKeyDown(uint16_t key) {
  if (key != qx::VK_ESCAPE) return false;
  if (fSel.Mask.IsEmpty() && !fSel.Drawing && !fSel.Dragging && fSel.Points.empty()) return false;
  DeSelect();
  return true;
}

// ---------------------------------------------------------------------------
// Marking

namespace {

// Strokes a polyline in client pixels as marching ants: runs of kQXAntsDash
// black then white pixels measured along the line, continuing across its
// vertices, shifted by phase. Only the part of each segment inside the
// client area (w x h) is drawn, so a long outline seen zoomed in costs what
// is visible.
class TAntsStroker {
 public:
  TAntsStroker(qx::TQXCanvas& canvas, int w, int h, int phase) : fCanvas(canvas), fW(w), fH(h), fPhase(phase) {
    fCanvas.Pen().SetMode(qx::TPenMode::pmCopy);
    fCanvas.Pen().SetWidth(1);
    fCanvas.Pen().SetStyle(qx::TPenStyle::psSolid);
    fCanvas.Brush().SetStyle(qx::TBrushStyle::bsSolid);
  }

  void Polyline(std::span<const TPoint> pts) {
    int64_t arc = 0;
    for (size_t i = 1; i < pts.size(); ++i) arc = Segment(pts[i - 1], pts[i], arc);
  }

 private:
  // Draws the segment whose first pixel lies at arc along the line; returns
  // the arc of its last pixel, where the next segment starts.
  int64_t Segment(TPoint a, TPoint b, int64_t arc) {
    const int64_t dx = int64_t(b.X) - a.X, dy = int64_t(b.Y) - a.Y;
    const int64_t len = std::max(std::llabs(dx), std::llabs(dy));
    if (len == 0) return arc;
    // The steps k (0..len) whose pixel is inside the client area.
    double lo = 0, hi = double(len);
    auto clip = [&](int64_t p0, int64_t d, int limit) {
      if (d == 0) {
        if (p0 < 0 || p0 >= limit) hi = -1;
        return;
      }
      double t0 = double(-1 - p0) * double(len) / double(d), t1 = double(limit - p0) * double(len) / double(d);
      if (t0 > t1) std::swap(t0, t1);
      lo = std::max(lo, t0);
      hi = std::min(hi, t1);
    };
    clip(a.X, dx, fW);
    clip(a.Y, dy, fH);
    if (lo <= hi) {
      const int64_t k0 = int64_t(std::ceil(lo)), k1 = int64_t(std::floor(hi));
      for (int64_t k = k0; k <= k1;) {
        const int64_t m = ((arc + k - fPhase) % kQXAntsPeriod + kQXAntsPeriod) % kQXAntsPeriod;
        const bool black = m < kQXAntsDash;
        const int64_t end = std::min(k1, k + (black ? kQXAntsDash - m : kQXAntsPeriod - m) - 1);
        Run(a, dx, dy, len, k, end, black ? clBlack : clWhite);
        k = end + 1;
      }
    }
    return arc + len;
  }

  // Pixels k0..k1 of the segment in one colour.
  void Run(TPoint a, int64_t dx, int64_t dy, int64_t len, int64_t k0, int64_t k1, TColor c) {
    auto at = [&](int64_t k) {
      return TPoint{int(a.X + std::llround(double(dx) * double(k) / double(len))),
                    int(a.Y + std::llround(double(dy) * double(k) / double(len)))};
    };
    const TPoint p = at(k0), q = at(k1);
    if (dx == 0 || dy == 0) {
      fCanvas.Brush().SetColor(c);
      fCanvas.FillRect(TRect{std::min(p.X, q.X), std::min(p.Y, q.Y), std::max(p.X, q.X) + 1, std::max(p.Y, q.Y) + 1});
      return;
    }
    // A slanted run: one step further, as a line may leave out its last
    // pixel; the next run draws over that pixel if it was drawn.
    const TPoint r = at(std::min(k1 + 1, len));
    fCanvas.Pen().SetColor(c);
    fCanvas.Line(p.X, p.Y, r.X, r.Y);
    if (r == q) {
      fCanvas.Brush().SetColor(c);
      fCanvas.FillRect(TRect{q.X, q.Y, q.X + 1, q.Y + 1});
    }
  }

  qx::TQXCanvas& fCanvas;
  int fW, fH, fPhase;
};

}  // namespace

void TQuorvexView::PaintSelectionOverlay(qx::TQXCanvas& canvas) {
  const bool any = !fSel.Mask.IsEmpty() || fSel.Drawing || fSel.Dragging;
  if (!any) return;
  auto toClient = [&](TPoint p) { return TPoint{XBmp2Scr(p.X), YBmp2Scr(p.Y)}; };
  // Black and white dashes, so the marking shows on any image, moved along
  // by the ants' timer.
  TAntsStroker ants(canvas, ClientWidth(), ClientHeight(), fSel.AntsPhase);
  auto stroke = [&](std::span<const TPoint> pts) {
    if (pts.size() >= 2) ants.Polyline(pts);
  };
  if (!fSel.Mask.IsEmpty() && fSel.Mask.Width() == fBitmap->GetWidth()) {
    if (!fSel.OutlinesValid) {
      fSel.Outlines = QXTraceMaskOutlines(fSel.Mask);
      fSel.OutlinesValid = true;
    }
    std::vector<TPoint> line;
    auto flush = [&] {
      if (line.size() >= 2) {
        line.push_back(line.front());
        stroke(line);
      }
      line.clear();
    };
    for (const TPoint& p : fSel.Outlines) {
      if (p.X == kQXOutlineSeparator) {
        flush();
        continue;
      }
      const TPoint c = toClient(p);
      if (line.empty() || !(line.back() == c)) line.push_back(c);
    }
    flush();
  }
  if (fSel.Dragging) {
    const TPoint a = toClient(TPoint{std::min(fSel.DragA.X, fSel.DragB.X), std::min(fSel.DragA.Y, fSel.DragB.Y)});
    const TPoint b =
        toClient(TPoint{std::max(fSel.DragA.X, fSel.DragB.X) + 1, std::max(fSel.DragA.Y, fSel.DragB.Y) + 1});
    if (fMsInteractGeneral.Has(miSelectCircle)) {
      canvas.Pen().SetStyle(qx::TPenStyle::psDot);
      canvas.Pen().SetColor(clBlack);
      canvas.Brush().SetStyle(qx::TBrushStyle::bsClear);
      canvas.Ellipse(a.X, a.Y, b.X, b.Y);
    } else {
      const TPoint box[5] = {a, TPoint{b.X, a.Y}, b, TPoint{a.X, b.Y}, a};
      stroke(box);
    }
  }
  if (fSel.Drawing) {
    std::vector<TPoint> line;
    for (size_t i = fSel.DrawingStart; i < fSel.Points.size(); ++i) line.push_back(toClient(fSel.Points[i]));
    // The rubber line to the pointer.
    line.push_back(TPoint{fLastMouseMoveX, fLastMouseMoveY});
    stroke(line);
  }
}
