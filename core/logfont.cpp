#include "core/logfont.h"

#include <algorithm>

std::u16string TLogFont::FaceName() const {
  size_t n = 0;
  while (n < 32 && lfFaceName[n] != 0) ++n;
  return std::u16string(lfFaceName, n);
}

void TLogFont::SetFaceName(std::u16string_view name) {
  std::fill(std::begin(lfFaceName), std::end(lfFaceName), char16_t(0));
  size_t n = std::min<size_t>(name.size(), 31);
  std::copy_n(name.begin(), n, lfFaceName);
}

void TLogFont::Write(qx::TQXBinWriter& w) const {
  w.I32(lfHeight);
  w.I32(lfWidth);
  w.I32(lfEscapement);
  w.I32(lfOrientation);
  w.I32(lfWeight);
  w.U8(lfItalic);
  w.U8(lfUnderline);
  w.U8(lfStrikeOut);
  w.U8(lfCharSet);
  w.U8(lfOutPrecision);
  w.U8(lfClipPrecision);
  w.U8(lfQuality);
  w.U8(lfPitchAndFamily);
  for (char16_t c : lfFaceName) w.U16(c);
}

bool TLogFont::Read(qx::TQXBinReader& r) {
  TLogFont f;
  f.lfHeight = r.I32();
  f.lfWidth = r.I32();
  f.lfEscapement = r.I32();
  f.lfOrientation = r.I32();
  f.lfWeight = r.I32();
  f.lfItalic = r.U8();
  f.lfUnderline = r.U8();
  f.lfStrikeOut = r.U8();
  f.lfCharSet = r.U8();
  f.lfOutPrecision = r.U8();
  f.lfClipPrecision = r.U8();
  f.lfQuality = r.U8();
  f.lfPitchAndFamily = r.U8();
  for (char16_t& c : f.lfFaceName) c = r.U16();
  if (!r.ok()) return false;
  f.lfFaceName[31] = 0;  // a stored name is always terminated
  *this = f;
  return true;
}

bool TLogFont::operator==(const TLogFont& o) const {
  return lfHeight == o.lfHeight && lfWidth == o.lfWidth && lfEscapement == o.lfEscapement &&
         lfOrientation == o.lfOrientation && lfWeight == o.lfWeight && lfItalic == o.lfItalic &&
         lfUnderline == o.lfUnderline && lfStrikeOut == o.lfStrikeOut && lfCharSet == o.lfCharSet &&
         lfOutPrecision == o.lfOutPrecision && lfClipPrecision == o.lfClipPrecision &&
         lfQuality == o.lfQuality && lfPitchAndFamily == o.lfPitchAndFamily &&
         std::equal(std::begin(lfFaceName), std::end(lfFaceName), std::begin(o.lfFaceName));
}
