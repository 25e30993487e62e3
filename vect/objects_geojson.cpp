// Objects as GeoJSON and back, on the stored records alone (no vector
// layer, no display). See the header for the coordinates and what each kind
// becomes.
#include "vect/objects_geojson.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/codepage.h"
#include "core/stream.h"
#include "vect/measure_geometry.h"

namespace {

using Json = nlohmann::ordered_json;

struct TPt {
  double x = 0, y = 0;
  friend bool operator==(const TPt&, const TPt&) = default;
};

// ---------------------------------------------------------------------------
// Small codecs: colours, style names, the demo's record, hex and base64

// The demo's user data: 512 bytes, text 1 and text 2 as length-prefixed
// Windows-1252 strings at bytes 0 and 256.
constexpr size_t kDemoRecordSize = 512;
constexpr size_t kDemoText2 = 256;
constexpr size_t kDemoMaxText = 255;

const char* const kPenStyles[] = {"solid", "dash",         "dot",  "dash-dot", "dash-dot-dot",
                                  "clear", "inside-frame", "user", "alternate"};
const char* const kBrushStyles[] = {"solid",           "clear",             "horizontal", "vertical",
                                    "forward-diagonal", "backward-diagonal", "cross",      "diagonal-cross"};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Colour(int32_t c) {
  char b[16];
  const uint32_t u = uint32_t(c);
  std::snprintf(b, sizeof b, "#%02x%02x%02x", u & 0xFF, (u >> 8) & 0xFF, (u >> 16) & 0xFF);
  return b;
}

bool ParseColour(const std::string& s, int32_t& out) {
  if (s.size() != 7 || s[0] != '#') return false;
  uint32_t v = 0;
  for (size_t i = 1; i < 7; ++i) {
    const char c = s[i];
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = v * 16 + uint32_t(d);
  }
  // #rrggbb to the stored red-lowest order.
  out = int32_t(((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16));
  return true;
}

std::string Cp1252ToUtf8(std::string_view s) { return qx::Utf16ToUtf8(qx::Cp1252ToUtf16(s)); }

std::string DemoText(const std::vector<uint8_t>& block, size_t at) {
  const size_t n = std::min<size_t>(block[at], kDemoMaxText);
  return Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(block.data() + at + 1), n));
}

// UTF-8 text into the 8-bit code page; `why` says what could not be kept.
std::string ToCp1252(const std::string& utf8, size_t maxBytes, std::string& why) {
  const std::u16string u = qx::Utf8ToUtf16(utf8);
  size_t lost = 0;
  for (char16_t c : u) lost += qx::IsCp1252Representable(c) ? 0 : 1;
  std::string b = qx::Utf16ToCp1252(u);
  if (lost) why = std::to_string(lost) + " character(s) outside Windows-1252 became '?'";
  if (b.size() > maxBytes) {
    if (!why.empty()) why += "; ";
    why += "cut from " + std::to_string(b.size()) + " to " + std::to_string(maxBytes) + " bytes";
    b.resize(maxBytes);
  }
  return b;
}

std::string Hex(const std::vector<uint8_t>& b) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

bool FromHex(const std::string& s, std::vector<uint8_t>& out) {
  if (s.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int v = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = s[j];
      const int d = HexDigit(c);
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out.push_back(uint8_t(v));
  }
  return true;
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const std::vector<uint8_t>& b) {
  std::string s;
  for (size_t i = 0; i < b.size(); i += 3) {
    const uint32_t n = uint32_t(b[i]) << 16 | (i + 1 < b.size() ? uint32_t(b[i + 1]) << 8 : 0) |
                       (i + 2 < b.size() ? uint32_t(b[i + 2]) : 0);
    s += kB64[(n >> 18) & 63];
    s += kB64[(n >> 12) & 63];
    s += i + 1 < b.size() ? kB64[(n >> 6) & 63] : '=';
    s += i + 2 < b.size() ? kB64[n & 63] : '=';
  }
  return s;
}

bool FromBase64(const std::string& s, std::vector<uint8_t>& out) {
  if (s.size() % 4) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    // '=' pads only the end: the last one or two places of the last group.
    const int pad = last && s[i + 3] == '=' ? (s[i + 2] == '=' ? 2 : 1) : 0;
    uint32_t n = 0;
    for (size_t j = i; j < i + 4; ++j) {
      if (j >= i + 4 - size_t(pad)) {
        n <<= 6;
        continue;
      }
      const char* p = s[j] ? std::strchr(kB64, s[j]) : nullptr;
      if (!p) return false;
      n = n << 6 | uint32_t(p - kB64);
    }
    out.push_back(uint8_t(n >> 16));
    if (pad < 2) out.push_back(uint8_t(n >> 8));
    if (pad < 1) out.push_back(uint8_t(n));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Geometry out

// An object's point on pixel (x, y) is that pixel's centre.
Json Pos(double x, double y) { return Json::array({x + 0.5, y + 0.5}); }

Json Geometry(const char* type, Json coordinates) {
  Json g;
  g["type"] = type;
  g["coordinates"] = std::move(coordinates);
  return g;
}

double SignedArea(const std::vector<TPt>& p) {
  double s = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const TPt& a = p[i];
    const TPt& b = p[(i + 1) % p.size()];
    s += a.x * b.y - b.x * a.y;
  }
  return s / 2;
}

// Consecutive repeats (and a last point repeating the first) taken out.
std::vector<TPt> Distinct(const std::vector<TPt>& p, bool closed) {
  std::vector<TPt> d;
  for (const TPt& q : p)
    if (d.empty() || !(d.back() == q)) d.push_back(q);
  if (closed)
    while (d.size() > 1 && d.back() == d.front()) d.pop_back();
  return d;
}

int Orientation(const TPt& a, const TPt& b, const TPt& c) {
  const double v = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  return v > 0 ? 1 : v < 0 ? -1 : 0;
}

bool OnSegment(const TPt& a, const TPt& b, const TPt& p) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

bool SegmentsMeet(const TPt& a, const TPt& b, const TPt& c, const TPt& d) {
  const int o1 = Orientation(a, b, c), o2 = Orientation(a, b, d), o3 = Orientation(c, d, a),
            o4 = Orientation(c, d, b);
  if (o1 != o2 && o3 != o4) return true;
  return (o1 == 0 && OnSegment(a, b, c)) || (o2 == 0 && OnSegment(a, b, d)) || (o3 == 0 && OnSegment(c, d, a)) ||
         (o4 == 0 && OnSegment(c, d, b));
}

// Whether the closed ring through the distinct points is simple and encloses
// an area: what a Polygon's exterior must be to be valid. Edges are only
// compared with the edges that share a grid cell with them (cells about as
// large as an edge, a long edge entering every cell it crosses), so a traced
// outline of many thousand vertices costs about as much as it has edges.
bool SimpleRing(const std::vector<TPt>& p) {
  const size_t n = p.size();
  if (n < 3 || SignedArea(p) == 0) return false;
  double l = p[0].x, t = p[0].y, r = l, b = t, total = 0;
  for (size_t i = 0; i < n; ++i) {
    const TPt &e0 = p[i], &e1 = p[(i + 1) % n], &e2 = p[(i + 2) % n];
    // Neighbouring edges meet only at their shared vertex: not folding back.
    if (Orientation(e0, e1, e2) == 0 && (e2.x - e1.x) * (e1.x - e0.x) + (e2.y - e1.y) * (e1.y - e0.y) < 0)
      return false;
    l = std::min(l, e0.x), t = std::min(t, e0.y), r = std::max(r, e0.x), b = std::max(b, e0.y);
    total += std::hypot(e1.x - e0.x, e1.y - e0.y);
  }
  // At most 4096 cells a side, so that no edge walks through millions.
  const double cell = std::max({total / double(n), (r - l) / 4096, (b - t) / 4096, 1e-9});
  auto key = [&](double x, double y) {
    const int64_t cx = std::clamp<int64_t>(int64_t((x - l) / cell), 0, 4096);
    const int64_t cy = std::clamp<int64_t>(int64_t((y - t) / cell), 0, 4096);
    return cx * 4097 + cy;
  };
  std::unordered_map<int64_t, std::vector<uint32_t>> cells;
  for (size_t i = 0; i < n; ++i) {
    const TPt &e0 = p[i], &e1 = p[(i + 1) % n];
    // Samples half a cell apart, each entering its cell and the eight around
    // it: every cell the edge crosses, and some it only passes near.
    const int steps = 1 + int(std::min(2.0 * std::hypot(e1.x - e0.x, e1.y - e0.y) / cell, 1e7));
    int64_t last = -1;
    for (int k = 0; k <= steps; ++k) {
      const double x = e0.x + (e1.x - e0.x) * k / steps, y = e0.y + (e1.y - e0.y) * k / steps;
      const int64_t c = key(x, y);
      if (c == last) continue;
      last = c;
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) {
          std::vector<uint32_t>& v = cells[c + dx * 4097 + dy];
          if (v.empty() || v.back() != i) v.push_back(uint32_t(i));
        }
    }
  }
  for (const auto& [c, edges] : cells) {
    for (size_t u = 0; u < edges.size(); ++u) {
      for (size_t w = u + 1; w < edges.size(); ++w) {
        const size_t i = std::min(edges[u], edges[w]), j = std::max(edges[u], edges[w]);
        if (j == i || j == i + 1 || (i == 0 && j == n - 1)) continue;  // the same edge, or neighbours
        if (SegmentsMeet(p[i], p[(i + 1) % n], p[j], p[(j + 1) % n])) return false;
      }
    }
  }
  return true;
}

Json Ring(std::vector<TPt> p) {
  Json r = Json::array();
  for (const TPt& q : p) r.push_back(Pos(q.x, q.y));
  r.push_back(Pos(p.front().x, p.front().y));
  return r;
}

// A line through the points: a Point when they are all one, a LineString
// otherwise (which needs two distinct positions to be valid).
Json LineOrPoint(const std::vector<TPt>& p) {
  if (Distinct(p, false).size() < 2) return Geometry("Point", Pos(p.front().x, p.front().y));
  Json c = Json::array();
  for (const TPt& q : p) c.push_back(Pos(q.x, q.y));
  return Geometry("LineString", std::move(c));
}

struct TOrdered {
  double l, t, r, b;
};
TOrdered Ordered(const TQXVStreamRecord& o) {
  return {double(std::min(o.x1, o.x2)), double(std::min(o.y1, o.y2)), double(std::max(o.x1, o.x2)),
          double(std::max(o.y1, o.y2))};
}

// Vertices of an ellipse's outline for a given sweep of its parameter: the
// chords stay within a quarter pixel of the curve (the largest gap of a
// chord of parameter step d is at most max(rx, ry) (1 - cos(d / 2))), and
// the count is a multiple of 4 so the ends of both axes are vertices.
int EllipseSteps(double rx, double ry) {
  const double r = std::max(std::abs(rx), std::abs(ry));
  const double tol = 0.25;
  if (r <= tol) return 4;
  const double step = 2 * std::acos(1 - tol / r);
  int n = int(std::ceil(2 * std::numbers::pi / step));
  n = std::clamp((n + 3) / 4 * 4, 8, 1 << 20);
  return n;
}

std::vector<TPt> EllipseVertices(const TOrdered& o) {
  const double cx = (o.l + o.r) / 2, cy = (o.t + o.b) / 2, rx = (o.r - o.l) / 2, ry = (o.b - o.t) / 2;
  const int n = EllipseSteps(rx, ry);
  std::vector<TPt> p;
  p.reserve(size_t(n));
  for (int k = 0; k < n; ++k) {
    // The axis ends exactly, so that the vertices' bounds are the rectangle.
    static const double kCos[4] = {1, 0, -1, 0}, kSin[4] = {0, 1, 0, -1};
    double c, s;
    if (k % (n / 4) == 0) {
      c = kCos[k / (n / 4)];
      s = kSin[k / (n / 4)];
    } else {
      const double t = 2 * std::numbers::pi * k / n;
      c = std::cos(t);
      s = std::sin(t);
    }
    p.push_back({cx + rx * c, cy + ry * s});
  }
  return p;
}

// The arc as the program draws it: on the ellipse of the rectangle, from
// angle a1 to a2 turning counter-clockwise on screen (the parameter falls,
// y being down); equal angles make the whole ellipse.
std::vector<TPt> ArcVertices(const TOrdered& o, double a1, double a2) {
  const double cx = (o.l + o.r) / 2, cy = (o.t + o.b) / 2, rx = (o.r - o.l) / 2, ry = (o.b - o.t) / 2;
  double sweep = std::fmod(a1 - a2, 2 * std::numbers::pi);
  if (sweep <= 0) sweep += 2 * std::numbers::pi;
  if (!std::isfinite(sweep)) sweep = 2 * std::numbers::pi;
  const int full = EllipseSteps(rx, ry);
  const int n = std::max(2, int(std::ceil(full * sweep / (2 * std::numbers::pi))));
  std::vector<TPt> p;
  for (int k = 0; k <= n; ++k) {
    const double t = a1 - sweep * k / n;
    p.push_back({cx + rx * std::cos(t), cy + ry * std::sin(t)});
  }
  return p;
}

std::vector<TPt> PolylineVertices(const TQXVStreamRecord& r) {
  // As the layer maps them: from the base rectangle onto the object's own.
  const double bw = double(r.PolyBase[2]) - r.PolyBase[0], bh = double(r.PolyBase[3]) - r.PolyBase[1];
  const double sx = bw != 0 ? (double(r.x2) - r.x1) / bw : 1.0;
  const double sy = bh != 0 ? (double(r.y2) - r.y1) / bh : 1.0;
  std::vector<TPt> out;
  for (const TQXVStreamPoint& p : r.PolyPoints)
    out.push_back({r.x1 + (double(p.x) - r.PolyBase[0]) * sx, r.y1 + (double(p.y) - r.PolyBase[1]) * sy});
  return out;
}

// The feature of one object, or null with `why` when it has no GeoJSON form.
Json Feature(const TQXVStreamRecord& r, size_t index, std::string& why, std::string& partly) {
  Json props;
  props["kind"] = QXVKindName(r.Kind);
  props["object"] = index;
  Json geometry;
  const TOrdered o = Ordered(r);
  switch (r.Kind) {
    case kQXVKindLine:
    case kQXVKindRuler:
    case kQXVKindLineLabel: {
      geometry = LineOrPoint({{double(r.x1), double(r.y1)}, {double(r.x2), double(r.y2)}});
      props["length"] = QXMeasureLength(double(r.x2) - r.x1, double(r.y2) - r.y1, 1, 1);
      break;
    }
    case kQXVKindBox:
    case kQXVKindEllipse: {
      const std::vector<TPt> p = r.Kind == kQXVKindBox
                                     ? std::vector<TPt>{{o.l, o.t}, {o.r, o.t}, {o.r, o.b}, {o.l, o.b}}
                                     : EllipseVertices(o);
      if (o.l == o.r || o.t == o.b) {
        // No inside: as a Polygon it would be invalid.
        geometry = LineOrPoint({{o.l, o.t}, {o.r, o.b}});
        props["area"] = 0.0;
      } else {
        geometry = Geometry("Polygon", Json::array({Ring(p)}));
        props["area"] = r.Kind == kQXVKindBox ? QXPolygonAreaOf(std::span<const TPt>(p))
                                              : std::numbers::pi * (o.r - o.l) / 2 * (o.b - o.t) / 2;
      }
      break;
    }
    case kQXVKindArc:
      if (!std::isfinite(r.a1) || !std::isfinite(r.a2)) {
        // A damaged file's: no numbers to place the arc's ends by.
        why = "an arc whose angles are not numbers has no geometry";
        return nullptr;
      }
      geometry = LineOrPoint(ArcVertices(o, r.a1, r.a2));
      props["ellipse"] = Json::array({o.l + 0.5, o.t + 0.5, o.r + 0.5, o.b + 0.5});
      props["start_angle"] = r.a1;
      props["end_angle"] = r.a2;
      break;
    case kQXVKindText:
    case kQXVKindMemo:
      geometry = Geometry("Point", Pos(o.l, o.t));
      props["extent"] = Json::array({o.r - o.l, o.b - o.t});
      if (r.Kind == kQXVKindMemo && r.MemoHasBitmap) partly = "the memo's picture is not carried";
      break;
    case kQXVKindPolyline: {
      std::vector<TPt> p = PolylineVertices(r);
      if (p.empty()) {
        why = "a polyline without vertices has no geometry";
        return nullptr;
      }
      props["closed"] = r.PolyClosed;
      props["length"] = QXPolylineLengthOf(std::span<const TPt>(p), 1, 1);
      if (r.PolyClosed) props["area"] = QXPolygonAreaOf(std::span<const TPt>(p));
      const std::vector<TPt> d = Distinct(p, true);
      if (r.PolyClosed && SimpleRing(d)) {
        if (SignedArea(p) < 0) {
          // The right-hand rule: the same ring the other way round, from the
          // same first vertex; "reversed" brings the drawn order back.
          std::reverse(p.begin() + 1, p.end());
          props["reversed"] = true;
        }
        geometry = Geometry("Polygon", Json::array({Ring(p)}));
      } else {
        if (r.PolyClosed && d.size() >= 2) p.push_back(p.front());
        geometry = LineOrPoint(p);
      }
      break;
    }
    case kQXVKindAngle: {
      std::vector<TPt> p;
      for (const TQXVStreamPoint& q : r.AnglePoints)
        if (q.x != -1000000) p.push_back({double(q.x), double(q.y)});
      if (p.empty()) {
        why = "an angle without vertices has no geometry";
        return nullptr;
      }
      geometry = LineOrPoint(p);
      props["length"] = QXPolylineLengthOf(std::span<const TPt>(p), 1, 1);
      break;
    }
    case kQXVKindBitmap: why = "an image object has no GeoJSON form"; return nullptr;
    case kQXVKindExtended: why = "a plug-in object has no GeoJSON form"; return nullptr;
    default: why = "an object of no drawable kind"; return nullptr;
  }
  props["name"] = Cp1252ToUtf8(r.Name);
  props["pen_color"] = Colour(r.PenColor);
  props["pen_style"] = r.PenStyle < 9 ? kPenStyles[r.PenStyle] : "solid";
  props["pen_width"] = r.PenWidth;
  props["brush_color"] = Colour(r.BrushColor);
  props["brush_style"] = r.BrushStyle < 8 ? kBrushStyles[r.BrushStyle] : "clear";
  props["transparency"] = r.Transparency;
  props["id"] = r.ID;
  if (r.UserData.size() == kDemoRecordSize) {
    props["text1"] = DemoText(r.UserData, 0);
    props["text2"] = DemoText(r.UserData, kDemoText2);
  } else if (!r.UserData.empty()) {
    props["user_data"] = Hex(r.UserData);
  }
  if (r.Text) props["text"] = qx::Utf16ToUtf8(*r.Text);
  // Everything else the object holds, for the way back. The user data and
  // any picture stay out: the texts above carry the one, nothing the other.
  TQXVStreamRecord rest = r;
  rest.UserData.clear();
  rest.BitmapIndex = -1;
  rest.MemoHasBitmap = false;
  rest.HasPlugin = false;
  std::vector<uint8_t> bytes;
  TQXVByteWriter w(bytes);
  QXVWriteObjectRecord(w, rest);
  props["record"] = Base64(bytes);

  Json f;
  f["type"] = "Feature";
  f["geometry"] = std::move(geometry);
  f["properties"] = std::move(props);
  return f;
}

// ---------------------------------------------------------------------------
// Geometry in

int32_t PixelOf(double v) {
  // The pixel the position lies in (its centre gives the pixel itself).
  const double f = std::floor(v);
  return int32_t(std::clamp(f, double(INT32_MIN), double(INT32_MAX)));
}

// Positions of a coordinate array; false when one is not two or three
// finite numbers. `clamped` counts those moved into the pixel range.
bool Positions(const nlohmann::json& a, std::vector<TPt>& out, std::string& why, size_t& clamped) {
  out.clear();
  if (!a.is_array()) {
    why = "its coordinates are not an array of positions";
    return false;
  }
  for (const auto& p : a) {
    if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) {
      why = "a position is not an array of numbers";
      return false;
    }
    double x = p[0].get<double>(), y = p[1].get<double>();
    if (!std::isfinite(x) || !std::isfinite(y)) {
      why = "a position is not a finite number";
      return false;
    }
    // Pixels are int32: a position past them lands on the last one.
    constexpr double kLo = double(INT32_MIN), kHi = double(INT32_MAX) + 0.5;
    if (x < kLo || x > kHi || y < kLo || y > kHi) ++clamped;
    out.push_back({std::clamp(x, kLo, kHi), std::clamp(y, kLo, kHi)});
  }
  if (out.empty()) {
    why = "its coordinates are empty";
    return false;
  }
  return true;
}

struct TShape {
  std::string Type;          // Point, LineString or Polygon
  std::vector<TPt> Points;   // in pixel coordinates (centres at integers)
  size_t Holes = 0;
  size_t Clamped = 0;        // positions moved into the pixel range
};

bool ReadGeometry(const nlohmann::json& g, TShape& s, std::string& why) {
  if (!g.is_object() || !g.contains("type") || !g["type"].is_string()) {
    why = g.is_null() ? "it has no geometry" : "its geometry has no type";
    return false;
  }
  s.Type = g["type"].get<std::string>();
  if (s.Type == "MultiPoint" || s.Type == "MultiLineString" || s.Type == "MultiPolygon" ||
      s.Type == "GeometryCollection") {
    why = "a " + s.Type + " has no object form (one object per feature)";
    return false;
  }
  if (s.Type != "Point" && s.Type != "LineString" && s.Type != "Polygon") {
    why = "geometry type \"" + s.Type + "\" is not GeoJSON's";
    return false;
  }
  if (!g.contains("coordinates")) {
    why = "its geometry has no coordinates";
    return false;
  }
  const nlohmann::json& c = g["coordinates"];
  if (s.Type == "Point") {
    if (!Positions(nlohmann::json::array({c}), s.Points, why, s.Clamped)) return false;
  } else if (s.Type == "LineString") {
    if (!Positions(c, s.Points, why, s.Clamped)) return false;
  } else {
    if (!c.is_array() || c.empty()) {
      why = "a Polygon without rings";
      return false;
    }
    if (!Positions(c[0], s.Points, why, s.Clamped)) return false;
    if (s.Points.size() > 1 && s.Points.back() == s.Points.front()) s.Points.pop_back();
    s.Holes = c.size() - 1;
  }
  for (TPt& p : s.Points) p = {p.x - 0.5, p.y - 0.5};
  return true;
}

struct TBox {
  double l, t, r, b;
};
TBox Bounds(const std::vector<TPt>& p) {
  TBox b{p[0].x, p[0].y, p[0].x, p[0].y};
  for (const TPt& q : p) {
    b.l = std::min(b.l, q.x);
    b.t = std::min(b.t, q.y);
    b.r = std::max(b.r, q.x);
    b.b = std::max(b.b, q.y);
  }
  return b;
}

int32_t Px(double v) { return PixelOf(v + 0.5); }

void SetRect(TQXVStreamRecord& r, const TBox& b) {
  r.x1 = Px(b.l);
  r.y1 = Px(b.t);
  r.x2 = Px(b.r);
  r.y2 = Px(b.b);
}

// Whether every point is a corner of the axis-aligned rectangle of the
// bounds (box) or lies on the ellipse of the bounds, within `tol` pixels.
bool FitsOutline(const std::vector<TPt>& p, const TBox& b, bool ellipse, double tol) {
  const double cx = (b.l + b.r) / 2, cy = (b.t + b.b) / 2, rx = (b.r - b.l) / 2, ry = (b.b - b.t) / 2;
  for (const TPt& q : p) {
    if (!ellipse) {
      // A rectangle's vertices are its corners.
      const double dx = std::min(std::abs(q.x - b.l), std::abs(q.x - b.r));
      const double dy = std::min(std::abs(q.y - b.t), std::abs(q.y - b.b));
      if (dx > tol || dy > tol) return false;
      continue;
    }
    if (rx <= 0 || ry <= 0) return false;
    // The point of the same parameter angle: never nearer than the nearest.
    const double t = std::atan2((q.y - cy) / ry, (q.x - cx) / rx);
    if (std::hypot(q.x - (cx + rx * std::cos(t)), q.y - (cy + ry * std::sin(t))) > tol) return false;
  }
  return true;
}

void SetPolyline(TQXVStreamRecord& r, const std::vector<TPt>& p, bool closed) {
  r.Kind = kQXVKindPolyline;
  r.PolyPoints.clear();
  // Every vertex as given, repeats too: a stream may hold them, and the
  // round trip keeps the vertices one for one.
  for (const TPt& q : p) r.PolyPoints.push_back({Px(q.x), Px(q.y)});
  int32_t l = r.PolyPoints[0].x, t = r.PolyPoints[0].y, rr = l, b = t;
  for (const TQXVStreamPoint& v : r.PolyPoints) {
    l = std::min(l, v.x);
    t = std::min(t, v.y);
    rr = std::max(rr, v.x);
    b = std::max(b, v.y);
  }
  // The base is the rectangle itself: the vertices are where they are drawn.
  r.x1 = r.PolyBase[0] = l;
  r.y1 = r.PolyBase[1] = t;
  r.x2 = r.PolyBase[2] = rr;
  r.y2 = r.PolyBase[3] = b;
  r.PolyClosed = closed;
}

std::string Str(const nlohmann::json& props, const char* key) {
  if (!props.contains(key)) return {};
  const auto& v = props[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object() && v.contains("name") && v["name"].is_string()) return v["name"].get<std::string>();
  return {};
}

std::vector<uint8_t> DemoRecord(const std::string& t1, const std::string& t2) {
  std::vector<uint8_t> b(kDemoRecordSize, 0);
  b[0] = uint8_t(t1.size());
  std::memcpy(b.data() + 1, t1.data(), t1.size());
  b[kDemoText2] = uint8_t(t2.size());
  std::memcpy(b.data() + kDemoText2 + 1, t2.data(), t2.size());
  return b;
}

uint8_t KindByName(const std::string& name) {
  for (uint8_t k = 0; k <= kQXVKindExtended; ++k)
    if (name == QXVKindName(k)) return k;
  return 255;
}

// Deepest nesting of arrays and objects in JSON text (strings skipped), so
// that no hostile file drives the parser through a million levels.
size_t NestingDepth(std::string_view t) {
  size_t depth = 0, most = 0;
  bool inString = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      most = std::max(most, ++depth);
    } else if ((c == ']' || c == '}') && depth) {
      --depth;
    }
  }
  return most;
}

const std::set<std::string> kOwnProperties = {
    "kind",  "object", "name",  "pen_color", "pen_style", "pen_width", "brush_color", "brush_style",
    "transparency", "id", "text1", "text2", "user_data", "text", "record", "length", "area", "closed",
    "reversed", "extent", "ellipse", "start_angle", "end_angle", "classification"};

// One feature into `r`. Returns false (with `why`) when nothing could be
// made of it; `notes` gathers what was made but not carried whole.
bool FeatureToRecord(const nlohmann::json& f, TQXVStreamRecord& r, std::string& why,
                     std::vector<std::string>& notes) {
  if (!f.is_object() || !f.contains("type") || f["type"] != "Feature") {
    why = "not a Feature";
    return false;
  }
  static const nlohmann::json kNone = nlohmann::json::object();
  const nlohmann::json& props = f.contains("properties") && f["properties"].is_object() ? f["properties"] : kNone;
  TShape s;
  if (!ReadGeometry(f.contains("geometry") ? f["geometry"] : nlohmann::json(), s, why)) return false;
  if (s.Clamped) notes.push_back(std::to_string(s.Clamped) + " position(s) beyond the int32 pixel range were clamped");
  if (s.Holes) notes.push_back(std::to_string(s.Holes) + " hole(s) of the Polygon are not carried");

  const std::string kindName =
      props.contains("kind") && props["kind"].is_string() ? props["kind"].get<std::string>() : "";
  uint8_t kind = kindName.empty() ? 255 : KindByName(kindName);
  const bool own = kind != 255;
  if (!kindName.empty() && !own) notes.push_back("kind \"" + kindName + "\" is unknown: made from its geometry");
  if (kind == kQXVKindBitmap || kind == kQXVKindExtended || kind == kQXVKindNone) {
    notes.push_back("a " + kindName + " object cannot come from GeoJSON: made from its geometry");
    kind = 255;
  }

  // The stored record first, for everything GeoJSON has no words for.
  if (own && props.contains("record") && props["record"].is_string()) {
    std::vector<uint8_t> bytes;
    bool ok = FromBase64(props["record"].get<std::string>(), bytes);
    if (ok) {
      TQXVByteReader in(bytes.data(), bytes.size());
      TQXVStreamRecord stored;
      ok = QXVReadObjectRecord(in, kQXVVersion, 0, stored, {}) && in.Left() == 0;
      if (ok && stored.Kind == kind) r = std::move(stored);
      else if (ok) notes.push_back("its record is of another kind: not used");
      else notes.push_back("its record cannot be read (" + in.Reason() + "): made from its geometry and properties");
    } else {
      notes.push_back("its record is not base64: made from its geometry and properties");
    }
  }
  r.BitmapIndex = -1;
  r.MemoHasBitmap = false;
  r.HasPlugin = false;

  // Geometry by kind; a geometry the kind cannot take makes the nearest kind.
  const TBox b = Bounds(s.Points);
  const std::vector<TPt> d = Distinct(s.Points, s.Type == "Polygon");
  auto nearest = [&](const std::string& because) {
    if (own && !because.empty()) notes.push_back(because);
    if (s.Type == "Point") {
      r.Kind = kQXVKindText;
      r.x1 = Px(s.Points[0].x);
      r.y1 = Px(s.Points[0].y);
      r.x2 = r.x1 + 99;
      r.y2 = r.y1 + 19;
    } else if (s.Type == "LineString" && s.Points.size() == 2) {
      r.Kind = kQXVKindLine;
      r.x1 = Px(s.Points[0].x);
      r.y1 = Px(s.Points[0].y);
      r.x2 = Px(s.Points[1].x);
      r.y2 = Px(s.Points[1].y);
    } else {
      SetPolyline(r, s.Points, s.Type == "Polygon");
    }
  };
  r.Kind = kind;
  switch (kind) {
    case kQXVKindLine:
    case kQXVKindRuler:
    case kQXVKindLineLabel:
      if (s.Type == "Point" || (s.Type == "LineString" && s.Points.size() == 2)) {
        r.x1 = Px(s.Points.front().x);
        r.y1 = Px(s.Points.front().y);
        r.x2 = Px(s.Points.back().x);
        r.y2 = Px(s.Points.back().y);
      } else {
        nearest("a " + kindName + " has two ends, the " + s.Type + " " + std::to_string(s.Points.size()) +
                ": became a " + (s.Type == "Polygon" ? "closed " : "") + "polyline");
      }
      break;
    case kQXVKindBox:
    case kQXVKindEllipse: {
      const bool ellipse = kind == kQXVKindEllipse;
      if (s.Type == "Polygon" ? FitsOutline(d, b, ellipse, 0.5) && (ellipse || d.size() == 4)
                              : d.size() <= 2) {
        SetRect(r, b);
      } else {
        nearest(std::string("its outline is no longer ") + (ellipse ? "an ellipse" : "a rectangle") +
                ": became a polyline");
      }
      break;
    }
    case kQXVKindArc: {
      const nlohmann::json e = props.contains("ellipse") ? props["ellipse"] : nlohmann::json();
      std::vector<TPt> corners;
      std::string ignore;
      size_t clamped = 0;
      const bool angles = props.contains("start_angle") && props["start_angle"].is_number() &&
                          props.contains("end_angle") && props["end_angle"].is_number();
      if (e.is_array() && e.size() == 4 && angles &&
          Positions(nlohmann::json::array({{e[0], e[1]}, {e[2], e[3]}}), corners, ignore, clamped)) {
        r.x1 = Px(corners[0].x - 0.5);
        r.y1 = Px(corners[0].y - 0.5);
        r.x2 = Px(corners[1].x - 0.5);
        r.y2 = Px(corners[1].y - 0.5);
        r.a1 = props["start_angle"].get<double>();
        r.a2 = props["end_angle"].get<double>();
        if (!std::isfinite(r.a1) || !std::isfinite(r.a2)) {
          why = "its angles are not numbers";
          return false;
        }
        // The arc comes from its ellipse and angles; a geometry edited
        // elsewhere would be lost without a word.
        const std::vector<TPt> a = ArcVertices(Ordered(r), r.a1, r.a2);
        bool same = s.Type == "LineString" && a.size() == s.Points.size();
        for (size_t i = 0; same && i < a.size(); ++i)
          same = std::hypot(a[i].x - s.Points[i].x, a[i].y - s.Points[i].y) <= 0.5;
        if (!same && !(s.Type == "Point" && Distinct(a, false).size() < 2))
          notes.push_back("an arc is made from its ellipse and angles; its changed geometry is not carried");
      } else {
        nearest("an arc without its ellipse and angles: became a polyline");
      }
      break;
    }
    case kQXVKindText:
    case kQXVKindMemo:
      if (s.Type == "Point") {
        double w = double(r.x2) - r.x1, h = double(r.y2) - r.y1;
        if (props.contains("extent") && props["extent"].is_array() && props["extent"].size() == 2 &&
            props["extent"][0].is_number() && props["extent"][1].is_number()) {
          w = std::clamp(props["extent"][0].get<double>(), 0.0, 1e9);
          h = std::clamp(props["extent"][1].get<double>(), 0.0, 1e9);
        } else if (!props.contains("record")) {
          w = 99, h = 19;
        }
        r.x1 = Px(s.Points[0].x);
        r.y1 = Px(s.Points[0].y);
        r.x2 = PixelOf(std::min(double(r.x1) + std::abs(w), double(INT32_MAX)) + 0.5);
        r.y2 = PixelOf(std::min(double(r.y1) + std::abs(h), double(INT32_MAX)) + 0.5);
      } else {
        nearest("a " + kindName + " stands at a Point, not a " + s.Type + ": became a " +
                (s.Type == "LineString" && s.Points.size() == 2 ? "line" : "polyline"));
      }
      break;
    case kQXVKindPolyline: {
      bool closed = s.Type == "Polygon";
      std::vector<TPt> p = s.Points;
      if (s.Type == "LineString" && props.contains("closed") && props["closed"] == true && p.size() > 1 &&
          p.back() == p.front()) {
        p.pop_back();
        closed = true;
      }
      if (closed && props.contains("reversed") && props["reversed"] == true && p.size() > 1)
        std::reverse(p.begin() + 1, p.end());
      SetPolyline(r, p, closed);
      break;
    }
    case kQXVKindAngle:
      if (s.Type == "LineString" && s.Points.size() <= 3) {
        for (size_t i = 0; i < 3; ++i)
          r.AnglePoints[i] = i < s.Points.size() ? TQXVStreamPoint{Px(s.Points[i].x), Px(s.Points[i].y)}
                                                 : TQXVStreamPoint{-1000000, 0};
        const TBox ab = Bounds(s.Points);
        SetRect(r, ab);
      } else {
        nearest("an angle has three vertices, the " + s.Type + " " + std::to_string(s.Points.size()) +
                ": became a polyline");
      }
      break;
    default: nearest(""); break;
  }

  // Properties over the record.
  auto note = [&](const std::string& what, const std::string& reason) {
    if (!reason.empty()) notes.push_back(what + ": " + reason);
  };
  for (const auto& [key, val] : props.items()) {
    if (!kOwnProperties.count(key)) notes.push_back("property \"" + key + "\" is not carried");
  }
  std::string name = Str(props, "name");
  const std::string classification = Str(props, "classification");
  if (props.contains("name") && !props["name"].is_string()) notes.push_back("property \"name\" is not a string");
  if (props.contains("name")) {
    std::string reason;
    r.Name = ToCp1252(name, 1 << 20, reason);
    note("name", reason);
  }
  auto colour = [&](const char* key, int32_t& field) {
    if (!props.contains(key)) return;
    if (!props[key].is_string() || !ParseColour(props[key].get<std::string>(), field))
      notes.push_back(std::string(key) + " is not #rrggbb");
  };
  colour("pen_color", r.PenColor);
  colour("brush_color", r.BrushColor);
  if (!own && props.contains("classification") && props["classification"].is_object()) {
    // A classification's colour, as [r, g, b], outlines the object.
    const auto& c = props["classification"];
    if (c.contains("color") && c["color"].is_array() && c["color"].size() == 3) {
      int32_t v = 0;
      for (int i = 0; i < 3; ++i)
        if (c["color"][i].is_number_integer()) v |= std::clamp(c["color"][i].get<int>(), 0, 255) << (8 * i);
      r.PenColor = v;
    }
  }
  auto styleOf = [&](const char* key, const char* const* names, uint8_t count, uint8_t& field) {
    if (!props.contains(key)) return;
    for (uint8_t i = 0; i < count; ++i)
      if (props[key] == names[i]) {
        field = i;
        return;
      }
    notes.push_back(std::string(key) + " is not one of the names it takes");
  };
  styleOf("pen_style", kPenStyles, 9, r.PenStyle);
  styleOf("brush_style", kBrushStyles, 8, r.BrushStyle);
  auto integer = [&](const char* key, int32_t& field, int64_t lo, int64_t hi) {
    if (!props.contains(key)) return;
    if (!props[key].is_number_integer() || props[key].get<int64_t>() < lo || props[key].get<int64_t>() > hi)
      notes.push_back(std::string(key) + " is not an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
    else
      field = int32_t(props[key].get<int64_t>());
  };
  integer("pen_width", r.PenWidth, 0, 1000000);
  integer("transparency", r.Transparency, 0, 255);
  integer("id", r.ID, INT32_MIN, INT32_MAX);

  if (f.contains("id")) notes.push_back("the feature's id " + f["id"].dump() + " is not carried");
  const bool hasTexts = props.contains("text1") || props.contains("text2");
  if ((hasTexts || props.contains("user_data")) && !classification.empty())
    notes.push_back("classification \"" + classification +
                    "\" is not carried: the object's user data holds other texts");
  if (hasTexts) {
    std::string w1, w2;
    const std::string t1 = ToCp1252(Str(props, "text1"), kDemoMaxText, w1);
    const std::string t2 = ToCp1252(Str(props, "text2"), kDemoMaxText, w2);
    note("text1", w1);
    note("text2", w2);
    r.UserData = DemoRecord(t1, t2);
  } else if (props.contains("user_data")) {
    if (!props["user_data"].is_string() || !FromHex(props["user_data"].get<std::string>(), r.UserData))
      notes.push_back("user_data is not hex");
  } else if (!classification.empty() || (!own && !name.empty())) {
    // Another tool's name and class become the demo's two texts.
    std::string w1, w2;
    const std::string t1 = ToCp1252(name, kDemoMaxText, w1);
    const std::string t2 = ToCp1252(classification, kDemoMaxText, w2);
    note("name in text1", w1);
    note("classification in text2", w2);
    r.UserData = DemoRecord(t1, t2);
  }
  const bool textKind = r.Kind == kQXVKindText || r.Kind == kQXVKindMemo || r.Kind == kQXVKindLineLabel;
  if (props.contains("text")) {
    if (!textKind) notes.push_back("a " + std::string(QXVKindName(r.Kind)) + " shows no text: \"text\" not carried");
    const std::u16string t = qx::Utf8ToUtf16(Str(props, "text"));
    if (!r.Text || *r.Text != t) {
      r.Text = t;
      if (r.Kind == kQXVKindMemo) {
        // The formats name one record per character: a changed text keeps
        // the first character's format throughout.
        if (r.TextFormat.empty()) {
          r.HasTextFormatRef = false;
          r.TextFormatRef.clear();
        } else {
          r.TextFormatRef.assign(t.size(), r.TextFormatRef.empty() ? 0 : r.TextFormatRef[0]);
        }
      }
    }
  } else if (textKind && !own && r.Kind == kQXVKindText) {
    r.Text = qx::Utf8ToUtf16(!name.empty() ? name : classification);
  }
  if (textKind && !r.Font) {
    TLogFont lf;
    lf.lfHeight = -16;
    lf.lfWeight = qx::FW_NORMAL;
    lf.SetFaceName(u"Arial");
    r.Font = lf;
  }
  return true;
}

std::string Where(size_t i, const TQXVStreamRecord& r) {
  return "object " + std::to_string(i) + " (" + QXVKindName(r.Kind) + ")";
}

}  // namespace

std::string QXObjectsToGeoJSON(const TQXVStreamContent& content, const std::string& file, int page,
                               std::vector<std::string>& notCarried) {
  Json head;
  head["type"] = "FeatureCollection";
  head["qxtool"] = {{"file", file},
                    {"page", page},
                    {"coordinates", "image pixels, x right and y down; pixel (i, j) covers (i, j)-(i+1, j+1); no CRS"},
                    {"scale_factor", content.ScaleFactor}};
  std::string out = head.dump(-1, ' ', false, Json::error_handler_t::replace);
  out.pop_back();  // the closing brace: the features follow
  out += ",\"features\":[";
  bool first = true;
  for (size_t i = 0; i < content.Records.size(); ++i) {
    const TQXVStreamRecord& r = content.Records[i];
    std::string why, partly;
    const Json f = Feature(r, i, why, partly);
    if (f.is_null()) {
      notCarried.push_back(Where(i, r) + ": " + why + "; left out");
      continue;
    }
    if (!partly.empty()) notCarried.push_back(Where(i, r) + ": " + partly);
    out += first ? "\n" : ",\n";
    first = false;
    out += f.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  out += "\n]}\n";
  return out;
}

bool QXObjectsFromGeoJSON(std::string_view text, TQXVStreamContent& content, std::vector<std::string>& notCarried,
                          std::string& reason) {
  if (NestingDepth(text) > 64) {
    reason = "nested more than 64 levels deep";
    return false;
  }
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    reason = std::string("not JSON: ") + e.what();
    return false;
  }
  if (!doc.is_object() || !doc.contains("type") || !doc["type"].is_string()) {
    reason = "not a GeoJSON object";
    return false;
  }
  nlohmann::json features;
  if (doc["type"] == "FeatureCollection") {
    if (!doc.contains("features") || !doc["features"].is_array()) {
      reason = "a FeatureCollection without a features array";
      return false;
    }
    features = doc["features"];
  } else if (doc["type"] == "Feature") {
    features = nlohmann::json::array({doc});
  } else {
    reason = "a bare " + doc["type"].get<std::string>() + ", not a FeatureCollection or Feature";
    return false;
  }
  if (doc.contains("qxtool") && doc["qxtool"].is_object() && doc["qxtool"].contains("scale_factor") &&
      doc["qxtool"]["scale_factor"].is_number()) {
    const double s = doc["qxtool"]["scale_factor"].get<double>();
    if (std::isfinite(s) && s > 0) content.ScaleFactor = s;
  }
  for (size_t i = 0; i < features.size(); ++i) {
    TQXVStreamRecord r;
    std::string why;
    std::vector<std::string> notes;
    bool ok = false;
    try {
      ok = FeatureToRecord(features[i], r, why, notes);
    } catch (const nlohmann::json::exception& e) {
      why = std::string("a value of the wrong type: ") + e.what();
    }
    const std::string where = "feature " + std::to_string(i);
    if (!ok) {
      notCarried.push_back(where + ": " + why + "; left out");
      continue;
    }
    for (const std::string& n : notes) notCarried.push_back(where + " (" + QXVKindName(r.Kind) + "): " + n);
    content.Records.push_back(std::move(r));
  }
  if (content.Records.size() > size_t(INT32_MAX)) {
    reason = "too many features";
    return false;
  }
  return true;
}

bool QXColourFromHex(const std::string& text, int32_t& colour) { return ParseColour(text, colour); }
