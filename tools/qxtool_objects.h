// qxtool objects FILE [--page N] [--json]: every object of the objects tag of
// a TIFF page (or of an objects file) with its kind, rectangle, pen, brush,
// text, name and user data; the demo's 512-byte record shows as its two
// texts, any other block as hex. Exit codes as qxtool's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

int QXToolObjects(const std::string& file, int page, bool json);

// The bytes of the objects tag of a TIFF page (empty when it has none), or of
// the whole file when it is an objects file; false with a reason when the
// file is neither or has no such page.
bool QXToolObjectsBytes(const std::string& file, int page, std::vector<uint8_t>& out, std::string& reason);
