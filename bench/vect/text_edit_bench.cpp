// A keystroke in the memo editor.
//
// BM_MemoKeystroke: a 5,000-character memo (Arial 16, words and a line feed
// every few lines) open in the memo editor's window, 600 pixels wide and as
// high as its text, over a picture of the view. Each iteration is one key
// typed in the middle of the text, in turn a letter and Backspace: the key
// reaches the window, the text changes, the memo is laid out again and the
// window repaints. Goal (Release): at most 2 ms. Argument 1 is 0 for the
// editor's own repaint (the lines the key changed), 1 for the whole memo
// drawn again after every key (as when the picture under it changes).
//
// BM_TextDocumentKeystroke: the toolkit's rich text document doing the same
// (the same text, font and width; a character inserted or deleted at the
// same place through a cursor, then the document laid out and drawn onto an
// image of the same size).
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTextCursor>
#include <QTextDocument>
#include <cstdlib>
#include <random>
#include <string>

#include "bench/qt_bench_main.h"
#include "bitmap/bitmap.h"
#include "platform/fake_control.h"
#include "platform/text_metrics.h"
#include "vect/memo_editor.h"
#include "vect/text_control.h"

namespace {

bool Quick() { return std::getenv("QX_BENCH_QUICK") != nullptr; }

constexpr int kWidth = 600;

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

void BM_MemoKeystroke(benchmark::State& state) {
  const size_t n = Quick() ? 500 : size_t(state.range(0));
  TQXTextControl text;
  text.SetDefaultFont(qx::MakeLogFont(u"Arial", 16), clBlack);
  text.SetFontLocked(false);
  text.SetContent(MemoText(n), {}, {});
  text.Init();
  text.Layout(kWidth, 100000);
  const int32_t height = text.GetIdealHeight() + 20;
  auto be = std::make_unique<qx::TQXFakeBackend>(0, 0);
  qx::TQXFakeBackend* fake = be.get();
  TQXMemoEditor editor(text, std::move(be));
  // The view's picture under the memo.
  TQXBitmap under(kWidth + 40, height + 40, qx32RGB);
  under.Fill(double(qx::RGBColor(90, 140, 200)));
  editor.SetUnderBuffer(&under, {20, 20}, clWhite);
  editor.SetVisible(true);
  editor.Place({20, 20}, kWidth, height);
  editor.SetFocus();
  text.SetInsertPos(int32_t(n / 2));
  editor.Changed();
  fake->ProcessPaint();
  const bool whole = state.range(1) != 0;
  bool letter = true;
  for (auto _ : state) {
    if (letter) fake->KeyDown('X', 0, u'x');
    else fake->KeyDown(qx::VK_BACK, 0, u'\b');
    letter = !letter;
    if (whole) editor.SetUnderBuffer(&under, {20, 20}, clWhite);
    fake->ProcessPaint();
  }
  if (text.TextLength() != int32_t(n) + (letter ? 0 : 1)) state.SkipWithError("the keys did not reach the text");
  state.SetLabel(std::to_string(n) + " chars, " + std::to_string(text.Lines().size()) + " lines");
}

void BM_TextDocumentKeystroke(benchmark::State& state) {
  const size_t n = Quick() ? 500 : size_t(state.range(0));
  const std::u16string t = MemoText(n);
  QTextDocument doc;
  doc.setDefaultFont(qx::LogFontToQFont(qx::MakeLogFont(u"Arial", 16)));
  doc.setDocumentMargin(1);
  doc.setTextWidth(kWidth - 2);
  doc.setPlainText(QString(reinterpret_cast<const QChar*>(t.data()), qsizetype(t.size())));
  const int height = int(doc.size().height()) + 20;
  QImage img(kWidth, height, QImage::Format_RGB32);
  QTextCursor cursor(&doc);
  cursor.setPosition(int(n / 2));
  bool letter = true;
  for (auto _ : state) {
    if (letter) cursor.insertText(QStringLiteral("x"));
    else cursor.deletePreviousChar();
    letter = !letter;
    img.fill(qRgb(90, 140, 200));
    QPainter p(&img);
    doc.drawContents(&p, QRectF(0, 0, kWidth, height));
  }
  benchmark::DoNotOptimize(img.bits());
}

BENCHMARK(BM_MemoKeystroke)->Args({5000, 0})->Args({5000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextDocumentKeystroke)->Args({5000, 0})->Args({5000, 1})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QxRatioReporter reporter("BM_MemoKeystroke", "BM_TextDocumentKeystroke", "memo keystroke (ms)");
  return QxRunQtBenchmarks(argc, argv, &reporter);
}
