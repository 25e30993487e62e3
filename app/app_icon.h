// The program's icon, painted in code so the window has it without an SVG
// image plugin; app/quillmark.svg is the same picture for desktop menus.
#pragma once

#include <QIcon>

namespace qxapp {
QIcon MakeAppIcon();
}
