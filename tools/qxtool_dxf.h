// qxtool import-dxf IMAGE.tif DRAWING.dxf OUT.tif [--page N]: the LINE,
// CIRCLE and ARC entities of a DXF drawing become line, ellipse and arc
// objects scaled onto the page, added above the objects the page already
// carries, and OUT is IMAGE with them in its objects tag. Exit codes as
// qxtool's.
#pragma once

#include <cstdint>
#include <string>

// `penColour`: the outline colour of the objects made, in the stored order;
// by default the layer's template colour, white, which a white page hides.
int QXToolImportDXF(const std::string& image, const std::string& drawing, const std::string& out, int page,
                    int32_t penColour = 0xFFFFFF);
