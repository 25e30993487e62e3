// Test-only: reads DXF drawings with the product's reader and prints, one
// JSON line per file, what it read (header extents, entities with every
// value at full precision) and the objects they become when placed on a
// 1001 x 1001 image. The real-drawings test compares this with what an
// independent reader gives. File names come as arguments, or one a line on
// standard input with "-".
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "vect/dxf_reader.h"

namespace {

std::string Json(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 0x20 || c >= 0x80) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += char(c);
    }
  }
  return o + "\"";
}

// Every value the reader gives is finite; %.17g keeps it exact.
std::string Num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

void Dump(const std::string& file) {
  TQXDXFDrawing d;
  std::string why;
  const bool ok = QXReadDXFFile(file, d, why);
  std::string line = "{\"file\": " + Json(file) + ", \"ok\": " + (ok ? "true" : "false");
  if (!ok) {
    std::cout << line << ", \"reason\": " << Json(why) << "}\n";
    return;
  }
  auto point = [](bool has, double x, double y) { return has ? "[" + Num(x) + ", " + Num(y) + "]" : "null"; };
  line += ", \"extmin\": " + point(d.HasExtMin, d.ExtMinX, d.ExtMinY);
  line += ", \"extmax\": " + point(d.HasExtMax, d.ExtMaxX, d.ExtMaxY);
  line += ", \"incomplete\": " + std::to_string(d.Incomplete);
  const TQXDXFPlacement p = QXDXFPlace(d, 1001, 1001);
  line += ", \"from_entities\": " + std::string(p.FromEntities ? "true" : "false");
  line += ", \"entities\": [";
  for (size_t i = 0; i < d.Entities.size(); ++i) {
    const TQXDXFEntity& e = d.Entities[i];
    const TQXDXFShape s = QXDXFShape(e, p);
    static const char* const kNames[] = {"LINE", "CIRCLE", "ARC"};
    line += i ? ", [" : "[";
    line += std::string("\"") + kNames[int(e.Kind)] + "\"";
    for (double v : {e.X1, e.Y1, e.X2, e.Y2, e.Radius, e.StartAngle, e.EndAngle}) line += ", " + Num(v);
    for (int32_t v : {s.x1, s.y1, s.x2, s.y2}) line += ", " + std::to_string(v);
    line += "]";
  }
  std::cout << line << "]}\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "-") {
      std::string f;
      while (std::getline(std::cin, f))
        if (!f.empty()) Dump(f);
    } else {
      Dump(argv[i]);
    }
  }
  return 0;
}
