// The polygon tools of the vector layer: outlines of image regions and of
// the view's pixel selection as polylines, vertex reduction, straight runs
// in place of pixel staircases, and the selection cut out as an image.
#include "vect/polygon_tools.h"

#include "core/qx_exception.h"
#include "view/compositing.h"
#include "vect/quorvex_vect.h"

using qx::TPoint;

namespace {

std::vector<TPoint> CurrentVertices(TQuorvexVect& v, int32_t hobj) {
  const int32_t n = v.GetObjPolylinePointsCount(hobj);
  std::vector<TPoint> pts;
  pts.reserve(size_t(std::max(n, 0)));
  for (int32_t i = 0; i < n; ++i) pts.push_back(v.GetObjPolylinePoints(hobj, i));
  return pts;
}

// The number of vertices a polyline keeps of pts (equal neighbours merge).
size_t StoredCount(std::span<const TPoint> pts) {
  size_t n = 0;
  for (size_t i = 0; i < pts.size(); ++i)
    if (i == 0 || !(pts[i] == pts[i - 1])) ++n;
  return n;
}

}  // namespace

int32_t TQuorvexVect::CreatePolygonFromEdge(int32_t x, int32_t y, bool maxfilter, int32_t tolerance) {
  const int32_t layer = GetLayersCurrent();
  const int32_t bx = ScrToObjX(x, layer), by = ScrToObjY(y, layer);
  TQXMask region;
  if (QXSeedFill(*GetBitmap(), bx, by, tolerance, region) <= 0) return -1;
  const std::vector<TPoint> pts = QXTraceRegionOutline(region, maxfilter);
  if (pts.empty()) return -1;
  const int32_t h = AddNewObject(false);
  GetObjRecord(h).Kind = qxkPOLYLINE;
  LockUpdate();
  SetObjPolylinePoints(h, pts);
  // The outline ends where it began.
  AddPolyLinePoint(h, pts[0].X, pts[0].Y);
  UnlockUpdate();
  return h;
}

int32_t TQuorvexVect::CreatePolygonsFromSelection() {
  if (!GetSelected()) return 0;
  const std::vector<TPoint> list = TraceSelectionOutlines();
  // The outlines: the points between separators. One of fewer than 3
  // vertices would be removed again, so it is never made.
  std::vector<std::span<const TPoint>> outlines;
  for (size_t i = 0; i < list.size();) {
    size_t j = i + 1;
    while (j < list.size() && list[j].X != kQXOutlineSeparator) ++j;
    const std::span<const TPoint> outline(list.data() + i + 1, j - i - 1);
    if (StoredCount(outline) >= 3) outlines.push_back(outline);
    i = j;
  }
  if (outlines.empty()) return 0;
  // One undo step and one repaint for the whole batch, however many
  // outlines it brings.
  ObjAutoSaveUndo();
  TAutoUndoSuspension quiet(*this);
  LockUpdate();
  for (const auto& outline : outlines) {
    const int32_t h = AddNewObject(false);
    SetObjKind(h, qxkPOLYLINE);
    SetObjPolylinePoints(h, outline);
  }
  UnlockUpdate();
  return int32_t(outlines.size());
}

void TQuorvexVect::SimplifyPolygon(int32_t hobj, int32_t MaxPoints) {
  if (GetObjRecord(hobj).Kind != qxkPOLYLINE || GetObjPolylinePointsCount(hobj) < 3) {
    Update();
    return;
  }
  // The rounds run on a copy; the object takes the result once.
  const std::vector<TPoint> pts = CurrentVertices(*this, hobj);
  SetObjPolylinePoints(hobj, QXSimplifyCumulative(pts, MaxPoints));
}

bool TQuorvexVect::RemovePolygonJaggedEdges(int32_t hobj) {
  const int32_t n = GetObjPolylinePointsCount(hobj);
  if (GetObjRecord(hobj).Kind != qxkPOLYLINE || n < 4) {
    Update();
    return false;
  }
  const std::vector<TPoint> pts = CurrentVertices(*this, hobj);
  std::vector<TPoint> fit;
  if (!QXFitStaircase(pts, fit)) {
    Update();
    return false;
  }
  for (TPoint& p : fit) p = TPoint{p.X / kQXFitUnit, p.Y / kQXFitUnit};
  // An outline stored closed stays closed.
  if (pts.front() == pts.back()) fit.push_back(fit.front());
  if (StoredCount(fit) <= 2 || fit.size() > size_t(n) - 1) {
    Update();
    return false;
  }
  SetObjPolylinePoints(hobj, fit);
  return true;
}

int32_t TQuorvexVect::CreateImageFromSelectedArea(int32_t feather, bool smooth) {
  if (CurrentLayer() && !CurrentLayer()->IsImageLayer()) throw EQXException("Method only supported for image layers");
  TQXBitmap bmp;
  if (!GetSelected() || !CopySelectionToBitmap(bmp, feather == 0 && !smooth)) return -1;
  TQXBitmap* alpha = bmp.GetAlphaChannel();
  const TQXMask& mask = GetSelectionMask();
  const int x0 = SelX1(), y0 = SelY1();
  for (int i = 0; i < alpha->GetHeight(); ++i) {
    auto* row = static_cast<uint8_t*>(alpha->GetScanLine(i));
    for (int j = 0; j < alpha->GetWidth(); ++j)
      if (!mask.Get(x0 + j, y0 + i)) row[j] = 0;
  }
  alpha->SyncFull();
  if (smooth || feather > 0) FeatherAlphaEdges(bmp, feather);
  const int32_t h = AddNewObject(false);
  LockUpdate();
  SetObjKind(h, qxkBITMAP);
  SetObjBitmap(h, &bmp);
  SetObjRect(h, qx::TRect{x0, y0, SelX2(), SelY2()}, false);
  UnlockUpdate();
  return h;
}
