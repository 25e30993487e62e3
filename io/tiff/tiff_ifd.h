// One TIFF image file directory at a time.
//
// TQXTIFFIFDReader gives random access to the entries of one directory of a
// classic TIFF (either byte order) or a BigTIFF held in a stream, reading
// values from the stream only when asked. Every count, offset and length it
// reads is bounded by the bytes really present before anything is allocated,
// so a hostile file yields defaults and empty results, never a huge buffer.
//
// TQXTIFFIFDWriter collects the entries of one directory while the values that
// do not fit in an entry are written to the output stream; the TIFF writer then
// writes the collected entries, their count and the next-directory link itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/stream.h"

namespace qx {

// TIFF field types. The codes are the file's; unknown codes are kept as raw
// numbers, so the type of an entry is a plain uint16_t.
enum TQXTagType : uint16_t {
  ttUnknown = 0,
  ttByte = 1,
  ttAscii = 2,
  ttShort = 3,
  ttLong = 4,
  ttRational = 5,
  ttSByte = 6,
  ttUndefined = 7,
  ttSShort = 8,
  ttSLong = 9,
  ttSRational = 10,
  ttFloat = 11,
  ttDouble = 12,
  ttLongOffset = 13,  // a 4-byte value that already holds a file offset (IFD type)
  ttLong8 = 16,       // BigTIFF
  ttSLong8 = 17,      // BigTIFF
  ttIFD8 = 18,        // BigTIFF
};

// Size in bytes of one element of a field type; 0 for unknown types.
int TagTypeSize(uint16_t type);
// size(type) x count, saturated at UINT64_MAX instead of wrapping.
uint64_t TagByteLength(uint16_t type, uint64_t count);

// Directory chains longer than this are cut: a chain cannot hold more pages
// than any real document, and the visited set stays small.
constexpr uint32_t kMaxIFDChain = 0x40000;

class TQXTIFFIFDReader {
 public:
  struct Entry {
    uint16_t Code = 0;
    uint16_t Type = 0;
    uint64_t Count = 0;
    uint8_t Raw[8] = {};  // the value field exactly as in the file (4 or 8 bytes used)
    uint64_t Pos = 0;     // the value field as a number in host order (the offset when out of line)
  };

  // Configuration of the reader; set before ReadIFD.
  bool LittleEndian = true;
  TQXStream* Stream = nullptr;  // not owned
  int64_t StreamBase = 0;       // where the TIFF starts in the stream; offsets are relative to it
  bool IsBigTIFF = false;
  int32_t DataPosSize = 4;      // most bytes held inline: 4 classic, 8 BigTIFF

  void SetBigTIFF(bool big) {
    IsBigTIFF = big;
    DataPosSize = big ? 8 : 4;
  }

  // Walks the chain from `offset` (relative to StreamBase), counting the
  // directories into imageCount and keeping the entries of directory number
  // imageIndex. Answers whether that directory exists. The walk stops at a
  // zero link, a link already visited, a link outside [8, stream size) and a
  // directory cut short by the end of the stream.
  bool ReadIFD(int imageIndex, int64_t offset, int& imageCount);
  // Loads the single directory at `offset`, without following its link (sub-directories).
  bool ReadSingleIFD(int64_t offset);

  int NumTags() const { return static_cast<int>(fEntries.size()); }
  const Entry& GetEntry(int tagIndex) const { return fEntries[tagIndex]; }
  // True when the directory was longer than the stream and was cut short.
  bool Truncated() const { return fTruncated; }

  int FindTAG(uint16_t tagID) const;
  uint64_t GetDataNum(int tagIndex) const;
  uint16_t GetDataType(int tagIndex) const;
  uint64_t GetDataPos(int tagIndex) const;
  uint64_t GetDataLengthInBytes(int tagIndex) const;
  bool IsInline(int tagIndex) const;
  // True when the whole value of the entry lies in the stream (inline values
  // always do). A value that runs past the end marks a damaged entry.
  bool ValueInStream(int tagIndex) const;

  // Element dataIndex in host order; 0 when out of range or not in the stream.
  // A rational comes back with the numerator in the low and the denominator in
  // the high 32 bits.
  uint64_t GetItem(int tagIndex, uint64_t dataIndex);

  // Element idx as an integer (signed types sign-extended, rationals and floats
  // truncated); def when the tag or the element is absent.
  int64_t ReadInteger(uint16_t tagID, uint64_t idx, int64_t def);
  // numerator / denominator (denominator 0 taken as 1); integers and floats as
  // they are; defaultValue when the tag or element is absent.
  double ReadRational(uint16_t tagID, uint64_t idx, double defaultValue);
  // All elements as integers; the count (0 when absent or not in the stream).
  uint64_t ReadArrayIntegers(std::vector<int64_t>& ar, uint16_t tagID);
  // The value's bytes (size(type) x count, inline or not). False when absent or
  // not entirely inside the stream.
  bool ReadRawData(uint16_t tagID, std::vector<uint8_t>& out);
  std::vector<uint8_t> ReadRawDataAsArrayOfByte(uint16_t tagID);
  // The value as 8-bit text; cut before the first NUL when truncToEZ, else
  // with trailing NULs removed.
  std::string ReadString(uint16_t tagID, bool truncToEZ);
  // UTF-16 text stored as bytes, low byte first, trailing NUL units removed.
  std::u16string ReadWideString(uint16_t tagID);

  void Assign(const TQXTIFFIFDReader& source);
  void Clear();

  // Byte-order helpers shared with the tag editor and the TIFF reader.
  static uint16_t Load16(const uint8_t* p, bool little);
  static uint32_t Load32(const uint8_t* p, bool little);
  static uint64_t Load64(const uint8_t* p, bool little);

 private:
  bool ReadEntriesAt(uint64_t absPos, uint64_t count);
  bool ValueBytes(int tagIndex, uint64_t first, uint64_t n, uint8_t* dst);
  uint64_t DecodeElement(const uint8_t* p, uint16_t type) const;
  int64_t ElementToInteger(uint64_t raw, uint16_t type) const;
  double ElementToDouble(uint64_t raw, uint16_t type) const;
  int64_t StreamSize() const;

  std::vector<Entry> fEntries;
  // Entry indexes in order of tag number, built on the first look-up.
  mutable std::vector<uint32_t> fIndex;
  mutable bool fIndexed = false;
  bool fTruncated = false;
};

// Converts a real number to a TIFF rational by continued fractions.
void DoubleToRational(double value, int32_t& numerator, int32_t& denominator);

class TQXTIFFIFDWriter {
 public:
  struct Item {
    uint16_t Code = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint32_t Value = 0;  // the value (little-endian, left-justified) or its position
  };

  // Positions stored in entries are relative to this stream position.
  int64_t StreamBase = 0;

  void AddTag(uint16_t idTag, uint16_t dataType, uint32_t dataNum, uint32_t dataPos);
  void ReorderTags();  // ascending tag code, stable
  int GetCount() const { return static_cast<int>(Items.size()); }
  Item* GetTag(int index) { return &Items[index]; }
  const std::vector<Item>& GetItems() const { return Items; }
  void Clear() { Items.clear(); }

  using TagList = std::vector<uint16_t>;

  void WriteSingleLong(uint16_t tag, uint32_t val);
  void WriteSingleShort(uint16_t tag, uint16_t val, const TagList* writeIfInList = nullptr);
  void WriteSingleByte(uint16_t tag, uint8_t val);
  void WriteSingleUndefined(uint16_t tag, uint8_t val, const TagList* writeIfInList = nullptr);
  void WriteMiniString(uint16_t tag, const std::string& ss);
  void WriteMiniByteString(uint16_t tag, const std::string& ss);
  void WriteString(TQXStream& stream, uint16_t tag, const std::string& ss, bool& aborting);
  void WriteWideString(TQXStream& stream, uint16_t tag, const std::u16string& ss, bool& aborting);
  void WriteArrayOfByte(TQXStream& stream, uint16_t tag, uint16_t dataType,
                        const std::vector<uint8_t>& buffer, bool& aborting);
  void WriteMultiLongEx(TQXStream& stream, uint16_t tag, const uint32_t* arr, uint32_t arraylen,
                        bool& aborting);
  void WriteMultiShort(TQXStream& stream, uint16_t tag, const std::vector<uint16_t>& vals,
                       bool& aborting);
  void WriteSingleRational(TQXStream& stream, uint16_t tag, double value, bool& aborting,
                           const TagList* writeIfInList = nullptr);
  void WriteMultiRational(TQXStream& stream, uint16_t tag, const std::vector<double>& values,
                          bool& aborting);

  std::vector<Item> Items;

 private:
  // Pads to an even position and answers it relative to StreamBase; sets
  // aborting when the pad fails or the position does not fit 32 bits.
  uint32_t PaddedPosition(TQXStream& stream, bool& aborting);
  static void Put(TQXStream& stream, const void* p, size_t n, bool& aborting);
};

}  // namespace qx
