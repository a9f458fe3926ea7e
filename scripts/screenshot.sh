#!/usr/bin/env bash
# Takes one screenshot of the window under a private Xvfb and keeps it in the build tree:
#   bash scripts/screenshot.sh [BUILD_DIR]        (default: build) -> BUILD_DIR/screenshot.png
# With the CUPS layer built, the program runs on a private CUPS server with its sample printers and jobs;
# otherwise the program's entry runs over the scripted spooler. Stops what it started, by PID.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# Inside the virtual display that xvfb-run made: start the program, shoot the screen, end the program.
if [ "${1:-}" = "--on-display" ]; then
  shift
  grab="$1" shot="$2" log="$3"
  shift 3
  export QT_QPA_PLATFORM=xcb
  "$@" >"$log" 2>&1 &
  program_pid=$!
  trap 'kill "$program_pid" 2>/dev/null || true; wait "$program_pid" 2>/dev/null || true' EXIT
  sleep 2
  kill -0 "$program_pid" # still running: the window is up
  "$grab" "$shot"
  exit 0
fi

build="$(cd "${1:-$root/build}" && pwd)"
shot="$build/screenshot.png"
work="$(mktemp -d)"
cups_started=""

cleanup() {
  if [ -n "$cups_started" ]; then bash "$root/scripts/cups-server.sh" stop "$work/cups" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cmake --build "$build" --target screen_grab scripted_program >/dev/null
if cmake --build "$build" --target printqueue >/dev/null 2>&1; then
  chmod 0755 "$work"
  bash "$root/scripts/cups-server.sh" start "$work/cups" >/dev/null
  cups_started=1
  bash "$root/scripts/cups-server.sh" fixtures "$work/cups" >/dev/null 2>&1 || true
  # shellcheck disable=SC1091
  . "$work/cups/env"
  program=("$build/app/printqueue")
else
  program=("$build/tests/app/scripted_program" show)
fi

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# xvfb-run -a finds a display number that no other X server holds, and stops its server when done.
xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp" \
  bash "$0" --on-display "$build/tests/app/screen_grab" "$shot" "$work/program.log" "${program[@]}"
echo "screenshot: $shot"
