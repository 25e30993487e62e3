// qxtool render: an image with its objects drawn as the view paints them.
//
// The drawing needs the view and the vector layer, and so Qt; qxtool itself
// links no Qt, so that every other subcommand starts as fast as a plain C++
// program. Rendering runs in a companion program, qxtool-render, installed
// beside qxtool, which this starts for each file (see tools/qxtool_render_main.cpp).
#pragma once

#include <string>
#include <utility>
#include <vector>

// Renders page `page` of `in` (a TIFF page with its objects tag, a PNG or
// JPEG image, or a layers-and-objects file with its layers and objects) at
// `zoomPercent` into `out` (.png, .tif/.tiff or .jpg/.jpeg), whose size is
// the zoomed image size. Answers qxtool's exit code: 0 done, 1 the input
// could not be read or the output written (the reason on stderr), 2 a usage
// error.
int QXToolRender(const std::string& in, const std::string& out, int page, double zoomPercent);

// The same for many files at once with one start of the companion (and of
// Qt): each failure is told on stderr with its file and reason, and the
// others are rendered all the same. Answers 0 when every file was rendered,
// else the highest exit code of a file.
int QXToolRenderFiles(const std::vector<std::pair<std::string, std::string>>& inOut, int page, double zoomPercent);

// The output formats render writes: the front end's format number for the
// extension of `out`, or 0 for an extension it does not write.
int QXToolRenderFormat(const std::string& out);
