#!/usr/bin/env bash
# Starts the program from a build tree (make run). Without a display it falls back to a
# virtual one so `make run` still shows that the program starts.
set -euo pipefail
dir=$1; shift || true
bin="$dir/app/quillmark"
# Without a file named, a first run opens the sample picture the build wrote,
# so hovering its marks shows what the program is for. (Started by itself the
# program opens nothing.)
if [ $# -eq 0 ] && [ -f "$dir/app/sample.tif" ]; then
  set -- "$dir/app/sample.tif"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" = "" ]; then
  echo "No display found: starting the program on a virtual display (xvfb-run)." >&2
  exec xvfb-run -a "$bin" "$@"
fi
exec "$bin" "$@"
