// Writes the TIFF the GeoJSON test reads: a 640 x 480 page whose objects
// tag holds one object of every kind, and the shapes that are hard to carry
// (a resized polyline, a closed polyline drawn clockwise, one that crosses
// itself, a box and an ellipse without an inside, a memo with formats), with
// the demo's texts in Windows-1252 (accents, the euro sign, quotes, a
// newline) and a user block of another size. Object 0..n in the order the
// test's table lists them.
//
//   geojson_fixture OUT.tif
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/global_settings.h"
#include "core/stream.h"
#include "io/quorvex_io.h"
#include "io/tiff/tiff_tag_editor.h"
#include "bitmap/bitmap.h"
#include "vect/objects_stream.h"

namespace {

std::vector<uint8_t> DemoRecord(const std::string& t1, const std::string& t2) {
  std::vector<uint8_t> b(512, 0);
  b[0] = uint8_t(t1.size());
  std::copy(t1.begin(), t1.end(), b.begin() + 1);
  b[256] = uint8_t(t2.size());
  std::copy(t2.begin(), t2.end(), b.begin() + 257);
  return b;
}

TQXVStreamRecord Rec(uint8_t kind, int x1, int y1, int x2, int y2, const std::string& t1, const std::string& t2) {
  TQXVStreamRecord r;
  r.Kind = kind;
  r.x1 = x1, r.y1 = y1, r.x2 = x2, r.y2 = y2;
  r.Name = "obj \xe9";
  r.PenColor = 0x3366CC;
  r.PenWidth = 2;
  r.UserData = DemoRecord(t1, t2);
  return r;
}

void Poly(TQXVStreamRecord& r, std::vector<TQXVStreamPoint> pts, bool closed) {
  r.PolyPoints = pts;
  int l = pts[0].x, t = pts[0].y, rr = l, b = t;
  for (auto& p : pts) {
    l = std::min(l, p.x), t = std::min(t, p.y), rr = std::max(rr, p.x), b = std::max(b, p.y);
  }
  r.PolyBase[0] = l, r.PolyBase[1] = t, r.PolyBase[2] = rr, r.PolyBase[3] = b;
  r.x1 = l, r.y1 = t, r.x2 = rr, r.y2 = b;
  r.PolyClosed = closed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: geojson_fixture OUT.tif\n");
    return 2;
  }
  std::vector<TQXVStreamRecord> v;
  v.push_back(Rec(kQXVKindLine, 10, 20, 110, 95, "caf\xe9 \x80 5", "\"quoted\"\nsecond line"));  // 0
  TQXVStreamRecord ruler = Rec(kQXVKindRuler, 300, 40, 20, 40, "ruler", "");                      // 1
  ruler.RulerUnit = 5;
  ruler.RulerType = 1;
  v.push_back(ruler);
  TQXVStreamRecord box = Rec(kQXVKindBox, 60, 70, 20, 30, "box", "\\back\\slash");  // 2, corners reversed
  box.BrushStyle = 0;
  box.BrushColor = 0x00FF00;
  v.push_back(box);
  v.push_back(Rec(kQXVKindEllipse, 100, 100, 599, 399, "ellipse", "big"));  // 3
  v.push_back(Rec(kQXVKindEllipse, 5, 5, 8, 7, "tiny", ""));                // 4
  TQXVStreamRecord arc = Rec(kQXVKindArc, 200, 200, 300, 260, "arc", "");    // 5
  arc.a1 = 0.5;
  arc.a2 = 2.5;
  v.push_back(arc);
  TQXVStreamRecord text = Rec(kQXVKindText, 30, 400, 229, 431, "text", "");  // 6
  text.Text = u"Hello \u00e9\u20ac \u4e2d";
  TLogFont lf;
  lf.lfHeight = -20;
  lf.lfWeight = 700;
  lf.SetFaceName(u"Liberation Serif");
  text.Font = lf;
  v.push_back(text);
  TQXVStreamRecord memo = Rec(kQXVKindMemo, 400, 10, 599, 79, "memo", "");  // 7
  memo.Text = u"two\nlines";
  memo.Font = lf;
  memo.HasTextFormatRef = true;
  memo.TextFormat.resize(2);
  memo.TextFormat[1][0] = 7;
  memo.TextFormatRef = {0, 0, 0, 1, 1, 1, 1, 1, 1};
  v.push_back(memo);
  TQXVStreamRecord open = Rec(kQXVKindPolyline, 0, 0, 0, 0, "open", "");  // 8
  Poly(open, {{10, 300}, {60, 340}, {110, 300}, {160, 360}}, false);
  v.push_back(open);
  TQXVStreamRecord square = Rec(kQXVKindPolyline, 0, 0, 0, 0, "square", "");  // 9
  Poly(square, {{400, 300}, {410, 300}, {410, 310}, {400, 310}}, true);
  v.push_back(square);
  TQXVStreamRecord cw = Rec(kQXVKindPolyline, 0, 0, 0, 0, "cw", "");  // 10: wound the other way
  Poly(cw, {{450, 300}, {450, 340}, {500, 340}, {520, 310}}, true);
  v.push_back(cw);
  TQXVStreamRecord bow = Rec(kQXVKindPolyline, 0, 0, 0, 0, "bow tie", "");  // 11: crosses itself
  Poly(bow, {{200, 400}, {260, 460}, {260, 400}, {200, 460}}, true);
  v.push_back(bow);
  TQXVStreamRecord resized = Rec(kQXVKindPolyline, 0, 0, 0, 0, "resized", "");  // 12
  Poly(resized, {{0, 0}, {3, 0}, {3, 3}, {1, 2}}, true);
  resized.x1 = 300, resized.y1 = 420, resized.x2 = 310, resized.y2 = 427;  // base 0..3 stretched
  v.push_back(resized);
  TQXVStreamRecord angle = Rec(kQXVKindAngle, 0, 0, 0, 0, "angle", "");  // 13
  angle.AnglePoints[0] = {500, 200};
  angle.AnglePoints[1] = {450, 250};
  angle.AnglePoints[2] = {560, 250};
  v.push_back(angle);
  TQXVStreamRecord label = Rec(kQXVKindLineLabel, 20, 450, 120, 470, "label", "");  // 14
  label.Text = u"label";
  label.Font = lf;
  v.push_back(label);
  v.push_back(Rec(kQXVKindBox, 50, 200, 90, 200, "flat box", ""));  // 15: no inside
  TQXVStreamRecord other = Rec(kQXVKindLine, 1, 1, 1, 1, "", "");     // 16: a point-long line
  other.UserData = {0xDE, 0xAD, 0x00, 0x22};
  v.push_back(other);
  TQXVStreamRecord image = Rec(kQXVKindBitmap, 10, 10, 41, 41, "image", "");  // 17: no GeoJSON form
  image.BitmapIndex = 0;
  v.push_back(image);
  // 18 and 19: outlines of many vertices (with repeats, as rounding makes
  // them); the second's last vertex lies beyond the far side, so its last two
  // edges cross the outline there.
  for (int crossing = 0; crossing < 2; ++crossing) {
    std::vector<TQXVStreamPoint> ring;
    for (int k = 0; k < 30000; ++k) {
      const double a = 2 * 3.141592653589793 * k / 30000;
      ring.push_back({int(320 + 3000 * std::cos(a)), int(240 + 3000 * std::sin(a))});
    }
    if (crossing) ring.back() = {320 - 3100, 240};  // across to beyond the far side
    TQXVStreamRecord big = Rec(kQXVKindPolyline, 0, 0, 0, 0, crossing ? "crossing" : "traced", "");
    Poly(big, ring, true);
    v.push_back(big);
  }

  // The image object's picture: a 2 x 2 PNG made by the library.
  TQuorvexIO pic;
  pic.GetQXBitmap()->Allocate(2, 2, qx24RGB);
  qx::TQXMemoryStream png;
  if (!pic.SaveToStreamPNG(png)) return 1;

  qx::TQXMemoryStream s;
  TQXVStreamWriter w(s);
  w.Begin(1.0, 1);
  w.WriteSlot(1, png.Data(), png.Size());
  w.BeginRecords(int32_t(v.size()));
  for (const auto& r : v) w.WriteRecord(r);
  std::string reason;
  if (!w.Finish(reason)) {
    std::fprintf(stderr, "%s\n", reason.c_str());
    return 1;
  }
  TQuorvexIO io;
  io.GetQXBitmap()->Allocate(640, 480, qx24RGB);
  const std::string plain = std::string(argv[1]) + ".plain.tif";
  if (!io.SaveToFileTIFF(plain)) return 1;
  qx::TQXTIFFHandler h;
  if (!h.ReadFile(plain)) return 1;
  std::remove(plain.c_str());
  h.SetValueRAW(0, QXGlobalSettings().ObjectsTIFFTag, qx::ttByte, uint32_t(s.Size()), s.Data());
  return h.WriteFile(argv[1]) ? 0 : 1;
}
