#!/usr/bin/env bash
# Starts the program from a build tree. Without a display it falls back to a
# virtual one so `make run` still shows that the program starts.
set -euo pipefail
dir=$1; shift || true
bin="$dir/app/quillmark"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" = "" ]; then
  echo "No display found: starting the program on a virtual display (xvfb-run)." >&2
  exec xvfb-run -a "$bin" "$@"
fi
exec "$bin" "$@"
