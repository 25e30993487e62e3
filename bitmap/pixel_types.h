// Pixel records, pixel formats and colour values shared by the bitmap
// container, the codecs and the view.
//
// The records are packed and laid out exactly as they sit in a row, so a row
// pointer can be cast to an array of them.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

#include "core/geometry.h"

#pragma pack(push, 1)
// One qx24RGB pixel: blue first.
struct TRGB {
  uint8_t b, g, r;
};
// One qx32RGB pixel: b, g, r, then alpha (255 = opaque).
struct TRGBA {
  uint8_t b, g, r, a;
};
// One qx48RGB pixel: 16-bit words, red first.
struct TRGB48 {
  uint16_t r, g, b;
};
// One qxCMYK pixel, stored inverted: 255 = no ink.
struct TCMYK {
  uint8_t c, m, y, k;
};
// One qxCIELab pixel: l scaled to 0..255 (L* x 2.55), a* and b* as signed bytes.
struct TCIELab {
  uint8_t l;
  int8_t a, b;
};
#pragma pack(pop)

static_assert(sizeof(TRGB) == 3 && sizeof(TRGBA) == 4 && sizeof(TRGB48) == 6 &&
              sizeof(TCMYK) == 4 && sizeof(TCIELab) == 3);

inline bool operator==(const TRGB& x, const TRGB& y) { return x.r == y.r && x.g == y.g && x.b == y.b; }
inline bool operator==(const TRGBA& x, const TRGBA& y) {
  return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}
inline bool operator==(const TRGB48& x, const TRGB48& y) { return x.r == y.r && x.g == y.g && x.b == y.b; }
inline bool operator==(const TCMYK& x, const TCMYK& y) {
  return x.c == y.c && x.m == y.m && x.y == y.y && x.k == y.k;
}
inline bool operator==(const TCIELab& x, const TCIELab& y) { return x.l == y.l && x.a == y.a && x.b == y.b; }

// Pixel layouts of TQXBitmap. The ordinals are stored in files: never reorder.
enum TQXPixelFormat : uint8_t {
  qxnull = 0,
  qx1g = 1,       // 1 bit, first pixel in bit 7; 1 = white
  qx8p = 2,       // palette index
  qx8g = 3,       // gray byte, 0 = black
  qx16g = 4,      // gray word, little-endian
  qx24RGB = 5,    // TRGB
  qx32f = 6,      // gray float, 0.0 = black, 1.0 = white
  qxCMYK = 7,     // TCMYK
  qx48RGB = 8,    // TRGB48
  qxCIELab = 9,   // TCIELab
  qx32RGB = 10,   // TRGBA
};
constexpr int kQXPixelFormatCount = 11;

// A set of pixel formats (bit n = ordinal n).
class TQXPixelFormatSet {
 public:
  constexpr TQXPixelFormatSet() = default;
  constexpr TQXPixelFormatSet(std::initializer_list<TQXPixelFormat> l) {
    for (auto f : l) fBits |= uint16_t(1u << f);
  }
  constexpr bool Contains(TQXPixelFormat f) const { return (fBits >> f) & 1u; }
  constexpr bool Empty() const { return fBits == 0; }
  constexpr void Include(TQXPixelFormat f) { fBits |= uint16_t(1u << f); }
  constexpr void Exclude(TQXPixelFormat f) { fBits &= uint16_t(~(1u << f)); }

 private:
  uint16_t fBits = 0;
};

// Bits per pixel and channel count of each format.
int QXBitsPerPixel(TQXPixelFormat pf);
int QXChannelCount(TQXPixelFormat pf);
const char* QXPixelFormatName(TQXPixelFormat pf);

// ---------------------------------------------------------------------------
// Colours. A TColor holds red in the low byte, then green and blue; the
// values with the top byte 0xFF name system colours by index (clBtnFace is
// the button face). They are defined once, in core/geometry.h, and named here
// without the namespace like the rest of the container's types.
// QXColorToRGB resolves system colours through the installed resolver.
using qx::TColor;
using qx::GetRValue;
using qx::GetGValue;
using qx::GetBValue;
using qx::IsSystemColor;
using qx::clBlack;
using qx::clMaroon;
using qx::clGreen;
using qx::clOlive;
using qx::clNavy;
using qx::clPurple;
using qx::clTeal;
using qx::clGray;
using qx::clSilver;
using qx::clRed;
using qx::clLime;
using qx::clYellow;
using qx::clBlue;
using qx::clFuchsia;
using qx::clAqua;
using qx::clWhite;
using qx::clNone;
using qx::clDefault;
using qx::clSystemColor;
using qx::clScrollBar;
using qx::clBackground;
using qx::clActiveCaption;
using qx::clInactiveCaption;
using qx::clMenu;
using qx::clWindow;
using qx::clWindowFrame;
using qx::clMenuText;
using qx::clWindowText;
using qx::clCaptionText;
using qx::clActiveBorder;
using qx::clInactiveBorder;
using qx::clAppWorkSpace;
using qx::clHighlight;
using qx::clHighlightText;
using qx::clBtnFace;
using qx::clBtnShadow;
using qx::clGrayText;
using qx::clBtnText;
using qx::clInactiveCaptionText;
using qx::clBtnHighlight;
using qx::cl3DDkShadow;
using qx::cl3DLight;
using qx::clInfoText;
using qx::clInfoBk;
using qx::clHotLight;
using qx::clGradientActiveCaption;
using qx::clGradientInactiveCaption;
using qx::clMenuHighlight;
using qx::clMenuBar;
constexpr TColor RGBToColor(uint8_t r, uint8_t g, uint8_t b) { return qx::RGBColor(r, g, b); }

// Resolves a system colour index to an RGB TColor. The default answers the
// standard desktop defaults; the platform layer installs one that reads the
// palette of the running desktop.
using TQXSysColorResolver = std::function<TColor(int index)>;
void SetSysColorResolver(TQXSysColorResolver resolver);  // empty restores the default
TColor DefaultSysColor(int index);

// The RGB value of a colour: system colours resolved, the top byte dropped.
TColor QXColorToRGB(TColor c);

inline TRGB TColor2TRGB(TColor c) {
  c = QXColorToRGB(c);
  return TRGB{GetBValue(c), GetGValue(c), GetRValue(c)};
}
inline TRGBA TColor2TRGBA(TColor c, uint8_t alpha = 255) {
  c = QXColorToRGB(c);
  return TRGBA{GetBValue(c), GetGValue(c), GetRValue(c), alpha};
}
inline TColor TRGB2TColor(TRGB v) { return RGBToColor(v.r, v.g, v.b); }
inline TRGB CreateRGB(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }
inline TRGBA CreateRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return TRGBA{b, g, r, a}; }

// Gray of a colour with the process-wide coefficients (percent, integer
// division): (R x 21 + G x 71 + B x 8) div 100 by default.
int QXGray8(int r, int g, int b);
inline int QXGray8(TRGB v) { return QXGray8(v.r, v.g, v.b); }

// Colour conversions between the records (rules of the format conversions).
TCMYK RGB2CMYK(TRGB v);
TRGB CMYK2RGB(TCMYK v);
TCIELab RGB2CIELab(TRGB v);
TRGB CIELab2RGB(TCIELab v);
