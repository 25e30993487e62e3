// The object heap: records in creation order, indexed by handle.
//
// Records live in blocks that double in size (64, 128, 256, ... records), so
// the heap grows geometrically, a record never moves once added (a reference
// stays valid across later adds), and adding costs no allocation except when
// a new block starts.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "vect/vect_object.h"

class TQXVObjectHeap {
 public:
  TQXVObjectHeap() = default;
  ~TQXVObjectHeap() { clear(); }
  TQXVObjectHeap(const TQXVObjectHeap&) = delete;
  TQXVObjectHeap& operator=(const TQXVObjectHeap&) = delete;

  size_t size() const { return fCount; }
  bool empty() const { return fCount == 0; }

  TQXVObject& operator[](size_t i) { return *Locate(i); }
  const TQXVObject& operator[](size_t i) const { return *Locate(i); }
  TQXVObject& back() { return *Locate(fCount - 1); }

  // A default record at the end. Block memory is only touched as records
  // are constructed in it.
  TQXVObject& emplace_back() {
    const auto [block, offset] = Split(fCount);
    if (block == fBlocks.size()) {
      void* raw = ::operator new(sizeof(TQXVObject) * BlockSize(block), std::align_val_t(alignof(TQXVObject)));
      fBlocks.emplace_back(static_cast<TQXVObject*>(raw));
    }
    TQXVObject* rec = new (fBlocks[block].get() + offset) TQXVObject();
    ++fCount;
    return *rec;
  }
  void pop_back() {
    --fCount;
    Locate(fCount)->~TQXVObject();
  }
  void clear() {
    while (fCount > 0) pop_back();
    fBlocks.clear();
  }

 private:
  struct TBlockDeleter {
    void operator()(TQXVObject* p) const { ::operator delete(p, std::align_val_t(alignof(TQXVObject))); }
  };

  static constexpr size_t kFirst = 64;
  static size_t BlockSize(size_t block) { return kFirst << block; }
  // Block b holds indexes kFirst * (2^b - 1) .. kFirst * (2^(b+1) - 1) - 1.
  static std::pair<size_t, size_t> Split(size_t i) {
    const size_t j = i / kFirst + 1;
    const size_t block = size_t(std::bit_width(j)) - 1;
    return {block, i - kFirst * ((size_t(1) << block) - 1)};
  }
  TQXVObject* Locate(size_t i) const {
    const auto [block, offset] = Split(i);
    return fBlocks[block].get() + offset;
  }

  std::vector<std::unique_ptr<TQXVObject, TBlockDeleter>> fBlocks;
  size_t fCount = 0;
};
