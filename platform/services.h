// Small system services behind hooks that tests can replace: the message
// beep, the file, font and colour dialogs. (Memory figures and temporary
// files are Qt-free and live in core/sysmem.h and core/stream.h.)
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/geometry.h"
#include "platform/logfont.h"

namespace qx {

void MessageBeep();
void SetBeepHook(std::function<void()> hook);  // empty: the platform's beep

struct TQXFileDialogRequest {
  bool Save = false;
  std::u16string Title;
  // Filter as the platform's dialogs take it: "Description|*.ext;*.ext2|..."
  std::u16string Filter;
  int FilterIndex = 1;  // 1-based
  std::u16string InitialDir;
  std::u16string FileName;
  std::u16string DefaultExt;
};
// The chosen file name, or nothing when cancelled.
std::optional<std::u16string> ExecuteFileDialog(const TQXFileDialogRequest& request);
void SetFileDialogHook(std::function<std::optional<std::u16string>(const TQXFileDialogRequest&)> hook);

// Edits a font description and its colour; false when cancelled.
bool ExecuteFontDialog(LogFont& font, TColor& color);
void SetFontDialogHook(std::function<bool(LogFont&, TColor&)> hook);

bool ExecuteColorDialog(TColor& color);
void SetColorDialogHook(std::function<bool(TColor&)> hook);

// "Description|*.a;*.b|..." into the dialog's "Description (*.a *.b);;..." form.
std::u16string FilterToQt(std::u16string_view filter);

}  // namespace qx
