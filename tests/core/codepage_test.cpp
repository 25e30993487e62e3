/*
 * Tests the single-byte code page conversions: every byte maps to a UTF-16 unit and back, a set of
 * fixed mappings holds, characters the page cannot hold become '?', and UTF-8 converts to UTF-16
 * with malformed input replaced.
 */
#include <gtest/gtest.h>

#include "core/codepage.h"

using namespace qx;

TEST(Codepage, EveryByteRoundTrips) {
  // All 256 byte values are tried, so the round trip holds only if no two bytes map to the same
  // unit.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    char16_t u = Cp1252ToUnicode(static_cast<uint8_t>(b));
    EXPECT_EQ(UnicodeToCp1252(u), b);
  }
}

TEST(Codepage, KnownMappings) {
  struct Case { uint8_t byte; char16_t uni; };
  const Case cases[] = {
      {0x80, 0x20AC}, {0x8A, 0x0160}, {0x9F, 0x0178}, {0xE9, 0x00E9}, {0x41, u'A'},
      // The five bytes the code page leaves undefined map to the same-valued controls.
      {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte);
    EXPECT_EQ(Cp1252ToUnicode(c.byte), c.uni);
  }
}

TEST(Codepage, UnrepresentableCharactersBecomeQuestionMarks) {
  EXPECT_EQ(Utf16ToCp1252(u"\u03B2-two"), "?-two");
  EXPECT_EQ(Utf16ToCp1252(u"caf\u00E9 \u20AC"), "caf\xE9 \x80");
  // A surrogate pair is one character: one '?'.
  EXPECT_EQ(Utf16ToCp1252(u"a\U0001F600b"), "a?b");
  EXPECT_FALSE(IsCp1252Representable(0x03B2));
  EXPECT_TRUE(IsCp1252Representable(u'?'));
}

TEST(Codepage, Utf8RoundTripAndMalformedInput) {
  const std::u16string s = u"A\u00E9\u20AC\U0001F600";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(s)), s);
  // A lone lead byte and an invalid byte each become one U+FFFD, and decoding resumes at the next
  // byte, so "a\xFF" "b" keeps both letters.
  EXPECT_EQ(Utf8ToUtf16("\xC3"), std::u16string(1, 0xFFFD));
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), (std::u16string{u'a', 0xFFFD, u'b'}));
}
