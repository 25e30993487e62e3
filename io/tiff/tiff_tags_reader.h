// TQXTIFTagsReader: a read-only view of the tags of one TIFF directory (a page
// of a file or stream, or a sub-directory such as the Exif one), with values
// read on demand and every absent tag answering its default.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/stream.h"
#include "io/tiff/tiff_ifd.h"

class TQXTIFTagsReader {
 public:
  // Directory imageIndex of a file (kept open while the reader lives) or of a
  // stream (not owned; offsets relative to its position at the call).
  static std::unique_ptr<TQXTIFTagsReader> CreateFromFile(const std::string& fileName, int imageIndex);
  static std::unique_ptr<TQXTIFTagsReader> CreateFromStream(qx::TQXStream& stream, int imageIndex);
  // The sub-directory at the offset held by tag ifdTag of another reader, with
  // its stream and byte order; null when absent or unreadable.
  static std::unique_ptr<TQXTIFTagsReader> CreateFromIFD(const TQXTIFTagsReader& tagReader, uint16_t ifdTag);

  int64_t GetInteger(uint16_t tag) { return fIFD.ReadInteger(tag, 0, 0); }
  int64_t GetIntegerIndexed(uint16_t tag, uint64_t index) { return fIFD.ReadInteger(tag, index, 0); }
  double GetRational(uint16_t tag, double defaultValue) { return fIFD.ReadRational(tag, 0, defaultValue); }
  double GetRationalIndexed(uint16_t tag, uint64_t index, double defVal) { return fIFD.ReadRational(tag, index, defVal); }
  uint64_t GetIntegerArray(uint16_t tag, std::vector<int64_t>& ar) { return fIFD.ReadArrayIntegers(ar, tag); }
  std::string GetString(uint16_t tag) { return fIFD.ReadString(tag, true); }
  std::string GetMiniString(uint16_t tag) { return fIFD.ReadString(tag, true); }
  std::vector<uint8_t> GetRawData(uint16_t tag) { return fIFD.ReadRawDataAsArrayOfByte(tag); }
  uint64_t TagLength(uint16_t tag) const { return fIFD.GetDataLengthInBytes(fIFD.FindTAG(tag)); }
  bool TagExists(uint16_t tag) const { return fIFD.FindTAG(tag) >= 0; }
  int ImageCount() const { return fImageCount; }
  const qx::TQXTIFFIFDReader& IFD() const { return fIFD; }

 private:
  TQXTIFTagsReader() = default;
  bool Locate(qx::TQXStream& stream, int imageIndex);

  std::shared_ptr<qx::TQXFileStream> fFile;  // shared with readers of its sub-directories
  qx::TQXTIFFIFDReader fIFD;
  int fImageCount = 0;
};
