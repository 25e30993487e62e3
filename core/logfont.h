// The font description record: 92 bytes laid out as the platform's wide
// logical-font structure, persisted byte for byte in object streams.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/stream.h"

namespace qx {

struct LogFont {
  static constexpr size_t kSize = 92;
  static constexpr size_t kFaceLen = 32;

  int32_t lfHeight = 0;       // < 0: em height in pixels; > 0: cell height; 0: default
  int32_t lfWidth = 0;        // average character width; 0 keeps the face's own
  int32_t lfEscapement = 0;   // text angle, tenths of a degree, counter-clockwise
  int32_t lfOrientation = 0;
  int32_t lfWeight = 0;       // 400 normal, 700 bold; 0 = don't care (normal)
  uint8_t lfItalic = 0;
  uint8_t lfUnderline = 0;
  uint8_t lfStrikeOut = 0;
  uint8_t lfCharSet = 0;
  uint8_t lfOutPrecision = 0;
  uint8_t lfClipPrecision = 0;
  uint8_t lfQuality = 0;
  uint8_t lfPitchAndFamily = 0;
  std::array<char16_t, kFaceLen> lfFaceName{};

  // The face up to its terminating NUL (or all 32 units when a stored record has none).
  std::u16string FaceName() const;
  // Stores at most 31 units so the record always stays NUL-terminated.
  void SetFaceName(std::u16string_view name);

  void Write(TQXBinWriter& w) const;
  // Reads all 92 bytes; false (and the record unchanged) when the stream is short.
  bool Read(TQXBinReader& r);
  std::array<uint8_t, kSize> ToBytes() const;
  static LogFont FromBytes(const uint8_t* bytes);  // reads exactly kSize bytes
  // The older 60-byte record: the same numbers, then a 32-byte face name in
  // the Western 8-bit code page, up to its NUL or all 32 bytes.
  static constexpr size_t kAnsiSize = 60;
  static LogFont FromAnsiBytes(const uint8_t* bytes);  // reads exactly kAnsiSize bytes

  friend bool operator==(const LogFont&, const LogFont&) = default;
};

// Quality byte values the drawing code distinguishes.
constexpr uint8_t DEFAULT_QUALITY = 0;
constexpr uint8_t DRAFT_QUALITY = 1;
constexpr uint8_t PROOF_QUALITY = 2;
constexpr uint8_t NONANTIALIASED_QUALITY = 3;
constexpr uint8_t ANTIALIASED_QUALITY = 4;
constexpr uint8_t CLEARTYPE_QUALITY = 5;
constexpr uint8_t CLEARTYPE_NATURAL_QUALITY = 6;

constexpr int32_t FW_NORMAL = 400;
constexpr int32_t FW_BOLD = 700;

// A description of the given face with an em height of `emPixels`.
LogFont MakeLogFont(std::u16string_view face, int32_t emPixels, bool bold = false,
                    bool italic = false);

}  // namespace qx

// The record under the name the object layer uses.
using TLogFont = qx::LogFont;
