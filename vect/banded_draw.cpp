// The band pool and the cutting of frames into bands (vect/banded_draw.h).
#include "vect/banded_draw.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

using qx::TRect;

struct TQXVBandPool::Impl {
  std::mutex job;  // one Run at a time
  std::mutex m;
  std::condition_variable wake, done;
  const std::function<void(int)>* task = nullptr;
  int count = 0;
  std::atomic<int> next{0};
  int busy = 0;  // workers not yet through the current job
  uint64_t generation = 0;
  bool stop = false;
  std::exception_ptr error;
  std::vector<std::thread> threads;

  void Work() {
    for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        (*task)(i);
      } catch (...) {
        std::lock_guard<std::mutex> l(m);
        if (!error) error = std::current_exception();
      }
    }
  }

  void Loop() {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> l(m);
        wake.wait(l, [&] { return stop || generation != seen; });
        if (stop) return;
        seen = generation;
      }
      Work();
      std::lock_guard<std::mutex> l(m);
      if (--busy == 0) done.notify_all();
    }
  }
};

TQXVBandPool::TQXVBandPool(int threads) : d(std::make_unique<Impl>()) {
  const int extra = std::max(threads, 1) - 1;
  d->threads.reserve(size_t(extra));
  for (int i = 0; i < extra; ++i) d->threads.emplace_back([this] { d->Loop(); });
}

TQXVBandPool::~TQXVBandPool() {
  {
    std::lock_guard<std::mutex> l(d->m);
    d->stop = true;
  }
  d->wake.notify_all();
  for (std::thread& t : d->threads) t.join();
}

int TQXVBandPool::Threads() const { return int(d->threads.size()) + 1; }

void TQXVBandPool::Run(int count, const std::function<void(int)>& task) {
  if (count <= 0) return;
  std::lock_guard<std::mutex> job(d->job);
  if (d->threads.empty() || count == 1) {
    std::exception_ptr error;
    for (int i = 0; i < count; ++i) {
      try {
        task(i);
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    if (error) std::rethrow_exception(error);
    return;
  }
  {
    std::lock_guard<std::mutex> l(d->m);
    d->task = &task;
    d->count = count;
    d->next.store(0);
    d->error = nullptr;
    d->busy = int(d->threads.size());
    ++d->generation;
  }
  d->wake.notify_all();
  d->Work();
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> l(d->m);
    d->done.wait(l, [&] { return d->busy == 0; });
    d->task = nullptr;
    error = d->error;
    d->error = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

std::shared_ptr<TQXVBandPool> TQXVBandPool::Shared() {
  // Made once; its threads sleep between frames. It is never destroyed: its
  // threads would otherwise end during the process's exit, after the
  // application object, and free the toolkit's per-thread font caches when
  // the toolkit is gone. They end with the process, asleep.
  static const std::shared_ptr<TQXVBandPool>* const pool = new std::shared_ptr<TQXVBandPool>([] {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::make_shared<TQXVBandPool>(int(std::clamp(cores, 1u, 8u)));
  }());
  return *pool;
}

std::vector<TRect> QXBandRects(const TRect& area, int count, int minRows) {
  std::vector<TRect> out;
  const int64_t rows = int64_t(area.Bottom) - area.Top;
  if (rows <= 0 || area.Right <= area.Left) return out;
  const int64_t most = std::max<int64_t>(1, rows / std::max(minRows, 1));
  const int64_t n = std::clamp<int64_t>(count, 1, most);
  for (int64_t i = 0; i < n; ++i) {
    const int32_t t = int32_t(area.Top + rows * i / n), b = int32_t(area.Top + rows * (i + 1) / n);
    out.push_back(TRect{area.Left, t, area.Right, b});
  }
  return out;
}

void QXBandSpan(const std::vector<TRect>& bands, int64_t top, int64_t bottom, int& first, int& last) {
  const int n = int(bands.size());
  // The band holding row y, the nearest one for rows outside them all.
  auto bandOf = [&](int64_t y) {
    const auto it = std::upper_bound(bands.begin(), bands.end(), y,
                                     [](int64_t v, const TRect& b) { return v < int64_t(b.Bottom); });
    return std::min(int(it - bands.begin()), n - 1);
  };
  first = bandOf(top);
  last = std::max(first, bandOf(std::max(top, bottom - 1)));
}
