// The per-object properties of TQuorvexVect, the geometry, point and font
// setters, and the object bitmaps.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/qx_exception.h"
#include "core/qx_round.h"
#include "io/quorvex_io.h"
#include "vect/quorvex_vect.h"
#include "bitmap/bitmap.h"

// Plain fields: the getter returns the field, the setter stores the value
// and repaints unless it targets the template.
#define QX_FIELD_PROPERTY(Name, Type, Field)                                        \
  Type TQuorvexVect::GetObj##Name(int32_t hobj) { return GetObjRecord(hobj).Field; } \
  void TQuorvexVect::SetObj##Name(int32_t hobj, Type value) {                        \
    GetObjRecord(hobj).Field = value;                                                \
    ObjChanged(hobj);                                                                \
  }

// Each row below expands to a getter that returns the record's field and a setter that stores the
// value exactly as passed and then calls ObjChanged. For example, the arc angles go straight into
// a1 and a2, with none of the tenths conversion the font and curve-rotation angles get further
// down.
QX_FIELD_PROPERTY(PenColor, TColor, PenColor)
QX_FIELD_PROPERTY(PenStyle, TPenStyle, PenStyle)
QX_FIELD_PROPERTY(PenWidth, int32_t, PenWidth)
QX_FIELD_PROPERTY(BrushColor, TColor, BrushColor)
QX_FIELD_PROPERTY(BrushStyle, TBrushStyle, BrushStyle)
QX_FIELD_PROPERTY(BoxHighLight, bool, BoxHighlight)
QX_FIELD_PROPERTY(UserData, void*, UserData)
QX_FIELD_PROPERTY(UserDataLength, int32_t, UserDataLength)
QX_FIELD_PROPERTY(AspectRatio, bool, AspectRatio)
QX_FIELD_PROPERTY(RulerUnit, TQXUnits, RulerUnit)
QX_FIELD_PROPERTY(RulerType, TQXVRulerType, RulerType)
QX_FIELD_PROPERTY(PolylineClosed, bool, PolyClosed)
QX_FIELD_PROPERTY(BlendOperation, TQXRenderOperation, BlendOperation)
QX_FIELD_PROPERTY(Layer, int32_t, Layer)
QX_FIELD_PROPERTY(Transparency, int32_t, Transparency)
QX_FIELD_PROPERTY(FontLocked, bool, FontLocked)
QX_FIELD_PROPERTY(FontQuality, TQXFontQuality, FontQuality)
QX_FIELD_PROPERTY(BitmapBorder, bool, BitmapBorder)
QX_FIELD_PROPERTY(MemoBorderColor, TColor, MemoBorderColor)
QX_FIELD_PROPERTY(MemoBorderStyle, TPenStyle, MemoBorderStyle)
QX_FIELD_PROPERTY(MemoHasBitmap, bool, MemoHasBitmap)
QX_FIELD_PROPERTY(MemoCharsBrushStyle, TBrushStyle, MemoCharsBrushStyle)
QX_FIELD_PROPERTY(MemoLineSpace, int32_t, LineSpace)
QX_FIELD_PROPERTY(MemoMarginLeft, double, MemoMarginLeft)
QX_FIELD_PROPERTY(MemoMarginTop, double, MemoMarginTop)
QX_FIELD_PROPERTY(MemoMarginRight, double, MemoMarginRight)
QX_FIELD_PROPERTY(MemoMarginBottom, double, MemoMarginBottom)
QX_FIELD_PROPERTY(ArcStartingAngle, double, a1)
QX_FIELD_PROPERTY(ArcEndingAngle, double, a2)
QX_FIELD_PROPERTY(BeginShape, TQXVArrowShape, BeginShape)
QX_FIELD_PROPERTY(EndShape, TQXVArrowShape, EndShape)
QX_FIELD_PROPERTY(ShapeWidth, int32_t, ShapeWidth)
QX_FIELD_PROPERTY(ShapeHeight, int32_t, ShapeHeight)
QX_FIELD_PROPERTY(LabelBrushColor, TColor, LabelBrushColor)
QX_FIELD_PROPERTY(LabelBrushStyle, TBrushStyle, LabelBrushStyle)
QX_FIELD_PROPERTY(LabelPos, TQXLabelPos, LabelPosition)
QX_FIELD_PROPERTY(LabelBorder, TQXLabelBorder, LabelBorder)
QX_FIELD_PROPERTY(ID, int32_t, ID)
QX_FIELD_PROPERTY(TextAlign, TQXAlignment, TextAlign)
QX_FIELD_PROPERTY(TextAutoSize, bool, TextAutoSize)
QX_FIELD_PROPERTY(TextEditable, bool, TextEditable)
QX_FIELD_PROPERTY(TextMaintainAlignmentOnRotate, bool, MaintainTextAlignmentOnRotate)
QX_FIELD_PROPERTY(TextCurveStretch, bool, CurvedStretch)

#undef QX_FIELD_PROPERTY

namespace {

// Tenths of a degree from degrees, truncated and kept in range.
int32_t Tenths(double degrees) { return qx::Trunc(degrees * 10.0); }

// Narrows a 64-bit intermediate to the int32 range, so coordinate sums worked out in int64 stop at
// the limits instead of wrapping. For example, 2147483647 + 10 gives 2147483647.
int32_t Saturate(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Properties with their own rules

TQXVObjectKind TQuorvexVect::GetObjKind(int32_t hobj) { return GetObjRecord(hobj).Kind; }

// A record that has no font takes the template's (fNewObj) font. The template itself is skipped,
// so it is never assigned from itself, and if the template has no font the record stays without
// one.
void TQuorvexVect::EnsureFont(TQXVObject& rec) {
  if (!rec.LogFont && &rec != &fNewObj) rec.LogFont = fNewObj.LogFont;
}

// Text, line label and extended objects get a font and an empty text when they lack them; ruler,
// angle and memo objects get only the font. Text that is already there is kept. For example, a
// value whose ordinal equals kQXVObjectKindCount is stored as qxkNONE.
void TQuorvexVect::SetObjKind(int32_t hobj, TQXVObjectKind value) {
  TQXVObject& r = GetObjRecord(hobj);
  // An ordinal no kind has would reach every switch over kinds later on.
  r.Kind = uint8_t(value) < kQXVObjectKindCount ? value : qxkNONE;
  if (r.Kind == qxkTEXT || r.Kind == qxkLINELABEL || r.Kind == qxkEXTENDED) {
    EnsureFont(r);
    if (!r.Text) r.Text = std::u16string();
  } else if (r.Kind == qxkRULER || r.Kind == qxkANGLE || r.Kind == qxkMEMO) {
    EnsureFont(r);
  }
  ObjChanged(hobj);
}

TQXVStyle TQuorvexVect::GetObjStyle(int32_t hobj) { return GetObjRecord(hobj).Style; }

void TQuorvexVect::SetObjStyle(int32_t hobj, TQXVStyle value) {
  TQXVObject& r = GetObjRecord(hobj);
  // Clearing the selectable flag drops the object from the selection before the style is stored,
  // so it is not left selected. For hobj -1 this step is skipped.
  if (!(value & qxvsSelectable) && hobj != -1) RemoveSelInternal(hobj);
  r.Style = value;
  ObjChanged(hobj);
}

int32_t TQuorvexVect::GetObjLeft(int32_t hobj) { return GetObjRecord(hobj).x1; }
int32_t TQuorvexVect::GetObjTop(int32_t hobj) { return GetObjRecord(hobj).y1; }
int32_t TQuorvexVect::GetObjRight(int32_t hobj) { return GetObjRecord(hobj).x2; }
int32_t TQuorvexVect::GetObjBottom(int32_t hobj) { return GetObjRecord(hobj).y2; }

// Moves the rectangle sideways and keeps its extent: x2 shifts by the same amount as x1. For
// example, with x1=10 and x2=50, SetObjLeft(h, 30) gives x1=30 and x2=70. SetObjTop does the same
// vertically.
void TQuorvexVect::SetObjLeft(int32_t hobj, int32_t value) {
  TQXVObject& r = GetObjRecord(hobj);
  r.x2 = Saturate(int64_t(r.x2) + value - r.x1);
  r.x1 = value;
  ObjChanged(hobj);
}

void TQuorvexVect::SetObjTop(int32_t hobj, int32_t value) {
  TQXVObject& r = GetObjRecord(hobj);
  r.y2 = Saturate(int64_t(r.y2) + value - r.y1);
  r.y1 = value;
  ObjChanged(hobj);
}

// The mirror of SetObjLeft: x1 follows x2 by the same amount. For example, with x1=10 and x2=50,
// SetObjRight(h, 80) gives x1=40 and x2=80. SetObjBottom does the same for y.
void TQuorvexVect::SetObjRight(int32_t hobj, int32_t value) {
  TQXVObject& r = GetObjRecord(hobj);
  r.x1 = Saturate(int64_t(r.x1) + value - r.x2);
  r.x2 = value;
  ObjChanged(hobj);
}

void TQuorvexVect::SetObjBottom(int32_t hobj, int32_t value) {
  TQXVObject& r = GetObjRecord(hobj);
  r.y1 = Saturate(int64_t(r.y1) + value - r.y2);
  r.y2 = value;
  ObjChanged(hobj);
}

// Counts pixels inclusively, and in either order of the coordinates: x1=10 and x2=50 gives 41, and
// so does x1=50 and x2=10.
int32_t TQuorvexVect::GetObjWidth(int32_t hobj) {
  const TQXVObject& r = GetObjRecord(hobj);
  return Saturate(std::abs(int64_t(r.x2) - r.x1) + 1);
}

int32_t TQuorvexVect::GetObjHeight(int32_t hobj) {
  const TQXVObject& r = GetObjRecord(hobj);
  return Saturate(std::abs(int64_t(r.y2) - r.y1) + 1);
}

// Keeps x1 and places x2 so that GetObjWidth returns the value again for any value of 1 or more.
// For example, x1=10 with width 41 gives x2=50. SetObjHeight works the same way on y.
void TQuorvexVect::SetObjWidth(int32_t hobj, int32_t value) {
  TQXVObject& r = GetObjRecord(hobj);
  r.x2 = Saturate(int64_t(r.x1) + value - 1);
  ObjChanged(hobj);
}

void TQuorvexVect::SetObjHeight(int32_t hobj, int32_t value) {
  TQXVObject& r = GetObjRecord(hobj);
  r.y2 = Saturate(int64_t(r.y1) + value - 1);
  ObjChanged(hobj);
}

int32_t TQuorvexVect::GetObjMemoFixedHeight(int32_t hobj) { return GetObjRecord(hobj).MemoFixedHeight; }
// Stores the value only; unlike the other setters, it does not call ObjChanged, so nothing is
// repainted.
void TQuorvexVect::SetObjMemoFixedHeight(int32_t hobj, int32_t value) {
  GetObjRecord(hobj).MemoFixedHeight = value;
}

std::string TQuorvexVect::GetObjName(int32_t hobj) {
  const TQXVObject& r = GetObjRecord(hobj);
  // A name that was never set reads as an empty string.
  return r.Name ? *r.Name : std::string();
}

void TQuorvexVect::SetObjName(int32_t hobj, const std::string& value) {
  GetObjRecord(hobj).Name = value;
  ObjChanged(hobj);
}

std::u16string TQuorvexVect::GetObjText(int32_t hobj) {
  const TQXVObject& r = GetObjRecord(hobj);
  return r.Text ? *r.Text : std::u16string();
}

// Clears both format lists, then stores the text with every '\r' removed, so "a\r\nb" becomes
// "a\nb". With auto size on, the rectangle is refitted before the repaint.
void TQuorvexVect::SetObjText(int32_t hobj, std::u16string_view value) {
  TQXVObject& r = GetObjRecord(hobj);
  r.TextFormatRef.clear();
  r.TextFormat.clear();
  std::u16string t;
  t.reserve(value.size());
  for (char16_t c : value)
    if (c != u'\r') t.push_back(c);
  r.Text = std::move(t);
  if (r.TextAutoSize) FitTextRect(r);
  ObjChanged(hobj);
}

double TQuorvexVect::GetObjTextCurveCharRot(int32_t hobj) { return GetObjRecord(hobj).CurvedCharRot / 10.0; }
// Stored in tenths of a degree and truncated. For example, 12.37 is stored as 123 and reads back
// as 12.3.
void TQuorvexVect::SetObjTextCurveCharRot(int32_t hobj, double value) {
  GetObjRecord(hobj).CurvedCharRot = Tenths(value);
  ObjChanged(hobj);
}

double TQuorvexVect::GetObjFontAngle(int32_t hobj) {
  const TQXVObject& r = GetObjRecord(hobj);
  // The escapement holds tenths of a degree. An object without a font reads 0, and the setter
  // below then returns without storing or repainting.
  return r.LogFont ? r.LogFont->lfEscapement / 10.0 : 0.0;
}

void TQuorvexVect::SetObjFontAngle(int32_t hobj, double value) {
  TQXVObject& r = GetObjRecord(hobj);
  if (!r.LogFont) return;
  r.LogFont->lfEscapement = Tenths(value);
  ObjChanged(hobj);
}

int32_t TQuorvexVect::GetObjFontHeight(int32_t hobj) {
  const TQXVObject& r = GetObjRecord(hobj);
  return r.LogFont ? r.LogFont->lfHeight : 0;
}

// Like the other font setters, this one does nothing, and does not repaint, when the object has no
// font.
void TQuorvexVect::SetObjFontHeight(int32_t hobj, int32_t value) {
  TQXVObject& r = GetObjRecord(hobj);
  if (!r.LogFont) return;
  r.LogFont->lfHeight = value;
  ObjChanged(hobj);
}

TFontStyles TQuorvexVect::GetObjFontStyles(int32_t hobj) {
  const TQXVObject& r = GetObjRecord(hobj);
  if (!r.LogFont) return 0;
  TFontStyles s = 0;
  // Any weight of 700 or more counts as bold. The setter below writes only 700 or 400, so a weight
  // of 800 reads as bold but becomes 700 once the styles are set again.
  if (r.LogFont->lfWeight >= 700) s |= fsBold;
  if (r.LogFont->lfItalic) s |= fsItalic;
  if (r.LogFont->lfUnderline) s |= fsUnderline;
  if (r.LogFont->lfStrikeOut) s |= fsStrikeOut;
  return s;
}

void TQuorvexVect::SetObjFontStyles(int32_t hobj, TFontStyles value) {
  TQXVObject& r = GetObjRecord(hobj);
  if (!r.LogFont) return;
  r.LogFont->lfWeight = (value & fsBold) ? 700 : 400;
  r.LogFont->lfItalic = (value & fsItalic) ? 1 : 0;
  r.LogFont->lfUnderline = (value & fsUnderline) ? 1 : 0;
  r.LogFont->lfStrikeOut = (value & fsStrikeOut) ? 1 : 0;
  ObjChanged(hobj);
}

std::u16string TQuorvexVect::GetObjFontName(int32_t hobj) {
  const TQXVObject& r = GetObjRecord(hobj);
  return r.LogFont ? r.LogFont->FaceName() : std::u16string();
}

void TQuorvexVect::SetObjFontName(int32_t hobj, std::u16string_view value) {
  TQXVObject& r = GetObjRecord(hobj);
  if (!r.LogFont) return;
  r.LogFont->SetFaceName(value);
  ObjChanged(hobj);
}

int32_t TQuorvexVect::GetObjGroupIndex(int32_t hobj) { return GetObjRecord(hobj).GroupIndex; }

void TQuorvexVect::SetObjGroupIndex(int32_t hobj, int32_t value) {
  TQXVObject& r = GetObjRecord(hobj);
  r.GroupIndex = value;
  // A non-zero group index ties the object's selection to its group. A selected object pulls every
  // member of the group into the selection. An unselected one joins the selection only when the
  // first other member found in fObj is already selected. Setting 0, or using hobj -1, leaves the
  // selection as it is.
  if (value != 0 && hobj != -1) {
    if (IsSelObject(hobj)) {
      // Join the rest of the group to the selection.
      for (int32_t o : fObj)
        if (fObjHeap[size_t(o)].GroupIndex == value) AddSelInternal(o, false);
    } else {
      for (int32_t o : fObj) {
        // The object is compared through ResolveLive so that it does not count itself as the
        // group's other member.
        if (o == ResolveLive(hobj) || fObjHeap[size_t(o)].GroupIndex != value) continue;
        if (fSelected[size_t(o)]) AddSelInternal(hobj, false);
        break;
      }
    }
  }
  ObjChanged(hobj);
}

// Both return pointers into the record, which keeps ownership; the extended object pointer is null
// when the record holds none.
TQXVSoftShadow* TQuorvexVect::GetObjSoftShadow(int32_t hobj) { return &GetObjRecord(hobj).softShadow; }
TQXExtendedObject* TQuorvexVect::GetObjExtendedObject(int32_t hobj) {
  return GetObjRecord(hobj).extendedObject.get();
}

// ---------------------------------------------------------------------------
// Geometry, points, font

qx::TRect TQuorvexVect::GetObjRect(int32_t hobj) {
  const TQXVObject& r = GetObjRecord(hobj);
  return qx::TRect{r.x1, r.y1, r.x2, r.y2};
}

void TQuorvexVect::SetObjRect(int32_t hobj, const qx::TRect& rect, bool bMaintainAspectRatio) {
  TQXVObject& r = GetObjRecord(hobj);
  qx::TRect out = rect;
  // A proportion is kept only for a bitmap object with the flag set; every other kind, or a call
  // without the flag, stores the rectangle as given.
  TQXBitmap* bmp = r.Kind == qxkBITMAP && bMaintainAspectRatio ? fBitmaps.Get(r.BitmapIdx) : nullptr;
  const double rw = double(rect.Right) - rect.Left;
  const double rh = double(rect.Bottom) - rect.Top;
  // Without a bitmap of some size, or in an empty rectangle, there is no
  // proportion to keep: the rectangle is stored as given.
  if (bmp && bmp->GetWidth() > 0 && bmp->GetHeight() > 0 && rw > 0 && rh > 0) {
    const double ratio = double(bmp->GetWidth()) / bmp->GetHeight();
    double w = rw, h = rh;
    // Fits the bitmap's ratio inside the rectangle and centres the result. For example, a
    // 0,0,200,100 rectangle and a 50x50 bitmap: 200/100 = 2 > 1, so w = 100 and h = 100, ox = 50
    // and oy = 0, giving 50,0,150,100.
    if (rw / rh > ratio) w = rh * ratio;
    else h = rw / ratio;
    const int64_t ox = qx::Trunc64((rw - w) / 2.0);
    const int64_t oy = qx::Trunc64((rh - h) / 2.0);
    out.Left = Saturate(int64_t(rect.Left) + ox);
    out.Top = Saturate(int64_t(rect.Top) + oy);
    out.Right = Saturate(int64_t(out.Left) + qx::Round64(w));
    out.Bottom = Saturate(int64_t(out.Top) + qx::Round64(h));
  }
  r.x1 = out.Left;
  r.y1 = out.Top;
  r.x2 = out.Right;
  r.y2 = out.Bottom;
  ObjChanged(hobj);
}

void TQuorvexVect::AddPolyLinePoint(int32_t hobj, int32_t x, int32_t y) {
  TQXVObject& r = GetObjRecord(hobj);
  // The hit index is invalidated even when the point turns out to be a repeat. Only a repeat of
  // the last point is skipped; a point seen earlier in the line is added again. Nothing is
  // repainted here.
  fHitIndexValid = false;
  if (!r.PolyPoints.empty() && r.PolyPoints.back() == qx::TPoint{x, y}) return;
  r.PolyPoints.push_back(qx::TPoint{x, y});
  r.x1 = std::min(r.x1, x);
  r.y1 = std::min(r.y1, y);
  r.x2 = std::max(r.x2, x);
  r.y2 = std::max(r.y2, y);
  // The base box is reset to the current bounds after each point. GetObjPolylinePoints later
  // scales points from this base box to the object's rectangle.
  r.PolyBaseX1 = r.x1;
  r.PolyBaseY1 = r.y1;
  r.PolyBaseX2 = r.x2;
  r.PolyBaseY2 = r.y2;
}

void TQuorvexVect::SetObjPolylinePoints(int32_t hobj, std::span<const qx::TPoint> points) {
  TQXVObject& r = GetObjRecord(hobj);
  fHitIndexValid = false;
  // Swapping with an empty vector also frees the old capacity, not just the elements.
  std::vector<qx::TPoint>().swap(r.PolyPoints);
  r.PolyBaseX1 = r.PolyBaseY1 = r.PolyBaseX2 = r.PolyBaseY2 = 0;
  // With no points the bounding box would stay at its (1e6, 1e6, -1e6,
  // -1e6) start; the object keeps its rectangle instead.
  if (!points.empty()) {
    r.x1 = r.y1 = 1000000;
    r.x2 = r.y2 = -1000000;
    r.PolyPoints.reserve(points.size());
    for (const qx::TPoint& p : points) AddPolyLinePoint(hobj, p.X, p.Y);
  }
  // One Update after all the points, rather than a repaint per point.
  Update();
}

qx::TPoint TQuorvexVect::GetObjPolylinePoints(int32_t hobj, int32_t index) {
  const TQXVObject& r = GetObjRecord(hobj);
  if (index < 0 || index >= r.PolyPointsCount()) return qx::TPoint{-1, -1};
  const qx::TPoint p = r.PolyPoints[size_t(index)];
  // Maps the stored point from the base box into the current rectangle, so resizing the object
  // scales its points without rewriting them. For example, a base of 0..100, a rectangle of 0..200
  // and a stored x of 50 give 100. A zero-width base uses a scale of 1.
  const int64_t bw = int64_t(r.PolyBaseX2) - r.PolyBaseX1;
  const int64_t bh = int64_t(r.PolyBaseY2) - r.PolyBaseY1;
  const double sx = bw == 0 ? 1.0 : double(int64_t(r.x2) - r.x1) / double(bw);
  const double sy = bh == 0 ? 1.0 : double(int64_t(r.y2) - r.y1) / double(bh);
  return qx::TPoint{Saturate(qx::Round64(double(int64_t(p.X) - r.PolyBaseX1) * sx) + r.x1),
                    Saturate(qx::Round64(double(int64_t(p.Y) - r.PolyBaseY1) * sy) + r.y1)};
}

int32_t TQuorvexVect::GetObjPolylinePointsCount(int32_t hobj) { return GetObjRecord(hobj).PolyPointsCount(); }

void TQuorvexVect::SetObjAnglePoints(int32_t hobj, std::span<const qx::TPoint> points) {
  TQXVObject& r = GetObjRecord(hobj);
  fHitIndexValid = false;
  // The size is checked before anything is stored, so a wrong count leaves the stored points and
  // the rectangle unchanged.
  if (points.size() != 3) throw EQXException("Invalid Points array size");
  std::copy(points.begin(), points.end(), r.AnglePoints);
  const qx::TPoint apex = points[1];
  // Point 1 is the apex, and the box is symmetric around it. Its half sizes are the distances from
  // the apex to the larger x and the larger y of the two ends. For example, an apex at (100,100)
  // with ends (150,80) and (120,130) gives hw=50 and hh=30, so the box is 50,70,150,130.
  const int64_t hw = std::abs(int64_t(apex.X) - std::max(points[0].X, points[2].X));
  const int64_t hh = std::abs(int64_t(apex.Y) - std::max(points[0].Y, points[2].Y));
  r.x1 = Saturate(apex.X - hw);
  r.y1 = Saturate(apex.Y - hh);
  r.x2 = Saturate(apex.X + hw);
  r.y2 = Saturate(apex.Y + hh);
  Update();
}

qx::TPoint TQuorvexVect::GetObjAnglePoints(int32_t hobj, int32_t index) {
  const TQXVObject& r = GetObjRecord(hobj);
  // Unlike the polyline getter, which answers (-1,-1), an index outside 0..2 throws.
  if (index < 0 || index > 2) throw EQXException("Invalid object index");
  return r.AnglePoints[index];
}

void TQuorvexVect::SetObjFont(int32_t hobj, const TLogFont& font, TColor fontColor) {
  TQXVObject& r = GetObjRecord(hobj);
  r.LogFont = font;
  // The font colour is the pen colour, so this overwrites what SetObjPenColor stored.
  r.PenColor = fontColor;
  ObjChanged(hobj);
}

// ---------------------------------------------------------------------------
// Bitmaps

void TQuorvexVect::AttachBitmapByIndex(TQXVObject& rec, int32_t index) {
  const int32_t old = rec.BitmapIdx;
  // With sharing on, the object references the same slot; otherwise it gets a copy in a new slot.
  // The old slot is released only afterwards, so attaching the index the object already uses with
  // sharing on adds a reference and drops one, and the slot survives.
  if (index < 0 || !fBitmaps.Get(index)) {
    // A negative index, or one that names no bitmap (a free slot, past the
    // pool), leaves the object without one.
    rec.BitmapIdx = -1;
  } else if (fShareBitmaps) {
    fBitmaps.AddRef(index);
    rec.BitmapIdx = index;
  } else {
    rec.BitmapIdx = fBitmaps.AddCopy(*fBitmaps.Get(index));
  }
  fBitmaps.Release(old);
}

void TQuorvexVect::AttachBitmap(TQXVObject& rec, TQXBitmap* bitmap) {
  // The new slot is taken before the old one is released: `bitmap` may be
  // the object's own pool bitmap.
  const int32_t old = rec.BitmapIdx;
  if (!bitmap) rec.BitmapIdx = -1;
  else if (fShareBitmaps) rec.BitmapIdx = fBitmaps.AttachShared(*bitmap);
  else rec.BitmapIdx = fBitmaps.AddCopy(*bitmap);
  fBitmaps.Release(old);
}

// Answers null when the object has no bitmap.
TQXBitmap* TQuorvexVect::GetObjBitmap(int32_t hobj) { return fBitmaps.Get(GetObjRecord(hobj).BitmapIdx); }

void TQuorvexVect::SetObjBitmap(int32_t hobj, TQXBitmap* bitmap) {
  AttachBitmap(GetObjRecord(hobj), bitmap);
  ObjChanged(hobj);
}

TQXBitmap* TQuorvexVect::GetObjBitmapAlpha(int32_t hobj) {
  const int32_t idx = GetObjRecord(hobj).BitmapIdx;
  TQXBitmap* b = fBitmaps.Get(idx);
  if (!b) return nullptr;
  const bool had = b->HasAlphaChannel();
  TQXBitmap* a = b->GetAlphaChannel();
  // When the bitmap had no alpha channel before GetAlphaChannel, the slot is marked as changed,
  // since asking for the channel altered its content.
  if (!had) fBitmaps.ContentChanged(idx);
  return a;
}

int32_t TQuorvexVect::MakeObjBitmapUnique(int32_t hobj) {
  TQXVObject& r = GetObjRecord(hobj);
  if (!fBitmaps.Get(r.BitmapIdx)) return -1;
  // MakeUnique may move the object to a new slot; the index it returns is stored back into the
  // record.
  r.BitmapIdx = fBitmaps.MakeUnique(r.BitmapIdx);
  return r.BitmapIdx;
}

void TQuorvexVect::SetObjBitmapAlpha(int32_t hobj, TQXBitmap* alpha) {
  // The other users of a shared bitmap keep theirs unchanged.
  const int32_t idx = MakeObjBitmapUnique(hobj);
  if (idx < 0) return;
  TQXBitmap* b = fBitmaps.Get(idx);
  // The given alpha bitmap is assigned into a new channel bitmap that replaces the old one, and
  // the channel is then synced with the bitmap. A null alpha removes the channel instead.
  if (alpha) {
    auto channel = std::make_unique<TQXBitmap>();
    channel->AssignEx(*alpha, false);
    b->ReplaceAlphaChannel(std::move(channel));
    b->SyncAlphaChannel();
  } else {
    b->RemoveAlphaChannel();
  }
  fBitmaps.ContentChanged(idx);
  ObjChanged(hobj);
}

namespace {

// A stand-in for the system's stock icons: a disc in the icon's colour on a
// light face, with a cross for the error icon.
void DrawStockIcon(TQXBitmap& b, int32_t ico) {
  // The disc colour is chosen by the icon value; any value not matched here gets the blue disc.
  const int w = b.GetWidth(), h = b.GetHeight();
  TColor disc = RGBToColor(0, 120, 215);
  if (ico == TQuorvexVect::kIconError) disc = RGBToColor(220, 40, 40);
  else if (ico == TQuorvexVect::kIconWarning) disc = RGBToColor(250, 200, 0);
  else if (ico == TQuorvexVect::kIconApplication) disc = RGBToColor(128, 128, 128);
  const TRGB face = CreateRGB(240, 240, 240), fill = TColor2TRGB(disc), mark = CreateRGB(255, 255, 255);
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  const double radius = std::min(w, h) * 0.45;
  const double stroke = std::max(1.0, std::min(w, h) / 12.0);
  for (int y = 0; y < h; ++y) {
    TRGB* row = b.PPixels_qx24RGB(0, y);
    for (int x = 0; x < w; ++x) {
      const double dx = x - cx, dy = y - cy;
      TRGB px = face;
      if (dx * dx + dy * dy <= radius * radius) {
        px = fill;
        // Marks the pixels where |dx| and |dy| differ by at most the stroke, within half the
        // radius: the two diagonals of an X. For example, in a 32x32 icon the centre is at 15.5,
        // the radius is 14.4 and the stroke is about 2.67.
        const bool inCross = std::abs(std::abs(dx) - std::abs(dy)) <= stroke &&
                             std::abs(dx) <= radius * 0.5 && std::abs(dy) <= radius * 0.5;
        if (ico == TQuorvexVect::kIconError && inCross) px = mark;
      }
      row[x] = px;
    }
  }
}

}  // namespace

void TQuorvexVect::SetObjBitmapICO(int32_t hobj, int32_t ico, int32_t iwidth, int32_t iheight) {
  TQXVObject& r = GetObjRecord(hobj);
  TQXBitmap icon;
  // A non-positive size, or a failed allocation, leaves the object's bitmap as it was, but the
  // object is still repainted.
  if (iwidth > 0 && iheight > 0 && icon.Allocate(iwidth, iheight, qx24RGB)) {
    DrawStockIcon(icon, ico);
    AttachBitmap(r, &icon);
  }
  ObjChanged(hobj);
}

bool TQuorvexVect::SetObjBitmapFromFile(int32_t hobj, const std::string& fileName) {
  TQXVObject& r = GetObjRecord(hobj);
  // Loads into a local bitmap first, so any failure leaves the object's own bitmap untouched. On
  // success this attaches the bitmap without calling ObjChanged, unlike SetObjBitmap.
  TQXBitmap loaded;
  // The front end raises for a file it cannot open; here any failed load
  // answers false and the object keeps its bitmap.
  try {
    TQuorvexIO io(&loaded);
    if (!io.LoadFromFile(fileName) || io.GetAborting()) return false;
  } catch (const std::exception&) {
    return false;
  }
  AttachBitmap(r, &loaded);
  return true;
}

bool TQuorvexVect::SetObjBitmapFromStream(int32_t hobj, qx::TQXStream& stream, int32_t fileFormat) {
  TQXVObject& r = GetObjRecord(hobj);
  TQXBitmap loaded;
  try {
    TQuorvexIO io(&loaded);
    if (!io.LoadFromStream(stream, fileFormat) || io.GetAborting()) return false;
  } catch (const std::exception&) {
    return false;
  }
  AttachBitmap(r, &loaded);
  return true;
}

void TQuorvexVect::PackBitmaps() {
  // Pack compacts the pool and returns a map from old indexes to new ones. Every reference, the
  // template's and each listed object's, is renumbered through it, and an index past the end of
  // the map becomes -1.
  const std::vector<int32_t> map = fBitmaps.Pack();
  auto renumber = [&map](TQXVObject& r) {
    if (r.BitmapIdx >= 0) r.BitmapIdx = size_t(r.BitmapIdx) < map.size() ? map[size_t(r.BitmapIdx)] : -1;
  };
  renumber(fNewObj);
  for (int32_t h : fObj) renumber(fObjHeap[size_t(h)]);
}
