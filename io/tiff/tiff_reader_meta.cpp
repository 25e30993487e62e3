/*
 * Copies a page's metadata from the four directory readers of a TTIFFReaderContext into TIOParams.
 * The main directory supplies the camera, XP and colour tags, and the Exif, GPS and
 * Interoperability directories supply the rest. Most Exif and GPS fields come from tables of tag,
 * member pointer and default, which loops apply to the parameters with .*. Fields read from the
 * context (Orientation, Software) and TIFF_ImageDescription must already be set before
 * TIFFReadMetadata runs, because they are copied rather than read here.
 */
#include "io/tiff/tiff_reader_meta.h"

#include <algorithm>
#include <limits>
#include <string>

#include "io/tiff/tiff_reader.h"

using qx::TQXTIFFIFDReader;

namespace {

// ReadInteger returns 64 bits. Clamping stops a huge value from wrapping into a negative int, so
// 5000000000 becomes 2147483647.
int Int(TQXTIFFIFDReader& r, uint16_t tag, uint64_t idx, int def) {
  const int64_t v = r.ReadInteger(tag, idx, def);
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// One table row: the tag, the TIOEXIFFields member it fills, and the value stored when the
// directory lacks the tag.
struct IntField {
  uint16_t tag;
  int TIOEXIFFields::*field;
  int def;
};
struct RealField {
  uint16_t tag;
  double TIOEXIFFields::*field;
  double def;
};
struct TextField {
  uint16_t tag;
  std::string TIOEXIFFields::*field;
};

// The Exif directory, tag by tag; absent values keep the documented defaults.
const IntField kExifInts[] = {
    {34850, &TIOEXIFFields::EXIF_ExposureProgram, -1}, {37383, &TIOEXIFFields::EXIF_MeteringMode, -1},
    {37384, &TIOEXIFFields::EXIF_LightSource, -1},     {37385, &TIOEXIFFields::EXIF_Flash, -1},
    {40961, &TIOEXIFFields::EXIF_ColorSpace, -1},      {40962, &TIOEXIFFields::EXIF_ExifImageWidth, 0},
    {40963, &TIOEXIFFields::EXIF_ExifImageHeight, 0},  {41488, &TIOEXIFFields::EXIF_FocalPlaneResolutionUnit, -1},
    {41495, &TIOEXIFFields::EXIF_SensingMethod, -1},   {41728, &TIOEXIFFields::EXIF_FileSource, -1},
    {41729, &TIOEXIFFields::EXIF_SceneType, -1},       {41986, &TIOEXIFFields::EXIF_ExposureMode, -1},
    {41987, &TIOEXIFFields::EXIF_WhiteBalance, -1},    {41989, &TIOEXIFFields::EXIF_FocalLengthIn35mmFilm, -1},
    {41990, &TIOEXIFFields::EXIF_SceneCaptureType, -1}, {41991, &TIOEXIFFields::EXIF_GainControl, -1},
    {41992, &TIOEXIFFields::EXIF_Contrast, -1},        {41993, &TIOEXIFFields::EXIF_Saturation, -1},
    {41994, &TIOEXIFFields::EXIF_Sharpness, -1},       {41996, &TIOEXIFFields::EXIF_SubjectDistanceRange, -1},
};
// Rationals read as doubles. The table is the only place these defaults are set, and they differ
// by row (-1, 0 or -1000).
const RealField kExifReals[] = {
    {33434, &TIOEXIFFields::EXIF_ExposureTime, -1},         {33437, &TIOEXIFFields::EXIF_FNumber, -1},
    {37122, &TIOEXIFFields::EXIF_CompressedBitsPerPixel, 0}, {37377, &TIOEXIFFields::EXIF_ShutterSpeedValue, -1},
    {37378, &TIOEXIFFields::EXIF_ApertureValue, -1},        {37379, &TIOEXIFFields::EXIF_BrightnessValue, -1000},
    {37380, &TIOEXIFFields::EXIF_ExposureBiasValue, -1000}, {37381, &TIOEXIFFields::EXIF_MaxApertureValue, -1000},
    {37382, &TIOEXIFFields::EXIF_SubjectDistance, -1},      {37386, &TIOEXIFFields::EXIF_FocalLength, -1},
    {41486, &TIOEXIFFields::EXIF_FocalPlaneXResolution, -1}, {41487, &TIOEXIFFields::EXIF_FocalPlaneYResolution, -1},
    {41493, &TIOEXIFFields::EXIF_ExposureIndex, -1},        {41988, &TIOEXIFFields::EXIF_DigitalZoomRatio, -1},
    {42240, &TIOEXIFFields::EXIF_Gamma, -1},
};
const TextField kExifTexts[] = {
    {36864, &TIOEXIFFields::EXIF_ExifVersion},        {36867, &TIOEXIFFields::EXIF_DateTimeOriginal},
    {36868, &TIOEXIFFields::EXIF_DateTimeDigitized},  {37520, &TIOEXIFFields::EXIF_SubsecTime},
    {37521, &TIOEXIFFields::EXIF_SubsecTimeOriginal}, {37522, &TIOEXIFFields::EXIF_SubsecTimeDigitized},
    {40960, &TIOEXIFFields::EXIF_FlashPixVersion},    {40964, &TIOEXIFFields::EXIF_RelatedSoundFile},
    {42016, &TIOEXIFFields::EXIF_ImageUniqueID},      {42032, &TIOEXIFFields::EXIF_CameraOwnerName},
    {42033, &TIOEXIFFields::EXIF_BodySerialNumber},   {42035, &TIOEXIFFields::EXIF_LensMake},
    {42036, &TIOEXIFFields::EXIF_LensModel},          {42037, &TIOEXIFFields::EXIF_LensSerialNumber},
};

// GPS tags stored as text, mostly the N/S, E/W and unit reference letters.
const TextField kGPSTexts[] = {
    {1, &TIOEXIFFields::EXIF_GPSLatitudeRef},      {3, &TIOEXIFFields::EXIF_GPSLongitudeRef},
    {8, &TIOEXIFFields::EXIF_GPSSatellites},       {9, &TIOEXIFFields::EXIF_GPSStatus},
    {10, &TIOEXIFFields::EXIF_GPSMeasureMode},     {12, &TIOEXIFFields::EXIF_GPSSpeedRef},
    {14, &TIOEXIFFields::EXIF_GPSTrackRef},        {16, &TIOEXIFFields::EXIF_GPSImgDirectionRef},
    {18, &TIOEXIFFields::EXIF_GPSMapDatum},        {19, &TIOEXIFFields::EXIF_GPSDestLatitudeRef},
    {21, &TIOEXIFFields::EXIF_GPSDestLongitudeRef}, {23, &TIOEXIFFields::EXIF_GPSDestBearingRef},
    {25, &TIOEXIFFields::EXIF_GPSDestDistanceRef}, {29, &TIOEXIFFields::EXIF_GPSDateStamp},
};
// GPS single rationals. Unlike the Exif reals, every default here is 0.
const RealField kGPSReals[] = {
    {6, &TIOEXIFFields::EXIF_GPSAltitude, 0},       {11, &TIOEXIFFields::EXIF_GPSDOP, 0},
    {13, &TIOEXIFFields::EXIF_GPSSpeed, 0},         {15, &TIOEXIFFields::EXIF_GPSTrack, 0},
    {17, &TIOEXIFFields::EXIF_GPSImgDirection, 0},  {24, &TIOEXIFFields::EXIF_GPSDestBearing, 0},
    {26, &TIOEXIFFields::EXIF_GPSDestDistance, 0},
};

// Reads elements 0, 1 and 2 of one rational tag, such as degrees, minutes and seconds. Any element
// the tag lacks reads as 0.
void Triple(TQXTIFFIFDReader& r, uint16_t tag, double& a, double& b, double& c) {
  a = r.ReadRational(tag, 0, 0);
  b = r.ReadRational(tag, 1, 0);
  c = r.ReadRational(tag, 2, 0);
}

// Exif texts of UNDEFINED type (versions) have no terminating NUL; both kinds
// read the same way.
std::string Text(TQXTIFFIFDReader& r, uint16_t tag) { return r.ReadString(tag, true); }

}  // namespace

// Every field listed is overwritten: an absent tag yields its default or an empty text, except the
// user comment and the GPS block, which are skipped as noted below.
void TIFFReadMetadata(TTIFFReaderContext& ctx, TIOParams& p) {
  TQXTIFFIFDReader& m = ctx.MainIFD;
  p.EXIF_ImageDescription = p.TIFF_ImageDescription;
  p.EXIF_Make = Text(m, 271);
  p.EXIF_Model = Text(m, 272);
  p.EXIF_DateTime = Text(m, 306);
  p.SetEXIF_Orientation(ctx.Orientation);
  p.EXIF_Software = ctx.Software;
  p.EXIF_XPRating = Int(m, 18246, 0, -1);
  p.EXIF_XPTitle = m.ReadWideString(40091);
  p.EXIF_XPComment = m.ReadWideString(40092);
  p.EXIF_XPAuthor = m.ReadWideString(40093);
  p.EXIF_XPKeywords = m.ReadWideString(40094);
  p.EXIF_XPSubject = m.ReadWideString(40095);
  p.EXIF_Artist = Text(m, 315);
  // Element counts per tag: 2 for the white point, 6 for the primary chromaticities, 3 for the
  // YCbCr coefficients and 6 for reference black/white. Each missing element reads as -1.
  for (int i = 0; i < 2; ++i) p.EXIF_WhitePoint[i] = m.ReadRational(318, i, -1);
  p.EXIF_YCbCrPositioning = Int(m, 531, 0, -1);
  for (int i = 0; i < 6; ++i) p.EXIF_PrimaryChromaticities[i] = m.ReadRational(319, i, -1);
  for (int i = 0; i < 3; ++i) p.EXIF_YCbCrCoefficients[i] = m.ReadRational(529, i, -1);
  for (int i = 0; i < 6; ++i) p.EXIF_ReferenceBlackWhite[i] = m.ReadRational(532, i, -1);
  p.EXIF_Copyright = Text(m, 33432);

  TQXTIFFIFDReader& e = ctx.ExifIFD;
  // The subject area belongs in the Exif directory; some writers put it in
  // the main one, which is read when the Exif directory has none.
  TQXTIFFIFDReader& area = e.FindTAG(37396) >= 0 ? e : m;
  // A two-value area (a point) fills [0] and [1] and leaves [2] and [3] at -1.
  for (int i = 0; i < 4; ++i) p.EXIF_SubjectArea[i] = Int(area, 37396, i, -1);
  // Found only in the main directory, it is still Exif data: a save writes
  // it to the Exif directory instead of dropping it.
  if (p.EXIF_SubjectArea[0] >= 0 && p.EXIF_SubjectArea[1] >= 0) p.EXIF_HasEXIFData = true;
  // Table-driven reads. Each row reads element 0 of its tag from the Exif directory only.
  for (const auto& f : kExifInts) p.*(f.field) = Int(e, f.tag, 0, f.def);
  for (const auto& f : kExifReals) p.*(f.field) = e.ReadRational(f.tag, 0, f.def);
  for (const auto& f : kExifTexts) p.*(f.field) = Text(e, f.tag);
  // ISO speed keeps two values and the subject location splits one two-element tag into X and Y. A
  // missing ISO value is 0 and a missing location coordinate is -1.
  p.EXIF_ISOSpeedRatings[0] = Int(e, 34855, 0, 0);
  p.EXIF_ISOSpeedRatings[1] = Int(e, 34855, 1, 0);
  p.EXIF_SubjectLocationX = Int(e, 41492, 0, -1);
  p.EXIF_SubjectLocationY = Int(e, 41492, 1, -1);
  // The user comment: an 8-byte character-code prefix, then the text.
  std::vector<uint8_t> uc;
  // More than 8 bytes are needed, so a prefix with no text falls through to the branch below.
  if (e.ReadRawData(37510, uc) && uc.size() > 8) {
    std::string code(uc.begin(), uc.begin() + 8);
    // The code is cut at its first NUL, so a padded "ASCII" prefix compares as "ASCII".
    code.erase(std::find(code.begin(), code.end(), '\0'), code.end());
    p.EXIF_UserCommentCode = code;
    std::u16string text;
    if (code == "UNICODE") {
      // Pairs are assembled in the file's byte order: bytes 0x41 0x00 give 'A' in a little-endian
      // file. A trailing odd byte is dropped.
      for (size_t i = 8; i + 1 < uc.size(); i += 2)
        text.push_back(static_cast<char16_t>(ctx.LittleEndian ? (uc[i] | (uc[i + 1] << 8)) : ((uc[i] << 8) | uc[i + 1])));
    } else {
      // Other codes widen each byte to one char16_t, with no character-set conversion.
      for (size_t i = 8; i < uc.size(); ++i) text.push_back(static_cast<char16_t>(uc[i]));
    }
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    // Trailing NULs have already been removed, so a padded comment is stored without them.
    p.EXIF_UserComment = text;
  } else if (e.FindTAG(37510) >= 0) {
    // The tag exists but gives no text, either because the raw read failed or because only the
    // prefix is present. The code becomes "UNICODE" with an empty comment. When the tag is absent,
    // both fields keep their earlier values.
    p.EXIF_UserCommentCode = "UNICODE";
    p.EXIF_UserComment.clear();
  }

  TQXTIFFIFDReader& g = ctx.GpsIFD;
  // An empty GPS directory leaves every GPS field as it was, and AdjustGPSCoordinates is not
  // called.
  if (g.NumTags() > 0) {
    if (g.FindTAG(0) >= 0) {
      std::string v;
      for (uint64_t i = 0; i < std::min<uint64_t>(g.GetDataNum(g.FindTAG(0)), 8); ++i)
        v += (i ? "." : "") + std::to_string(g.ReadInteger(0, i, 0));
      p.EXIF_GPSVersionID = v;
    }
    for (const auto& f : kGPSTexts) p.*(f.field) = Text(g, f.tag);
    for (const auto& f : kGPSReals) p.*(f.field) = g.ReadRational(f.tag, 0, f.def);
    Triple(g, 2, p.EXIF_GPSLatitudeDegrees, p.EXIF_GPSLatitudeMinutes, p.EXIF_GPSLatitudeSeconds);
    Triple(g, 4, p.EXIF_GPSLongitudeDegrees, p.EXIF_GPSLongitudeMinutes, p.EXIF_GPSLongitudeSeconds);
    Triple(g, 7, p.EXIF_GPSTimeStampHour, p.EXIF_GPSTimeStampMinute, p.EXIF_GPSTimeStampSecond);
    Triple(g, 20, p.EXIF_GPSDestLatitudeDegrees, p.EXIF_GPSDestLatitudeMinutes, p.EXIF_GPSDestLatitudeSeconds);
    Triple(g, 22, p.EXIF_GPSDestLongitudeDegrees, p.EXIF_GPSDestLongitudeMinutes, p.EXIF_GPSDestLongitudeSeconds);
    // Stored as a decimal string, and only when the tag exists.
    if (g.FindTAG(5) >= 0) p.EXIF_GPSAltitudeRef = std::to_string(g.ReadInteger(5, 0, 0));
    // Runs after all reference letters and coordinate triples are filled in, since it is called on
    // the finished fields.
    p.AdjustGPSCoordinates();
  }

  TQXTIFFIFDReader& i = ctx.InteropIFD;
  // The Interoperability index and version are read as text from tags 1 and 2.
  p.EXIF_InteropIndex = Text(i, 1);
  p.EXIF_InteropVersion = Text(i, 2);
}
