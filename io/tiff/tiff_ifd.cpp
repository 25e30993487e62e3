/*
 * Reads and writes TIFF image file directories, for both classic and BigTIFF layouts. The reader
 * walks the chain of directories from a start offset and keeps the entries of one of them. It then
 * answers tag lookups by decoding each value either from the entry's own field or from the stream,
 * with every offset and length checked in 64 bits against the stream size. It reads through the
 * Stream, StreamBase, LittleEndian, IsBigTIFF and DataPosSize settings, which are in place before
 * a directory is read. The writer writes each value too long for an entry to the stream first, at
 * an even position, and collects the entry in Items; ReorderTags sorts Items before the directory
 * goes out. DoubleToRational turns doubles into the signed fractions that rational tags hold.
 */
#include "io/tiff/tiff_ifd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "core/qx_round.h"

namespace qx {

// Gives the byte size of one element of a field type, and 0 for a type it does not know; callers
// treat 0 as unreadable, so such entries decode to defaults or to empty data. Codes 14 and 15 are
// counted as one-byte types.
int TagTypeSize(uint16_t type) {
  switch (type) {
    case ttByte: case ttAscii: case ttSByte: case ttUndefined: case 14: case 15:
      return 1;
    case ttShort: case ttSShort:
      return 2;
    case ttLong: case ttSLong: case ttFloat: case ttLongOffset:
      return 4;
    case ttRational: case ttSRational: case ttDouble: case ttLong8: case ttSLong8: case ttIFD8:
      return 8;
    default:
      return 0;
  }
}

// A count read from the file can be as large as 2^64−1, so the product saturates at the uint64
// maximum instead of wrapping. That maximum then fails every "fits in the stream" test, where a
// wrapped small number could pass.
uint64_t TagByteLength(uint16_t type, uint64_t count) {
  uint64_t size = static_cast<uint64_t>(TagTypeSize(type));
  if (size == 0) return 0;
  if (count > std::numeric_limits<uint64_t>::max() / size) return std::numeric_limits<uint64_t>::max();
  return count * size;
}

// ---------------------------------------------------------------- reader

uint16_t TQXTIFFIFDReader::Load16(const uint8_t* p, bool little) {
  return little ? LoadLE16(p) : LoadBE16(p);
}
uint32_t TQXTIFFIFDReader::Load32(const uint8_t* p, bool little) {
  return little ? LoadLE32(p) : LoadBE32(p);
}
// The two 32-bit halves are taken in the file's order: in a little-endian file the first half is
// the low word, in a big-endian file the high word.
uint64_t TQXTIFFIFDReader::Load64(const uint8_t* p, bool little) {
  uint64_t a = Load32(p, little), b = Load32(p + 4, little);
  return little ? (a | (b << 32)) : ((a << 32) | b);
}

void TQXTIFFIFDReader::Clear() {
  fEntries.clear();
  fIndex.clear();
  fIndexed = false;
  fTruncated = false;
}

// Copies the stream settings and the entries but leaves the tag index empty and unbuilt; FindTAG
// builds it again from the copied entries on the first long lookup.
void TQXTIFFIFDReader::Assign(const TQXTIFFIFDReader& source) {
  LittleEndian = source.LittleEndian;
  Stream = source.Stream;
  StreamBase = source.StreamBase;
  IsBigTIFF = source.IsBigTIFF;
  DataPosSize = source.DataPosSize;
  fEntries = source.fEntries;
  fIndex.clear();
  fIndexed = false;
  fTruncated = source.fTruncated;
}

int64_t TQXTIFFIFDReader::StreamSize() const { return Stream ? Stream->Size() : 0; }

// Reads up to `count` entries at absPos. The count comes from the file, so it
// is first bounded by the bytes that are really there; a directory cut short
// keeps the entries that are complete and reports false.
bool TQXTIFFIFDReader::ReadEntriesAt(uint64_t absPos, uint64_t count) {
  // A classic entry is 12 bytes (code 2, type 2, count 4, value or offset 4) and a BigTIFF entry
  // is 20 (count 8, value or offset 8). A directory that claims 1000 entries 100 bytes before the
  // end of the stream keeps 8 of them (100/12) and returns false.
  const uint64_t entrySize = IsBigTIFF ? 20 : 12;
  const uint64_t size = static_cast<uint64_t>(StreamSize());
  const uint64_t avail = absPos < size ? (size - absPos) / entrySize : 0;
  const uint64_t n = std::min(count, avail);
  fEntries.clear();
  fIndex.clear();
  fIndexed = false;
  // Reserving n rather than count keeps a count taken from the file from allocating memory that
  // the stream cannot fill.
  fEntries.reserve(static_cast<size_t>(n));
  std::vector<uint8_t> buf(static_cast<size_t>(n * entrySize));
  // A failed seek or read leaves no entries, because the buffer is decoded only after the whole
  // read has succeeded.
  if (n > 0 && (!Stream->Seek(static_cast<int64_t>(absPos)) || !Stream->ReadExact(buf.data(), buf.size())))
    return false;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* p = buf.data() + i * entrySize;
    Entry e;
    e.Code = Load16(p, LittleEndian);
    e.Type = Load16(p + 2, LittleEndian);
    if (IsBigTIFF) {
      e.Count = Load64(p + 4, LittleEndian);
      // Raw keeps the value field's bytes as stored, for inline values that ValueBytes copies
      // later; Pos holds the same field read as an offset. Only the type and count tell which of
      // the two applies, so both are kept.
      std::memcpy(e.Raw, p + 12, 8);
      e.Pos = Load64(p + 12, LittleEndian);
    } else {
      e.Count = Load32(p + 4, LittleEndian);
      std::memcpy(e.Raw, p + 8, 4);
      e.Pos = Load32(p + 8, LittleEndian);
    }
    fEntries.push_back(e);
  }
  return n == count;
}

// Walks the directory chain from offset and loads the entries of directory imageIndex (0 is the
// first). It keeps counting every directory it can reach, so imageCount ends as the page count,
// not as imageIndex+1. Returns whether imageIndex was reached; offsets are relative to StreamBase.
bool TQXTIFFIFDReader::ReadIFD(int imageIndex, int64_t offset, int& imageCount) {
  Clear();
  imageCount = 0;
  // Nothing but the header lies below offset 8.
  if (!Stream || offset < 8 || StreamBase < 0) return false;
  const uint64_t size = static_cast<uint64_t>(StreamSize());
  const uint64_t base = static_cast<uint64_t>(StreamBase);
  const uint64_t countSize = IsBigTIFF ? 8 : 2, linkSize = IsBigTIFF ? 8 : 4;
  const uint64_t entrySize = IsBigTIFF ? 20 : 12;
  bool found = false;
  std::unordered_set<uint64_t> visited;
  uint64_t cur = static_cast<uint64_t>(offset);
  visited.insert(cur);
  // The loop ends on a zero link or once the visited offsets exceed kMaxIFDChain, so a long or
  // looping chain cannot run without bound.
  while (cur != 0 && visited.size() <= kMaxIFDChain) {
    // The directory's count must be inside the stream.
    if (cur > size || base > size - cur || size - (base + cur) < countSize) break;
    const uint64_t at = base + cur;
    uint8_t cb[8];
    if (!Stream->Seek(static_cast<int64_t>(at)) || !Stream->ReadExact(cb, countSize)) break;
    const uint64_t count = IsBigTIFF ? Load64(cb, LittleEndian) : Load16(cb, LittleEndian);
    // A directory with no entries is taken as the end of the chain and is not counted as a page.
    if (count == 0) break;
    const uint64_t entriesAt = at + countSize;
    // entriesAt cannot exceed size here, because the check above left at least countSize bytes
    // after at.
    const uint64_t fit = (size - entriesAt) / entrySize;
    const bool whole = count <= fit;
    if (imageCount == imageIndex) {
      ReadEntriesAt(entriesAt, count);
      // A selected directory that runs past the end keeps its complete entries and is marked
      // truncated. The walk then stops because the link after it cannot be read, so that directory
      // is the last one counted.
      fTruncated = !whole;
      found = true;
    }
    ++imageCount;
    if (!whole) break;
    const uint64_t linkAt = entriesAt + count * entrySize;
    // linkAt is at most size here, because whole guarantees that count entries fit after
    // entriesAt.
    if (size - linkAt < linkSize) break;
    uint8_t lb[8];
    if (!Stream->Seek(static_cast<int64_t>(linkAt)) || !Stream->ReadExact(lb, linkSize)) break;
    uint64_t next = IsBigTIFF ? Load64(lb, LittleEndian) : Load32(lb, LittleEndian);
    // Offsets are relative to the base: a link below the header or outside the
    // stream, or one already visited (a loop), ends the chain.
    if (next < 8 || next >= size || base >= size - next || !visited.insert(next).second) next = 0;
    cur = next;
  }
  return found;
}

// Loads just the directory at offset, without following or counting links. Returns true whenever a
// non-zero count could be read, even if the entries were cut short; fTruncated records that case.
bool TQXTIFFIFDReader::ReadSingleIFD(int64_t offset) {
  Clear();
  if (!Stream || offset < 8 || StreamBase < 0) return false;
  const uint64_t size = static_cast<uint64_t>(StreamSize());
  const uint64_t base = static_cast<uint64_t>(StreamBase), cur = static_cast<uint64_t>(offset);
  const uint64_t countSize = IsBigTIFF ? 8 : 2;
  if (cur > size || base > size - cur || size - (base + cur) < countSize) return false;
  uint8_t cb[8];
  if (!Stream->Seek(static_cast<int64_t>(base + cur)) || !Stream->ReadExact(cb, countSize)) return false;
  const uint64_t count = IsBigTIFF ? Load64(cb, LittleEndian) : Load16(cb, LittleEndian);
  if (count == 0) return false;
  fTruncated = !ReadEntriesAt(base + cur + countSize, count);
  return true;
}

int TQXTIFFIFDReader::FindTAG(uint16_t tagID) const {
  // A directory of a handful of entries is searched as it is; a long one
  // (a hostile file may hold thousands) through an index by tag number,
  // built once, so that reading every tag is not quadratic.
  constexpr size_t kScanned = 32;
  if (fEntries.size() <= kScanned) {
    for (size_t i = 0; i < fEntries.size(); ++i)
      if (fEntries[i].Code == tagID) return static_cast<int>(i);
    return -1;
  }
  if (!fIndexed) {
    fIndex.resize(fEntries.size());
    for (size_t i = 0; i < fIndex.size(); ++i) fIndex[i] = static_cast<uint32_t>(i);
    // Stable: of several entries with one number, the first is found.
    std::stable_sort(fIndex.begin(), fIndex.end(),
                     [this](uint32_t a, uint32_t b) { return fEntries[a].Code < fEntries[b].Code; });
    fIndexed = true;
  }
  auto it = std::lower_bound(fIndex.begin(), fIndex.end(), tagID,
                             [this](uint32_t i, uint16_t code) { return fEntries[i].Code < code; });
  return it != fIndex.end() && fEntries[*it].Code == tagID ? static_cast<int>(*it) : -1;
}

// Out-of-range indices, including the −1 that FindTAG returns for a missing tag, give 0, so a
// FindTAG result can be passed to these accessors without a check.
uint64_t TQXTIFFIFDReader::GetDataNum(int tagIndex) const {
  return tagIndex >= 0 && tagIndex < NumTags() ? fEntries[tagIndex].Count : 0;
}
uint16_t TQXTIFFIFDReader::GetDataType(int tagIndex) const {
  return tagIndex >= 0 && tagIndex < NumTags() ? fEntries[tagIndex].Type : 0;
}
uint64_t TQXTIFFIFDReader::GetDataPos(int tagIndex) const {
  return tagIndex >= 0 && tagIndex < NumTags() ? fEntries[tagIndex].Pos : 0;
}
uint64_t TQXTIFFIFDReader::GetDataLengthInBytes(int tagIndex) const {
  if (tagIndex < 0 || tagIndex >= NumTags()) return 0;
  return TagByteLength(fEntries[tagIndex].Type, fEntries[tagIndex].Count);
}
// A value counts as inline when its whole length fits in DataPosSize bytes; a saturated length
// from TagByteLength is never inline.
bool TQXTIFFIFDReader::IsInline(int tagIndex) const {
  return GetDataLengthInBytes(tagIndex) <= static_cast<uint64_t>(DataPosSize);
}

// Inline values are always readable. Any other value is readable only when all of [StreamBase +
// Pos, + len) lies within the stream, and each subtraction is done only after its operands were
// checked, so no step wraps.
bool TQXTIFFIFDReader::ValueInStream(int tagIndex) const {
  if (tagIndex < 0 || tagIndex >= NumTags()) return false;
  const Entry& e = fEntries[tagIndex];
  const uint64_t len = TagByteLength(e.Type, e.Count);
  if (len <= static_cast<uint64_t>(DataPosSize)) return true;
  if (!Stream) return false;
  const uint64_t size = static_cast<uint64_t>(StreamSize());
  const uint64_t base = static_cast<uint64_t>(StreamBase);
  if (base > size || e.Pos > size - base) return false;
  return len <= size - (base + e.Pos);
}

// Copies bytes [first, first + n) of a value, from the entry or from the
// stream, after checking in 64 bits that they are all there.
bool TQXTIFFIFDReader::ValueBytes(int tagIndex, uint64_t first, uint64_t n, uint8_t* dst) {
  if (tagIndex < 0 || tagIndex >= NumTags()) return false;
  const Entry& e = fEntries[tagIndex];
  const uint64_t len = TagByteLength(e.Type, e.Count);
  if (first > len || n > len - first) return false;
  if (n == 0) return true;
  // For example, a SHORT with count 2 is 4 bytes; with DataPosSize 4 it is copied from Raw, and
  // first is 2 when the second element is asked for.
  if (len <= static_cast<uint64_t>(DataPosSize)) {
    std::memcpy(dst, e.Raw + first, static_cast<size_t>(n));
    return true;
  }
  if (!Stream) return false;
  const uint64_t size = static_cast<uint64_t>(StreamSize());
  const uint64_t base = static_cast<uint64_t>(StreamBase);
  // The whole value must be in the stream, not only the part asked for: a
  // count that runs past the end marks a damaged entry.
  if (base > size || e.Pos > size - base) return false;
  const uint64_t at = base + e.Pos;
  if (len > size - at) return false;
  return Stream->Seek(static_cast<int64_t>(at + first)) && Stream->ReadExact(dst, static_cast<size_t>(n));
}

// Turns one element's bytes into a raw 64-bit value, in the file's byte order. A rational is kept
// as two 32-bit words, numerator in the low half and denominator in the high, whatever the file's
// order, which is the layout ElementToDouble splits: 3/4 becomes 0x0000000400000003.
uint64_t TQXTIFFIFDReader::DecodeElement(const uint8_t* p, uint16_t type) const {
  switch (TagTypeSize(type)) {
    case 1: return p[0];
    case 2: return Load16(p, LittleEndian);
    case 4: return Load32(p, LittleEndian);
    case 8:
      if (type == ttRational || type == ttSRational)
        return static_cast<uint64_t>(Load32(p, LittleEndian)) |
               (static_cast<uint64_t>(Load32(p + 4, LittleEndian)) << 32);
      return Load64(p, LittleEndian);
    default: return 0;
  }
}

// Returns 0 for a bad tag index, an unknown type, an index past the count, or bytes that are not
// in the stream, so a 0 result cannot be told apart from a stored zero.
uint64_t TQXTIFFIFDReader::GetItem(int tagIndex, uint64_t dataIndex) {
  if (tagIndex < 0 || tagIndex >= NumTags()) return 0;
  const Entry& e = fEntries[tagIndex];
  const int sz = TagTypeSize(e.Type);
  if (sz == 0 || dataIndex >= e.Count) return 0;
  uint8_t b[8];
  if (!ValueBytes(tagIndex, dataIndex * static_cast<uint64_t>(sz), static_cast<uint64_t>(sz), b)) return 0;
  return DecodeElement(b, e.Type);
}

// Signed types are sign-extended from their own width, so an SSHORT stored as 0xFFFE gives −2.
// Rational and floating types go through their double value and Trunc64. 64-bit unsigned values
// above the int64 maximum are clamped to it instead of turning negative.
int64_t TQXTIFFIFDReader::ElementToInteger(uint64_t raw, uint16_t type) const {
  switch (type) {
    case ttSByte: return static_cast<int8_t>(raw);
    case ttSShort: return static_cast<int16_t>(raw);
    case ttSLong: return static_cast<int32_t>(raw);
    case ttSLong8: return static_cast<int64_t>(raw);
    case ttRational: case ttSRational: case ttFloat: case ttDouble:
      return Trunc64(ElementToDouble(raw, type));
    case ttLong8: case ttIFD8:
      return raw > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(raw);
    default: return static_cast<int64_t>(raw);
  }
}

// A zero denominator is read as 1, so 5/0 gives 5.0 rather than infinity or NaN. The default
// branch only ever sees integer types, so it does not call back into this function.
double TQXTIFFIFDReader::ElementToDouble(uint64_t raw, uint16_t type) const {
  switch (type) {
    case ttRational: {
      uint32_t num = static_cast<uint32_t>(raw), den = static_cast<uint32_t>(raw >> 32);
      return static_cast<double>(num) / static_cast<double>(den == 0 ? 1 : den);
    }
    case ttSRational: {
      int32_t num = static_cast<int32_t>(static_cast<uint32_t>(raw));
      int32_t den = static_cast<int32_t>(static_cast<uint32_t>(raw >> 32));
      return static_cast<double>(num) / static_cast<double>(den == 0 ? 1 : den);
    }
    case ttFloat: {
      uint32_t b = static_cast<uint32_t>(raw);
      float f;
      std::memcpy(&f, &b, 4);
      return f;
    }
    case ttDouble: {
      double d;
      std::memcpy(&d, &raw, 8);
      return d;
    }
    default: return static_cast<double>(ElementToInteger(raw, type));
  }
}

// Gives def for a missing tag, an index past the count, an unknown type, or a value that is not in
// the stream. For example, a SHORT value 8, 8, 8 read with idx 1 gives 8.
int64_t TQXTIFFIFDReader::ReadInteger(uint16_t tagID, uint64_t idx, int64_t def) {
  int t = FindTAG(tagID);
  if (t < 0 || idx >= fEntries[t].Count || TagTypeSize(fEntries[t].Type) == 0) return def;
  const int sz = TagTypeSize(fEntries[t].Type);
  uint8_t b[8];
  if (!ValueBytes(t, idx * static_cast<uint64_t>(sz), static_cast<uint64_t>(sz), b)) return def;
  return ElementToInteger(DecodeElement(b, fEntries[t].Type), fEntries[t].Type);
}

// Works like ReadInteger but through ElementToDouble, so a RATIONAL 72/1 gives 72.0 and an integer
// type gives its value as a double.
double TQXTIFFIFDReader::ReadRational(uint16_t tagID, uint64_t idx, double defaultValue) {
  int t = FindTAG(tagID);
  if (t < 0 || idx >= fEntries[t].Count || TagTypeSize(fEntries[t].Type) == 0) return defaultValue;
  const int sz = TagTypeSize(fEntries[t].Type);
  uint8_t b[8];
  if (!ValueBytes(t, idx * static_cast<uint64_t>(sz), static_cast<uint64_t>(sz), b)) return defaultValue;
  return ElementToDouble(DecodeElement(b, fEntries[t].Type), fEntries[t].Type);
}

// Returns the number of elements decoded: 0 when the tag is missing or unreadable, and also for an
// unknown type, whose length is 0. FindTAG cannot fail here, because ReadRawData has already found
// the tag.
uint64_t TQXTIFFIFDReader::ReadArrayIntegers(std::vector<int64_t>& ar, uint16_t tagID) {
  ar.clear();
  std::vector<uint8_t> bytes;
  if (!ReadRawData(tagID, bytes)) return 0;
  const int t = FindTAG(tagID);
  const uint16_t type = fEntries[t].Type;
  const size_t sz = static_cast<size_t>(TagTypeSize(type));
  if (sz == 0) return 0;
  const size_t n = bytes.size() / sz;
  ar.resize(n);
  for (size_t i = 0; i < n; ++i) ar[i] = ElementToInteger(DecodeElement(bytes.data() + i * sz, type), type);
  return n;
}

bool TQXTIFFIFDReader::ReadRawData(uint16_t tagID, std::vector<uint8_t>& out) {
  out.clear();
  int t = FindTAG(tagID);
  if (t < 0) return false;
  const uint64_t len = GetDataLengthInBytes(t);
  // Checked against the stream before allocating: a count read from the file
  // cannot make us reserve more than the file holds.
  const uint64_t limit = static_cast<uint64_t>(std::max<int64_t>(StreamSize(), 8));
  // Because the limit is at least 8, an inline value stays readable even without a stream, where
  // StreamSize is 0.
  if (len > limit) return false;
  out.resize(static_cast<size_t>(len));
  if (!ValueBytes(t, 0, len, out.data())) {
    out.clear();
    return false;
  }
  return true;
}

std::vector<uint8_t> TQXTIFFIFDReader::ReadRawDataAsArrayOfByte(uint16_t tagID) {
  std::vector<uint8_t> out;
  ReadRawData(tagID, out);
  return out;
}

// With truncToEZ only the text before the first NUL is kept. Otherwise only trailing NULs are
// removed, so a value holding several NUL-separated texts keeps its inner separators.
std::string TQXTIFFIFDReader::ReadString(uint16_t tagID, bool truncToEZ) {
  std::vector<uint8_t> b;
  if (!ReadRawData(tagID, b)) return std::string();
  std::string s(b.begin(), b.end());
  if (truncToEZ) {
    size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
  } else {
    while (!s.empty() && s.back() == '\0') s.pop_back();
  }
  return s;
}

std::u16string TQXTIFFIFDReader::ReadWideString(uint16_t tagID) {
  std::vector<uint8_t> b;
  if (!ReadRawData(tagID, b)) return std::u16string();
  std::u16string s;
  s.reserve(b.size() / 2);
  // Each pair of bytes becomes one UTF-16 unit, low byte first; an odd last byte is dropped.
  for (size_t i = 0; i + 1 < b.size(); i += 2) s.push_back(static_cast<char16_t>(b[i] | (b[i + 1] << 8)));
  while (!s.empty() && s.back() == u'\0') s.pop_back();
  return s;
}

// ---------------------------------------------------------------- rationals

void DoubleToRational(double value, int32_t& numerator, int32_t& denominator) {
  numerator = 0;
  denominator = 1;
  if (!std::isfinite(value)) {
    if (std::isinf(value)) numerator = value < 0 ? -999999999 : 999999999;
    return;
  }
  const int32_t s = value < 0 ? -1 : 1;
  const double x = std::fabs(value);
  // Whole values below 2^31 are exact: 5.0 gives 5/1 and −3.0 gives −3/1. A whole value of 2^31 or
  // more falls through to the later cases.
  if (x == std::trunc(x) && x < 2147483648.0) {
    numerator = static_cast<int32_t>(std::trunc(value));
    return;
  }
  if (x < 1e-19) {
    numerator = s;
    denominator = 999999999;
    return;
  }
  if (x > 1e19) {
    numerator = s * 999999999;
    return;
  }
  // Convergents of the continued fraction of x, kept below 2^31.
  constexpr double kLimit = 2147483648.0;
  double y = x;
  double kpp = 1, kp = 0;   // k(n-2), k(n-1)
  double bestH = -1, bestK = 1;
  // The numerator is x·k rounded, not taken from the usual recurrence. For 0.75 the steps give
  // 1/1, 1/1 again, then a = 3 gives k = 4 and h = 3, and 3/4 matches within 5e-9. The search
  // stops after 64 terms, on a match, or before a term would reach 2^31, keeping the last fraction
  // that fit.
  for (int iter = 0; iter < 64; ++iter) {
    const double a = std::floor(y);
    const double frac = y - a;
    const double k = kp * a + kpp;
    const double h = std::trunc(x * k + 0.5);
    if (h >= kLimit || k >= kLimit) break;
    bestH = h;
    bestK = k;
    if (std::fabs(x - h / k) < 5e-9 || frac == 0) break;
    kpp = kp;
    kp = k;
    y = 1.0 / frac;
  }
  if (bestH < 0) {
    // Not even the first convergent fits: the nearest representable value.
    numerator = s * 2147483647;
    return;
  }
  numerator = s * static_cast<int32_t>(bestH);
  denominator = static_cast<int32_t>(bestK);
}

// ---------------------------------------------------------------- writer

void TQXTIFFIFDWriter::AddTag(uint16_t idTag, uint16_t dataType, uint32_t dataNum, uint32_t dataPos) {
  // Entries are only collected here, and until ReorderTags runs they stay in the order of the
  // calls.
  Items.push_back(Item{idTag, dataType, dataNum, dataPos});
}

// TIFF requires a directory's entries in ascending tag order; the stable sort keeps repeated tags
// in the order they were added.
void TQXTIFFIFDWriter::ReorderTags() {
  std::stable_sort(Items.begin(), Items.end(), [](const Item& a, const Item& b) { return a.Code < b.Code; });
}

// aborting is only ever set, never cleared, so one failed write marks the whole save as failed; a
// zero-length write leaves the stream alone.
void TQXTIFFIFDWriter::Put(TQXStream& stream, const void* p, size_t n, bool& aborting) {
  if (n && !stream.WriteExact(p, n)) aborting = true;
}

// A value written out of line starts on an even byte, so one zero byte is written when the
// absolute stream position is odd. The offset returned is relative to StreamBase; an offset
// outside 32 bits sets aborting and returns 0.
uint32_t TQXTIFFIFDWriter::PaddedPosition(TQXStream& stream, bool& aborting) {
  if (stream.Position() & 1) {
    uint8_t z = 0;
    Put(stream, &z, 1, aborting);
  }
  const int64_t rel = stream.Position() - StreamBase;
  if (rel < 0 || rel > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
    aborting = true;
    return 0;
  }
  return static_cast<uint32_t>(rel);
}

// A null list means no filter, so the tag is always written.
static bool InList(uint16_t tag, const TQXTIFFIFDWriter::TagList* list) {
  return !list || std::find(list->begin(), list->end(), tag) != list->end();
}

void TQXTIFFIFDWriter::WriteSingleLong(uint16_t tag, uint32_t val) { AddTag(tag, ttLong, 1, val); }

void TQXTIFFIFDWriter::WriteSingleShort(uint16_t tag, uint16_t val, const TagList* writeIfInList) {
  if (InList(tag, writeIfInList)) AddTag(tag, ttShort, 1, val);
}

void TQXTIFFIFDWriter::WriteSingleByte(uint16_t tag, uint8_t val) { AddTag(tag, ttByte, 1, val); }

void TQXTIFFIFDWriter::WriteSingleUndefined(uint16_t tag, uint8_t val, const TagList* writeIfInList) {
  if (InList(tag, writeIfInList)) AddTag(tag, ttUndefined, 1, val);
}

// Packs up to the first four bytes little-endian, byte 0 in the low bits, with missing bytes as
// zero; for "ab", 'a' lands in the low byte, 'b' in the next, and zeros above.
static uint32_t PackInline(const std::string& ss) {
  uint8_t b[4] = {};
  std::memcpy(b, ss.data(), std::min<size_t>(ss.size(), 4));
  return LoadLE32(b);
}

// At most four bytes fit in an entry: a longer text is cut so that the count
// never claims bytes that would then be read as an offset.
void TQXTIFFIFDWriter::WriteMiniString(uint16_t tag, const std::string& ss) {
  // No NUL is added, so a four-character text gets count 4 and a one-character text count 1.
  AddTag(tag, ttAscii, static_cast<uint32_t>(std::min<size_t>(ss.size(), 4)), PackInline(ss));
}

void TQXTIFFIFDWriter::WriteMiniByteString(uint16_t tag, const std::string& ss) {
  AddTag(tag, ttByte, static_cast<uint32_t>(std::min<size_t>(ss.size(), 4)), PackInline(ss));
}

void TQXTIFFIFDWriter::WriteString(TQXStream& stream, uint16_t tag, const std::string& ss, bool& aborting) {
  if (ss.empty()) return;
  // A text and its closing NUL that fit in four bytes live in the entry
  // itself; a four-character text needs five bytes and goes out of line.
  if (ss.size() + 1 <= 4) {
    AddTag(tag, ttAscii, static_cast<uint32_t>(ss.size() + 1), PackInline(ss));
    return;
  }
  // Keeps the count, which includes the closing NUL, within the 32-bit field.
  if (ss.size() >= std::numeric_limits<uint32_t>::max()) {
    aborting = true;
    return;
  }
  // The text is written before its entry is added, so pos is where the text begins; the NUL that
  // follows it is part of the count.
  uint32_t pos = PaddedPosition(stream, aborting);
  Put(stream, ss.data(), ss.size(), aborting);
  uint8_t z = 0;
  Put(stream, &z, 1, aborting);
  AddTag(tag, ttAscii, static_cast<uint32_t>(ss.size() + 1), pos);
}

// Stores the text as BYTE data, two bytes per unit little-endian, followed by a two-byte zero
// terminator; the count is in bytes. A single unit gives count 4, which fits inline: the unit in
// the low 16 bits and the terminator in the high 16.
void TQXTIFFIFDWriter::WriteWideString(TQXStream& stream, uint16_t tag, const std::u16string& ss,
                                       bool& aborting) {
  if (ss.empty()) return;
  // Keeps the byte count 2·n + 2 within 32 bits.
  if (ss.size() >= std::numeric_limits<uint32_t>::max() / 2 - 1) {
    aborting = true;
    return;
  }
  const uint32_t count = static_cast<uint32_t>(2 * ss.size() + 2);
  if (ss.size() == 1) {
    AddTag(tag, ttByte, count, static_cast<uint32_t>(static_cast<uint16_t>(ss[0])));
    return;
  }
  uint32_t pos = PaddedPosition(stream, aborting);
  std::vector<uint8_t> b(count, 0);
  for (size_t i = 0; i < ss.size(); ++i) StoreLE16(b.data() + 2 * i, static_cast<uint16_t>(ss[i]));
  Put(stream, b.data(), b.size(), aborting);
  AddTag(tag, ttByte, count, pos);
}

void TQXTIFFIFDWriter::WriteArrayOfByte(TQXStream& stream, uint16_t tag, uint16_t dataType,
                                        const std::vector<uint8_t>& buffer, bool& aborting) {
  if (buffer.empty()) return;
  // The element count has to fit the entry's 32-bit count field.
  if (buffer.size() > std::numeric_limits<uint32_t>::max()) {
    aborting = true;
    return;
  }
  // Readers take a value of four bytes or fewer from the entry itself, never
  // from an offset.
  if (buffer.size() <= 4) {
    AddTag(tag, dataType, static_cast<uint32_t>(buffer.size()),
           PackInline(std::string(buffer.begin(), buffer.end())));
    return;
  }
  uint32_t pos = PaddedPosition(stream, aborting);
  Put(stream, buffer.data(), buffer.size(), aborting);
  AddTag(tag, dataType, static_cast<uint32_t>(buffer.size()), pos);
}

// Writes arraylen 32-bit values little-endian at an even offset, always out of line, with no size
// checks; the entry is LONG with count arraylen.
void TQXTIFFIFDWriter::WriteMultiLongEx(TQXStream& stream, uint16_t tag, const uint32_t* arr,
                                        uint32_t arraylen, bool& aborting) {
  uint32_t pos = PaddedPosition(stream, aborting);
  std::vector<uint8_t> b(static_cast<size_t>(arraylen) * 4);
  for (uint32_t i = 0; i < arraylen; ++i) StoreLE32(b.data() + 4 * static_cast<size_t>(i), arr[i]);
  Put(stream, b.data(), b.size(), aborting);
  AddTag(tag, ttLong, arraylen, pos);
}

void TQXTIFFIFDWriter::WriteMultiShort(TQXStream& stream, uint16_t tag, const std::vector<uint16_t>& vals,
                                       bool& aborting) {
  const uint32_t n = static_cast<uint32_t>(vals.size());
  if (n == 0) return;
  // One or two SHORTs fit in the entry's four bytes; with two, the first takes the low half, so 3
  // and 5 give 0x00050003. Three or more are written out of line.
  if (n == 1) {
    AddTag(tag, ttShort, 1, vals[0]);
  } else if (n == 2) {
    AddTag(tag, ttShort, 2, static_cast<uint32_t>(vals[0]) | (static_cast<uint32_t>(vals[1]) << 16));
  } else {
    uint32_t pos = PaddedPosition(stream, aborting);
    std::vector<uint8_t> b(static_cast<size_t>(n) * 2);
    for (uint32_t i = 0; i < n; ++i) StoreLE16(b.data() + 2 * static_cast<size_t>(i), vals[i]);
    Put(stream, b.data(), b.size(), aborting);
    AddTag(tag, ttShort, n, pos);
  }
}

void TQXTIFFIFDWriter::WriteSingleRational(TQXStream& stream, uint16_t tag, double value, bool& aborting,
                                           const TagList* writeIfInList) {
  // A rational needs eight bytes, more than an entry's four, so even a single value goes out of
  // line through WriteMultiRational.
  if (!InList(tag, writeIfInList)) return;
  WriteMultiRational(stream, tag, std::vector<double>{value}, aborting);
}

void TQXTIFFIFDWriter::WriteMultiRational(TQXStream& stream, uint16_t tag, const std::vector<double>& values,
                                          bool& aborting) {
  if (values.empty()) return;
  uint32_t pos = PaddedPosition(stream, aborting);
  std::vector<uint8_t> b(values.size() * 8);
  // Each value becomes a numerator word and a denominator word, both little-endian, so 0.75 is
  // stored as 3 followed by 4.
  for (size_t i = 0; i < values.size(); ++i) {
    int32_t num, den;
    DoubleToRational(values[i], num, den);
    StoreLE32(b.data() + 8 * i, static_cast<uint32_t>(num));
    StoreLE32(b.data() + 8 * i + 4, static_cast<uint32_t>(den));
  }
  Put(stream, b.data(), b.size(), aborting);
  AddTag(tag, ttRational, static_cast<uint32_t>(values.size()), pos);
}

}  // namespace qx
