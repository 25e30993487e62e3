/*
 * Implements the byte streams and the binary reader and writer built on them. A memory stream
 * either owns a growable vector or reads a fixed view. A file stream keeps a logical position and
 * one 64 KiB buffer that serves as either a read cache or a write-back run, never both at once.
 * Every file transfer uses pread or pwrite at that position, so seeking only changes a number. The
 * reader and writer keep a sticky success flag and a byte order, so a caller can make a run of
 * calls and check the outcome once.
 */
#include "stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qx {

// ---------------------------------------------------------------- memory

size_t TQXMemoryStream::Read(void* buf, size_t n) {
  int64_t size = Size();
  // A position at or past the end reads nothing; otherwise the count is clamped to what remains.
  if (fPos >= size || n == 0) return 0;
  size_t avail = static_cast<size_t>(size - fPos);
  size_t k = std::min(n, avail);
  std::memcpy(buf, Data() + fPos, k);
  fPos += static_cast<int64_t>(k);
  return k;
}

size_t TQXMemoryStream::Write(const void* buf, size_t n) {
  // A view is read-only, so writes to it report zero bytes.
  if (fView || n == 0) return 0;
  uint64_t end = static_cast<uint64_t>(fPos) + n;
  if (end > fData.max_size()) return 0;
  // Writing after a Seek past the end first zero-fills the gap through resize; capacity at least
  // doubles, so repeated appends stay amortised.
  if (end > fData.size()) {
    if (end > fData.capacity()) fData.reserve(std::max<size_t>(end, fData.capacity() * 2));
    fData.resize(end);
  }
  std::memcpy(fData.data() + fPos, buf, n);
  fPos = static_cast<int64_t>(end);
  return n;
}

// Positions beyond the end are allowed; Read then returns 0 and Write extends the data.
bool TQXMemoryStream::Seek(int64_t pos) {
  if (pos < 0) return false;
  fPos = pos;
  return true;
}

int64_t TQXMemoryStream::Size() const {
  return fView ? static_cast<int64_t>(fViewSize) : static_cast<int64_t>(fData.size());
}

bool TQXMemoryStream::SetSize(int64_t size) {
  if (fView || size < 0) return false;
  fData.resize(static_cast<size_t>(size));
  return true;
}

// ---------------------------------------------------------------- file

namespace {
constexpr size_t kFileBuf = 64 * 1024;
}

TQXFileStream::~TQXFileStream() { Close(); }

bool TQXFileStream::Open(const std::string& path, TQXFileMode mode) {
  Close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case TQXFileMode::Read: flags |= O_RDONLY; break;
    case TQXFileMode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case TQXFileMode::ReadWrite: flags |= O_RDWR; break;
  }
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return false;
  if (mode == TQXFileMode::Read) {
    struct stat st;
    const bool statOk = fstat(fd, &st) == 0;
    // Read mode refuses directories with EISDIR; errno is saved before close, because close may
    // overwrite it.
    if (!statOk || S_ISDIR(st.st_mode)) {
      const int e = statOk ? EISDIR : errno;
      ::close(fd);
      errno = e;  // the caller may tell the user why
      return false;
    }
  }
  return Adopt(fd, mode);
}

// Takes ownership of fd, which Close will later close, and resets all buffer and error state.
bool TQXFileStream::Adopt(int fd, TQXFileMode mode) {
  Close();
  fFd = fd;
  fMode = mode;
  fPos = 0;
  fBufStart = 0;
  fBufLen = 0;
  fBufIsWrite = false;
  fFailed = false;
  fErrno = 0;
  fBuf.resize(kFileBuf);
  return true;
}

bool TQXFileStream::Close() {
  if (fFd < 0) return true;
  // Pending writes are flushed and any earlier write failure is reported, but the descriptor is
  // closed either way.
  bool ok = FlushWrite() && !fFailed;
  ::close(fFd);
  fFd = -1;
  fBuf.clear();
  fBuf.shrink_to_fit();
  return ok;
}

bool TQXFileStream::FlushWrite() {
  if (!fBufIsWrite) return true;
  size_t done = 0;
  while (done < fBufLen) {
    // Writes the run at the file offset where it began, retrying on EINTR and resuming after
    // partial writes.
    ssize_t w = ::pwrite(fFd, fBuf.data() + done, fBufLen - done, fBufStart + static_cast<int64_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      fFailed = true;
      fErrno = w < 0 ? errno : ENOSPC;  // a regular file takes nothing only when full
      break;
    }
    done += static_cast<size_t>(w);
  }
  // The buffer is emptied even after a failure, and fFailed stays set, so later Writes return 0.
  fBufIsWrite = false;
  fBufLen = 0;
  return !fFailed;
}

size_t TQXFileStream::Read(void* buf, size_t n) {
  if (fFd < 0 || n == 0) return 0;
  // Pending writes go to disk first, so the read sees them.
  if (fBufIsWrite && !FlushWrite()) return 0;
  uint8_t* out = static_cast<uint8_t*>(buf);
  size_t total = 0;
  while (total < n) {
    // Serve from the read buffer when the position lies inside it.
    if (fBufLen > 0 && fPos >= fBufStart && fPos < fBufStart + static_cast<int64_t>(fBufLen)) {
      size_t off = static_cast<size_t>(fPos - fBufStart);
      size_t k = std::min(n - total, fBufLen - off);
      std::memcpy(out + total, fBuf.data() + off, k);
      total += k;
      fPos += static_cast<int64_t>(k);
      continue;
    }
    size_t want = n - total;
    if (want >= kFileBuf) {
      // Large reads go straight to the caller's memory.
      ssize_t r = ::pread(fFd, out + total, want, fPos);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      total += static_cast<size_t>(r);
      fPos += r;
      continue;
    }
    ssize_t r = ::pread(fFd, fBuf.data(), kFileBuf, fPos);
    if (r < 0 && errno == EINTR) continue;
    // End of file or an error ends the loop with a short count.
    if (r <= 0) { fBufLen = 0; break; }
    fBufStart = fPos;
    fBufLen = static_cast<size_t>(r);
  }
  return total;
}

size_t TQXFileStream::Write(const void* buf, size_t n) {
  if (fFd < 0 || n == 0 || fMode == TQXFileMode::Read || fFailed) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(buf);
  if (!fBufIsWrite) {
    // Entering write mode drops the read cache, because the coming writes could make it stale.
    fBufLen = 0;  // drop read cache
    fBufIsWrite = true;
    fBufStart = fPos;
  } else if (fPos != fBufStart + static_cast<int64_t>(fBufLen)) {
    if (!FlushWrite()) return 0;
    fBufIsWrite = true;
    fBufStart = fPos;
  }
  size_t total = 0;
  while (total < n) {
    if (fBufLen == kFileBuf) {
      // A failed flush reports only the bytes accepted so far.
      if (!FlushWrite()) return total;
      fBufIsWrite = true;
      fBufStart = fPos;
    }
    size_t k = std::min(n - total, kFileBuf - fBufLen);
    std::memcpy(fBuf.data() + fBufLen, in + total, k);
    fBufLen += k;
    total += k;
    fPos += static_cast<int64_t>(k);
  }
  return total;
}

bool TQXFileStream::Seek(int64_t pos) {
  if (pos < 0 || fFd < 0) return false;
  fPos = pos;
  return true;
}

int64_t TQXFileStream::Size() const {
  if (fFd < 0) return 0;
  struct stat st;
  int64_t onDisk = fstat(fFd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  // Unflushed bytes past the current end of the file count toward the size.
  if (fBufIsWrite) onDisk = std::max(onDisk, fBufStart + static_cast<int64_t>(fBufLen));
  return onDisk;
}

bool TQXFileStream::SetSize(int64_t size) {
  if (fFd < 0 || size < 0 || fMode == TQXFileMode::Read) return false;
  if (!FlushWrite()) return false;
  // The read cache is dropped, because it may hold bytes the truncation removes.
  fBufLen = 0;
  return ::ftruncate(fFd, size) == 0;
}

bool TQXFileStream::Flush() {
  if (fFd < 0) return false;
  return FlushWrite();
}

bool TQXFileStream::Sync() {
  if (!Flush()) return false;
  // Flushes into the kernel first, then asks it to commit the data to the device.
  return ::fsync(fFd) == 0;
}

// ---------------------------------------------------------------- reader

bool TQXBinReader::Raw(void* dst, size_t n) {
  // Failure is sticky, and the destination is zeroed so that numeric readers return 0 after any
  // short read.
  if (!fOk) {
    std::memset(dst, 0, n);
    return false;
  }
  if (fS.Read(dst, n) != n) {
    fOk = false;
    std::memset(dst, 0, n);
    return false;
  }
  return true;
}

uint8_t TQXBinReader::U8() {
  uint8_t b = 0;
  Raw(&b, 1);
  return b;
}

uint16_t TQXBinReader::U16() {
  uint8_t b[2];
  Raw(b, 2);
  return fBig ? LoadBE16(b) : LoadLE16(b);
}

uint32_t TQXBinReader::U32() {
  uint8_t b[4];
  Raw(b, 4);
  return fBig ? LoadBE32(b) : LoadLE32(b);
}

uint64_t TQXBinReader::U64() {
  uint8_t b[8];
  Raw(b, 8);
  uint64_t lo, hi;
  if (fBig) { hi = LoadBE32(b); lo = LoadBE32(b + 4); }
  else { lo = LoadLE32(b); hi = LoadLE32(b + 4); }
  // The two halves are read in stream order and then joined, so byte order is handled by the
  // 32-bit loaders.
  return (hi << 32) | lo;
}

float TQXBinReader::F32() {
  uint32_t u = U32();
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

double TQXBinReader::F64() {
  uint64_t u = U64();
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

bool TQXBinReader::Bytes(void* dst, size_t n) { return Raw(dst, n); }

std::vector<uint8_t> TQXBinReader::Bytes(uint64_t n) {
  std::vector<uint8_t> v;
  if (!fOk) return v;
  // Checking the remaining length before resize stops a damaged length field from allocating a
  // huge vector.
  if (n > static_cast<uint64_t>(fS.Remaining())) {
    fOk = false;
    return v;
  }
  v.resize(static_cast<size_t>(n));
  if (n) Raw(v.data(), v.size());
  if (!fOk) v.clear();
  return v;
}

bool TQXBinReader::Skip(uint64_t n) {
  if (!fOk) return false;
  // Skipping past the end fails and clears fOk rather than leaving the position beyond the data.
  if (n > static_cast<uint64_t>(fS.Remaining()) || !fS.Skip(static_cast<int64_t>(n))) {
    fOk = false;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- writer

void TQXBinWriter::Bytes(const void* src, size_t n) {
  if (!fOk || n == 0) return;
  if (fS.Write(src, n) != n) fOk = false;
}

void TQXBinWriter::Zeros(size_t n) {
  static const uint8_t z[256] = {};
  // Writes zeros from a 256-byte block in chunks and stops at the first failed write.
  while (n > 0 && fOk) {
    size_t k = std::min(n, sizeof z);
    Bytes(z, k);
    n -= k;
  }
}

void TQXBinWriter::U8(uint8_t v) { Bytes(&v, 1); }

void TQXBinWriter::U16(uint16_t v) {
  uint8_t b[2];
  if (fBig) { b[0] = uint8_t(v >> 8); b[1] = uint8_t(v); }
  else StoreLE16(b, v);
  Bytes(b, 2);
}

void TQXBinWriter::U32(uint32_t v) {
  uint8_t b[4];
  if (fBig) { b[0] = uint8_t(v >> 24); b[1] = uint8_t(v >> 16); b[2] = uint8_t(v >> 8); b[3] = uint8_t(v); }
  else StoreLE32(b, v);
  Bytes(b, 4);
}

void TQXBinWriter::U64(uint64_t v) {
  // Big-endian output puts the high half first; little-endian output puts the low half first.
  if (fBig) { U32(uint32_t(v >> 32)); U32(uint32_t(v)); }
  else { U32(uint32_t(v)); U32(uint32_t(v >> 32)); }
}

void TQXBinWriter::F32(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  U32(u);
}

void TQXBinWriter::F64(double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  U64(u);
}

// ---------------------------------------------------------------- files

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes) {
  TQXFileStream f;
  if (!f.Open(path, TQXFileMode::Read)) return false;
  int64_t size = f.Size();
  // Files larger than maxBytes are refused; an empty file succeeds with an empty out.
  if (size < 0 || static_cast<uint64_t>(size) > maxBytes) return false;
  out.resize(static_cast<size_t>(size));
  return size == 0 || f.ReadExact(out.data(), out.size());
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string SystemTempDir() {
  const char* t = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  if (t && *t) return t;
  return "/tmp";
}

int CreateTempFile(const std::string& dir, const std::string& prefix, const std::string& suffix,
                   std::string& pathOut) {
  std::string tmpl = dir;
  if (!tmpl.empty() && tmpl.back() != '/') tmpl += '/';
  tmpl += prefix + "XXXXXX" + suffix;
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // Example: dir "/tmp", prefix "qx", suffix ".bmp" gives template /tmp/qxXXXXXX.bmp; the suffix
  // length tells mkstemps where the six X's end.
  int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // pathOut is set only on success; the caller owns both the returned descriptor and the file.
  pathOut.assign(buf.data());
  return fd;
}

}  // namespace qx
