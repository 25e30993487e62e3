#!/usr/bin/env bash
# Runs every benchmark of a Release tree at full size and prints their reports.
set -uo pipefail
dir=$1
export QT_QPA_PLATFORM=offscreen QT_FONT_DPI=96
status=0
for b in $(find "$dir/bench" -type f -executable -name 'bench_*' | sort); do
  echo "== $(basename "$b")"
  "$b" --benchmark_repetitions=${REPS:-3} --benchmark_report_aggregates_only=true || status=1
done
# Whole-process conversion against tiffcp, when both programs are there.
if [ -x "$dir/tools/qxtool" ] && command -v tiffcp >/dev/null; then
  echo "== convert_vs_tiffcp"
  /usr/bin/python3 "$(dirname "$0")/../bench/io/convert_vs_tiffcp.py" "$dir/tools/qxtool" || status=1
fi
exit $status
