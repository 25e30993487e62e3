// Byte streams (file and memory) with 64-bit positions, and little/big-endian
// field readers and writers over them.
//
// Every persisted value goes through TQXBinReader/TQXBinWriter field by field;
// no struct is ever copied to or from a stream. A reader fails cleanly: a short
// read sets a sticky failure flag and yields zeros, so parsers can read a whole
// record and check ok() once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace qx {

class TQXStream {
 public:
  virtual ~TQXStream() = default;
  // Reads up to n bytes; returns how many were read (0 at the end).
  virtual size_t Read(void* buf, size_t n) = 0;
  // Writes n bytes; returns how many were written (less means failure).
  virtual size_t Write(const void* buf, size_t n) = 0;
  // Absolute seek; positions past the end are allowed for writing streams.
  virtual bool Seek(int64_t pos) = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Size() const = 0;
  virtual bool SetSize(int64_t /*size*/) { return false; }
  virtual bool Flush() { return true; }
  // The system's error number of the last write that failed, 0 when none
  // failed or the stream has no such number.
  virtual int ErrorNumber() const { return 0; }

  bool ReadExact(void* buf, size_t n) { return Read(buf, n) == n; }
  bool WriteExact(const void* buf, size_t n) { return Write(buf, n) == n; }
  int64_t Remaining() const {
    int64_t r = Size() - Position();
    return r > 0 ? r : 0;
  }
  bool Skip(int64_t n) { return Seek(Position() + n); }
};

// A growable in-memory stream, or a read-only view of bytes owned elsewhere.
class TQXMemoryStream : public TQXStream {
 public:
  TQXMemoryStream() = default;
  explicit TQXMemoryStream(std::vector<uint8_t> bytes) : fData(std::move(bytes)) {}
  // Read-only view; the bytes must outlive the stream.
  TQXMemoryStream(const void* data, size_t size)
      : fView(static_cast<const uint8_t*>(data)), fViewSize(size) {}

  size_t Read(void* buf, size_t n) override;
  size_t Write(const void* buf, size_t n) override;
  bool Seek(int64_t pos) override;
  int64_t Position() const override { return fPos; }
  int64_t Size() const override;
  bool SetSize(int64_t size) override;

  const uint8_t* Data() const { return fView ? fView : fData.data(); }
  // The owned bytes (empty for a view).
  const std::vector<uint8_t>& Bytes() const { return fData; }
  std::vector<uint8_t> TakeBytes() { fPos = 0; return std::move(fData); }
  bool IsView() const { return fView != nullptr; }

 private:
  std::vector<uint8_t> fData;
  const uint8_t* fView = nullptr;
  size_t fViewSize = 0;
  int64_t fPos = 0;
};

enum class TQXFileMode { Read, Create, ReadWrite };

// A file stream with a small internal buffer, so field-by-field parsing does
// not cost a system call per field.
class TQXFileStream : public TQXStream {
 public:
  TQXFileStream() = default;
  ~TQXFileStream() override;
  TQXFileStream(const TQXFileStream&) = delete;
  TQXFileStream& operator=(const TQXFileStream&) = delete;

  bool Open(const std::string& path, TQXFileMode mode);
  // Adopts an open file descriptor (closed by the stream).
  bool Adopt(int fd, TQXFileMode mode);
  bool IsOpen() const { return fFd >= 0; }
  bool Close();  // flushes; false when a buffered write failed

  size_t Read(void* buf, size_t n) override;
  size_t Write(const void* buf, size_t n) override;
  bool Seek(int64_t pos) override;
  int64_t Position() const override { return fPos; }
  int64_t Size() const override;
  bool SetSize(int64_t size) override;
  bool Flush() override;
  // Flushes and asks the system to put the bytes on disk.
  bool Sync();
  bool Failed() const { return fFailed; }
  int ErrorNumber() const override { return fErrno; }
  int Handle() const { return fFd; }

 private:
  bool FlushWrite();
  int fFd = -1;
  TQXFileMode fMode = TQXFileMode::Read;
  int64_t fPos = 0;  // logical position
  // Read buffer: bytes [fBufStart, fBufStart + fBufLen) of the file.
  std::vector<uint8_t> fBuf;
  int64_t fBufStart = 0;
  size_t fBufLen = 0;
  bool fBufIsWrite = false;  // buffer holds pending writes starting at fBufStart
  bool fFailed = false;
  int fErrno = 0;
};

// Reads fixed-size fields in one byte order with a sticky failure flag.
class TQXBinReader {
 public:
  explicit TQXBinReader(TQXStream& s, bool bigEndian = false) : fS(s), fBig(bigEndian) {}

  bool ok() const { return fOk; }
  void Fail() { fOk = false; }
  void SetBigEndian(bool b) { fBig = b; }
  bool BigEndian() const { return fBig; }
  TQXStream& Stream() { return fS; }

  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  int8_t I8() { return static_cast<int8_t>(U8()); }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(U64()); }
  float F32();
  double F64();
  bool Bool() { return U8() != 0; }  // any non-zero byte is true
  // Reads exactly n bytes or fails (without allocating more than is there).
  bool Bytes(void* dst, size_t n);
  std::vector<uint8_t> Bytes(uint64_t n);
  bool Skip(uint64_t n);

 private:
  bool Raw(void* dst, size_t n);
  TQXStream& fS;
  bool fBig;
  bool fOk = true;
};

class TQXBinWriter {
 public:
  explicit TQXBinWriter(TQXStream& s, bool bigEndian = false) : fS(s), fBig(bigEndian) {}
  bool ok() const { return fOk; }
  TQXStream& Stream() { return fS; }

  void U8(uint8_t v);
  void U16(uint16_t v);
  void U32(uint32_t v);
  void U64(uint64_t v);
  void I8(int8_t v) { U8(static_cast<uint8_t>(v)); }
  void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
  void F32(float v);
  void F64(double v);
  void Bool(bool v) { U8(v ? 1 : 0); }
  void Bytes(const void* src, size_t n);
  void Zeros(size_t n);

 private:
  TQXStream& fS;
  bool fBig;
  bool fOk = true;
};

// Byte-order helpers for buffers already in memory.
inline uint16_t LoadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t LoadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LoadBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void StoreLE16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

// Whole-file helpers.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes);
bool FileExists(const std::string& path);

// Rewrites a file safely: bytes go to a temporary file in the target's
// folder; Commit() flushes it to disk and renames it over the target.
// Destroyed without Commit() (a failure), it removes the temporary file and
// the original is untouched.
//
// - A symbolic link is followed (through every link of a chain): the file
//   it points to is rewritten and the link stays a link.
// - A file with several hard links is replaced for the name given only: the
//   other names keep the old content. Rewriting it in place would keep the
//   links but could leave every name half written when the save stops; a
//   save never risks that.
// - Nothing is left behind by a save that is stopped. On Linux the
//   temporary file has no name until it is complete (O_TMPFILE), so even
//   SIGKILL leaves nothing; where the folder's file system cannot make one,
//   a named ".NAME.XXXXXX.tmp" is used, and SIGTERM, SIGINT and SIGHUP
//   remove it before the process ends as it would have.
class TQXAtomicFileWriter {
 public:
  explicit TQXAtomicFileWriter(std::string targetPath);
  ~TQXAtomicFileWriter();
  TQXAtomicFileWriter(const TQXAtomicFileWriter&) = delete;
  TQXAtomicFileWriter& operator=(const TQXAtomicFileWriter&) = delete;

  bool IsOpen() const { return fStream.IsOpen(); }
  TQXFileStream& Stream() { return fStream; }
  // The file that Commit replaces: the target with symbolic links followed.
  const std::string& FinalPath() const { return fFinal; }
  // Where the bytes go until Commit; empty while the temporary file has no
  // name.
  const std::string& TempPath() const { return fTempPath; }
  // Keeps the permissions of an existing target. Returns false (and discards
  // the temporary file) when any write, the flush or the rename failed.
  bool Commit();
  void Abandon();

  // Tests: whether writers made from now on may use unnamed temporary files
  // (on by default); off, every writer takes the named fallback.
  static void SetUnnamedTemporaries(bool allowed);

 private:
  bool OpenUnnamed(const std::string& dir);
  bool OpenNamed(const std::string& dir, const std::string& base);
  bool LinkUnnamed(const std::string& dir, const std::string& base);
  void Forget();

  std::string fTarget;
  std::string fFinal;
  std::string fTempPath;
  TQXFileStream fStream;
  int fSlot = -1;  // the signal handler's entry for fTempPath
  bool fDone = false;
};

// `path` with every symbolic link of its last component followed (relative
// links count from the link's folder); the path itself when it is not a
// link or does not exist. A loop of links gives the path where it was
// detected.
std::string QXFollowSymlinks(const std::string& path);

// Creates a new, empty temporary file atomically (no name guessing):
// dir/prefixXXXXXX + suffix. Returns the open descriptor, or -1.
int CreateTempFile(const std::string& dir, const std::string& prefix, const std::string& suffix,
                   std::string& pathOut);
std::string SystemTempDir();

}  // namespace qx
