/*
 * Tests TIOParams: the defaults of an object built without a bitmap, setters that also update
 * linked fields, ResetInfo's split between metadata and image geometry, Assign's copying of data
 * holders, and the sign handling of GPS coordinates. Each test builds its own objects; the LZW
 * coder defaults come from the global settings object that the io module filled.
 */
#include <gtest/gtest.h>

#include "core/global_settings.h"
#include "io/codecs/lzw.h"
#include "io/io_params.h"
#include "io/quorvex_io.h"
#include "bitmap/bitmap.h"

namespace {

TEST(IOParams, DefaultsOfAStandAloneObject) {
  TIOParams p;
  EXPECT_EQ(p.TIFF_Compression, TIOTIFFCompression::ioTIFF_UNCOMPRESSED);
  EXPECT_EQ(p.TIFF_PhotometInterpret, TIOTIFFPhotometInterpret::ioTIFF_RGB);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.TIFF_PageNumber, -1);
  EXPECT_EQ(p.TIFF_PageCount, -1);
  EXPECT_EQ(p.TIFF_GetTile, -1);
  EXPECT_EQ(p.TIFF_SubIndex, -1);
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.DpiY(), 300);
  EXPECT_EQ(p.TIFF_Orientation(), 1);
  EXPECT_EQ(p.TIFF_ZIPCompression, 1);
  EXPECT_EQ(p.TIFF_JPEGQuality, 80);
  EXPECT_EQ(p.TIFF_JPEGColorSpace, TIOJPEGColorspace::ioJPEG_YCbCr);
  EXPECT_EQ(p.TIFF_ByteOrder, TIOByteOrder::ioLittleEndian);
  EXPECT_TRUE(p.GetMetaData);
  EXPECT_FALSE(p.EnableAdjustOrientation());
  EXPECT_EQ(p.FileType, 0);
  // The LZW coders come from the settings, which the io module filled.
  EXPECT_EQ(p.TIFF_LZWDecompFunc, &TIFFLZWDecompress);
  EXPECT_EQ(p.TIFF_LZWCompFunc, &TIFFLZWCompress);
  EXPECT_EQ(QXGlobalSettings().DefTIFF_LZWDECOMPFUNC, &TIFFLZWDecompress);
  EXPECT_EQ(p.EXIF_BrightnessValue, -1000);
  EXPECT_EQ(p.EXIF_GPSVersionID, "2.2.0.0");
}

TEST(IOParams, SettersThatReachOtherFields) {
  TIOParams p;
  p.SetImageIndex(2);
  EXPECT_EQ(p.TIFF_ImageIndex, 2);
  p.SetImageCount(5);
  EXPECT_EQ(p.TIFF_ImageCount, 5);
  p.SetEXIF_XResolution(299.9);
  // The EXIF setter keeps the double while DpiX returns the integer part: 299.9 gives 299.
  EXPECT_EQ(p.DpiX(), 299);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution(), 299.9);
  // The DPI setter goes the other way, so the EXIF value then reads exactly 150.
  p.SetDpiY(150);
  EXPECT_DOUBLE_EQ(p.EXIF_YResolution(), 150);
  p.SetEXIF_YResolution(1e300);  // clamped, never an undefined cast
  EXPECT_EQ(p.DpiY(), INT32_MAX);
  p.SetEXIF_Orientation(6);
  EXPECT_EQ(p.TIFF_Orientation(), 6);
  p.SetEnableAdjustOrientation(true);
  EXPECT_TRUE(p.TIFF_EnableAdjustOrientation);
  EXPECT_TRUE(p.JPEG_EnableAdjustOrientation);
  p.SetGetThumbnail(true);
  EXPECT_TRUE(p.JPEG_GetExifThumbnail);
}

// Two passes: a clear limited to one flag group on a copy, then a full clear on the original.
TEST(IOParams, ResetInfoDropsMetadataButNotGeometry) {
  TIOParams p;
  p.Width = 640;
  p.Height = 480;
  p.TIFF_Compression = TIOTIFFCompression::ioTIFF_LZW;
  p.TIFF_DocumentName = "doc";
  p.TIFF_ImageDescription = "desc";
  p.TIFF_PageName = "page";
  p.EXIF_Make = "maker";
  p.EXIF_HasEXIFData = true;
  p.XMP_Info = "<x/>";
  p.IPTC_Data = {1, 2};
  p.ImagingAnnot().Data = {3};
  p.InputICCProfile().Raw.assign(200, 1);

  TIOParams only;
  only.Assign(p);
  // ioriTextComments clears only the text comment fields: the page name goes, while the maker and
  // the XMP data stay.
  only.ResetInfo(ioriTextComments);
  EXPECT_EQ(only.TIFF_PageName, "");
  EXPECT_EQ(only.EXIF_Make, "maker");
  EXPECT_EQ(only.XMP_Info, "<x/>");

  // Mode 0 empties every metadata field set above, including the annotation and ICC holders, but
  // keeps width, height and compression.
  p.ResetInfo(0);
  EXPECT_EQ(p.TIFF_DocumentName, "");
  EXPECT_EQ(p.TIFF_ImageDescription, "");
  EXPECT_EQ(p.TIFF_PageName, "");
  EXPECT_EQ(p.EXIF_Make, "");
  EXPECT_FALSE(p.EXIF_HasEXIFData);
  EXPECT_EQ(p.XMP_Info, "");
  EXPECT_TRUE(p.IPTC_Data.empty());
  EXPECT_FALSE(p.HasImagingAnnot());
  EXPECT_FALSE(p.HasInputICCProfile());
  EXPECT_EQ(p.Width, 640);
  EXPECT_EQ(p.Height, 480);
  EXPECT_EQ(p.TIFF_Compression, TIOTIFFCompression::ioTIFF_LZW);
}

TEST(IOParams, AssignCopiesHoldersDeeply) {
  TIOParams a;
  a.ImagingAnnot().Data = {1, 2, 3};
  a.SetDpiX(72);
  TIOParams b;
  b.Assign(a);
  // Clearing a afterwards must leave b's copy intact, so Assign cannot share the holder between
  // the two objects.
  a.ImagingAnnot().Data.clear();
  ASSERT_TRUE(b.HasImagingAnnot());
  EXPECT_EQ(b.ImagingAnnot().Data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(b.DpiX(), 72);
}

TEST(IOParams, BitmapParametersKeepTheirResolutionAndReadTheSize) {
  TQXBitmap bmp(40, 30, qx24RGB);
  TIOParams p(&bmp);
  EXPECT_EQ(p.Width, 40);
  EXPECT_EQ(p.Height, 30);
  p.SetDpi(96);
  // SetDefaultParams keeps 96 DPI for params bound to a bitmap, but a stand-alone object returns
  // to 300.
  p.SetDefaultParams();
  EXPECT_EQ(p.DpiX(), 96);
  EXPECT_EQ(p.DpiY(), 96);
  TIOParams q;
  q.SetDpi(96);
  q.SetDefaultParams();
  EXPECT_EQ(q.DpiX(), 300);
}

TEST(IOParams, ObjectsAnnotationKeepsOnlyMarkedValues) {
  TQXQuorvexAnnot a;
  const std::string marked = "QUORVEXANNOTpayload";
  EXPECT_TRUE(a.LoadFromTag(reinterpret_cast<const uint8_t*>(marked.data()), marked.size()));
  EXPECT_EQ(a.Data.size(), marked.size());
  // Without the QUORVEXANNOT marker prefix the tag is refused and the holder stays empty.
  const std::string bare = "QXV\x57rest";
  EXPECT_FALSE(a.LoadFromTag(reinterpret_cast<const uint8_t*>(bare.data()), bare.size()));
  EXPECT_TRUE(a.IsEmpty());
}

TEST(IOParams, GPSCoordinatesCarryTheirSignInTheReference) {
  TIOParams p;
  p.EXIF_GPSLatitudeDegrees = 10;
  p.EXIF_GPSLatitudeMinutes = 30;
  p.EXIF_GPSLatitudeSeconds = 36;
  p.EXIF_GPSLatitudeRef = "S";
  // Latitude 10°30'36" S is already in proper form and stays; longitude -20.5 with E becomes W, 20
  // degrees and 30 minutes, because 0.5 degree is 30 minutes.
  p.EXIF_GPSLongitudeDegrees = -20.5;  // a signed value with the wrong letter
  p.EXIF_GPSLongitudeRef = "E";
  p.AdjustGPSCoordinates();
  EXPECT_EQ(p.EXIF_GPSLatitudeRef, "S");
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeDegrees, 10);
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeMinutes, 30);
  EXPECT_NEAR(p.EXIF_GPSLatitudeSeconds, 36, 1e-6);
  EXPECT_EQ(p.EXIF_GPSLongitudeRef, "W");
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLongitudeDegrees, 20);
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLongitudeMinutes, 30);
  // The destination reference is never set by the test and reads N after the adjustment.
  EXPECT_EQ(p.EXIF_GPSDestLatitudeRef, "N");
}

}  // namespace
