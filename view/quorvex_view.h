// TQuorvexView: the zoomable, scrollable image view. It owns its bitmap as
// layer 0 and repaints through Update.
//
// This first cut carries only what the layers above already rely on (the
// bitmap, Update and the lock counters); geometry, painting and input grow
// into it.
#pragma once

#include <memory>

#include "view/bitmap/bitmap.h"

class TQuorvexView {
 public:
  TQuorvexView();
  virtual ~TQuorvexView();
  TQuorvexView(const TQuorvexView&) = delete;
  TQuorvexView& operator=(const TQuorvexView&) = delete;

  // The image shown (layer 0).
  TQXBitmap* GetBitmap() { return fBitmap.get(); }

  // Recomputes geometry and repaints, unless updates are locked.
  virtual void Update();
  void LockUpdate() { ++fUpdateLock; }
  // Unlocking the last lock runs Update when `update` is true.
  void UnlockUpdate(bool update = true);
  int GetLockUpdateCount() const { return fUpdateLock; }

 protected:
  // What Update does once the locks allow it.
  virtual void DoUpdate() {}

 private:
  std::unique_ptr<TQXBitmap> fBitmap;
  int fUpdateLock = 0;
};
