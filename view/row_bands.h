// Splitting row-independent work among a few threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace qx {

// Runs fn(rowStart, rowEnd, band) over [y0, y1), split among up to four
// threads when the work (rows x rowPixels) is large enough to pay for them;
// band is 0 .. 3. fn must not throw; rows must be independent.
template <typename F>
void ForRowBands(int64_t y0, int64_t y1, int64_t rowPixels, F&& fn) {
  const int64_t rows = y1 - y0;
  if (rows <= 0) return;
  const int64_t hw = std::clamp<int64_t>(std::thread::hardware_concurrency(), 1, 4);
  const int64_t parts = rows * rowPixels >= (int64_t(1) << 18) ? std::min(hw, rows) : 1;
  if (parts <= 1) {
    fn(y0, y1, 0);
    return;
  }
  const int64_t chunk = (rows + parts - 1) / parts;
  std::vector<std::thread> threads;
  for (int64_t k = 1; k < parts; ++k) {
    const int64_t a = y0 + k * chunk, b = std::min(y1, a + chunk);
    if (a >= b) break;
    try {
      threads.emplace_back([&fn, a, b, k] { fn(a, b, int(k)); });
    } catch (...) {
      fn(a, b, int(k));  // no thread to be had: this band runs here
    }
  }
  fn(y0, std::min(y1, y0 + chunk), 0);
  for (auto& t : threads) t.join();
}

}  // namespace qx
