#!/usr/bin/env bash
# Takes one screenshot of the window under a private Xvfb and keeps it in the build tree:
#   bash scripts/screenshot.sh [BUILD_DIR]        (default: build) -> BUILD_DIR/screenshot.png
# With the CUPS layer built, the program runs on a private CUPS server with its sample printers and jobs;
# otherwise the program's entry runs over the scripted spooler. Stops what it started, by PID.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shot="$build/screenshot.png"
work="$(mktemp -d)"
xvfb_pid="" program_pid="" cups_started=""

cleanup() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; wait "$program_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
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

# A display number that no other X server holds.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 640x480x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done

export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
"${program[@]}" >"$work/program.log" 2>&1 &
program_pid=$!
sleep 2
kill -0 "$program_pid" # still running: the window is up
"$build/tests/app/screen_grab" "$shot"
echo "screenshot: $shot"
