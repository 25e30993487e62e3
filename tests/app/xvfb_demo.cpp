// The demo in a real window on the X display the test script starts: the
// image named on the command line opens, a line and a box dragged with the
// mouse carry the two texts typed beforehand, and Save and Open through the
// real file dialogs bring them back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCompleter>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include <vector>

#include "app/command_line.h"
#include "app/main_form.h"
#include "app/user_data.h"
#include "io/quorvex_io.h"
#include "vect/quorvex_vect.h"

namespace {

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A left-button drag as the window system delivers it: press, a few moves
// with the button held, release.
void Drag(QWidget* w, QPoint from, QPoint to) {
  QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
  for (int i = 1; i <= 4; ++i) {
    const QPoint p = from + (to - from) * i / 4;
    QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    Pump(5);
  }
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
  Pump(20);
}

std::string MakeTestImage() {
  char path[] = "/tmp/qx_demo_XXXXXX.tif";
  const int fd = mkstemps(path, 4);
  if (fd < 0) return {};
  close(fd);
  TQuorvexView v;
  v.GetBitmap()->Allocate(320, 240, qx::RGBColor(90, 140, 200));
  if (!v.IO().SaveToFileTIFF(path)) return {};
  return path;
}

qxapp::UserDataTexts TextsOf(TQuorvexVect& v, int32_t h) {
  return qxapp::ReadUserDataRecord(v.GetObjUserData(h), v.GetObjUserDataLength(h));
}

// One application on the X display for every test here, when there is one.
class TXvfbApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* display = std::getenv("QX_XVFB_DISPLAY");
    if (!display || !*display) return;
    setenv("DISPLAY", display, 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "app_xvfb_tests";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app.reset(); }
  std::unique_ptr<QApplication> app;
};
auto* const gApplication = static_cast<TXvfbApplication*>(::testing::AddGlobalTestEnvironment(new TXvfbApplication));

bool StartApplication() { return gApplication->app != nullptr; }

bool ShowAndWait(QWidget& w) {
  w.show();
  QElapsedTimer t;
  t.start();
  while (!(w.windowHandle() && w.windowHandle()->isExposed()) && t.elapsed() < 5000) Pump(20);
  return w.windowHandle() && w.windowHandle()->isExposed();
}

// Clicks a button whose handler runs a file dialog, and answers the dialog
// as a user does: the name typed into its file name box, then Return. What
// the dialog was (its kind, whether it saves) is reported back.
struct TDialogSeen {
  bool Found = false;
  bool Saving = false;
};
TDialogSeen AnswerFileDialogOf(QAbstractButton* button, const std::string& fileName) {
  TDialogSeen seen;
  QTimer poll;
  QElapsedTimer waited;
  waited.start();
  poll.setInterval(50);
  QElapsedTimer sinceReturn;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    // Whatever happens, the test must not wait on a dialog for ever.
    if (waited.elapsed() > 15000) {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      return;
    }
    if (!dialog || !dialog->isVisible()) return;
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (!edit) {
      dialog->reject();
      return;
    }
    const QString name = QString::fromStdString(fileName);
    // The name box completes paths as they are typed, from a folder listing
    // read in the background: on a busy machine its list can appear late
    // and take the Return meant for the dialog. Until the dialog closes,
    // give the Return again now and then with the list hidden.
    auto pressReturn = [&] {
      if (edit->completer() && edit->completer()->popup()) edit->completer()->popup()->hide();
      if (edit->text() != name) edit->setText(name);
      QTest::keyClick(edit, Qt::Key_Return);
      sinceReturn.restart();
    };
    if (seen.Found) {
      if (sinceReturn.elapsed() > 1000) pressReturn();
      return;
    }
    seen.Found = true;
    seen.Saving = dialog->acceptMode() == QFileDialog::AcceptSave;
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, name);
    Pump(200);
    pressReturn();
  });
  poll.start();
  QTest::mouseClick(button, Qt::LeftButton);
  poll.stop();
  Pump(100);
  return seen;
}

}  // namespace

TEST(DemoXvfb, DragsALineAndABoxCarryingTheTexts) {
  if (!StartApplication()) GTEST_SKIP() << "QX_XVFB_DISPLAY is not set (the test script starts Xvfb)";
  const std::string image = MakeTestImage();
  ASSERT_FALSE(image.empty());
  {
    TMainForm form;
    ASSERT_TRUE(ShowAndWait(form));
    TQuorvexVect& vect = *form.QuorvexVect1;
    QWidget* canvas = form.QuorvexVect1Widget;
    form.ComboBox1->setCurrentIndex(0);  // Line

    // No image yet: the drag creates nothing.
    Drag(canvas, {100, 100}, {200, 150});
    EXPECT_EQ(vect.GetObjectsCount(), 0);

    ASSERT_TRUE(qxapp::OpenCommandLineFile(form, {"quillmark", QString::fromStdString(image)}));
    Pump(100);
    ASSERT_EQ(vect.GetBitmap()->GetWidth(), 320);
    // The image is centred in the layer's window: drag inside it.
    const QPoint o(vect.GetOffsetX(), vect.GetOffsetY());

    QTest::keyClicks(form.Edit1, "first line");
    QTest::keyClicks(form.Edit2, "drawn by mouse");
    Drag(canvas, o + QPoint(20, 30), o + QPoint(150, 90));
    ASSERT_EQ(vect.GetObjectsCount(), 1);
    const int32_t line = vect.GetObjFromIndex(0);
    EXPECT_EQ(vect.GetObjKind(line), qxkLINE);
    EXPECT_EQ(vect.GetObjRect(line), (qx::TRect{20, 30, 150, 90}));

    form.Edit1->clear();
    form.Edit2->clear();
    QTest::keyClicks(form.Edit1, "a box");
    QTest::keyClicks(form.Edit2, "second");
    form.ComboBox1->setCurrentIndex(1);  // Box
    Drag(canvas, o + QPoint(200, 40), o + QPoint(260, 200));
    ASSERT_EQ(vect.GetObjectsCount(), 2);
    const int32_t box = vect.GetObjFromIndex(1);
    EXPECT_EQ(vect.GetObjKind(box), qxkBOX);
    EXPECT_EQ(vect.GetObjRect(box), (qx::TRect{200, 40, 260, 200}));

    EXPECT_EQ(TextsOf(vect, line).Text1, u"first line");
    EXPECT_EQ(TextsOf(vect, line).Text2, u"drawn by mouse");
    EXPECT_EQ(TextsOf(vect, box).Text1, u"a box");
    EXPECT_EQ(TextsOf(vect, box).Text2, u"second");
  }
  std::remove(image.c_str());
}

// The whole loop through the real dialogs: open a picture, draw two marks
// with their texts, save under a new name, clear, open the saved file: the
// picture, the marks and their texts come back, and hovering shows them.
TEST(DemoXvfb, SavesAndOpensThroughTheRealDialogs) {
  if (!StartApplication()) GTEST_SKIP() << "QX_XVFB_DISPLAY is not set (the test script starts Xvfb)";
  // The platform's own dialogs, not a desktop's: what a bare X session shows.
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
  const std::string image = MakeTestImage();
  ASSERT_FALSE(image.empty());
  const std::string saved = image.substr(0, image.size() - 4) + "_saved.tif";
  std::vector<std::string> errors;
  qxapp::SetErrorMessageHook([&errors](const QString& m) { errors.push_back(m.toStdString()); });
  {
    TMainForm form;
    ASSERT_TRUE(ShowAndWait(form));
    TQuorvexVect& vect = *form.QuorvexVect1;
    QWidget* canvas = form.QuorvexVect1Widget;

    const TDialogSeen open = AnswerFileDialogOf(form.btnOpen, image);
    ASSERT_TRUE(open.Found) << "no file dialog appeared";
    EXPECT_FALSE(open.Saving);
    ASSERT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(vect.GetBitmap()->GetWidth(), 320);
    const QPoint o(vect.GetOffsetX(), vect.GetOffsetY());

    form.ComboBox1->setCurrentIndex(0);  // Line
    QTest::keyClicks(form.Edit1, "real one");
    QTest::keyClicks(form.Edit2, "through dialogs");
    Drag(canvas, o + QPoint(20, 30), o + QPoint(150, 30));
    form.Edit1->clear();
    form.Edit2->clear();
    QTest::keyClicks(form.Edit1, "real box");
    QTest::keyClicks(form.Edit2, "second mark");
    form.ComboBox1->setCurrentIndex(1);  // Box
    Drag(canvas, o + QPoint(180, 60), o + QPoint(280, 180));
    ASSERT_EQ(vect.GetObjectsCount(), 2);

    const TDialogSeen save = AnswerFileDialogOf(form.btnSave, saved);
    ASSERT_TRUE(save.Found);
    EXPECT_TRUE(save.Saving);
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(saved)));

    vect.RemoveAllObjects();
    form.Edit1->clear();
    form.Edit2->clear();
    ASSERT_TRUE(AnswerFileDialogOf(form.btnOpen, saved).Found);
    ASSERT_EQ(vect.GetObjectsCount(), 2);
    EXPECT_EQ(TextsOf(vect, vect.GetObjFromIndex(0)).Text1, u"real one");
    EXPECT_EQ(TextsOf(vect, vect.GetObjFromIndex(1)).Text2, u"second mark");

    // The pointer over the line, then over the box's edge, as the user moves it.
    QTest::mouseMove(canvas, o + QPoint(80, 33));
    Pump(50);
    EXPECT_EQ(form.Edit1->text(), "real one");
    EXPECT_EQ(form.Edit2->text(), "through dialogs");
    QTest::mouseMove(canvas, o + QPoint(280, 120));
    Pump(50);
    EXPECT_EQ(form.Edit1->text(), "real box");
    EXPECT_EQ(form.Edit2->text(), "second mark");
  }
  qxapp::SetErrorMessageHook(nullptr);
  EXPECT_TRUE(errors.empty()) << errors.front();
  std::remove(image.c_str());
  std::remove(saved.c_str());
}
