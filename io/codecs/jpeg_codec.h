// JPEG data of TIFF strips and tiles (compression 7) through libjpeg. libjpeg
// reports errors by calling a handler that must not return; ours jumps back
// to the C-style frame that called into libjpeg, so a corrupt block is a
// failed call, never an exit() of the program, and no C++ exception ever
// unwinds through libjpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx {
class TQXStream;
}

enum class TQXJPEGOutput : uint8_t {
  AsStored,  // the components as the data holds them (no colour conversion)
  RGB,       // YCbCr converted to RGB (the data says or the caller knows it is YCbCr)
  // As stored, with subsampled components widened by repeating each sample
  // instead of libjpeg's smoothing: what a TIFF reader that converts YCbCr
  // itself (with the page's coefficients and reference black and white)
  // works from, as libtiff does for old-style JPEG.
  StoredReplicated,
};

struct TQXJPEGImage {
  int Width = 0;
  int Height = 0;
  int Components = 0;
  std::vector<uint8_t> Pixels;  // rows of Width * Components bytes, top first
  // Rows complete. On a failure after the header the rows decoded before it
  // stay here (Width, Components and Pixels describe them), so a caller that
  // accepts a damaged image can keep them.
  int RowsDone = 0;
  // Corrupt-data warnings: libjpeg decodes on past a damaged or short stream
  // (the missing part comes out flat), and says so only here.
  int Warnings = 0;
};

// Decodes one JPEG stream (a whole block), after the abbreviated tables
// stream of TIFF tag 347 when one is given. Images above maxPixels are
// refused. False on any error (the message goes to *error when given; the
// rows decoded before it stay in `image`, see RowsDone).
bool QXJPEGDecode(const uint8_t* tables, size_t tablesSize, const uint8_t* data, size_t size,
                  TQXJPEGOutput output, TQXJPEGImage& image, uint64_t maxPixels = 1ull << 28,
                  std::string* error = nullptr);

// Encodes rows of 1 (gray), 3 (RGB) or 4 (CMYK ink, 0 = no ink, stored
// without colour transform or Adobe marker) components as one JPEG stream.
// With ycbcr false three components are stored as RGB. False on any error or
// a short write.
bool QXJPEGEncode(const uint8_t* pixels, int width, int height, int components, int quality, bool ycbcr,
                  qx::TQXStream& out);

// The same with rows produced on demand: source(ctx, y, dst) fills row y
// (width * components bytes) just before libjpeg takes it, so no copy of the
// whole image is made. A source that answers false stops the encoding (the
// call then fails). The source must not throw: it runs inside libjpeg.
using TQXJPEGRowSource = bool (*)(void* ctx, int y, uint8_t* dst);
bool QXJPEGEncodeRows(int width, int height, int components, int quality, bool ycbcr, TQXJPEGRowSource source,
                      void* ctx, qx::TQXStream& out);
