// System colours (TColor values with the top byte 0xFF) resolved to the
// current RGB of the platform's palette.
#pragma once

#include "core/geometry.h"

class QColor;

namespace qx {

// Current RGB of a system colour index (15 = button face, 5 = window, ...):
// from the application palette when a GUI application exists, else the
// container's defaults.
TColor GetSysColor(int index);
// System colours become their current RGB; other values keep their low three bytes.
TColor ColorToRGB(TColor c);
// ColorToRGB with an alpha (0..255).
QColor ToQColor(TColor c, int alpha = 255);

}  // namespace qx
