// LZW decoding keeps every string of the current table as a slice of the
// output produced since the last clear code: a new entry is always the
// previous string followed by the first byte of the current one, and those
// bytes already lie next to each other in the output. Adding an entry is then
// two integers, and emitting a string is one memcpy. Output before a clear is
// no longer referenced and is dropped at the clear.
#include "io/codecs/lzw.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/stream.h"
#include "io/codecs/bit_reverse.h"

namespace {

constexpr int kClear = 256;
constexpr int kEnd = 257;
constexpr int kFirst = 258;
constexpr int kTableSize = 4097;  // codes 0..4096
constexpr size_t kMaxString = 4096;

struct TLZWDecoder {
  // Input (bit-reversed copy when the fill order is 2).
  std::vector<uint8_t> reversed;
  const uint8_t* in = nullptr;
  size_t inSize = 0;
  size_t inPos = 0;    // next byte to load into the accumulator
  uint64_t acc = 0;    // pending bits, most significant first
  int accBits = 0;
  int width = 9;
  int nextFree = kFirst;
  int prev = -1;       // previous code, -1 after a clear
  bool ended = false;  // end code seen or input used up: sticky
  bool failed = false;
  int32_t lineSize = 0;

  // Table: entry k is out[off[k] .. off[k] + len[k]). The output buffer
  // begins with the 256 single bytes, so literals are entries like the rest.
  uint32_t off[kTableSize];
  uint16_t len[kTableSize];

  // The literals, then the output since the last clear (plus the unread
  // rest of the output before it).
  static constexpr size_t kLiterals = 256;
  uint8_t* out = nullptr;
  size_t outCap = 0;
  size_t outLen = 0;   // end of the output
  size_t rowStart = 0; // first byte not yet handed out

  bool Init() {
    if (!Reserve(kLiterals + kMaxString + 4096)) return false;
    for (size_t c = 0; c < kLiterals; ++c) {
      out[c] = static_cast<uint8_t>(c);
      off[c] = static_cast<uint32_t>(c);
      len[c] = 1;
    }
    outLen = rowStart = kLiterals;
    return true;
  }

  ~TLZWDecoder() { std::free(out); }

  bool Reserve(size_t need) {
    if (need <= outCap) return true;
    size_t cap = std::max<size_t>(outCap * 2, need + 4096);
    auto* p = static_cast<uint8_t*>(std::realloc(out, cap));
    if (!p) return false;
    out = p;
    outCap = cap;
    return true;
  }

  // Next code, or -1 when the input cannot supply `width` more bits.
  int NextCode() {
    if (compat) return NextCodeCompat();
    if (accBits < width) {
      if (inPos + 8 <= inSize) {
        uint64_t w;
        std::memcpy(&w, in + inPos, 8);
        w = __builtin_bswap64(w);
        acc |= w >> accBits;
        inPos += static_cast<size_t>(63 - accBits) >> 3;
        accBits |= 56;
      } else {
        while (accBits <= 56 && inPos < inSize) {
          acc |= static_cast<uint64_t>(in[inPos++]) << (56 - accBits);
          accBits += 8;
        }
        if (accBits < width) return -1;
      }
    }
    int code = static_cast<int>(acc >> (64 - width));
    acc <<= width;
    accBits -= width;
    return code;
  }

  // Streams written before TIFF 6.0 hold their codes least significant bit
  // first (the accumulator then fills from the bottom) and grow the width
  // one code later. libtiff tells them by their first bytes, and so do we: a
  // new-style stream starts with the clear code, 0x80 then a byte with the
  // top bit clear, where an old one starts 0x00 then a byte with bit 0 set.
  bool compat = false;
  int NextCodeCompat() {
    while (accBits < width && inPos < inSize) {
      acc |= static_cast<uint64_t>(in[inPos++]) << accBits;
      accBits += 8;
    }
    if (accBits < width) return -1;
    const int code = static_cast<int>(acc & ((1u << width) - 1));
    acc >>= width;
    accBits -= width;
    return code;
  }

  // Drops output that no table entry can reference any more (called at a
  // clear code): everything before the first byte not yet handed out.
  void Compact() {
    if (rowStart == kLiterals) return;
    std::memmove(out + kLiterals, out + rowStart, outLen - rowStart);
    outLen = kLiterals + (outLen - rowStart);
    rowStart = kLiterals;
  }

  void ResetTable() {
    nextFree = kFirst;
    width = 9;
    widthLimit = compat ? 512 : 511;
    prev = -1;
  }

  // Appends the string of `code` to the output. Copies run in 8-byte
  // chunks and may write up to 7 bytes past the string (the buffer keeps
  // that slack; the next string overwrites them). A table string always lies
  // wholly before the end of the output, so the chunks read only bytes that
  // are final, except past the string's own end.
  bool Emit(int code) {
    if (outLen + kMaxString + 16 > outCap && !Reserve(outLen + kMaxString + 16)) return false;
    const size_t n = len[code];
    uint8_t* dst = out + outLen;
    const uint8_t* src = out + off[code];
    std::memcpy(dst, src, 8);
    for (size_t i = 8; i < n; i += 8) std::memcpy(dst + i, src + i, 8);
    outLen += n;
    return true;
  }

  // Adds the entry "previous string + first byte of the string just emitted"
  // for a previous string that starts at prevOff with prevLen bytes.
  bool AddEntry(size_t prevOff, size_t prevLen) {
    // A writer that never clears runs the table past what 12 bits can
    // address (old-style streams do); libtiff reads on, adding entries no
    // code can reach, and so do we: they are simply not kept.
    if (nextFree >= kTableSize) return true;
    off[nextFree] = static_cast<uint32_t>(prevOff);
    len[nextFree] = static_cast<uint16_t>(prevLen + 1);
    // Early change: one code before a width's last code, the width grows
    // (old streams: once the width's last code is taken).
    if (++nextFree == widthLimit && width < 12) {
      ++width;
      widthLimit = (1 << width) - (compat ? 0 : 1);
    }
    return true;
  }
  int widthLimit = 511;

  // Decodes until a full row is available, the stream ends, or it fails.
  void Fill() {
    const size_t want = rowStart + static_cast<size_t>(lineSize);
    // Where the previous code's string lies in the output and how long it is.
    size_t prevOff = lastOff, prevLen = prev >= 0 ? len[prev] : 0;
    while (outLen < want) {
      const int code = NextCode();
      if (code < 0) {
        ended = true;
        break;
      }
      if (static_cast<unsigned>(code - kClear) < 2u) {
        if (code == kEnd) {
          ended = true;
          break;
        }
        Compact();
        ResetTable();
        continue;
      }
      const size_t at = outLen;
      if (code < nextFree) {
        // Literals, and after a clear (or at the start of a stream that
        // lacks one) nothing is added: there is no previous string.
        if (prev >= 0 && !AddEntry(prevOff, prevLen)) { failed = true; return; }
        if (!Emit(code)) { failed = true; return; }
      } else if (code == nextFree && prev >= 0) {
        // The string being defined: previous string + its own first byte.
        if (!Reserve(outLen + prevLen + 1 + 16)) { failed = true; return; }
        std::memcpy(out + outLen, out + prevOff, prevLen);  // prevOff + prevLen == outLen
        out[outLen + prevLen] = out[prevOff];
        outLen += prevLen + 1;
        if (!AddEntry(prevOff, prevLen)) { failed = true; return; }
      } else {
        failed = true;  // a code the table does not define (yet)
        return;
      }
      prev = code;
      prevOff = at;
      prevLen = outLen - at;
    }
    lastOff = prevOff;
  }

  size_t lastOff = 0;
};

// Open hashing with the double-hash probe of the classic compress program.
// The table has 9001 slots rather than 5003: with up to 3836 strings in it,
// 5003 slots fill to 77% and probing dominates the encoder; the codes written
// do not depend on the table size.
struct TLZWEncoder {
  static constexpr int kHashSize = 9001;
  static constexpr int kHashShift = 5;
  int32_t htab[kHashSize];
  uint16_t codetab[kHashSize];
  int width = 9;
  int maxCode = 511;
  int nextFree = kFirst;
  int prefix = -1;  // -1 before the first byte
  bool clearFlag = false;
  uint32_t acc = 0;  // bits, filled from the top
  int accBits = 0;
  uint8_t block[254];
  int blockLen = 0;
  qx::TQXStream* out = nullptr;
  bool writeFailed = false;

  void ClearHash() { std::fill(std::begin(htab), std::end(htab), -1); }

  void FlushBlock() {
    if (blockLen > 0 && !writeFailed && !out->WriteExact(block, static_cast<size_t>(blockLen)))
      writeFailed = true;
    blockLen = 0;
  }

  void PutByte(uint8_t b) {
    block[blockLen++] = b;
    if (blockLen == 254) FlushBlock();
  }

  void Output(int code) {
    acc |= static_cast<uint32_t>(code) << (32 - accBits - width);
    accBits += width;
    while (accBits >= 8) {
      PutByte(static_cast<uint8_t>(acc >> 24));
      acc <<= 8;
      accBits -= 8;
    }
    if (code == kEnd) {
      if (accBits > 0) {
        PutByte(static_cast<uint8_t>(acc >> 24));
        acc = 0;
        accBits = 0;
      }
      FlushBlock();
      return;
    }
    if (clearFlag) {
      width = 9;
      maxCode = 511;
      clearFlag = false;
    } else if (nextFree >= maxCode && width < 12) {
      ++width;
      maxCode = width == 12 ? 4095 : (1 << width) - 1;
    }
  }

  void Start(qx::TQXStream* s) {
    out = s;
    ClearHash();
    Output(kClear);
  }

  void Encode(const uint8_t* p, int32_t n) {
    int32_t i = 0;
    if (prefix < 0) {
      if (n <= 0) return;
      prefix = p[i++];
    }
    int ent = prefix;
    for (; i < n; ++i) {
      const int c = p[i];
      const int32_t key = (c << 12) + ent;
      int h = (c << kHashShift) ^ ent;
      if (htab[h] == key) {
        ent = codetab[h];
        continue;
      }
      if (htab[h] >= 0) {
        const int disp = h == 0 ? 1 : kHashSize - h;
        bool found = false;
        do {
          h -= disp;
          if (h < 0) h += kHashSize;
          if (htab[h] == key) {
            found = true;
            break;
          }
        } while (htab[h] >= 0);
        if (found) {
          ent = codetab[h];
          continue;
        }
      }
      Output(ent);
      ent = c;
      if (nextFree >= 4094) {
        ClearHash();
        nextFree = kFirst;
        clearFlag = true;
        Output(kClear);
      } else {
        codetab[h] = static_cast<uint16_t>(nextFree++);
        htab[h] = key;
      }
    }
    prefix = ent;
  }

  void Finish() {
    if (prefix >= 0) Output(prefix);
    Output(kEnd);
  }
};

}  // namespace

// The decoding loop is inlined here, and its speed moved by several per cent
// with where the function happened to land: aligned to a cache line it stays
// at its best whatever else in the library changes.
__attribute__((aligned(64))) const uint8_t* TIFFLZWDecompress(const uint8_t* compBuf, int64_t compSize,
                                                              int32_t lineSize, void*& id, int32_t fillOrder) {
  auto* st = static_cast<TLZWDecoder*>(id);
  if (!compBuf) {
    delete st;
    id = nullptr;
    return nullptr;
  }
  if (!st) {
    if (lineSize <= 0 || compSize < 0) return nullptr;
    st = new (std::nothrow) TLZWDecoder;
    if (!st) return nullptr;
    id = st;
    if (fillOrder == 2) {
      st->reversed = QXReversedCopy(compBuf, static_cast<size_t>(compSize));
      st->in = st->reversed.data();
    } else {
      st->in = compBuf;
    }
    st->inSize = static_cast<size_t>(compSize);
    st->lineSize = lineSize;
    st->compat = st->inSize >= 2 && st->in[0] == 0 && (st->in[1] & 1);
    st->ResetTable();
    if (!st->Init()) {
      st->failed = true;
      return nullptr;
    }
  }
  if (st->failed) return nullptr;
  if (!st->ended) st->Fill();
  // Once the stream has ended no string is referenced again: rows of
  // padding need not pile up behind the last decoded bytes.
  if (st->ended) st->Compact();
  if (st->failed) return nullptr;
  const size_t want = st->rowStart + static_cast<size_t>(st->lineSize);
  if (st->outLen < want) {
    // The code stream ended inside the row: the rest of the row is zeros.
    if (!st->Reserve(want)) return nullptr;
    std::memset(st->out + st->outLen, 0, want - st->outLen);
    st->outLen = want;
  }
  const uint8_t* row = st->out + st->rowStart;
  st->rowStart = want;
  return row;
}

bool TIFFLZWDecompressDrained(const void* id) {
  const auto* st = static_cast<const TLZWDecoder*>(id);
  if (!st || st->failed || st->outLen > st->rowStart) return false;
  if (st->ended) return true;
  // Not read yet, but next: the end code, or input too short for a code.
  uint64_t acc = st->acc;
  int bits = st->accBits;
  if (st->compat) {
    for (size_t pos = st->inPos; bits < st->width && pos < st->inSize; ++pos, bits += 8)
      acc |= static_cast<uint64_t>(st->in[pos]) << bits;
    return bits < st->width || static_cast<int>(acc & ((1u << st->width) - 1)) == kEnd;
  }
  for (size_t pos = st->inPos; bits < st->width && bits <= 56 && pos < st->inSize; ++pos, bits += 8)
    acc |= static_cast<uint64_t>(st->in[pos]) << (56 - bits);
  return bits < st->width || static_cast<int>(acc >> (64 - st->width)) == kEnd;
}

bool TIFFLZWCompress(const uint8_t* indata, int32_t inputlen, qx::TQXStream* outstream, void*& id) {
  auto* st = static_cast<TLZWEncoder*>(id);
  if (!indata) {
    if (!st) return true;
    st->Finish();
    const bool ok = !st->writeFailed;
    delete st;
    id = nullptr;
    return ok;
  }
  if (!st) {
    if (!outstream) return false;
    st = new (std::nothrow) TLZWEncoder;
    if (!st) return false;
    id = st;
    st->Start(outstream);
  }
  if (inputlen > 0) st->Encode(indata, inputlen);
  return !st->writeFailed;
}

namespace {

class TLZWRowDecoder final : public TQXRowDecoder {
 public:
  TLZWRowDecoder(const TQXCodecSetup& s, TTIFFLZWDecompFunc fn) : fSetup(s), fFn(fn) {}
  ~TLZWRowDecoder() override { Release(); }
  bool Begin(const uint8_t* data, size_t size) override {
    Release();
    fData = data;
    fSize = size;
    return true;
  }
  bool DecodeRow(uint8_t* row) override {
    // The decoder needs a non-null buffer even for an empty block.
    static const uint8_t kEmpty = 0;
    const uint8_t* p = fFn(fData ? fData : &kEmpty, static_cast<int64_t>(fSize), fSetup.RowBytes,
                           fId, fSetup.FillOrder);
    if (!p) return false;
    std::memcpy(row, p, static_cast<size_t>(fSetup.RowBytes));
    return true;
  }
  // Ours fails only on a code the table does not hold; another decoder may
  // have other reasons.
  // Only ours can tell that its code stream has ended.
  bool Exhausted() const override { return fFn == &TIFFLZWDecompress && TIFFLZWDecompressDrained(fId); }
  const char* Why() const override { return fFn == &TIFFLZWDecompress ? "code out of range" : "data is corrupt"; }

 private:
  void Release() {
    if (fId) fFn(nullptr, 0, 0, fId, fSetup.FillOrder);
    fId = nullptr;
  }
  TQXCodecSetup fSetup;
  TTIFFLZWDecompFunc fFn;
  const uint8_t* fData = nullptr;
  size_t fSize = 0;
  void* fId = nullptr;
};

class TLZWRowEncoder final : public TQXRowEncoder {
 public:
  TLZWRowEncoder(const TQXCodecSetup& s, TTIFFLZWCompFunc fn) : fSetup(s), fFn(fn) {}
  ~TLZWRowEncoder() override {
    if (fId) fFn(nullptr, 0, nullptr, fId);
  }
  bool Begin(qx::TQXStream& out) override {
    if (fId) fFn(nullptr, 0, nullptr, fId);
    fOut = &out;
    return true;
  }
  bool EncodeRow(const uint8_t* row) override { return fFn(row, fSetup.RowBytes, fOut, fId); }
  bool Finish() override {
    if (!fId) {
      // An empty strip is still a valid stream: clear code, then end code.
      static const uint8_t kNone = 0;
      if (!fFn(&kNone, 0, fOut, fId)) return false;
    }
    return fFn(nullptr, 0, nullptr, fId);
  }

 private:
  TQXCodecSetup fSetup;
  TTIFFLZWCompFunc fFn;
  qx::TQXStream* fOut = nullptr;
  void* fId = nullptr;
};

}  // namespace

std::unique_ptr<TQXRowDecoder> QXNewLZWDecoder(const TQXCodecSetup& setup) {
  return std::make_unique<TLZWRowDecoder>(setup, setup.LZWDecompFunc ? setup.LZWDecompFunc : &TIFFLZWDecompress);
}

std::unique_ptr<TQXRowEncoder> QXNewLZWEncoder(const TQXCodecSetup& setup) {
  return std::make_unique<TLZWRowEncoder>(setup, setup.LZWCompFunc ? setup.LZWCompFunc : &TIFFLZWCompress);
}
