// Bit reversal of bytes, for data stored with fill order 2 (least significant
// bit first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern const uint8_t QXBitReverseTable[256];

inline uint8_t QXReverseBits(uint8_t b) { return QXBitReverseTable[b]; }

// A bit-reversed copy of a buffer.
std::vector<uint8_t> QXReversedCopy(const uint8_t* data, size_t size);
void QXReverseBitsInPlace(uint8_t* data, size_t size);
