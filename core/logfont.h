// The font description record: 92 bytes, stored byte for byte in object
// streams. Five int32, eight bytes, then a NUL-terminated face name of 32
// UTF-16 units. Serialised field by field, little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/stream.h"

struct TLogFont {
  int32_t lfHeight = 0;       // < 0: em height in pixels; > 0: cell height
  int32_t lfWidth = 0;
  int32_t lfEscapement = 0;   // text angle, tenths of a degree
  int32_t lfOrientation = 0;
  int32_t lfWeight = 400;     // 700 = bold
  uint8_t lfItalic = 0;
  uint8_t lfUnderline = 0;
  uint8_t lfStrikeOut = 0;
  uint8_t lfCharSet = 1;      // DEFAULT_CHARSET
  uint8_t lfOutPrecision = 0;
  uint8_t lfClipPrecision = 0;
  uint8_t lfQuality = 0;
  uint8_t lfPitchAndFamily = 0;
  char16_t lfFaceName[32] = {};

  static constexpr size_t kSize = 92;

  std::u16string FaceName() const;
  // Keeps at most 31 units so the name stays NUL-terminated.
  void SetFaceName(std::u16string_view name);

  void Write(qx::TQXBinWriter& w) const;
  // False on a short read (the record is then left default).
  bool Read(qx::TQXBinReader& r);

  bool operator==(const TLogFont& o) const;
};
