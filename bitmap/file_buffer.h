// The temporary file behind a qxFile bitmap: created atomically, given its
// whole size up front (so a full disk fails here, not at a later write), and
// mapped as one block so row addresses stay valid for the image's life.
#pragma once

#include <cstdint>
#include <string>

class TQXFileBuffer {
 public:
  TQXFileBuffer() = default;
  ~TQXFileBuffer();
  TQXFileBuffer(const TQXFileBuffer&) = delete;
  TQXFileBuffer& operator=(const TQXFileBuffer&) = delete;

  // Creates dir/IMG-XXXXXX.tmp of `size` bytes and maps it. dir empty: the
  // process-wide temporary path, else the system's temporary folder.
  bool Create(int64_t size, const std::string& dir = std::string());
  uint8_t* Data() const { return fData; }
  int64_t Size() const { return fSize; }
  const std::string& Path() const { return fPath; }

 private:
  void Release();
  uint8_t* fData = nullptr;
  int64_t fSize = 0;
  std::string fPath;
};
