// TIOParams: the parameter object of every load and save.
//
// Loads fill it with what the file says (size, sample layout, compression,
// resolution, page count, metadata) and saves read it to decide how to write,
// so the settings of an opened file carry over into the next save. One
// instance belongs to each TQuorvexIO; a TQXBitmap may own one as well.
//
// Fields whose setting has no side effect are plain public members named as
// the properties. Those whose setting changes other fields too (page index,
// page count, resolution, orientation, thumbnail and orientation switches)
// sit behind a getter/setter pair.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/global_settings.h"
#include "io/exif_fields.h"
#include "io/metadata_holders.h"
#include "io/pngjpeg_params.h"
#include "bitmap/bitmap.h"

class TQuorvexIO;

enum class TIOTIFFCompression : uint8_t {
  ioTIFF_UNCOMPRESSED,
  ioTIFF_CCITT1D,
  ioTIFF_G3FAX1D,
  ioTIFF_G3FAX2D,
  ioTIFF_G4FAX,
  ioTIFF_LZW,
  ioTIFF_OLDJPEG,
  ioTIFF_JPEG,
  ioTIFF_PACKBITS,
  ioTIFF_ZIP,
  ioTIFF_DEFLATE,
  ioTIFF_UNKNOWN,
};

enum class TIOTIFFPhotometInterpret : uint8_t {
  ioTIFF_WHITEISZERO,
  ioTIFF_BLACKISZERO,
  ioTIFF_RGB,
  ioTIFF_RGBPALETTE,
  ioTIFF_TRANSPMASK,
  ioTIFF_CMYK,
  ioTIFF_YCBCR,
  ioTIFF_CIELAB,
};

enum class TIOByteOrder : uint8_t { ioBigEndian, ioLittleEndian };

// A palette entry as the bitmap stores it: blue, green, red.
struct TIOColorMapEntry {
  uint8_t b = 0, g = 0, r = 0;
};

// Bits of ResetInfo; 0 means all of them.
enum : uint32_t {
  ioriAnnotations = 1,
  ioriDICOMTags = 2,
  ioriEXIF = 4,
  ioriICC = 8,
  ioriIPTC = 16,
  ioriJPEGMarkers = 32,
  ioriXMP = 64,
  ioriTextComments = 128,
};

class TIOParams : public TIOEXIFFields, public TIOPNGJPEGFields, public TQXBitmapParams {
 public:
  // Stand-alone parameters (no owner): DPI from the global defaults.
  TIOParams();
  // Parameters of an I/O object: DPI from the global defaults.
  explicit TIOParams(TQuorvexIO* owner);
  // Parameters of a bitmap: the size is the bitmap's and the DPI is left as
  // SetDefaultParams finds it.
  explicit TIOParams(TQXBitmap* owner);
  ~TIOParams() override;

  // Copies every parameter and holder; the owner stays this object's own.
  TIOParams(const TIOParams& other) = delete;
  TIOParams& operator=(const TIOParams& other) = delete;
  void Assign(const TIOParams& other);
  // A bitmap's parameters copied with the bitmap (another TIOParams only).
  void AssignFrom(const TQXBitmapParams& source) override;

  TQuorvexIO* AttachedIO() const { return fIOOwner; }
  TQXBitmap* AttachedBitmap() const { return fBitmapOwner; }

  // Every field of every format to its default, holders and profiles freed.
  void SetDefaultParams();
  // Drops metadata of a previous load; items is a set of iori* bits, 0 = all.
  void ResetInfo(uint32_t items);
  void FreeColorMap();
  // Normalises the four GPS coordinates to degrees, minutes and seconds with
  // a reference letter that carries the sign.
  void AdjustGPSCoordinates();

  // ---- general ----
  int BitsPerSample = 8;
  std::string FileName;  // UTF-8 path of the last load or save
  int SamplesPerPixel = 3;
  int Width = 0;
  int Height = 0;
  int FileType = 0;  // format code of the last load or save (1 = TIFF)
  bool GetMetaData = true;
  bool IsResource = false;
  int OriginalWidth = 0;
  int OriginalHeight = 0;
  bool NativePixelFormat = false;
  std::vector<TIOColorMapEntry> ColorMap;  // palette of the last loaded page
  int ColorMapCount() const { return static_cast<int>(ColorMap.size()); }

  int ImageIndex() const { return fImageIndex; }
  void SetImageIndex(int v);  // also every format's page index
  int ImageCount() const { return fImageCount; }
  void SetImageCount(int v);  // also every format's page count
  bool GetThumbnail() const { return fGetThumbnail; }
  void SetGetThumbnail(bool v);
  bool EnableAdjustOrientation() const { return fEnableAdjustOrientation; }
  void SetEnableAdjustOrientation(bool v);

  int DpiX() const { return fDpiX; }
  int DpiY() const { return fDpiY; }
  // Also set EXIF_XResolution/EXIF_YResolution and tell the owner's view.
  void SetDpiX(int v);
  void SetDpiY(int v);
  void SetDpi(int v);

  double EXIF_XResolution() const { return fEXIF_XResolution; }
  double EXIF_YResolution() const { return fEXIF_YResolution; }
  // DpiX := trunc(x) with its effects, then the exact value.
  void SetEXIF_XResolution(double x);
  void SetEXIF_YResolution(double y);
  int EXIF_Orientation() const { return fOrientation; }
  void SetEXIF_Orientation(int v) { fOrientation = v; }

  // ---- TIFF ----
  TIOTIFFCompression TIFF_Compression = TIOTIFFCompression::ioTIFF_UNCOMPRESSED;
  int TIFF_ImageIndex = 0;  // page to load; insert position of insert/replace
  int TIFF_SubIndex = -1;   // SubIFD element to load instead of the page, -1 none
  int TIFF_NewSubfileType = 0;
  TIOTIFFPhotometInterpret TIFF_PhotometInterpret = TIOTIFFPhotometInterpret::ioTIFF_RGB;
  int TIFF_PlanarConf = 1;
  int TIFF_XPos = 0;
  int TIFF_YPos = 0;
  int TIFF_GetTile = -1;  // only this tile, -1 for the whole page
  std::string TIFF_DocumentName;
  std::string TIFF_ImageDescription;
  std::string TIFF_PageName;
  int TIFF_PageNumber = -1;
  int TIFF_PageCount = -1;
  TTIFFLZWDecompFunc TIFF_LZWDecompFunc = nullptr;
  TTIFFLZWCompFunc TIFF_LZWCompFunc = nullptr;
  bool TIFF_EnableAdjustOrientation = false;
  int TIFF_JPEGQuality = 80;
  TIOJPEGColorspace TIFF_JPEGColorSpace = TIOJPEGColorspace::ioJPEG_YCbCr;
  int TIFF_ZIPCompression = 1;  // 0 fastest, 1 default, 2 maximum
  int TIFF_StripCount = 0;      // 0 = automatic
  int TIFF_ImageCount = 0;
  int TIFF_FillOrder = 1;
  TIOByteOrder TIFF_ByteOrder = TIOByteOrder::ioLittleEndian;
  std::vector<uint8_t> TIFF_PhotoshopImageResources;
  std::vector<uint8_t> TIFF_PhotoshopImageSourceData;
  bool TIFF_BigTIFF = false;

  int TIFF_Orientation() const { return fOrientation; }
  void SetTIFF_Orientation(int v) { fOrientation = v; }

  // ---- layers files (what the last layers stream loaded said) ----
  int QXN_Compression = -1;       // the stream header's image compression
  std::u16string QXN_Description;
  int QXN_LayerCount = 0;
  int QXN_Version = 0;

  // ---- JPEG (the flags the shared setters reach) ----
  bool JPEG_EnableAdjustOrientation = false;
  bool JPEG_GetExifThumbnail = false;
  int JPEG_Quality = 80;

  // ---- metadata holders ----
  TQXImagingAnnot& ImagingAnnot();  // created on first use
  bool HasImagingAnnot() const { return fImagingAnnot != nullptr; }
  TQXQuorvexAnnot QuorvexAnnot;
  TQXICC& InputICCProfile();  // created on first use
  bool HasInputICCProfile() const { return fInputICC != nullptr; }
  std::vector<uint8_t> IPTC_Data;  // the IPTC block as stored
  std::string XMP_Info;            // the XMP packet

 private:
  void Init();
  void NotifyDpiChanged();
  void SizeFromOwner();
  int fImageIndex = 0;
  int fImageCount = 0;
  bool fGetThumbnail = false;
  bool fEnableAdjustOrientation = false;
  int fDpiX = 300;
  int fDpiY = 300;
  double fEXIF_XResolution = 300;
  double fEXIF_YResolution = 300;
  int fOrientation = 1;  // TIFF tag 274 and the EXIF orientation are one value
  std::unique_ptr<TQXImagingAnnot> fImagingAnnot;
  std::unique_ptr<TQXICC> fInputICC;
  TQuorvexIO* fIOOwner = nullptr;
  TQXBitmap* fBitmapOwner = nullptr;
};
