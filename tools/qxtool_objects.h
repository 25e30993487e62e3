// qxtool objects FILE [--page N] [--json]: every object of the objects tag of
// a TIFF page (or of an objects file) with its kind, rectangle, pen, brush,
// text, name and user data; the demo's 512-byte record shows as its two
// texts, any other block as hex. Exit codes as qxtool's.
#pragma once

#include <string>

int QXToolObjects(const std::string& file, int page, bool json);
