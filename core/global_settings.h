// The process-wide settings object, created on first use.
//
// Fields are read where the library needs them; code that installs functions
// (codecs, converters) does so when its module initialises. Every other
// setting keeps the default given here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/input_types.h"

namespace qx {
class TQXStream;
}

// LZW coder entry shapes shared by the TIFF reader, writer and parameters.
//
// Decoder: the first call (id == nullptr) creates the decoder state from
// compBuf/compSize (the whole compressed strip or tile, which must stay alive
// while the state does), lineSize and fillOrder (1 or 2); later calls ignore
// compBuf and continue where the previous one stopped. Each call returns
// exactly lineSize bytes owned by the state (valid until the next call; zeros
// where the code stream ended early), or nullptr on a malformed stream. A call
// with compBuf == nullptr releases the state, sets id to nullptr and returns
// nullptr.
using TTIFFLZWDecompFunc = const uint8_t* (*)(const uint8_t* compBuf, int64_t compSize,
                                              int32_t lineSize, void*& id, int32_t fillOrder);
// Encoder: the first call (id == nullptr) creates the state and writes the
// clear code; later calls continue the same code stream (strings may span
// calls); a call with indata == nullptr writes the pending code and the end
// code, flushes everything to the stream given at the first call and releases
// the state. Returns false once the stream accepted fewer bytes than given.
using TTIFFLZWCompFunc = bool (*)(const uint8_t* indata, int32_t inputlen, qx::TQXStream* outstream,
                                  void*& id);

// Commands of the memo editor that have a keyboard shortcut.
enum TQXMemoShortCut : uint8_t {
  qxsLEFTALIGN, qxsCENTERALIGN, qxsRIGHTALIGN, qxsJUSTIFIED, qxsCOPY, qxsCUT, qxsPASTE,
  qxsFONTSELECT, qxsBOLD, qxsITALIC, qxsUNDERLINE, qxsBACKCOLORSELECT
};
constexpr size_t kQXMemoShortCutCount = 12;

class TQXQuorvexGlobalSettings {
 public:
  TQXQuorvexGlobalSettings();

  // Objects embedded in TIFF files.
  uint16_t ObjectsTIFFTag = 40101;

  // Resolution used when a file gives none.
  int DefaultDPIX = 300;
  int DefaultDPIY = 300;

  bool UseRelativeStreams = false;

  // Installed by the io module when it initialises.
  TTIFFLZWDecompFunc DefTIFF_LZWDECOMPFUNC = nullptr;
  TTIFFLZWCompFunc DefTIFF_LZWCOMPFUNC = nullptr;

  int DefaultJPEGQuality = 80;
  bool DefaultEnableAdjustOrientation = false;

  int ThumbnailSize = 250;

  // The memo editor's shortcuts, by command (scNone: no shortcut).
  std::array<qx::TShortCut, kQXMemoShortCutCount> MemoShortCuts = {
      qx::scCtrl | 'L', qx::scCtrl | 'E', qx::scCtrl | 'R', qx::scCtrl | 'J', qx::scCtrl | 'C', qx::scCtrl | 'X',
      qx::scCtrl | 'V', qx::scCtrl | 'F', qx::scCtrl | 'B', qx::scCtrl | 'I', qx::scCtrl | 'U', qx::scCtrl | 'G'};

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
