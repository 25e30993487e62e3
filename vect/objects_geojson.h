// The objects of a stream as a GeoJSON FeatureCollection, and a
// FeatureCollection back into objects: what qxtool objects --geojson and
// --set-from run on. Qt-free, on the stored records.
//
// Coordinates are image pixels with no coordinate reference system: x to
// the right, y down, pixel (i, j) covering the square from (i, j) to
// (i + 1, j + 1), so an object's point on pixel (i, j) is (i + 0.5, j + 0.5),
// the pixel's centre, where the program draws it. Lines, rulers and line
// labels are LineStrings; boxes are Polygons through the corner pixels;
// ellipses Polygons whose vertices lie on the ellipse through those corners
// and whose edges stay within a quarter pixel of it; polylines LineStrings,
// or Polygons when closed (a closed outline that is not a simple ring stays
// a closed LineString, as a Polygon would be invalid); angles LineStrings
// through their three vertices; arcs LineStrings along the arc; texts and
// memos Points at their top-left corner. Every exterior ring follows the
// right-hand rule in these coordinates. Properties carry the kind, colours,
// pen and brush, name, the two texts of the demo's user-data record (any
// other block as hex), the text, the measures in pixels ("length",
// "area", as the layer measures them) and "record": the whole stored object
// in base64, so that what GeoJSON has no words for (fonts, memo formats,
// shadows, ruler settings) comes back too. Geometry and the explicit
// properties win over the record, so features edited in another tool come
// back edited.
//
// What cannot be carried -- an image or plug-in object, a MultiPolygon or
// other multi-part geometry, holes, a text that the 8-bit fields cannot
// hold, an unknown property -- is named in a line of its own with the
// object or feature and the reason; the rest is converted all the same.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vect/objects_stream.h"

// "#rrggbb" (as GeoJSON properties and qxtool options write colours) in the
// stored colour order; false for any other text.
bool QXColourFromHex(const std::string& text, int32_t& colour);

// The FeatureCollection of `content` as JSON text. `notCarried` receives one
// line per object left out or carried only in part ("object 3 (image): ...").
std::string QXObjectsToGeoJSON(const TQXVStreamContent& content, const std::string& file, int page,
                               std::vector<std::string>& notCarried);

// The objects of a FeatureCollection. False, with `reason`, when the text is
// no FeatureCollection at all; otherwise every feature that could not be
// carried (or only in part) gets a line in `notCarried` ("feature 2: ...").
// `content.ScaleFactor` is taken from the collection when it carries one.
bool QXObjectsFromGeoJSON(std::string_view text, TQXVStreamContent& content, std::vector<std::string>& notCarried,
                          std::string& reason);

