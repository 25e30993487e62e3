// Full frames drawn on every core: the frame is cut into horizontal bands,
// each object goes to the bands its drawn box touches, and the bands are
// drawn at the same time by a small pool of threads kept for the process.
//
// A band draws its objects in their usual order, clipped to its rows, so
// the pixels are those of one thread drawing the whole frame: every band
// owns its rows alone, and what an object leaves in a row does not depend
// on where the clip cuts it (the span rasteriser works row by row from the
// unclipped edges, the painter clips a whole-pixel rectangle). An object
// that crosses a seam is drawn once in each band it touches; the first of
// them also records where it was drawn (bounds, drawn points), the others
// keep that to themselves, so no two threads write the same object.
//
// Objects that cannot share a frame with other threads (composed through
// the layer's one off-screen cache, memos lent to a text control, images
// copied through the bitmaps' own bookkeeping, plug-in objects) are drawn
// by the painting thread between batches of banded ones, in order; a layer
// with drawing event handlers, a partial repaint and a supersampled frame
// are drawn on the painting thread alone. Layers that override the text or
// measurement drawing must keep it safe to call from the band threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/geometry.h"

class TQXVBandPool {
 public:
  // `threads` counts the caller's thread, which always works too: a pool of
  // one runs everything on the caller.
  explicit TQXVBandPool(int threads);
  ~TQXVBandPool();
  TQXVBandPool(const TQXVBandPool&) = delete;
  TQXVBandPool& operator=(const TQXVBandPool&) = delete;

  int Threads() const;
  // task(i) for every i in [0, count), spread over the pool's threads and
  // the caller's; returns when all are done. The first exception a task
  // throws comes out here once the others have finished. One job at a time:
  // a second caller waits for the first.
  void Run(int count, const std::function<void(int)>& task);

  // The pool frames use: one thread per core (at most 8), started on first
  // use and kept until the process ends (never destroyed).
  static std::shared_ptr<TQXVBandPool> Shared();

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

// The frame's rows top .. bottom - 1 cut into `count` bands of nearly equal
// height (none shorter than minRows, so fewer bands when the area is low),
// each as wide as the area.
std::vector<qx::TRect> QXBandRects(const qx::TRect& area, int count, int minRows = 16);

// The first and last band (indices into bands, top to bottom and touching)
// that rows top .. bottom - 1 meet; rows above or below every band are
// given to the nearest one, so every object has a band that owns it.
void QXBandSpan(const std::vector<qx::TRect>& bands, int64_t top, int64_t bottom, int& first, int& last);
