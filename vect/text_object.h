// The geometry of text objects: where a one-line text goes in its box at any
// angle and alignment, the curves a text can be laid along, and the walk
// that places its characters on such a curve. Pure functions, so each rule
// can be checked on its own; the layer's drawing (text_render.cpp) feeds
// them the measured text.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vect/vect_types.h"

// Curves SetObjTextCurveShape lays a text along.
enum TQXCurve : uint8_t { qxcNone = 0, qxcEllipse = 1, qxcCosine = 2, qxcVertical = 3, qxcHorizontal = 4, qxcArc = 5 };

// Sine and cosine of an escapement in tenths of a degree; exact (0 or +-1)
// at multiples of 90 degrees.
void QXEscapementSinCos(int32_t escapement, double& s, double& c);

// Where a text of cx x cy pixels, rotated counter-clockwise by `escapement`
// about its top-left corner, goes in the box from (x1, y1) to (x2, y2):
// the box's right and bottom (with autoSize, those of the rotated text's
// bounding box from (x1, y1)), and the offsets h, v of the text's corner
// from (x1, y1). Left and right alignment keep the text's extreme point on
// the box's edge, whichever quadrant the angle is in, and give way inward by
// penInset pixels (the outline); centre and justify centre it. Angles
// outside 0 .. 359.9 degrees leave left and right text at the box's edge.
// With maintainAlignment a left-aligned text upside down (180 degrees)
// goes to the right edge instead.
struct TQXTextBoxPlacement {
  int32_t right = 0, bottom = 0;
  int32_t h = 0, v = 0;
};
TQXTextBoxPlacement QXTextBoxPlacement(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t cx, int32_t cy,
                                       int32_t escapement, TQXAlignment align, bool autoSize, bool maintainAlignment,
                                       int32_t penInset);

// The points of a curve shape, in units of the box (0 .. 1 across), for a
// phase in degrees; forward reverses the direction of the closed shapes and
// the arc, and swaps the ends of the straight ones.
std::vector<TQXDPoint> QXCurveShapePoints(TQXCurve shape, int32_t phase, bool forward);

// The characters of a text laid along a polyline (output pixels): character
// k sits at arc length k * spacing and faces the point `spacing` further on;
// it is placed only while that point is still on the curve. At most `count`
// characters; none when spacing is 0 or less.
struct TQXCurveGlyph {
  double x = 0, y = 0;    // where the character sits
  double dx = 0, dy = 0;  // towards the point `spacing` further on
};
std::vector<TQXCurveGlyph> QXWalkCurve(std::span<const TQXDPoint> curve, double spacing, size_t count);

// Whether a text needs the platform's shaping to come out right: marks
// that combine with the character before them, scripts whose letters join
// or reorder, direction marks, joiners, variation selectors and characters
// beyond the basic plane. Other text is drawn glyph by glyph at whole-pixel
// advances.
bool QXTextNeedsShaping(std::u16string_view text);

// The escapement of a character on a curve facing (dx, dy) (screen
// coordinates, y down), in tenths of a degree: 2700 straight down, 900
// straight up, else the direction rounded to whole tenths.
int32_t QXCurveCharAngle(double dx, double dy);
