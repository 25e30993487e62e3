// The file named on the program's command line ("Open With", the desktop
// entry's %f), opened as the Open button opens one.
#pragma once

#include <QStringList>

class TQuorvexVect;

namespace qxapp {

// args as QApplication::arguments() gives them (the program first). Loads
// args[1], when there is one, into the layer's image: as a TIFF, or else by
// its content. False when a file was named and could not be opened (a
// message then went to the standard error); true otherwise.
bool OpenCommandLineFile(TQuorvexVect& vect, const QStringList& args);

}  // namespace qxapp
