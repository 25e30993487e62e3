// 10,000 mixed primitives (lines, boxes, ellipses, polylines, texts) on a
// 1920 x 1080 canvas: aliased ("GDI") and antialiased ("GDI+"), on 24-bit,
// 32-bit opaque and 32-bit alpha targets. The peer is the toolkit's painter
// drawing the same shapes on the same image directly, so the ratio is the
// cost of our wrapper and its pixel rules.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <random>
#include <vector>

#include "bench/qt_bench_main.h"
#include "platform/canvas.h"

using namespace qx;

namespace {

// One shape to draw; kind picks which fields count: a and b are the corners or end points for
// kinds 0 to 2, pts is read only for the polyline, and a alone places the text.
struct Prim {
  int kind;  // 0 line, 1 box, 2 ellipse, 3 polyline, 4 text
  TPoint a, b;
  std::vector<TPoint> pts;
  TColor pen, brush;
  int width;
};

// Built once on first call and seeded with 1234, so both benchmarks and every argument set draw
// the same sequence; QX_BENCH_QUICK being set at all, whatever its value, cuts the count to 200.
const std::vector<Prim>& Prims() {
  static const std::vector<Prim> prims = [] {
    const bool quick = std::getenv("QX_BENCH_QUICK") != nullptr;
    const int n = quick ? 200 : 10000;
    std::mt19937 rng(1234);
    auto rx = [&] { return int(rng() % 1920); };
    auto ry = [&] { return int(rng() % 1080); };
    std::vector<Prim> v;
    v.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
      Prim p;
      // Kinds cycle with i % 5, so 10000 primitives give 2000 of each kind.
      p.kind = i % 5;
      p.a = {rx(), ry()};
      // b lies right of and below a, clamped to the canvas: a.X = 1850 plus 150 gives 2000, which
      // becomes 1919; polyline points are not clamped and may reach 119 pixels past the edge.
      p.b = {std::min(1919, p.a.X + int(rng() % 200)), std::min(1079, p.a.Y + int(rng() % 150))};
      // Masked to the low 24 bits, one byte per channel.
      p.pen = TColor(rng() & 0xFFFFFF);
      p.brush = TColor(rng() & 0xFFFFFF);
      p.width = 1 + int(rng() % 3);
      if (p.kind == 3)
        for (int k = 0; k < 8; ++k) p.pts.push_back({p.a.X + int(rng() % 120), p.a.Y + int(rng() % 120)});
      v.push_back(std::move(p));
    }
    return v;
  }();
  return prims;
}

struct Target {
  std::vector<uint8_t> bytes;
  TQXDrawSurface s;
  QImage::Format qfmt;
  explicit Target(int fmt) {
    s.Width = 1920;
    s.Height = 1080;
    s.Format = fmt == 0 ? TQXDrawFormat::BGR24 : (fmt == 1 ? TQXDrawFormat::BGRX32 : TQXDrawFormat::BGRA32);
    const int bpp = fmt == 0 ? 3 : 4;
    // Rows are rounded up to a multiple of 4 bytes; at 1920 pixels both 5760 and 7680 already are,
    // so no padding appears.
    s.Stride = ((int64_t(1920) * bpp + 3) / 4) * 4;
    // Filled with 0xFF: a white page, and opaque alpha on the 32-bit targets.
    bytes.assign(size_t(s.Stride) * 1080, 0xFF);
    s.Bits = bytes.data();
    qfmt = fmt == 0 ? QImage::Format_BGR888 : (fmt == 1 ? QImage::Format_RGB32 : QImage::Format_ARGB32);
  }
};

const char* FormatName(int f) { return f == 0 ? "bgr24" : (f == 1 ? "bgrx32" : "bgra32"); }

// The target is made once outside the loop, so each iteration draws over the last one's pixels;
// the canvas and its font are set up inside the timed loop on every iteration.
void BM_Canvas(benchmark::State& state) {
  const int fmt = int(state.range(0));
  const bool aa = state.range(1) != 0;
  Target t(fmt);
  const auto& prims = Prims();
  for (auto _ : state) {
    TQXCanvas cv(t.s, aa);
    cv.SetFont(MakeLogFont(u"Arial", 13));
    for (const Prim& p : prims) {
      cv.Pen().SetColor(p.pen);
      cv.Pen().SetWidth(p.width);
      cv.Brush().SetColor(p.brush);
      // Only boxes are filled; every other kind gets a clear brush.
      cv.Brush().SetStyle(p.kind == 1 ? TBrushStyle::bsSolid : TBrushStyle::bsClear);
      switch (p.kind) {
        case 0: cv.Line(p.a.X, p.a.Y, p.b.X, p.b.Y); break;
        case 1: cv.Rectangle(p.a.X, p.a.Y, p.b.X, p.b.Y); break;
        case 2: cv.Ellipse(p.a.X, p.a.Y, p.b.X, p.b.Y); break;
        case 3: cv.Polyline(p.pts); break;
        default: cv.SetFontColor(p.pen); cv.TextOut(p.a.X, p.a.Y, u"Sample 123"); break;
      }
    }
  }
  // Items are iterations times primitives, so the reported rate is primitives per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(prims.size()));
  state.SetLabel(std::string(FormatName(fmt)) + (aa ? " antialiased" : " aliased"));
}

// The peer: the same shapes through the toolkit's painter, no pixel rules.
void BM_PlainPainter(benchmark::State& state) {
  const int fmt = int(state.range(0));
  const bool aa = state.range(1) != 0;
  Target t(fmt);
  // The image wraps t's bytes rather than copying them, so the painter writes to the same buffer
  // and format as the canvas.
  QImage img(t.s.Bits, 1920, 1080, qsizetype(t.s.Stride), t.qfmt);
  const auto& prims = Prims();
  QFont font("Arial");
  font.setPixelSize(13);
  const QString text = QStringLiteral("Sample 123");
  for (auto _ : state) {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, aa);
    p.setFont(font);
    for (const Prim& q : prims) {
      const TColor c = q.pen;
      // Wide pens end and join round, as ours do in the aliased mode.
      p.setPen(QPen(QColor(GetRValue(c), GetGValue(c), GetBValue(c)), q.width, Qt::SolidLine,
                    aa || q.width == 1 ? Qt::FlatCap : Qt::RoundCap, Qt::RoundJoin));
      if (q.kind == 1) p.setBrush(QColor(GetRValue(q.brush), GetGValue(q.brush), GetBValue(q.brush)));
      else p.setBrush(Qt::NoBrush);
      switch (q.kind) {
        case 0: p.drawLine(q.a.X, q.a.Y, q.b.X, q.b.Y); break;
        // A QRect built from two points includes both corners, so subtracting 1 makes it b.X - a.X
        // pixels wide.
        case 1: p.drawRect(QRect(QPoint(q.a.X, q.a.Y), QPoint(q.b.X - 1, q.b.Y - 1))); break;
        case 2: p.drawEllipse(QRect(QPoint(q.a.X, q.a.Y), QPoint(q.b.X - 1, q.b.Y - 1))); break;
        case 3: {
          QPolygon poly;
          for (const TPoint& pt : q.pts) poly << QPoint(pt.X, pt.Y);
          p.drawPolyline(poly);
          break;
        }
        // drawText's y is the baseline, so 12 is added to bring the 13-pixel glyphs down below
        // a.Y.
        default: p.drawText(q.a.X, q.a.Y + 12, text); break;
      }
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(prims.size()));
  state.SetLabel(std::string(FormatName(fmt)) + (aa ? " antialiased" : " aliased"));
}

// Six argument sets: range(0) is the format 0 to 2, range(1) is antialiasing off or on.
void Args(benchmark::internal::Benchmark* b) {
  for (int f = 0; f < 3; ++f)
    for (int aa = 0; aa < 2; ++aa) b->Args({f, aa});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Canvas)->Apply(Args);
BENCHMARK(BM_PlainPainter)->Apply(Args);

}  // namespace

int main(int argc, char** argv) {
  // Pairs the two benchmarks' runs by argument string and prints BM_Canvas CPU time over
  // BM_PlainPainter's under the canvas run's label.
  QxRatioReporter reporter("BM_Canvas", "BM_PlainPainter", "target/mode (ms)");
  return QxRunQtBenchmarks(argc, argv, &reporter);
}
