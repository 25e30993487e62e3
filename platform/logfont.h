// The font description record is Qt-free and lives in core; the platform
// layer adds its mapping to the platform's fonts (text_metrics.h).
#pragma once

#include "core/logfont.h"
