// One-time set-up of the io module: installs the default codecs into the
// process-wide settings. Called by every io object that reads those settings,
// so no caller has to remember it; calling it again does nothing.
#pragma once

void QXIOInitialize();
