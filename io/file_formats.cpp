/*
 * Holds the process-wide format list and the two lookups over it. BuiltIn builds the entries once;
 * only TIFF, JPEG, BMP and PNG get functions (BMP has no writer), and every built-in entry is
 * marked internal. QXFileFormats creates the list on its first call through a function-local
 * static, so that first initialisation is thread-safe. Both lookups walk the list in order and
 * return the first match, so a later entry with a code or extension that is already present is
 * never found by them.
 */
#include "io/file_formats.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "io/bmp/format_bmp.h"
#include "io/jpeg/format_jpeg.h"
#include "io/png/format_png.h"
#include "io/tiff/format_tiff.h"

namespace {

// Lookups walk the entries in this order, which is not sorted by code (4 follows 3, and 21 follows
// 5); the first match depends on this order.
std::deque<TQXFileFormatInfo> BuiltIn() {
  // Formats without functions keep their codes and names only.
  auto only = [](int code, const char* name, const char* ext, const char* suit) {
    return TQXFileFormatInfo{code, name, ext, suit, true, 0, nullptr, nullptr, nullptr};
  };
  return {
      {ioTIFF, "TIFF Image", "TIF;TIFF;FAX;G3N;G3F;XIF", "tiff", true, 0, &QXReadTIFFFormat,
       &QXWriteTIFFFormat, &QXTryTIFFFormat},
      only(ioGIF, "GIF Image", "GIF", "gif"),
      {ioJPEG, "JPEG Image", "JPG;JPEG;JPE;JIF", "jpeg", true, 0, &QXReadJPEGFormat, &QXWriteJPEGFormat,
       &QXTryJPEGFormat},
      only(4, "PaintBrush", "PCX", "pcx"),
      {ioBMP, "Windows Bitmap", "BMP;DIB;RLE", "bmp", true, 0, &QXReadBMPFormat, nullptr, &QXTryBMPFormat},
      only(21, "Raw Bitmap", "", ""),
      only(6, "Windows Icon", "ICO", "ico"),
      only(7, "Windows Cursor", "CUR", "cur"),
      {ioPNG, "Portable Network Graphics", "PNG", "png", true, 0, &QXReadPNGFormat, &QXWritePNGFormat,
       &QXTryPNGFormat},
      only(28, "DICOM Medical Image", "DCM;DIC;DICOM;V2", "dicom"),
      only(9, "Windows Metafile", "WMF", "wmf"),
      only(10, "Enhanced Windows Metafile", "EMF", "emf"),
      only(11, "Targa Image", "TGA;TARGA;VDA;ICB;VST;PIX", "targa"),
      only(12, "Portable Pixmap, Graymap, Bitmap", "PXM;PPM;PGM;PBM", "pxm"),
      only(16, "Wireless Bitmap", "WBMP", "wbmp"),
      only(13, "JPEG2000", "JP2", "jp2"),
      only(14, "JPEG2000 Code Stream", "J2K;JPC;J2C", "j2k"),
      only(17, "PostScript", "PS;EPS", "eps"),
      only(18, "Adobe PDF", "PDF", "pdf"),
      only(19, "Multipage PCX", "DCX", "dcx"),
      only(20, "Camera Raw Image",
           "CRW;CR2;DNG;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2;ARW;RW2;NRW;3FR;KDC;MEF;MOS;ERF;RWL;SRW;IIQ",
           "raw"),
      only(24, "Photoshop PSD", "PSD;PSB", "psd"),
      only(ioQXV, "Vectorial Objects", "QXV", "qxv"),
      only(ioALL, "Layers and Objects", "ALL", "all"),
      only(26, "Quorvex Layers", "QXN;QUORVEX;LYR", "qxn"),
      only(29, "Microsoft HD Photo", "WDP;HDP;JXR", "wdp"),
      only(31, "Scalable Vector Graphics", "SVG", "svg"),
      only(32, "DirectDraw Surface", "DDS", "dds"),
      only(33, "High Efficiency Image File", "HEIC;HEIF;HEICS;AVCS;HEIFS", "heif"),
      only(34, "WebP", "WEBP", "webp"),
      only(99, "Other Windows Images", "", "wic"),
  };
}

// Each char goes through unsigned char because std::toupper on a negative char is undefined; bytes
// outside ASCII follow the current C locale.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The deque is built on the first call only; push_back on a deque never moves existing elements,
// so pointers returned by QXFindFileFormat stay valid.
std::deque<TQXFileFormatInfo>& QXFileFormats() {
  static std::deque<TQXFileFormatInfo> list = BuiltIn();
  return list;
}

TQXFileFormatInfo* QXFindFileFormat(int fileType) {
  for (auto& f : QXFileFormats())
    if (f.FileType == fileType) return &f;
  return nullptr;
}

// Example: "photo.Tif" gives extension "TIF", which matches the first segment of the TIFF entry,
// so the result is ioTIFF (1).
int QXFileTypeFromExtension(const std::string& fileName) {
  const size_t dot = fileName.find_last_of('.');
  const size_t slash = fileName.find_last_of("/\\");
  // A dot that comes before the last slash belongs to a directory name, so "a.b/c" has no
  // extension and gives 0.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
  const std::string ext = Upper(fileName.substr(dot + 1));
  // A name ending in a dot has an empty extension and gives 0 here.
  if (ext.empty()) return 0;
  for (const auto& f : QXFileFormats()) {
    size_t start = 0;
    // Walks the ';'-separated segments. For "TIF;TIFF" the segments are [0,3) and [4,8), and after
    // the last one start becomes size+1, which ends the loop. The compare checks whole-segment
    // equality, so "TIF" does not match inside "TIFF", and the empty list of an entry such as Raw
    // Bitmap gives one empty segment that end > start skips.
    while (start <= f.Extensions.size()) {
      size_t end = f.Extensions.find(';', start);
      if (end == std::string::npos) end = f.Extensions.size();
      if (end > start && f.Extensions.compare(start, end - start, ext) == 0) return f.FileType;
      start = end + 1;
    }
  }
  return 0;
}
