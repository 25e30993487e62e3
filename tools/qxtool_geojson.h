// qxtool objects FILE --geojson and --set-from: the objects of a page as a
// GeoJSON FeatureCollection (vect/objects_geojson.h says how), and a
// FeatureCollection back as a page's objects, the image kept. What cannot
// be carried either way is named on standard error, one line each, and the
// run ends with exit code 3 after doing all it could.
#pragma once

#include <string>

// Exit code of a run that wrote its output but could not carry everything.
constexpr int kQXToolNotAllCarried = 3;

// The subcommands, per file. Exit codes: 0 all carried, 1 input unreadable
// or output not written, 3 written but something not carried (on stderr).
// `oneLine`: the collection on a single line (a run over many files prints
// JSON lines).
int QXToolObjectsGeoJSON(const std::string& file, int page, bool oneLine = false);
int QXToolObjectsSetFrom(const std::string& file, const std::string& geojson, const std::string& out, int page);
