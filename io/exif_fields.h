// The EXIF and GPS metadata that TIFF (and later JPEG) loads fill and saves
// write back. Kept as one value type so that "every EXIF field to its
// default" is a single assignment of a default-constructed object.
//
// The resolution and orientation fields are not here: setting them changes
// the DPI and the TIFF orientation too, so TIOParams keeps them behind setters.
#pragma once

#include <cstdint>
#include <string>

// Every member has an in-class default, so TIOEXIFFields{} is the complete reset value; TIOParams
// assigns it to its EXIF part in SetDefaultParams and ResetInfo, and copies the whole part in
// Assign.
struct TIOEXIFFields {
  bool EXIF_HasEXIFData = false;

  // Main directory.
  std::string EXIF_ImageDescription;
  std::string EXIF_Make;
  std::string EXIF_Model;
  std::string EXIF_DateTime;
  std::string EXIF_Software;
  std::string EXIF_Artist;
  std::string EXIF_Copyright;
  // Numeric fields here mostly default to -1, but some use 0 or -1000 instead, so a test for "no
  // value" has to compare against that field's own default.
  int EXIF_ResolutionUnit = -1;
  int EXIF_XPRating = -1;
  // These are UTF-16 strings, unlike the byte strings above, and a reset empties them.
  std::u16string EXIF_XPTitle, EXIF_XPComment, EXIF_XPAuthor, EXIF_XPKeywords, EXIF_XPSubject;
  // A fixed-length array in which each element defaults to -1 separately; the same holds for the
  // arrays below.
  double EXIF_WhitePoint[2] = {-1, -1};
  int EXIF_YCbCrPositioning = -1;
  double EXIF_PrimaryChromaticities[6] = {-1, -1, -1, -1, -1, -1};
  double EXIF_YCbCrCoefficients[3] = {-1, -1, -1};
  double EXIF_ReferenceBlackWhite[6] = {-1, -1, -1, -1, -1, -1};
  int EXIF_SubjectArea[4] = {-1, -1, -1, -1};

  // Exif directory.
  double EXIF_ExposureTime = -1;
  double EXIF_FNumber = -1;
  int EXIF_ExposureProgram = -1;
  // There are two slots, both 0 by default rather than the -1 of the neighbouring fields.
  int EXIF_ISOSpeedRatings[2] = {0, 0};
  std::string EXIF_ExifVersion;
  std::string EXIF_DateTimeOriginal;
  std::string EXIF_DateTimeDigitized;
  // This defaults to 0, not -1.
  double EXIF_CompressedBitsPerPixel = 0;
  double EXIF_ShutterSpeedValue = -1;
  double EXIF_ApertureValue = -1;
  // These three default to -1000 instead of -1, so a value of -1 is an ordinary reading for them
  // and does not mean unset.
  double EXIF_BrightnessValue = -1000;
  double EXIF_ExposureBiasValue = -1000;
  double EXIF_MaxApertureValue = -1000;
  double EXIF_SubjectDistance = -1;
  int EXIF_MeteringMode = -1;
  int EXIF_LightSource = -1;
  int EXIF_Flash = -1;
  double EXIF_FocalLength = -1;
  std::string EXIF_SubsecTime;
  std::string EXIF_SubsecTimeOriginal;
  std::string EXIF_SubsecTimeDigitized;
  std::string EXIF_FlashPixVersion;
  int EXIF_ColorSpace = -1;
  // The width and height default to 0, not -1.
  int EXIF_ExifImageWidth = 0;
  int EXIF_ExifImageHeight = 0;
  std::string EXIF_RelatedSoundFile;
  double EXIF_FocalPlaneXResolution = -1;
  double EXIF_FocalPlaneYResolution = -1;
  int EXIF_FocalPlaneResolutionUnit = -1;
  int EXIF_SubjectLocationX = -1;
  int EXIF_SubjectLocationY = -1;
  double EXIF_ExposureIndex = -1;
  int EXIF_SensingMethod = -1;
  int EXIF_FileSource = -1;
  int EXIF_SceneType = -1;
  // The user comment is held as two parts: a byte-string code and a UTF-16 body.
  std::string EXIF_UserCommentCode;
  std::u16string EXIF_UserComment;
  int EXIF_ExposureMode = -1;
  int EXIF_WhiteBalance = -1;
  double EXIF_DigitalZoomRatio = -1;
  int EXIF_FocalLengthIn35mmFilm = -1;
  int EXIF_SceneCaptureType = -1;
  int EXIF_GainControl = -1;
  int EXIF_Contrast = -1;
  int EXIF_Saturation = -1;
  int EXIF_Sharpness = -1;
  int EXIF_SubjectDistanceRange = -1;
  std::string EXIF_ImageUniqueID;
  std::string EXIF_CameraOwnerName;
  std::string EXIF_BodySerialNumber;
  std::string EXIF_LensMake;
  std::string EXIF_LensModel;
  std::string EXIF_LensSerialNumber;
  double EXIF_Gamma = -1;

  // Interoperability directory.
  std::string EXIF_InteropIndex;
  std::string EXIF_InteropVersion;

  // GPS directory.
  std::string EXIF_GPSVersionID = "2.2.0.0";
  std::string EXIF_GPSLatitudeRef;
  // Each coordinate is three doubles (degrees, minutes, seconds) plus a reference string;
  // TIOParams::AdjustGPSCoordinates folds a signed total back into this form.
  double EXIF_GPSLatitudeDegrees = 0, EXIF_GPSLatitudeMinutes = 0, EXIF_GPSLatitudeSeconds = 0;
  std::string EXIF_GPSLongitudeRef;
  double EXIF_GPSLongitudeDegrees = 0, EXIF_GPSLongitudeMinutes = 0, EXIF_GPSLongitudeSeconds = 0;
  std::string EXIF_GPSAltitudeRef;
  double EXIF_GPSAltitude = 0;
  double EXIF_GPSTimeStampHour = 0, EXIF_GPSTimeStampMinute = 0, EXIF_GPSTimeStampSecond = 0;
  std::string EXIF_GPSSatellites;
  std::string EXIF_GPSStatus;
  std::string EXIF_GPSMeasureMode;
  double EXIF_GPSDOP = 0;
  std::string EXIF_GPSSpeedRef;
  double EXIF_GPSSpeed = 0;
  std::string EXIF_GPSTrackRef;
  double EXIF_GPSTrack = 0;
  std::string EXIF_GPSImgDirectionRef;
  double EXIF_GPSImgDirection = 0;
  std::string EXIF_GPSMapDatum;
  std::string EXIF_GPSDestLatitudeRef;
  double EXIF_GPSDestLatitudeDegrees = 0, EXIF_GPSDestLatitudeMinutes = 0, EXIF_GPSDestLatitudeSeconds = 0;
  std::string EXIF_GPSDestLongitudeRef;
  double EXIF_GPSDestLongitudeDegrees = 0, EXIF_GPSDestLongitudeMinutes = 0,
         EXIF_GPSDestLongitudeSeconds = 0;
  std::string EXIF_GPSDestBearingRef;
  double EXIF_GPSDestBearing = 0;
  std::string EXIF_GPSDestDistanceRef;
  double EXIF_GPSDestDistance = 0;
  std::string EXIF_GPSDateStamp;
};
