#include "tools/qxtool_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

TQXToolProgress& TQXToolProgress::Bar() {
  static TQXToolProgress bar;
  return bar;
}

TQXToolProgress::TQXToolProgress() : fOn(isatty(STDERR_FILENO) != 0) {}

void TQXToolProgress::Files(size_t count) {
  fCount = count > 1 ? count : 0;
  fStreaming = false;
  fIndex = 0;
  fPercent = 0;
  fLastDrawn = -1;
}

void TQXToolProgress::Stream() {
  Files(0);
  fStreaming = true;
}

void TQXToolProgress::File(size_t index) {
  fIndex = index;
  fPercent = 0;
  Draw();
}

void TQXToolProgress::Percent(int percent) {
  fPercent = std::clamp(percent, 0, 100);
  Draw();
}

void TQXToolProgress::Draw() {
  if (!fOn) return;
  // Thousandths of the whole run: a run of many files still moves when one
  // file of thousands advances by a percent.
  // A streamed run has no whole: it counts the files done.
  const int done = fStreaming ? static_cast<int>(std::min<size_t>(fIndex, 1000000))
                   : fCount   ? static_cast<int>((fIndex * 1000 + size_t(fPercent) * 10) / fCount) : fPercent * 10;
  const auto now = std::chrono::steady_clock::now();
  // A terminal redrawn for every small file would spend more time drawing
  // than the files take: at most twenty frames a second, and never the
  // same frame twice.
  if (done == fLastDrawn || (fShown && now - fLastTime < std::chrono::milliseconds(50))) return;
  fLastDrawn = done;
  fLastTime = now;
  if (fStreaming) {
    std::fprintf(stderr, "\r%zu files done", fIndex);
    std::fflush(stderr);
    fShown = true;
    return;
  }
  const int w = 40, fill = done * w / 1000;
  std::fprintf(stderr, "\r[%.*s%*s] %3d%%", fill, "########################################", w - fill, "", done / 10);
  if (fCount) std::fprintf(stderr, " %zu/%zu files", fIndex, fCount);
  std::fflush(stderr);
  fShown = true;
}

void TQXToolProgress::Clear() {
  if (!fShown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  fShown = false;
  fLastDrawn = -1;
}

void TQXToolProgress::Done() {
  Clear();
  fCount = fIndex = 0;
  fPercent = 0;
  fStreaming = false;
}
