// TQXVObject: the record of one vector object, and the record of the
// template for new objects.
//
// The scalar fields sit in TQXVObjectFields, a plain copyable struct, so the
// add step can copy them in one assignment; what the record owns (texts,
// font, points, formats, shadow, plug-in) sits in TQXVObject itself and is
// copied only where the add step says so.
//
// UserData keeps the caller's pointer-and-length protocol: the block comes
// from malloc and the layer frees it (with free) when the object goes away
// if and only if UserDataLength is non-zero.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/logfont.h"
#include "vect/vect_types.h"

class TQXExtendedObject;

struct TQXVObjectFields {
  // The rectangle in bitmap pixels, corners inclusive; start and end of the
  // line kinds.
  int32_t x1 = 0, y1 = 0, x2 = 63, y2 = 63;
  TQXVObjectKind Kind = qxkNONE;
  int32_t Transparency = 255;  // 0 invisible .. 255 opaque
  void* UserData = nullptr;
  int32_t UserDataLength = 0;
  bool AspectRatio = false;
  TQXRenderOperation BlendOperation = qxlNormal;
  int32_t Layer = 0;
  TQXVArrowShape BeginShape = qxsNone, EndShape = qxsNone;
  int32_t ShapeWidth = 10, ShapeHeight = 20;
  TColor LabelBrushColor = 0xFFFFFF;
  TBrushStyle LabelBrushStyle = TBrushStyle::bsSolid;
  TQXLabelPos LabelPosition = qxlEnd;
  TQXLabelBorder LabelBorder = qxlRectangle;
  qx::TRect DrawnLabelBox{};  // runtime only
  TColor PenColor = 0xFFFFFF;  // also the text colour
  TPenStyle PenStyle = TPenStyle::psSolid;
  int32_t PenWidth = 1;
  TColor BrushColor = 0xFFFFFF;
  TBrushStyle BrushStyle = TBrushStyle::bsClear;
  bool BoxHighlight = false;
  double a1 = 0.0, a2 = 6.283185307179586;  // arc angles, radians
  int32_t BitmapIdx = -1;  // pool slot, -1 = none
  bool BitmapBorder = false;
  TQXFontQuality FontQuality = qxfqAntialiased;
  TQXAlignment TextAlign = qxjLeft;
  bool TextAutoSize = false;
  bool FontLocked = true;
  int32_t CurvedCharRot = -10;  // tenths of a degree
  bool CurvedStretch = true;
  bool TextEditable = true;
  bool MaintainTextAlignmentOnRotate = false;
  int32_t LineSpace = 0;
  TColor MemoBorderColor = 0xFFFFFF;
  TPenStyle MemoBorderStyle = TPenStyle::psSolid;
  int32_t MemoFixedHeight = 0;
  bool MemoHasBitmap = false;
  double MemoMarginLeft = 0, MemoMarginTop = 0, MemoMarginRight = 0, MemoMarginBottom = 0;
  TBrushStyle MemoCharsBrushStyle = TBrushStyle::bsSolid;
  int32_t ID = 0;
  TQXVStyle Style = kQXVDefaultStyle;
  TQXUnits RulerUnit = qxuPixels;
  TQXVRulerType RulerType = qxrtQuoteCenter;
  // The rectangle PolyPoints are relative to.
  int32_t PolyBaseX1 = 0, PolyBaseY1 = 0, PolyBaseX2 = 0, PolyBaseY2 = 0;
  bool PolyClosed = false;
  qx::TPoint AnglePoints[3] = {{0, 0}, {50, 0}, {50, 50}};  // the middle one is the apex
  int32_t lx1 = 0, ly1 = 0, lx2 = 0, ly2 = 0;  // runtime only
  qx::TRect plim{};                           // runtime only
  int32_t pwidth = 0;                         // runtime only
  int32_t GroupIndex = 0;                     // 0 = no group
};

struct TQXVObject : TQXVObjectFields {
  TQXVObject();
  ~TQXVObject();
  TQXVObject(TQXVObject&&) noexcept;
  TQXVObject& operator=(TQXVObject&&) noexcept;
  // Copies go through the layer's add step, which decides what is shared.
  TQXVObject(const TQXVObject&) = delete;
  TQXVObject& operator=(const TQXVObject&) = delete;

  std::optional<std::u16string> Text;     // text, line-label, memo and plug-in text
  std::optional<TLogFont> LogFont;        // font of the text kinds, ruler and angle
  std::vector<TQXDPoint> CurvedPos;       // text laid on a curve
  std::vector<int32_t> TextFormatRef;     // memo: per character, its format index
  std::vector<TQXCharInfoBytes> TextFormat;  // memo character formats
  std::optional<std::string> Name;        // 8-bit; every stored object has one
  std::vector<qx::TPoint> PolyPoints;     // polyline vertices, relative to PolyBase
  std::vector<qx::TPoint> DrawnPoints;    // runtime only: vertices as last drawn
  TQXVSoftShadow softShadow;             // every object owns its own
  std::unique_ptr<TQXExtendedObject> extendedObject;

  int32_t CurvedLen() const { return int32_t(CurvedPos.size()); }
  int32_t PolyPointsCount() const { return int32_t(PolyPoints.size()); }
  int32_t PolyPointsAllocated() const { return int32_t(PolyPoints.capacity()); }
};
