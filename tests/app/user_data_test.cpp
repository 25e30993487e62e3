// The 512-byte user-data record: cutting, zero fill, and reading blocks of
// any length without stepping outside them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/user_data.h"

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, FreeDeleter>;

Block Make(const std::u16string& t1, const std::u16string& t2) {
  return Block(static_cast<uint8_t*>(qxapp::MakeUserDataRecord(t1, t2)));
}

TEST(UserDataRecord, StringsAreCutAndTheRestIsZero) {
  struct Case {
    const char* name;
    std::u16string text;
    std::string bytes;  // expected code-page form
  };
  const Case cases[] = {
      {"empty", u"", ""},
      {"ascii", u"Hello", "Hello"},
      {"300 characters keep 255", std::u16string(300, u'x'), std::string(255, 'x')},
      {"255 characters stay whole", std::u16string(255, u'y'), std::string(255, 'y')},
      {"200 two-byte characters are 200 code-page bytes", std::u16string(200, u'\u00e9'), std::string(200, '\xe9')},
      {"euro sign and dagger", u"\u20ac 5 \u2020", "\x80 5 \x86"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Same text in both halves, then each half alone with the other empty.
    for (int which = 0; which < 3; ++which) {
      const std::u16string t1 = which != 2 ? c.text : u"";
      const std::u16string t2 = which != 1 ? c.text : u"";
      Block b = Make(t1, t2);
      uint8_t expected[qxapp::kUserDataSize] = {};
      auto put = [&](int at, bool present) {
        if (!present) return;
        expected[at] = uint8_t(c.bytes.size());
        std::memcpy(expected + at + 1, c.bytes.data(), c.bytes.size());
      };
      put(0, which != 2);
      put(256, which != 1);
      EXPECT_EQ(0, std::memcmp(expected, b.get(), sizeof expected)) << "half mask " << which;
    }
  }
}

TEST(UserDataRecord, ReadsBackWhatWasWritten) {
  Block b = Make(u"Gr\u00fc\u00dfe \u20ac", std::u16string(300, u'z'));
  const qxapp::UserDataTexts t = qxapp::ReadUserDataRecord(b.get(), qxapp::kUserDataSize);
  EXPECT_EQ(t.Text1, u"Gr\u00fc\u00dfe \u20ac");
  EXPECT_EQ(t.Text2, std::u16string(255, u'z'));
}

// Blocks from files may be any length and carry any length bytes: each
// string is read only as far as the block reaches. The blocks are allocated
// at their exact size so the sanitizer catches any read past them.
TEST(UserDataRecord, ShortOrLyingBlocksAreReadInsideTheirLength) {
  struct Case {
    const char* name;
    int32_t length;
    std::u16string text1, text2;
  };
  const Case cases[] = {
      {"zero length", 0, u"", u""},
      {"length byte only", 1, u"", u""},
      {"first string clamped", 10, std::u16string(9, u'a'), u""},
      {"length byte of text 2 is the last byte", 257, std::u16string(255, u'a'), u""},
      {"second string clamped", 300, std::u16string(255, u'a'), std::u16string(43, u'b')},
      {"full block, both claim 255", 512, std::u16string(255, u'a'), std::u16string(255, u'b')},
      {"negative length", -5, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = c.length > 0 ? size_t(c.length) : 1;
    Block b(static_cast<uint8_t*>(std::malloc(n)));
    for (size_t i = 0; i < n; ++i) b.get()[i] = i < 256 ? 'a' : 'b';
    b.get()[0] = 255;  // every length byte claims the maximum
    if (n > 256) b.get()[256] = 255;
    const qxapp::UserDataTexts t = qxapp::ReadUserDataRecord(b.get(), c.length);
    EXPECT_EQ(t.Text1, c.text1);
    EXPECT_EQ(t.Text2, c.text2);
  }
}

}  // namespace
