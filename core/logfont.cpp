/*
 * Converts the font record to and from its stored forms. Write emits the numeric fields and then
 * all face units, and ToBytes captures that output. FromBytes and FromAnsiBytes rebuild a record
 * from the wide layout and the older 8-bit layout, sharing one parser for the 28 leading bytes.
 */
#include "core/logfont.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/codepage.h"

namespace qx {

std::u16string LogFont::FaceName() const {
  size_t n = 0;
  while (n < kFaceLen && lfFaceName[n] != 0) ++n;
  return std::u16string(lfFaceName.data(), n);
}

void LogFont::SetFaceName(std::u16string_view name) {
  lfFaceName.fill(0);
  // Example: a 40-unit name keeps its first 31 units, and the earlier fill(0) leaves the final
  // unit zero.
  const size_t n = std::min(name.size(), kFaceLen - 1);
  std::copy_n(name.data(), n, lfFaceName.data());
}

void LogFont::Write(TQXBinWriter& w) const {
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
  // The zero padding is written too, so the output is always 5*4 + 8 + 32*2 = 92 bytes.
  for (char16_t c : lfFaceName) w.U16(static_cast<uint16_t>(c));
}

bool LogFont::Read(TQXBinReader& r) {
  uint8_t buf[kSize];
  // Reading into a local buffer first is what keeps *this untouched on a short stream.
  if (!r.Bytes(buf, kSize)) return false;
  *this = FromBytes(buf);
  return true;
}

std::array<uint8_t, LogFont::kSize> LogFont::ToBytes() const {
  std::array<uint8_t, kSize> out{};
  TQXMemoryStream ms;
  TQXBinWriter w(ms);
  Write(w);
  // Relies on Write having put exactly kSize bytes into the fresh memory stream.
  std::memcpy(out.data(), ms.Data(), kSize);
  return out;
}

namespace {

// The 28 bytes of numbers both stored forms begin with.
LogFont NumbersFromBytes(const uint8_t* p) {
  LogFont f;
  f.lfHeight = static_cast<int32_t>(LoadLE32(p + 0));
  f.lfWidth = static_cast<int32_t>(LoadLE32(p + 4));
  f.lfEscapement = static_cast<int32_t>(LoadLE32(p + 8));
  f.lfOrientation = static_cast<int32_t>(LoadLE32(p + 12));
  f.lfWeight = static_cast<int32_t>(LoadLE32(p + 16));
  f.lfItalic = p[20];
  f.lfUnderline = p[21];
  f.lfStrikeOut = p[22];
  f.lfCharSet = p[23];
  f.lfOutPrecision = p[24];
  f.lfClipPrecision = p[25];
  f.lfQuality = p[26];
  f.lfPitchAndFamily = p[27];
  return f;
}

}  // namespace

LogFont LogFont::FromBytes(const uint8_t* p) {
  LogFont f = NumbersFromBytes(p);
  // Face units start at offset 28, two little-endian bytes each, ending at 28 + 64 = 92.
  for (size_t i = 0; i < kFaceLen; ++i) f.lfFaceName[i] = static_cast<char16_t>(LoadLE16(p + 28 + 2 * i));
  return f;
}

LogFont LogFont::FromAnsiBytes(const uint8_t* p) {
  LogFont f = NumbersFromBytes(p);
  size_t n = 0;
  while (n < kFaceLen && p[28 + n] != 0) ++n;
  const std::u16string face = Cp1252ToUtf16(std::string_view(reinterpret_cast<const char*>(p + 28), n));
  f.lfFaceName.fill(0);
  // Each code-page byte yields one UTF-16 unit, so at most 32 are copied; a full 32-byte name
  // leaves no terminator.
  std::copy_n(face.begin(), std::min(face.size(), kFaceLen), f.lfFaceName.begin());
  return f;
}

LogFont MakeLogFont(std::u16string_view face, int32_t emPixels, bool bold, bool italic) {
  LogFont f;
  // A negative height selects em height, so emPixels 12 stores -12.
  f.lfHeight = -emPixels;
  f.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  f.lfItalic = italic ? 1 : 0;
  f.SetFaceName(face);
  return f;
}

}  // namespace qx
