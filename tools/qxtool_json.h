// JSON text for qxtool's --json outputs: every subcommand quotes strings the
// same way, so that one parser reads them all.
#pragma once

#include <cstdio>
#include <string>

// A JSON string literal of s. Bytes of 0x80 and above pass through: file
// names and texts are UTF-8 already.
inline std::string QXToolJson(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += char(c);
    }
  }
  return o + "\"";
}
