// The vocabulary of the view's mouse and keyboard handling: interaction sets,
// modifier locks, wheel parameters, zone cursors and the view's cursor
// identifiers. The handlers themselves are members of TQuorvexView
// (view/quorvex_view.h) and live in view/view_input.cpp.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/input_types.h"

using qx::TCursor;
using qx::TMouseButton;
using qx::TShiftState;

// A set of enumerators stored as bits (bit n = the enumerator of ordinal n).
template <typename E, typename Bits>
struct TQXEnumSet {
  Bits bits = 0;
  constexpr TQXEnumSet() = default;
  constexpr TQXEnumSet(std::initializer_list<E> items) {
    for (E e : items) bits |= Bit(e);
  }
  static constexpr TQXEnumSet FromBits(Bits b) {
    TQXEnumSet s;
    s.bits = b;
    return s;
  }
  static constexpr Bits Bit(E e) { return Bits(Bits(1) << unsigned(e)); }
  constexpr bool Has(E e) const { return (bits & Bit(e)) != 0; }
  constexpr bool Empty() const { return bits == 0; }
  constexpr TQXEnumSet& Include(E e) {
    bits |= Bit(e);
    return *this;
  }
  constexpr TQXEnumSet& Exclude(E e) {
    bits &= Bits(~Bit(e));
    return *this;
  }
  friend constexpr bool operator==(TQXEnumSet a, TQXEnumSet b) { return a.bits == b.bits; }
};

// The view's general interaction modes, in ordinal order. Of these the view
// itself implements the navigation ones (miZoom, miScroll, miMovingScroll);
// the others are hooks the handlers reserve for selection and tools.
enum TQXMouseInteractItems : uint8_t {
  miZoom,
  miScroll,
  miMovingScroll,
  miSelect,
  miSelectPolygon,
  miSelectCircle,
  miSelectZoom,
  miSelectMagicWand,
  miSelectLasso,
  miSelectChromaKey,
  miCropTool,
  miBrushTool,
  miCloneTool,
  miRotateTool,
  miColorFill,
  miAlphaFill,
  miMeasureLength,
  miMeasureRect,
  miMeasureEllipse,
  miMeasureAngle,
  miColorPicker,
};
using TQXMouseInteract = TQXEnumSet<TQXMouseInteractItems, uint32_t>;

// Layer editing modes (hooks only: this view has no layer editing by mouse).
enum TQXMouseInteractLayerItems : uint8_t {
  mlMoveLayers,
  mlResizeLayers,
  mlRotateLayers,
  mlCreateImageLayers,
  mlCreateShapeLayers,
  mlCreateLineLayers,
  mlCreatePolylineLayers,
  mlCreateAngleLayers,
  mlCreateTextLayers,
  mlClickCreateLineLayers,
  mlClickCreatePolylineLayers,
  mlDrawCreatePolylineLayers,
  mlClickCreateAngleLayers,
  mlEditLayerPoints,
};
using TQXMouseInteractLayers = TQXEnumSet<TQXMouseInteractLayerItems, uint32_t>;

// Modifier behaviours that apply as if the key were held.
enum TQXShiftLockItems : uint8_t {
  qxssCtrl_SubFromSel,
  qxssCtrl_InvertWheel,
  qxssCtrl_KeySizing,
  qxssCtrl_DelPoint,
  qxssShift_AddToSel,
  qxssShift_AddLyrSel,
  qxssShift_FastMove,
  qxssShift_RotateLock,
  qxssShift_LineLock,
  qxssShift_CircularCurve,
  qxssShift_MoveSnapping,
  qxssAlt_Curve,
  qxssAlt_MaintainAR,
};
using TQXShiftLock = TQXEnumSet<TQXShiftLockItems, uint16_t>;

enum TQXSelectionOptionItems : uint8_t {
  qxsoAnimated,
  qxsoSizeable,
  qxsoMoveable,
  qxsoCanScroll,
  qxsoAllowMoveByKeyboard,
  qxsoCircleSizeable,
};
using TQXSelectionOptions = TQXEnumSet<TQXSelectionOptionItems, uint16_t>;
constexpr TQXSelectionOptions kQXDefaultSelectionOptions{
    qxsoAnimated, qxsoSizeable, qxsoMoveable, qxsoCanScroll, qxsoAllowMoveByKeyboard, qxsoCircleSizeable};

enum TQXMouseWheelParamsAction : uint8_t { qxmwNone, qxmwVScroll, qxmwZoom, qxmwNavigate, qxmwZoomView };
enum TQXMouseWheelParamsVariation : uint8_t { qxmwAbsolute, qxmwPercentage };
enum TQXMouseWheelParamsZoomPosition : uint8_t { qxmwCenter, qxmwMouse };

// What one wheel step does. Assigning copies all five fields.
struct TQXMouseWheelParams {
  bool InvertDirection = false;
  TQXMouseWheelParamsAction Action = qxmwZoom;
  TQXMouseWheelParamsVariation Variation = qxmwPercentage;
  int Value = 8;
  TQXMouseWheelParamsZoomPosition ZoomPosition = qxmwCenter;

  TQXMouseWheelParams() = default;
  explicit TQXMouseWheelParams(TQXMouseWheelParamsAction action) : Action(action) {}
  friend bool operator==(const TQXMouseWheelParams&, const TQXMouseWheelParams&) = default;
};

// A shape drawn around the pointer in place of the system cursor.
enum TQXCursorShape : uint8_t { qxcsDefault, qxcsCircle, qxcsRectangle, qxcsRoundRect };

// The view's cursor identifiers (registered from resources/cursors by the
// windowed control; see platform/cursors.h).
constexpr TCursor crQXZoomOut = 1778;       // "ZOOMMENO"
constexpr TCursor crQXZoomIn = 1779;        // "ZOOMPIU"
constexpr TCursor crQXHand = 1782;          // "MANO", miScroll drag
constexpr TCursor crQXCross = 1785;         // "CROCE3", the default Cursor
constexpr TCursor crQXMoveNWSE = 1786;      // "MOVE2"
constexpr TCursor crQXMoveNS = 1787;        // "MOVEY"
constexpr TCursor crQXMoveNESW = 1788;      // "MOVE1"
constexpr TCursor crQXMoveWE = 1789;        // "MOVEX"
constexpr TCursor crQXMoveAll = 1790;       // "MOVE"
constexpr TCursor crQXCrossPlus = 1791;     // "CROCE3+"
constexpr TCursor crQXCrossMinus = 1792;    // "CROCE3-"
constexpr TCursor crQXThickCross = 1793;    // "CROCE2"
constexpr TCursor crQXThickCrossPlus = 1794;  // "CROCE2+"

// Options of the view's layer handling; only the keyboard shortcuts are
// consulted by the input handlers.
enum TQXLayerOptionItems : uint8_t { loKeyboardShortcuts, loAutoUndoChangesByCode };
using TQXLayerOptions = TQXEnumSet<TQXLayerOptionItems, uint16_t>;
constexpr TQXLayerOptions kQXDefaultLayerOptions{loKeyboardShortcuts};

// The timer that repeats the auto-scroll step while the pointer stays past
// the image area with a button held.
constexpr int kQXAutoScrollTimerId = 2;
constexpr int kQXAutoScrollInterval = 20;

// One wheel notch, in the platform's wheel units.
constexpr int kQXWheelDelta = 120;
