// The character format of memo text and the format list built from it.
//
// TQXCharInfo is the typed form of the 280-byte record that memo objects
// store (TQXCharInfoBytes, kept byte for byte with the object and in object
// streams):
//
//   offset  size  field
//      0      4   refcount    int32, characters using the record
//      4    256   name        face: a length byte, then up to 255 bytes of
//                             Windows-1252 text (the rest zero)
//    260      4   height      int32; < 0 em height, > 0 cell height (pixels)
//    264      1   style       fsBold | fsItalic | fsUnderline | fsStrikeOut
//    265      3   (zero)
//    268      4   color       text colour
//    272      4   brushColor  character background colour
//    276      1   brushStyle  TBrushStyle ordinal
//    277      1   align       TQXAlignment of the line the character ends
//    278      2   (zero)
//
// FromBytes keeps every field as stored, even values no enumeration has;
// ToBytes writes the fields back and zeroes everything else (the padding and
// the name bytes past its length), so a record read and written again comes
// out the same, cleaned of stray bytes. Values out of range are made sound
// by Sanitize, which the text control applies when it takes a list over.
//
// The format list is a vector of distinct records; a text keeps one index
// into it per character (TQXFormatList below works on both).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/logfont.h"
#include "vect/vect_types.h"

struct TQXCharInfo {
  static constexpr size_t kSize = TQXCharInfoBytes::kSize;
  static constexpr size_t kMaxNameLength = 255;

  int32_t refcount = 0;
  std::string name;  // 8-bit (Windows-1252), at most 255 bytes
  int32_t height = 0;
  TFontStyles style = 0;
  TColor color = 0;
  TColor brushColor = 0;
  TBrushStyle brushStyle = TBrushStyle::bsSolid;
  TQXAlignment align = qxjLeft;

  static TQXCharInfo FromBytes(const TQXCharInfoBytes& bytes);
  TQXCharInfoBytes ToBytes() const;

  // The same format: every field but the reference count.
  bool SameFormat(const TQXCharInfo& o) const {
    return name == o.name && height == o.height && style == o.style && color == o.color &&
           brushColor == o.brushColor && brushStyle == o.brushStyle && align == o.align;
  }
  friend bool operator==(const TQXCharInfo&, const TQXCharInfo&) = default;

  // Style bits no font has are dropped; a brush style or alignment no
  // enumeration has becomes bsSolid or qxjLeft; a name is cut to 255 bytes.
  void Sanitize();

  // The face as UTF-16, and the record's font as a font description (face,
  // height, weight 700 or 400, italic, underline, strike-out).
  std::u16string FaceName() const;
  void SetFaceName(std::u16string_view face);  // characters outside Windows-1252 become '?'
  TLogFont ToLogFont() const;
  // A record from a font description, its colour, its background and the
  // alignment; refcount 0.
  static TQXCharInfo FromFont(const TLogFont& font, TColor color, TColor brushColor, TBrushStyle brushStyle,
                              TQXAlignment align);
};

// The formats of one text: the distinct records and one index per character.
// Operations keep every index inside the list.
struct TQXFormatList {
  std::vector<TQXCharInfo> formats;
  std::vector<int32_t> refs;

  // Index of a record with the same format, appended (refcount 0) when
  // there is none.
  int32_t Find(const TQXCharInfo& format);
  // Gives character i the format: its index is stored and that record's
  // count goes up. The old record keeps its count: counts drop only when
  // characters are deleted.
  int32_t Assign(size_t i, const TQXCharInfo& format);
  // Makes the list sound for a text of `length` characters: one index per
  // character (missing ones 0), indexes outside the list become 0, every
  // record sanitised and its count recounted from the indexes. An empty
  // list for a non-empty text gets `fallback` as its only record.
  void Normalize(size_t length, const TQXCharInfo& fallback);
  // Deletes the records no character uses (count 0) and renumbers the
  // indexes above them.
  void RemoveUnreferenced();
};
