/*
 * Defines the CCITT run-length, make-up and mode codes as binary strings and turns them into
 * direct lookup tables for the decoder. Each lookup table has one slot for every value of its
 * leading kFaxWhiteBits, kFaxBlackBits or kFaxModeBits bits. Put copies a code's entry into every
 * slot that begins with that code, so the decoder peeks that many bits and gets kind, length and
 * value in one step. The code arrays themselves are also used directly by the encoder.
 */
#include "io/codecs/ccitt_tables.h"

#include <cstddef>
#include <vector>

// The codes are written as binary strings in the tables below so they can be
// checked against the recommendation by eye.
namespace {
// Reads the string most significant bit first, and any character other than '1' counts as 0; for
// example, "101" gives Code 5 and Len 3. Strings longer than 16 characters would not fit in Code.
constexpr TQXFaxCode C(const char* s) {
  uint16_t v = 0;
  uint8_t n = 0;
  for (; s[n]; ++n) v = static_cast<uint16_t>((v << 1) | (s[n] == '1'));
  return {v, n};
}
}  // namespace

// Indexed by run length: entry i is the terminating code for a white run of i pixels, from 0 to
// 63.
const TQXFaxCode QXFaxWhiteTerm[64] = {
    C("00110101"), C("000111"),   C("0111"),     C("1000"),     C("1011"),     C("1100"),
    C("1110"),     C("1111"),     C("10011"),    C("10100"),    C("00111"),    C("01000"),
    C("001000"),   C("000011"),   C("110100"),   C("110101"),   C("101010"),   C("101011"),
    C("0100111"),  C("0001100"),  C("0001000"),  C("0010111"),  C("0000011"),  C("0000100"),
    C("0101000"),  C("0101011"),  C("0010011"),  C("0100100"),  C("0011000"),  C("00000010"),
    C("00000011"), C("00011010"), C("00011011"), C("00010010"), C("00010011"), C("00010100"),
    C("00010101"), C("00010110"), C("00010111"), C("00101000"), C("00101001"), C("00101010"),
    C("00101011"), C("00101100"), C("00101101"), C("00000100"), C("00000101"), C("00001010"),
    C("00001011"), C("01010010"), C("01010011"), C("01010100"), C("01010101"), C("00100100"),
    C("00100101"), C("01011000"), C("01011001"), C("01011010"), C("01011011"), C("01001010"),
    C("01001011"), C("00110010"), C("00110011"), C("00110100"),
};

const TQXFaxCode QXFaxBlackTerm[64] = {
    C("0000110111"),   C("010"),          C("11"),           C("10"),
    C("011"),          C("0011"),         C("0010"),         C("00011"),
    C("000101"),       C("000100"),       C("0000100"),      C("0000101"),
    C("0000111"),      C("00000100"),     C("00000111"),     C("000011000"),
    C("0000010111"),   C("0000011000"),   C("0000001000"),   C("00001100111"),
    C("00001101000"),  C("00001101100"),  C("00000110111"),  C("00000101000"),
    C("00000010111"),  C("00000011000"),  C("000011001010"), C("000011001011"),
    C("000011001100"), C("000011001101"), C("000001101000"), C("000001101001"),
    C("000001101010"), C("000001101011"), C("000011010010"), C("000011010011"),
    C("000011010100"), C("000011010101"), C("000011010110"), C("000011010111"),
    C("000001101100"), C("000001101101"), C("000011011010"), C("000011011011"),
    C("000001010100"), C("000001010101"), C("000001010110"), C("000001010111"),
    C("000001100100"), C("000001100101"), C("000001010010"), C("000001010011"),
    C("000000100100"), C("000000110111"), C("000000111000"), C("000000100111"),
    C("000000101000"), C("000001011000"), C("000001011001"), C("000000101011"),
    C("000000101100"), C("000001011010"), C("000001100110"), C("000001100111"),
};

// Entry m - 1 is the make-up code for a run of m * 64 pixels, from 64 to 1728; the encoder and
// BuildRuns both rely on that indexing.
const TQXFaxCode QXFaxWhiteMakeUp[27] = {
    C("11011"),     C("10010"),     C("010111"),    C("0110111"),   C("00110110"),
    C("00110111"),  C("01100100"),  C("01100101"),  C("01101000"),  C("01100111"),
    C("011001100"), C("011001101"), C("011010010"), C("011010011"), C("011010100"),
    C("011010101"), C("011010110"), C("011010111"), C("011011000"), C("011011001"),
    C("011011010"), C("011011011"), C("010011000"), C("010011001"), C("010011010"),
    C("011000"),    C("010011011"),
};

const TQXFaxCode QXFaxBlackMakeUp[27] = {
    C("0000001111"),    C("000011001000"),  C("000011001001"),  C("000001011011"),
    C("000000110011"),  C("000000110100"),  C("000000110101"),  C("0000001101100"),
    C("0000001101101"), C("0000001001010"), C("0000001001011"), C("0000001001100"),
    C("0000001001101"), C("0000001110010"), C("0000001110011"), C("0000001110100"),
    C("0000001110101"), C("0000001110110"), C("0000001110111"), C("0000001010010"),
    C("0000001010011"), C("0000001010100"), C("0000001010101"), C("0000001011010"),
    C("0000001011011"), C("0000001100100"), C("0000001100101"),
};

// These make-up codes are shared by both colours. Entry i stands for 1792 + i * 64 pixels, so
// entry 12 is 2560, the step the encoder repeats for longer runs.
const TQXFaxCode QXFaxExtMakeUp[13] = {
    C("00000001000"),  C("00000001100"),  C("00000001101"),  C("000000010010"),
    C("000000010011"), C("000000010100"), C("000000010101"), C("000000010110"),
    C("000000010111"), C("000000011100"), C("000000011101"), C("000000011110"),
    C("000000011111"),
};

// Entry i is the vertical-mode code for a1 - b1 = i - 3, which covers offsets from -3 to 3.
const TQXFaxCode QXFaxVertical[7] = {
    C("0000010"), C("000010"), C("010"), C("1"), C("011"), C("000011"), C("0000011"),
};

namespace {

// Fills every slot whose top c.Len bits equal the code, so whatever bits follow a code still land
// on its entry. For example, with bits = 8 and code 101 (Len 3), shift is 5 and base is 160, so
// slots 160 to 191 get the entry. Requires c.Len <= bits.
void Put(std::vector<TQXFaxEntry>& t, int bits, TQXFaxCode c, TQXFaxEntry e) {
  e.Len = c.Len;
  const int shift = bits - c.Len;
  const int base = c.Code << shift;
  for (int i = 0; i < (1 << shift); ++i) t[static_cast<size_t>(base + i)] = e;
}

std::vector<TQXFaxEntry> BuildRuns(bool black) {
  const int bits = black ? kFaxBlackBits : kFaxWhiteBits;
  // Slots reached by no code stay Invalid, and the decoder treats them as a stray bit to skip or
  // as the zeros of an end-of-line. A make-up Value is a total that the decoder adds to the
  // terminating code that follows it.
  std::vector<TQXFaxEntry> t(size_t{1} << bits, TQXFaxEntry{TQXFaxKind::Invalid, 0, 0});
  const TQXFaxCode* term = black ? QXFaxBlackTerm : QXFaxWhiteTerm;
  const TQXFaxCode* mk = black ? QXFaxBlackMakeUp : QXFaxWhiteMakeUp;
  for (int i = 0; i < 64; ++i) Put(t, bits, term[i], {TQXFaxKind::Term, 0, static_cast<int16_t>(i)});
  for (int i = 0; i < 27; ++i)
    Put(t, bits, mk[i], {TQXFaxKind::MakeUp, 0, static_cast<int16_t>((i + 1) * 64)});
  for (int i = 0; i < 13; ++i)
    Put(t, bits, QXFaxExtMakeUp[i], {TQXFaxKind::MakeUp, 0, static_cast<int16_t>(1792 + i * 64)});
  Put(t, bits, kFaxEOL, {TQXFaxKind::EOL, 0, 0});
  return t;
}

std::vector<TQXFaxEntry> BuildModes() {
  // Vertical entries carry the offset of a1 from b1 in Value; the other kinds carry 0.
  std::vector<TQXFaxEntry> t(size_t{1} << kFaxModeBits, TQXFaxEntry{TQXFaxKind::Invalid, 0, 0});
  Put(t, kFaxModeBits, kFaxPass, {TQXFaxKind::Pass, 0, 0});
  Put(t, kFaxModeBits, kFaxHorizontal, {TQXFaxKind::Horiz, 0, 0});
  for (int i = 0; i < 7; ++i) Put(t, kFaxModeBits, QXFaxVertical[i], {TQXFaxKind::Vert, 0, static_cast<int16_t>(i - 3)});
  // 0000001 starts an extension code (three more bits follow).
  Put(t, kFaxModeBits, C("0000001"), {TQXFaxKind::Ext, 0, 0});
  return t;
}

}  // namespace

// Each table is built once, on the first call (C++ initialises function-local statics only once,
// even across threads), and lives until the program ends, so callers may keep the pointer.
const TQXFaxEntry* QXFaxWhiteLookup() {
  static const std::vector<TQXFaxEntry> t = BuildRuns(false);
  return t.data();
}
const TQXFaxEntry* QXFaxBlackLookup() {
  static const std::vector<TQXFaxEntry> t = BuildRuns(true);
  return t.data();
}
const TQXFaxEntry* QXFaxModeLookup() {
  static const std::vector<TQXFaxEntry> t = BuildModes();
  return t.data();
}
