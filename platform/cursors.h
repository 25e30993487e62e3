// Cursors loaded by name from the program's cursor images (resources/cursors,
// compiled into the library), registered under numeric identifiers.
//
// The original's thin crosses inverted the pixels under them; X11 cursors
// cannot invert, so ours are black with a white halo, visible on any picture.
#pragma once

#include <string>
#include <string_view>

#include "core/geometry.h"
#include "core/input_types.h"

class QCursor;
class QImage;

namespace qx {

// First of the view's 37 identifiers (1778 .. 1814) and its default cursor.
constexpr TCursor crQXFirst = 1778;
constexpr TCursor crQXLast = 1814;
constexpr TCursor crQXDefaultCross = 1785;  // "CROCE3"

// Registers the image named `resourceName` under `id`; false when there is
// no such image (the id then shows the default arrow).
bool RegisterCursor(TCursor id, std::string_view resourceName);
// The view's 37 cursors, identifiers 1778 to 1814, in the view's order.
void RegisterViewCursors();
bool CursorRegistered(TCursor id);
std::string CursorResourceName(TCursor id);  // empty when not registered
TPoint CursorHotSpot(TCursor id);
// The image of a named cursor (null image when there is none).
QImage CursorImage(std::string_view resourceName);
// The platform cursor for an identifier: registered images, the standard
// shapes for negative values, the arrow otherwise.
QCursor QtCursor(TCursor id);

}  // namespace qx
