// EXIF entries and sub-directories of a written TIFF page. Field types are
// the ones the Exif standard gives each tag, so that readers which check
// types (libtiff does) keep every value. Absent values are the defaults the
// reader leaves in the parameters, and are not written.
#include "io/tiff/tiff_writer_exif.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/stream.h"
#include "io/io_params.h"

using qx::TQXStream;
using qx::TQXTIFFIFDWriter;

namespace {

enum class TNum : uint8_t { Short, Long, Undefined1 };
enum class TReal : uint8_t { Unsigned, Signed };
enum class TText : uint8_t { Ascii, Version };  // Version: 4 UNDEFINED bytes, no NUL

struct IntField {
  uint16_t Tag;
  int TIOEXIFFields::*Field;
  int Absent;
  TNum Type;
};
struct RealField {
  uint16_t Tag;
  double TIOEXIFFields::*Field;
  double Absent;
  TReal Type;
};
struct TextField {
  uint16_t Tag;
  std::string TIOEXIFFields::*Field;
  TText Type;
};

const IntField kExifInts[] = {
    {34850, &TIOEXIFFields::EXIF_ExposureProgram, -1, TNum::Short},
    {37383, &TIOEXIFFields::EXIF_MeteringMode, -1, TNum::Short},
    {37384, &TIOEXIFFields::EXIF_LightSource, -1, TNum::Short},
    {37385, &TIOEXIFFields::EXIF_Flash, -1, TNum::Short},
    {40961, &TIOEXIFFields::EXIF_ColorSpace, -1, TNum::Short},
    {40962, &TIOEXIFFields::EXIF_ExifImageWidth, 0, TNum::Long},
    {40963, &TIOEXIFFields::EXIF_ExifImageHeight, 0, TNum::Long},
    {41488, &TIOEXIFFields::EXIF_FocalPlaneResolutionUnit, -1, TNum::Short},
    {41495, &TIOEXIFFields::EXIF_SensingMethod, -1, TNum::Short},
    {41728, &TIOEXIFFields::EXIF_FileSource, -1, TNum::Undefined1},
    {41729, &TIOEXIFFields::EXIF_SceneType, -1, TNum::Undefined1},
    {41986, &TIOEXIFFields::EXIF_ExposureMode, -1, TNum::Short},
    {41987, &TIOEXIFFields::EXIF_WhiteBalance, -1, TNum::Short},
    {41989, &TIOEXIFFields::EXIF_FocalLengthIn35mmFilm, -1, TNum::Short},
    {41990, &TIOEXIFFields::EXIF_SceneCaptureType, -1, TNum::Short},
    {41991, &TIOEXIFFields::EXIF_GainControl, -1, TNum::Short},
    {41992, &TIOEXIFFields::EXIF_Contrast, -1, TNum::Short},
    {41993, &TIOEXIFFields::EXIF_Saturation, -1, TNum::Short},
    {41994, &TIOEXIFFields::EXIF_Sharpness, -1, TNum::Short},
    {41996, &TIOEXIFFields::EXIF_SubjectDistanceRange, -1, TNum::Short},
};

const RealField kExifReals[] = {
    {33434, &TIOEXIFFields::EXIF_ExposureTime, -1, TReal::Unsigned},
    {33437, &TIOEXIFFields::EXIF_FNumber, -1, TReal::Unsigned},
    {37122, &TIOEXIFFields::EXIF_CompressedBitsPerPixel, 0, TReal::Unsigned},
    {37377, &TIOEXIFFields::EXIF_ShutterSpeedValue, -1, TReal::Signed},
    {37378, &TIOEXIFFields::EXIF_ApertureValue, -1, TReal::Unsigned},
    {37379, &TIOEXIFFields::EXIF_BrightnessValue, -1000, TReal::Signed},
    {37380, &TIOEXIFFields::EXIF_ExposureBiasValue, -1000, TReal::Signed},
    {37381, &TIOEXIFFields::EXIF_MaxApertureValue, -1000, TReal::Unsigned},
    {37382, &TIOEXIFFields::EXIF_SubjectDistance, -1, TReal::Unsigned},
    {37386, &TIOEXIFFields::EXIF_FocalLength, -1, TReal::Unsigned},
    {41486, &TIOEXIFFields::EXIF_FocalPlaneXResolution, -1, TReal::Unsigned},
    {41487, &TIOEXIFFields::EXIF_FocalPlaneYResolution, -1, TReal::Unsigned},
    {41493, &TIOEXIFFields::EXIF_ExposureIndex, -1, TReal::Unsigned},
    {41988, &TIOEXIFFields::EXIF_DigitalZoomRatio, -1, TReal::Unsigned},
    {42240, &TIOEXIFFields::EXIF_Gamma, -1, TReal::Unsigned},
};

const TextField kExifTexts[] = {
    {36864, &TIOEXIFFields::EXIF_ExifVersion, TText::Version},
    {36867, &TIOEXIFFields::EXIF_DateTimeOriginal, TText::Ascii},
    {36868, &TIOEXIFFields::EXIF_DateTimeDigitized, TText::Ascii},
    {37520, &TIOEXIFFields::EXIF_SubsecTime, TText::Ascii},
    {37521, &TIOEXIFFields::EXIF_SubsecTimeOriginal, TText::Ascii},
    {37522, &TIOEXIFFields::EXIF_SubsecTimeDigitized, TText::Ascii},
    {40960, &TIOEXIFFields::EXIF_FlashPixVersion, TText::Version},
    {40964, &TIOEXIFFields::EXIF_RelatedSoundFile, TText::Ascii},
    {42016, &TIOEXIFFields::EXIF_ImageUniqueID, TText::Ascii},
    {42032, &TIOEXIFFields::EXIF_CameraOwnerName, TText::Ascii},
    {42033, &TIOEXIFFields::EXIF_BodySerialNumber, TText::Ascii},
    {42035, &TIOEXIFFields::EXIF_LensMake, TText::Ascii},
    {42036, &TIOEXIFFields::EXIF_LensModel, TText::Ascii},
    {42037, &TIOEXIFFields::EXIF_LensSerialNumber, TText::Ascii},
};

const TextField kGPSTexts[] = {
    {8, &TIOEXIFFields::EXIF_GPSSatellites, TText::Ascii},  {9, &TIOEXIFFields::EXIF_GPSStatus, TText::Ascii},
    {10, &TIOEXIFFields::EXIF_GPSMeasureMode, TText::Ascii}, {18, &TIOEXIFFields::EXIF_GPSMapDatum, TText::Ascii},
    {29, &TIOEXIFFields::EXIF_GPSDateStamp, TText::Ascii},
};

// A value with its reference letter: written together, only when the value is set.
struct RefReal {
  uint16_t RefTag, Tag;
  std::string TIOEXIFFields::*Ref;
  double TIOEXIFFields::*Field;
};
const RefReal kGPSRefReals[] = {
    {12, 13, &TIOEXIFFields::EXIF_GPSSpeedRef, &TIOEXIFFields::EXIF_GPSSpeed},
    {14, 15, &TIOEXIFFields::EXIF_GPSTrackRef, &TIOEXIFFields::EXIF_GPSTrack},
    {16, 17, &TIOEXIFFields::EXIF_GPSImgDirectionRef, &TIOEXIFFields::EXIF_GPSImgDirection},
    {23, 24, &TIOEXIFFields::EXIF_GPSDestBearingRef, &TIOEXIFFields::EXIF_GPSDestBearing},
    {25, 26, &TIOEXIFFields::EXIF_GPSDestDistanceRef, &TIOEXIFFields::EXIF_GPSDestDistance},
};

struct Coordinate {
  uint16_t RefTag, Tag;
  std::string TIOEXIFFields::*Ref;
  double TIOEXIFFields::*Deg;
  double TIOEXIFFields::*Min;
  double TIOEXIFFields::*Sec;
};
const Coordinate kGPSCoordinates[] = {
    {1, 2, &TIOEXIFFields::EXIF_GPSLatitudeRef, &TIOEXIFFields::EXIF_GPSLatitudeDegrees,
     &TIOEXIFFields::EXIF_GPSLatitudeMinutes, &TIOEXIFFields::EXIF_GPSLatitudeSeconds},
    {3, 4, &TIOEXIFFields::EXIF_GPSLongitudeRef, &TIOEXIFFields::EXIF_GPSLongitudeDegrees,
     &TIOEXIFFields::EXIF_GPSLongitudeMinutes, &TIOEXIFFields::EXIF_GPSLongitudeSeconds},
    {19, 20, &TIOEXIFFields::EXIF_GPSDestLatitudeRef, &TIOEXIFFields::EXIF_GPSDestLatitudeDegrees,
     &TIOEXIFFields::EXIF_GPSDestLatitudeMinutes, &TIOEXIFFields::EXIF_GPSDestLatitudeSeconds},
    {21, 22, &TIOEXIFFields::EXIF_GPSDestLongitudeRef, &TIOEXIFFields::EXIF_GPSDestLongitudeDegrees,
     &TIOEXIFFields::EXIF_GPSDestLongitudeMinutes, &TIOEXIFFields::EXIF_GPSDestLongitudeSeconds},
};

// Texts stop at their first NUL; the writer adds the one the count includes.
std::string Clean(const std::string& t) { return t.substr(0, t.find('\0')); }

// Each text is cut at its first NUL before it reaches the directory writer, so text after an
// embedded NUL is never stored.
void Ascii(TQXTIFFIFDWriter& d, TQXStream& s, uint16_t tag, const std::string& text, bool& aborting) {
  d.WriteString(s, tag, Clean(text), aborting);
}

// Exif versions are four characters without a NUL ("0230").
void Version(TQXTIFFIFDWriter& d, TQXStream& s, uint16_t tag, const std::string& text, bool& aborting) {
  // Starts as four '0' characters, so a short text is padded on the right and a long one
  // truncated: "22" gives "2200" and "02300" gives "0230".
  std::vector<uint8_t> v(4, '0');
  const std::string t = Clean(text);
  for (size_t i = 0; i < 4 && i < t.size(); ++i) v[i] = static_cast<uint8_t>(t[i]);
  d.WriteArrayOfByte(s, tag, qx::ttUndefined, v, aborting);
}

// The values are written as one entry or not at all; a refusal leaves the aborting flag untouched.
void Rationals(TQXTIFFIFDWriter& d, TQXStream& s, uint16_t tag, const std::vector<double>& v, TReal type,
               bool& aborting) {
  // One non-finite value, or one negative value in an unsigned entry, drops the whole array, so a
  // latitude of {10, NaN, 5} writes nothing.
  for (double x : v)
    if (!std::isfinite(x) || (type == TReal::Unsigned && x < 0)) return;  // not representable
  d.WriteMultiRational(s, tag, v, aborting);
  // The Code check guards against retyping an older entry when the write appended none; only the
  // last item, the one just added, is switched to SRATIONAL.
  if (type == TReal::Signed && !d.Items.empty() && d.Items.back().Code == tag) d.Items.back().Type = qx::ttSRational;
}

// Colour characterisation arrays: written when their first value is set.
template <size_t N>
void RationalArray(TQXTIFFIFDWriter& d, TQXStream& s, uint16_t tag, const double (&v)[N], bool& aborting) {
  // A negative first value marks the whole array as unset; later values are not checked here but
  // by Rationals.
  if (v[0] < 0) return;
  Rationals(d, s, tag, std::vector<double>(v, v + N), TReal::Unsigned, aborting);
}

// Both bounds are inclusive, so 0 passes; callers that need a positive value also test for it.
bool Short(int v) { return v >= 0 && v <= 0xFFFF; }

// Fields are added only to `d`; nothing here writes a directory block, but values too long for an
// entry may go to the stream through the writer calls as they are made.
void ExifDirectory(TQXTIFFIFDWriter& d, TQXStream& s, const TIOParams& p, bool& aborting) {
  // The version is what makes a directory an Exif one; a page without its
  // own gets the version its fields are written to.
  if (Clean(p.EXIF_ExifVersion).empty()) Version(d, s, 36864, "0230", aborting);
  // An empty version field is skipped here, so the default "0230" above is never followed by a
  // second version entry.
  for (const auto& f : kExifTexts) {
    const std::string& v = p.*(f.Field);
    if (Clean(v).empty()) continue;
    if (f.Type == TText::Version) Version(d, s, f.Tag, v, aborting);
    else Ascii(d, s, f.Tag, v, aborting);
  }
  for (const auto& f : kExifInts) {
    const int v = p.*(f.Field);
    // Negative values are dropped even when they differ from the Absent marker, and the LONG sizes
    // use 0 as absent, so a width of 0 is never written.
    if (v == f.Absent || v < 0) continue;
    // An out-of-range value for a SHORT or single-byte UNDEFINED tag falls through every branch
    // and is left out without any flag being set.
    if (f.Type == TNum::Long) d.WriteSingleLong(f.Tag, static_cast<uint32_t>(v));
    else if (f.Type == TNum::Undefined1 && v <= 0xFF) d.WriteSingleUndefined(f.Tag, static_cast<uint8_t>(v));
    else if (f.Type == TNum::Short && Short(v)) d.WriteSingleShort(f.Tag, static_cast<uint16_t>(v));
  }
  for (const auto& f : kExifReals) {
    const double v = p.*(f.Field);
    // Only the Absent marker is tested here. Signed tags use -1000 because -1 is a valid bias or
    // brightness, so an exposure bias of -1 is written as a signed rational.
    if (v == f.Absent) continue;
    Rationals(d, s, f.Tag, {v}, f.Type, aborting);
  }
  // The second rating is appended only when the first is written and both lie in 1..65535.
  if (Short(p.EXIF_ISOSpeedRatings[0]) && p.EXIF_ISOSpeedRatings[0] > 0) {
    std::vector<uint16_t> iso{static_cast<uint16_t>(p.EXIF_ISOSpeedRatings[0])};
    if (Short(p.EXIF_ISOSpeedRatings[1]) && p.EXIF_ISOSpeedRatings[1] > 0)
      iso.push_back(static_cast<uint16_t>(p.EXIF_ISOSpeedRatings[1]));
    d.WriteMultiShort(s, 34855, iso, aborting);
  }
  // Unlike the ratings, 0 is a valid coordinate here; both must fit a SHORT or neither is written.
  if (Short(p.EXIF_SubjectLocationX) && Short(p.EXIF_SubjectLocationY))
    d.WriteMultiShort(s, 41492,
                      {static_cast<uint16_t>(p.EXIF_SubjectLocationX), static_cast<uint16_t>(p.EXIF_SubjectLocationY)},
                      aborting);
  {
    // A point (2 values), a circle (3) or a rectangle (4): the leading values
    // that are set; fewer than two make no area.
    std::vector<uint16_t> area;
    // The first value outside 0..65535 ends the area: {10, 20, -1, 5} gives a two-value point and
    // {10, -1, ...} gives nothing.
    for (int v : p.EXIF_SubjectArea) {
      if (!Short(v)) break;
      area.push_back(static_cast<uint16_t>(v));
    }
    if (area.size() >= 2) d.WriteMultiShort(s, 37396, area, aborting);
  }
  if (!p.EXIF_UserComment.empty()) {
    // An 8-byte character code, then the text in it.
    std::string code = Clean(p.EXIF_UserCommentCode);
    // Any code other than "ASCII", including an empty one, and any character above 0x7F select
    // UNICODE, so the stored code is always one of those two.
    bool wide = code != "ASCII";
    for (char16_t c : p.EXIF_UserComment)
      if (c > 0x7F) wide = true;
    code = wide ? "UNICODE" : "ASCII";
    // The eight-byte code field is zero-filled, and "UNICODE" is seven characters, so the copy
    // always fits with at least one trailing zero.
    std::vector<uint8_t> v(8, 0);
    std::memcpy(v.data(), code.data(), code.size());
    for (char16_t c : p.EXIF_UserComment) {
      // Wide text is stored as little-endian UTF-16, low byte first. ASCII text keeps only the low
      // byte, which loses nothing because every character is then at most 0x7F.
      v.push_back(static_cast<uint8_t>(c));
      if (wide) v.push_back(static_cast<uint8_t>(c >> 8));
    }
    d.WriteArrayOfByte(s, 37510, qx::ttUndefined, v, aborting);
  }
}

// A reference letter, the version or the altitude reference alone does not count; only a value
// that GPSDirectory would write with it makes the directory.
bool HasGPS(const TIOParams& p) {
  for (const auto& f : kGPSTexts)
    if (!Clean(p.*(f.Field)).empty()) return true;
  for (const auto& c : kGPSCoordinates)
    if (p.*(c.Deg) != 0 || p.*(c.Min) != 0 || p.*(c.Sec) != 0) return true;
  for (const auto& r : kGPSRefReals)
    if (p.*(r.Field) != 0) return true;
  return p.EXIF_GPSAltitude != 0 || p.EXIF_GPSDOP != 0 || p.EXIF_GPSTimeStampHour != 0 ||
         p.EXIF_GPSTimeStampMinute != 0 || p.EXIF_GPSTimeStampSecond != 0;
}

// The directory always gets a version entry (tag 0), even when the parameters give no version
// text.
void GPSDirectory(TQXTIFFIFDWriter& d, TQXStream& s, const TIOParams& p, bool& aborting) {
  // "2.2.0.0" -> four bytes
  std::vector<uint8_t> version(4, 0);
  {
    const std::string v = Clean(p.EXIF_GPSVersionID);
    size_t at = 0;
    for (int i = 0; i < 4 && at <= v.size(); ++i) {
      const size_t dot = v.find('.', at);
      const std::string part = v.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
      int n = 0;
      for (char c : part)
        if (c >= '0' && c <= '9') n = std::min(255, n * 10 + (c - '0'));
      version[static_cast<size_t>(i)] = static_cast<uint8_t>(n);
      if (dot == std::string::npos) break;
      at = dot + 1;
    }
  }
  d.WriteArrayOfByte(s, 0, qx::ttByte, version, aborting);
  for (const auto& c : kGPSCoordinates) {
    const double deg = p.*(c.Deg), min = p.*(c.Min), sec = p.*(c.Sec);
    // Degrees, minutes and seconds all zero means unset, so a position of exactly 0° 0' 0" is
    // never written.
    if (deg == 0 && min == 0 && sec == 0) continue;
    Ascii(d, s, c.RefTag, p.*(c.Ref), aborting);
    // Only magnitudes are stored, so -33.5 degrees becomes 33.5, and the reference letter is
    // written as the parameters give it, not taken from the sign.
    Rationals(d, s, c.Tag, {std::fabs(deg), std::fabs(min), std::fabs(sec)}, TReal::Unsigned, aborting);
  }
  if (p.EXIF_GPSAltitude != 0) {
    const std::string ref = Clean(p.EXIF_GPSAltitudeRef);
    // The reference byte is 1 when the text says "1" or the altitude is negative, so -12 is stored
    // as 12 with reference 1.
    d.WriteSingleByte(5, static_cast<uint8_t>(ref == "1" || p.EXIF_GPSAltitude < 0 ? 1 : 0));
    Rationals(d, s, 6, {std::fabs(p.EXIF_GPSAltitude)}, TReal::Unsigned, aborting);
  }
  // Any nonzero part writes the whole hour-minute-second triple; a negative part makes Rationals
  // drop all three.
  if (p.EXIF_GPSTimeStampHour != 0 || p.EXIF_GPSTimeStampMinute != 0 || p.EXIF_GPSTimeStampSecond != 0)
    Rationals(d, s, 7, {p.EXIF_GPSTimeStampHour, p.EXIF_GPSTimeStampMinute, p.EXIF_GPSTimeStampSecond},
              TReal::Unsigned, aborting);
  for (const auto& f : kGPSTexts) Ascii(d, s, f.Tag, p.*(f.Field), aborting);
  if (p.EXIF_GPSDOP != 0) Rationals(d, s, 11, {p.EXIF_GPSDOP}, TReal::Unsigned, aborting);
  for (const auto& r : kGPSRefReals) {
    // A zero value means unset, and its reference letter is then skipped too.
    if (p.*(r.Field) == 0) continue;
    Ascii(d, s, r.RefTag, p.*(r.Ref), aborting);
    Rationals(d, s, r.Tag, {p.*(r.Field)}, TReal::Unsigned, aborting);
  }
}

// Writes a sub-directory built in `d` and adds its pointer to `parent`.
void Link(TQXTIFFIFDWriter& parent, TQXStream& s, uint16_t tag, TQXTIFFIFDWriter& d, bool& aborting) {
  // An empty sub-directory writes no block and no pointer, so an Interop directory with no entries
  // leaves the Exif one unchanged.
  if (aborting || d.GetCount() == 0) return;
  // The sub-directory is written immediately, with a next-offset of 0, and its absolute offset
  // becomes the parent's LONG pointer. It must therefore be linked before the parent itself is
  // written.
  const int64_t at = TIFFWriteIFDBlock(s, d, 0, aborting);
  if (at >= 0) parent.WriteSingleLong(tag, static_cast<uint32_t>(at));
}

}  // namespace

int64_t TIFFWriteIFDBlock(TQXStream& s, TQXTIFFIFDWriter& ifd, uint32_t next, bool& aborting) {
  if (aborting) return -1;
  // A directory must start at an even offset, so one zero byte is written first when the position
  // is odd.
  if (s.Position() & 1) {
    const uint8_t z = 0;
    if (!s.WriteExact(&z, 1)) {
      aborting = true;
      return -1;
    }
  }
  const int64_t at = s.Position();
  // Two bytes of count, twelve per entry and four for the next offset: ten entries make 126 bytes.
  const int64_t size = 2 + 12 * static_cast<int64_t>(ifd.Items.size()) + 4;
  // Refused when the block would end past what a 32-bit offset can address, or when the entry
  // count would not fit the 16-bit count field.
  if (at < 0 || at + size > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()) ||
      ifd.Items.size() > 0xFFFF) {
    aborting = true;
    return -1;
  }
  // Entries are laid out in the order ReorderTags leaves, not in the order they were added.
  ifd.ReorderTags();
  std::vector<uint8_t> d(static_cast<size_t>(size), 0);
  qx::StoreLE16(d.data(), static_cast<uint16_t>(ifd.Items.size()));
  size_t p = 2;
  for (const auto& it : ifd.Items) {
    qx::StoreLE16(d.data() + p, it.Code);
    qx::StoreLE16(d.data() + p + 2, it.Type);
    qx::StoreLE32(d.data() + p + 4, it.Count);
    // The four-byte value field is copied as the writer stored it, whether that is the value
    // itself or the offset of data already in the stream.
    qx::StoreLE32(d.data() + p + 8, it.Value);
    p += 12;
  }
  // `next` chains this directory to the one after it; 0 ends the chain.
  qx::StoreLE32(d.data() + p, next);
  if (!s.WriteExact(d.data(), d.size())) {
    aborting = true;
    return -1;
  }
  // The position after any padding byte, which is the offset a parent pointer or the previous
  // directory's next-offset must hold.
  return at;
}

void TIFFWriteExifEntries(TQXTIFFIFDWriter& ifd, TQXStream& s, const TIOParams& p, bool& aborting) {
  Ascii(ifd, s, 270, p.EXIF_ImageDescription, aborting);
  ifd.WriteSingleRational(s, 282, p.EXIF_XResolution(), aborting);
  ifd.WriteSingleRational(s, 283, p.EXIF_YResolution(), aborting);
  // Resolution unit 2 (inch) is always written, so the resolution values above are read in dots
  // per inch.
  ifd.WriteSingleShort(296, 2);
  // Orientation values outside the eight defined ones are left out.
  if (p.EXIF_Orientation() >= 1 && p.EXIF_Orientation() <= 8)
    ifd.WriteSingleShort(274, static_cast<uint16_t>(p.EXIF_Orientation()));
  Ascii(ifd, s, 305, p.EXIF_Software, aborting);
  if (Short(p.EXIF_XPRating)) ifd.WriteSingleShort(18246, static_cast<uint16_t>(p.EXIF_XPRating));
  ifd.WriteWideString(s, 40091, p.EXIF_XPTitle, aborting);
  ifd.WriteWideString(s, 40092, p.EXIF_XPComment, aborting);
  ifd.WriteWideString(s, 40093, p.EXIF_XPAuthor, aborting);
  ifd.WriteWideString(s, 40094, p.EXIF_XPKeywords, aborting);
  ifd.WriteWideString(s, 40095, p.EXIF_XPSubject, aborting);
  Ascii(ifd, s, 315, p.EXIF_Artist, aborting);
  Ascii(ifd, s, 271, p.EXIF_Make, aborting);
  Ascii(ifd, s, 272, p.EXIF_Model, aborting);
  Ascii(ifd, s, 306, p.EXIF_DateTime, aborting);
  RationalArray(ifd, s, 318, p.EXIF_WhitePoint, aborting);
  if (Short(p.EXIF_YCbCrPositioning) && p.EXIF_YCbCrPositioning > 0)
    ifd.WriteSingleShort(531, static_cast<uint16_t>(p.EXIF_YCbCrPositioning));
  RationalArray(ifd, s, 319, p.EXIF_PrimaryChromaticities, aborting);
  RationalArray(ifd, s, 529, p.EXIF_YCbCrCoefficients, aborting);
  RationalArray(ifd, s, 532, p.EXIF_ReferenceBlackWhite, aborting);
  Ascii(ifd, s, 33432, p.EXIF_Copyright, aborting);

  // The Exif, Interop and GPS directories are built and written here, inside the caller's
  // directory construction. Their blocks go to the stream at its current position, and only their
  // pointers stay in `ifd`.
  TQXTIFFIFDWriter exif;
  ExifDirectory(exif, s, p, aborting);
  // Interop is linked into the Exif directory before the Exif directory is written, because its
  // pointer must be one of the Exif entries.
  if (!Clean(p.EXIF_InteropIndex).empty()) {
    TQXTIFFIFDWriter interop;
    Ascii(interop, s, 1, p.EXIF_InteropIndex, aborting);
    if (!Clean(p.EXIF_InteropVersion).empty()) Version(interop, s, 2, p.EXIF_InteropVersion, aborting);
    Link(exif, s, 40965, interop, aborting);
  }
  // Even with no Exif fields set, the directory holds the "0230" version, so a page that gets this
  // far always carries an Exif pointer.
  Link(ifd, s, 34665, exif, aborting);
  // The GPS directory is built only when HasGPS finds a value to put in it, so a page without one
  // gets no lone version entry.
  if (HasGPS(p)) {
    TQXTIFFIFDWriter gps;
    GPSDirectory(gps, s, p, aborting);
    Link(ifd, s, 34853, gps, aborting);
  }
}
