// The object heap: records in creation order, indexed by handle.
//
// Records live in blocks that double in size (64, 128, 256, ... records), so
// the heap grows geometrically, a record never moves once added (a reference
// stays valid across later adds), and adding costs no allocation except when
// a new block starts. A popped record is reset in place and reused by the
// next add.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "vect/vect_object.h"

class TQXVObjectHeap {
 public:
  size_t size() const { return fCount; }
  bool empty() const { return fCount == 0; }

  TQXVObject& operator[](size_t i) { return *Locate(i); }
  const TQXVObject& operator[](size_t i) const { return *Locate(i); }
  TQXVObject& back() { return *Locate(fCount - 1); }

  // A default record at the end.
  TQXVObject& emplace_back() {
    const auto [block, offset] = Split(fCount);
    if (block == fBlocks.size()) fBlocks.push_back(std::make_unique<TQXVObject[]>(BlockSize(block)));
    ++fCount;
    return fBlocks[block][offset];
  }
  void pop_back() {
    --fCount;
    (*this)[fCount] = TQXVObject();
  }
  void clear() {
    fBlocks.clear();
    fCount = 0;
  }

 private:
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
    return &fBlocks[block][offset];
  }

  std::vector<std::unique_ptr<TQXVObject[]>> fBlocks;
  size_t fCount = 0;
};
