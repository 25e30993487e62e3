// Objects through the system clipboard, on the X display the test script
// starts, driven through the X server as a user would (xdotool): after
// Ctrl+C the clipboard offers the objects format (read with xclip); a
// second running program pastes the objects with Ctrl+V, user texts
// included; a hostile block offered by xclip under the same format is
// refused and the layer stays as it was; Ctrl+Z takes a drawing back.
//
// The second program is this test executable again, running the helper
// test below, which reports what it pasted into a file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>

#include "app/command_line.h"
#include "app/main_form.h"
#include "app/user_data.h"
#include "io/quorvex_io.h"
#include "vect/quorvex_vect.h"

namespace {

constexpr char kHelperEnv[] = "QX_CLIPBOARD_PASTE_REPORT";
constexpr char kFormatTarget[] = "application/x-qt-windows-mime;value=\"QUORVEX VECT\"";

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Pumps events until `done` holds or `ms` pass; whether it held.
bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Runs a program while the application keeps answering the X server (the
// other side asks us for the clipboard); its standard output.
QByteArray RunProgram(const QString& program, const QStringList& args, int ms = 10000,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                      int* exitCode = nullptr) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  WaitFor([&] { return p.state() == QProcess::NotRunning || p.waitForFinished(5); }, ms);
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished(1000);
  }
  if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  // What the program made the X server send us is still on its way.
  Pump(60);
  return p.readAllStandardOutput();
}

void Xdo(const QStringList& args) { RunProgram(QStringLiteral("xdotool"), args); }

QStringList At(QWidget* w, QPoint p) {
  const QPoint g = w->mapToGlobal(p);
  return {QStringLiteral("mousemove"), QString::number(g.x()), QString::number(g.y())};
}

void Drag(QWidget* w, QPoint from, QPoint to) {
  Xdo(At(w, from) + QStringList{"mousedown", "1"});
  for (int i = 1; i <= 4; ++i) Xdo(At(w, from + (to - from) * i / 4));
  Xdo({"mouseup", "1"});
}

void Keys(const QStringList& keys) { Xdo(QStringList{"key", "--delay", "30"} + keys); }

std::string MakeTestImage() {
  char path[] = "/tmp/qx_clip_demo_XXXXXX.tif";
  const int fd = mkstemps(path, 4);
  if (fd < 0) return {};
  close(fd);
  TQuorvexView v;
  v.GetBitmap()->Allocate(320, 240, qx::RGBColor(90, 140, 200));
  if (!v.IO().SaveToFileTIFF(path)) return {};
  return path;
}

// Skips unless the display and the tools are there; then an application on it.
bool NeedDisplay() {
  const char* display = std::getenv("QX_XVFB_DISPLAY");
  if (!display || !*display) return false;
  if (QStandardPaths::findExecutable("xdotool").isEmpty() || QStandardPaths::findExecutable("xclip").isEmpty())
    return false;
  setenv("DISPLAY", display, 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  return true;
}

int gArgc = 1;
char gName[] = "app_clipboard_xvfb_tests";
char* gArgv[] = {gName, nullptr};

// The form shown, focused and holding the test image.
bool ShowWithImage(TMainForm& form, const std::string& image) {
  form.show();
  if (!WaitFor([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }, 5000)) return false;
  Xdo({"windowfocus", QString::number(form.winId())});
  Pump(100);
  if (!qxapp::OpenCommandLineFile(form, {"quillmark", QString::fromStdString(image)})) return false;
  Pump(100);
  return true;
}

QString Describe(TQuorvexVect& v) {
  QString out;
  for (int32_t i = 0; i < v.GetObjectsCount(); ++i) {
    const int32_t h = v.GetObjFromIndex(i);
    const qxapp::UserDataTexts t = qxapp::ReadUserDataRecord(v.GetObjUserData(h), v.GetObjUserDataLength(h));
    const qx::TRect r = v.GetObjRect(h);
    out += QStringLiteral("%1 %2,%3,%4,%5 %6|%7\n")
               .arg(int(v.GetObjKind(h)))
               .arg(r.Left)
               .arg(r.Top)
               .arg(r.Right)
               .arg(r.Bottom)
               .arg(QString::fromStdU16String(t.Text1), QString::fromStdU16String(t.Text2));
  }
  return out;
}

}  // namespace

// The second program: pastes with Ctrl+V and reports what it got.
TEST(ObjectsClipboardXvfb, PasteHelper) {
  const char* report = std::getenv(kHelperEnv);
  if (!report || !*report) GTEST_SKIP() << "runs as the second program of the copy test";
  ASSERT_TRUE(NeedDisplay());
  QApplication app(gArgc, gArgv);
  std::string errors;
  qxapp::SetErrorMessageHook([&](const QString& m) { errors += m.toStdString(); });
  const std::string image = MakeTestImage();
  {
    TMainForm form;
    ASSERT_TRUE(ShowWithImage(form, image));
    TQuorvexVect& vect = *form.QuorvexVect1;
    // The clipboard owner answers when asked; the format shows up first.
    ASSERT_TRUE(WaitFor([&] { return vect.ObjIsClipboardAvailable(false); }));
    // Texts typed in the panel must not replace the pasted ones.
    QTest::keyClicks(form.Edit1, "typed here");
    Xdo({"windowfocus", QString::number(form.winId())});
    Keys({"ctrl+v"});
    ASSERT_TRUE(WaitFor([&] { return vect.GetObjectsCount() > 0; }));
    QFile f(QString::fromUtf8(report));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write((Describe(vect) + QString::fromStdString(errors)).toUtf8());
  }
  qxapp::SetErrorMessageHook(nullptr);
  std::remove(image.c_str());
}

TEST(ObjectsClipboardXvfb, CopyInOneProgramPasteInAnother) {
  if (std::getenv(kHelperEnv)) GTEST_SKIP() << "the helper runs alone";
  if (!NeedDisplay()) GTEST_SKIP() << "QX_XVFB_DISPLAY, xdotool and xclip are needed (the test script starts Xvfb)";
  QApplication app(gArgc, gArgv);
  std::vector<std::string> errors;
  qxapp::SetErrorMessageHook([&](const QString& m) { errors.push_back(m.toStdString()); });
  const std::string image = MakeTestImage();
  ASSERT_FALSE(image.empty());
  {
    TMainForm form;
    ASSERT_TRUE(ShowWithImage(form, image));
    TQuorvexVect& vect = *form.QuorvexVect1;
    QWidget* canvas = form.QuorvexVect1Widget;
    const QPoint o(vect.GetOffsetX(), vect.GetOffsetY());

    // Two boxes drawn, each with its texts; Ctrl+Z takes the second back
    // and it is drawn again.
    form.ComboBox1->setCurrentIndex(1);  // Box
    QTest::keyClicks(form.Edit1, "north");
    QTest::keyClicks(form.Edit2, "first box");
    Drag(canvas, o + QPoint(20, 20), o + QPoint(120, 90));
    ASSERT_TRUE(WaitFor([&] { return vect.GetObjectsCount() == 1; }));
    form.Edit1->clear();
    form.Edit2->clear();
    QTest::keyClicks(form.Edit1, "south");
    QTest::keyClicks(form.Edit2, "second box");
    Drag(canvas, o + QPoint(150, 120), o + QPoint(260, 200));
    ASSERT_TRUE(WaitFor([&] { return vect.GetObjectsCount() == 2; }));
    Xdo({"windowfocus", QString::number(form.winId())});
    Keys({"ctrl+z"});
    ASSERT_TRUE(WaitFor([&] { return vect.GetObjectsCount() == 1; }));
    Drag(canvas, o + QPoint(150, 120), o + QPoint(260, 200));
    ASSERT_TRUE(WaitFor([&] { return vect.GetObjectsCount() == 2; }));
    const QString drawn = Describe(vect);

    // Copied: the clipboard offers the objects format to every program.
    vect.SelAllObjects();
    bool copied = false;
    vect.OnKeyDown = [&, handler = vect.OnKeyDown](TQuorvexView* sender, uint16_t& key, qx::TShiftState shift) {
      const bool c = key == 'C';
      handler(sender, key, shift);
      copied |= c && key == 0;
    };
    Keys({"ctrl+c"});
    ASSERT_TRUE(WaitFor([&] { return copied; }));
    const QString targets = QString::fromUtf8(RunProgram("xclip", {"-o", "-selection", "clipboard", "-t", "TARGETS"}));
    EXPECT_TRUE(targets.contains(kFormatTarget)) << targets.toStdString();

    // A second program pastes them, with their texts.
    char report[] = "/tmp/qx_clip_report_XXXXXX";
    const int fd = mkstemp(report);
    ASSERT_GE(fd, 0);
    close(fd);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kHelperEnv, report);
    int helperExit = -1;
    RunProgram(QCoreApplication::applicationFilePath(), {"--gtest_filter=ObjectsClipboardXvfb.PasteHelper"}, 60000,
               env, &helperExit);
    EXPECT_EQ(helperExit, 0);  // its own checks, and no leak under the sanitizers
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()).toStdString(), drawn.toStdString());
    f.close();
    std::remove(report);
    EXPECT_NE(drawn.indexOf("north|first box"), -1);
    EXPECT_NE(drawn.indexOf("south|second box"), -1);

    // A block offered under our format by another program: cut short
    // inside its first record. Pasting it changes nothing.
    QByteArray hostile("\x02\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00", 12);
    char blockPath[] = "/tmp/qx_clip_block_XXXXXX";
    const int bfd = mkstemp(blockPath);
    ASSERT_GE(bfd, 0);
    ASSERT_EQ(write(bfd, hostile.data(), size_t(hostile.size())), hostile.size());
    close(bfd);
    QProcess xclip;
    xclip.start("xclip", {"-quiet", "-selection", "clipboard", "-t", kFormatTarget, "-i", blockPath});
    ASSERT_TRUE(xclip.waitForStarted(5000));
    // Owned by xclip now: our own copy is gone from the clipboard.
    ASSERT_TRUE(WaitFor([&] { return RunProgram("xclip", {"-o", "-selection", "clipboard", "-t", kFormatTarget}) == hostile; }));
    const size_t errorsBefore = errors.size();
    Keys({"ctrl+v"});
    ASSERT_TRUE(WaitFor([&] { return errors.size() > errorsBefore; }));
    EXPECT_NE(errors.back().find("Cannot paste"), std::string::npos) << errors.back();
    EXPECT_EQ(Describe(vect).toStdString(), drawn.toStdString());
    EXPECT_EQ(vect.GetSelObjectsCount(), 2);
    xclip.kill();
    xclip.waitForFinished(2000);
    std::remove(blockPath);
  }
  qxapp::SetErrorMessageHook(nullptr);
  std::remove(image.c_str());
}
