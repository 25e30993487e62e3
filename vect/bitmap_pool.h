// The pool of object bitmaps: slots holding an owned TQXBitmap and a
// reference count. A slot with no bitmap is free and is reused (lowest index
// first) before the pool grows.
//
// Bitmaps are shared by content. Each occupied slot's content hash is kept in
// an index, so finding an equal bitmap costs one hash of the candidate plus
// a byte comparison with the slots of the same hash, not a scan of the pool.
// Slots whose content changes through the pool (alpha channel replaced, copy
// on write) are rehashed; code that edits a pool bitmap's pixels in place
// calls ContentChanged so sharing keeps finding it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

class TQXBitmap;

struct TQXVBitmap {
  std::unique_ptr<TQXBitmap> fBitmap;  // null = free slot
  int32_t fRefCount = 0;
  // Names this content: new for every bitmap put into a slot and on every
  // ContentChanged, never reused in the process. Whatever is derived from the
  // pixels (the PNG of undo snapshots) is kept under it.
  uint64_t fContentId = 0;
};

// Equality used for sharing: same size and pixel format, same palette for
// palette images, both with or both without an alpha channel, the same pixel
// bytes in every row (row padding ignored) and the same alpha bytes.
bool QXBitmapsEqual(TQXBitmap& a, TQXBitmap& b);
// A 64-bit hash of exactly what QXBitmapsEqual compares.
uint64_t QXBitmapContentHash(TQXBitmap& bmp);

class TQXVBitmapPool {
 public:
  TQXVBitmapPool();
  ~TQXVBitmapPool();
  TQXVBitmapPool(const TQXVBitmapPool&) = delete;
  TQXVBitmapPool& operator=(const TQXVBitmapPool&) = delete;

  int32_t Count() const { return int32_t(fSlots.size()); }
  // The slot's bitmap; null for a free slot or an index outside the pool.
  TQXBitmap* Get(int32_t index) const;
  int32_t RefCount(int32_t index) const;
  // Occupied slots.
  int32_t UsedCount() const { return Count() - int32_t(fFree.size()); }

  // One user fewer; the last one frees the slot. Indexes outside the pool
  // and free slots are ignored.
  void Release(int32_t index);
  // One user more of an occupied slot; false (nothing changes) otherwise.
  bool AddRef(int32_t index);
  // A copy of `source` in a free slot with count 1.
  int32_t AddCopy(TQXBitmap& source);
  // Takes `bitmap` into a free slot with count 1.
  int32_t Adopt(std::unique_ptr<TQXBitmap> bitmap);
  // The highest occupied slot whose bitmap equals `source`, or -1.
  int32_t FindEqual(TQXBitmap& source);
  // Shares an equal bitmap (count + 1) or adds a copy; returns the slot.
  int32_t AttachShared(TQXBitmap& source);

  // Copy on write: a slot with more than one user gives up one user to a new
  // slot holding a copy, which is returned; a single-user slot is returned
  // as it is.
  int32_t MakeUnique(int32_t index);
  // The slot's pixels changed: its hash is taken again when next needed, and
  // it gets a new content id.
  void ContentChanged(int32_t index);
  // The content id of an occupied slot; 0 for a free slot or an index
  // outside the pool.
  uint64_t ContentId(int32_t index) const;
  // Takes the bitmap out of an occupied slot (the slot becomes free
  // whatever its count).
  std::unique_ptr<TQXBitmap> Take(int32_t index);

  // Drops the free slots, keeping the others in order; returns for every old
  // index its new one (-1 for a dropped slot).
  std::vector<int32_t> Pack();
  void Clear();

 private:
  int32_t TakeFreeSlot();
  void Put(int32_t index, std::unique_ptr<TQXBitmap> bitmap, bool hashKnown, uint64_t hash);
  void Unindex(int32_t index);
  void HashPending();
  int32_t Lookup(TQXBitmap& source, uint64_t hash);

  std::vector<TQXVBitmap> fSlots;
  std::vector<uint64_t> fHash;      // per slot, valid when fHashed
  std::vector<uint8_t> fHashed;     // per slot: 1 when fHash is current and indexed
  std::vector<int32_t> fPending;    // occupied slots waiting for their hash
  std::unordered_multimap<uint64_t, int32_t> fIndex;
  std::set<int32_t> fFree;
};
