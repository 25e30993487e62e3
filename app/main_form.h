// The program's only window: the vector layer filling the left, and a side
// panel with the Open/Save buttons, the Select/Add pair, the list of object
// kinds and the two texts attached to every new object.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "core/input_types.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TProgressOverlay;
class TQXViewControl;
class TQuorvexVect;

namespace qxapp {

// Where handlers report what they caught. Empty: a message box over the
// window, as the application's default error handler shows it.
using TErrorMessageHook = std::function<void(const QString& message)>;
void SetErrorMessageHook(TErrorMessageHook hook);

// The application title, shown as the caption of message boxes.
inline constexpr char kApplicationTitle[] = "User Data Demo";

}  // namespace qxapp

class TMainForm : public QWidget {
 public:
  static const char* const kCaption;

  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // ---- controls, in creation order ----
  TQuorvexVect* QuorvexVect1 = nullptr;
  QWidget* QuorvexVect1Widget = nullptr;
  QWidget* Panel2 = nullptr;
  QToolButton* SpeedButton1 = nullptr;  // "Add"
  QToolButton* SpeedButton2 = nullptr;  // "Select"
  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QPushButton* btnOpen = nullptr;
  QPushButton* btnSave = nullptr;
  QComboBox* ComboBox1 = nullptr;
  // Drawn over the layer while a load or save runs.
  TProgressOverlay* ProgressOverlay = nullptr;

  // ---- handlers ----
  void FormCreate();
  // Runs from both speed buttons, the kind list and FormCreate; ignores its sender.
  void SpeedButton1Click();
  void QuorvexVect1NewObject(TQuorvexVect* sender, int32_t hobj);
  void QuorvexVect1ObjectOver(TQuorvexVect* sender, int32_t hobj);
  // Ctrl+Z undoes the last change of the objects, Ctrl+X, Ctrl+C and Ctrl+V
  // cut, copy and paste the selected objects (the key is then used up).
  void QuorvexVect1KeyDown(uint16_t& key, qx::TShiftState shift);
  // Open and Save: the platform's dialogs (no filter, no default
  // extension), the file name as returned, page 0 of a TIFF with the image
  // and its objects.
  void btnOpenClick();
  void btnSaveClick();

  // What Open does once it has a name: the image of page 0, then its
  // objects; with anyImage a file that is not a TIFF is read by its content
  // (PNG, JPEG, BMP). Raises EQXException "Cannot open NAME: REASON" when the
  // image cannot be read (the view and the layer then stay as they were), or
  // "Cannot read the objects of NAME: REASON" when the objects tag cannot.
  void OpenFile(const std::string& fileName, bool anyImage);
  // The same, showing a failure in the error message box. False on failure.
  bool OpenFileReporting(const std::string& fileName, bool anyImage);
  // What Save does once it has a name. Raises "Cannot save NAME: REASON";
  // the file is then as it was.
  void SaveFile(const std::string& fileName);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CreateControls();
  void WireEvents();
  // A speed button was clicked (its check state already toggled): keep the
  // pair's group rule, then run the shared handler.
  void SpeedButtonClicked(QToolButton* clicked);
  // Runs a handler, showing any exception's message; the window stays
  // usable. False when the handler raised.
  bool Guarded(const std::function<void()>& handler);

  std::unique_ptr<TQXViewControl> fVectControl;
};
