// The main window offscreen: its controls as laid out, the start-up state,
// the Select/Add pair and kind list driving the layer's mode, and the
// user-data handlers fired as the layer fires them.
#include <gtest/gtest.h>

#include <QComboBox>
#include <algorithm>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/main_form.h"
#include "app/user_data.h"
#include "vect/quorvex_vect.h"

namespace {

// This is the raw mode value the layer reports whenever no kind is being placed, which the tests
// below show happens with Select down or with both buttons up.
constexpr TQXMouseInteractVt kSelect = 128;

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook is installed before the form is built, so errors raised during construction are
    // collected as well.
    qxapp::SetErrorMessageHook([this](const QString& m) { errors.push_back(m); });
    form = std::make_unique<TMainForm>();
  }
  void TearDown() override {
    // The form is destroyed before the hook is removed, so nothing the form does on the way out
    // can call a hook that captures a dead fixture.
    form.reset();
    qxapp::SetErrorMessageHook(nullptr);
  }

  TQuorvexVect& Vect() { return *form->QuorvexVect1; }
  TQXMouseInteractVt Mode() { return form->QuorvexVect1->GetMouseInteractVt(); }
  // Adds a line directly through the layer, bypassing the mouse, so the object carries no user
  // data until a handler is fired for it.
  int32_t NewObject() { return Vect().AddNewObject(qxkLINE, qx::TRect{10, 10, 50, 40}, 0, true); }
  // What the layer does once an object is placed by the mouse.
  void FireNewObject(int32_t h) { Vect().OnNewObject(&Vect(), h); }
  void FireObjectOver(int32_t h) { Vect().OnObjectOver(&Vect(), h); }
  // These are the Object Info group and every control inside it; the tests below expect them
  // enabled only while Add is down.
  std::vector<QWidget*> InfoControls() {
    return {form->GroupBox1, form->Label3, form->Label1, form->Edit1, form->Label2, form->Edit2};
  }
  void ExpectInfoEnabled(bool enabled) {
    for (QWidget* w : InfoControls()) EXPECT_EQ(w->isEnabled(), enabled) << w->objectName().toStdString();
  }

  std::vector<QString> errors;
  std::unique_ptr<TMainForm> form;
};

// Checks the designed geometry before the window is shown, relative to each parent; the 830-wide
// window splits as 640 for the layer and 190 for the panel.
TEST_F(MainFormTest, ControlsSitWhereDesigned) {
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8(TMainForm::kCaption));
  EXPECT_TRUE(form->windowTitle().startsWith("User Data in Vect Object Demo - "));
  EXPECT_EQ(form->size(), QSize(830, 622));
  struct Place {
    QWidget* w;
    QWidget* parent;
    QRect r;
  };
  const Place places[] = {
      {form->QuorvexVect1Widget, form.get(), {0, 0, 640, 622}},
      {form->Panel2, form.get(), {640, 0, 190, 622}},
      {form->SpeedButton1, form->Panel2, {16, 102, 49, 25}},
      {form->SpeedButton2, form->Panel2, {16, 73, 49, 25}},
      {form->GroupBox1, form->Panel2, {16, 144, 161, 105}},
      {form->Label1, form->GroupBox1, {14, 45, 35, 13}},
      {form->Label2, form->GroupBox1, {14, 75, 35, 13}},
      {form->Label3, form->GroupBox1, {11, 20, 140, 13}},
      {form->Edit1, form->GroupBox1, {53, 41, 100, 21}},
      {form->Edit2, form->GroupBox1, {53, 71, 100, 21}},
      {form->btnOpen, form->Panel2, {16, 16, 75, 25}},
      {form->btnSave, form->Panel2, {96, 16, 75, 25}},
      {form->ComboBox1, form->Panel2, {72, 104, 105, 21}},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.w->objectName().toStdString());
    EXPECT_EQ(p.w->parentWidget(), p.parent);
    EXPECT_EQ(p.w->geometry(), p.r);
  }
  EXPECT_EQ(form->SpeedButton1->text(), "Add");
  EXPECT_EQ(form->SpeedButton2->text(), "Select");
  EXPECT_EQ(form->GroupBox1->title(), " Object Info ");
  EXPECT_EQ(form->Label1->text(), "Text 1:");
  EXPECT_EQ(form->Label2->text(), "Text 2:");
  EXPECT_EQ(form->Label3->text(), "Save text with added object:");
  EXPECT_EQ(form->btnOpen->text(), "Open");
  EXPECT_EQ(form->btnSave->text(), "Save");
  QStringList items;
  for (int i = 0; i < form->ComboBox1->count(); ++i) items << form->ComboBox1->itemText(i);
  EXPECT_EQ(items, QStringList({"Line", "Box", "Ellipse", "Image", "Text", "Ruler", "Polyline", "Angle", "Memo"}));
  EXPECT_FALSE(form->ComboBox1->isEditable());
  EXPECT_EQ(form->SpeedButton1->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(form->SpeedButton2->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(form->btnOpen->isEnabled());
  EXPECT_TRUE(form->btnSave->isEnabled());
}

// Walks the focus chain from the layer widget and keeps only the expected widgets, in the order
// they are met, so labels and boxes that also sit in the chain are skipped.
TEST_F(MainFormTest, TabOrderRunsLayerEditsOpenSaveKinds) {
  const std::vector<QWidget*> expected = {form->QuorvexVect1Widget, form->Edit1, form->Edit2,
                                          form->btnOpen, form->btnSave, form->ComboBox1};
  std::vector<QWidget*> chain;
  QWidget* w = form->QuorvexVect1Widget;
  do {
    if (std::find(expected.begin(), expected.end(), w) != expected.end()) chain.push_back(w);
    w = w->nextInFocusChain();
  } while (w != form->QuorvexVect1Widget && chain.size() < expected.size());
  EXPECT_EQ(chain, expected);
}

// Every caption must fit the box it was laid out for at 96 DPI.
TEST_F(MainFormTest, CaptionsFitTheirBoxes) {
  form->show();  // fonts as drawn: style sheets apply when widgets are polished
  struct Fit {
    const char* what;
    QWidget* w;
    QString text;
    int room;  // width available to the text
  };
  const int comboRoom = form->ComboBox1->width() - 21;  // the drop-down button and frame
  std::vector<Fit> fits = {
      {"Label1", form->Label1, form->Label1->text(), form->Label1->contentsRect().width()},
      {"Label2", form->Label2, form->Label2->text(), form->Label2->contentsRect().width()},
      {"Label3", form->Label3, form->Label3->text(), form->Label3->contentsRect().width()},
      {"GroupBox1", form->GroupBox1, form->GroupBox1->title(), form->GroupBox1->width() - 16},
      {"SpeedButton1", form->SpeedButton1, form->SpeedButton1->text(), form->SpeedButton1->width() - 8},
      {"SpeedButton2", form->SpeedButton2, form->SpeedButton2->text(), form->SpeedButton2->width() - 8},
      {"btnOpen", form->btnOpen, form->btnOpen->text(), form->btnOpen->width() - 8},
      {"btnSave", form->btnSave, form->btnSave->text(), form->btnSave->width() - 8},
  };
  for (int i = 0; i < form->ComboBox1->count(); ++i)
    fits.push_back({"ComboBox1 item", form->ComboBox1, form->ComboBox1->itemText(i), comboRoom});
  // The face really resolved, not a fontconfig substitute of other metrics.
  EXPECT_EQ(QFontInfo(form->font()).family(), "Liberation Sans");
  for (const Fit& f : fits) {
    SCOPED_TRACE(std::string(f.what) + ": " + f.text.toStdString());
    // Each caption is measured in its control's own 11-pixel font, and its advance must not exceed
    // the room worked out above.
    EXPECT_EQ(f.w->font().pixelSize(), 11);
    EXPECT_LE(QFontMetrics(f.w->font()).horizontalAdvance(f.text), f.room);
  }
}

// At start-up Add is down with Line chosen, so the layer is in line-placing mode, value 4.
TEST_F(MainFormTest, StartsDrawingLines) {
  EXPECT_EQ(Mode(), 4u);  // [miPutLine]
  EXPECT_TRUE(form->SpeedButton1->isChecked());
  EXPECT_FALSE(form->SpeedButton2->isChecked());
  EXPECT_EQ(form->ComboBox1->currentIndex(), 0);
  EXPECT_EQ(form->ComboBox1->currentText(), "Line");
  ExpectInfoEnabled(true);
  EXPECT_TRUE(form->Edit1->text().isEmpty());
  EXPECT_TRUE(form->Edit2->text().isEmpty());
  // The pointer counts as over an object within 10 pixels of it, and a polyline ends on mouse up.
  EXPECT_EQ(Vect().GetMaxSelectionDistance(), 10);
  EXPECT_EQ(Vect().GetPolylineEndingMode(), qxemMouseUp);
  EXPECT_TRUE(errors.empty());
}

TEST_F(MainFormTest, SelectAndAddPairDrivesTheMode) {
  form->SpeedButton2->click();  // Select
  EXPECT_EQ(Mode(), kSelect);
  EXPECT_TRUE(form->SpeedButton2->isChecked());
  EXPECT_FALSE(form->SpeedButton1->isChecked());
  ExpectInfoEnabled(false);
  EXPECT_TRUE(form->ComboBox1->isEnabled());

  // Clicking a Select that is already down raises it; the mode stays at the Select value.
  form->SpeedButton2->click();  // Select again: both up
  EXPECT_FALSE(form->SpeedButton1->isChecked());
  EXPECT_FALSE(form->SpeedButton2->isChecked());
  EXPECT_EQ(Mode(), kSelect);
  ExpectInfoEnabled(false);

  form->SpeedButton2->click();  // Select down once more, then the kind changes
  // The mode and ending are set by hand so the check can show that changing kind with Select down
  // does not switch to placing, yet does reset the polyline ending to mouse up.
  Vect().SetMouseInteractVt(4);
  Vect().SetPolylineEndingMode(qxemDoubleClick);
  form->ComboBox1->setCurrentIndex(2);
  EXPECT_EQ(Mode(), kSelect);
  EXPECT_EQ(Vect().GetPolylineEndingMode(), qxemMouseUp);

  // Add takes the mode from the listed kind, index 2 Ellipse at 16, and not from the 4 set by
  // hand.
  form->SpeedButton1->click();  // Add: the selected kind's mode, Select raised
  EXPECT_TRUE(form->SpeedButton1->isChecked());
  EXPECT_FALSE(form->SpeedButton2->isChecked());
  EXPECT_EQ(Mode(), 16u);  // Ellipse
  ExpectInfoEnabled(true);

  // Clicking Add while it is down raises it and falls back to the Select value, with the info
  // controls disabled.
  form->SpeedButton1->click();  // Add again: both up
  EXPECT_FALSE(form->SpeedButton1->isChecked());
  EXPECT_EQ(Mode(), kSelect);
  ExpectInfoEnabled(false);
  EXPECT_TRUE(errors.empty());
}

TEST_F(MainFormTest, EachKindPutsItsObject) {
  const TQXMouseInteractVt modes[] = {4, 8, 16, 32, 64, 512, 1024, 2048, 4096};
  // The loop runs from last to first, so it ends on Line and leaves mode 4 for the no-selection
  // check.
  for (int i = 8; i >= 0; --i) {
    SCOPED_TRACE(form->ComboBox1->itemText(i).toStdString());
    form->ComboBox1->setCurrentIndex(i);
    EXPECT_EQ(Mode(), modes[i]);
  }
  // No selection leaves the mode as it was.
  form->ComboBox1->setCurrentIndex(-1);
  EXPECT_EQ(Mode(), 4u);
  EXPECT_TRUE(form->SpeedButton1->isChecked());
}

// The record is 512 bytes in two halves of 256, each a length byte at offset 0 or 256 followed by
// at most 255 text bytes, with the rest zero. For example, 300 q's are stored as 255, and each é
// is stored as the single byte 0xE9.
TEST_F(MainFormTest, NewObjectGetsTheEditsAsItsRecord) {
  struct Case {
    const char* name;
    QString edit1, edit2;
    std::string bytes1, bytes2;
  };
  const Case cases[] = {
      {"both empty", "", "", "", ""},
      {"plain", "first", "second", "first", "second"},
      {"300 characters", QString(300, 'q'), "x", std::string(255, 'q'), "x"},
      {"200 two-byte characters", "y", QString(200, QChar(0xE9)), "y", std::string(200, '\xe9')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form->Edit1->setText(c.edit1);
    form->Edit2->setText(c.edit2);
    const int32_t h = NewObject();
    FireNewObject(h);
    ASSERT_EQ(Vect().GetObjUserDataLength(h), 512);
    const auto* b = static_cast<const uint8_t*>(Vect().GetObjUserData(h));
    ASSERT_NE(b, nullptr);
    // The expected buffer starts zeroed, so any bytes left over past each text would make the
    // comparison fail.
    uint8_t expected[512] = {};
    expected[0] = uint8_t(c.bytes1.size());
    std::memcpy(expected + 1, c.bytes1.data(), c.bytes1.size());
    expected[256] = uint8_t(c.bytes2.size());
    std::memcpy(expected + 257, c.bytes2.data(), c.bytes2.size());
    EXPECT_EQ(0, std::memcmp(expected, b, 512));
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(MainFormTest, HoverBringsBackTheTexts) {
  form->Edit1->setText("kept 1");
  form->Edit2->setText("kept 2");
  // An object with no user data leaves both edits untouched on hover.
  const int32_t bare = NewObject();  // no user data
  FireObjectOver(bare);
  EXPECT_EQ(form->Edit1->text(), "kept 1");
  EXPECT_EQ(form->Edit2->text(), "kept 2");

  // Every character here has a single-byte code in the record's encoding, so the whole text must
  // come back intact.
  form->Edit1->setText(QString::fromUtf8("Gr\u00fc\u00dfe \u20ac"));
  form->Edit2->setText("");
  const int32_t tagged = NewObject();
  FireNewObject(tagged);
  const int32_t empty = NewObject();
  form->Edit1->setText("");
  // Edit1 is cleared only after the second object exists, so its record holds two empty texts.
  FireNewObject(empty);

  form->SpeedButton2->click();  // hovering fills the edits while selecting too
  form->Edit1->setText("typed");
  form->Edit2->setText("typed");
  FireObjectOver(tagged);
  EXPECT_EQ(form->Edit1->text(), QString::fromUtf8("Gr\u00fc\u00dfe \u20ac"));
  EXPECT_EQ(form->Edit2->text(), "");
  form->Edit2->setText("typed");
  // Empty stored texts still overwrite what the edits show.
  FireObjectOver(empty);  // empty texts are shown as empty
  EXPECT_EQ(form->Edit1->text(), "");
  EXPECT_EQ(form->Edit2->text(), "");
  EXPECT_TRUE(errors.empty());
}

// A block loaded from a file may be shorter than the record: only what lies
// inside it is read (the sanitizer catches any read past the block).
TEST_F(MainFormTest, HoverReadsAShortBlockSafely) {
  // The first byte claims 255 characters but only 19 bytes follow it, so Edit1 gets 19 k's. The
  // second length byte at offset 256 lies outside the block, so Edit2 comes back empty.
  const int32_t h = NewObject();
  auto* b = static_cast<uint8_t*>(std::malloc(20));
  std::memset(b, 'k', 20);
  b[0] = 255;
  Vect().SetObjUserData(h, b);
  Vect().SetObjUserDataLength(h, 20);  // the layer owns it now
  form->Edit2->setText("old");
  FireObjectOver(h);
  EXPECT_EQ(form->Edit1->text(), QString(19, 'k'));
  EXPECT_EQ(form->Edit2->text(), "");
  EXPECT_TRUE(errors.empty());
}

TEST_F(MainFormTest, HandlerErrorsAreShownAndTheWindowCarriesOn) {
  NewObject();
  // Each handler reports its own error for the missing object, giving two messages; only the first
  // message's wording is checked.
  FireNewObject(9999);  // no such object
  FireObjectOver(9999);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Invalid object index");
  form->SpeedButton2->click();
  EXPECT_EQ(Mode(), kSelect);
  const int32_t h = NewObject();
  FireNewObject(h);
  EXPECT_EQ(Vect().GetObjUserDataLength(h), 512);
  // A valid object afterwards gets its full record and adds no further errors.
  EXPECT_EQ(errors.size(), 2u);
}

TEST_F(MainFormTest, PanelKeepsItsWidthOnTheRight) {
  form->show();
  form->resize(1000, 700);
  // The panel keeps its 190 width on the right, so it starts at 1000 - 190 = 810, and the layer
  // takes the remaining width and the full height.
  EXPECT_EQ(form->Panel2->geometry(), QRect(810, 0, 190, 700));
  EXPECT_EQ(form->QuorvexVect1Widget->geometry(), QRect(0, 0, 810, 700));
}

}  // namespace
