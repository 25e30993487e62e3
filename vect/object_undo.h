// The undo list of a vector layer: snapshots of all objects, each the
// objects stream of that moment with its slot images held apart, so that a
// bitmap that did not change is kept once however many snapshots show it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/stream.h"

// A pool bitmap as a PNG file, made once per content of a slot.
struct TQXVEncodedImage {
  std::vector<uint8_t> Png;
};

struct TQXVUndoSnapshot {
  // The objects stream as SaveToStreamQXV(-3) writes it, except that every
  // slot's PNG is left out: it belongs right after the slot's use count.
  std::vector<uint8_t> Skeleton;
  // Per pool slot: its PNG, null where the stream carries none.
  std::vector<std::shared_ptr<const TQXVEncodedImage>> Images;

  // Writes the objects stream the snapshot stands for. False when the
  // stream cannot be written.
  bool WriteTo(qx::TQXStream& stream) const;
};

struct TQXVUndoState {
  std::deque<std::unique_ptr<TQXVUndoSnapshot>> List;  // oldest first
  std::unique_ptr<TQXVUndoSnapshot> Press;             // the press snapshot of a mouse edit, not yet saved
  std::unique_ptr<TQXVUndoSnapshot> Edit;              // the same for an in-place edit of a text or memo
  // PNG per content id of the pool (TQXVBitmapPool::ContentId).
  std::unordered_map<uint64_t, std::shared_ptr<const TQXVEncodedImage>> Encoded;
};
