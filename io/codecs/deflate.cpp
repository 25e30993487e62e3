// The output size of a strip is known (rows x row length), so inflation goes
// straight into a buffer of exactly that size and stops when it is full: a
// compressed bomb costs no more than the rows it claims to fill.
#include "io/codecs/deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/stream.h"

namespace {

// Inflates into out until it is full or the data ends, and with zeroRest
// zeroes what the data did not reach. One call with the whole output when it fits zlib's
// counters, which lets zlib take its fastest path. False when zlib found the
// data corrupt, asked for a dictionary or ran out of memory; what it produced
// before stays.
bool InflateInto(z_stream& zs, const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, size_t& produced,
                 int& status, bool zeroRest = true) {
  zs.next_in = const_cast<Bytef*>(in);
  // Blocks are far below 4 GiB (the readers cap them); zlib counts in uInt.
  zs.avail_in = static_cast<uInt>(std::min<size_t>(inSize, UINT32_MAX));
  zs.next_out = out;
  size_t left = outSize;
  status = Z_OK;
  while (left > 0) {
    zs.avail_out = static_cast<uInt>(std::min<size_t>(left, UINT32_MAX));
    const uInt before = zs.avail_out;
    status = inflate(&zs, Z_FINISH);
    left -= before - zs.avail_out;
    if (status != Z_OK) break;
  }
  produced = outSize - left;
  if (left && zeroRest) std::memset(out + produced, 0, left);
  // Stream end, or no progress possible because the data is used up.
  return status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR;
}

const char* WhyOf(int status) { return status == Z_MEM_ERROR ? "needs more memory than is free" : "data is corrupt"; }

}  // namespace

namespace {

// libdeflate inflates a block whose size is known about twice as fast as
// zlib, but only as a whole: it refuses a stream that holds more than the
// block (some writers pad their last strip) and one that ends early. Those
// go to zlib, which stops where the block is full and keeps what a cut
// stream gave: both answers stay exactly what zlib alone would give.
struct TDecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using TDecompressor = std::unique_ptr<libdeflate_decompressor, TDecompressorFree>;

// True with `produced` set when libdeflate inflated the whole stream into out.
bool FastInflate(libdeflate_decompressor* d, const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize,
                 size_t& produced) {
  if (!d) return false;
  size_t used = 0, made = 0;
  if (libdeflate_zlib_decompress_ex(d, in, inSize, out, outSize, &used, &made) != LIBDEFLATE_SUCCESS) return false;
  produced = made;
  return true;
}

}  // namespace

size_t QXInflateBlock(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
  size_t produced = 0;
  TDecompressor d(libdeflate_alloc_decompressor());
  if (FastInflate(d.get(), in, inSize, out, outSize, produced)) {
    std::memset(out + produced, 0, outSize - produced);
    return produced;
  }
  z_stream zs{};
  if (inflateInit2(&zs, 15) != Z_OK) {
    std::memset(out, 0, outSize);
    return 0;
  }
  int status = Z_OK;
  InflateInto(zs, in, inSize, out, outSize, produced, status);
  inflateEnd(&zs);
  return produced;
}

int QXZipLevel(int zipCompression) {
  switch (zipCompression) {
    case 0: return 1;
    case 2: return 9;
    default: return Z_DEFAULT_COMPRESSION;
  }
}

namespace {

// Inflates row by row from one zlib stream per block: the same bytes as
// whole-block inflation, without holding the block twice.
class TDeflateRowDecoder final : public TQXRowDecoder {
 public:
  explicit TDeflateRowDecoder(const TQXCodecSetup& s) : fSetup(s) {}
  ~TDeflateRowDecoder() override { End(); }
  bool Begin(const uint8_t* data, size_t size) override {
    End();
    fZ = z_stream{};
    if (inflateInit2(&fZ, 15) != Z_OK) return false;
    fOpen = true;
    fDone = false;
    fStatus = Z_OK;
    fIn = data;
    fInSize = size;
    fInUsed = 0;
    return true;
  }
  bool DecodeRow(uint8_t* row) override {
    const size_t rowSize = static_cast<size_t>(fSetup.RowBytes);
    size_t got = 0;
    while (!fDone && got < rowSize) {
      const size_t inChunk = std::min<size_t>(fInSize - fInUsed, 1u << 30);
      fZ.next_in = const_cast<Bytef*>(fIn + fInUsed);
      fZ.avail_in = static_cast<uInt>(inChunk);
      fZ.next_out = row + got;
      fZ.avail_out = static_cast<uInt>(rowSize - got);
      const int r = inflate(&fZ, Z_NO_FLUSH);
      const size_t used = inChunk - fZ.avail_in;
      const size_t made = (rowSize - got) - fZ.avail_out;
      fInUsed += used;
      got += made;
      if (r == Z_OK) continue;
      if (r == Z_BUF_ERROR) {
        if (used == 0 && made == 0) fDone = true;  // input used up
      } else if (r == Z_STREAM_END) {
        fDone = true;
      } else {
        fDone = true;  // a dictionary request, corrupt data or no memory
        fStatus = r;
        return false;
      }
    }
    // Rows past the end of the data are zeros.
    if (got < rowSize) std::memset(row + got, 0, rowSize - got);
    return true;
  }
  bool Exhausted() const override { return fDone; }
  const char* Why() const override { return WhyOf(fStatus); }

 private:
  void End() {
    if (fOpen) inflateEnd(&fZ);
    fOpen = false;
  }
  TQXCodecSetup fSetup;
  z_stream fZ{};
  bool fOpen = false;
  bool fDone = false;
  int fStatus = Z_OK;
  const uint8_t* fIn = nullptr;
  size_t fInSize = 0;
  size_t fInUsed = 0;
};

// One libdeflate decompressor (and, for the blocks it hands back, one zlib
// stream) for all the blocks of a page: setting either up costs more than
// inflating a small tile.
class TDeflateBlockDecoder final : public TQXBlockDecoder {
 public:
  ~TDeflateBlockDecoder() override {
    if (fOpen) inflateEnd(&fZ);
  }
  bool Decode(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) override {
    fProduced = 0;
    fStatus = Z_OK;
    if (!fFast) fFast.reset(libdeflate_alloc_decompressor());
    if (FastInflate(fFast.get(), in, inSize, out, outSize, fProduced)) return true;
    fProduced = 0;
    fStatus = fOpen ? inflateReset(&fZ) : inflateInit2(&fZ, 15);
    if (fStatus != Z_OK) return false;
    fOpen = true;
    return InflateInto(fZ, in, inSize, out, outSize, fProduced, fStatus, false);
  }
  size_t Produced() const override { return fProduced; }
  const char* Why() const override { return WhyOf(fStatus); }

 private:
  size_t fProduced = 0;
  TDecompressor fFast;
  z_stream fZ{};
  bool fOpen = false;
  int fStatus = Z_OK;
};

// A whole strip at once through libdeflate, at the zlib level asked for.
class TDeflateBlockEncoder final : public TQXBlockEncoder {
 public:
  explicit TDeflateBlockEncoder(const TQXCodecSetup& s) : fLevel(LibdeflateLevel(s.ZipLevel)) {}
  bool Encode(const uint8_t* in, size_t inSize, std::vector<uint8_t>& out) override {
    if (!fC) fC.reset(libdeflate_alloc_compressor(fLevel));
    if (!fC) return false;
    out.resize(libdeflate_zlib_compress_bound(fC.get(), inSize));
    const size_t n = libdeflate_zlib_compress(fC.get(), in, inSize, out.data(), out.size());
    out.resize(n);
    return n > 0;
  }

 private:
  // zlib's levels 1 to 9 mean the same effort to libdeflate; zlib's default
  // is its level 6.
  static int LibdeflateLevel(int zlibLevel) { return zlibLevel < 0 ? 6 : std::clamp(zlibLevel, 0, 9); }
  struct TFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  int fLevel;
  std::unique_ptr<libdeflate_compressor, TFree> fC;
};

class TDeflateRowEncoder final : public TQXRowEncoder {
 public:
  explicit TDeflateRowEncoder(const TQXCodecSetup& s) : fSetup(s), fBuf(64 * 1024) {}
  ~TDeflateRowEncoder() override { End(); }
  bool Begin(qx::TQXStream& out) override {
    End();
    fZ = z_stream{};
    if (deflateInit2(&fZ, fSetup.ZipLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    fOpen = true;
    fOut = &out;
    fFailed = false;
    return true;
  }
  bool EncodeRow(const uint8_t* row) override {
    return Pump(row, static_cast<size_t>(fSetup.RowBytes), Z_NO_FLUSH);
  }
  bool Finish() override {
    const bool ok = Pump(nullptr, 0, Z_FINISH);
    End();
    return ok;
  }

 private:
  bool Pump(const uint8_t* p, size_t n, int flush) {
    if (!fOpen || fFailed) return false;
    fZ.next_in = const_cast<Bytef*>(p);
    fZ.avail_in = static_cast<uInt>(n);
    for (;;) {
      fZ.next_out = fBuf.data();
      fZ.avail_out = static_cast<uInt>(fBuf.size());
      const int r = deflate(&fZ, flush);
      const size_t made = fBuf.size() - fZ.avail_out;
      if (made && !fOut->WriteExact(fBuf.data(), made)) {
        fFailed = true;
        return false;
      }
      if (r == Z_STREAM_END) return true;
      if (r != Z_OK && r != Z_BUF_ERROR) {
        fFailed = true;
        return false;
      }
      if (flush == Z_NO_FLUSH && fZ.avail_in == 0 && fZ.avail_out != 0) return true;
    }
  }
  void End() {
    if (fOpen) deflateEnd(&fZ);
    fOpen = false;
  }
  TQXCodecSetup fSetup;
  std::vector<uint8_t> fBuf;
  z_stream fZ{};
  bool fOpen = false;
  bool fFailed = false;
  qx::TQXStream* fOut = nullptr;
};

}  // namespace

std::unique_ptr<TQXRowDecoder> QXNewDeflateDecoder(const TQXCodecSetup& setup) {
  return std::make_unique<TDeflateRowDecoder>(setup);
}

std::unique_ptr<TQXBlockDecoder> QXNewDeflateBlockDecoder(const TQXCodecSetup&) {
  return std::make_unique<TDeflateBlockDecoder>();
}

std::unique_ptr<TQXRowEncoder> QXNewDeflateEncoder(const TQXCodecSetup& setup) {
  return std::make_unique<TDeflateRowEncoder>(setup);
}

std::unique_ptr<TQXBlockEncoder> QXNewDeflateBlockEncoder(const TQXCodecSetup& setup) {
  return std::make_unique<TDeflateBlockEncoder>(setup);
}
