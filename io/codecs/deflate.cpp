// The output size of a strip is known (rows x row length), so inflation goes
// straight into a buffer of exactly that size and stops when it is full: a
// compressed bomb costs no more than the rows it claims to fill.
#include "io/codecs/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/stream.h"

size_t QXInflateBlock(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize) {
  z_stream zs{};
  size_t produced = 0;
  // Blocks are far below 4 GiB (the readers cap them); zlib counts in uInt.
  if (inSize <= UINT32_MAX && outSize <= UINT32_MAX && inflateInit2(&zs, 15) == Z_OK) {
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = static_cast<uInt>(inSize);
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(outSize);
    while (zs.avail_out > 0) {
      // Stream end, a dictionary request, corrupt data, no memory, or no
      // progress possible (input used up): what was produced stands.
      if (inflate(&zs, Z_NO_FLUSH) != Z_OK) break;
    }
    produced = outSize - zs.avail_out;
    inflateEnd(&zs);
  }
  if (produced < outSize) std::memset(out + produced, 0, outSize - produced);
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
      if (r == Z_BUF_ERROR && used == 0 && made == 0) fDone = true;  // input used up
      else if (r != Z_BUF_ERROR) fDone = true;  // end, dictionary, data or memory error
    }
    // Rows past the end of the data are zeros.
    if (got < rowSize) std::memset(row + got, 0, rowSize - got);
    return true;
  }

 private:
  void End() {
    if (fOpen) inflateEnd(&fZ);
    fOpen = false;
  }
  TQXCodecSetup fSetup;
  z_stream fZ{};
  bool fOpen = false;
  bool fDone = false;
  const uint8_t* fIn = nullptr;
  size_t fInSize = 0;
  size_t fInUsed = 0;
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

std::unique_ptr<TQXRowEncoder> QXNewDeflateEncoder(const TQXCodecSetup& setup) {
  return std::make_unique<TDeflateRowEncoder>(setup);
}
