// The progress record that every load and save entry builds on its stack and
// hands by address to the readers, writers and codecs.
//
// Codecs poll the abort flag between rows and set it to report a failure; the
// flag is atomic because another thread (the user interface, while a worker
// thread loads) may raise it to stop the work at the next row.
#pragma once

#include <atomic>
#include <functional>

// Progress event: the sender and the percentage done.
using TQXProgressEvent = std::function<void(void* Sender, int per)>;

struct TProgressRec {
  TQXProgressEvent fOnProgress;
  void* Sender = nullptr;
  int val = 0;        // units done
  int tot = 0;        // units in all
  double per1 = 0;    // percent per unit of the first kind (typically a row)
  double per2 = 0;    // percent per unit of the second kind (typically a strip or tile)
  std::atomic<bool>* Aborting = nullptr;

  bool IsAborting() const { return Aborting && Aborting->load(std::memory_order_relaxed); }
  // Reports a failure to the entry point that built the record.
  void Fail() const {
    if (Aborting) Aborting->store(true, std::memory_order_relaxed);
  }
  void Report(int per) const {
    if (fOnProgress) fOnProgress(Sender, per);
  }
};
