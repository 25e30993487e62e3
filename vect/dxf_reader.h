// DXF drawings (the text form): the LINE, CIRCLE and ARC entities of the
// ENTITIES section and the $EXTMIN/$EXTMAX header extents, and how they are
// placed on an image of a given size.
//
// No Qt and no layer here, so qxtool and the fuzz target read drawings the
// same way the vector layer does. Every drawing is untrusted input:
//   - lines may end in LF or CR LF (the CR is dropped), a line longer than
//     kQXDXFMaxLine fails the read, a NUL byte or the binary form's sentinel
//     fails it too (nothing would be understood, and "nothing imported" must
//     not read as success);
//   - numbers are parsed without the process locale (worker threads share
//     it), after trimming blanks; "1,5", "inf", "nan" and values out of the
//     double range fail the read;
//   - an entity's group codes are read up to the next code 0 only, so an
//     entity missing a code never swallows the entities after it; such an
//     entity is left out (counted in Incomplete), never given made-up
//     coordinates;
//   - reading stops at the EOF marker: whatever some writers leave after it
//     is not read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kQXDXFMaxLine = 65536;
// A drawing file larger than this is refused before it is read.
constexpr uint64_t kQXDXFMaxFileSize = uint64_t(1) << 30;

enum class TQXDXFEntityKind : uint8_t { Line, Circle, Arc };

// One entity as the drawing gives it, in drawing units. A line uses
// (X1, Y1)-(X2, Y2); a circle and an arc their centre (X1, Y1) and Radius; an
// arc its angles in degrees, counter-clockwise from the X axis.
struct TQXDXFEntity {
  TQXDXFEntityKind Kind = TQXDXFEntityKind::Line;
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  double Radius = 0;
  double StartAngle = 0, EndAngle = 0;
};

struct TQXDXFDrawing {
  // The header extents; a variable the header lacks keeps these values.
  bool HasExtMin = false, HasExtMax = false;
  double ExtMinX = 0, ExtMinY = 0, ExtMaxX = 1000, ExtMaxY = 1000;
  std::vector<TQXDXFEntity> Entities;  // in file order
  // LINE, CIRCLE and ARC entities left out because a group code they need
  // was missing.
  int64_t Incomplete = 0;
};

// Reads a drawing held in memory. False, with the reason (naming the line),
// when it is not a text drawing or a value it needs is not a number; the
// drawing then holds the extents and the whole entities read before the
// failing line (nothing for a file that is not a text drawing at all).
bool QXReadDXF(std::string_view text, TQXDXFDrawing& drawing, std::string& reason);
// The same for a file (its name in UTF-8).
bool QXReadDXFFile(const std::string& fileName, TQXDXFDrawing& drawing, std::string& reason);

// ---------------------------------------------------------------------------
// Placement on an image of W x H pixels: the drawing scaled to fit, its
// extents' top-left corner (minX, maxY) on pixel (0, 0), Y pointing down.
//
//   scale = min(H / (maxY - minY + 1), W / (maxX - minX + 1))
//   bx = trunc((X - minX) * scale)
//   by = trunc((maxY - minY) * scale) - trunc((Y - minY) * scale)
//
// The extents are the header's when they are finite with max >= min on both
// axes (a header without them gives (0, 0)-(1000, 1000)); otherwise -- the
// "never computed" 1e20/-1e20 or zero-area box that many drawings carry, or
// a max below the min -- the entities' own bounds (circles and arcs whole), so that the
// drawing still fits instead of collapsing to a point. Every result is
// clamped into int32 (NaN to 0), never cast out of range.
struct TQXDXFPlacement {
  double MinX = 0, MinY = 0, MaxX = 1000, MaxY = 1000;
  double Scale = 1;
  int64_t OffY = 0;  // H - trunc((maxY - minY) * scale)
  int32_t Height = 0;
  bool FromEntities = false;  // the header's extents were not usable

  int32_t X(double dx) const;   // dx: a drawing X minus MinX
  int32_t Y(double dy) const;   // dy: a drawing Y minus MinY
};

TQXDXFPlacement QXDXFPlace(const TQXDXFDrawing& drawing, int32_t width, int32_t height);

// An entity placed: a line's end points, or the corners of the circle's
// bounding rectangle (in the order the layer stores them before its add step
// sorts them); an arc's angles in radians, mirrored for the downward Y axis
// (a = 2 pi - degrees * pi / 180).
struct TQXDXFShape {
  TQXDXFEntityKind Kind = TQXDXFEntityKind::Line;
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  double a1 = 0, a2 = 0;
};

TQXDXFShape QXDXFShape(const TQXDXFEntity& e, const TQXDXFPlacement& p);
