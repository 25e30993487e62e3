// Benchmarks that draw through Qt need the application object before any of
// them runs: offscreen, and at the font DPI the tests pin, so that figures
// from a desktop and from CI describe the same work.
#pragma once

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>

#include "view/bitmap/bitmap.h"

inline int QxRunQtBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter* reporter = nullptr) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_FONT_DPI", "96", 0);
  int qargc = 1;
  char* qargv[] = {argv[0], nullptr};
  QGuiApplication app(qargc, qargv);
  benchmark::Initialize(&argc, argv);
  if (reporter)
    benchmark::RunSpecifiedBenchmarks(reporter);
  else
    benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// A large in-memory 24-bit picture whose every pixel differs from its
// neighbours, so that no drawing path can take a shortcut over flat runs.
inline void QxAllocateBenchPattern(TQXBitmap& b, int w, int h) {
  b.SetLocation(qxMemory);
  b.SetMinFileSize(INT64_MAX);
  b.Allocate(w, h, qx24RGB);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      row[3 * x] = uint8_t(x);
      row[3 * x + 1] = uint8_t(y);
      row[3 * x + 2] = uint8_t(x ^ y);
    }
  }
}
