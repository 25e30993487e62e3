// What the front end needs of the view it serves. The view implements this
// and hands it to TQuorvexIO::SetAttachedQuorvex; io never includes view code.
#pragma once

#include <cstdint>
#include <functional>

#include "core/input_types.h"

class TQXBitmap;

// Messages a worker thread sends to the view: image updated (the view runs
// Update), progress (first parameter: the percentage), work finished. The view
// answers these numbers and nothing else defines them. A view without window
// messages may ignore the numbers; it must run the tasks in posting order.
constexpr uint32_t QXWM_IOUPDATE = qx::WM_USER + 7000;
constexpr uint32_t QXWM_IOPROGRESS = qx::WM_USER + 7003;
constexpr uint32_t QXWM_IOFINISHWORK = qx::WM_USER + 7004;

// Why the view calls TQuorvexIO::ViewBitmapChanged.
enum class TQXViewBitmapChange : uint8_t { Destroying, Replaced };

class TQXIOViewLink {
 public:
  virtual ~TQXIOViewLink() = default;
  // The bitmap loads write into and saves read from (the current layer's);
  // nullptr when the active layer holds no bitmap.
  virtual TQXBitmap* IOBitmap() = 0;
  // Runs `task` later on the user-interface thread; tasks run in the order
  // they were posted. Called from worker threads; must not block on the
  // user-interface thread.
  virtual void IOPost(uint32_t message, std::function<void()> task) = 0;
  // The image changed: the view's Update (reason "io") and ImageChange.
  // Called on the user-interface thread.
  virtual void IOUpdate() = 0;
  // A load replaced the image: the view clears its modified flag when it
  // has a single layer.
  virtual void IOClearModified() {}
  // The parameters' resolution changed (their DpiX/DpiY setters, or a load
  // committing its parameters). The view passes it on to its DpiChanged
  // hook, through which the vector layer's measures in physical units follow
  // the image's resolution. Runs on the thread that set the parameters,
  // which for the view must be the user-interface thread.
  virtual void IODpiChanged() {}
};
