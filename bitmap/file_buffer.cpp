#include "bitmap/file_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/global_settings.h"
#include "core/stream.h"

TQXFileBuffer::~TQXFileBuffer() { Release(); }

void TQXFileBuffer::Release() {
  if (fData) ::munmap(fData, static_cast<size_t>(fSize));
  if (!fPath.empty()) ::unlink(fPath.c_str());
  fData = nullptr;
  fSize = 0;
  fPath.clear();
}

bool TQXFileBuffer::Create(int64_t size, const std::string& dir) {
  Release();
  if (size <= 0) return false;
  std::string folder = dir;
  if (folder.empty()) folder = QXGlobalSettings().DefTempPath;
  if (folder.empty()) folder = qx::SystemTempDir();
  std::string path;
  int fd = qx::CreateTempFile(folder, "IMG-", ".tmp", path);
  if (fd < 0) return false;
  // Reserve every block now: with a sparse file a full disk would only show
  // as a SIGBUS on some later write through the mapping.
  if (::posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);  // the mapping keeps the file open
  if (p == MAP_FAILED) {
    ::unlink(path.c_str());
    return false;
  }
  fData = static_cast<uint8_t*>(p);
  fSize = size;
  fPath = std::move(path);
  return true;
}
