// Holders of metadata blocks that loads keep and saves write back unchanged:
// the imaging annotations (tag 32932), the objects annotation (the objects
// tag in its marked form) and the input colour profile (tag 34675).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// Imaging annotations, carried as the raw bytes of their tag.
class TQXImagingAnnot {
 public:
  std::vector<uint8_t> Data;
  bool IsEmpty() const { return Data.empty(); }
  void Clear() { Data.clear(); }
};

// The objects annotation. A value loaded from a tag is kept only when one of
// the two 12-byte markers leads it; a bare objects stream leaves it empty.
class TQXQuorvexAnnot {
 public:
  static constexpr const char* ObjectsMarker = "QUORVEXANNOT";
  static constexpr const char* LayersMarker = "QXNVIEWANNOT";
  static constexpr size_t MarkerSize = 12;

  // Takes the tag's value; returns whether it was kept.
  bool LoadFromTag(const uint8_t* data, size_t size) {
    Data.clear();
    if (!data || size < MarkerSize) return false;
    if (std::memcmp(data, ObjectsMarker, MarkerSize) != 0 &&
        std::memcmp(data, LayersMarker, MarkerSize) != 0)
      return false;
    Data.assign(data, data + size);
    return true;
  }
  // The marked form: marker then data.
  std::vector<uint8_t> Data;
  bool IsEmpty() const { return Data.empty(); }
  void Clear() { Data.clear(); }
};

// An ICC colour profile, carried as its bytes.
class TQXICC {
 public:
  std::vector<uint8_t> Raw;
  bool Applied = false;  // the profile was already applied to the pixels
  bool IsValid() const { return Raw.size() >= 128; }
  void Clear() { Raw.clear(); Applied = false; }
};
