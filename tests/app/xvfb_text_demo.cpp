// The demo in a real window on the X display the test script starts, driven
// through the X server as a user would (xdotool): a Memo dragged out opens
// its editor and takes two typed lines, Escape keeps them; a Text takes a
// line, Escape gives back what it had and Enter keeps what was typed; both
// are drawn on the screen and hovering brings their side-panel texts back;
// text copied from the memo is on the system clipboard (read back with
// xclip) and pastes into the text object's edit box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app/command_line.h"
#include "app/main_form.h"
#include "io/quorvex_io.h"
#include "vect/memo_editor.h"
#include "vect/quorvex_vect.h"
#include "vect/text_control.h"

namespace {

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs a tool while the application keeps answering the X server (xclip
// asks us for the clipboard); its standard output.
QString RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  QElapsedTimer t;
  t.start();
  while (p.state() != QProcess::NotRunning && t.elapsed() < 10000) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    p.waitForFinished(10);
  }
  Pump(60);
  return QString::fromUtf8(p.readAllStandardOutput());
}

void Xdo(const QStringList& args) { RunTool(QStringLiteral("xdotool"), args); }

QStringList At(QWidget* w, QPoint p) {
  const QPoint g = w->mapToGlobal(p);
  return {QStringLiteral("mousemove"), QString::number(g.x()), QString::number(g.y())};
}

void Drag(QWidget* w, QPoint from, QPoint to) {
  Xdo(At(w, from) + QStringList{"mousedown", "1"});
  for (int i = 1; i <= 4; ++i) Xdo(At(w, from + (to - from) * i / 4));
  Xdo({"mouseup", "1"});
}

void DoubleClick(QWidget* w, QPoint p) { Xdo(At(w, p) + QStringList{"click", "--repeat", "2", "--delay", "80", "1"}); }
void Type(const QString& s) { Xdo({"type", "--delay", "25", s}); }
void Keys(const QStringList& keys) { Xdo(QStringList{"key", "--delay", "30"} + keys); }

std::string MakeTestImage() {
  char path[] = "/tmp/qx_text_demo_XXXXXX.tif";
  const int fd = mkstemps(path, 4);
  if (fd < 0) return {};
  close(fd);
  TQuorvexView v;
  v.GetBitmap()->Allocate(320, 240, qx::RGBColor(90, 140, 200));
  if (!v.IO().SaveToFileTIFF(path)) return {};
  return path;
}

// Pixels of the screen inside r (widget coordinates) darker than 60 in
// every channel, and nearly white ones.
struct Ink {
  int dark = 0, white = 0;
};
Ink InkIn(QWidget* w, const QRect& r) {
  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  Ink ink;
  const QPoint o = w->mapToGlobal(QPoint(0, 0));
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = screen.pixelColor(o.x() + x, o.y() + y);
      if (c.red() < 60 && c.green() < 60 && c.blue() < 60) ++ink.dark;
      if (c.red() > 230 && c.green() > 230 && c.blue() > 230) ++ink.white;
    }
  return ink;
}

}  // namespace

TEST(TextDemoXvfb, TextsAndMemosAreTypedIntoWhereTheyStand) {
  const char* display = std::getenv("QX_XVFB_DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "QX_XVFB_DISPLAY is not set (the test script starts Xvfb)";
  if (QStandardPaths::findExecutable("xdotool").isEmpty() || QStandardPaths::findExecutable("xclip").isEmpty())
    GTEST_SKIP() << "xdotool and xclip are needed (scripts/deps.txt)";
  setenv("DISPLAY", display, 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  static int argc = 1;
  static char name[] = "app_text_xvfb_tests";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  const std::string image = MakeTestImage();
  ASSERT_FALSE(image.empty());
  {
    TMainForm form;
    form.show();
    QElapsedTimer t;
    t.start();
    while (!(form.windowHandle() && form.windowHandle()->isExposed()) && t.elapsed() < 5000) Pump(20);
    ASSERT_TRUE(form.windowHandle() && form.windowHandle()->isExposed());
    // Keys from the X server go to the window that has the input focus.
    Xdo({"windowfocus", QString::number(form.winId())});
    Pump(100);
    TQuorvexVect& vect = *form.QuorvexVect1;
    QWidget* canvas = form.QuorvexVect1Widget;
    ASSERT_TRUE(qxapp::OpenCommandLineFile(form, {"quillmark", QString::fromStdString(image)}));
    Pump(100);
    const QPoint o(vect.GetOffsetX(), vect.GetOffsetY());

    // A memo: two lines typed, Enter between them, Escape to finish.
    QTest::keyClicks(form.Edit1, "a memo");
    QTest::keyClicks(form.Edit2, "second");
    form.ComboBox1->setCurrentIndex(8);  // Memo
    Drag(canvas, o + QPoint(40, 100), o + QPoint(250, 200));
    ASSERT_EQ(vect.GetObjectsCount(), 1);
    const int32_t memo = vect.GetObjFromIndex(0);
    ASSERT_TRUE(vect.IsEditMode());
    ASSERT_NE(vect.GetMemoEditor(), nullptr);
    EXPECT_TRUE(vect.GetMemoEditor()->Focused());
    Type("first line");
    Keys({"Return"});
    Type("second line");
    EXPECT_EQ(vect.GetMemoEdit().Text(), u"first line\nsecond line");
    EXPECT_EQ(vect.GetObjText(memo), u"");  // nothing committed yet
    Pump(150);
    const QRect memoBox(o + QPoint(42, 102), o + QPoint(248, 198));
    const Ink editing = InkIn(canvas, memoBox);
    EXPECT_GT(editing.dark, 30);
    Keys({"Escape"});
    EXPECT_FALSE(vect.IsEditMode());
    EXPECT_EQ(vect.GetObjText(memo), u"first line\nsecond line");
    Pump(150);
    const Ink drawn = InkIn(canvas, memoBox);
    EXPECT_GT(drawn.dark, 30);
    EXPECT_GT(drawn.white, 30);  // the characters' white cells
    // The layer draws what the editor showed.
    EXPECT_NEAR(drawn.dark, editing.dark, editing.dark / 5 + 5);

    // A text: Escape gives back what it had (nothing), F2 edits it again,
    // Enter keeps what was typed.
    form.Edit1->clear();
    form.Edit2->clear();
    QTest::keyClicks(form.Edit1, "a text");
    QTest::keyClicks(form.Edit2, "its note");
    form.ComboBox1->setCurrentIndex(4);  // Text
    Drag(canvas, o + QPoint(20, 30), o + QPoint(150, 60));
    ASSERT_EQ(vect.GetObjectsCount(), 2);
    const int32_t text = vect.GetObjFromIndex(1);
    ASSERT_EQ(vect.GetObjTextEditMode(), text);
    Type("oops");
    Keys({"Escape"});
    EXPECT_FALSE(vect.IsEditMode());
    EXPECT_EQ(vect.GetObjText(text), u"");
    Keys({"F2"});
    ASSERT_EQ(vect.GetObjTextEditMode(), text);
    Type("Title");
    Keys({"Return"});
    EXPECT_FALSE(vect.IsEditMode());
    EXPECT_EQ(vect.GetObjText(text), u"Title");
    Pump(150);
    EXPECT_GT(InkIn(canvas, QRect(o + QPoint(22, 32), o + QPoint(148, 58))).dark, 15);
    // Nothing dark outside them, on the plain image.
    EXPECT_EQ(InkIn(canvas, QRect(o + QPoint(270, 20), o + QPoint(310, 220))).dark, 0);

    // Hovering brings their texts back.
    form.SpeedButton2->click();  // Select
    Pump(50);
    form.Edit1->clear();
    form.Edit2->clear();
    Xdo(At(canvas, o + QPoint(60, 45)));
    Xdo(At(canvas, o + QPoint(61, 46)));
    EXPECT_EQ(form.Edit1->text().toStdString(), "a text");
    EXPECT_EQ(form.Edit2->text().toStdString(), "its note");
    Xdo(At(canvas, o + QPoint(150, 150)));
    Xdo(At(canvas, o + QPoint(151, 151)));
    EXPECT_EQ(form.Edit1->text().toStdString(), "a memo");
    EXPECT_EQ(form.Edit2->text().toStdString(), "second");

    // Copy from the memo: on the system clipboard as plain text and as
    // formatted memo text.
    DoubleClick(canvas, o + QPoint(60, 110));
    ASSERT_EQ(vect.GetObjTextEditMode(), memo);
    Keys({"ctrl+Home", "ctrl+shift+End", "ctrl+c"});
    EXPECT_EQ(RunTool("xclip", {"-o", "-selection", "clipboard"}), QStringLiteral("first line\r\nsecond line"));
    EXPECT_TRUE(RunTool("xclip", {"-o", "-selection", "clipboard", "-t", "TARGETS"}).contains("QUORVEX TEXTMEMO"));
    // ... and paste into the text object's edit box.
    DoubleClick(canvas, o + QPoint(30, 45));
    ASSERT_EQ(vect.GetObjTextEditMode(), text);
    Keys({"End", "ctrl+v", "Return"});
    EXPECT_EQ(vect.GetObjText(text), u"Titlefirst line second line");
    EXPECT_EQ(vect.GetObjText(memo), u"first line\nsecond line");
  }
  std::remove(image.c_str());
}
