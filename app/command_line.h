// The file named on the program's command line ("Open With", the desktop
// entry's %f), opened as the Open button opens one: the image, then its
// objects.
#pragma once

#include <QStringList>

class TMainForm;

namespace qxapp {

// args as QApplication::arguments() gives them (the program first). Opens
// args[1], when there is one: a TIFF with its objects, or another image by
// its content. A file that cannot be opened (missing, a folder, empty, not
// an image, damaged) is reported with its reason in the window's error
// message box; the window stays open and usable. False then; true when
// nothing was named or the file opened.
bool OpenCommandLineFile(TMainForm& form, const QStringList& args);

}  // namespace qxapp
