#include "app/main_form.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "app/progress_overlay.h"
#include "app/user_data.h"
#include "core/codepage.h"
#include "core/geometry.h"
#include "core/qx_exception.h"
#include "io/quorvex_io.h"
#include "io/tiff/tiff_tags_reader.h"
#include "platform/control.h"
#include "platform/services.h"
#include "platform/sys_colors.h"
#include "vect/quorvex_vect.h"
#include "view/view_control.h"

namespace qxapp {

namespace {
TErrorMessageHook& ErrorHook() {
  static TErrorMessageHook hook;
  return hook;
}
}  // namespace

void SetErrorMessageHook(TErrorMessageHook hook) { ErrorHook() = std::move(hook); }

}  // namespace qxapp

namespace {

// The overlay shows a load's or save's progress for as long as it runs; the
// front end's own progress handler comes back afterwards, however it ends.
class TOverlayProgress {
 public:
  TOverlayProgress(TQuorvexIO& io, TProgressOverlay& overlay, const QString& caption)
      : fIO(io), fPrevious(io.OnProgress), fScope(overlay, caption) {
    io.OnProgress = [&overlay](void*, int per) { overlay.SetPercent(per); };
  }
  ~TOverlayProgress() { fIO.OnProgress = fPrevious; }

 private:
  TQuorvexIO& fIO;
  const TQXProgressEvent fPrevious;
  TProgressScope fScope;
};

constexpr int kClientWidth = 830;
constexpr int kClientHeight = 622;
constexpr int kPanelWidth = 190;

// Tahoma has no metric-compatible free face; Liberation Sans at the same
// pixel height is the closest installed one and keeps every caption inside
// the box it was designed for.
constexpr const char* kFontFamily = "Liberation Sans";
constexpr int kFontPixelHeight = 11;

// The interaction mode for each entry of the kind list, in list order.
constexpr std::array<TQXMouseInteractVtItems, 9> kKindModes = {
    miPutLine, miPutBox, miPutEllipse, miPutBitmap, miPutText, miPutRuler, miPutPolyLine, miPutAngle, miPutMemo};

QColor ToQColor(TColor c) {
  const TColor rgb = qx::ColorToRGB(c);
  return QColor(int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF));
}

std::u16string ToU16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

QString FromU16(const std::u16string& s) {
  return QString::fromUtf16(s.data(), qsizetype(s.size()));
}

}  // namespace

const char* const TMainForm::kCaption = "User Data in Vect Object Demo - https://quillmark.org";

TMainForm::TMainForm(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QString::fromUtf8(kCaption));
  QFont f(QString::fromLatin1(kFontFamily));
  f.setPixelSize(kFontPixelHeight);
  setFont(f);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, ToQColor(clBtnFace));
  pal.setColor(QPalette::WindowText, ToQColor(clWindowText));
  setPalette(pal);
  setAutoFillBackground(true);
  resize(kClientWidth, kClientHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect avail = screen->availableGeometry();
    move(avail.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
  }

  CreateControls();
  WireEvents();
  Guarded([this] { FormCreate(); });
}

TMainForm::~TMainForm() {
  // The layer goes before the widgets it talks to.
  if (QuorvexVect1) {
    QuorvexVect1->OnNewObject = nullptr;
    QuorvexVect1->OnObjectOver = nullptr;
  }
  fVectControl.reset();
}

void TMainForm::CreateControls() {
  auto vect = std::make_unique<TQuorvexVect>();
  QuorvexVect1 = vect.get();
  fVectControl = std::make_unique<TQXViewControl>(std::move(vect), qx::CreateWidgetBackend(this));
  QuorvexVect1Widget = fVectControl->Widget();
  QuorvexVect1Widget->setObjectName("QuorvexVect1");
  QuorvexVect1Widget->setGeometry(0, 0, 640, 622);
  QuorvexVect1->SetBackground(qx::ColorToRGB(clBtnFace));
  QuorvexVect1->MouseWheelParams().Action = qxmwZoom;

  Panel2 = new QWidget(this);
  Panel2->setObjectName("Panel2");
  Panel2->setGeometry(640, 0, kPanelWidth, 622);

  auto speedButton = [this](const char* name, const char* caption, int top) {
    auto* b = new QToolButton(Panel2);
    b->setObjectName(name);
    b->setText(QString::fromLatin1(caption));
    b->setCheckable(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setGeometry(16, top, 49, 25);
    return b;
  };
  SpeedButton1 = speedButton("SpeedButton1", "Add", 102);
  SpeedButton2 = speedButton("SpeedButton2", "Select", 73);

  GroupBox1 = new QGroupBox(QStringLiteral(" Object Info "), Panel2);
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->setGeometry(16, 144, 161, 105);
  // The caption sits on the frame's top line, as the layout was designed:
  // the children's places count from the box's top edge. A style sheet cuts
  // the box and its children off from the window's font, so it names it too.
  GroupBox1->setStyleSheet(QStringLiteral(
      "* { font-family: \"%1\"; font-size: %2px; }"
      "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
      "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 7px; }")
                               .arg(QString::fromLatin1(kFontFamily))
                               .arg(kFontPixelHeight));

  auto label = [this](const char* name, const char* caption, int left, int top, int width) {
    auto* l = new QLabel(QString::fromLatin1(caption), GroupBox1);
    l->setObjectName(name);
    l->setGeometry(left, top, width, 13);
    return l;
  };
  Label1 = label("Label1", "Text 1:", 14, 45, 35);
  Label2 = label("Label2", "Text 2:", 14, 75, 35);
  Label3 = label("Label3", "Save text with added object:", 11, 20, 140);

  Edit1 = new QLineEdit(GroupBox1);
  Edit1->setObjectName("Edit1");
  Edit1->setGeometry(53, 41, 100, 21);
  Edit2 = new QLineEdit(GroupBox1);
  Edit2->setObjectName("Edit2");
  Edit2->setGeometry(53, 71, 100, 21);

  btnOpen = new QPushButton(QStringLiteral("Open"), Panel2);
  btnOpen->setObjectName("btnOpen");
  btnOpen->setGeometry(16, 16, 75, 25);
  btnSave = new QPushButton(QStringLiteral("Save"), Panel2);
  btnSave->setObjectName("btnSave");
  btnSave->setGeometry(96, 16, 75, 25);

  ComboBox1 = new QComboBox(Panel2);
  ComboBox1->setObjectName("ComboBox1");
  ComboBox1->setEditable(false);
  ComboBox1->setGeometry(72, 104, 105, 21);
  ComboBox1->addItems({"Line", "Box", "Ellipse", "Image", "Text", "Ruler", "Polyline", "Angle", "Memo"});

  ProgressOverlay = new TProgressOverlay(QuorvexVect1Widget);

  // The layer first, then within the panel: the group's edits, Open, Save, the kinds.
  setTabOrder(QuorvexVect1Widget, Edit1);
  setTabOrder(Edit1, Edit2);
  setTabOrder(Edit2, btnOpen);
  setTabOrder(btnOpen, btnSave);
  setTabOrder(btnSave, ComboBox1);
}

void TMainForm::WireEvents() {
  QuorvexVect1->OnNewObject = [this](TQuorvexVect* sender, int32_t hobj) {
    Guarded([&] { QuorvexVect1NewObject(sender, hobj); });
  };
  QuorvexVect1->OnObjectOver = [this](TQuorvexVect* sender, int32_t hobj) {
    Guarded([&] { QuorvexVect1ObjectOver(sender, hobj); });
  };
  QuorvexVect1->OnKeyDown = [this](TQuorvexView*, uint16_t& key, qx::TShiftState shift) {
    Guarded([&] { QuorvexVect1KeyDown(key, shift); });
  };
  QObject::connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButtonClicked(SpeedButton1); });
  QObject::connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButtonClicked(SpeedButton2); });
  QObject::connect(btnOpen, &QPushButton::clicked, this, [this] { Guarded([this] { btnOpenClick(); }); });
  QObject::connect(btnSave, &QPushButton::clicked, this, [this] { Guarded([this] { btnSaveClick(); }); });
  QObject::connect(ComboBox1, &QComboBox::currentIndexChanged, this,
                   [this] { Guarded([this] { SpeedButton1Click(); }); });
}

void TMainForm::SpeedButtonClicked(QToolButton* clicked) {
  // One group, all-up allowed: a button going down raises its partner; a
  // button going up just stays up.
  if (clicked->isChecked()) {
    QToolButton* other = clicked == SpeedButton1 ? SpeedButton2 : SpeedButton1;
    other->setChecked(false);
  }
  Guarded([this] { SpeedButton1Click(); });
}

bool TMainForm::Guarded(const std::function<void()>& handler) {
  QString message;
  try {
    handler();
    return true;
  } catch (const std::exception& e) {
    message = QString::fromUtf8(e.what());
  } catch (...) {
    message = QStringLiteral("Unknown error");
  }
  if (auto& hook = qxapp::ErrorHook(); hook) hook(message);
  else QMessageBox::critical(this, QString::fromUtf8(qxapp::kApplicationTitle), message);
  return false;
}

void TMainForm::FormCreate() {
  ComboBox1->setCurrentIndex(0);
  QuorvexVect1->SetMouseInteractVt(QXMouseInteract(miObjectSelect));
  QuorvexVect1->SetMaxSelectionDistance(10);
  // Ctrl+Z is expected to take back a drawing: every change of the objects
  // keeps a snapshot, the last 50 of them.
  QuorvexVect1->SetObjUndoLimit(50);
  QuorvexVect1->SetObjAutoUndo(true);
  SpeedButton1->setChecked(true);
  SpeedButton2->setChecked(false);
  SpeedButton1Click();
}

void TMainForm::SpeedButton1Click() {
  const bool adding = SpeedButton1->isChecked();
  if (adding) {
    const int index = ComboBox1->currentIndex();
    if (index >= 0 && size_t(index) < kKindModes.size())
      QuorvexVect1->SetMouseInteractVt(QXMouseInteract(kKindModes[size_t(index)]));
  } else {
    QuorvexVect1->SetMouseInteractVt(QXMouseInteract(miObjectSelect));
  }
  QuorvexVect1->SetPolylineEndingMode(qxemMouseUp);
  for (QWidget* w : {static_cast<QWidget*>(GroupBox1), static_cast<QWidget*>(Label3), static_cast<QWidget*>(Label1),
                     static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Label2), static_cast<QWidget*>(Edit2)})
    w->setEnabled(adding);
}

void TMainForm::QuorvexVect1NewObject(TQuorvexVect* /*sender*/, int32_t hobj) {
  // A pasted object arrives with the texts it was copied with; they stay.
  if (QuorvexVect1->GetObjUserData(hobj)) return;
  void* block = qxapp::MakeUserDataRecord(ToU16(Edit1->text()), ToU16(Edit2->text()));
  try {
    QuorvexVect1->SetObjUserData(hobj, block);
  } catch (...) {
    std::free(block);
    throw;
  }
  // From here the object holds the block; with its length set the layer owns it.
  QuorvexVect1->SetObjUserDataLength(hobj, qxapp::kUserDataSize);
}

void TMainForm::QuorvexVect1KeyDown(uint16_t& key, qx::TShiftState shift) {
  if ((shift & (qx::ssCtrl | qx::ssAlt | qx::ssShift)) != qx::ssCtrl) return;
  const uint16_t k = key;
  if (k != 'Z' && k != 'X' && k != 'C' && k != 'V') return;
  key = 0;  // ours, whatever comes of it
  TQuorvexVect& v = *QuorvexVect1;
  switch (k) {
    case 'Z':
      // The newest snapshot is the state before the last change: restored,
      // it is taken off the list, so the next Ctrl+Z goes one step further.
      if (v.GetObjCanUndo()) {
        v.ObjUndo();
        v.ObjClearUndo();
      }
      break;
    case 'X': v.ObjCutToClipboard(); break;
    case 'C': v.ObjCopyToClipboard(); break;
    default:
      if (!v.ObjPasteFromClipboard(-1, -1) && !v.GetObjectsError().empty())
        throw EQXException("Cannot paste: " + v.GetObjectsError());
  }
}

void TMainForm::QuorvexVect1ObjectOver(TQuorvexVect* /*sender*/, int32_t hobj) {
  const void* data = QuorvexVect1->GetObjUserData(hobj);
  if (!data) return;
  const qxapp::UserDataTexts texts = qxapp::ReadUserDataRecord(data, QuorvexVect1->GetObjUserDataLength(hobj));
  Edit1->setText(FromU16(texts.Text1));
  Edit2->setText(FromU16(texts.Text2));
}

void TMainForm::btnOpenClick() {
  qx::TQXFileDialogRequest request;  // the platform's defaults: no filter, no default extension
  request.Save = false;
  const std::optional<std::u16string> name = qx::ExecuteFileDialog(request);
  if (!name) return;
  OpenFile(qx::Utf16ToUtf8(*name), false);
}

void TMainForm::btnSaveClick() {
  qx::TQXFileDialogRequest request;
  request.Save = true;
  const std::optional<std::u16string> name = qx::ExecuteFileDialog(request);
  if (!name) return;
  SaveFile(qx::Utf16ToUtf8(*name));
}

void TMainForm::OpenFile(const std::string& fileName, bool anyImage) {
  const QString shown = QString::fromStdString(std::filesystem::path(fileName).filename().string());
  auto fail = [&fileName](const std::string& why) {
    throw EQXException("Cannot open " + fileName + ": " + why);
  };
  // Reasons the front end would only give as "cannot open".
  std::error_code ec;
  const auto status = std::filesystem::status(fileName, ec);
  if (!std::filesystem::exists(status)) fail("the file does not exist");
  if (std::filesystem::is_directory(status)) fail("it is a folder, not a file");
  if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(fileName, ec) == 0 && !ec)
    fail("the file is empty");
  if (std::FILE* f = std::fopen(fileName.c_str(), "rb")) {
    std::fclose(f);
  } else {
    fail(QXSystemReason(errno));
  }

  TQuorvexIO& io = QuorvexVect1->IO();
  TOverlayProgress busy(io, *ProgressOverlay, QStringLiteral("Opening %1").arg(shown));

  // A picture decoded only in part is on screen as far as it goes; the file's
  // objects are read all the same, and then the user is told, so that what
  // is shown is never taken for the whole picture.
  std::string damaged;
  auto reportDamage = [&] {
    if (!damaged.empty())
      throw EQXException("The picture in " + fileName + " is damaged and is shown only in part: " + damaged);
  };
  const bool isTiff = TQXTIFTagsReader::CreateFromFile(fileName, 0) != nullptr;
  if (isTiff || !anyImage) {
    if (io.LoadFromFileTIFF(fileName) < 0) {
      const std::string why = io.LastError();
      if (io.LastLoadDamaged()) damaged = why;
      else fail(!why.empty() ? why : isTiff ? "the image cannot be read" : "not a TIFF file");
    }
  } else if (!io.LoadFromFile(fileName)) {
    const std::string why = io.LastError();
    if (io.LastLoadDamaged()) damaged = why;
    else fail(!why.empty() ? why : "not an image this program reads");
  }
  if (!isTiff) return reportDamage();
  ProgressOverlay->SetCaption(QStringLiteral("Reading the objects of %1").arg(shown));
  if (!QuorvexVect1->LoadObjectsFromTIFF(fileName, 0))
    throw EQXException("Cannot read the objects of " + fileName + ": " + QuorvexVect1->GetObjectsError());
  reportDamage();
}

bool TMainForm::OpenFileReporting(const std::string& fileName, bool anyImage) {
  return Guarded([&] { OpenFile(fileName, anyImage); });
}

void TMainForm::SaveFile(const std::string& fileName) {
  const QString shown = QString::fromStdString(std::filesystem::path(fileName).filename().string());
  TQuorvexIO& io = QuorvexVect1->IO();
  TOverlayProgress busy(io, *ProgressOverlay, QStringLiteral("Saving %1").arg(shown));
  // What is being typed into a text or memo is part of what the user saves.
  QuorvexVect1->EndTextEdit();
  try {
    QuorvexVect1->SaveImageAndObjectsToTIFF(fileName);
  } catch (const std::exception& e) {
    throw EQXException("Cannot save " + fileName + ": " + e.what());
  }
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The panel keeps its width on the right; the layer takes the rest.
  const int panelLeft = std::max(0, width() - kPanelWidth);
  Panel2->setGeometry(panelLeft, 0, kPanelWidth, height());
  QuorvexVect1Widget->setGeometry(0, 0, panelLeft, height());
}
