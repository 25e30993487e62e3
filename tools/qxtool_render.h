// qxtool render: an image with its objects drawn as the view paints them.
//
// The drawing needs the view and the vector layer, and so Qt; qxtool itself
// links no Qt, so that every other subcommand starts as fast as a plain C++
// program. Rendering runs in a companion program, qxtool-render, installed
// beside qxtool, which this starts for each file (see tools/qxtool_render_main.cpp).
#pragma once

#include <string>

// Renders page `page` of `in` (a TIFF page with its objects tag, a PNG or
// JPEG image, or a layers-and-objects file with its layers and objects) at
// `zoomPercent` into `out` (.png, .tif/.tiff or .jpg/.jpeg), whose size is
// the zoomed image size. Answers qxtool's exit code: 0 done, 1 the input
// could not be read or the output written (the reason on stderr), 2 a usage
// error.
int QXToolRender(const std::string& in, const std::string& out, int page, double zoomPercent);

// The output formats render writes: the front end's format number for the
// extension of `out`, or 0 for an extension it does not write.
int QXToolRenderFormat(const std::string& out);
