// zlib streams (RFC 1950, window bits 15) as TQXStreams: one compresses what
// is written to it into another stream, the other inflates another stream's
// bytes as they are read. Unlike QXInflateBlock they need not know the size
// of what they carry in advance: a block whose length lies inside the
// compressed data (the raw bitmap block) is read field by field and its rows
// straight into the bitmap, without a whole inflated copy in between.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/stream.h"

// Compresses everything written into `dest` at its position. Finish ends the
// zlib stream; destroying an unfinished stream leaves it cut short.
class TQXZCompressionStream : public qx::TQXStream {
 public:
  // level: zlib's 0..9, or -1 for its default.
  explicit TQXZCompressionStream(qx::TQXStream& dest, int level = -1);
  ~TQXZCompressionStream() override;
  TQXZCompressionStream(const TQXZCompressionStream&) = delete;
  TQXZCompressionStream& operator=(const TQXZCompressionStream&) = delete;

  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* buf, size_t n) override;
  bool Seek(int64_t pos) override { return pos == Position(); }
  // Bytes taken in so far.
  int64_t Position() const override { return fIn; }
  int64_t Size() const override { return fIn; }
  // Flushes the rest and ends the stream; false when a write to dest failed.
  bool Finish();
  bool Failed() const { return fFailed; }
  // Compressed bytes given to dest so far.
  int64_t CompressedSize() const { return fOut; }

 private:
  bool Pump(int flush);
  struct TState;
  std::unique_ptr<TState> fZ;
  qx::TQXStream& fDest;
  int64_t fIn = 0;
  int64_t fOut = 0;
  bool fFailed = false;
  bool fFinished = false;
};

// Inflates the `length` bytes of `source` that start at its position. Read
// returns fewer bytes than asked at the end of the zlib stream, at the end
// of the input, or on corrupt data (Error says which); what it returned is
// what really was in the data. Size is not known in advance: it reports the
// bytes produced so far.
class TQXZDecompressionStream : public qx::TQXStream {
 public:
  TQXZDecompressionStream(qx::TQXStream& source, int64_t length);
  ~TQXZDecompressionStream() override;
  TQXZDecompressionStream(const TQXZDecompressionStream&) = delete;
  TQXZDecompressionStream& operator=(const TQXZDecompressionStream&) = delete;

  size_t Read(void* buf, size_t n) override;
  size_t Write(const void*, size_t) override { return 0; }
  // Forward only, by inflating and dropping what lies between.
  bool Seek(int64_t pos) override;
  int64_t Position() const override { return fOut; }
  int64_t Size() const override { return fOut; }
  // The zlib stream's end was reached.
  bool AtEnd() const { return fEnd; }
  // Why reading stopped short: empty, "the compressed data is corrupt" or
  // "the compressed data ends early".
  const std::string& Error() const { return fError; }
  // The most bytes `compressedBytes` of zlib data can inflate to (deflate
  // cannot do better than about 1032 : 1); bounds what a reader may
  // allocate for the data before reading it.
  static int64_t MaxInflatedSize(int64_t compressedBytes);

 private:
  bool Refill();
  struct TState;
  std::unique_ptr<TState> fZ;
  qx::TQXStream& fSource;
  int64_t fLeft;  // input bytes not yet taken from source
  int64_t fOut = 0;
  bool fEnd = false;
  std::string fError;
};
