// The 512-byte user-data record the demo attaches to every object it draws:
// two length-prefixed Windows-1252 strings, text 1 at byte 0 and text 2 at
// byte 256, each at most 255 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qxapp {

constexpr int32_t kUserDataSize = 512;
constexpr int32_t kUserDataText2Offset = 256;
constexpr size_t kUserDataMaxText = 255;

// Fills a 512-byte block (malloc'ed, the layer frees it with free once its
// length is set). Every byte not holding a string is zero: the block travels
// into files, so it must not carry leftover heap contents.
// Each text keeps at most its first 255 UTF-16 units, then at most 255 bytes
// of its code-page form.
void* MakeUserDataRecord(std::u16string_view text1, std::u16string_view text2);

// The texts of a record of `length` bytes. A block may come from a file with
// any length, so a string is read only when its length byte lies inside the
// block, and its bytes are clamped to the block; a string the block does not
// reach reads as empty.
struct UserDataTexts {
  std::u16string Text1;
  std::u16string Text2;
};
UserDataTexts ReadUserDataRecord(const void* data, int32_t length);

}  // namespace qxapp
