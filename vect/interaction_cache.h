// The picture kept while the mouse moves a few objects: every frame of a
// drag, a resize, a vertex edit or a range selection differs from the one
// before only in the objects the mouse changes (and the grips over them).
// The frame as it stands just before the first of those objects in drawing
// order is kept once; each further frame starts from a copy of it and draws
// only the objects from there on. With the moved objects on top (as a new
// or freshly selected object usually is) a frame costs the same with a
// hundred objects as with a hundred thousand.
//
// The picture is current only while nothing else has changed: the view's
// change stamp (every Update and UpdateRect moves it) must be where the last
// mouse step left it, and the view's geometry, quality modes and object
// count must be those it was drawn with. Anything else draws the frame in
// full, as it would without the picture.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/geometry.h"

class TQXBitmap;

// The grips over the selected objects, object by object in the order they
// are drawn: the points of each object's grips, then its centre diamond.
struct TQXVGripSet {
  std::vector<int32_t> handles;
  std::vector<uint32_t> gripStart{0};     // grips of handles[i]: [gripStart[i], gripStart[i+1])
  std::vector<uint32_t> diamondStart{0};  // likewise in diamonds
  std::vector<qx::TPoint> grips, diamonds;
  void Clear();
  size_t Size() const { return handles.size(); }
  // Object i of this set has the same grips as object j of `o`.
  bool SameObject(size_t i, const TQXVGripSet& o, size_t j) const;
};

// Which objects lie wholly inside a range selection's band, kept from one
// mouse step to the next: a step looks only at the objects whose bounds
// cross the strips by which the band grew or shrank, through a grid of the
// objects' bounds built at the first step. Good while the view's change
// stamp is where the last step left it (every change to an object moves it)
// and the object count is the same.
struct TQXVRangeIndex {
  bool valid = false;
  uint64_t stamp = 0;
  size_t objects = 0;
  // Bounds of the object at each drawing-order position (inclusive).
  std::vector<int32_t> left, top, right, bottom;
  // The grid: cell (cx, cy) holds positions items[cellStart[c]..cellStart[c+1]),
  // c = cy * cols + cx; objects over many cells are in `wide`, tested always.
  int64_t x0 = 0, y0 = 0;
  int shift = 0, cols = 0, rows = 0;
  std::vector<uint32_t> cellStart, items, wide;
  // Positions inside the band, and where each stands in `inside` (or -1).
  std::vector<uint32_t> inside;
  std::vector<int32_t> where;
  std::vector<uint32_t> seen;  // per position: the query that last looked at it
  uint32_t query = 0;
  bool haveBand = false;
  int64_t bl = 0, bt = 0, br = -1, bb = -1;
  int64_t looked = 0;  // objects tested by the last step
  void Release();
};

// What the kept picture was drawn with; a frame that differs in any of it
// is drawn in full.
struct TQXVInteractionKey {
  int width = 0, height = 0;
  double zoomX = 0, zoomY = 0;
  int viewX = 0, viewY = 0;
  int offX = 0, offY = 0, extX = 0, extY = 0;
  bool delayedFilter = false;  // a scroll or zoom in progress draws unfiltered
  bool fast = false;           // fast drawing of mouse drags
  bool moving = false;         // image objects stretched without a filter
  bool gdiPlus = false;
  bool anchored = false;
  size_t objects = 0;
  bool operator==(const TQXVInteractionKey&) const = default;
};

struct TQXVInteractionCache {
  bool armed = false;     // a mouse step asked for the next frames to use it
  uint64_t stamp = 0;     // the view's change stamp the picture goes with
  std::vector<int32_t> involved;  // the objects the mouse changes
  bool built = false;     // picture holds the frame below position `from`
  TQXVInteractionKey key;
  size_t from = 0;        // drawing-order position of the first involved object
  int32_t objDrawed = 0;  // objects counted as drawn below `from`
  std::unique_ptr<TQXBitmap> picture;
  // Set for the duration of one frame: the frame is being drawn to take
  // the picture, or is being drawn from it.
  bool building = false;
  bool drawing = false;
  bool taken = false;  // the building frame reached `from` and kept the picture
  int64_t hits = 0;    // frames drawn from the picture
  // When nothing is drawn over the picture but grips (a range selection):
  // the picture with the grips over it, kept with the grips it shows, so a
  // step redraws only around the grips that came or went.
  std::unique_ptr<TQXBitmap> gripped;
  bool grippedValid = false;
  TQXVGripSet gripSet;
  int64_t gripFull = 0;     // frames whose grips were drawn whole
  int64_t gripPatched = 0;  // frames whose grips were patched where they changed
  TQXVRangeIndex range;
  std::vector<int32_t> rangeHits;

  TQXVInteractionCache();
  ~TQXVInteractionCache();
  // Forgets the picture (its memory too) and stops using it.
  void Drop();
};
