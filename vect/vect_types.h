// Value types of the vector layer: the one-byte enumerations that object
// records carry (their ordinals are stored in object streams, never reorder
// them), the style set, the soft shadow settings and the raw character
// format record of memo text.
#pragma once

#include <array>
#include <cstdint>

#include "core/geometry.h"
#include "platform/canvas.h"
#include "bitmap/pixel_types.h"
#include "view/layer_types.h"  // TQXAlignment, TQXVSoftShadow
#include "view/quorvex_view.h"  // TQXUnits
#include "view/render.h"        // TQXRenderOperation

using qx::TBrushStyle;
using qx::TPenStyle;

enum TQXVObjectKind : uint8_t {
  qxkNONE = 0,
  qxkLINE = 1,
  qxkBOX = 2,
  qxkELLIPSE = 3,
  qxkARC = 4,
  qxkBITMAP = 5,
  qxkTEXT = 6,
  qxkRULER = 7,
  qxkPOLYLINE = 8,
  qxkANGLE = 9,
  qxkMEMO = 10,
  qxkLINELABEL = 11,
  qxkEXTENDED = 12,
};
constexpr int kQXVObjectKindCount = 13;

enum TQXVArrowShape : uint8_t { qxsNone = 0, qxsInArrow = 1, qxsOutArrow = 2 };
enum TQXLabelPos : uint8_t { qxlBegin = 0, qxlEnd = 1 };
enum TQXLabelBorder : uint8_t { qxlNone = 0, qxlRectangle = 1, qxlRoundRect = 2, qxlEllipse = 3 };
enum TQXFontQuality : uint8_t {
  qxfqAntialiased = 0,
  qxfqClearType = 1,
  qxfqClearTypeNatural = 2,
  qxfqDefault = 3,
  qxfqDraft = 4,
  qxfqNonAntialiased = 5,
  qxfqProof = 6,
};
enum TQXVRulerType : uint8_t { qxrtRuler = 0, qxrtQuoteBegin = 1, qxrtQuoteCenter = 2, qxrtQuoteEnd = 3 };


// Object style, a set held in one byte. Unknown bits are kept.
using TQXVStyle = uint8_t;
constexpr TQXVStyle qxvsSelectable = 1 << 0;
constexpr TQXVStyle qxvsMoveable = 1 << 1;
constexpr TQXVStyle qxvsSizeable = 1 << 2;
constexpr TQXVStyle qxvsVisible = 1 << 3;
constexpr TQXVStyle qxvsHideGrips = 1 << 4;
constexpr TQXVStyle kQXVDefaultStyle = qxvsSelectable | qxvsMoveable | qxvsSizeable | qxvsVisible;

// Font styles as reported and set through ObjFontStyles.
using TFontStyles = uint8_t;
constexpr TFontStyles fsBold = 1 << 0;
constexpr TFontStyles fsItalic = 1 << 1;
constexpr TFontStyles fsUnderline = 1 << 2;
constexpr TFontStyles fsStrikeOut = 1 << 3;

// What the mouse does over the layer: a set of TQXMouseInteractVtItems
// (bit n = ordinal n).
enum TQXMouseInteractVtItems : uint8_t {
  miArea = 0,
  miLineLen = 1,
  miPutLine = 2,
  miPutBox = 3,
  miPutEllipse = 4,
  miPutBitmap = 5,
  miPutText = 6,
  miObjectSelect = 7,
  miDragLen = 8,
  miPutRuler = 9,
  miPutPolyLine = 10,
  miPutAngle = 11,
  miPutMemo = 12,
  miPutLineLabel = 13,
  miEditPolyline = 14,
  miUnStampMode = 15,
  miPutExtendedObject = 16,
};
using TQXMouseInteractVt = uint32_t;
constexpr TQXMouseInteractVt QXMouseInteract(TQXMouseInteractVtItems item) {
  return TQXMouseInteractVt(1) << item;
}

enum TQXPolylineEndingMode : uint8_t { qxemDoubleClick = 0, qxemManual = 1, qxemMouseUp = 2 };
enum TQXPolylineClosingMode : uint8_t { qxcmManual = 0, qxcmOnNearFinish = 1, qxcmAlways = 2 };
enum TQXVGripping : uint8_t {
  qxgrNone, qxgrTopLeft, qxgrBottomRight, qxgrTranslation, qxgrTopRight, qxgrBottomLeft,
  qxgrLeft, qxgrRight, qxgrUpper, qxgrBottom, qxgrAngle0, qxgrAngle1, qxgrAngle2,
};
enum TQXGripShape : uint8_t { qxgsBox = 0, qxgsCircle = 1 };
enum TQXVUndoMode : uint8_t { qxumSeparated = 0, qxumShared = 1 };

// A position of text laid on a curve.
struct TQXDPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const TQXDPoint&, const TQXDPoint&) = default;
};

// One character format record of memo text, kept as its 280 stored bytes,
// which travel unchanged with the object (copies, persistence). Its typed
// form, with the conversion both ways, is TQXCharInfo (vect/char_info.h).
struct TQXCharInfoBytes {
  static constexpr size_t kSize = 280;
  std::array<uint8_t, kSize> Bytes{};
  friend bool operator==(const TQXCharInfoBytes&, const TQXCharInfoBytes&) = default;
};
