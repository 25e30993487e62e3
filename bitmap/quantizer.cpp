/*
 * Builds a palette of at most colorCount entries from an image in one pass followed by one build
 * step. The pass feeds every pixel to Acc, which gathers three things: the distinct colours up to
 * the limit, a histogram of 5-bit-per-channel bins with colour sums, and exact gray levels. Build
 * keeps the exact colours when they fit. Otherwise it runs median cut over the bins, or over the
 * gray levels when every pixel is gray. RGBIndex then maps colours to the nearest entry through a
 * direct-mapped memo that Build resets.
 */
#include "bitmap/quantizer.h"

#include <algorithm>
#include <cstring>

#include "bitmap/bitmap.h"
#include "bitmap/row_kernels.h"

namespace {

// Key packs red into bits 16..23, green into 8..15 and blue into 0..7, so r=1, g=2, b=3 gives
// 0x010203. Sorting keys orders colours by red, then green, then blue, and FromKey undoes the
// packing.
uint32_t Key(TRGB c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }
TRGB FromKey(uint32_t k) { return TRGB{uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16)}; }

// A colour with the number of pixels n it stands for; median cut sorts and splits these.
struct Point {
  uint8_t c[3];  // r, g, b
  uint64_t n;
};

// Points [begin, end) of the shared point vector, their summed pixel count, and per-channel
// minimum and maximum, all filled in by Measure.
struct Box {
  size_t begin, end;
  uint64_t count;
  int lo[3], hi[3];
};

// Recomputes everything from scratch; lo starts at 255 and hi at 0, so the first point sets both.
void Measure(const std::vector<Point>& pts, Box& b) {
  b.count = 0;
  for (int a = 0; a < 3; ++a) {
    b.lo[a] = 255;
    b.hi[a] = 0;
  }
  for (size_t i = b.begin; i < b.end; ++i) {
    b.count += pts[i].n;
    for (int a = 0; a < 3; ++a) {
      b.lo[a] = std::min<int>(b.lo[a], pts[i].c[a]);
      b.hi[a] = std::max<int>(b.hi[a], pts[i].c[a]);
    }
  }
}

}  // namespace

// Everything one pass over the pixels gathers.
struct TQXQuantizer::Acc {
  // Distinct colours, as long as there are no more than the map can hold.
  std::vector<uint32_t> distinct;  // open addressing, 0 = free, key + 1 stored
  size_t distinctCount = 0;
  // Equals colorCount, so the exact path never yields more entries than asked for.
  size_t distinctLimit = 0;
  bool overflow = false;
  // 5 bits per channel: counts and channel sums; plus exact gray levels.
  std::vector<uint32_t> count;
  std::vector<uint64_t> sum;  // 3 per bin
  // Counts only pixels with r = g = b; Build reads it only when every pixel was gray.
  uint64_t gray[256] = {};

  explicit Acc(int colorCount) : distinct(1024, 0), distinctLimit(size_t(colorCount)),
                                 count(32768, 0), sum(3 * 32768, 0) {}

  void AddRow(const TRGB* p, int n, bool& isGray) {
    for (int x = 0; x < n; ++x) {
      TRGB c = p[x];
      if (c.r != c.g || c.g != c.b) isGray = false;
      else ++gray[c.r];
      // Bin index is the top 5 bits of each channel; r=200, g=100, b=50 gives (25 << 10) | (12 <<
      // 5) | 6 = 25990.
      size_t bin = (size_t(c.r >> 3) << 10) | (size_t(c.g >> 3) << 5) | size_t(c.b >> 3);
      ++count[bin];
      sum[bin * 3] += c.r;
      sum[bin * 3 + 1] += c.g;
      sum[bin * 3 + 2] += c.b;
      if (!overflow) AddDistinct(Key(c));
    }
  }

  // Linear probing in a 1024-slot table, hashed on the low 10 bits of the product; the limit is at
  // most 256, so at most a quarter of the slots fill and the probe always ends at a free slot.
  void AddDistinct(uint32_t k) {
    size_t mask = distinct.size() - 1;
    size_t h = (k * 2654435761u) & mask;
    while (distinct[h] != 0) {
      // Keys are stored plus one, so black (key 0) differs from a free slot.
      if (distinct[h] == k + 1) return;
      h = (h + 1) & mask;
    }
    // The limit is tested only after probing shows the key is new, so repeats never overflow; with
    // colorCount 16 the 17th distinct colour sets overflow.
    if (distinctCount == distinctLimit) {
      overflow = true;
      return;
    }
    distinct[h] = k + 1;
    ++distinctCount;
  }
};

TQXQuantizer::TQXQuantizer(TQXBitmap& source, int colorCount) {
  colorCount = std::clamp(colorCount, 1, 256);
  Acc acc(colorCount);
  int w = source.GetWidth();
  if (!source.IsEmpty()) {
    std::vector<TRGB> row(size_t(w) + 1);
    for (int y = 0; y < source.GetHeight(); ++y) {
      // Formats other than qx24RGB are converted into the row buffer first; an empty bitmap leaves
      // fGray true and the map empty.
      const TRGB* p = source.GetPixelFormat() == qx24RGB
                          ? static_cast<const TRGB*>(source.GetScanLine(y))
                          : (QXReadRowAsRGB(source, y, row.data()), row.data());
      acc.AddRow(p, w, fGray);
    }
  }
  Build(acc, colorCount);
}

TQXQuantizer::TQXQuantizer(const std::vector<const TRGB*>& rows, int width, int colorCount) {
  colorCount = std::clamp(colorCount, 1, 256);
  Acc acc(colorCount);
  // Each row must hold width pixels.
  for (const TRGB* r : rows) acc.AddRow(r, width, fGray);
  Build(acc, colorCount);
}

void TQXQuantizer::Build(Acc& acc, int colorCount) {
  // Zero marks an empty cache slot, since stored keys are colour plus one.
  fCacheKey.assign(65536, 0);
  fCacheIndex.assign(65536, 0);
  fMap.clear();
  // Exact path: the image's own colours in ascending key order, so a gray image gives its levels
  // ascending.
  if (!acc.overflow) {
    std::vector<uint32_t> keys;
    for (uint32_t k : acc.distinct)
      if (k) keys.push_back(k - 1);
    std::sort(keys.begin(), keys.end());
    for (uint32_t k : keys) fMap.push_back(FromKey(k));
    return;
  }
  std::vector<Point> pts;
  // Gray images use exact levels, so the result stays gray; otherwise each non-empty bin becomes
  // one point at the rounded mean of its pixels.
  if (fGray) {
    for (int v = 0; v < 256; ++v)
      if (acc.gray[v]) pts.push_back(Point{{uint8_t(v), uint8_t(v), uint8_t(v)}, acc.gray[v]});
  } else {
    for (size_t bin = 0; bin < acc.count.size(); ++bin) {
      uint64_t n = acc.count[bin];
      if (!n) continue;
      Point p;
      for (int a = 0; a < 3; ++a) p.c[a] = uint8_t((acc.sum[bin * 3 + size_t(a)] + n / 2) / n);
      p.n = n;
      pts.push_back(p);
    }
  }
  std::vector<Box> boxes;
  Box first{0, pts.size(), 0, {}, {}};
  Measure(pts, first);
  boxes.push_back(first);
  while (int(boxes.size()) < colorCount) {
    // Split the box where most pixels meet the widest spread.
    int pick = -1;
    uint64_t best = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& b = boxes[i];
      if (b.end - b.begin < 2) continue;
      // The score weighs pixel count by the widest channel spread; strict > lets the earliest box
      // win a tie, and ext > 0 skips boxes of a single colour.
      int ext = std::max({b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]});
      uint64_t score = b.count * uint64_t(ext);
      if (ext > 0 && score > best) {
        best = score;
        pick = int(i);
      }
    }
    // No box can be split: the map ends up with fewer entries than colorCount.
    if (pick < 0) break;
    Box b = boxes[size_t(pick)];
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (b.hi[a] - b.lo[a] > b.hi[axis] - b.lo[axis]) axis = a;
    // The full-colour tie-break fixes the order of equal-axis points, which std::sort alone leaves
    // open; this keeps the result deterministic.
    std::sort(pts.begin() + long(b.begin), pts.begin() + long(b.end), [axis](const Point& x, const Point& y) {
      if (x.c[axis] != y.c[axis]) return x.c[axis] < y.c[axis];
      return Key(TRGB{x.c[2], x.c[1], x.c[0]}) < Key(TRGB{y.c[2], y.c[1], y.c[0]});
    });
    // Weighted median, for counts 5, 3, 2 (half 5): the first point fits (5 <= 5), the second
    // would give 8, so the split is after one point. A first point of 7 leaves split at begin,
    // which the next line forces to begin + 1 so both halves are non-empty.
    uint64_t half = b.count / 2, acc2 = 0;
    size_t split = b.begin;
    while (split < b.end - 1 && acc2 + pts[split].n <= half) acc2 += pts[split++].n;
    if (split == b.begin) split = b.begin + 1;
    Box lo{b.begin, split, 0, {}, {}}, hi{split, b.end, 0, {}, {}};
    Measure(pts, lo);
    Measure(pts, hi);
    boxes[size_t(pick)] = lo;
    boxes.push_back(hi);
  }
  std::vector<uint32_t> keys;
  for (const Box& b : boxes) {
    uint64_t s[3] = {0, 0, 0};
    for (size_t i = b.begin; i < b.end; ++i)
      for (int a = 0; a < 3; ++a) s[a] += uint64_t(pts[i].c[a]) * pts[i].n;
    uint8_t c[3];
    // Each box becomes the pixel-weighted, rounded mean of its points.
    for (int a = 0; a < 3; ++a) c[a] = uint8_t(b.count ? (s[a] + b.count / 2) / b.count : 0);
    keys.push_back(Key(TRGB{c[2], c[1], c[0]}));
  }
  std::sort(keys.begin(), keys.end());
  // Boxes with equal means collapse into one entry, so the map can be shorter than the box list.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (uint32_t k : keys) fMap.push_back(FromKey(k));
}

// A smaller mapSize truncates the map; the slots past the answered count are zeroed.
int TQXQuantizer::FillColorMap(TRGB* map, int mapSize) const {
  int n = std::min(mapSize, int(fMap.size()));
  for (int i = 0; i < mapSize; ++i) map[i] = i < n ? fMap[size_t(i)] : TRGB{0, 0, 0};
  return n;
}

// Linear scan; strict < keeps the lowest index on ties, an exact match stops early, and an empty
// map answers 0.
int TQXQuantizer::Nearest(TRGB c) const {
  int best = 0;
  int bestD = INT32_MAX;
  for (size_t i = 0; i < fMap.size(); ++i) {
    int dr = fMap[i].r - c.r, dg = fMap[i].g - c.g, db = fMap[i].b - c.b;
    int d = dr * dr + dg * dg + db * db;
    if (d < bestD) {
      bestD = d;
      best = int(i);
      if (d == 0) break;
    }
  }
  return best;
}

int TQXQuantizer::RGBIndex(TRGB c) {
  uint32_t k = Key(c);
  // The slot is the top 16 bits of the 32-bit product (0..65535); a collision overwrites the slot,
  // so the answer always equals Nearest.
  size_t h = (k * 2654435761u) >> 16;
  if (fCacheKey[h] == k + 1) return fCacheIndex[h];
  int i = Nearest(c);
  fCacheKey[h] = k + 1;
  fCacheIndex[h] = uint8_t(i);
  return i;
}

void TQXQuantizer::MapRow(const TRGB* row, uint8_t* out, int n) {
  // Indexes fit a byte because the map holds at most 256 entries.
  for (int x = 0; x < n; ++x) out[x] = uint8_t(RGBIndex(row[x]));
}
