// The system's 8-bit code page: Windows-1252, converted by our own table.
//
// The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// map to the same-valued C1 control characters, so every byte round-trips.
// Characters the code page cannot hold become '?', as the platform's
// best-fit-free conversion would produce.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx {

char16_t Cp1252ToUnicode(uint8_t b) noexcept;
// Returns '?' for characters outside the code page.
uint8_t UnicodeToCp1252(char16_t c) noexcept;
bool IsCp1252Representable(char16_t c) noexcept;

std::u16string Cp1252ToUtf16(std::string_view bytes);
std::string Utf16ToCp1252(std::u16string_view text);

// UTF-8 helpers for the edges of the system (file names, command line, Qt strings).
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace qx
