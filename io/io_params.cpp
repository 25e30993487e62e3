/*
 * Implements TIOParams, the load and save parameters, whose EXIF and PNG/JPEG field groups are
 * base parts that are reset or copied by single assignments. Each constructor runs Init, which
 * initialises the io module and seeds the resolution before SetDefaultParams. Assign copies field
 * by field and deep-copies the owned annotation and ICC objects. Several values are mirrored under
 * more than one name (image index and count, thumbnail, orientation switch, DPI and EXIF
 * resolution), and the setters keep the copies equal. DPI setters notify an owning TQuorvexIO;
 * resets write the fields directly and notify no one.
 */
#include "io/io_params.h"

#include <cmath>

#include "core/qx_round.h"
#include "io/io_init.h"
#include "io/quorvex_io.h"

TIOParams::TIOParams() { Init(); }

TIOParams::TIOParams(TQuorvexIO* owner) : fIOOwner(owner) { Init(); }

TIOParams::TIOParams(TQXBitmap* owner) : fBitmapOwner(owner) { Init(); }

TIOParams::~TIOParams() = default;

void TIOParams::Init() {
  // This must run before SetDefaultParams, which copies the LZW codecs out of the global settings.
  // The DPI is seeded first because SetDefaultParams keeps the resolution it finds for a
  // bitmap-owned object.
  QXIOInitialize();
  fDpiX = QXGlobalSettings().DefaultDPIX;
  fDpiY = QXGlobalSettings().DefaultDPIY;
  fEXIF_XResolution = fDpiX;
  fEXIF_YResolution = fDpiY;
  SetDefaultParams();
}

void TIOParams::SetDefaultParams() {
  const auto& gs = QXGlobalSettings();
  // Every field back to its default, except the owner and, for a bitmap's
  // parameters, the resolution (a bitmap keeps its own DPI).
  const int dpiX = fDpiX, dpiY = fDpiY;
  const double exX = fEXIF_XResolution, exY = fEXIF_YResolution;
  static_cast<TIOEXIFFields&>(*this) = TIOEXIFFields{};
  static_cast<TIOPNGJPEGFields&>(*this) = TIOPNGJPEGFields{};

  BitsPerSample = 8;
  FileName.clear();
  SamplesPerPixel = 3;
  Width = 0;
  Height = 0;
  FileType = 0;
  GetMetaData = true;
  IsResource = false;
  OriginalWidth = 0;
  OriginalHeight = 0;
  NativePixelFormat = false;
  FreeColorMap();
  fImageIndex = 0;
  fImageCount = 0;
  fGetThumbnail = false;

  TIFF_Compression = TIOTIFFCompression::ioTIFF_UNCOMPRESSED;
  TIFF_ImageIndex = 0;
  TIFF_SubIndex = -1;
  TIFF_NewSubfileType = 0;
  TIFF_PhotometInterpret = TIOTIFFPhotometInterpret::ioTIFF_RGB;
  TIFF_PlanarConf = 1;
  TIFF_XPos = 0;
  TIFF_YPos = 0;
  TIFF_GetTile = -1;
  TIFF_DocumentName.clear();
  TIFF_ImageDescription.clear();
  TIFF_PageName.clear();
  TIFF_PageNumber = -1;
  QXN_Compression = -1;
  QXN_Description.clear();
  QXN_LayerCount = 0;
  QXN_Version = 0;
  TIFF_PageCount = -1;
  TIFF_LZWDecompFunc = gs.DefTIFF_LZWDECOMPFUNC;
  TIFF_LZWCompFunc = gs.DefTIFF_LZWCOMPFUNC;
  TIFF_JPEGQuality = gs.DefaultJPEGQuality;
  TIFF_JPEGColorSpace = TIOJPEGColorspace::ioJPEG_YCbCr;
  TIFF_ZIPCompression = 1;
  TIFF_StripCount = 0;
  TIFF_ImageCount = 0;
  TIFF_FillOrder = 1;
  TIFF_ByteOrder = TIOByteOrder::ioLittleEndian;
  TIFF_PhotoshopImageResources.clear();
  TIFF_PhotoshopImageSourceData.clear();
  TIFF_BigTIFF = false;
  fOrientation = 1;

  JPEG_Quality = gs.DefaultJPEGQuality;
  JPEG_GetExifThumbnail = false;
  // Set through the setter so the general, TIFF and JPEG orientation switches stay equal.
  SetEnableAdjustOrientation(gs.DefaultEnableAdjustOrientation);

  fImagingAnnot.reset();
  QuorvexAnnot.Clear();
  fInputICC.reset();
  IPTC_Data.clear();
  XMP_Info.clear();

  // A bitmap keeps the resolution it had; any other object returns to the global defaults.
  if (fBitmapOwner) {
    fDpiX = dpiX;
    fDpiY = dpiY;
    fEXIF_XResolution = exX;
    fEXIF_YResolution = exY;
  } else {
    // Directly, not through the setters: a reset must not reach the view.
    fDpiX = gs.DefaultDPIX;
    fDpiY = gs.DefaultDPIY;
    fEXIF_XResolution = fDpiX;
    fEXIF_YResolution = fDpiY;
  }
  // Width and Height, cleared above, are refilled from the owning bitmap, or stay 0 when there is
  // none.
  SizeFromOwner();
}

// Neither owner pointer is copied, and no DPI notification is sent, even though the DPI is copied.
void TIOParams::Assign(const TIOParams& o) {
  if (&o == this) return;
  static_cast<TIOEXIFFields&>(*this) = static_cast<const TIOEXIFFields&>(o);
  static_cast<TIOPNGJPEGFields&>(*this) = static_cast<const TIOPNGJPEGFields&>(o);
  BitsPerSample = o.BitsPerSample;
  FileName = o.FileName;
  SamplesPerPixel = o.SamplesPerPixel;
  Width = o.Width;
  Height = o.Height;
  FileType = o.FileType;
  GetMetaData = o.GetMetaData;
  IsResource = o.IsResource;
  OriginalWidth = o.OriginalWidth;
  OriginalHeight = o.OriginalHeight;
  NativePixelFormat = o.NativePixelFormat;
  ColorMap = o.ColorMap;
  fImageIndex = o.fImageIndex;
  fImageCount = o.fImageCount;
  fGetThumbnail = o.fGetThumbnail;
  fEnableAdjustOrientation = o.fEnableAdjustOrientation;
  fDpiX = o.fDpiX;
  fDpiY = o.fDpiY;
  fEXIF_XResolution = o.fEXIF_XResolution;
  fEXIF_YResolution = o.fEXIF_YResolution;
  fOrientation = o.fOrientation;

  TIFF_Compression = o.TIFF_Compression;
  TIFF_ImageIndex = o.TIFF_ImageIndex;
  TIFF_SubIndex = o.TIFF_SubIndex;
  TIFF_NewSubfileType = o.TIFF_NewSubfileType;
  TIFF_PhotometInterpret = o.TIFF_PhotometInterpret;
  TIFF_PlanarConf = o.TIFF_PlanarConf;
  TIFF_XPos = o.TIFF_XPos;
  TIFF_YPos = o.TIFF_YPos;
  TIFF_GetTile = o.TIFF_GetTile;
  TIFF_DocumentName = o.TIFF_DocumentName;
  TIFF_ImageDescription = o.TIFF_ImageDescription;
  QXN_Compression = o.QXN_Compression;
  QXN_Description = o.QXN_Description;
  QXN_LayerCount = o.QXN_LayerCount;
  QXN_Version = o.QXN_Version;
  TIFF_PageName = o.TIFF_PageName;
  TIFF_PageNumber = o.TIFF_PageNumber;
  TIFF_PageCount = o.TIFF_PageCount;
  TIFF_LZWDecompFunc = o.TIFF_LZWDecompFunc;
  TIFF_LZWCompFunc = o.TIFF_LZWCompFunc;
  TIFF_EnableAdjustOrientation = o.TIFF_EnableAdjustOrientation;
  TIFF_JPEGQuality = o.TIFF_JPEGQuality;
  TIFF_JPEGColorSpace = o.TIFF_JPEGColorSpace;
  TIFF_ZIPCompression = o.TIFF_ZIPCompression;
  TIFF_StripCount = o.TIFF_StripCount;
  TIFF_ImageCount = o.TIFF_ImageCount;
  TIFF_FillOrder = o.TIFF_FillOrder;
  TIFF_ByteOrder = o.TIFF_ByteOrder;
  TIFF_PhotoshopImageResources = o.TIFF_PhotoshopImageResources;
  TIFF_PhotoshopImageSourceData = o.TIFF_PhotoshopImageSourceData;
  TIFF_BigTIFF = o.TIFF_BigTIFF;

  JPEG_EnableAdjustOrientation = o.JPEG_EnableAdjustOrientation;
  JPEG_GetExifThumbnail = o.JPEG_GetExifThumbnail;
  JPEG_Quality = o.JPEG_Quality;

  // Deep copies, so the two objects never share an annotation or profile; a null source stays
  // null.
  fImagingAnnot = o.fImagingAnnot ? std::make_unique<TQXImagingAnnot>(*o.fImagingAnnot) : nullptr;
  QuorvexAnnot = o.QuorvexAnnot;
  fInputICC = o.fInputICC ? std::make_unique<TQXICC>(*o.fInputICC) : nullptr;
  IPTC_Data = o.IPTC_Data;
  XMP_Info = o.XMP_Info;
}

void TIOParams::ResetInfo(uint32_t items) {
  // The argument is a bit set, and 0 means every group. For example, ResetInfo(ioriICC | ioriXMP)
  // clears only the profile and the XMP text.
  const bool all = items == 0;
  auto has = [&](uint32_t bit) { return all || (items & bit) != 0; };
  if (has(ioriAnnotations)) {
    fImagingAnnot.reset();
    QuorvexAnnot.Clear();
  }
  if (has(ioriEXIF)) {
    // The resolution and orientation belong to the image as much as to its
    // EXIF block, so they survive; everything else returns to its default.
    static_cast<TIOEXIFFields&>(*this) = TIOEXIFFields{};
  }
  if (has(ioriICC)) fInputICC.reset();
  if (has(ioriIPTC)) IPTC_Data.clear();
  if (has(ioriXMP)) XMP_Info.clear();
  if (has(ioriTextComments)) {
    TIFF_DocumentName.clear();
    TIFF_ImageDescription.clear();
    TIFF_PageName.clear();
  }
  if (has(ioriJPEGMarkers)) JPEG_MarkerList.Clear();
  // DICOM tags are not carried by this build.
}

void TIOParams::FreeColorMap() {
  // shrink_to_fit also asks for the capacity to be released, not just the elements removed.
  ColorMap.clear();
  ColorMap.shrink_to_fit();
}

void TIOParams::SetImageIndex(int v) {
  fImageIndex = v;
  TIFF_ImageIndex = v;
}

void TIOParams::SetImageCount(int v) {
  fImageCount = v;
  TIFF_ImageCount = v;
}

void TIOParams::SetGetThumbnail(bool v) {
  fGetThumbnail = v;
  JPEG_GetExifThumbnail = v;
}

void TIOParams::SetEnableAdjustOrientation(bool v) {
  fEnableAdjustOrientation = v;
  TIFF_EnableAdjustOrientation = v;
  JPEG_EnableAdjustOrientation = v;
}

// The integer DPI is written into the EXIF resolution as well, then the owner is notified; after
// SetDpiX(300) both read 300.
void TIOParams::SetDpiX(int v) {
  fDpiX = v;
  fEXIF_XResolution = v;
  NotifyDpiChanged();
}

void TIOParams::SetDpiY(int v) {
  fDpiY = v;
  fEXIF_YResolution = v;
  NotifyDpiChanged();
}

void TIOParams::SetDpi(int v) {
  SetDpiX(v);
  SetDpiY(v);
}

void TIOParams::SetEXIF_XResolution(double x) {
  // The order matters: SetDpiX overwrites the EXIF value with the integer DPI, so the exact value
  // is stored afterwards. With 299.7 the DPI gets qx::Trunc(299.7) while the EXIF field keeps
  // 299.7.
  SetDpiX(qx::Trunc(x));
  fEXIF_XResolution = x;
}

void TIOParams::SetEXIF_YResolution(double y) {
  SetDpiY(qx::Trunc(y));
  fEXIF_YResolution = y;
}

TQXImagingAnnot& TIOParams::ImagingAnnot() {
  // Created on first access, so the reference is never null; ResetInfo and SetDefaultParams drop
  // the object again.
  if (!fImagingAnnot) fImagingAnnot = std::make_unique<TQXImagingAnnot>();
  return *fImagingAnnot;
}

TQXICC& TIOParams::InputICCProfile() {
  if (!fInputICC) fInputICC = std::make_unique<TQXICC>();
  return *fInputICC;
}

namespace {

// One coordinate as degrees, minutes, seconds and a reference letter.
void NormaliseCoordinate(double& deg, double& min, double& sec, std::string& ref, const char* neg,
                         const char* pos) {
  // The parts are summed to signed decimal degrees and then split again, which carries any
  // overflow. For example, 10 degrees 90 minutes "S" gives -11.5, which becomes "S" with 11
  // degrees, 30 minutes and 0 seconds. Any reference other than "S" or "W", including an empty
  // one, counts as positive, and zero gets the positive letter.
  double v = deg + min / 60.0 + sec / 3600.0;
  if (ref == "S" || ref == "W") v = -v;
  ref = v < 0 ? neg : pos;
  const double a = std::fabs(v);
  deg = std::trunc(a);
  const double m = (a - std::trunc(a)) * 60.0;
  min = std::trunc(m);
  sec = (m - std::trunc(m)) * 60.0;
}

}  // namespace

// Brings the position and destination coordinates into canonical form; after the call each
// reference is one of "N", "S", "E" or "W".
void TIOParams::AdjustGPSCoordinates() {
  NormaliseCoordinate(EXIF_GPSLatitudeDegrees, EXIF_GPSLatitudeMinutes, EXIF_GPSLatitudeSeconds,
                      EXIF_GPSLatitudeRef, "S", "N");
  NormaliseCoordinate(EXIF_GPSLongitudeDegrees, EXIF_GPSLongitudeMinutes, EXIF_GPSLongitudeSeconds,
                      EXIF_GPSLongitudeRef, "W", "E");
  NormaliseCoordinate(EXIF_GPSDestLatitudeDegrees, EXIF_GPSDestLatitudeMinutes,
                      EXIF_GPSDestLatitudeSeconds, EXIF_GPSDestLatitudeRef, "S", "N");
  NormaliseCoordinate(EXIF_GPSDestLongitudeDegrees, EXIF_GPSDestLongitudeMinutes,
                      EXIF_GPSDestLongitudeSeconds, EXIF_GPSDestLongitudeRef, "W", "E");
}

void TIOParams::NotifyDpiChanged() {
  // The owner's view follows the resolution (its measures depend on it).
  if (fIOOwner) fIOOwner->ParamsDpiChanged();
}

void TIOParams::SizeFromOwner() {
  // Parameters without a bitmap owner report a size of 0 by 0.
  Width = fBitmapOwner ? fBitmapOwner->GetWidth() : 0;
  Height = fBitmapOwner ? fBitmapOwner->GetHeight() : 0;
}

void TIOParams::AssignFrom(const TQXBitmapParams& source) {
  // Copies only when the source really is a TIOParams; any other TQXBitmapParams leaves this
  // object unchanged.
  if (auto* p = dynamic_cast<const TIOParams*>(&source)) Assign(*p);
}
