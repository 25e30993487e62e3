// Text and memo objects.
//
// BM_MemoLayout: a 5,000-character memo (words in five formats, a line feed
// every few lines) laid out from scratch in a 600-pixel-wide box: a new
// text control takes the text, makes its formats sound and measures and
// places every character. Goal (Release): at most 5 ms. Argument 0 keeps
// the process-wide font metrics from run to run, as memos drawn one after
// another do; argument 1 starts every run without them (each font made and
// every character's advance asked of the platform again).
//
// BM_TextLayer against BM_TextPainter: 1,000 text objects over a 1920 x 1080
// back buffer drawn by the layer's draw loop, against the toolkit's painter
// drawing the same strings in the same font at the same positions onto the
// same buffer. Goal (Release): at most 1.5 times the painter.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <random>
#include <string>

#include "bench/qt_bench_main.h"
#include "bitmap/bitmap.h"
#include "platform/canvas.h"
#include "platform/text_metrics.h"
#include "vect/quorvex_vect.h"
#include "vect/text_control.h"

using qx::TRect;

namespace {

constexpr int kW = 1920, kH = 1080;

bool Quick() { return std::getenv("QX_BENCH_QUICK") != nullptr; }

std::u16string MemoText(size_t n) {
  static const char16_t* words[] = {u"quill", u"marks", u"the", u"image", u"with", u"notes", u"and", u"memos",
                                    u"over", u"its", u"layers", u"at", u"any", u"zoom"};
  std::u16string t;
  std::mt19937 rng(3);
  while (t.size() < n) {
    t += words[rng() % 14];
    t += rng() % 23 == 0 ? u'\n' : u' ';
  }
  t.resize(n);
  return t;
}

void BM_MemoLayout(benchmark::State& state) {
  const size_t n = Quick() ? 500 : size_t(state.range(0));
  const std::u16string text = MemoText(n);
  // Five formats, one per word in turn.
  std::vector<TQXCharInfo> formats;
  const TFontStyles styles[] = {0, fsBold, fsItalic, fsUnderline, fsBold | fsItalic};
  for (int i = 0; i < 5; ++i) {
    TQXCharInfo f = TQXCharInfo::FromFont(qx::MakeLogFont(u"Arial", 14 + 2 * i), clBlack, clWhite,
                                          TBrushStyle::bsClear, qxjLeft);
    f.style = styles[i];
    formats.push_back(f);
  }
  std::vector<int32_t> refs(n);
  int word = 0;
  for (size_t i = 0; i < n; ++i) {
    refs[i] = word % 5;
    if (text[i] == u' ' || text[i] == u'\n') ++word;
  }
  const bool cold = state.range(1) != 0;
  auto factory = [] { return std::make_unique<qx::TQXQtTextMeasurer>(); };
  int lines = 0;
  for (auto _ : state) {
    TQXTextControl c(cold ? std::make_shared<TQXFontMetricsCache>(factory) : TQXFontMetricsCache::Platform());
    c.SetFontLocked(false);
    c.SetContent(text, formats, refs);
    c.Init();
    c.Layout(600, 100000);
    lines = int(c.Lines().size());
    benchmark::DoNotOptimize(c.PosX(int32_t(n) - 1));
  }
  state.SetLabel(std::to_string(n) + " chars, " + std::to_string(lines) + " lines");
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

// The same memo laid out and painted onto a 600 x 2,500 buffer (no goal
// here; a keystroke's repaint in the editor is built on it).
void BM_MemoPaint(benchmark::State& state) {
  const size_t n = Quick() ? 500 : size_t(state.range(0));
  TQXTextControl c;
  c.SetContent(MemoText(n), {}, {});
  c.SetDefaultFont(qx::MakeLogFont(u"Arial", 16), clBlack);
  c.Init();
  TQXBitmap back(600, 2500, qx32RGB);
  back.Fill(double(clWhite));
  qx::TQXCanvas canvas(qx::SurfaceOf(back, true), true);
  for (auto _ : state) c.PaintTo(canvas, 0, 0, 600, 2500, false);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}

struct Label {
  int x, y;
  std::u16string text;
  int em;
};

// Labels spread over the frame, 8 to 20 characters, three sizes.
std::vector<Label> Labels(int n) {
  std::mt19937 rng(11);
  std::vector<Label> out;
  for (int i = 0; i < n; ++i) {
    Label l;
    l.x = int(rng() % (kW - 200));
    l.y = int(rng() % (kH - 40));
    l.em = 12 + 4 * int(rng() % 3);
    l.text = u"Label ";
    l.text.push_back(char16_t(u'A' + rng() % 26));
    l.text.push_back(u'-');
    const int extra = int(rng() % 13);
    for (int k = 0; k < extra; ++k) l.text.push_back(char16_t(u'a' + rng() % 26));
    l.text.push_back(u' ');
    l.text.push_back(char16_t(u'0' + i % 10));
    out.push_back(std::move(l));
  }
  return out;
}

struct TextScene {
  TQXOffscreenHost host{kW, kH, 0, 17};
  TQuorvexVect v;
  explicit TextScene(const std::vector<Label>& labels) {
    host.Attach(&v);
    v.SetHost(&host);
    v.SetScrollBars(ssNone);
    v.GetBitmap()->Allocate(kW, kH, clWhite);
    v.SetObjAnchorToLayers(false);
    v.LockUpdate();
    for (const Label& l : labels) {
      const int32_t h = v.AddNewObject(qxkTEXT, TRect{l.x, l.y, l.x + 1, l.y + 1}, clBlack, false);
      v.SetObjFontHeight(h, -l.em);
      v.SetObjPenStyle(h, TPenStyle::psClear);
      v.SetObjTextAutoSize(h, true);
      v.SetObjText(h, l.text);
    }
    v.UnlockUpdate();
  }
  ~TextScene() { v.SetHost(nullptr); }
};

void BM_TextLayer(benchmark::State& state) {
  const int n = Quick() ? 50 : int(state.range(0));
  TextScene scene(Labels(n));
  TQXBitmap back(kW, kH, qx32RGB);
  back.Fill(double(clWhite));
  for (auto _ : state) scene.v.PaintObjectsOverlay(back);
  if (scene.v.GetObjDrawed() != n) state.SkipWithError("not every object was drawn");
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

void BM_TextPainter(benchmark::State& state) {
  const int n = Quick() ? 50 : int(state.range(0));
  const std::vector<Label> labels = Labels(n);
  QImage img(kW, kH, QImage::Format_RGB32);
  img.fill(Qt::white);
  // The objects' font (the layer's template face at each size), each text
  // with its cell's top-left corner where the object puts it.
  std::vector<QFont> fonts;
  std::vector<qreal> ascents;
  for (const Label& l : labels) {
    fonts.push_back(qx::LogFontToQFont(qx::MakeLogFont(u"Arial", l.em)));
    qx::TQXQtTextMeasurer m(qx::MakeLogFont(u"Arial", l.em));
    ascents.push_back(m.Metrics().Ascent);
  }
  std::vector<QString> strings;
  for (const Label& l : labels)
    strings.push_back(QString(reinterpret_cast<const QChar*>(l.text.data()), qsizetype(l.text.size())));
  for (auto _ : state) {
    QPainter p(&img);
    p.setPen(Qt::black);
    for (size_t i = 0; i < labels.size(); ++i) {
      p.setFont(fonts[i]);
      p.drawText(QPointF(labels[i].x, labels[i].y + ascents[i]), strings[i]);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}

BENCHMARK(BM_MemoLayout)->Args({5000, 0})->Args({5000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoPaint)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextLayer)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextPainter)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QxRatioReporter reporter("BM_TextLayer", "BM_TextPainter", "text objects (ms)");
  return QxRunQtBenchmarks(argc, argv, &reporter);
}
