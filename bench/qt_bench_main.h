// Benchmarks that draw through Qt need the application object before any of
// them runs: offscreen, and at the font DPI the tests pin, so that figures
// from a desktop and from CI describe the same work.
#pragma once

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdlib>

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
