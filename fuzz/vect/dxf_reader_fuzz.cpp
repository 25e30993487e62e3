// The DXF reader and placement on arbitrary bytes. Beyond not crashing:
// a refusal carries a reason and a success none; every value read is
// finite; the same drawing with CR LF line ends reads the same; and when
// the drawing is placed by its own bounds, every line lands on the image.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "vect/dxf_reader.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Same(const TQXDXFDrawing& a, const TQXDXFDrawing& b) {
  if (a.Entities.size() != b.Entities.size() || a.Incomplete != b.Incomplete) return false;
  for (size_t i = 0; i < a.Entities.size(); ++i) {
    const TQXDXFEntity &x = a.Entities[i], &y = b.Entities[i];
    if (x.Kind != y.Kind || x.X1 != y.X1 || x.Y1 != y.Y1 || x.X2 != y.X2 || x.Y2 != y.Y2 ||
        x.Radius != y.Radius || x.StartAngle != y.StartAngle || x.EndAngle != y.EndAngle)
      return false;
  }
  return a.ExtMinX == b.ExtMinX && a.ExtMinY == b.ExtMinY && a.ExtMaxX == b.ExtMaxX && a.ExtMaxY == b.ExtMaxY;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TQXDXFDrawing d;
  std::string why;
  const bool ok = QXReadDXF(text, d, why);
  Check(ok == why.empty());
  if (!ok) return 0;
  for (const TQXDXFEntity& e : d.Entities)
    for (double v : {e.X1, e.Y1, e.X2, e.Y2, e.Radius, e.StartAngle, e.EndAngle}) Check(std::isfinite(v));

  if (text.find('\r') == std::string_view::npos && size < 65536) {
    std::string crlf;
    for (char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    TQXDXFDrawing d2;
    Check(QXReadDXF(crlf, d2, why) && Same(d, d2));
  }

  for (const auto [w, h] : {std::pair{1001, 1001}, std::pair{0, 0}, std::pair{7, 3000}}) {
    const TQXDXFPlacement p = QXDXFPlace(d, w, h);
    for (const TQXDXFEntity& e : d.Entities) {
      const TQXDXFShape s = QXDXFShape(e, p);
      if (p.FromEntities && e.Kind == TQXDXFEntityKind::Line) {
        for (int32_t x : {s.x1, s.x2}) Check(x >= 0 && x <= w);
        for (int32_t y : {s.y1, s.y2}) Check(y >= 0 && y <= h);
      }
    }
  }
  return 0;
}
