// Benchmarks that draw through Qt need the application object before any of
// them runs: offscreen, and at the font DPI the tests pin, so that figures
// from a desktop and from CI describe the same work.
#pragma once

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"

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

// After the usual table, for each argument set run by both the benchmark
// named `ours` and the one named `peer`: their CPU times (medians when
// repetitions are asked for; the machine may be shared, so CPU time is the
// steadier figure) and their ratio, under the label of ours's run when it has
// one, else its arguments.
class QxRatioReporter : public benchmark::ConsoleReporter {
 public:
  QxRatioReporter(std::string ours, std::string peer, std::string heading)
      : fOurs(std::move(ours)), fPeer(std::move(peer)), fHeading(std::move(heading)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const std::string& name = r.run_name.function_name;
      const std::string label = r.report_label.empty() ? r.run_name.args : r.report_label;
      if (name == fOurs) fTimes[r.run_name.args].ours = {r.GetAdjustedCPUTime(), label};
      else if (name == fPeer) fTimes[r.run_name.args].peer = r.GetAdjustedCPUTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [key, t] : fTimes) {
      if (t.peer <= 0 || t.ours.first <= 0) continue;
      std::printf("%s %-20s CPU ours %.2f, peer %.2f, ratio %.2f\n", fHeading.c_str(), t.ours.second.c_str(),
                  t.ours.first, t.peer, t.ours.first / t.peer);
    }
  }

 private:
  struct TPair {
    std::pair<double, std::string> ours{0, ""};
    double peer = 0;
  };
  std::string fOurs, fPeer, fHeading;
  std::map<std::string, TPair> fTimes;
};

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
