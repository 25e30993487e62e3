// Both directions work on lists of changing elements (the positions where a
// row changes colour) rather than on pixels: two-dimensional coding is
// defined on them, rows are painted from them with whole-byte fills, and the
// reference row is simply the previous list.
#include "io/codecs/ccitt.h"

#include <algorithm>
#include <cstring>

#include "core/stream.h"
#include "io/codecs/bit_reverse.h"
#include "io/codecs/ccitt_tables.h"

namespace {

constexpr int kSentinels = 4;
constexpr int kEOLSignal = -1;
constexpr int kEndSignal = -2;

void AddSentinels(std::vector<int32_t>& v, int32_t width) {
  for (int i = 0; i < kSentinels; ++i) v.push_back(width);
}

// b1: the first change of the reference row right of a0 whose colour is the
// opposite of the current colour (changes to black sit at even indexes);
// `idx` is a hint from the previous call and is updated.
inline void FindB1B2(const std::vector<int32_t>& ref, int32_t a0, bool black, size_t& idx,
                     int32_t& b1, int32_t& b2) {
  size_t i = idx;
  const size_t parity = black ? 1 : 0;
  if ((i & 1) != parity) i = i == 0 ? parity : i - 1;
  while (i >= 2 && ref[i - 2] > a0) i -= 2;
  const size_t last = ref.size() - 2;
  // The sentinels (width) stop the scan: a0 is always left of the row end.
  while (i < last && ref[i] <= a0) i += 2;
  idx = i;
  b1 = ref[i];
  b2 = ref[i + 1];
}

// Clears bits [from, to) of a bit row.
inline void ClearBits(uint8_t* row, int32_t from, int32_t to) {
  if (from >= to) return;
  int32_t fb = from >> 3, tb = (to - 1) >> 3;
  const uint8_t first = static_cast<uint8_t>(0xFF >> (from & 7));
  const uint8_t last = static_cast<uint8_t>(0xFF << (7 - ((to - 1) & 7)));
  if (fb == tb) {
    row[fb] &= static_cast<uint8_t>(~(first & last));
    return;
  }
  row[fb] &= static_cast<uint8_t>(~first);
  if (tb > fb + 1) std::memset(row + fb + 1, 0, static_cast<size_t>(tb - fb - 1));
  row[tb] &= static_cast<uint8_t>(~last);
}

// The first bit position at or after pos whose value differs from `bit`
// (0 or 1), or width. Whole bytes and words equal to the fill are skipped.
inline int32_t FindDiff(const uint8_t* row, int32_t pos, int32_t width, int bit) {
  const uint8_t fill = bit ? 0xFF : 0x00;
  while (pos < width) {
    if ((pos & 7) != 0) {
      uint8_t b = static_cast<uint8_t>((row[pos >> 3] ^ fill) & (0xFF >> (pos & 7)));
      if (b) return std::min(width, (pos & ~7) + __builtin_clz(b) - 24);
      pos = (pos | 7) + 1;
      continue;
    }
    // Byte aligned: skip 8 bytes at a time, then single bytes.
    while (pos + 64 <= width) {
      uint64_t w;
      std::memcpy(&w, row + (pos >> 3), 8);
      if (fill) w = ~w;
      if (w) break;
      pos += 64;
    }
    if (pos >= width) break;
    uint8_t b = static_cast<uint8_t>(row[pos >> 3] ^ fill);
    if (b) return std::min(width, pos + __builtin_clz(b) - 24);
    pos += 8;
  }
  return width;
}

}  // namespace

void QXFaxFindChanges(const uint8_t* row, int32_t width, bool setIsBlack, std::vector<int32_t>& out) {
  out.clear();
  int32_t pos = 0;
  int colourBit = setIsBlack ? 0 : 1;  // the bit value of white
  while (pos < width) {
    pos = FindDiff(row, pos, width, colourBit);
    if (pos >= width) break;
    out.push_back(pos);
    colourBit ^= 1;
  }
  AddSentinels(out, width);
}

TQXFaxMode QXFaxModeOf(uint16_t compression, uint32_t t4Options) {
  if (compression == 2) return TQXFaxMode::ModifiedHuffman;
  if (compression == 4) return TQXFaxMode::Group4;
  return (t4Options & 1) ? TQXFaxMode::Group3_2D : TQXFaxMode::Group3_1D;
}

// ---------------------------------------------------------------- decoder

TQXFaxDecoder::TQXFaxDecoder(int32_t width, TQXFaxMode mode, int fillOrder)
    : fWidth(std::max<int32_t>(width, 0)), fMode(mode) {
  fFillOrder2 = fillOrder == 2;
  fRef.reserve(static_cast<size_t>(fWidth) + 8);
  fCur.reserve(static_cast<size_t>(fWidth) + 8);
}

void TQXFaxDecoder::Begin(const uint8_t* data, size_t size) {
  if (fFillOrder2) {
    fReversed = QXReversedCopy(data, size);
    fData = fReversed.data();
  } else {
    fData = data;
  }
  fSize = size;
  fTotalBits = static_cast<int64_t>(size) * 8;
  fPos = 0;
  fFirstRow = true;
  fStop = false;
  fUncompressed = false;
  fRef.clear();
  AddSentinels(fRef, fWidth);
}

uint32_t TQXFaxDecoder::Peek(int n) {
  // Bits past the strip's end read as zeros.
  const int64_t byte = fPos >> 3;
  uint32_t w = 0;
  if (byte + 4 <= static_cast<int64_t>(fSize)) {
    w = qx::LoadBE32(fData + byte);
  } else {
    for (int i = 0; i < 4; ++i)
      if (byte + i < static_cast<int64_t>(fSize)) w |= static_cast<uint32_t>(fData[byte + i]) << (24 - 8 * i);
  }
  return (w << (fPos & 7)) >> (32 - n);
}

// A run of one colour: make-up codes then a terminating code. Returns the
// length, kEOLSignal at an end-of-line (left unread), or kEndSignal when the
// strip's bytes are used up.
int TQXFaxDecoder::DecodeRun(bool black) {
  const TQXFaxEntry* table = black ? QXFaxBlackLookup() : QXFaxWhiteLookup();
  const int bits = black ? kFaxBlackBits : kFaxWhiteBits;
  int total = 0;
  for (;;) {
    if (AtEnd()) return kEndSignal;
    const TQXFaxEntry& e = table[Peek(bits)];
    switch (e.Kind) {
      case TQXFaxKind::Term:
        Skip(e.Len);
        return total + e.Value;
      case TQXFaxKind::MakeUp:
        Skip(e.Len);
        total += e.Value;
        // Keeps a hostile strip of make-up codes from overflowing the sum.
        if (total > fWidth + 2560) total = fWidth + 2560;
        break;
      case TQXFaxKind::EOL:
        return kEOLSignal;
      default:
        if (Peek(12) == 0) return kEOLSignal;  // zeros: an end-of-line with fill
        Skip(1);  // not a code: resynchronise one bit further
        break;
    }
  }
}

// Skips an end-of-line code (eleven or more zeros, then a one) when one starts
// here; returns whether it did.
bool TQXFaxDecoder::SkipEOL() {
  int64_t p = fPos;
  int zeros = 0;
  while (p < fTotalBits) {
    const int64_t byte = p >> 3;
    const int bit = (fData[byte] >> (7 - (p & 7))) & 1;
    if (bit) break;
    ++zeros;
    ++p;
    if (zeros < 11) continue;
    // Long runs of fill: skip whole zero bytes.
    while ((p & 7) == 0 && (p >> 3) < static_cast<int64_t>(fSize) && fData[p >> 3] == 0) p += 8;
  }
  if (zeros < 11) return false;
  fPos = std::min(p + 1, fTotalBits);
  return true;
}

// A run of length zero leaves two equal changes, and they stay: coders that
// think in runs (scanner software writes a row that starts with a horizontal
// mode of two empty runs) count them as changing elements of the reference
// row, and so does libtiff. Merging them moves b1 and b2 of the next row.
void TQXFaxDecoder::PushChange(int32_t x) {
  if (x >= fWidth) return;
  fCur.push_back(x);
}

void TQXFaxDecoder::Decode1D() {
  int32_t a0 = 0;
  bool black = false;
  while (a0 < fWidth) {
    const int run = DecodeRun(black);
    if (run < 0) {
      // Cut short by an end-of-line or the end of the data: the rest of the
      // row is white.
      if (black) PushChange(a0);
      break;
    }
    a0 = std::min<int32_t>(a0 + run, fWidth);
    if (a0 >= fWidth) break;
    PushChange(a0);
    black = !black;
  }
}

void TQXFaxDecoder::Decode2D() {
  const TQXFaxEntry* modes = QXFaxModeLookup();
  int32_t a0 = -1;  // the imaginary white pixel left of the row
  bool black = false;
  size_t bIdx = 0;
  int32_t b1, b2;
  // The data ended inside the row: the rest of it is white.
  auto cut = [&] {
    if (black) PushChange(std::max(a0, 0));
  };
  while (a0 < fWidth) {
    if (AtEnd()) return cut();
    const TQXFaxEntry& e = modes[Peek(kFaxModeBits)];
    switch (e.Kind) {
      case TQXFaxKind::Pass:
        Skip(e.Len);
        FindB1B2(fRef, a0, black, bIdx, b1, b2);
        a0 = b2;
        break;
      case TQXFaxKind::Horiz: {
        Skip(e.Len);
        const int r1 = DecodeRun(black);
        if (r1 == kEndSignal) return cut();
        if (r1 < 0) return;
        const int r2 = DecodeRun(!black);
        const int32_t start = std::max(a0, 0);
        const int32_t a1 = std::min<int32_t>(start + r1, fWidth);
        PushChange(a1);
        if (r2 < 0) {
          // The second run is of the other colour.
          if (r2 == kEndSignal && !black) PushChange(a1);
          return;
        }
        const int32_t a2 = std::min<int32_t>(a1 + r2, fWidth);
        PushChange(a2);
        a0 = a2;
        break;
      }
      case TQXFaxKind::Vert: {
        Skip(e.Len);
        FindB1B2(fRef, a0, black, bIdx, b1, b2);
        // a1 may not fall left of a0 nor right of the row, whatever the code.
        const int32_t a1 = std::clamp<int32_t>(b1 + e.Value, std::max(a0, 0), fWidth);
        PushChange(a1);
        a0 = a1;
        black = !black;
        break;
      }
      case TQXFaxKind::Ext:
        // The uncompressed-mode extension (T4Options or T6Options bit 1):
        // libtiff does not read it either. The row stops here, and so does
        // the strip, rather than guessing at what follows.
        fUncompressed = true;
        return;
      default:
        if (Peek(12) == 0 || Peek(12) == 1) {
          // An end-of-line inside the row ends it; in Group 4 it is the end
          // of the facsimile block.
          if (fMode == TQXFaxMode::Group4) fStop = true;
          return;
        }
        Skip(1);
        break;
    }
  }
}

void TQXFaxDecoder::Render(uint8_t* row) const {
  const size_t bytes = (static_cast<size_t>(fWidth) + 7) / 8;
  std::memset(row, 0xFF, bytes);
  const size_t n = fCur.size();
  for (size_t i = 0; i < n; i += 2) {
    const int32_t from = fCur[i];
    const int32_t to = i + 1 < n ? fCur[i + 1] : fWidth;
    ClearBits(row, from, to);
  }
}

bool TQXFaxDecoder::DecodeRow(uint8_t* row) {
  fCur.clear();
  if (fWidth == 0) return true;
  if (fUncompressed) {
    Render(row);
    return false;
  }
  if (fMode == TQXFaxMode::ModifiedHuffman && !fFirstRow) fPos = (fPos + 7) & ~int64_t{7};
  if (!AtEnd() && !fStop) {
    switch (fMode) {
      case TQXFaxMode::ModifiedHuffman:
        SkipEOL();
        Decode1D();
        break;
      case TQXFaxMode::Group3_1D:
        SkipEOL();
        Decode1D();
        break;
      case TQXFaxMode::Group3_2D: {
        bool oneD = fFirstRow;
        if (SkipEOL()) {
          oneD = Peek(1) != 0;
          Skip(1);
        }
        if (oneD) Decode1D();
        else Decode2D();
        break;
      }
      case TQXFaxMode::Group4:
        Decode2D();
        break;
    }
  }
  fFirstRow = false;
  Render(row);
  fRef.swap(fCur);
  AddSentinels(fRef, fWidth);
  return !fUncompressed;
}

// ---------------------------------------------------------------- encoder

TQXFaxEncoder::TQXFaxEncoder(int32_t width, TQXFaxMode mode, int fillOrder)
    : fWidth(std::max<int32_t>(width, 0)), fMode(mode), fFillOrder(fillOrder) {}

void TQXFaxEncoder::Begin(qx::TQXStream& out) {
  fOut = &out;
  fBuf.clear();
  fAcc = 0;
  fAccBits = 0;
  fFirstRow = true;
  fFailed = false;
  fRowInStrip = 0;
  fRef.clear();
  AddSentinels(fRef, fWidth);
}

void TQXFaxEncoder::PutBits(uint32_t code, int len) {
  fAcc |= static_cast<uint64_t>(code) << (64 - fAccBits - len);
  fAccBits += len;
  while (fAccBits >= 8) {
    fBuf.push_back(static_cast<uint8_t>(fAcc >> 56));
    fAcc <<= 8;
    fAccBits -= 8;
  }
}

void TQXFaxEncoder::PutCode(const TQXFaxCode& c) { PutBits(c.Code, c.Len); }

void TQXFaxEncoder::PutRun(int32_t run, bool black) {
  while (run >= 2560) {
    PutCode(QXFaxExtMakeUp[12]);
    run -= 2560;
  }
  if (run >= 64) {
    const int32_t m = run / 64;  // 1..39
    if (m <= 27) PutCode(black ? QXFaxBlackMakeUp[m - 1] : QXFaxWhiteMakeUp[m - 1]);
    else PutCode(QXFaxExtMakeUp[m - 28]);
    run -= m * 64;
  }
  PutCode(black ? QXFaxBlackTerm[run] : QXFaxWhiteTerm[run]);
}

void TQXFaxEncoder::Align() {
  if (fAccBits > 0) PutBits(0, 8 - fAccBits);
}

void TQXFaxEncoder::PutEOL() {
  // Fill bits: zeros so that the code's last bit ends a byte.
  if (fLayout.FillBits) {
    const int pad = (8 - (fAccBits + kFaxEOL.Len) % 8) % 8;
    if (pad) PutBits(0, pad);
  }
  PutCode(kFaxEOL);
}

void TQXFaxEncoder::Code1D() {
  int32_t a0 = 0;
  bool black = false;
  for (int32_t c : fCur) {
    if (c >= fWidth) break;
    PutRun(c - a0, black);
    a0 = c;
    black = !black;
  }
  PutRun(fWidth - a0, black);
}

void TQXFaxEncoder::Code2D() {
  int32_t a0 = -1;
  bool black = false;
  size_t bIdx = 0, aIdx = 0;
  int32_t b1, b2;
  while (a0 < fWidth) {
    FindB1B2(fRef, a0, black, bIdx, b1, b2);
    while (fCur[aIdx] <= a0 && aIdx + 1 < fCur.size()) ++aIdx;
    const int32_t a1 = fCur[aIdx];
    if (b2 < a1) {
      PutCode(kFaxPass);
      a0 = b2;
    } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
      PutCode(QXFaxVertical[a1 - b1 + 3]);
      a0 = a1;
      black = !black;
    } else {
      const int32_t a2 = fCur[std::min(aIdx + 1, fCur.size() - 1)];
      PutCode(kFaxHorizontal);
      PutRun(a1 - std::max(a0, 0), black);
      PutRun(a2 - a1, !black);
      a0 = a2;
    }
  }
}

bool TQXFaxEncoder::Drain(bool all) {
  if (fFailed || !fOut) return false;
  if (!all && fBuf.size() < 65536) return true;
  if (fFillOrder == 2) QXReverseBitsInPlace(fBuf.data(), fBuf.size());
  if (!fBuf.empty() && !fOut->WriteExact(fBuf.data(), fBuf.size())) fFailed = true;
  fBuf.clear();
  return !fFailed;
}

bool TQXFaxEncoder::EncodeRow(const uint8_t* row) {
  if (fFailed || !fOut) return false;
  QXFaxFindChanges(row, fWidth, true, fCur);
  switch (fMode) {
    case TQXFaxMode::ModifiedHuffman:
      Code1D();
      Align();
      break;
    case TQXFaxMode::Group3_1D:
      // Every Group 3 row begins with an end-of-line code: readers find rows
      // by them.
      if (fLayout.RowEOL) PutEOL();
      Code1D();
      break;
    case TQXFaxMode::Group3_2D:
      PutEOL();
      if (fFirstRow || (fLayout.K > 0 && fRowInStrip % fLayout.K == 0)) {
        PutBits(1, 1);
        Code1D();
      } else {
        PutBits(0, 1);
        Code2D();
      }
      break;
    case TQXFaxMode::Group4:
      Code2D();
      break;
  }
  fFirstRow = false;
  ++fRowInStrip;
  fRef.swap(fCur);
  return Drain(false);
}

bool TQXFaxEncoder::Finish() {
  if (fFailed || !fOut) return false;
  switch (fMode) {
    case TQXFaxMode::ModifiedHuffman:
      break;
    case TQXFaxMode::Group3_1D:
    case TQXFaxMode::Group3_2D:
      for (int i = 0; i < fLayout.EndEOLs; ++i) {
        PutEOL();
        if (fMode == TQXFaxMode::Group3_2D && fLayout.EndEOLs > 1) PutBits(1, 1);
      }
      break;
    case TQXFaxMode::Group4:
      if (fLayout.EndOfBlock) {
        PutCode(kFaxEOL);
        PutCode(kFaxEOL);
      }
      break;
  }
  Align();
  return Drain(true);
}

// ---------------------------------------------------------------- row codecs

namespace {

class TFaxRowDecoder final : public TQXRowDecoder {
 public:
  TFaxRowDecoder(const TQXCodecSetup& s, TQXFaxMode m) : fDec(s.Width, m, s.FillOrder) {}
  bool Begin(const uint8_t* data, size_t size) override {
    fDec.Begin(data, size);
    return true;
  }
  bool DecodeRow(uint8_t* row) override { return fDec.DecodeRow(row); }
  const char* Why() const override { return "uncompressed mode is not supported"; }

 private:
  TQXFaxDecoder fDec;
};

class TFaxRowEncoder final : public TQXRowEncoder {
 public:
  TFaxRowEncoder(const TQXCodecSetup& s, TQXFaxMode m) : fEnc(s.Width, m, s.FillOrder) {}
  bool Begin(qx::TQXStream& out) override {
    fEnc.Begin(out);
    return true;
  }
  bool EncodeRow(const uint8_t* row) override { return fEnc.EncodeRow(row); }
  bool Finish() override { return fEnc.Finish(); }

 private:
  TQXFaxEncoder fEnc;
};

}  // namespace

std::unique_ptr<TQXRowDecoder> QXNewFaxDecoder(const TQXCodecSetup& setup, TQXFaxMode mode) {
  return std::make_unique<TFaxRowDecoder>(setup, mode);
}

std::unique_ptr<TQXRowEncoder> QXNewFaxEncoder(const TQXCodecSetup& setup, TQXFaxMode mode) {
  return std::make_unique<TFaxRowEncoder>(setup, mode);
}
