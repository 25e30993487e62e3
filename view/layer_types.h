// Value types shared by view layers and vector objects: alignment, soft
// shadow settings, and the one-byte enumerations a layer record carries
// (their ordinals are stored in layers streams: never reorder them).
#pragma once

#include <cstdint>

#include "bitmap/pixel_types.h"

enum TQXAlignment : uint8_t { qxjLeft = 0, qxjRight = 1, qxjCenter = 2, qxjJustify = 3 };

// Soft shadow settings, shared by objects and view layers.
class TQXVSoftShadow {
 public:
  bool Enabled = false;
  double Radius = 3.0;
  int32_t OffsetX = 3;
  int32_t OffsetY = 3;
  int32_t Intensity = 100;
  TRGB ShadowColor{0, 0, 0};

  void Assign(const TQXVSoftShadow& source) { *this = source; }
  friend bool operator==(const TQXVSoftShadow& a, const TQXVSoftShadow& b) {
    return a.Enabled == b.Enabled && a.Radius == b.Radius && a.OffsetX == b.OffsetX &&
           a.OffsetY == b.OffsetY && a.Intensity == b.Intensity && a.ShadowColor == b.ShadowColor;
  }
};

// Measurement units; the ordinals are stored in files.
enum TQXUnits : uint8_t {
  qxuPixels = 0,
  qxuInches = 1,
  qxuKM = 2,
  qxuMeters = 3,
  qxuCentimeters = 4,
  qxuMillimeters = 5,
  qxuMicrons = 6,
  qxuNanometers = 7,
  qxuFeet = 8,
  qxuYards = 9,
  qxuMiles = 10,
};

enum TQXLayerKind : uint8_t {
  qxlkImage = 0,
  qxlkShape = 1,
  qxlkLine = 2,
  qxlkPolyline = 3,
  qxlkText = 4,
  qxlkAngle = 5,
};
constexpr int kQXLayerKindCount = 6;

enum TQXLayerGradient : uint8_t {
  grdHorizontal,
  grdVertical,
  grdHorzCenter,
  grdVertCenter,
  grdDiagonal,
  grdDiagonal2,
  grdDiagCentered,
  grdDiagCentered2,
  grdNone,
};

// Shapes of shape layers, label and text borders.
enum TQXShape : uint8_t {
  qxsEllipse, qxsHalfEllipse, qxsQuarterEllipse, qxsEllipseSegment, qxsRectangle, qxsRoundRect,
  qxsTriangle, qxsCorner, qxsDiamond, qxsPentagon, qxsHexagon, qxsHeptagon, qxsOctagon,
  qxsCustomShape, qxsStar5, qxsStar6, qxsCustomStar, qxsArrowLeft, qxsArrowRight, qxsArrowUp,
  qxsArrowDown, qxsArrowLeftRight, qxsArrowUpDown, qxsArrowNW, qxsArrowNE, qxsArrowSW, qxsArrowSE,
  qxsFatArrowLeft, qxsFatArrowRight, qxsFatArrowUp, qxsFatArrowDown, qxsShootingArrowNW,
  qxsShootingArrowNE, qxsShootingArrowSW, qxsShootingArrowSE, qxsLightningLeft, qxsLightningRight,
  qxsExplosion, qxsCustomExplosion, qxsCross, qxsHeart, qxsDoubleHeart, qxsCloud, qxsMoon,
  qxsSpeechBubbleLeftInShort, qxsSpeechBubbleLeftOutShort, qxsSpeechBubbleRightInShort,
  qxsSpeechBubbleRightOutShort, qxsSpeechBubbleLeftInLong, qxsSpeechBubbleLeftOutLong,
  qxsSpeechBubbleRightInLong, qxsSpeechBubbleRightOutLong, qxsThoughtBubbleLeft,
  qxsThoughtBubbleRight, qxsShield, qxsBadge, qxsNamePlate, qxsFrame, qxsNarrowFrame, qxsFatFrame,
  qxsCircularFrame, qxsPinLeft, qxsPinRight, qxsMarker, qxsRainDrop, qxsBanner, qxsFemale, qxsMale,
  qxsMusic, qxsPower, qxsSmile, qxsRainbow, qxsCandy, qxsSun, qxsBrooch, qxsCog, qxsCog2,
  qxsCustomCog, qxsAsterisk, qxsCustomAsterisk, qxsClover, qxsFlower, qxsFlower2, qxsCustomFlower,
  qxsRadiance, qxsCustomRadiance, qxsCustomRadiance2, qxsSplat, qxsCrown, qxsEnvelope,
  qxsHandPointLeft, qxsHandPointRight, qxsTagLeft, qxsTagRight, qxsTagUp, qxsTagDown, qxsTag2Left,
  qxsTag2Right, qxsTag2Up, qxsTag2Down,
};
// Stored shapes take 101 ordinals; the last one (100) has no name of its own
// and is kept as read.
constexpr int kQXShapeCount = 101;
static_assert(qxsTag2Down == kQXShapeCount - 2);

enum TQXLineLabelPos : uint8_t {
  qxlpHide, qxlpAtStart, qxlpAtEnd, qxlpAbove, qxlpBelow, qxlpAutoAbove, qxlpAutoBelow,
};
enum TQXLineEndShape : uint8_t {
  qxesNone, qxesArrow, qxesCircle, qxesDiamond, qxesArrow2, qxesReverseArrow, qxesBar, qxesDot,
};
enum TQXTextOverflow : uint8_t { qxoTruncate, qxoShrink, qxoHide };
enum TQXLayout : uint8_t { qxlTop, qxlBottom, qxlCenter };
enum TQXAngleMode : uint8_t { qxaNormal, qxaInverted, qxaSmallOnly, qxaLargeOnly };
enum TQXMagnifyStyle : uint8_t { qxmRectangle, qxmEllipse };
enum TQXMagnifySource : uint8_t { qxmBackgroundLayer, qxmCanvas };

// Magnification of an image layer (stored as a 24-byte record).
struct TQXLayerMagnification {
  bool Enabled = false;
  double Rate = 2.0;
  TQXMagnifyStyle Style = qxmRectangle;
  TQXMagnifySource Source = qxmBackgroundLayer;
  friend bool operator==(const TQXLayerMagnification&, const TQXLayerMagnification&) = default;
};

// Where a layer was last drawn: destination and source rectangles.
struct TQXDrawingInfo {
  int32_t XDst = 0, YDst = 0, WidthDst = 0, HeightDst = 0;
  int32_t XSrc = 0, YSrc = 0, WidthSrc = 0, HeightSrc = 0;
  friend bool operator==(const TQXDrawingInfo&, const TQXDrawingInfo&) = default;
};
