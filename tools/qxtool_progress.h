// qxtool's progress bar: one per process, on standard error, drawn only when
// standard error is a terminal (a pipe, a log file or a batch system's
// capture gets nothing). A single load fills it by its percentage; a run over
// many files fills it by files done, the file in hand counting by its load's
// percentage, and names the count.
#pragma once

#include <chrono>
#include <cstddef>

class TQXToolProgress {
 public:
  // The process's bar.
  static TQXToolProgress& Bar();

  // A run over `count` files starts; 0 or 1 goes back to a single load.
  void Files(size_t count);
  // A run over files whose count is not known ahead (a list streamed in):
  // the count done, without a bar.
  void Stream();
  // File `index` (from 0) is in hand; its load starts at 0 %.
  void File(size_t index);
  // The load in hand reached `percent`.
  void Percent(int percent);
  // Takes the bar off its line, so that a message starts at the left edge;
  // the next step draws it again.
  void Clear();
  // The run ended: the bar is taken off for good.
  void Done();

 private:
  TQXToolProgress();
  void Draw();

  bool fOn = false;
  bool fShown = false;
  bool fStreaming = false;
  size_t fCount = 0, fIndex = 0;
  int fPercent = 0;
  int fLastDrawn = -1;
  std::chrono::steady_clock::time_point fLastTime;
};
