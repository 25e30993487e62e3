// Open and Save in the window, offscreen, with the file dialogs answered
// through their hook: four objects drawn with the mouse, each with its two
// texts, saved, cleared and opened again come back with their texts; Open of
// a TIFF without objects keeps the drawn ones; cancelling changes nothing;
// Save over a file replaces its content whole; the settings of an opened
// file go into the next save; long work shows the progress box and a busy
// cursor. And the command line: every file it cannot open is a message in
// the window, which stays usable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main_form.h"
#include "app/progress_overlay.h"
#include "app/user_data.h"
#include "bitmap/bitmap.h"
#include "core/codepage.h"
#include "core/stream.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "platform/services.h"
#include "tests/io/tiff/tiff_decode_test_util.h"
#include "vect/quorvex_vect.h"

namespace {

// Puts the process id into each name so that two runs of this test binary at once do not write
// over each other's files in the shared temp folder.
std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "qxopensave_" + std::to_string(getpid()) + "_" + name;
}

// Runs the command through the shell with its error output dropped and returns all it printed. If
// popen fails the result is empty, so the find and Count checks on it fail instead of crashing.
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

// Restarts each search one byte after the last match, so matches may overlap: "aa" in "aaaa"
// counts 3.
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A picture saved as TIFF, optionally with settings of its own.
std::string WritePicture(const std::string& name, int w, int h, int seed,
                         TIOTIFFCompression compression = TIOTIFFCompression::ioTIFF_UNCOMPRESSED, int dpi = 300) {
  // Fills every byte of each 24-bit row (w * 3 bytes) from x, y and seed, wrapped to a byte. For
  // seed 1, row 0 starts 41, 44, 47. A different seed gives a different picture of the same size.
  const std::string file = TempPath(name);
  TQuorvexView view;
  view.GetBitmap()->Allocate(w, h, qx24RGB);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(view.GetBitmap()->GetScanLine(y));
    for (int x = 0; x < w * 3; ++x) row[x] = uint8_t(x * 3 + y * 5 + seed * 41);
  }
  // Set on the view's IO params before the save, so the file carries its own compression and
  // resolution for the settings test to read back.
  view.IO().Params().TIFF_Compression = compression;
  view.IO().Params().SetDpi(dpi);
  // EXPECT, not ASSERT, because ASSERT cannot return from a function with a result; on failure the
  // path is still returned and the test goes on.
  EXPECT_TRUE(view.IO().SaveToFileTIFF(file)) << view.IO().LastError();
  return file;
}

// Empties the edit, then sends one key press per character, carrying only its text, so the edit
// takes input the way typing does. An empty text only clears it.
void Type(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->selectAll();
  edit->del();
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(edit, &press);
  }
}

// Each test gets a shown main form whose error messages and file dialogs go through hooks. The
// dialog hook records every request and answers from the queue front first. An empty queue answers
// nullopt, the same as Cancel().
class OpenSave : public ::testing::Test {
 protected:
  void SetUp() override {
    qxapp::SetErrorMessageHook([this](const QString& m) { errors.push_back(m.toStdString()); });
    qx::SetFileDialogHook([this](const qx::TQXFileDialogRequest& r) {
      requests.push_back(r);
      if (answers.empty()) return std::optional<std::u16string>();
      auto a = answers.front();
      answers.pop_front();
      return a;
    });
    form = std::make_unique<TMainForm>();
    form->show();
  }
  // The form goes first, so anything it reports while being destroyed still reaches hooks that
  // capture this fixture.
  void TearDown() override {
    form.reset();
    qx::SetFileDialogHook(nullptr);
    qxapp::SetErrorMessageHook(nullptr);
  }

  TQuorvexVect& Vect() { return *form->QuorvexVect1; }
  void Answer(const std::string& file) { answers.push_back(qx::Utf8ToUtf16(file)); }
  void Cancel() { answers.push_back(std::nullopt); }

  // Drags from one bitmap point to another, drawing the kind of the list.
  void Draw(int kindIndex, const qx::TRect& r) {
    // The combo index picks the kind to draw. Bitmap corners are turned into widget coordinates,
    // then one press, two moves with the button held (midway, then the end) and one release make a
    // drag. The count check requires exactly one new object per drag.
    form->ComboBox1->setCurrentIndex(kindIndex);
    QWidget* w = form->QuorvexVect1Widget;
    const QPointF a(Vect().XBmp2Scr(r.Left), Vect().YBmp2Scr(r.Top));
    const QPointF b(Vect().XBmp2Scr(r.Right), Vect().YBmp2Scr(r.Bottom));
    auto send = [w](QEvent::Type t, QPointF p, Qt::MouseButton button, Qt::MouseButtons held) {
      QMouseEvent e(t, p, w->mapToGlobal(p), button, held, Qt::NoModifier);
      QApplication::sendEvent(w, &e);
    };
    const int before = Vect().GetObjectsCount();
    send(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, (a + b) / 2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(Vect().GetObjectsCount(), before + 1);
  }
  // A move with no button held. The form is expected to fill Edit1 and Edit2 from the object under
  // the cursor, which the round-trip test checks.
  void HoverBitmap(int bx, int by) {
    QWidget* w = form->QuorvexVect1Widget;
    const QPointF p(Vect().XBmp2Scr(bx), Vect().YBmp2Scr(by));
    QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
  }
  std::pair<std::string, std::string> Texts() {
    return {form->Edit1->text().toStdString(), form->Edit2->text().toStdString()};
  }

  std::vector<std::string> errors;
  std::vector<qx::TQXFileDialogRequest> requests;
  std::deque<std::optional<std::u16string>> answers;
  std::unique_ptr<TMainForm> form;
};

TEST_F(OpenSave, DrawnObjectsAndTheirTextsComeBack) {
  // The width check proves the open worked before anything is drawn. The copy of the bitmap is
  // compared with the reopened one later.
  const std::string picture = WritePicture("picture.tif", 420, 320, 1);
  Answer(picture);
  form->btnOpen->click();
  ASSERT_EQ(Vect().GetBitmap()->GetWidth(), 420);
  TQXBitmap image;
  image.Assign(*Vect().GetBitmap());

  struct TMark {
    int kind;
    qx::TRect rect;
    const char* text1;
    const char* text2;
    qx::TPoint hover;
  };
  // Kinds are ComboBox1 indexes. Each hover point lies on or just off its outline: 3 pixels below
  // the line at y 40, on the box's right edge x 180, at the top y 60 of the ellipse whose middle x
  // is (240 + 380) / 2 = 310, and 2 below the ruler.
  const TMark marks[] = {
      {0, {30, 40, 200, 40}, "a line", "first", {100, 43}},
      {1, {60, 100, 180, 200}, "a box", "second", {180, 150}},
      {2, {240, 60, 380, 160}, "an ellipse", "third", {310, 60}},
      {5, {40, 260, 360, 260}, "a ruler", "fourth", {200, 262}},
  };
  for (const TMark& m : marks) {
    Type(form->Edit1, m.text1);
    Type(form->Edit2, m.text2);
    Draw(m.kind, m.rect);
  }
  const std::string saved = TempPath("saved.tif");
  Answer(saved);
  form->btnSave->click();
  // The message after << is built only when the check fails, so front() is never called on an
  // empty list.
  ASSERT_TRUE(errors.empty()) << errors.front();
  // The platform's dialogs as they are: no filter, no default extension.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].Save);
  EXPECT_TRUE(requests[1].Save);
  for (const auto& r : requests) {
    EXPECT_TRUE(r.Filter.empty());
    EXPECT_TRUE(r.DefaultExt.empty());
  }
  // The name as given: nothing added.
  EXPECT_TRUE(std::filesystem::exists(saved));

  // Objects, bitmap and texts are all wiped, so whatever the checks find after the next Open can
  // only come from the saved file.
  Vect().RemoveAllObjects();
  Vect().GetBitmap()->Allocate(50, 50, clBlack);
  Vect().Update();
  Type(form->Edit1, "");
  Type(form->Edit2, "");
  Answer(saved);
  form->btnOpen->click();
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(QXBitmapsEqual(*Vect().GetBitmap(), image));
  ASSERT_EQ(Vect().GetObjectsCount(), 4);
  for (size_t i = 0; i < std::size(marks); ++i) {
    const TMark& m = marks[i];
    SCOPED_TRACE(m.text1);
    // Objects come back by index in the order they were drawn. Text1 is read from the stored
    // record directly, and both texts are then checked again through hovering.
    const int32_t h = Vect().GetObjFromIndex(int32_t(i));
    EXPECT_EQ(Vect().GetObjRect(h), m.rect);
    const auto texts = qxapp::ReadUserDataRecord(Vect().GetObjUserData(h), Vect().GetObjUserDataLength(h));
    EXPECT_EQ(qx::Utf16ToUtf8(texts.Text1), m.text1);
    HoverBitmap(m.hover.X, m.hover.Y);
    EXPECT_EQ(Texts(), (std::pair<std::string, std::string>{m.text1, m.text2}));
  }
  std::remove(picture.c_str());
  std::remove(saved.c_str());
}

TEST_F(OpenSave, OpeningATIFFWithoutObjectsKeepsTheDrawnOnes) {
  // The second file has a different width, so the width check shows it was really loaded while the
  // object count shows the box was kept.
  const std::string first = WritePicture("first.tif", 300, 200, 2), second = WritePicture("second.tif", 240, 180, 3);
  Answer(first);
  form->btnOpen->click();
  Draw(1, {20, 20, 120, 90});
  Answer(second);
  form->btnOpen->click();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(Vect().GetBitmap()->GetWidth(), 240);
  EXPECT_EQ(Vect().GetObjectsCount(), 1);
  std::remove(first.c_str());
  std::remove(second.c_str());
}

TEST_F(OpenSave, CancellingEitherDialogChangesNothing) {
  const std::string picture = WritePicture("cancel.tif", 200, 150, 4);
  Answer(picture);
  form->btnOpen->click();
  Draw(2, {10, 10, 90, 70});
  const int32_t width = Vect().GetBitmap()->GetWidth();
  Cancel();
  form->btnOpen->click();
  Cancel();
  form->btnSave->click();
  // Three requests: the first Open plus the two cancelled dialogs. The file name still being the
  // first picture shows the cancels left the loaded file's params alone.
  EXPECT_EQ(requests.size(), 3u);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(Vect().GetObjectsCount(), 1);
  EXPECT_EQ(Vect().GetBitmap()->GetWidth(), width);
  EXPECT_EQ(Vect().IO().Params().FileName, picture);
  std::remove(picture.c_str());
}

TEST_F(OpenSave, SavingOverAFileReplacesItsContentWhole) {
  const std::string target = WritePicture("target.tif", 500, 400, 5);
  {
    TQuorvexVect old;
    // Six boxes, each shifted by i, give the target an object layer that differs from what is
    // saved over it.
    for (int i = 0; i < 6; ++i) old.AddNewObject(qxkBOX, {i, i, 10 + i, 10 + i}, clRed, false);
    old.SaveObjectsToTIFF(target, 0);
  }
  const std::string mine = WritePicture("mine.tif", 260, 190, 6);
  Answer(mine);
  form->btnOpen->click();
  Draw(0, {10, 10, 200, 150});
  Answer(target);
  form->btnSave->click();
  ASSERT_TRUE(errors.empty()) << errors.front();
  // Needs tiffdump on the PATH; without it the dump is empty and the counts fail. Exactly one
  // directory, one 40101 entry and the new width 260 mean nothing of the six-box file is left
  // beside the new content.
  const std::string dump = Shell("tiffdump " + target);
  EXPECT_EQ(Count(dump, "Directory "), 1);
  EXPECT_EQ(Count(dump, "40101 (0x9ca5)"), 1);
  EXPECT_NE(dump.find("ImageWidth (256) LONG (4) 1<260>"), std::string::npos) << dump;
  TQuorvexVect back;
  // Loading back finds only the one drawn line, neither 6 nor 7 objects.
  ASSERT_TRUE(back.LoadObjectsFromTIFF(target, 0));
  EXPECT_EQ(back.GetObjectsCount(), 1);
  std::remove(target.c_str());
  std::remove(mine.c_str());
}

TEST_F(OpenSave, AnOpenedFileSavesWithItsOwnCompressionAndResolution) {
  // In the TIFF standard, compression code 5 is LZW, so the save must keep both LZW and 150 dpi
  // from the opened file without being told.
  const std::string lzw = WritePicture("lzw.tif", 120, 90, 7, TIOTIFFCompression::ioTIFF_LZW, 150);
  Answer(lzw);
  form->btnOpen->click();
  const std::string out = TempPath("resaved.tif");
  Answer(out);
  form->btnSave->click();
  ASSERT_TRUE(errors.empty()) << errors.front();
  const std::string dump = Shell("tiffdump " + out);
  EXPECT_NE(dump.find("Compression (259) SHORT (3) 1<5>"), std::string::npos) << dump;
  EXPECT_NE(dump.find("XResolution (282) RATIONAL (5) 1<150>"), std::string::npos) << dump;
  std::remove(lzw.c_str());
  std::remove(out.c_str());
}

TEST_F(OpenSave, LongWorkShowsTheProgressBoxAndABusyCursor) {
  const std::string big = WritePicture("big.tif", 2000, 1500, 8);
  // Zero delay, so the box shows at once instead of only for slow loads.
  form->ProgressOverlay->SetShowAfterMs(0);
  struct TSeen {
    bool visible = false;
    std::string caption;
    int percent = -1;
    bool busyCursor = false;
  } seen;
  // Runs while the load lets the window repaint.
  QTimer::singleShot(0, form.get(), [this, &seen] {
    seen.visible = form->ProgressOverlay->isVisible();
    seen.caption = form->ProgressOverlay->Caption().toStdString();
    seen.percent = form->ProgressOverlay->Percent();
    seen.busyCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
  });
  Answer(big);
  form->btnOpen->click();
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(seen.visible);
  // rfind from position 0 tests that the caption starts with "Opening ".
  EXPECT_EQ(seen.caption.rfind("Opening ", 0), 0u) << seen.caption;
  EXPECT_NE(seen.caption.find(std::filesystem::path(big).filename().string()), std::string::npos);
  EXPECT_GE(seen.percent, 0);
  EXPECT_TRUE(seen.busyCursor);
  // Finished: the box is gone, the cursor back, the window laid out as before.
  EXPECT_FALSE(form->ProgressOverlay->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(form->QuorvexVect1Widget->geometry(), QRect(0, 0, 640, 622));
  std::remove(big.c_str());
}

TEST_F(OpenSave, TheCommandLinePathReportsEveryFileItCannotOpen) {
  const std::string good = WritePicture("good.tif", 200, 160, 9);
  const std::string dir = TempPath("folder");
  std::filesystem::create_directories(dir);
  const std::string empty = TempPath("empty.tif");
  // Opening for writing and closing at once leaves a zero-byte file.
  std::fclose(std::fopen(empty.c_str(), "wb"));
  const std::string text = TempPath("notes.txt");
  {
    FILE* f = std::fopen(text.c_str(), "wb");
    std::fputs("these are notes, not a picture\n", f);
    std::fclose(f);
  }
  const std::string cut = TempPath("cut.tif");
  {
    std::vector<uint8_t> b;
    ASSERT_TRUE(qx::ReadWholeFile(good, b, 1 << 24));
    // The first half of a good TIFF, so its header reads but its data stops short.
    b.resize(b.size() / 2);
    FILE* f = std::fopen(cut.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  // The list is laid out like argv: a program name, then the file.
  ASSERT_TRUE(qxapp::OpenCommandLineFile(*form, {"quillmark", QString::fromStdString(good)}));
  Draw(1, {10, 10, 100, 80});
  struct TCase {
    std::string file;
    const char* reason;
  };
  // An empty reason always matches, since find of "" gives 0, so those cases need only the lead
  // and some reason after it.
  const TCase cases[] = {
      {TempPath("missing.tif"), "the file does not exist"},
      {dir, "it is a folder, not a file"},
      {empty, "the file is empty"},
      {text, ""},
      {cut, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    errors.clear();
    // Each failed open returns false and shows exactly one message. The state checks below require
    // the 200-wide picture and its one box to survive every case.
    EXPECT_FALSE(qxapp::OpenCommandLineFile(*form, {"quillmark", QString::fromStdString(c.file)}));
    ASSERT_EQ(errors.size(), 1u);
    const std::string lead = "Cannot open " + c.file + ": ";
    EXPECT_EQ(errors[0].rfind(lead, 0), 0u) << errors[0];
    EXPECT_GT(errors[0].size(), lead.size()) << "no reason given";
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    // The window goes on as it was.
    EXPECT_EQ(Vect().GetBitmap()->GetWidth(), 200);
    EXPECT_EQ(Vect().GetObjectsCount(), 1);
    EXPECT_FALSE(form->ProgressOverlay->Busy());
  }
  Draw(0, {20, 120, 150, 120});
  EXPECT_EQ(Vect().GetObjectsCount(), 2);
  for (const std::string& f : {good, empty, text, cut}) std::remove(f.c_str());
  std::filesystem::remove(dir);
}

// A picture decoded only in part is shown as far as it goes, with the
// file's objects, and the message box says it is damaged: never a silent
// part of a picture taken for the whole.
TEST_F(OpenSave, ADamagedPictureIsShownInPartAndReportedDamaged) {
  const std::string good = WritePicture("good.tif", 200, 160, 9);
  ASSERT_TRUE(qxapp::OpenCommandLineFile(*form, {"quillmark", QString::fromStdString(good)}));
  Draw(1, {10, 10, 100, 80});
  ASSERT_EQ(Vect().GetObjectsCount(), 1);
  // 20 by 12 in 16 by 16 tiles needs ceil(20/16) × ceil(12/16) = 2 × 1 tiles, one per JPEG block.
  // Each 8 by 8 image fills only part of its tile. In the TIFF standard, photometric 6 is YCbCr
  // and compression 7 is JPEG.
  qxtest::TPage p;  // 8 x 8 JPEG images in the 16 x 16 tiles of a 20 x 12 page
  p.Width = 20;
  p.Height = 12;
  p.Samples = 3;
  p.Photometric = 6;
  p.Compression = 7;
  p.TileWidth = p.TileLength = 16;
  p.Blocks = {qxtest::JpegOf(8, 8), qxtest::JpegOf(8, 8)};
  const std::string damaged = TempPath("damaged.tif");
  {
    const std::vector<uint8_t> b = qxtest::BuildTiff(p);
    FILE* f = std::fopen(damaged.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  errors.clear();
  // Even though the open returns false, the bitmap is replaced by the 20 by 12 page and one
  // message explains the damage.
  EXPECT_FALSE(qxapp::OpenCommandLineFile(*form, {"quillmark", QString::fromStdString(damaged)}));
  ASSERT_EQ(errors.size(), 1u);
  const std::string lead = "The picture in " + damaged + " is damaged and is shown only in part: ";
  EXPECT_EQ(errors[0].rfind(lead, 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("hold no data"), std::string::npos) << errors[0];
  EXPECT_EQ(Vect().GetBitmap()->GetWidth(), 20);
  EXPECT_EQ(Vect().GetBitmap()->GetHeight(), 12);
  EXPECT_FALSE(form->ProgressOverlay->Busy());
  for (const std::string& f : {good, damaged}) std::remove(f.c_str());
}

}  // namespace
