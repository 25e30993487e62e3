/*
 * Connects zlib's deflate and inflate to the stream interface. For compression, each Write hands
 * its bytes to Pump, which drains deflate's output buffer into the destination, and Finish drives
 * Z_FINISH once. For decompression, Refill takes at most fLeft input bytes from the source,
 * inflating straight from memory when the source exposes it. Read inflates into the caller's
 * buffer until the buffer is full, the zlib stream ends or an error is recorded.
 */
#include "io/zlib_stream.h"

#include "io/sub_stream.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace {
// 128 KiB: the size of deflate's output buffer, and the largest read Refill asks of a source that
// has no memory to inflate from.
constexpr size_t kBufferSize = size_t(1) << 17;
}

// ---------------------------------------------------------------------------
// Compression

struct TQXZCompressionStream::TState {
  z_stream z{};
  bool init = false;
  std::vector<uint8_t> out = std::vector<uint8_t>(kBufferSize);
};

TQXZCompressionStream::TQXZCompressionStream(qx::TQXStream& dest, int level) : fZ(new TState), fDest(dest) {
  // Out-of-range levels fall back to zlib's default rather than making deflateInit2 fail.
  if (level < -1 || level > 9) level = Z_DEFAULT_COMPRESSION;
  // 15 window bits with memory level 8 write the zlib wrapper, not raw deflate or gzip.
  fZ->init = deflateInit2(&fZ->z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  fFailed = !fZ->init;
}

TQXZCompressionStream::~TQXZCompressionStream() {
  if (fZ->init) deflateEnd(&fZ->z);
}

bool TQXZCompressionStream::Pump(int flush) {
  z_stream& z = fZ->z;
  for (;;) {
    z.next_out = fZ->out.data();
    z.avail_out = uInt(fZ->out.size());
    const int ret = deflate(&z, flush);
    if (ret == Z_STREAM_ERROR) return false;
    const size_t produced = fZ->out.size() - z.avail_out;
    if (produced > 0) {
      if (!fDest.WriteExact(fZ->out.data(), produced)) return false;
      fOut += int64_t(produced);
    }
    // Z_FINISH stops only at Z_STREAM_END. Otherwise the loop stops once all input is taken and
    // deflate left room in its buffer. A full buffer may mean more output is pending, so the loop
    // runs again.
    if (flush == Z_FINISH) {
      if (ret == Z_STREAM_END) return true;
    } else if (z.avail_in == 0 && z.avail_out != 0) {
      return true;
    }
  }
}

size_t TQXZCompressionStream::Write(const void* buf, size_t n) {
  if (fFailed || fFinished) return 0;
  const auto* p = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    // avail_in is a uInt, so larger writes go in pieces. fIn grows only when the whole write
    // succeeded.
    const size_t chunk = std::min<size_t>(n - done, std::numeric_limits<uInt>::max());
    fZ->z.next_in = const_cast<Bytef*>(p + done);
    fZ->z.avail_in = uInt(chunk);
    if (!Pump(Z_NO_FLUSH)) {
      fFailed = true;
      return done;
    }
    done += chunk;
  }
  fIn += int64_t(n);
  return n;
}

bool TQXZCompressionStream::Finish() {
  // A repeated Finish just reports the first result; fFinished also makes later Writes return 0.
  if (fFinished) return !fFailed;
  fFinished = true;
  if (fFailed) return false;
  fZ->z.next_in = nullptr;
  fZ->z.avail_in = 0;
  if (!Pump(Z_FINISH)) fFailed = true;
  return !fFailed;
}

// ---------------------------------------------------------------------------
// Decompression

struct TQXZDecompressionStream::TState {
  z_stream z{};
  bool init = false;
  std::vector<uint8_t> in;
};

TQXZDecompressionStream::TQXZDecompressionStream(qx::TQXStream& source, int64_t length)
    : fZ(new TState), fSource(source), fLeft(std::max<int64_t>(0, length)) {
  fZ->init = inflateInit2(&fZ->z, 15) == Z_OK;
  if (!fZ->init) fError = "the decompressor could not start";
}

TQXZDecompressionStream::~TQXZDecompressionStream() {
  if (fZ->init) inflateEnd(&fZ->z);
}

int64_t TQXZDecompressionStream::MaxInflatedSize(int64_t compressedBytes) {
  if (compressedBytes <= 0) return 0;
  // The limit on the input keeps the product from overflowing, so huge inputs saturate. For
  // example, 1000 bytes give 1000 * 1032 + 64 = 1,032,064.
  if (compressedBytes > std::numeric_limits<int64_t>::max() / 1100) return std::numeric_limits<int64_t>::max();
  return compressedBytes * 1032 + 64;
}

bool TQXZDecompressionStream::Refill() {
  if (fLeft <= 0) return false;
  // Bytes already in memory are inflated where they lie.
  if (const uint8_t* base = QXStreamMemory(fSource)) {
    const int64_t at = fSource.Position();
    // At most fLeft bytes, and never past the source's end. The source is then seeked past them so
    // its position matches what zlib was given.
    const int64_t avail = std::min(fLeft, fSource.Size() - at);
    if (at >= 0 && avail > 0) {
      const int64_t n = std::min<int64_t>(avail, std::numeric_limits<uInt>::max());
      fZ->z.next_in = const_cast<Bytef*>(base + at);
      fZ->z.avail_in = uInt(n);
      fLeft -= n;
      fSource.Seek(at + n);
      return true;
    }
  }
  const size_t want = size_t(std::min<int64_t>(fLeft, int64_t(kBufferSize)));
  // The buffer is grown once to full size; later, smaller reads reuse it.
  if (fZ->in.size() < want) fZ->in.resize(kBufferSize);
  const size_t got = fSource.Read(fZ->in.data(), want);
  // A source that yields nothing ends the input: fLeft is zeroed so that later Refills fail at
  // once.
  if (got == 0) {
    fLeft = 0;
    return false;
  }
  fLeft -= int64_t(got);
  fZ->z.next_in = fZ->in.data();
  fZ->z.avail_in = uInt(got);
  return true;
}

size_t TQXZDecompressionStream::Read(void* buf, size_t n) {
  if (!fZ->init || fEnd || !fError.empty() || n == 0) return 0;
  z_stream& z = fZ->z;
  auto* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    // Input that runs out before Z_STREAM_END counts as truncated data.
    if (z.avail_in == 0 && !Refill()) {
      fError = "the compressed data ends early";
      break;
    }
    const size_t chunk = std::min<size_t>(n - done, std::numeric_limits<uInt>::max());
    z.next_out = out + done;
    z.avail_out = uInt(chunk);
    const int ret = inflate(&z, Z_NO_FLUSH);
    done += chunk - z.avail_out;
    if (ret == Z_STREAM_END) {
      fEnd = true;
      break;
    }
    // Z_BUF_ERROR only means no progress was possible this round, so the loop goes on; any other
    // code stops reading as corrupt.
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      fError = "the compressed data is corrupt";
      break;
    }
  }
  fOut += int64_t(done);
  return done;
}

bool TQXZDecompressionStream::Seek(int64_t pos) {
  // Seeks only forward: the bytes in between are inflated into scratch and dropped, 4096 at a
  // time. A short Read fails the seek.
  if (pos < fOut) return false;
  uint8_t scratch[4096];
  while (fOut < pos) {
    const size_t want = size_t(std::min<int64_t>(pos - fOut, int64_t(sizeof scratch)));
    if (Read(scratch, want) != want) return false;
  }
  return true;
}
