/*
 * Keeps an editable in-memory copy of a classic TIFF file's directory chain so that tags and pages
 * can be read, changed, reordered and written back. TEditorReader walks each directory, pulls
 * every image-data block and nested sub-directory into its tag, and sets the tag's stored value to
 * plain indexes, so nothing depends on the old file offsets. TEditorWriter lays the pages out
 * again: each directory is followed by its out-of-line values, blocks and sub-directories, and it
 * fills in fresh offsets. Tag values stay raw bytes in the file's byte order, which is why
 * handlers of different byte order never mix. Any read that could not capture everything clears
 * fComplete, and writing is refused until FreeData or a fresh read resets it.
 */
#include "io/tiff/tiff_tag_editor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <unordered_set>

#include "core/qx_exception.h"
#include "core/qx_round.h"

namespace qx {

namespace {

constexpr uint16_t kStripOffsets = 273, kStripByteCounts = 279;
constexpr uint16_t kTileOffsets = 324, kTileByteCounts = 325;
constexpr uint16_t kJPEGIF = 513, kJPEGIFLength = 514;
constexpr uint16_t kJPEGQTables = 519, kJPEGDCTables = 520, kJPEGACTables = 521;
constexpr uint16_t kCompression = 259;
// Sub-directories nest a few levels in real files (page -> Exif -> Interop).
constexpr int kMaxSubIFDDepth = 8;

[[noreturn]] void ListIndexError() { throw EQXException("List index out of bounds"); }

// The offsets tag paired with the tag holding the sizes of its blocks.
int ByteCountsTagFor(uint16_t code) {
  // Only these three offsets tags have a companion sizes tag; the JPEG table tags have fixed or
  // self-described sizes and are handled separately.
  switch (code) {
    case kStripOffsets: return kStripByteCounts;
    case kTileOffsets: return kTileByteCounts;
    case kJPEGIF: return kJPEGIFLength;
    default: return -1;
  }
}

bool IsJPEGTableTag(uint16_t code) {
  return code == kJPEGQTables || code == kJPEGDCTables || code == kJPEGACTables;
}

// Tags whose values point into the old layout and that the rewrite cannot
// relocate: the free-space lists describe the old file, and maker notes hold
// private offsets. They are left out of a rewrite instead of dangling.
bool IsUnrelocatable(uint16_t code) { return code == 288 || code == 289 || code == 37500; }

// Reads one element of width 1, 2, 4 or 8 bytes as an unsigned integer. A type whose size is 0
// gives 0. Signed types are not sign-extended here.
uint64_t LoadElement(const uint8_t* p, uint16_t type, bool little) {
  switch (TagTypeSize(type)) {
    case 1: return p[0];
    case 2: return TQXTIFFIFDReader::Load16(p, little);
    case 4: return TQXTIFFIFDReader::Load32(p, little);
    case 8: return TQXTIFFIFDReader::Load64(p, little);
    default: return 0;
  }
}

// Store16, Store32 and Store64 write in the byte order of the file being built, mirroring the Load
// helpers used by the reader.
void Store16(uint8_t* p, uint16_t v, bool little) {
  if (little) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8);
  } else {
    p[0] = uint8_t(v >> 8); p[1] = uint8_t(v);
  }
}
void Store32(uint8_t* p, uint32_t v, bool little) {
  if (little) {
    StoreLE32(p, v);
  } else {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
  }
}
void Store64(uint8_t* p, uint64_t v, bool little) {
  if (little) {
    Store32(p, uint32_t(v), true); Store32(p + 4, uint32_t(v >> 32), true);
  } else {
    Store32(p, uint32_t(v >> 32), false); Store32(p + 4, uint32_t(v), false);
  }
}

// Stores the element indexes 0..n-1 of an ImageData or SubIFD tag as its value.
void SetIndexValue(TQXTIFFTag& t, uint32_t n, bool little) {
  // Inline is zeroed and Value cleared first so that no old offset bytes survive. For example, n =
  // 3 leaves Value holding the longs 0, 1, 2 (12 bytes), while n = 0 or n = 1 keeps a single 0
  // inline.
  t.Count = n;
  std::memset(t.Inline, 0, 4);
  t.Value.clear();
  // An IFD-offset type is kept so that a rewrite can give it back; every other type becomes a
  // plain long.
  if (t.Type != ttLongOffset) t.Type = ttLong;
  if (n <= 1) {
    Store32(t.Inline, 0, little);
    return;
  }
  t.Value.resize(static_cast<size_t>(n) * 4);
  for (uint32_t i = 0; i < n; ++i) Store32(t.Value.data() + 4 * static_cast<size_t>(i), i, little);
}

// ---------------------------------------------------------------- reading

class TEditorReader {
 public:
  // A negative stream size is treated as 0, which makes every read fail. The budget caps the total
  // bytes loaded: a 1000-byte file allows 67536.
  TEditorReader(TQXStream& s, bool little)
      : fS(s), fLittle(little), fSize(static_cast<uint64_t>(std::max<int64_t>(s.Size(), 0))) {
    // Overlapping strips may legitimately load some bytes twice; more than
    // that is a file built to exhaust memory.
    fBudget = 2 * fSize + 65536;
  }

  bool Complete() const { return fComplete; }
  void Incomplete() { fComplete = false; }

  // Checking n against fSize - pos, and not pos + n against fSize, avoids wrap-around on huge
  // counts. Each call spends budget even when the seek or read then fails.
  bool ReadBytes(uint64_t pos, uint64_t n, std::vector<uint8_t>& out) {
    if (pos > fSize || n > fSize - pos || n > fBudget) return false;
    fBudget -= n;
    out.resize(static_cast<size_t>(n));
    return n == 0 || (fS.Seek(static_cast<int64_t>(pos)) && fS.ReadExact(out.data(), out.size()));
  }

  // Reads the directory at `offset` into `out`; `next` receives its link (0
  // when there is none). Anything that cannot be captured marks the read
  // incomplete.
  void ReadDirectory(uint64_t offset, int depth, std::vector<uint64_t>& ancestors, TQXTIFFPage& out,
                     uint64_t& next) {
    next = 0;
    std::vector<uint8_t> head;
    // Offsets below 8 would overlap the header. A successful 2-byte read also guarantees offset +
    // 2 <= fSize, so the subtraction below cannot wrap.
    if (offset < 8 || !ReadBytes(offset, 2, head)) return Incomplete();
    const uint64_t count = TQXTIFFIFDReader::Load16(head.data(), fLittle);
    std::vector<uint8_t> raw;
    // Only the entries that fit before the end of the file are read. With a 100-byte file and a
    // directory at 8, fit = 7: a count of 10 loads 7 entries, marks the read incomplete, and skips
    // the link.
    const uint64_t fit = (fSize - offset - 2) / 12;
    const bool whole = count <= fit;
    if (!ReadBytes(offset + 2, std::min(count, fit) * 12, raw)) return Incomplete();
    if (!whole) Incomplete();
    // The offset stays on the ancestor stack while sub-directories are read, so ReadSubIFDs can
    // refuse a child that points back into its own chain.
    ancestors.push_back(offset);
    out.reserve(raw.size() / 12);
    for (size_t i = 0; i + 12 <= raw.size(); i += 12) {
      const uint8_t* p = raw.data() + i;
      TQXTIFFTag t;
      t.Code = TQXTIFFIFDReader::Load16(p, fLittle);
      t.Type = TQXTIFFIFDReader::Load16(p + 2, fLittle);
      t.Count = TQXTIFFIFDReader::Load32(p + 4, fLittle);
      std::memcpy(t.Inline, p + 8, 4);
      const uint64_t len = t.ByteLength();
      if (len > 4) {
        // A 64-bit length: a count of 2^31 or more cannot turn negative here.
        const uint64_t at = TQXTIFFIFDReader::Load32(p + 8, fLittle);
        // A value that cannot be loaded stops the whole directory, because later entries would be
        // just as untrustworthy. The tag being built is discarded.
        if (!ReadBytes(at, len, t.Value)) {
          Incomplete();
          break;
        }
        // Out-of-line values drop their old offset; the writer chooses a new one.
        std::memset(t.Inline, 0, 4);
      }
      if (IsSubIFDTag(t.Code) && !ReadSubIFDs(t, depth, ancestors)) {
        Incomplete();
        continue;  // the tag is dropped; the rest of the directory is still useful
      }
      out.push_back(std::move(t));
    }
    ancestors.pop_back();
    // A truncated directory has no readable link, so the chain ends there.
    if (whole) {
      std::vector<uint8_t> link;
      if (ReadBytes(offset + 2 + count * 12, 4, link))
        next = TQXTIFFIFDReader::Load32(link.data(), fLittle);
      else
        Incomplete();
    }
    Extents extents;
    // This runs only after every entry is in, because an offsets tag may come before its
    // byte-counts tag. The byte-counts tag itself stays a plain tag. Its values remain right on
    // rewrite because each block is written back whole.
    LoadImageData(out, extents);
    DropOldJPEGStrips(out, extents);
    // A stable sort keeps duplicate codes in file order, so "first entry wins" stays the same
    // after sorting.
    std::stable_sort(out.begin(), out.end(),
                     [](const TQXTIFFTag& a, const TQXTIFFTag& b) { return a.Code < b.Code; });
  }

 private:
  // Offsets must be 16- or 32-bit elements. Any refused child, cycle, out-of-range offset or depth
  // overflow makes the caller drop the whole tag, not just one child.
  bool ReadSubIFDs(TQXTIFFTag& t, int depth, std::vector<uint64_t>& ancestors) {
    const int sz = TagTypeSize(t.Type);
    if (sz != 2 && sz != 4) return false;
    if (depth >= kMaxSubIFDDepth) return false;
    const uint32_t n = t.Count;
    std::vector<uint64_t> offsets(n);
    // Every offset is captured before any child is read, because the tag's bytes are later
    // replaced by indexes.
    for (uint32_t i = 0; i < n; ++i) offsets[i] = LoadElement(t.Bytes() + static_cast<size_t>(i) * sz, t.Type, fLittle);
    t.SubIFDs.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      if (std::find(ancestors.begin(), ancestors.end(), offsets[i]) != ancestors.end()) return false;
      if (offsets[i] < 8 || offsets[i] >= fSize) return false;
      const bool before = fComplete;
      uint64_t ignoredNext = 0;  // sub-directories never follow their link
      ReadDirectory(offsets[i], depth + 1, ancestors, t.SubIFDs[i], ignoredNext);
      // Only a failure that first appears while this child is being read counts against the tag;
      // an already incomplete read is not attributed to it.
      if (!fComplete && before) return false;
    }
    t.TagKind = TQXTIFFTag::Kind::SubIFD;
    // Once the children are held in SubIFDs, the value becomes indexes 0..n-1, like image data.
    SetIndexValue(t, n, fLittle);
    return true;
  }

  // Returns the first tag with the code, matching the first-wins rule used elsewhere.
  static TQXTIFFTag* Find(TQXTIFFPage& page, uint16_t code) {
    for (auto& t : page)
      if (t.Code == code) return &t;
    return nullptr;
  }

  // Gives Count elements decoded by type width, or an empty list for types of unknown size.
  std::vector<uint64_t> Elements(const TQXTIFFTag& t) {
    std::vector<uint64_t> v;
    const int sz = TagTypeSize(t.Type);
    if (sz == 0) return v;
    v.resize(t.Count);
    for (uint32_t i = 0; i < t.Count; ++i) v[i] = LoadElement(t.Bytes() + static_cast<size_t>(i) * sz, t.Type, fLittle);
    return v;
  }

  // Where the blocks of each image-data tag lay in the file: {offset, length}.
  using Extents = std::vector<std::pair<uint16_t, std::vector<std::pair<uint64_t, uint64_t>>>>;

  // Replaces the offsets of every image-data tag by the blocks they point to.
  void LoadImageData(TQXTIFFPage& page, Extents& extents) {
    // The index advances by hand because failed data tags are erased in place.
    for (size_t i = 0; i < page.size();) {
      TQXTIFFTag& t = page[i];
      bool ok = true, isData = false;
      const int countsTag = ByteCountsTagFor(t.Code);
      if (countsTag >= 0) {
        isData = true;
        const TQXTIFFTag* counts = Find(page, static_cast<uint16_t>(countsTag));
        const int sz = TagTypeSize(t.Type);
        // The sizes come from another tag: its count must match, or the
        // blocks could not be sized.
        ok = counts && counts->Count == t.Count && (sz == 2 || sz == 4) &&
             (TagTypeSize(counts->Type) == 2 || TagTypeSize(counts->Type) == 4);
        if (ok) {
          std::vector<uint64_t> offs = Elements(t), lens = Elements(*counts);
          t.Blocks.resize(offs.size());
          // Reading stops at the first block that fails, and the whole tag is then erased.
          for (size_t k = 0; ok && k < offs.size(); ++k) ok = ReadBytes(offs[k], lens[k], t.Blocks[k]);
          if (ok) {
            // Extents are kept only for fully loaded tags, so DropOldJPEGStrips never compares
            // against blocks that were dropped.
            extents.emplace_back(t.Code, std::vector<std::pair<uint64_t, uint64_t>>());
            for (size_t k = 0; k < offs.size(); ++k) extents.back().second.emplace_back(offs[k], lens[k]);
          }
        }
      } else if (IsJPEGTableTag(t.Code)) {
        isData = true;
        const int sz = TagTypeSize(t.Type);
        ok = sz == 2 || sz == 4;
        std::vector<uint64_t> offs = ok ? Elements(t) : std::vector<uint64_t>();
        t.Blocks.resize(offs.size());
        for (size_t k = 0; ok && k < offs.size(); ++k) {
          if (t.Code == kJPEGQTables) {
            // A quantisation table is read as a fixed 64 bytes.
            ok = ReadBytes(offs[k], 64, t.Blocks[k]);
          } else {
            // A Huffman table: 16 code-length counts, then that many values.
            std::vector<uint8_t> lengths;
            // The 16 count bytes are read again as part of the table. A table whose counts add up
            // to 12 loads 28 bytes from the same offset, and the first 16 are charged to the
            // budget twice.
            ok = ReadBytes(offs[k], 16, lengths);
            uint64_t total = 16;
            for (uint8_t c : lengths) total += c;
            ok = ok && ReadBytes(offs[k], total, t.Blocks[k]);
          }
        }
      }
      if (!isData) {
        ++i;
        continue;
      }
      // A data tag that cannot be fully loaded is removed, since writing it back with stale
      // offsets would point at nothing.
      if (!ok) {
        Incomplete();
        page.erase(page.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      t.TagKind = TQXTIFFTag::Kind::ImageData;
      // After this the tag's Blocks own the data and its value is only indexes.
      SetIndexValue(t, static_cast<uint32_t>(t.Blocks.size()), fLittle);
      ++i;
    }
  }

  // An old-style JPEG page whose strips all lie inside its interchange stream
  // keeps only that stream: the strips are a second view of the same bytes.
  // Strips that lie elsewhere carry data of their own and are kept. The
  // table tags (519-521) are relocated like image data, so they stay too.
  void DropOldJPEGStrips(TQXTIFFPage& page, const Extents& extents) {
    TQXTIFFTag* comp = Find(page, kCompression);
    // The value compared to 6 marks the pages the comments call old-style JPEG. Only the first
    // Compression tag is consulted, like the writer.
    if (!comp || comp->Count < 1 || LoadElement(comp->Bytes(), comp->Type, fLittle) != 6) return;
    const std::vector<std::pair<uint64_t, uint64_t>>* strips = nullptr;
    const std::vector<std::pair<uint64_t, uint64_t>>* jif = nullptr;
    for (const auto& e : extents) {
      if (e.first == kStripOffsets && !strips) strips = &e.second;
      if (e.first == kJPEGIF && !jif) jif = &e.second;
    }
    // Exactly one interchange block is needed to define the range [lo, hi).
    if (!strips || !jif || jif->size() != 1) return;
    const uint64_t lo = (*jif)[0].first, hi = lo + (*jif)[0].second;
    for (const auto& s : *strips)
      if (s.first < lo || s.first > hi || s.second > hi - s.first) return;
    // Both strip tags are removed together, so the writer sees neither and can build its own
    // one-strip view.
    page.erase(std::remove_if(page.begin(), page.end(),
                              [](const TQXTIFFTag& t) {
                                return t.Code == kStripOffsets || t.Code == kStripByteCounts;
                              }),
               page.end());
  }

  TQXStream& fS;
  bool fLittle;
  uint64_t fSize;
  uint64_t fBudget;
  bool fComplete = true;
};

// ---------------------------------------------------------------- writing

class TEditorWriter {
 public:
  explicit TEditorWriter(bool little) : fLittle(little) {}
  std::vector<uint8_t>& Out() { return fOut; }
  // Offsets in classic TIFF are 32-bit. Output past 4 GiB fails here even when no Pos call noticed
  // it.
  bool Ok() const { return fOk && fOut.size() <= std::numeric_limits<uint32_t>::max(); }

  // Directories and out-of-line values are placed at even positions, as TIFF requires word
  // alignment.
  void PadEven() {
    if (fOut.size() & 1) fOut.push_back(0);
  }
  uint32_t Pos() {
    if (fOut.size() > std::numeric_limits<uint32_t>::max()) fOk = false;
    return static_cast<uint32_t>(fOut.size());
  }
  void Append(const uint8_t* p, size_t n) { fOut.insert(fOut.end(), p, p + n); }

  // Writes a directory at the next even position; answers its position and
  // the position of its link slot.
  void WriteDirectory(const TQXTIFFPage& source, uint32_t& ifdPos, uint32_t& linkPos) {
    std::vector<const TQXTIFFTag*> tags;
    // Free-space and maker-note tags are filtered out before counting, so the entry count matches
    // what is written.
    for (const auto& t : source)
      if (!IsUnrelocatable(t.Code)) tags.push_back(&t);
    std::stable_sort(tags.begin(), tags.end(),
                     [](const TQXTIFFTag* a, const TQXTIFFTag* b) { return a->Code < b->Code; });
    // An old-style JPEG interchange stream without strips gets a one-strip
    // view of its scan data, so that readers that want strips find them.
    // Only pages marked old-style JPEG get it, the same pages whose strips
    // inside the stream are dropped on reading, so a rewrite reads back the same.
    const TQXTIFFTag* jif = nullptr;
    bool hasStrips = false, hasStripCounts = false, oldJPEG = false;
    // With repeated codes the first entry counts, as it does for the reader.
    bool seenJIF = false, seenCompression = false;
    for (const TQXTIFFTag* t : tags) {
      if (t->Code == kJPEGIF && !seenJIF) {
        seenJIF = true;
        if (t->TagKind == TQXTIFFTag::Kind::ImageData && t->Blocks.size() == 1) jif = t;
      }
      hasStrips |= t->Code == kStripOffsets;
      hasStripCounts |= t->Code == kStripByteCounts;
      if (t->Code == kCompression && !seenCompression) {
        seenCompression = true;
        oldJPEG = t->Count >= 1 && LoadElement(t->Bytes(), t->Type, fLittle) == 6;
      }
    }
    TQXTIFFTag tempStrip, tempCounts;
    // The synthetic strips are added only when neither strip tag remains. A page with just one of
    // the two strip tags gets none, so no code appears twice.
    if (!(oldJPEG && !hasStrips && !hasStripCounts)) jif = nullptr;
    if (jif) {
      tempStrip.Code = kStripOffsets;
      tempStrip.Type = ttLong;
      tempStrip.Count = 1;
      tags.push_back(&tempStrip);
      tempCounts.Code = kStripByteCounts;
      tempCounts.Type = ttLong;
      tempCounts.Count = 1;
      tags.push_back(&tempCounts);
      // Re-sorting puts the two synthetic entries at their code positions, since directory entries
      // are written in ascending order.
      std::stable_sort(tags.begin(), tags.end(),
                       [](const TQXTIFFTag* a, const TQXTIFFTag* b) { return a->Code < b->Code; });
    }
    PadEven();
    ifdPos = Pos();
    const size_t n = tags.size();
    uint8_t cnt[2];
    Store16(cnt, static_cast<uint16_t>(n), fLittle);
    Append(cnt, 2);
    const size_t slots = fOut.size();
    // All n slots plus a zeroed link are reserved up front, and values are appended after them. A
    // link left at 0 ends the chain unless the caller patches it.
    fOut.resize(fOut.size() + n * 12 + 4, 0);
    linkPos = static_cast<uint32_t>(slots + n * 12);
    uint32_t jifPos = 0;
    // The slot pointer is recomputed after every append below, because growing fOut can move its
    // storage.
    for (size_t i = 0; i < n; ++i) {
      const TQXTIFFTag& t = *tags[i];
      uint8_t field[4] = {};
      uint16_t type = t.Type;
      uint32_t count = t.Count;
      if (&t == &tempStrip || &t == &tempCounts) {
        // Filled in below once the interchange stream has been placed.
      } else if (t.TagKind == TQXTIFFTag::Kind::ImageData) {
        std::vector<uint32_t> pos(t.Blocks.size());
        for (size_t k = 0; k < t.Blocks.size(); ++k) {
          pos[k] = Pos();
          Append(t.Blocks[k].data(), t.Blocks[k].size());
        }
        if (&t == jif && !pos.empty()) jifPos = pos[0];
        // Image data is always written back as 32-bit offsets, whatever type it had in the source.
        type = ttLong;
        count = static_cast<uint32_t>(pos.size());
        WriteLongs(pos, field);
      } else if (t.TagKind == TQXTIFFTag::Kind::SubIFD) {
        std::vector<uint32_t> pos(t.SubIFDs.size());
        for (size_t k = 0; k < t.SubIFDs.size(); ++k) {
          uint32_t sub, subLink;
          // Nested directories are written right after the parent's slots, and their link slots
          // stay 0.
          WriteDirectory(t.SubIFDs[k], sub, subLink);
          pos[k] = sub;
        }
        type = t.Type == ttLongOffset ? ttLongOffset : ttLong;
        count = static_cast<uint32_t>(pos.size());
        WriteLongs(pos, field);
      } else if (t.ByteLength() > 4) {
        // Any out-of-line value is appended at the next even position, and its new offset goes
        // into the entry.
        PadEven();
        Store32(field, Pos(), fLittle);
        Append(t.Value.data(), t.Value.size());
      } else {
        std::memcpy(field, t.Inline, 4);
      }
      uint8_t* slot = fOut.data() + slots + i * 12;
      Store16(slot, t.Code, fLittle);
      Store16(slot + 2, type, fLittle);
      Store32(slot + 4, count, fLittle);
      std::memcpy(slot + 8, field, 4);
    }
    if (jif) {
      // The scan data starts at the first start-of-scan marker of the stream,
      // searched no further than its stated length.
      const std::vector<uint8_t>& b = jif->Blocks[0];
      // When no start-of-scan marker is found, sos equals the stream length, so the strip gets a
      // length of 0. Example: a stream placed at 5000 with 10000 bytes and its marker at 600 gives
      // offset 5600 and length 9400.
      size_t sos = b.size();
      for (size_t k = 0; k + 1 < b.size(); ++k)
        if (b[k] == 0xFF && b[k + 1] == 0xDA) {
          sos = k;
          break;
        }
      for (size_t i = 0; i < n; ++i) {
        uint8_t* slot = fOut.data() + slots + i * 12;
        if (tags[i] == &tempStrip) Store32(slot + 8, jifPos + static_cast<uint32_t>(sos), fLittle);
        if (tags[i] == &tempCounts) Store32(slot + 8, static_cast<uint32_t>(b.size() - sos), fLittle);
      }
    }
  }

 private:
  // One value goes inline. None leaves the field zero. Two or more are written as an array at an
  // even position, with the field holding its offset.
  void WriteLongs(const std::vector<uint32_t>& v, uint8_t field[4]) {
    if (v.size() == 1) {
      Store32(field, v[0], fLittle);
      return;
    }
    if (v.empty()) return;
    PadEven();
    Store32(field, Pos(), fLittle);
    for (uint32_t x : v) {
      uint8_t b[4];
      Store32(b, x, fLittle);
      Append(b, 4);
    }
  }

  bool fLittle;
  bool fOk = true;
  std::vector<uint8_t> fOut;
};

// The lookup table is keyed by tag code as a decimal string, in code order.
const char* const kDescriptions[][2] = {
    {"254", "NewSubfileType"}, {"255", "SubfileType"}, {"256", "ImageWidth"}, {"257", "ImageLength"},
    {"258", "BitsPerSample"}, {"259", "Compression"}, {"262", "PhotometricInterpretation"},
    {"263", "Thresholding"}, {"264", "CellWidth"}, {"265", "CellHeight"}, {"266", "FillOrder"},
    {"269", "DocumentName"}, {"270", "ImageDescription"}, {"271", "Manufacturer"}, {"272", "Model"},
    {"273", "StripOffsets"}, {"274", "Orientation"}, {"277", "SamplesPerPixel"}, {"278", "RowsPerStrip"},
    {"279", "StripByteCounts"}, {"280", "MinSampleValue"}, {"281", "MaxSampleValue"},
    {"282", "XResolution"}, {"283", "YResolution"}, {"284", "PlanarConfiguration"}, {"285", "PageName"},
    {"286", "XPosition"}, {"287", "YPosition"}, {"288", "FreeOffsets"}, {"289", "FreeByteCounts"},
    {"290", "GratResponseUnit"}, {"291", "GrayResponseCurve"}, {"292", "T4Options"},
    {"293", "T6Options"}, {"296", "ResolutionUnit"}, {"297", "PageNumber"}, {"301", "TransferFunction"},
    {"305", "Software"}, {"306", "DateTime"}, {"315", "Artist"}, {"316", "HostComputer"},
    {"317", "Predictor"}, {"318", "WhitePoint"}, {"319", "PrimaryChromaticities"}, {"320", "ColorMap"},
    {"321", "HalftoneHints"}, {"322", "TileWidth"}, {"323", "TileLength"}, {"324", "TileOffsets"},
    {"325", "TileByteCounts"}, {"326", "BadFaxLines"}, {"327", "CleanFaxData"},
    {"328", "ConsecutiveBadFaxLines"}, {"330", "SubIFDs"}, {"332", "InkSet"}, {"333", "InkNames"},
    {"334", "NumberOfInks"}, {"336", "DotRange"}, {"337", "TargetPrinter"}, {"338", "ExtraSamples"},
    {"339", "SampleFormat"}, {"340", "SMinSampleValue"}, {"341", "SMaxSampleValue"},
    {"342", "TransferRange"}, {"347", "JPEGTables"}, {"512", "JPEGProc"},
    {"513", "JPEGInterchangeFormat"}, {"514", "JPEGInterchangeFormatLength"},
    {"515", "JPEGRestartInterval"}, {"517", "JPEGLosslessPredictors"}, {"518", "JPEGPointTransforms"},
    {"519", "JPEGQTables"}, {"520", "JPEGDCTables"}, {"521", "JPEGACTables"},
    {"529", "YCbCrCoefficients"}, {"530", "YCbCrSubSampling"}, {"531", "YCbCrPositioning"},
    {"532", "ReferenceBlackWhite"}, {"700", "XMP"}, {"32932", "Imaging Wang annot."},
    {"33432", "Copyright"}, {"33723", "IPTC info"}, {"34377", "PhotoshopTags"}, {"34665", "Sub EXIF"},
    {"34675", "ICC Color Profile"}, {"34853", "GPS IFD"}, {"37398", "EP Standard"},
    {"40965", "Interoperability IFD"}, {"50706", "DNGVersion"},
};

}  // namespace

// The four codes are the tags listed in kDescriptions as SubIFDs, Sub EXIF, GPS IFD and
// Interoperability IFD; their values are read as nested directories.
bool IsSubIFDTag(uint16_t code) { return code == 330 || code == 34665 || code == 34853 || code == 40965; }

// ---------------------------------------------------------------- handler

void TQXTIFFHandler::FreeData() {
  // Clearing fComplete here is the only way, besides a new full read, to allow writing again after
  // an incomplete read.
  fPages.clear();
  fComplete = true;
}

bool TQXTIFFHandler::ReadFile(const std::string& fileName) {
  FreeData();
  TQXFileStream f;
  if (!f.Open(fileName, TQXFileMode::Read)) return false;
  return ReadStream(f);
}

bool TQXTIFFHandler::ReadStream(TQXStream& stream) {
  FreeData();
  // Defaults are set before the read; ReadChain with replace set overwrites them once the header
  // parses.
  fBigEndian = false;
  fVersion = 42;
  const bool ok = ReadChain(stream, 0, true);
  if (!ok) fComplete = false;
  return ok;
}

bool TQXTIFFHandler::InsertTIFFFile(const std::string& fileName, int pageIndex) {
  TQXFileStream f;
  if (!f.Open(fileName, TQXFileMode::Read)) return false;
  return InsertTIFFStream(f, pageIndex);
}

bool TQXTIFFHandler::InsertTIFFStream(TQXStream& stream, int pageIndex) {
  // Inserting into an empty handler adopts the file's byte order. Otherwise a file of another byte
  // order is refused.
  return ReadChain(stream, pageIndex, fPages.empty());
}

// Reads the header and the page chain from the start of the stream. Pages go
// into a scratch list and are committed at pageIndex only when the header is
// valid; `replace` lets the file's byte order become the handler's.
bool TQXTIFFHandler::ReadChain(TQXStream& stream, int pageIndex, bool replace) {
  uint8_t h[8];
  if (!stream.Seek(0) || !stream.ReadExact(h, 8)) return false;
  bool big;
  if (h[0] == 'I' && h[1] == 'I') big = false;
  else if (h[0] == 'M' && h[1] == 'M') big = true;
  else return false;
  const bool little = !big;
  const uint16_t version = TQXTIFFIFDReader::Load16(h + 2, little);
  // Only classic TIFF: a BigTIFF parsed with 32-bit offsets would be
  // destroyed by a rewrite.
  if (version != 42) return false;
  // Tag values are kept as raw file bytes, so pages of another byte order would be misread by
  // every accessor and by the writer.
  if (!replace && big != fBigEndian) return false;
  TEditorReader reader(stream, little);
  std::vector<TQXTIFFPage> pages;
  std::unordered_set<uint64_t> visited;
  uint64_t offset = TQXTIFFIFDReader::Load32(h + 4, little);
  const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(stream.Size(), 0));
  // A first offset outside the file reads no page and ends with false.
  if (offset < 8 || offset >= size) reader.Incomplete();
  // The visited set ends the chain silently when a link returns to a page already read.
  while (offset >= 8 && offset < size && visited.insert(offset).second) {
    if (pages.size() >= kMaxIFDChain) {
      reader.Incomplete();
      break;
    }
    std::vector<uint64_t> ancestors;
    TQXTIFFPage page;
    uint64_t next = 0;
    reader.ReadDirectory(offset, 0, ancestors, page, next);
    // A directory that gave nothing and failed is left out. A partly read one is kept, but the
    // walk stops there.
    if (page.empty() && !reader.Complete()) break;
    pages.push_back(std::move(page));
    if (!reader.Complete()) break;
    // A link outside the file means pages we cannot reach; a link back to a
    // page already read is a loop and simply ends the chain.
    if (next != 0 && (next < 8 || next >= size)) reader.Incomplete();
    offset = next;
  }
  // The byte order is adopted even when no page is read.
  if (replace) {
    fBigEndian = big;
    fVersion = version;
  }
  if (pages.empty()) {
    if (replace) fComplete = false;
    return false;
  }
  // The insert position is clamped, so -1 inserts at the front and large values append.
  pageIndex = std::clamp(pageIndex, 0, GetPagesCount());
  fPages.insert(fPages.begin() + pageIndex, std::make_move_iterator(pages.begin()),
                std::make_move_iterator(pages.end()));
  // Pages from a partial read are committed anyway. The false result and cleared fComplete then
  // block writing.
  if (!reader.Complete()) fComplete = false;
  return reader.Complete();
}

bool TQXTIFFHandler::WriteStream(TQXStream& stream, int page) {
  if (!fComplete || fPages.empty()) return false;
  const bool little = !fBigEndian;
  TEditorWriter w(little);
  auto& out = w.Out();
  out.resize(8);
  out[0] = out[1] = little ? 'I' : 'M';
  Store16(out.data() + 2, fVersion, little);
  Store32(out.data() + 4, 8, little);
  std::vector<int> order;
  // A valid page number writes only that page; any other value writes every page in order.
  if (page >= 0 && page < GetPagesCount()) order.push_back(page);
  else for (int i = 0; i < GetPagesCount(); ++i) order.push_back(i);
  uint32_t prevLink = 4;  // the header's first-directory slot
  for (int p : order) {
    uint32_t ifd, link;
    w.WriteDirectory(fPages[p], ifd, link);
    // Each directory's offset is stored into the previous link slot: first the header slot at 4,
    // then each directory's own link. The last link stays 0.
    Store32(out.data() + prevLink, ifd, little);
    prevLink = link;
  }
  // Nothing is written to the stream unless the whole image was built within 32-bit offsets.
  if (!w.Ok()) return false;
  return stream.WriteExact(out.data(), out.size());
}

bool TQXTIFFHandler::WriteFile(const std::string& fileName, int page) {
  if (!fComplete || fPages.empty()) return false;
  TQXAtomicFileWriter aw(fileName);
  if (!aw.IsOpen()) return false;
  // The atomic writer commits only after a complete write, so a failure leaves the target file
  // unchanged.
  if (!WriteStream(aw.Stream(), page)) return false;
  return aw.Commit();
}

// ---------------------------------------------------------------- inspection

const TQXTIFFPage& TQXTIFFHandler::Page(int pageIndex) const {
  // Page and PageRef throw on a bad index, while the Get accessors below answer a neutral value
  // instead.
  if (pageIndex < 0 || pageIndex >= GetPagesCount()) ListIndexError();
  return fPages[pageIndex];
}

TQXTIFFPage& TQXTIFFHandler::PageRef(int pageIndex) {
  if (pageIndex < 0 || pageIndex >= GetPagesCount()) ListIndexError();
  return fPages[pageIndex];
}

const TQXTIFFTag* TQXTIFFHandler::TagAt(int pageIndex, int tagIndex) const {
  if (pageIndex < 0 || pageIndex >= GetPagesCount()) return nullptr;
  const TQXTIFFPage& p = fPages[pageIndex];
  if (tagIndex < 0 || tagIndex >= static_cast<int>(p.size())) return nullptr;
  return &p[tagIndex];
}

int TQXTIFFHandler::GetTagsCount(int pageIndex) const {
  return pageIndex >= 0 && pageIndex < GetPagesCount() ? static_cast<int>(fPages[pageIndex].size()) : 0;
}

int TQXTIFFHandler::GetTagCode(int pageIndex, int tagIndex) const {
  const TQXTIFFTag* t = TagAt(pageIndex, tagIndex);
  return t ? t->Code : -1;
}

int TQXTIFFHandler::GetTagType(int pageIndex, int tagIndex) const {
  const TQXTIFFTag* t = TagAt(pageIndex, tagIndex);
  return t ? t->Type : 0;
}

int64_t TQXTIFFHandler::GetTagLength(int pageIndex, int tagIndex) const {
  const TQXTIFFTag* t = TagAt(pageIndex, tagIndex);
  // This is the element count, not bytes; for image-data and sub-directory tags it is the number
  // of blocks or children.
  return t ? t->Count : 0;
}

int64_t TQXTIFFHandler::GetTagLengthInBytes(int pageIndex, int tagIndex) const {
  const TQXTIFFTag* t = TagAt(pageIndex, tagIndex);
  return t ? static_cast<int64_t>(t->ByteLength()) : 0;
}

int TQXTIFFHandler::FindTag(int pageIndex, int tagCode) const {
  if (pageIndex < 0 || pageIndex >= GetPagesCount()) return -1;
  const TQXTIFFPage& p = fPages[pageIndex];
  for (size_t i = 0; i < p.size(); ++i)
    if (p[i].Code == tagCode) return static_cast<int>(i);
  return -1;
}

const uint8_t* TQXTIFFHandler::GetValueRAW(int pageIndex, int tagIndex, int arrayIndex) const {
  // A bad page index throws through Page, but a bad tag or element index returns null.
  const TQXTIFFPage& p = Page(pageIndex);
  if (tagIndex < 0 || tagIndex >= static_cast<int>(p.size())) return nullptr;
  const TQXTIFFTag& t = p[tagIndex];
  const int sz = TagTypeSize(t.Type);
  if (arrayIndex < 0 || static_cast<uint32_t>(arrayIndex) >= t.Count || sz == 0) return nullptr;
  return t.Bytes() + static_cast<size_t>(arrayIndex) * sz;
}

int64_t TQXTIFFHandler::GetInteger(int pageIndex, int tagIndex, int arrayIndex) const {
  const uint8_t* p = GetValueRAW(pageIndex, tagIndex, arrayIndex);
  if (!p) return 0;
  const bool little = !fBigEndian;
  // Indexing directly is valid here because GetValueRAW already checked both indexes. Only types
  // up to 32 bits are decoded; any other type gives 0.
  switch (fPages[pageIndex][tagIndex].Type) {
    case ttByte: case ttAscii: case ttUndefined: return p[0];
    case ttSByte: return static_cast<int8_t>(p[0]);
    case ttShort: return TQXTIFFIFDReader::Load16(p, little);
    case ttSShort: return static_cast<int16_t>(TQXTIFFIFDReader::Load16(p, little));
    case ttLong: return TQXTIFFIFDReader::Load32(p, little);
    case ttSLong: return static_cast<int32_t>(TQXTIFFIFDReader::Load32(p, little));
    default: return 0;
  }
}

double TQXTIFFHandler::GetFloat(int pageIndex, int tagIndex, int arrayIndex) const {
  const uint8_t* p = GetValueRAW(pageIndex, tagIndex, arrayIndex);
  if (!p) return 0;
  const bool little = !fBigEndian;
  switch (fPages[pageIndex][tagIndex].Type) {
    case ttRational: {
      uint32_t n = TQXTIFFIFDReader::Load32(p, little), d = TQXTIFFIFDReader::Load32(p + 4, little);
      // A zero denominator is read as 1, so 3/0 gives 3.0 and not infinity.
      return static_cast<double>(n) / (d == 0 ? 1.0 : static_cast<double>(d));
    }
    case ttSRational: {
      int32_t n = static_cast<int32_t>(TQXTIFFIFDReader::Load32(p, little));
      int32_t d = static_cast<int32_t>(TQXTIFFIFDReader::Load32(p + 4, little));
      return static_cast<double>(n) / (d == 0 ? 1.0 : static_cast<double>(d));
    }
    case ttFloat: {
      uint32_t b = TQXTIFFIFDReader::Load32(p, little);
      float f;
      std::memcpy(&f, &b, 4);
      return f;
    }
    case ttDouble: {
      uint64_t b = TQXTIFFIFDReader::Load64(p, little);
      double d;
      std::memcpy(&d, &b, 8);
      return d;
    }
    default: return 0;
  }
}

std::string TQXTIFFHandler::GetString(int pageIndex, int tagIndex) const {
  const TQXTIFFTag* t = TagAt(pageIndex, tagIndex);
  // Image-data and sub-directory tags hold indexes, not text, so they give an empty string.
  if (!t || t->TagKind != TQXTIFFTag::Kind::Plain) return std::string();
  // The byte count is capped by Count and by the bytes actually stored, and trailing NULs are
  // removed.
  const uint64_t len = std::min<uint64_t>(t->Count, t->ByteLength() <= 4 ? 4 : t->Value.size());
  std::string s(reinterpret_cast<const char*>(t->Bytes()), static_cast<size_t>(len));
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

TQXTagValue TQXTIFFHandler::GetValue(int pageIndex, int tagIndex, int arrayIndex) const {
  const TQXTIFFTag* t = TagAt(pageIndex, tagIndex);
  if (!t) return std::monostate();
  // Types outside these lists, such as the IFD-offset type, give an empty variant.
  switch (t->Type) {
    case ttAscii: return GetString(pageIndex, tagIndex);
    case ttRational: case ttSRational: case ttFloat: case ttDouble:
      return GetFloat(pageIndex, tagIndex, arrayIndex);
    case ttByte: case ttShort: case ttLong: case ttSByte: case ttUndefined: case ttSShort: case ttSLong:
      return GetInteger(pageIndex, tagIndex, arrayIndex);
    default: return std::monostate();
  }
}

std::string TQXTIFFHandler::TagDescription(int tagCode) {
  const std::string code = std::to_string(tagCode);
  for (const auto& d : kDescriptions)
    if (code == d[0]) return d[1];
  return "Unknown";
}

std::string TQXTIFFHandler::GetTagDescription(int pageIndex, int tagIndex) const {
  return TagDescription(GetTagCode(pageIndex, tagIndex));
}

// ---------------------------------------------------------------- editing

void TQXTIFFHandler::SetValueRAW(int pageIndex, int tagCode, uint16_t tagType, uint32_t dataNum,
                                 const void* buffer) {
  TQXTIFFPage& p = PageRef(pageIndex);
  // Every tag with the code is removed, so the page never holds duplicates of it afterwards. The
  // new tag is appended unsorted, because the writer sorts when it writes.
  for (int i = FindTag(pageIndex, tagCode); i >= 0; i = FindTag(pageIndex, tagCode)) p.erase(p.begin() + i);
  TQXTIFFTag t;
  t.Code = static_cast<uint16_t>(tagCode);
  t.Type = tagType;
  t.Count = dataNum;
  const uint64_t len = t.ByteLength();
  if (len <= 4) {
    // A null buffer leaves the value zero-filled.
    if (buffer) std::memcpy(t.Inline, buffer, static_cast<size_t>(len));
  } else {
    // The count times the type size must fit 32 bits, or the tag is refused with an exception.
    if (len > std::numeric_limits<uint32_t>::max()) throw EQXException("Tag value too large");
    t.Value.assign(static_cast<size_t>(len), 0);
    if (buffer) std::memcpy(t.Value.data(), buffer, static_cast<size_t>(len));
  }
  p.push_back(std::move(t));
}

void TQXTIFFHandler::SetValue(int pageIndex, int tagCode, uint16_t tagType, const TQXTagValue& value) {
  // Called only to validate the index, so a bad page throws before anything changes.
  PageRef(pageIndex);
  const bool little = !fBigEndian;
  auto asDouble = [&]() -> double {
    if (auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&value)) return *d;
    if (auto* s = std::get_if<std::string>(&value)) return std::strtod(s->c_str(), nullptr);
    return 0;
  };
  auto asInt = [&]() -> int64_t {
    if (auto* i = std::get_if<int64_t>(&value)) return *i;
    // Non-integer input is converted through double and truncated by Trunc64.
    return Trunc64(asDouble());
  };
  uint8_t b[8] = {};
  switch (tagType) {
    case ttByte: case ttSByte:
      // The integer cases keep only the low bits, so 300 stored as a byte becomes 44.
      b[0] = static_cast<uint8_t>(asInt());
      return SetValueRAW(pageIndex, tagCode, tagType, 1, b);
    case ttShort: case ttSShort:
      Store16(b, static_cast<uint16_t>(asInt()), little);
      return SetValueRAW(pageIndex, tagCode, tagType, 1, b);
    case ttLong: case ttSLong: case ttLongOffset:
      Store32(b, static_cast<uint32_t>(asInt()), little);
      return SetValueRAW(pageIndex, tagCode, tagType, 1, b);
    case ttAscii: {
      std::string s;
      if (auto* str = std::get_if<std::string>(&value)) s = *str;
      else if (auto* i = std::get_if<int64_t>(&value)) s = std::to_string(*i);
      else if (auto* d = std::get_if<double>(&value)) s = std::to_string(*d);
      std::vector<uint8_t> bytes(s.begin(), s.end());
      // The NUL terminator is part of the count.
      bytes.push_back(0);
      return SetValueRAW(pageIndex, tagCode, tagType, static_cast<uint32_t>(bytes.size()), bytes.data());
    }
    case ttRational: case ttSRational: {
      const double v = asDouble();
      int32_t num, den = 10000;
      // Four decimals as a fraction over 10000 while that fits; larger values
      // take the nearest fraction that does.
      if (std::isfinite(v) && std::fabs(v * 10000.0) < 2147483647.0) num = static_cast<int32_t>(std::trunc(v * 10000.0));
      else DoubleToRational(v, num, den);
      Store32(b, static_cast<uint32_t>(num), little);
      Store32(b + 4, static_cast<uint32_t>(den), little);
      return SetValueRAW(pageIndex, tagCode, tagType, 1, b);
    }
    case ttFloat: {
      float f = static_cast<float>(asDouble());
      uint32_t u;
      std::memcpy(&u, &f, 4);
      Store32(b, u, little);
      return SetValueRAW(pageIndex, tagCode, tagType, 1, b);
    }
    case ttDouble: {
      double d = asDouble();
      uint64_t u;
      std::memcpy(&u, &d, 8);
      Store64(b, u, little);
      return SetValueRAW(pageIndex, tagCode, tagType, 1, b);
    }
    default:
      // Unsupported types leave the page unchanged, including any existing tag with that code.
      return;
  }
}

void TQXTIFFHandler::DeleteTag(int pageIndex, int tagIndex) {
  TQXTIFFPage& p = PageRef(pageIndex);
  // A bad page index throws, but a bad tag index is ignored.
  if (tagIndex < 0 || tagIndex >= static_cast<int>(p.size())) return;
  p.erase(p.begin() + tagIndex);
}

void TQXTIFFHandler::ChangeTagCode(int pageIndex, int tagIndex, int newCode) {
  TQXTIFFPage& p = PageRef(pageIndex);
  if (tagIndex < 0 || tagIndex >= static_cast<int>(p.size())) return;
  TQXTIFFTag& t = p[tagIndex];
  // Only plain tags whose current code is neither a sub-directory nor an offsets code can be
  // renamed. The new code is cut to 16 bits.
  if (t.TagKind != TQXTIFFTag::Kind::Plain || IsSubIFDTag(t.Code) || ByteCountsTagFor(t.Code) >= 0) return;
  t.Code = static_cast<uint16_t>(newCode);
}

void TQXTIFFHandler::CopyTag(int srcPageIndex, int srcTagIndex, const TQXTIFFHandler& source, int dstPageIndex) {
  if (srcPageIndex < 0 || srcPageIndex >= source.GetPagesCount()) return;
  if (dstPageIndex < 0 || dstPageIndex >= GetPagesCount()) return;
  if (srcTagIndex < 0 || srcTagIndex >= source.GetTagsCount(srcPageIndex)) return;
  // Raw bytes are copied as they are, so handlers of different byte order are skipped silently.
  if (source.fBigEndian != fBigEndian) return;
  // The tag type owns its blocks and nested pages by value, so the copy is deep.
  TQXTIFFTag copy = source.fPages[srcPageIndex][srcTagIndex];  // deep: blocks and nested lists
  TQXTIFFPage& p = fPages[dstPageIndex];
  for (int i = FindTag(dstPageIndex, copy.Code); i >= 0; i = FindTag(dstPageIndex, copy.Code))
    p.erase(p.begin() + i);
  p.push_back(std::move(copy));
}

int TQXTIFFHandler::InsertPage(int pageIndex) {
  // Any index out of range appends the page at the end.
  if (pageIndex < 0 || pageIndex >= GetPagesCount()) pageIndex = GetPagesCount();
  fPages.insert(fPages.begin() + pageIndex, TQXTIFFPage());
  return pageIndex;
}

int TQXTIFFHandler::InsertPage(int pageIndex, const TQXTIFFHandler& sourceHandler, int sourcePage) {
  int idx = InsertPage(pageIndex);
  // When the source page is invalid, or the byte order differs, the inserted page stays empty.
  for (int i = 0; i < sourceHandler.GetTagsCount(sourcePage); ++i) CopyTag(sourcePage, i, sourceHandler, idx);
  return idx;
}

void TQXTIFFHandler::DeletePage(int pageIndex) {
  PageRef(pageIndex);
  // PageRef validated the index, throwing when it is out of range.
  fPages.erase(fPages.begin() + pageIndex);
}

void TQXTIFFHandler::ExchangePage(int index1, int index2) {
  std::swap(PageRef(index1), PageRef(index2));
}

void TQXTIFFHandler::MovePage(int curIndex, int newIndex) {
  PageRef(curIndex);
  PageRef(newIndex);
  // Both indexes are checked against the count before the erase. After it, newIndex is at most the
  // new size, so the insert is valid. With three pages, moving 0 to 2 appends at the end.
  TQXTIFFPage p = std::move(fPages[curIndex]);
  fPages.erase(fPages.begin() + curIndex);
  fPages.insert(fPages.begin() + newIndex, std::move(p));
}

bool TQXTIFFHandler::SaveTagToFile(int pageIndex, int tagIndex, const std::string& fileName) const {
  const TQXTIFFTag* t = TagAt(pageIndex, tagIndex);
  if (!t) return false;
  std::vector<uint8_t> bytes;
  if (t->TagKind == TQXTIFFTag::Kind::ImageData) {
    // Image-data blocks are written back to back, with no sizes between them.
    for (const auto& b : t->Blocks) bytes.insert(bytes.end(), b.begin(), b.end());
  } else if (t->TagKind == TQXTIFFTag::Kind::SubIFD) {
    // Sub-directories are written as a bare sequence with no header and no links, and their
    // offsets count from the start of this output.
    TEditorWriter w(!fBigEndian);
    for (const auto& sub : t->SubIFDs) {
      uint32_t ifd, link;
      w.WriteDirectory(sub, ifd, link);
    }
    if (!w.Ok()) return false;
    bytes = std::move(w.Out());
  } else {
    const uint8_t* p = t->Bytes();
    bytes.assign(p, p + t->ByteLength());
  }
  TQXAtomicFileWriter aw(fileName);
  if (!aw.IsOpen()) return false;
  // An empty value still produces an empty file, because the commit runs anyway.
  if (!bytes.empty() && !aw.Stream().WriteExact(bytes.data(), bytes.size())) return false;
  return aw.Commit();
}

}  // namespace qx
