/*
 * Packs two texts into a block of kUserDataSize bytes and reads them back. Each text is a length
 * byte followed by its Windows-1252 bytes, the first at offset 0 and the second at
 * kUserDataText2Offset.
 */
#include "app/user_data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/codepage.h"

namespace qxapp {

namespace {

void PutString(uint8_t* at, std::u16string_view text) {
  std::string bytes = qx::Utf16ToCp1252(text.substr(0, kUserDataMaxText));
  if (bytes.size() > kUserDataMaxText) bytes.resize(kUserDataMaxText);
  at[0] = uint8_t(bytes.size());
  std::memcpy(at + 1, bytes.data(), bytes.size());
}

// The string whose length byte is at `offset`, within a block of `length` bytes.
std::u16string GetString(const uint8_t* block, int32_t length, int32_t offset) {
  if (length <= offset) return {};
  // Clamping to the bytes after the length byte keeps a short block from being read past its end:
  // with length 10, offset 0 and a length byte of 20, only 9 bytes are read.
  const size_t avail = size_t(length - offset - 1);
  const size_t n = std::min<size_t>(block[offset], avail);
  return qx::Cp1252ToUtf16(std::string_view(reinterpret_cast<const char*>(block + offset + 1), n));
}

}  // namespace

void* MakeUserDataRecord(std::u16string_view text1, std::u16string_view text2) {
  auto* block = static_cast<uint8_t*>(std::calloc(1, kUserDataSize));
  if (!block) throw std::bad_alloc();
  PutString(block, text1);
  PutString(block + kUserDataText2Offset, text2);
  return block;
}

UserDataTexts ReadUserDataRecord(const void* data, int32_t length) {
  UserDataTexts t;
  if (!data) return t;
  const auto* block = static_cast<const uint8_t*>(data);
  t.Text1 = GetString(block, length, 0);
  t.Text2 = GetString(block, length, kUserDataText2Offset);
  return t;
}

}  // namespace qxapp
