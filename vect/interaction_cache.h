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

class TQXBitmap;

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

  TQXVInteractionCache();
  ~TQXVInteractionCache();
  // Forgets the picture (its memory too) and stops using it.
  void Drop();
};
