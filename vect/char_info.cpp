/*
 * Converts between the 280-byte memo format record and TQXCharInfo: little-endian fields at fixed
 * offsets, with raw values kept until Sanitize repairs them. It also keeps a text's format list,
 * the distinct records and one index per character. Find and Assign add records and raise counts;
 * Normalize and RemoveUnreferenced recount from the indexes.
 */
#include "vect/char_info.h"

#include <algorithm>

#include "core/codepage.h"
#include "core/stream.h"

namespace {

// Each offset is a row of the record table in the header. The padding bytes between fields are
// never read.
constexpr size_t kNameOffset = 4;
constexpr size_t kHeightOffset = 260;
constexpr size_t kStyleOffset = 264;
constexpr size_t kColorOffset = 268;
constexpr size_t kBrushColorOffset = 272;
constexpr size_t kBrushStyleOffset = 276;
constexpr size_t kAlignOffset = 277;

constexpr TFontStyles kKnownStyles = fsBold | fsItalic | fsUnderline | fsStrikeOut;

}  // namespace

TQXCharInfo TQXCharInfo::FromBytes(const TQXCharInfoBytes& bytes) {
  const uint8_t* p = bytes.Bytes.data();
  TQXCharInfo c;
  c.refcount = int32_t(qx::LoadLE32(p));
  const size_t n = p[kNameOffset];  // at most 255: the record always holds it
  c.name.assign(reinterpret_cast<const char*>(p + kNameOffset + 1), n);
  c.height = int32_t(qx::LoadLE32(p + kHeightOffset));
  c.style = p[kStyleOffset];
  c.color = qx::LoadLE32(p + kColorOffset);
  c.brushColor = qx::LoadLE32(p + kBrushColorOffset);
  // The casts keep ordinals that no enumeration has, so a record read and written back is
  // unchanged. Sanitize repairs them later.
  c.brushStyle = TBrushStyle(p[kBrushStyleOffset]);
  c.align = TQXAlignment(p[kAlignOffset]);
  return c;
}

TQXCharInfoBytes TQXCharInfo::ToBytes() const {
  TQXCharInfoBytes out;
  uint8_t* p = out.Bytes.data();
  qx::StoreLE32(p, uint32_t(refcount));
  // A longer name is cut here too, so the length byte never wraps: without the cut, 300 bytes
  // would store a length of 44.
  const size_t n = std::min(name.size(), kMaxNameLength);
  p[kNameOffset] = uint8_t(n);
  std::copy_n(name.data(), n, p + kNameOffset + 1);
  qx::StoreLE32(p + kHeightOffset, uint32_t(height));
  p[kStyleOffset] = style;
  qx::StoreLE32(p + kColorOffset, color);
  qx::StoreLE32(p + kBrushColorOffset, brushColor);
  p[kBrushStyleOffset] = uint8_t(brushStyle);
  p[kAlignOffset] = uint8_t(align);
  return out;
}

void TQXCharInfo::Sanitize() {
  style &= kKnownStyles;
  // Out-of-range values can only come from FromBytes, which keeps the stored byte as it is.
  if (uint8_t(brushStyle) > uint8_t(TBrushStyle::bsDiagCross)) brushStyle = TBrushStyle::bsSolid;
  if (uint8_t(align) > uint8_t(qxjJustify)) align = qxjLeft;
  if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
}

std::u16string TQXCharInfo::FaceName() const { return qx::Cp1252ToUtf16(name); }

void TQXCharInfo::SetFaceName(std::u16string_view face) {
  name = qx::Utf16ToCp1252(face);
  if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
}

TLogFont TQXCharInfo::ToLogFont() const {
  TLogFont f;
  f.lfHeight = height;
  f.lfWeight = (style & fsBold) ? qx::FW_BOLD : qx::FW_NORMAL;
  f.lfItalic = (style & fsItalic) ? 1 : 0;
  f.lfUnderline = (style & fsUnderline) ? 1 : 0;
  f.lfStrikeOut = (style & fsStrikeOut) ? 1 : 0;
  f.lfCharSet = 1;  // the default character set
  f.SetFaceName(FaceName());
  return f;
}

TQXCharInfo TQXCharInfo::FromFont(const TLogFont& font, TColor color, TColor brushColor, TBrushStyle brushStyle,
                                  TQXAlignment align) {
  TQXCharInfo c;
  c.SetFaceName(font.FaceName());
  c.height = font.lfHeight;
  // Any weight at FW_BOLD or above counts as bold, so a heavier font comes back from ToLogFont at
  // exactly FW_BOLD.
  c.style = TFontStyles((font.lfWeight >= qx::FW_BOLD ? fsBold : 0) | (font.lfItalic ? fsItalic : 0) |
                        (font.lfUnderline ? fsUnderline : 0) | (font.lfStrikeOut ? fsStrikeOut : 0));
  c.color = color;
  c.brushColor = brushColor;
  c.brushStyle = brushStyle;
  c.align = align;
  return c;
}

// ---------------------------------------------------------------------------

int32_t TQXFormatList::Find(const TQXCharInfo& format) {
  // A linear search on every field but the count. A new record starts at 0, so Assign's increment
  // leaves it at 1.
  for (size_t k = 0; k < formats.size(); ++k)
    if (formats[k].SameFormat(format)) return int32_t(k);
  TQXCharInfo c = format;
  c.refcount = 0;
  formats.push_back(std::move(c));
  return int32_t(formats.size() - 1);
}

int32_t TQXFormatList::Assign(size_t i, const TQXCharInfo& format) {
  const int32_t k = Find(format);
  // When i lies past the end, the gap is filled with index 0. Those entries point at record 0 but
  // add nothing to its count.
  if (refs.size() <= i) refs.resize(i + 1, 0);
  refs[i] = k;
  ++formats[size_t(k)].refcount;
  return k;
}

// Example: 2 records, refs [0, 5, 1] and length 4. The refs become [0, 0, 1, 0], with counts 3 and
// 1.
void TQXFormatList::Normalize(size_t length, const TQXCharInfo& fallback) {
  refs.resize(length, 0);
  if (formats.empty() && length > 0) formats.push_back(fallback);
  for (TQXCharInfo& c : formats) {
    c.Sanitize();
    c.refcount = 0;
  }
  // The min keeps the cast from overflowing on a list larger than int32 can count.
  const int32_t n = int32_t(std::min<size_t>(formats.size(), INT32_MAX));
  for (int32_t& r : refs) {
    if (r < 0 || r >= n) r = 0;
    ++formats[size_t(r)].refcount;
  }
}

void TQXFormatList::RemoveUnreferenced() {
  // Counts kept while editing may be too high, never too low; recounting
  // first makes sure only records nobody uses go.
  const int32_t n = int32_t(std::min<size_t>(formats.size(), INT32_MAX));
  std::vector<int32_t> used(formats.size(), 0);
  for (int32_t& r : refs) {
    if (r < 0 || r >= n) r = 0;
    // With no records, used has no elements to count into. The indexes are still forced to 0.
    if (n > 0) ++used[size_t(r)];
  }
  std::vector<int32_t> newIndex(formats.size(), 0);
  size_t w = 0;
  // Example: counts [2, 0, 1] give newIndex [0, 1, 1], and record 2 moves to 1. An unused record's
  // entry names the next kept slot, but no index points at it.
  for (size_t k = 0; k < formats.size(); ++k) {
    newIndex[k] = int32_t(w);
    if (used[k] == 0) continue;
    formats[k].refcount = used[k];
    if (w != k) formats[w] = std::move(formats[k]);
    ++w;
  }
  formats.resize(w);
  for (int32_t& r : refs) r = formats.empty() ? 0 : newIndex[size_t(r)];
}
