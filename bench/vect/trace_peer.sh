#!/usr/bin/env bash
# Whole-process timing of one region trace: ours (trace_region_cli) against
# OpenCV's findContours on the same region (trace_peer.py), run by run in
# pairs. Prints each pair's wall seconds and peak memory, then the medians
# and their ratio. Usage: bench/vect/trace_peer.sh BUILD_DIR [RUNS] [W H]
set -euo pipefail
dir=$1
runs=${2:-5}
w=${3:-4000}
h=${4:-3000}
here=$(cd "$(dirname "$0")" && pwd)
cli="$dir/bench/vect/trace_region_cli"
ours=() peer=()
for i in $(seq 1 "$runs"); do
  o=$( { /usr/bin/time -f "%e %M" "$cli" "$w" "$h" >/dev/null; } 2>&1 | tail -1)
  p=$( { /usr/bin/time -f "%e %M" /usr/bin/python3 "$here/trace_peer.py" "$w" "$h" >/dev/null; } 2>&1 | tail -1)
  echo "run $i: ours ${o% *} s ${o#* } KB, peer ${p% *} s ${p#* } KB"
  ours+=("${o% *}") peer+=("${p% *}")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mo=$(median "${ours[@]}") mp=$(median "${peer[@]}")
echo "median: ours $mo s, peer $mp s, ours/peer $(awk -v a="$mo" -v b="$mp" 'BEGIN {printf "%.2f", a / b}')"
