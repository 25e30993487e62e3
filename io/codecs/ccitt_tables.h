// Code tables of ITU-T T.4 and T.6: white and black run codes (terminating,
// make-up and the extended make-up codes shared by both colours) and the
// two-dimensional mode codes, as (code bits, length) pairs, plus the lookup
// tables the decoder builds from them.
#pragma once

#include <cstdint>

struct TQXFaxCode {
  uint16_t Code;  // the code's bits, right-aligned
  uint8_t Len;    // its length in bits
};

// Terminating codes for runs 0..63.
extern const TQXFaxCode QXFaxWhiteTerm[64];
extern const TQXFaxCode QXFaxBlackTerm[64];
// Make-up codes for 64, 128, ... 1728 (index run / 64 - 1).
extern const TQXFaxCode QXFaxWhiteMakeUp[27];
extern const TQXFaxCode QXFaxBlackMakeUp[27];
// Extended make-up codes for 1792 ... 2560 (index (run - 1792) / 64).
extern const TQXFaxCode QXFaxExtMakeUp[13];

// Mode codes.
constexpr TQXFaxCode kFaxPass{0x1, 4};        // 0001
constexpr TQXFaxCode kFaxHorizontal{0x1, 3};  // 001
// Vertical modes indexed by a1 - b1 + 3: VL3, VL2, VL1, V0, VR1, VR2, VR3.
extern const TQXFaxCode QXFaxVertical[7];
constexpr TQXFaxCode kFaxEOL{0x001, 12};  // 000000000001

// Decoding lookup entries.
enum class TQXFaxKind : uint8_t { Invalid, Term, MakeUp, EOL, Pass, Horiz, Vert, Ext };
struct TQXFaxEntry {
  TQXFaxKind Kind;
  uint8_t Len;
  int16_t Value;  // run length, or a1 - b1 for vertical modes
};

constexpr int kFaxWhiteBits = 12;
constexpr int kFaxBlackBits = 13;
constexpr int kFaxModeBits = 7;
// Indexed by the next 12 (white), 13 (black) or 7 (mode) bits.
const TQXFaxEntry* QXFaxWhiteLookup();
const TQXFaxEntry* QXFaxBlackLookup();
const TQXFaxEntry* QXFaxModeLookup();
