/*
 * Opens the argument after the program name, when there is one, reporting failures through the
 * window.
 */
#include "app/command_line.h"

#include <string>

#include "app/main_form.h"

namespace qxapp {

bool OpenCommandLineFile(TMainForm& form, const QStringList& args) {
  if (args.size() < 2) return true;
  return form.OpenFileReporting(args.at(1).toStdString(), true);
}

}  // namespace qxapp
