#!/usr/bin/env bash
# The program started without a display, or with one that does not open (no X server at DISPLAY, an X
# server that refuses this user, a stale WAYLAND_DISPLAY): one line on standard error naming what is
# wrong, and status 1, for every way of asking for an X or Wayland window; a display that opens, and a
# platform that needs no display server (offscreen), are still left to Qt.
#   no-display.sh PRINTQUEUE SCRIPTED_PROGRAM
set -uo pipefail
program="$1" scripted="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/pqv-no-display.XXXXXX")"
xvfb_pid="" listener_pid=""
cleanup() {
  for pid in $xvfb_pid $listener_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 0700 "$work/runtime"
failures=0

# An X display number with no server (no socket, no lock file).
free_display() {
  local n
  for n in $(seq 79 199); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix ||
      { echo "$n"; return; }
  done
}
# An X server that lets in only the holders of its cookie.
refusing=":$(free_display)"
xauth -q -f "$work/xauthority" add "$refusing" . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" 2>/dev/null
Xvfb "$refusing" -auth "$work/xauthority" -nolisten tcp -screen 0 640x480x24 >/dev/null 2>&1 &
xvfb_pid=$!
# What a crashed compositor leaves: its socket, with nothing listening on it.
python3 -c 'import socket, sys; s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.close()' \
  "$work/runtime/wayland-stale"
# A compositor's socket that answers (it is never spoken to: the program needs Qt's Wayland platform for it).
python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(8); time.sleep(600)' "$work/runtime/wayland-answers" &
listener_pid=$!
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X${refusing#:}" ] && [ -S "$work/runtime/wayland-answers" ] && break
  sleep 0.1
done
no_server=":$(free_display)"
wayland_plugin=false
if compgen -G '/usr/lib/*/qt6/plugins/platforms/*wayland*' >/dev/null; then wayland_plugin=true; fi

# case name | environment entries (besides DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset) | what the
# one line says
cases=(
  "nothing set||no display"
  "display variables empty|DISPLAY= WAYLAND_DISPLAY=|no display"
  "xcb asked for|QT_QPA_PLATFORM=xcb|no display"
  "wayland then xcb asked for|QT_QPA_PLATFORM=wayland;xcb|no display"
  "xcb with an option|QT_QPA_PLATFORM=xcb:nomitshm|no display"
  "no X server at DISPLAY|DISPLAY=$no_server|X display \"$no_server\" does not answer"
  "no X server, xcb asked for|DISPLAY=$no_server QT_QPA_PLATFORM=xcb|X display \"$no_server\" does not answer"
  "DISPLAY not a display name|DISPLAY=nowhere|DISPLAY=\"nowhere\" names no X display"
  "X server refuses this user|DISPLAY=$refusing XAUTHORITY=$work/none|X display \"$refusing\" refused the connection: Authorization required"
  "stale Wayland socket|WAYLAND_DISPLAY=wayland-stale|no Wayland compositor answers at \"wayland-stale\""
  "Wayland socket gone|WAYLAND_DISPLAY=wayland-9|no Wayland compositor answers at \"wayland-9\""
  "Wayland path gone|WAYLAND_DISPLAY=$work/gone|no Wayland compositor answers at \"$work/gone\""
  "stale Wayland, no X server|WAYLAND_DISPLAY=wayland-stale DISPLAY=$no_server|\"wayland-stale\" (.*); the X display \"$no_server\""
  "Wayland only asked for, DISPLAY set|QT_QPA_PLATFORM=wayland DISPLAY=$no_server|WAYLAND_DISPLAY is not set"
)
if [ "$wayland_plugin" = false ]; then
  cases+=("Wayland answers, Qt has no Wayland platform|WAYLAND_DISPLAY=wayland-answers|\"wayland-answers\" needs Qt's Wayland platform")
fi
for entry in "${cases[@]}"; do
  IFS='|' read -r name environment want <<<"$entry"
  # shellcheck disable=SC2086 # the entries are words by design
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work/runtime" $environment \
    timeout 20 "$program" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  lines=$(wc -l <"$work/err")
  if [ "$status" != 1 ] || [ "$lines" != 1 ] || ! grep -q "^printqueue: .*$want" "$work/err" || [ -s "$work/out" ]; then
    echo "FAIL $name: status $status (want 1), want one line with '$want', stderr:"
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
if [ "$status" != 0 ] || grep -q '^printqueue: ' "$work/err" || ! grep -q '^BOX ' "$work/out"; then
  echo "FAIL offscreen without a display: status $status"
  sed 's/^/  /' "$work/out" "$work/err"
  failures=$((failures + 1))
else
  echo "ok   offscreen without a display: the window ran and was left"
fi

# The X display with its cookie, after a stale Wayland display, as Qt tries them: the window shows there
# (it is still shown when the time is up; without a window manager it never becomes active to be left).
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work/runtime" DISPLAY="$refusing" \
  XAUTHORITY="$work/xauthority" WAYLAND_DISPLAY=wayland-stale timeout 8 "$scripted" show >"$work/out" 2>"$work/err" </dev/null
status=$?
if [ "$status" != 124 ] || grep -q '^printqueue: ' "$work/err" || [ -s "$work/out" ]; then
  echo "FAIL the X display with its cookie: status $status (want 124: still shown)"
  sed 's/^/  /' "$work/out" "$work/err"
  failures=$((failures + 1))
else
  echo "ok   the X display with its cookie, after a stale Wayland one: the window showed"
fi
[ "$failures" -eq 0 ]
