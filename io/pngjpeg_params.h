// The PNG and JPEG parameters of TIOParams, and the list of JPEG markers a
// load keeps and a save writes back.
//
// Kept as one value type, like the EXIF fields, so that "every PNG and JPEG
// field to its default" is a single assignment of a default-constructed
// object.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/pixel_types.h"

enum class TIOJPEGColorspace : uint8_t { ioJPEG_RGB, ioJPEG_GRAYLEV, ioJPEG_YCbCr, ioJPEG_CMYK, ioJPEG_YCbCrK };

enum class TIOPNGFilter : uint8_t {
  ioPNG_FILTER_NONE,
  ioPNG_FILTER_SUB,
  ioPNG_FILTER_PAETH,
  ioPNG_FILTER_UP,
  ioPNG_FILTER_AVG,
  ioPNG_FILTER_ALL,
};

enum class TIOJPEGDctMethod : uint8_t { ioJPEG_ISLOW, ioJPEG_IFAST, ioJPEG_FLOAT };

enum class TIOJPEGCromaSubsampling : uint8_t { ioJPEG_MEDIUM, ioJPEG_HIGH, ioJPEG_NONE };

enum class TIOJPEGScale : uint8_t {
  ioJPEG_AUTOCALC,
  ioJPEG_FULLSIZE,
  ioJPEG_HALF,
  ioJPEG_QUARTER,
  ioJPEG_EIGHTH,
};

// One APPn or COM marker: its code (0xE0..0xEF, 0xFE) and its payload (the
// bytes after the length field).
struct TIOMarker {
  uint8_t Type = 0;
  std::vector<uint8_t> Data;
};

// The APPn and COM markers of a JPEG file, in file order.
class TIOMarkerList {
 public:
  int Count() const { return static_cast<int>(fItems.size()); }
  const TIOMarker& operator[](int i) const { return fItems[static_cast<size_t>(i)]; }
  void AddMarker(uint8_t type, const uint8_t* data, size_t size) {
    fItems.push_back(TIOMarker{type, std::vector<uint8_t>(data, data + size)});
  }
  void DeleteMarker(int i) { fItems.erase(fItems.begin() + i); }
  // First marker of this type, -1 when none.
  int IndexOf(uint8_t type) const {
    for (size_t i = 0; i < fItems.size(); ++i)
      if (fItems[i].Type == type) return static_cast<int>(i);
    return -1;
  }
  // By code, keeping the file order of markers of the same code.
  void Sort() {
    std::stable_sort(fItems.begin(), fItems.end(),
                     [](const TIOMarker& a, const TIOMarker& b) { return a.Type < b.Type; });
  }
  void Clear() { fItems.clear(); }
  const std::vector<TIOMarker>& Items() const { return fItems; }

 private:
  std::vector<TIOMarker> fItems;
};

struct TIOPNGJPEGFields {
  // ---- PNG ----
  bool PNG_Interlaced = false;
  TRGB PNG_Background{0, 0, 0};
  TIOPNGFilter PNG_Filter = TIOPNGFilter::ioPNG_FILTER_NONE;
  int PNG_Compression = 5;  // zlib level 0..9
  // Text chunks: key and text at the same index (8-bit text).
  std::vector<std::string> PNG_TextKeys;
  std::vector<std::string> PNG_TextValues;

  // ---- JPEG ----
  TIOJPEGColorspace JPEG_ColorSpace = TIOJPEGColorspace::ioJPEG_YCbCr;
  TIOJPEGDctMethod JPEG_DCTMethod = TIOJPEGDctMethod::ioJPEG_ISLOW;
  TIOJPEGCromaSubsampling JPEG_CromaSubsampling = TIOJPEGCromaSubsampling::ioJPEG_HIGH;
  bool JPEG_OptimalHuffman = false;
  int JPEG_Smooth = 0;  // 0..100
  bool JPEG_Progressive = false;
  TIOJPEGScale JPEG_Scale = TIOJPEGScale::ioJPEG_FULLSIZE;
  int JPEG_Scale_Used = 1;  // denominator actually used: 1, 2, 4 or 8
  TIOMarkerList JPEG_MarkerList;
  int JPEG_WarningTot = 0;
  int JPEG_WarningCode = 0;
};
