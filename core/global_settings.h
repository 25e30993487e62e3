// The process-wide settings object, created on first use.
//
// Fields are read where the library needs them; code that installs functions
// (codecs, converters) does so when its module initialises. Every other
// setting keeps the default given here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// LZW coder entry shapes shared by the TIFF reader, writer and parameters.
// Decompress: decodes `inSize` bytes at `in` and returns the decoded bytes
// (empty and ok=false on malformed data).
using TTIFFLZWDecompFunc =
    std::function<std::vector<uint8_t>(const uint8_t* in, size_t inSize, size_t expectedSize, bool& ok)>;
// Compress: encodes `size` bytes and returns the compressed bytes.
using TTIFFLZWCompFunc = std::function<std::vector<uint8_t>(const uint8_t* data, size_t size)>;

class TQXQuorvexGlobalSettings {
 public:
  TQXQuorvexGlobalSettings();

  // Objects embedded in TIFF files.
  uint16_t ObjectsTIFFTag = 40101;

  // Resolution used when a file gives none.
  int DefaultDPIX = 300;
  int DefaultDPIY = 300;

  bool UseRelativeStreams = false;

  TTIFFLZWDecompFunc DefTIFF_LZWDECOMPFUNC;
  TTIFFLZWCompFunc DefTIFF_LZWCOMPFUNC;

  int DefaultJPEGQuality = 80;
  bool DefaultEnableAdjustOrientation = false;

  int ThumbnailSize = 250;

  // Unit names indexed by the measurement unit ordinal.
  std::vector<std::u16string> MeasureUnits;

  // Drawing through the antialiased ("GDI+") path of the canvas wrapper.
  bool UseGDIPlus = true;
  int DefaultResampleFilter = 0;

  // Bitmap storage. DefMinFileSize < 0 means: derive the size above which
  // images move to a temporary file from the memory really available.
  int64_t DefMinFileSize = -1;
  bool AutoFragmentBitmap = true;
  bool AutoLocateOnDisk = true;
  std::string DefTempPath;  // empty: the system's temporary folder

  // Gray coefficients (percent) of gray8(R, G, B).
  int RedToGrayCoef = 21;
  int GreenToGrayCoef = 71;
  int BlueToGrayCoef = 8;
};

TQXQuorvexGlobalSettings& QXGlobalSettings();
