// TQXQuantizer: reduces an image to a colour map of at most N entries
// (median cut), deterministically: the same image always gives the same map.
//
// Images with no more distinct colours than N keep exactly their colours; in
// particular a gray image with at most N levels quantises to its own levels,
// in ascending order.
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap/pixel_types.h"

class TQXBitmap;

class TQXQuantizer {
 public:
  // Analyses every pixel of `source` (any format; read through its RGB value)
  // and builds a map of at most colorCount (1..256) entries.
  TQXQuantizer(TQXBitmap& source, int colorCount);
  // Builds the map from rows of TRGB pixels given by the caller.
  TQXQuantizer(const std::vector<const TRGB*>& rows, int width, int colorCount);

  // True when every pixel has r = g = b.
  bool IsGray() const { return fGray; }
  // Number of entries in the map.
  int GetColorCount() const { return int(fMap.size()); }
  const std::vector<TRGB>& GetColorMap() const { return fMap; }
  // Copies the map into `map` (room for `mapSize` entries), the rest zeroed;
  // answers the number of entries.
  int FillColorMap(TRGB* map, int mapSize) const;
  // Index of the nearest map entry (squared distance; the lowest index wins
  // a tie).
  int RGBIndex(TRGB c);
  // Maps a row of n pixels to indexes.
  void MapRow(const TRGB* row, uint8_t* out, int n);

 private:
  struct Acc;
  void Build(Acc& acc, int colorCount);
  int Nearest(TRGB c) const;

  bool fGray = true;
  std::vector<TRGB> fMap;
  // Memo of nearest entries, keyed by colour (direct mapped).
  std::vector<uint32_t> fCacheKey;
  std::vector<uint8_t> fCacheIndex;
};
