// Measures of the vector layer: units from the image's resolution, the value
// text of rulers, angles and the measure hint, and the geometry the measuring
// objects are built on (lengths, angle, polygon area and centroid).
//
// Units. A measure in a physical unit is bitmap pixels times a coefficient per
// axis: unitsPerInch(unit) / dpi * scale. Pixels (and a resolution that is 0,
// i.e. unknown) measure in pixels times the scale.
//
// The length rule. Every length the layer reports (rulers, drag lengths,
// object diagonals, polylines) is the distance between the centres of the two
// end pixels: sqrt((|x2 - x1| * coefX)^2 + (|y2 - y1| * coefY)^2). It depends
// only on where the ends are, never on which end came first, and two ends on
// the same pixel measure 0. A ruler drawn from pixel 0 to pixel 100 is 100
// pixels long.
//
// Everything here is pure computation on numbers: no layer, no canvas.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/logfont.h"
#include "vect/measure_geometry.h"
#include "vect/vect_types.h"

class TQuorvexVect;
struct TQXVObject;
namespace qx {
class TQXCanvas;
}

// What a measured value is, for whoever rewrites its text.
enum TQXVValType : uint8_t { qxvtArea = 0, qxvtLength = 1 };

// May change the hint text before it is shown.
using TQXVMeasureHintEvent = std::function<void(TQuorvexVect* sender, std::u16string& text, double value)>;
// May change the text of a hint or a ruler's quote.
using TQXOnPresentMeasure =
    std::function<void(TQuorvexVect* sender, std::u16string& text, double value, TQXVValType valType)>;

// Units of a unit coefficient pair: units per bitmap pixel on each axis.
struct TQXUnitCoefficients {
  double X = 1.0;
  double Y = 1.0;
  friend bool operator==(const TQXUnitCoefficients&, const TQXUnitCoefficients&) = default;
};

// The coefficients of `unit` for an image of dpiX x dpiY, times `scale`. A
// resolution of 0 or less is unknown: the coefficients are those of pixels.
// A value outside TQXUnits raises EQXException("Invalid TQXUnit").
TQXUnitCoefficients QXUnitCoefficients(TQXUnits unit, int32_t dpiX, int32_t dpiY, double scale);

// The unit's name from the process-wide MeasureUnits ("pixels", "mm", ...);
// raises "Invalid TQXUnit" outside TQXUnits.
std::u16string QXUnitName(TQXUnits unit);

// A scale the layer accepts: finite and greater than 0.
inline bool QXValidScaleFactor(double scale) { return std::isfinite(scale) && scale > 0; }


// The value text of measures: fixed notation with `digits` decimals (0..18),
// rounded to no more than `precision` significant digits (1..18); a value
// with more whole digits than `precision` is written in scientific notation.
// `separator` is the decimal separator; "NAN", "INF" and "-INF" for the
// values that are not numbers.
std::u16string QXFormatFixed(double value, int32_t precision, int32_t digits, char16_t separator = u'.');

// The decimal separator of the running program's locale.
char16_t QXDecimalSeparator();

// The turn p0 -> p1 -> p2 by the sign of the cross product of p1 - p0 and
// p2 - p0: +1 or -1, and for collinear points -1 when p1 lies on the other
// side of p0 than p2, +1 when p2 lies farther than p1, else 0.
int32_t QXCounterClockwise(qx::TPoint p0, qx::TPoint p1, qx::TPoint p2);

// The angle at apex p1 between the legs to p0 and to p2, in degrees from 0
// to 360: the angle between the legs, or 360 minus it when the turn
// p0 -> p1 -> p2 is -1. Legs along the same ray give 0 (not 360), and a leg
// of length 0 has no direction: the angle is 0.
double QXAngleDegrees(qx::TPoint p0, qx::TPoint p1, qx::TPoint p2);

// Sum of the lengths of the segments between consecutive points (no closing
// segment), each by the length rule.
double QXPolylineLength(std::span<const TQXDPoint> pts, double coefX, double coefY);
// Area of the polygon through the points, closed back to the first, by the
// shoelace formula, in square pixels (a self-crossing outline counts its
// parts with their signs, as the formula does); 0 for fewer than 3 points.
double QXPolygonArea(std::span<const TQXDPoint> pts);
// Centroid of that polygon, in pixels; false (and out untouched) when its
// signed area is 0.
bool QXPolygonCentroid(std::span<const TQXDPoint> pts, TQXDPoint& out);

// The font size (em pixels) of a ruler's quote `text` in font lf at vertical
// zoom zy along a line lineLength output pixels long: |lfHeight| x zy
// (truncated), or, when that is below 8, the largest size from 8 down to 2
// at which the text is no wider than the line (2 when none fits). Measures
// with the canvas, whose font it leaves changed.
int32_t QXQuoteFontSize(qx::TQXCanvas& canvas, TLogFont lf, std::u16string_view text, double zy, double lineLength);

// The unit a ruler measures in: its RulerUnit, or pixels for a value
// outside TQXUnits (a damaged file's), so that drawing never raises.
TQXUnits QXRulerUnit(const TQXVObject& rec);

// The vertices of a polyline object mapped from its base rectangle onto its
// current rectangle as real numbers (no rounding); empty for other kinds.
std::vector<TQXDPoint> QXPolylineRealVertices(const TQXVObject& rec);

// State of the floating measure hint (client pixels) and of the ruler
// preview shown while a ruler is dragged out.
struct TQXVMeasureState {
  TQXUnitCoefficients fCoef;     // of MUnit, scale included
  bool fShowHint = false;
  int32_t fHintX = 0, fHintY = 0;  // last hint position
  double fLastHintValue = 0;
  std::u16string fHintText;      // as last shown
  qx::TRect fHintBox{};          // on the window (half-open); empty when nothing is shown
  // The ruler being dragged out: client ends, and what its drawing covers.
  bool fPreview = false;
  qx::TPoint fPreviewA, fPreviewB;
  qx::TRect fPreviewBounds{};
};
