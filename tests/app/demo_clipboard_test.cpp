// The demo's undo and clipboard keys, offscreen with the in-memory
// clipboard: Ctrl+Z steps back through the changes, Ctrl+C/X/V move objects
// with the texts they carry (the new-object handler leaves those alone and
// nothing leaks), and a block that cannot be read is reported.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <memory>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "app/user_data.h"
#include "platform/clipboard.h"
#include "vect/quorvex_vect.h"

namespace {

class DemoClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cb = std::make_unique<qx::TQXFakeClipboard>();
    clip = cb.get();
    qx::SetClipboard(std::move(cb));
    qxapp::SetErrorMessageHook([this](const QString& m) { errors.push_back(m.toStdString()); });
    form = std::make_unique<TMainForm>();
  }
  void TearDown() override {
    form.reset();
    qxapp::SetErrorMessageHook(nullptr);
    qx::SetClipboard(nullptr);
  }
  TQuorvexVect& Vect() { return *form->QuorvexVect1; }
  // A key with Ctrl, as the view's window receives it; whether it was used.
  bool Ctrl(char key) {
    uint16_t k = uint16_t(key);
    Vect().KeyDownMessage(k, qx::ssCtrl);
    return k == 0;
  }
  // An object drawn as the mouse would: added, then announced.
  int32_t Draw(int x, const char* text1, const char* text2) {
    form->Edit1->setText(text1);
    form->Edit2->setText(text2);
    Vect().ObjAutoSaveUndo();
    const int32_t h = Vect().AddNewObject(qxkBOX, qx::TRect{x, 10, x + 30, 40}, 0, false);
    Vect().OnNewObject(&Vect(), h);
    return h;
  }
  std::string Texts(int32_t h) {
    const qxapp::UserDataTexts t = qxapp::ReadUserDataRecord(Vect().GetObjUserData(h), Vect().GetObjUserDataLength(h));
    return QString::fromStdU16String(t.Text1 + u"|" + t.Text2).toStdString();
  }

  qx::TQXFakeClipboard* clip = nullptr;
  std::vector<std::string> errors;
  std::unique_ptr<TMainForm> form;
};

}  // namespace

TEST_F(DemoClipboard, UndoIsOnWithFiftySteps) {
  EXPECT_TRUE(Vect().GetObjAutoUndo());
  EXPECT_EQ(Vect().GetObjUndoLimit(), 50);
  Draw(10, "a", "1");
  Draw(50, "b", "2");
  Draw(90, "c", "3");
  EXPECT_TRUE(Ctrl('Z'));
  EXPECT_TRUE(Ctrl('Z'));
  ASSERT_EQ(Vect().GetObjectsCount(), 1);
  EXPECT_EQ(Texts(Vect().GetObjFromIndex(0)), "a|1");
  EXPECT_TRUE(Ctrl('Z'));
  EXPECT_EQ(Vect().GetObjectsCount(), 0);
  EXPECT_TRUE(Ctrl('Z'));  // nothing left to undo: nothing happens
  EXPECT_FALSE(Ctrl('Q'));
  EXPECT_TRUE(errors.empty());
}

TEST_F(DemoClipboard, PastedObjectsKeepTheirTexts) {
  const int32_t a = Draw(10, "first", "note a");
  Draw(50, "second", "note b");
  Vect().AddSelObject(a);
  EXPECT_TRUE(Ctrl('C'));
  form->Edit1->setText("typed later");
  form->Edit2->setText("not these");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Ctrl('V'));
  // Each paste replaced the one before (it was selected), on top.
  ASSERT_EQ(Vect().GetObjectsCount(), 2);
  EXPECT_EQ(Texts(Vect().GetObjFromIndex(0)), "second|note b");
  EXPECT_EQ(Texts(Vect().GetObjFromIndex(1)), "first|note a");
  // Cut: the selected copy goes to the clipboard and comes back.
  EXPECT_TRUE(Ctrl('X'));
  EXPECT_EQ(Vect().GetObjectsCount(), 1);
  EXPECT_TRUE(Ctrl('V'));
  ASSERT_EQ(Vect().GetObjectsCount(), 2);
  EXPECT_EQ(Texts(Vect().GetObjFromIndex(1)), "first|note a");
  EXPECT_TRUE(errors.empty());
}

TEST_F(DemoClipboard, ABlockThatCannotBeReadIsReported) {
  Draw(10, "kept", "as is");
  Vect().AddSelObject(Vect().GetObjFromIndex(0));
  qx::TQXClipboardData d;
  d.Formats["QUORVEX VECT"] = {1, 0, 0, 0, 9, 9};
  ASSERT_TRUE(clip->SetData(d));
  EXPECT_TRUE(Ctrl('V'));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Cannot paste"), std::string::npos) << errors[0];
  ASSERT_EQ(Vect().GetObjectsCount(), 1);
  EXPECT_EQ(Texts(Vect().GetObjFromIndex(0)), "kept|as is");
  EXPECT_TRUE(Vect().IsSelObject(Vect().GetObjFromIndex(0)));
}
