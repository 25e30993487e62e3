// TEST-ONLY block decoder for the TIFF reader: uncompressed, chunky, 8 bits
// per sample (grey, palette, RGB, RGBA), into qx24RGB, qx8g or qx8p. It lets
// the reader be tested end to end before the real block decoder exists; it is
// not part of the product and is installed only by tests and fuzz targets.
#pragma once

#include <algorithm>
#include <cstring>

#include "io/tiff_reader.h"
#include "view/bitmap/bitmap.h"

namespace qxtest {

inline bool TestOnlyDecodeUncompressed8(TTIFFReaderContext& c, TQXBitmap& bmp, int y, TProgressRec&, int rows,
                                        int width, size_t byteCount, const uint8_t* bytes, int x) {
  if (c.Compression != 1 || c.BitsPerSample != 8 || c.PlanarConfiguration != 1) return false;
  const int spp = c.SamplesPerPixel;
  const size_t rowBytes = static_cast<size_t>(width) * spp;
  const TQXPixelFormat pf = bmp.GetPixelFormat();
  for (int r = 0; r < rows && y + r < bmp.GetHeight(); ++r) {
    const size_t start = static_cast<size_t>(r) * rowBytes;
    auto* dst = static_cast<uint8_t*>(bmp.GetScanLine(y + r));
    for (int i = 0; i < width && x + i < bmp.GetWidth(); ++i) {
      uint8_t s[4] = {0, 0, 0, 0};
      for (int k = 0; k < std::min(spp, 4); ++k) {
        const size_t at = start + static_cast<size_t>(i) * spp + k;
        s[k] = at < byteCount ? bytes[at] : 0;
      }
      uint8_t rr, gg, bb;
      switch (c.PhotometricInterpretation) {
        case 0: rr = gg = bb = static_cast<uint8_t>(255 - s[0]); break;
        case 3:
          if (s[0] < c.ColorMap.size()) {
            rr = c.ColorMap[s[0]].r; gg = c.ColorMap[s[0]].g; bb = c.ColorMap[s[0]].b;
          } else {
            rr = gg = bb = 0;
          }
          break;
        case 2:
          if (spp >= 3) { rr = s[0]; gg = s[1]; bb = s[2]; break; }
          [[fallthrough]];
        default: rr = gg = bb = s[0]; break;
      }
      const int px = x + i;
      if (pf == qx24RGB) {
        dst[3 * px] = bb; dst[3 * px + 1] = gg; dst[3 * px + 2] = rr;
      } else if (pf == qx8g || pf == qx8p) {
        dst[px] = pf == qx8p ? s[0] : rr;
      } else {
        return false;
      }
    }
  }
  return true;
}

// Installs the test-only decoder for the life of the object.
class TestOnlyDecoderScope {
 public:
  TestOnlyDecoderScope() {
    TTIFFBlockDecoders d;
    d.Block = &TestOnlyDecodeUncompressed8;
    fOld = QXSetTIFFBlockDecoders(d);
  }
  ~TestOnlyDecoderScope() { QXSetTIFFBlockDecoders(fOld); }

 private:
  TTIFFBlockDecoders fOld;
};

}  // namespace qxtest
