/*
 * Each service here, the beep and the file, font and colour dialogs, first asks a hook that tests
 * can set. Otherwise it uses Qt's widgets, but only when the application object is a QApplication.
 * Without widgets the beep does nothing and each dialog answers as if cancelled. The hooks live in
 * function-local statics until replaced, and setting an empty function brings back the platform
 * behaviour.
 */
#include "platform/services.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>

#include "platform/sys_colors.h"
#include "platform/text_metrics.h"

namespace qx {

namespace {

QString Q(std::u16string_view s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size()));
}
std::u16string U(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

// Made on first use, so setting a hook does not depend on the order static objects are built.
std::function<void()>& BeepHook() {
  static std::function<void()> h;
  return h;
}
std::function<std::optional<std::u16string>(const TQXFileDialogRequest&)>& FileHook() {
  static std::function<std::optional<std::u16string>(const TQXFileDialogRequest&)> h;
  return h;
}
std::function<bool(LogFont&, TColor&)>& FontHook() {
  static std::function<bool(LogFont&, TColor&)> h;
  return h;
}
std::function<bool(TColor&)>& ColorHook() {
  static std::function<bool(TColor&)> h;
  return h;
}

// A plain QCoreApplication, or none at all, means no dialogs can be shown.
bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

void MessageBeep() {
  if (BeepHook()) {
    BeepHook()();
    return;
  }
  if (HaveWidgets()) QApplication::beep();
}
void SetBeepHook(std::function<void()> hook) { BeepHook() = std::move(hook); }

// Turns "Text|*.txt;*.log|All|*.*" into "Text (*.txt *.log);;All (*.*)": descriptions and patterns
// alternate between bars, and ';' between patterns becomes a space.
std::u16string FilterToQt(std::u16string_view filter) {
  std::u16string out;
  size_t pos = 0;
  bool first = true;
  while (pos < filter.size()) {
    const size_t bar1 = filter.find(u'|', pos);
    // A trailing description with no bar after it is dropped.
    if (bar1 == std::u16string_view::npos) break;
    size_t bar2 = filter.find(u'|', bar1 + 1);
    // The last pattern list may end without a bar.
    if (bar2 == std::u16string_view::npos) bar2 = filter.size();
    std::u16string desc(filter.substr(pos, bar1 - pos));
    std::u16string pats(filter.substr(bar1 + 1, bar2 - bar1 - 1));
    for (auto& c : pats)
      if (c == u';') c = u' ';
    if (!first) out += u";;";
    out += desc + u" (" + pats + u")";
    first = false;
    pos = bar2 + 1;
  }
  return out;
}

std::optional<std::u16string> ExecuteFileDialog(const TQXFileDialogRequest& r) {
  if (FileHook()) return FileHook()(r);
  if (!HaveWidgets()) return std::nullopt;
  const QString filter = Q(FilterToQt(r.Filter));
  const QStringList filters = filter.split(QStringLiteral(";;"));
  // FilterIndex counts from 1; out of range, no filter is preselected.
  QString selected = r.FilterIndex >= 1 && r.FilterIndex <= filters.size() ? filters[r.FilterIndex - 1] : QString();
  QString dir = Q(r.InitialDir);
  // Joining the name to the folder makes the dialog start with that name filled in.
  if (!r.FileName.empty()) dir = dir.isEmpty() ? Q(r.FileName) : dir + "/" + Q(r.FileName);
  const QString name = r.Save ? QFileDialog::getSaveFileName(nullptr, Q(r.Title), dir, filter, &selected)
                              : QFileDialog::getOpenFileName(nullptr, Q(r.Title), dir, filter, &selected);
  // A cancelled dialog gives an empty name.
  if (name.isEmpty()) return std::nullopt;
  return U(name);
}
void SetFileDialogHook(std::function<std::optional<std::u16string>(const TQXFileDialogRequest&)> hook) {
  FileHook() = std::move(hook);
}

bool ExecuteFontDialog(LogFont& font, TColor& color) {
  if (FontHook()) return FontHook()(font, color);
  if (!HaveWidgets()) return false;
  bool ok = false;
  const QFont f = QFontDialog::getFont(&ok, LogFontToQFont(font));
  if (!ok) return false;
  // The escapement is kept from the input, since it is put back over the dialog's result.
  const int32_t escapement = font.lfEscapement;
  font = QFontToLogFont(f);
  font.lfEscapement = escapement;
  (void)color;  // the platform's font dialog has no colour choice
  return true;
}
void SetFontDialogHook(std::function<bool(LogFont&, TColor&)> hook) { FontHook() = std::move(hook); }

bool ExecuteColorDialog(TColor& color) {
  if (ColorHook()) return ColorHook()(color);
  if (!HaveWidgets()) return false;
  const QColor c = QColorDialog::getColor(ToQColor(color));
  // Cancel gives an invalid colour, leaving `color` as it was.
  if (!c.isValid()) return false;
  color = RGBColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
  return true;
}
void SetColorDialogHook(std::function<bool(TColor&)> hook) { ColorHook() = std::move(hook); }

}  // namespace qx
