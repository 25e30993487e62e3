// The TIFF tag editor: every page and tag of a classic TIFF, with all image
// data, held in memory so that tags and pages can be listed, changed, added
// and deleted and the whole file written back with every offset laid out anew.
//
// Reading is defensive: counts, lengths and offsets are checked in 64 bits
// against the stream, directory chains and sub-directories are followed with a
// visited set and a depth limit, and the bytes loaded are capped at twice the
// file size. A read that could not capture everything leaves IsComplete()
// false, and such a handler refuses to write, so a rewrite never silently drops
// pages or data. Files are rewritten through a temporary file renamed over the
// original: a failed write leaves the original untouched.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/stream.h"
#include "io/tiff/tiff_ifd.h"

class TQuorvexIO;

namespace qx {

// One directory entry as the editor keeps it.
struct TQXTIFFTag {
  enum class Kind : uint8_t {
    Plain,      // the value bytes, inline or in Value
    ImageData,  // an offsets tag: one data block per element, placed anew on writing
    SubIFD,     // a sub-directory tag: one nested entry list per element
  };
  uint16_t Code = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  Kind TagKind = Kind::Plain;
  // Value bytes in the file's byte order: in Inline when the byte length is at
  // most 4 (the raw field, kept exactly for unknown types), else in Value. For
  // ImageData and SubIFD tags the elements are the 0-based block/list indexes.
  uint8_t Inline[4] = {};
  std::vector<uint8_t> Value;
  std::vector<std::vector<uint8_t>> Blocks;      // ImageData
  std::vector<std::vector<TQXTIFFTag>> SubIFDs;  // SubIFD

  uint64_t ByteLength() const { return TagByteLength(Type, Count); }
  const uint8_t* Bytes() const { return ByteLength() <= 4 ? Inline : Value.data(); }
};

using TQXTIFFPage = std::vector<TQXTIFFTag>;
using TQXTagValue = std::variant<std::monostate, int64_t, double, std::string>;

class TQXTIFFHandler {
 public:
  TQXTIFFHandler() = default;
  explicit TQXTIFFHandler(const std::string& fileName) { ReadFile(fileName); }
  explicit TQXTIFFHandler(TQXStream& stream) { ReadStream(stream); }

  // Reading. False for a missing file, a bad byte-order mark, a version other
  // than 42 (a BigTIFF read as classic would be destroyed by a rewrite) and a
  // file that could not be read completely; what was read stays for
  // inspection, but an incomplete handler refuses to write.
  bool ReadFile(const std::string& fileName);
  bool ReadStream(TQXStream& stream);
  // Reads another TIFF of the same byte order and inserts its pages from
  // pageIndex on (the page count appends).
  bool InsertTIFFFile(const std::string& fileName, int pageIndex);
  bool InsertTIFFStream(TQXStream& stream, int pageIndex);
  // A page made from an image of any format read here (io/tiff/tiff_page_insert.cpp):
  // loaded through a front end with its format found from the content (a
  // JPEG becomes a JPEG-compressed page), written as TIFF in memory and
  // inserted at pageIndex (the page count appends). False, with the
  // handler unchanged, when the image cannot be read or the handler holds
  // big-endian pages (the writer makes little-endian ones).
  bool InsertPageAsFile(const std::string& fileName, int pageIndex);
  bool InsertPageAsStream(TQXStream& stream, int pageIndex);
  // The bitmap of a front end, with its parameters.
  bool InsertPageAsImage(TQuorvexIO& io, int pageIndex);
  bool IsComplete() const { return fComplete; }

  // Writing: all pages when page is negative or not a valid index, otherwise
  // only that page. False (and nothing committed) for an incomplete or empty
  // handler, a write failure, or a layout that does not fit 32-bit offsets.
  bool WriteFile(const std::string& fileName, int page = -1);
  bool WriteStream(TQXStream& stream, int page = -1);

  // Inspection. Page indexes at or beyond the page count answer 0 (-1 for
  // GetTagCode and FindTag).
  int GetPagesCount() const { return static_cast<int>(fPages.size()); }
  int GetTagsCount(int pageIndex) const;
  int GetTagCode(int pageIndex, int tagIndex) const;
  int GetTagType(int pageIndex, int tagIndex) const;
  int64_t GetTagLength(int pageIndex, int tagIndex) const;
  int64_t GetTagLengthInBytes(int pageIndex, int tagIndex) const;
  int FindTag(int pageIndex, int tagCode) const;
  // Element arrayIndex of the value, in the file's byte order; nullptr when
  // the element does not exist. Raises for a page that does not exist.
  const uint8_t* GetValueRAW(int pageIndex, int tagIndex, int arrayIndex) const;
  int64_t GetInteger(int pageIndex, int tagIndex, int arrayIndex) const;
  double GetFloat(int pageIndex, int tagIndex, int arrayIndex) const;
  std::string GetString(int pageIndex, int tagIndex) const;
  TQXTagValue GetValue(int pageIndex, int tagIndex, int arrayIndex) const;
  std::string GetTagDescription(int pageIndex, int tagIndex) const;
  static std::string TagDescription(int tagCode);
  bool LittleEndian() const { return !fBigEndian; }
  bool BigEndian() const { return fBigEndian; }
  uint16_t Version() const { return fVersion; }
  const TQXTIFFPage& Page(int pageIndex) const;

  // Editing. Bytes are given in the file's byte order. Pages that do not
  // exist raise EQXException.
  void SetValueRAW(int pageIndex, int tagCode, uint16_t tagType, uint32_t dataNum, const void* buffer);
  void SetValue(int pageIndex, int tagCode, uint16_t tagType, const TQXTagValue& value);
  void DeleteTag(int pageIndex, int tagIndex);
  void ChangeTagCode(int pageIndex, int tagIndex, int newCode);
  void CopyTag(int srcPageIndex, int srcTagIndex, const TQXTIFFHandler& source, int dstPageIndex);
  int InsertPage(int pageIndex);
  int InsertPage(int pageIndex, const TQXTIFFHandler& sourceHandler, int sourcePage);
  void DeletePage(int pageIndex);
  void ExchangePage(int index1, int index2);
  void MovePage(int curIndex, int newIndex);
  bool SaveTagToFile(int pageIndex, int tagIndex, const std::string& fileName) const;
  void FreeData();

 private:
  bool ReadChain(TQXStream& stream, int pageIndex, bool replace);
  TQXTIFFPage& PageRef(int pageIndex);
  const TQXTIFFTag* TagAt(int pageIndex, int tagIndex) const;

  bool fBigEndian = false;
  uint16_t fVersion = 42;
  bool fComplete = true;
  std::vector<TQXTIFFPage> fPages;
};

// The sub-directory tags the editor follows and relocates.
bool IsSubIFDTag(uint16_t code);

}  // namespace qx
