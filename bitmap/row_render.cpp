/*
 * Converts rows of any pixel format into TRGB for drawing. The constructor reads the palette and
 * gray window from the bitmap once. It then picks one static kernel per pixel format and
 * precomputes an 8-bit window table. Gather runs that kernel over the columns listed in cols, Row
 * builds an identity column list for whole rows, and GatherAlpha reads the same columns from the
 * bitmap's alpha channel.
 */
#include "bitmap/row_render.h"

#include <algorithm>
#include <cstring>

#include "core/qx_round.h"
#include "bitmap/bitmap.h"

// Kernels share one signature: each reads pixel cols[i] from the raw scan line s and writes TRGB
// (b, g, r).
struct TQXRowRendererKernels {
  using R = TQXRowRenderer;

  static void k1g(const R&, const uint8_t* s, const int* c, int n, TRGB* o) {
    for (int i = 0; i < n; ++i) {
      // Column 10 reads byte 1 under mask 0x80 >> 2 = 0x20; a set bit is white.
      uint8_t v = (s[c[i] >> 3] & (0x80 >> (c[i] & 7))) ? 255 : 0;
      o[i] = TRGB{v, v, v};
    }
  }
  static void k8p(const R& r, const uint8_t* s, const int* c, int n, TRGB* o) {
    for (int i = 0; i < n; ++i) {
      uint8_t idx = s[c[i]];
      // An index past the palette's length gives black.
      o[i] = idx < r.fPaletteLength ? r.fPalette[idx] : TRGB{0, 0, 0};
    }
  }
  static void k8g(const R& r, const uint8_t* s, const int* c, int n, TRGB* o) {
    for (int i = 0; i < n; ++i) {
      uint8_t v = r.fLut[s[c[i]]];
      o[i] = TRGB{v, v, v};
    }
  }
  static void k16g(const R& r, const uint8_t* s, const int* c, int n, TRGB* o) {
    // The scale is computed once per call, and w - fBlack is evaluated in double.
    const double scale = r.fWindow ? 255.0 / (r.fWhite - r.fBlack) : 0;
    for (int i = 0; i < n; ++i) {
      uint16_t w;
      std::memcpy(&w, s + 2 * int64_t(c[i]), 2);
      // Without a window the high byte is kept, so 0x1234 gives 0x12.
      uint8_t v = r.fWindow ? qx::TruncToByte((w - r.fBlack) * scale) : uint8_t(w >> 8);
      o[i] = TRGB{v, v, v};
    }
  }
  // TRGB has the same byte layout as a qx24RGB pixel, so three bytes are copied as they are.
  static void k24(const R&, const uint8_t* s, const int* c, int n, TRGB* o) {
    for (int i = 0; i < n; ++i) std::memcpy(&o[i], s + 3 * int64_t(c[i]), 3);
  }
  static void k32f(const R& r, const uint8_t* s, const int* c, int n, TRGB* o) {
    // Without a window the float is taken over 0.0..1.0.
    const double lo = r.fWindow ? r.fBlack : 0.0, range = r.fWindow ? r.fWhite - r.fBlack : 1.0;
    for (int i = 0; i < n; ++i) {
      float f;
      std::memcpy(&f, s + 4 * int64_t(c[i]), 4);
      uint8_t v = qx::TruncToByte((double(f) - lo) / range * 255.0);  // NaN -> 0
      o[i] = TRGB{v, v, v};
    }
  }
  static void kCMYK(const R&, const uint8_t* s, const int* c, int n, TRGB* o) {
    for (int i = 0; i < n; ++i) {
      const uint8_t* p = s + 4 * int64_t(c[i]);
      o[i] = CMYK2RGB(TCMYK{p[0], p[1], p[2], p[3]});
    }
  }
  static void k48(const R&, const uint8_t* s, const int* c, int n, TRGB* o) {
    for (int i = 0; i < n; ++i) {
      const uint8_t* p = s + 6 * int64_t(c[i]);
      // Takes the second byte of each 16-bit word (the high byte when words are little-endian) and
      // puts red's into r and blue's into b.
      o[i] = TRGB{p[5], p[3], p[1]};
    }
  }
  static void kLab(const R&, const uint8_t* s, const int* c, int n, TRGB* o) {
    for (int i = 0; i < n; ++i) {
      const uint8_t* p = s + 3 * int64_t(c[i]);
      o[i] = CIELab2RGB(TCIELab{p[0], int8_t(p[1]), int8_t(p[2])});
    }
  }
  static void k32(const R&, const uint8_t* s, const int* c, int n, TRGB* o) {
    // The first three bytes of a TRGBA are b, g and r; alpha is dropped.
    for (int i = 0; i < n; ++i) std::memcpy(&o[i], s + 4 * int64_t(c[i]), 3);
  }
};

TQXRowRenderer::TQXRowRenderer(TQXBitmap& source) : fSource(source) {
  using K = TQXRowRendererKernels;
  fPalette = source.GetPaletteBuffer();
  fPaletteLength = source.GetPaletteLength();
  fBlack = source.GetBlackValue();
  fWhite = source.GetWhiteValue();
  // A window exists only when white > black; otherwise the table is the identity and qx16g keeps
  // its high byte.
  fWindow = fWhite > fBlack;
  for (int g = 0; g < 256; ++g)
    fLut[g] = fWindow ? qx::TruncToByte((g - fBlack) / (fWhite - fBlack) * 255.0) : uint8_t(g);
  switch (source.GetPixelFormat()) {
    case qx1g: fKernel = K::k1g; break;
    case qx8p: fKernel = K::k8p; break;
    case qx8g: fKernel = K::k8g; break;
    case qx16g: fKernel = K::k16g; break;
    case qx24RGB: fKernel = K::k24; break;
    case qx32f: fKernel = K::k32f; break;
    case qxCMYK: fKernel = K::kCMYK; break;
    case qx48RGB: fKernel = K::k48; break;
    case qxCIELab: fKernel = K::kLab; break;
    case qx32RGB: fKernel = K::k32; break;
    // qxnull and unknown formats leave the kernel null, and Gather then gives black.
    default: break;
  }
}

void TQXRowRenderer::Gather(int row, const int* cols, int count, TRGB* out) const {
  const auto* s = static_cast<const uint8_t*>(fSource.GetScanLine(row));
  if (!fKernel || !s) {
    std::fill(out, out + count, TRGB{0, 0, 0});
    return;
  }
  fKernel(*this, s, cols, count, out);
}

void TQXRowRenderer::Row(int row, TRGB* out) const {
  int w = fSource.GetWidth();
  // The identity column list is rebuilt whenever the bitmap's width no longer matches it.
  if (int(fIdentity.size()) != w) {
    fIdentity.resize(size_t(w));
    for (int x = 0; x < w; ++x) fIdentity[size_t(x)] = x;
  }
  Gather(row, fIdentity.data(), w, out);
}

void TQXRowRenderer::GatherAlpha(int row, const int* cols, int count, uint8_t* out) const {
  TQXBitmap* a = fSource.GetAlphaChannelOpt();
  // The alpha channel is used only when it is non-empty and the same size as the bitmap; it is
  // read as one byte per column.
  const auto* s = a && !a->IsEmpty() && a->GetWidth() == fSource.GetWidth() && a->GetHeight() == fSource.GetHeight()
                      ? static_cast<const uint8_t*>(a->GetScanLine(row))
                      : nullptr;
  if (!s) {
    std::memset(out, 255, size_t(count));
    return;
  }
  for (int i = 0; i < count; ++i) out[i] = s[cols[i]];
}
