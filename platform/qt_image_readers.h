// The system's image decoders for format detection: Qt's image readers
// (BMP, GIF, PBM/PGM/PPM, XBM, XPM, and DDS, HEIF, WebP where their plugins
// are installed). Installing makes io's detection ask them last; the
// windowed control installs them when it is first made.
#pragma once

void InstallQtImageReaders();
