/*
 * Keeps the pool's slots, the index from content hash to slot, and the hashing and comparison that
 * sharing rests on. The hash covers width, height, format, palette and the pixel bits of each row
 * with the padding masked off. AttachShared and FindEqual hash the candidate; Lookup then hashes
 * the slots still queued in fPending and confirms each slot with the same hash by a byte
 * comparison. Put fills a slot that TakeFreeSlot hands out, Take empties it and drops it from the
 * index, and Release and MakeUnique work through the reference count. fHash and fHashed keep the
 * length of fSlots: slots are added, packed and cleared in all three together.
 */
#include "vect/bitmap_pool.h"

#include <atomic>
#include <cstring>

#include "bitmap/bitmap.h"

namespace {

constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kP3 = 0x165667B19E3779F9ull;

// Callers pass 27 or 29. An r of 0 would shift by 64, which C++ leaves undefined.
inline uint64_t Rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
// Folds one word into the running state with a multiply, a rotate and a multiply-add, so each
// input bit moves many state bits.
inline uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v * kP2;
  h = Rotl(h, 27) * kP1 + kP3;
  return h;
}

// Eight independent lanes over 64-byte blocks, one multiply per word: the
// pool hashes whole images, so this loop is the cost of sharing. Equal hashes
// are always confirmed byte by byte, so the hash only has to spread well.
struct THasher {
  uint64_t h = kP3;

  // The eight lanes are seeded from the current h and take the 64-byte blocks. They are then
  // folded into r, followed by the remaining 8-byte words and the last 0 to 7 bytes, packed lowest
  // first. For example, n = 75 gives one block (bytes 0..63), one word (64..71) and a three-byte
  // tail. r is mixed into h at the end, so the rows of one image chain into a single hash.
  void Bytes(const uint8_t* p, size_t n) {
    uint64_t l[8];
    for (int k = 0; k < 8; ++k) l[k] = h + uint64_t(k) * kP1;
    size_t i = 0;
    for (; i + 64 <= n; i += 64)
      for (int k = 0; k < 8; ++k) l[k] = Rotl((l[k] ^ Load64(p + i + 8 * k)) * kP2, 29);
    uint64_t r = h;
    for (int k = 0; k < 8; ++k) r = Mix(r, l[k]);
    for (; i + 8 <= n; i += 8) r = Mix(r, Load64(p + i));
    uint64_t tail = 0;
    for (size_t k = 0; i < n; ++i, ++k) tail |= uint64_t(p[i]) << (8 * k);
    // The length goes into the top byte, so runs that differ only by trailing zero bytes still
    // hash apart.
    r = Mix(r, tail ^ (uint64_t(n) << 56));
    h = Mix(h, r);
  }
  void Value(uint64_t v) { h = Mix(h, v); }
  // Only a copy of h is stirred, so more values can be added after Final is read.
  uint64_t Final() const {
    uint64_t v = h;
    v ^= v >> 33;
    v *= kP2;
    v ^= v >> 29;
    v *= kP3;
    v ^= v >> 32;
    return v;
  }
};

// Whole bytes of a row that hold pixels, and a mask for the bits of the
// last partial byte (qx1g) that do.
struct TRowSpan {
  size_t fullBytes = 0;
  uint8_t lastMask = 0;  // 0: no partial byte
};

// Example: width 13 at 1 bit per pixel is 13 bits, which gives fullBytes 1 and rem 5. lastMask is
// then 0xFF00 >> 5 = 0x07F8, cut to the byte 0xF8: the five high bits. Formats whose rows end on a
// byte boundary leave lastMask at 0.
TRowSpan RowSpanOf(TQXBitmap& b) {
  const int64_t bits = int64_t(b.GetWidth()) * b.GetBitCount();
  TRowSpan s;
  s.fullBytes = size_t(bits / 8);
  const int rem = int(bits % 8);
  if (rem) s.lastMask = uint8_t(0xFF00 >> rem);
  return s;
}

// A bitmap with no rows or no pixel format has nothing to read. Hashing and comparison then stop
// after size and format.
bool Drawable(TQXBitmap& b) {
  return b.GetWidth() > 0 && b.GetHeight() > 0 && b.GetPixelFormat() != qxnull;
}

void HashPixels(THasher& hs, TQXBitmap& b) {
  // Width and height go in as one word, so a 2×8 and an 8×2 image with the same bytes still hash
  // apart.
  hs.Value(uint64_t(uint32_t(b.GetWidth())) | (uint64_t(uint32_t(b.GetHeight())) << 32));
  hs.Value(b.GetPixelFormat());
  if (!Drawable(b)) return;
  // Only palette images hash their palette, as PixelsEqual compares it only for them.
  if (b.GetPixelFormat() == qx8p) {
    const int n = b.GetPaletteLength();
    if (n > 0) hs.Bytes(reinterpret_cast<const uint8_t*>(b.GetPaletteBuffer()), size_t(n) * sizeof(TRGB));
  }
  const TRowSpan s = RowSpanOf(b);
  for (int y = 0; y < b.GetHeight(); ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(b.GetScanLine(y));
    hs.Bytes(row, s.fullBytes);
    // Only the pixel bits of a partial last byte count. Padding bits never change the hash, just
    // as they never make PixelsEqual fail.
    if (s.lastMask) hs.Value(row[s.fullBytes] & s.lastMask);
  }
}

// Compares exactly what HashPixels hashes, so bitmaps found equal always have equal hashes, which
// Lookup relies on.
bool PixelsEqual(TQXBitmap& a, TQXBitmap& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() ||
      a.GetPixelFormat() != b.GetPixelFormat())
    return false;
  // Two bitmaps with no rows or no format are equal once size and format match.
  if (!Drawable(a)) return true;
  if (a.GetPixelFormat() == qx8p) {
    if (a.GetPaletteLength() != b.GetPaletteLength()) return false;
    const int n = a.GetPaletteLength();
    if (n > 0 && std::memcmp(a.GetPaletteBuffer(), b.GetPaletteBuffer(), size_t(n) * sizeof(TRGB)) != 0)
      return false;
  }
  const TRowSpan s = RowSpanOf(a);
  for (int y = 0; y < a.GetHeight(); ++y) {
    const uint8_t* ra = static_cast<const uint8_t*>(a.GetScanLine(y));
    const uint8_t* rb = static_cast<const uint8_t*>(b.GetScanLine(y));
    if (std::memcmp(ra, rb, s.fullBytes) != 0) return false;
    if (s.lastMask && ((ra[s.fullBytes] ^ rb[s.fullBytes]) & s.lastMask)) return false;
  }
  return true;
}

}  // namespace

bool QXBitmapsEqual(TQXBitmap& a, TQXBitmap& b) {
  if (&a == &b) return true;
  if (a.HasAlphaChannel() != b.HasAlphaChannel()) return false;
  if (!PixelsEqual(a, b)) return false;
  // The alpha channel is compared as a bitmap of its own, by the same rules as the colour pixels.
  if (a.HasAlphaChannel()) return PixelsEqual(*a.GetAlphaChannelOpt(), *b.GetAlphaChannelOpt());
  return true;
}

uint64_t QXBitmapContentHash(TQXBitmap& bmp) {
  THasher hs;
  HashPixels(hs, bmp);
  // The flag keeps a bitmap with an alpha channel from hashing like one without.
  hs.Value(bmp.HasAlphaChannel() ? 1 : 0);
  if (bmp.HasAlphaChannel()) HashPixels(hs, *bmp.GetAlphaChannelOpt());
  return hs.Final();
}

TQXVBitmapPool::TQXVBitmapPool() = default;
TQXVBitmapPool::~TQXVBitmapPool() = default;

TQXBitmap* TQXVBitmapPool::Get(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return fSlots[size_t(index)].fBitmap.get();
}

int32_t TQXVBitmapPool::RefCount(int32_t index) const {
  if (index < 0 || index >= Count()) return 0;
  return fSlots[size_t(index)].fRefCount;
}

// For the last user, Take frees the slot and unindexes it. The bitmap it returns is destroyed when
// this call ends.
void TQXVBitmapPool::Release(int32_t index) {
  if (!Get(index)) return;
  TQXVBitmap& s = fSlots[size_t(index)];
  if (s.fRefCount > 1) {
    --s.fRefCount;
    return;
  }
  Take(index);
}

bool TQXVBitmapPool::AddRef(int32_t index) {
  if (!Get(index)) return false;
  ++fSlots[size_t(index)].fRefCount;
  return true;
}

// fFree is an ordered set, so begin() is the lowest free index. The slot handed back holds no
// bitmap until the caller Puts one into it.
int32_t TQXVBitmapPool::TakeFreeSlot() {
  if (!fFree.empty()) {
    const int32_t i = *fFree.begin();
    fFree.erase(fFree.begin());
    return i;
  }
  fSlots.emplace_back();
  fHash.push_back(0);
  fHashed.push_back(0);
  return Count() - 1;
}

// One counter for the whole process, shared by every pool and thread. The first id is 1, so 0
// stays free to mean no slot.
static uint64_t NewContentId() {
  static std::atomic<uint64_t> next{0};
  return ++next;
}

uint64_t TQXVBitmapPool::ContentId(int32_t index) const {
  return Get(index) ? fSlots[size_t(index)].fContentId : 0;
}

// A known hash is indexed at once. Otherwise the slot waits in fPending and is hashed only at the
// next Lookup, so adding many bitmaps costs no hashing until someone searches. fHashed is already
// 0 here: a new slot starts at 0, and Take cleared it for a reused one.
void TQXVBitmapPool::Put(int32_t index, std::unique_ptr<TQXBitmap> bitmap, bool hashKnown, uint64_t hash) {
  TQXVBitmap& s = fSlots[size_t(index)];
  s.fBitmap = std::move(bitmap);
  s.fRefCount = 1;
  s.fContentId = NewContentId();
  if (hashKnown) {
    fHash[size_t(index)] = hash;
    fHashed[size_t(index)] = 1;
    fIndex.emplace(hash, index);
  } else {
    fPending.push_back(index);
  }
}

static std::unique_ptr<TQXBitmap> CopyOf(TQXBitmap& source) {
  auto copy = std::make_unique<TQXBitmap>();
  copy->AssignEx(source, false);
  return copy;
}

int32_t TQXVBitmapPool::AddCopy(TQXBitmap& source) {
  auto copy = CopyOf(source);
  const int32_t i = TakeFreeSlot();
  Put(i, std::move(copy), false, 0);
  return i;
}

int32_t TQXVBitmapPool::Adopt(std::unique_ptr<TQXBitmap> bitmap) {
  if (!bitmap) return -1;
  const int32_t i = TakeFreeSlot();
  Put(i, std::move(bitmap), false, 0);
  return i;
}

// One slot can be queued twice (ContentChanged called twice) or be freed after queueing. The check
// skips freed slots and slots already hashed, so no slot enters the index twice.
void TQXVBitmapPool::HashPending() {
  for (int32_t i : fPending) {
    if (!Get(i) || fHashed[size_t(i)]) continue;
    fHash[size_t(i)] = QXBitmapContentHash(*Get(i));
    fHashed[size_t(i)] = 1;
    fIndex.emplace(fHash[size_t(i)], i);
  }
  fPending.clear();
}

// Slots with the same hash come out of the multimap in no set order. Keeping the highest index
// that also compares equal gives FindEqual its result, and testing the index first spares byte
// comparisons of lower candidates.
int32_t TQXVBitmapPool::Lookup(TQXBitmap& source, uint64_t hash) {
  HashPending();
  int32_t best = -1;
  auto [lo, hi] = fIndex.equal_range(hash);
  for (auto it = lo; it != hi; ++it)
    if (it->second > best && QXBitmapsEqual(*Get(it->second), source)) best = it->second;
  return best;
}

int32_t TQXVBitmapPool::FindEqual(TQXBitmap& source) { return Lookup(source, QXBitmapContentHash(source)); }

// The candidate is hashed only once. A new slot is stored under that same hash, so the next equal
// bitmap finds it without rehashing.
int32_t TQXVBitmapPool::AttachShared(TQXBitmap& source) {
  const uint64_t h = QXBitmapContentHash(source);
  const int32_t found = Lookup(source, h);
  if (found >= 0) {
    ++fSlots[size_t(found)].fRefCount;
    return found;
  }
  auto copy = CopyOf(source);
  const int32_t i = TakeFreeSlot();
  Put(i, std::move(copy), true, h);
  return i;
}

// Example: a slot with count 3 keeps 2, and a copy with count 1 is returned. The copy takes the
// old slot's hash state, so both stay findable under the same hash until the caller edits one and
// calls ContentChanged. The hash is read before TakeFreeSlot grows the vectors.
int32_t TQXVBitmapPool::MakeUnique(int32_t index) {
  if (!Get(index)) return -1;
  if (fSlots[size_t(index)].fRefCount <= 1) return index;
  auto copy = CopyOf(*Get(index));
  const bool known = fHashed[size_t(index)] != 0;
  const uint64_t h = fHash[size_t(index)];
  --fSlots[size_t(index)].fRefCount;
  const int32_t i = TakeFreeSlot();
  Put(i, std::move(copy), known, h);
  return i;
}

// Drops only this slot's entry among those sharing its hash. A slot not yet hashed has no entry.
void TQXVBitmapPool::Unindex(int32_t index) {
  if (!fHashed[size_t(index)]) return;
  auto [lo, hi] = fIndex.equal_range(fHash[size_t(index)]);
  for (auto it = lo; it != hi; ++it)
    if (it->second == index) {
      fIndex.erase(it);
      break;
    }
  fHashed[size_t(index)] = 0;
}

void TQXVBitmapPool::ContentChanged(int32_t index) {
  if (!Get(index)) return;
  Unindex(index);
  fPending.push_back(index);
  fSlots[size_t(index)].fContentId = NewContentId();
}

// The count goes to 0 whatever it was. A pending entry left behind for this slot is skipped by
// HashPending, because Get then returns null.
std::unique_ptr<TQXBitmap> TQXVBitmapPool::Take(int32_t index) {
  if (!Get(index)) return nullptr;
  Unindex(index);
  TQXVBitmap& s = fSlots[size_t(index)];
  std::unique_ptr<TQXBitmap> b = std::move(s.fBitmap);
  s.fRefCount = 0;
  fFree.insert(index);
  return b;
}

// Example: slots [A, free, B] give the map [0, -1, 1]. fIndex is rebuilt because its values are
// slot numbers, and pending slots are renumbered through the map; those whose slot was dropped are
// removed.
std::vector<int32_t> TQXVBitmapPool::Pack() {
  std::vector<int32_t> map(fSlots.size(), -1);
  std::vector<TQXVBitmap> kept;
  std::vector<uint64_t> keptHash;
  std::vector<uint8_t> keptHashed;
  for (size_t i = 0; i < fSlots.size(); ++i) {
    if (!fSlots[i].fBitmap) continue;
    map[i] = int32_t(kept.size());
    kept.push_back(std::move(fSlots[i]));
    keptHash.push_back(fHash[i]);
    keptHashed.push_back(fHashed[i]);
  }
  fSlots = std::move(kept);
  fHash = std::move(keptHash);
  fHashed = std::move(keptHashed);
  fFree.clear();
  fIndex.clear();
  for (size_t i = 0; i < fSlots.size(); ++i)
    if (fHashed[i]) fIndex.emplace(fHash[i], int32_t(i));
  for (int32_t& p : fPending) p = (p >= 0 && size_t(p) < map.size()) ? map[size_t(p)] : -1;
  std::erase(fPending, -1);
  return map;
}

void TQXVBitmapPool::Clear() {
  fSlots.clear();
  fHash.clear();
  fHashed.clear();
  fPending.clear();
  fIndex.clear();
  fFree.clear();
}
