#include "vect/dxf_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "core/qx_round.h"
#include "core/stream.h"

namespace {

enum TSection : int { kNoSection = 0, kHeader, kClasses, kTables, kBlocks, kEntities, kObjects };

TSection SectionOf(std::string_view name) {
  if (name == "HEADER") return kHeader;
  if (name == "CLASSES") return kClasses;
  if (name == "TABLES") return kTables;
  if (name == "BLOCKS") return kBlocks;
  if (name == "ENTITIES") return kEntities;
  if (name == "OBJECTS") return kObjects;
  return kNoSection;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A value as it may be shown in a reason: at most 40 bytes, control bytes as '?'.
std::string Shown(std::string_view s) {
  std::string o(s.substr(0, 40));
  for (char& c : o)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  if (s.size() > 40) o += "...";
  return o;
}

// A number as DXF writes it: blanks around it allowed, a point as the decimal
// separator whatever the locale, a leading '+' accepted; nothing else may
// follow, and it must be finite.
bool ParseDouble(std::string_view s, double& v) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return false;
  }
  if (s.empty()) return false;
  double r = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), r, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(r)) return false;
  v = r;
  return true;
}

bool ParseCode(std::string_view s, int& code) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), code);
  return ec == std::errc() && end == s.data() + s.size();
}

// The drawing's lines as group code and value pairs, with one pair of
// look-ahead so a reader that stops at a code 0 leaves it for the next one.
class TPairReader {
 public:
  explicit TPairReader(std::string_view text) : fText(text) {}

  enum TResult { kPair, kEnd, kFail };

  TResult Next() {
    if (fPushedBack) {
      fPushedBack = false;
      return kPair;
    }
    std::string_view codeLine;
    if (!Line(codeLine)) return fReason.empty() ? kEnd : kFail;
    if (!ParseCode(codeLine, Code)) {
      // Blank lines that only trail the drawing end it.
      if (Trim(codeLine).empty() && OnlyBlanksLeft()) return kEnd;
      return Fail("line " + std::to_string(fLineNo) + ": the group code \"" + Shown(codeLine) +
                  "\" is not a number");
    }
    // A code without its value (the file cut short) ends the drawing.
    if (!Line(Value)) return fReason.empty() ? kEnd : kFail;
    return kPair;
  }
  void PushBack() { fPushedBack = true; }

  // The value of the current pair as a number.
  bool Number(double& v) {
    if (ParseDouble(Value, v)) return true;
    Fail("line " + std::to_string(fLineNo) + ": \"" + Shown(Value) + "\" (group code " + std::to_string(Code) +
         ") is not a number");
    return false;
  }

  const std::string& Reason() const { return fReason; }
  int Code = 0;
  std::string_view Value;

 private:
  bool Line(std::string_view& line) {
    if (fPos >= fText.size()) return false;
    const char* begin = fText.data() + fPos;
    const void* nl = std::memchr(begin, '\n', fText.size() - fPos);
    const size_t len = nl ? size_t(static_cast<const char*>(nl) - begin) : fText.size() - fPos;
    fPos += len + (nl ? 1 : 0);
    ++fLineNo;
    line = std::string_view(begin, len);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kQXDXFMaxLine) {
      Fail("line " + std::to_string(fLineNo) + " is longer than " + std::to_string(kQXDXFMaxLine) + " bytes");
      return false;
    }
    return true;
  }
  bool OnlyBlanksLeft() const {
    for (size_t i = fPos; i < fText.size(); ++i) {
      const char c = fText[i];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
  }
  TResult Fail(std::string why) {
    if (fReason.empty()) fReason = std::move(why);
    return kFail;
  }

  std::string_view fText;
  size_t fPos = 0;
  int64_t fLineNo = 0;
  bool fPushedBack = false;
  std::string fReason;
};

// The binary form starts with a 22-byte sentinel: a seven-letter name, then
// " Binary DXF", CR, LF, SUB, NUL.
bool IsBinaryDXF(std::string_view text) {
  static constexpr char kTail[] = "Binary DXF\r\n\x1a";
  const size_t tailLen = sizeof kTail - 1;
  if (text.size() < 22) return false;
  return std::memcmp(text.data() + 21 - tailLen, kTail, tailLen) == 0 && text[21] == '\0';
}

// Reads the pairs of one header variable (up to the next code 9 or 0) and
// takes its point (10, 20). `found` says whether both coordinates were there.
bool ReadHeaderPoint(TPairReader& in, double& x, double& y, bool& found) {
  bool hasX = false, hasY = false;
  for (;;) {
    const auto r = in.Next();
    if (r == TPairReader::kFail) return false;
    if (r == TPairReader::kEnd) break;
    if (in.Code == 0 || in.Code == 9) {
      in.PushBack();
      break;
    }
    if (in.Code == 10) {
      if (!in.Number(x)) return false;
      hasX = true;
    } else if (in.Code == 20) {
      if (!in.Number(y)) return false;
      hasY = true;
    }
  }
  found = hasX && hasY;
  return true;
}

// Reads one entity's pairs (up to the next code 0) into e; `complete` says
// whether every code the kind needs was there.
bool ReadEntity(TPairReader& in, TQXDXFEntity& e, bool& complete) {
  enum : unsigned { k10 = 1, k20 = 2, k11 = 4, k21 = 8, k40 = 16, k50 = 32, k51 = 64 };
  unsigned seen = 0;
  for (;;) {
    const auto r = in.Next();
    if (r == TPairReader::kFail) return false;
    if (r == TPairReader::kEnd) break;
    double* target = nullptr;
    unsigned bit = 0;
    switch (in.Code) {
      case 0: in.PushBack(); break;
      case 10: target = &e.X1; bit = k10; break;
      case 20: target = &e.Y1; bit = k20; break;
      case 11: target = &e.X2; bit = k11; break;
      case 21: target = &e.Y2; bit = k21; break;
      case 40: target = &e.Radius; bit = k40; break;
      case 50: target = &e.StartAngle; bit = k50; break;
      case 51: target = &e.EndAngle; bit = k51; break;
      default: break;
    }
    if (in.Code == 0) break;
    if (!target) continue;
    // Only the codes the kind uses are converted: a LINE's stray 40 is not
    // the reader's business.
    const bool used = e.Kind == TQXDXFEntityKind::Line ? (bit & (k10 | k20 | k11 | k21)) != 0
                      : e.Kind == TQXDXFEntityKind::Circle ? (bit & (k10 | k20 | k40)) != 0
                                                           : (bit & (k10 | k20 | k40 | k50 | k51)) != 0;
    if (!used) continue;
    if (!in.Number(*target)) return false;
    seen |= bit;
  }
  const unsigned need = e.Kind == TQXDXFEntityKind::Line     ? (k10 | k20 | k11 | k21)
                        : e.Kind == TQXDXFEntityKind::Circle ? (k10 | k20 | k40)
                                                             : (k10 | k20 | k40 | k50 | k51);
  complete = (seen & need) == need;
  return true;
}

}  // namespace

bool QXReadDXF(std::string_view text, TQXDXFDrawing& d, std::string& reason) {
  d = TQXDXFDrawing{};
  reason.clear();
  if (IsBinaryDXF(text)) {
    reason = "the drawing is in the binary form; only the text form is read";
    return false;
  }
  if (!text.empty() && std::memchr(text.data(), '\0', text.size())) {
    reason = "not a text drawing (it holds NUL bytes)";
    return false;
  }
  // A byte-order mark some editors put before the first line.
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);

  TPairReader in(text);
  TSection section = kNoSection;
  for (;;) {
    const auto r = in.Next();
    if (r == TPairReader::kFail) break;
    if (r == TPairReader::kEnd) return true;
    if (in.Code == 0) {
      const std::string_view v = in.Value;
      if (v == "SECTION") {
        const auto n = in.Next();
        if (n == TPairReader::kFail) break;
        if (n == TPairReader::kEnd) return true;
        section = in.Code == 2 ? SectionOf(in.Value) : kNoSection;
        continue;
      }
      // ENDSEC does not end the section here: some writers put a stray one
      // inside the header and go on with its variables.
      if (v == "EOF") return true;
      if (section != kEntities) continue;
      TQXDXFEntity e;
      if (v == "LINE")
        e.Kind = TQXDXFEntityKind::Line;
      else if (v == "CIRCLE")
        e.Kind = TQXDXFEntityKind::Circle;
      else if (v == "ARC")
        e.Kind = TQXDXFEntityKind::Arc;
      else
        continue;  // its pairs are passed over by the loop
      bool complete = false;
      if (!ReadEntity(in, e, complete)) break;
      if (complete)
        d.Entities.push_back(e);
      else
        ++d.Incomplete;
      continue;
    }
    if (in.Code == 9 && section == kHeader) {
      bool found = false;
      if (in.Value == "$EXTMIN") {
        if (!ReadHeaderPoint(in, d.ExtMinX, d.ExtMinY, found)) break;
        d.HasExtMin = d.HasExtMin || found;
      } else if (in.Value == "$EXTMAX") {
        if (!ReadHeaderPoint(in, d.ExtMaxX, d.ExtMaxY, found)) break;
        d.HasExtMax = d.HasExtMax || found;
      }
    }
  }
  reason = in.Reason();
  return false;
}

bool QXReadDXFFile(const std::string& fileName, TQXDXFDrawing& d, std::string& reason) {
  d = TQXDXFDrawing{};
  if (!qx::FileExists(fileName)) {
    reason = "the file does not exist";
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!qx::ReadWholeFile(fileName, bytes, kQXDXFMaxFileSize)) {
    reason = "the file cannot be read or is larger than 1 GiB";
    return false;
  }
  return QXReadDXF(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), d, reason);
}

// ---------------------------------------------------------------------------
// Placement

int32_t TQXDXFPlacement::X(double dx) const { return qx::Trunc(dx * Scale); }

int32_t TQXDXFPlacement::Y(double dy) const {
  // In 64 bits: each term is clamped to 32, so the sum cannot overflow.
  const int64_t y = int64_t(Height) - qx::Trunc(dy * Scale) - OffY;
  return int32_t(std::clamp<int64_t>(y, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

TQXDXFPlacement QXDXFPlace(const TQXDXFDrawing& d, int32_t width, int32_t height) {
  TQXDXFPlacement p;
  p.Height = std::max(height, 0);
  const double w = std::max(width, 0), h = p.Height;
  p.MinX = d.ExtMinX;
  p.MinY = d.ExtMinY;
  p.MaxX = d.ExtMaxX;
  p.MaxY = d.ExtMaxY;
  // A zero-area box is what many writers leave when they never computed the
  // extents (a point at the origin); taken at its word it scales one drawing
  // unit to the whole image and throws the entities off it.
  const bool zeroArea = p.MaxX == p.MinX && p.MaxY == p.MinY && !d.Entities.empty();
  const bool usable = std::isfinite(p.MinX) && std::isfinite(p.MinY) && std::isfinite(p.MaxX) &&
                      std::isfinite(p.MaxY) && p.MaxX >= p.MinX && p.MaxY >= p.MinY && !zeroArea;
  if (!usable) {
    if (d.Entities.empty()) {
      p.MinX = p.MinY = 0;
      p.MaxX = p.MaxY = 1000;
    } else {
      p.FromEntities = true;
      constexpr double inf = std::numeric_limits<double>::infinity();
      p.MinX = p.MinY = inf;
      p.MaxX = p.MaxY = -inf;
      auto take = [&p](double x, double y) {
        p.MinX = std::min(p.MinX, x);
        p.MaxX = std::max(p.MaxX, x);
        p.MinY = std::min(p.MinY, y);
        p.MaxY = std::max(p.MaxY, y);
      };
      for (const TQXDXFEntity& e : d.Entities) {
        if (e.Kind == TQXDXFEntityKind::Line) {
          take(e.X1, e.Y1);
          take(e.X2, e.Y2);
        } else {
          const double r = std::fabs(e.Radius);
          take(e.X1 - r, e.Y1 - r);
          take(e.X1 + r, e.Y1 + r);
        }
      }
    }
  }
  p.Scale = std::min(h / (p.MaxY - p.MinY + 1), w / (p.MaxX - p.MinX + 1));
  // Bounds so far apart that their span overflows give no usable scale.
  if (!std::isfinite(p.Scale)) p.Scale = 0;
  p.OffY = int64_t(p.Height) - qx::Trunc((p.MaxY - p.MinY) * p.Scale);
  return p;
}

TQXDXFShape QXDXFShape(const TQXDXFEntity& e, const TQXDXFPlacement& p) {
  TQXDXFShape s;
  s.Kind = e.Kind;
  const double x = e.X1 - p.MinX, y = e.Y1 - p.MinY, r = e.Radius;
  switch (e.Kind) {
    case TQXDXFEntityKind::Line:
      s.x1 = p.X(x);
      s.y1 = p.Y(y);
      s.x2 = p.X(e.X2 - p.MinX);
      s.y2 = p.Y(e.Y2 - p.MinY);
      break;
    case TQXDXFEntityKind::Circle:
      s.x1 = p.X(x - r);
      s.y1 = p.Y(y - r);
      s.x2 = p.X(x + r);
      s.y2 = p.Y(y + r);
      break;
    case TQXDXFEntityKind::Arc: {
      constexpr double pi = std::numbers::pi;
      s.x1 = p.X(x + r);
      s.y1 = p.Y(y + r);
      s.x2 = p.X(x - r);
      s.y2 = p.Y(y - r);
      s.a1 = 2 * pi - e.StartAngle * pi / 180;
      s.a2 = 2 * pi - e.EndAngle * pi / 180;
      break;
    }
  }
  return s;
}
