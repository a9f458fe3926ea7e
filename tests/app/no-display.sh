#!/usr/bin/env bash
# The program started without a display: one line on standard error and status 1, for every way of asking
# for an X or Wayland window; a platform that needs no display server (offscreen) is still left to Qt.
#   no-display.sh PRINTQUEUE SCRIPTED_PROGRAM
set -uo pipefail
program="$1" scripted="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/pqv-no-display.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -m 0700 "$work/runtime"
failures=0

# case name | environment entries (besides DISPLAY and WAYLAND_DISPLAY unset) | expected status | stderr lines
cases=(
  "nothing set||1|1"
  "display variables empty|DISPLAY= WAYLAND_DISPLAY=|1|1"
  "xcb asked for|QT_QPA_PLATFORM=xcb|1|1"
  "wayland then xcb asked for|QT_QPA_PLATFORM=wayland;xcb|1|1"
  "xcb with an option|QT_QPA_PLATFORM=xcb:nomitshm|1|1"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name environment want_status want_lines <<<"$entry"
  # shellcheck disable=SC2086 # the entries are words by design
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work/runtime" $environment \
    timeout 20 "$program" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  lines=$(wc -l <"$work/err")
  if [ "$status" != "$want_status" ] || [ "$lines" != "$want_lines" ] || ! grep -q 'no display' "$work/err" ||
    [ -s "$work/out" ]; then
    echo "FAIL $name: status $status (want $want_status), stderr:"
    sed 's/^/  /' "$work/err"
    failures=$((failures + 1))
  else
    echo "ok   $name: $(cat "$work/err")"
  fi
done

# Qt's offscreen platform needs no display: the entry runs the window there and leaves by Exit, status 0.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" \
  timeout 60 "$scripted" exit-click >"$work/out" 2>"$work/err" </dev/null
status=$?
if [ "$status" != 0 ] || grep -q 'no display' "$work/err" || ! grep -q '^BOX ' "$work/out"; then
  echo "FAIL offscreen without a display: status $status"
  sed 's/^/  /' "$work/out" "$work/err"
  failures=$((failures + 1))
else
  echo "ok   offscreen without a display: the window ran and was left"
fi
[ "$failures" -eq 0 ]
