#!/usr/bin/env bash
# Checks the Debian package as a user gets it: builds it (scripts/package.sh --deb), runs lintian (no error,
# no warning) and the desktop entry's and metainfo's validators on the files it ships, installs it with
# apt-get, starts /usr/bin/printqueue from the package, with the checkout hidden from it, against a private
# stock-policy CUPS server under a virtual display, and checks that the window lists the server's printers
# and a job whose pages the installed helper counted, and shows that job's line; run by an unprivileged
# user, that it counts the user's own jobs and is refused the others' documents. Then it purges the package
# and checks that no file of it is left. The package is purged on every way out, and the machine's own
# spooler is never asked anything: every client here talks to the private server's socket.
#   bash scripts/package-check.sh        (Debian 12, as root; refuses when printqueue is already installed)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive

fail() {
  echo "package-check: FAIL: $*" >&2
  exit 1
}
log() { echo "package-check: $*"; }

[ "$(id -u)" -eq 0 ] || fail "run as root: it installs and purges the package"
if dpkg-query -W -f='${Status}' printqueue 2>/dev/null | grep -q 'installed'; then
  fail "printqueue is installed on this machine already; the check installs and purges its own"
fi

# A short path: the server's socket lives in it, and socket paths are limited to about 100 bytes.
work="$(mktemp -d /tmp/pqv-package-check.XXXXXX)"
chmod 0755 "$work"
server="$work/srv"
installed="" program_pid="" server_started=""

cleanup() {
  local status=$?
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    kill "$program_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  if [ -n "$installed" ] && dpkg-query -W -f='${Status}' printqueue 2>/dev/null | grep -q 'installed'; then
    apt-get purge -y -qq printqueue >/dev/null 2>&1 || echo "package-check: could not purge printqueue" >&2
  fi
  if [ -n "$server_started" ]; then bash "$root/scripts/cups-server.sh" stop "$server" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the package and its checks ---------------------------------------------------------------------------
bash "$root/scripts/setup.sh"
deb="$(bash "$root/scripts/package.sh" --deb | tail -n 1)"
[ -f "$deb" ] || fail "no package was built"
cp "$deb" "$work/"
deb="$work/$(basename "$deb")"
log "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"

# lintian's own verdict: E: and W: fail the check; informational tags (I:, P:) and overrides (O:) are shown.
lintian --display-info --pedantic --show-overrides "$deb" >"$work/lintian.txt" 2>&1 || true
grep -v 'running with root privileges' "$work/lintian.txt" | sed 's/^/  lintian: /' || true
if grep -q '^[EW]: ' "$work/lintian.txt"; then fail "lintian reports errors or warnings (above)"; fi

mkdir "$work/contents"
dpkg-deb -x "$deb" "$work/contents"
for entry in "$work"/contents/usr/share/applications/*.desktop; do
  out="$(desktop-file-validate "$entry" 2>&1)" || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate has remarks: $out"
done
for metainfo in "$work"/contents/usr/share/metainfo/*.metainfo.xml; do
  appstreamcli validate --pedantic --no-net --no-color "$metainfo" >"$work/appstream.txt" 2>&1 ||
    fail "appstreamcli validate --pedantic --no-net: $(cat "$work/appstream.txt")"
  # With the network too: every address it names answers (a placeholder website is named nowhere).
  appstreamcli validate --pedantic --no-color "$metainfo" >"$work/appstream.txt" 2>&1 ||
    fail "appstreamcli validate --pedantic: $(cat "$work/appstream.txt")"
done
# The metainfo with the desktop entry it names, as the package installs them together.
appstreamcli validate-tree --pedantic --no-net --no-color "$work/contents" >"$work/appstream.txt" 2>&1 ||
  fail "appstreamcli validate-tree --pedantic: $(cat "$work/appstream.txt")"
log "lintian, desktop-file-validate and appstreamcli validate (with and without the network; and validate-tree) --pedantic: clean"

# --- the same bytes from two clones -------------------------------------------------------------------------
# The last commit, cloned twice into folders of different names and each packaged as the README says: the
# two packages are the same, byte for byte (the build's paths, the build times and the clones' file times
# leave no trace in them).
if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
  commit="$(git -C "$root" rev-parse --short HEAD)"
  sums=()
  for clone in "$work/clone-a" "$work/clone-bb"; do
    git clone -q --no-hardlinks --no-checkout "$root" "$clone" && git -C "$clone" checkout -q --detach "$commit" ||
      fail "git clone of $root at $commit failed"
    built="$(bash "$clone/scripts/package.sh" --deb | tail -n 1)"
    [ -f "$built" ] || fail "no package was built in $clone"
    sums+=("$(sha256sum "$built" | cut -d' ' -f1)")
    mv "$built" "$clone.deb"
    rm -rf "$clone"
  done
  if ! cmp -s "$work/clone-a.deb" "$work/clone-bb.deb"; then
    diff <(dpkg-deb -c "$work/clone-a.deb") <(dpkg-deb -c "$work/clone-bb.deb") >&2 || true
    fail "two builds of commit $commit differ: ${sums[0]} and ${sums[1]}"
  fi
  log "two builds of commit $commit from two clones: the same bytes, sha256 ${sums[0]}"
else
  fail "$root is not a git checkout: the two builds are made from clones of its last commit"
fi

# --- install ----------------------------------------------------------------------------------------------
# Everything the package depends on is there from the set-up, so that the purge leaves the machine as it was.
cd "$work"
others="$(apt-get install -s ./printqueue_*.deb 2>/dev/null | awk '/^Inst / && $2 != "printqueue" { print $2 }')"
[ -z "$others" ] || fail "installing the package would also install: $others (add them to scripts/setup.sh)"
installed=1
apt-get install -y -qq ./printqueue_*.deb >"$work/apt-install.log" 2>&1 || fail "apt-get install: $(tail -n 5 "$work/apt-install.log")"
dpkg -L printqueue | sort >"$work/files.txt"
dpkg --verify printqueue || fail "the installed files differ from the package's md5sums"
if [ ! -x /usr/bin/printqueue ] || [ ! -x /usr/libexec/printqueue/printqueue-pagecount ]; then
  fail "the program or its helper is not where the package puts them"
fi
man -w printqueue >/dev/null || fail "man printqueue finds no manual page"
log "installed: $(grep -c . "$work/files.txt") paths"

# --- the installed program against a private server ---------------------------------------------------------
bash "$root/scripts/cups-server.sh" start "$server" >/dev/null
server_started=1
bash "$root/scripts/cups-server.sh" fixtures "$server" >/dev/null 2>&1 || fail "the server's fixtures failed"
# shellcheck disable=SC1091
. "$server/env"
export CUPS_SERVER

# The program runs with the checkout (and every build tree in it) hidden under an empty folder, so that
# what it runs can only come from the package; as root, or as USER (given the display's authority).
# Sets program_pid, window, trace; click X Y clicks into the window.
start_program() {
  local user="$1" run="$work/run-${1:-root}"
  mkdir -m 0700 "$run"
  local drop=""
  if [ -n "$user" ]; then
    chown "$user:" "$run"
    drop="setpriv --reuid=$(id -u "$user") --regid=$(id -g "$user") --init-groups env HOME=$run USER=$user LOGNAME=$user"
  fi
  trace="$run/trace.txt"
  # shellcheck disable=SC2016 # the inner script expands its own arguments
  (cd / && xvfb-run -a -s "-screen 0 800x600x24 -nolisten tcp" \
    env PRINTQUEUE_DEBUG=1 QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$run" \
    bash -c 'if [ -n "$3" ]; then install -o "$3" -m 0600 "$XAUTHORITY" "$1/xauthority"; XAUTHORITY="$1/xauthority"; fi
             printf "%s\n%s\n" "$DISPLAY" "$XAUTHORITY" >"$1/display"; echo $$ >"$1/pid"
             exec unshare --mount --propagation private \
               sh -c "mount -t tmpfs -o ro,size=4k pqv-hidden \"\$0\" && exec $4 /usr/bin/printqueue" "$2"' \
    program-check "$run" "$root" "$user" "$drop" 2>"$trace") &
  for _ in $(seq 100); do [ -s "$run/pid" ] && [ -s "$run/display" ] && break; sleep 0.1; done
  program_pid="$(cat "$run/pid")"
  DISPLAY="$(sed -n 1p "$run/display")"
  XAUTHORITY="$(sed -n 2p "$run/display")"
  export DISPLAY XAUTHORITY
  window="$(timeout 30 xdotool search --sync --onlyvisible --name 'EnumPrinters' | head -n 1)" ||
    fail "the window did not appear; the program wrote: $(tail -n 5 "$trace")"
  [ "$(readlink "/proc/$program_pid/exe")" = /usr/bin/printqueue ] || fail "the window is not /usr/bin/printqueue's"
  [ "$(stat -c %U "/proc/$program_pid")" = "${user:-root}" ] || fail "the program does not run as ${user:-root}"
  sleep 1 # the first listing of the printers
}

stop_program() {
  kill "$program_pid"
  for _ in $(seq 50); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
  wait 2>/dev/null || true
  program_pid=""
}

# The window's layout: the printer list's rows start 66 pixels down at x 14, 13 pixels each; the job list's
# first row is at (222, 34).
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
click_printer() { click 60 $((66 + 13 * $1 + 6)); }
queues_fetched() { { grep -o 'Get-Jobs printer=[^:]*' "$trace" || true; } | sed 's/^Get-Jobs printer=//' | sort -u; }
# The first trace line that matches the pattern, waited for up to 10 seconds.
wait_for_line() {
  local line=""
  for _ in $(seq 40); do
    line="$(grep -E -m 1 "$1" "$trace" || true)"
    [ -z "$line" ] || break
    sleep 0.25
  done
  echo "$line"
}
# The pages the fixtures know job N has.
fixture_pages() { awk -F '\t' -v job="$1" '$1 == job { print $2 }' "$server/fixtures/pages"; }

# --- as root: every job, every printer -----------------------------------------------------------------------
start_program ""
# The desktop entry's StartupWMClass is what ties the window to its menu entry and icon under X.
wm_class="$(sed -n 's/^StartupWMClass=//p' /usr/share/applications/org.example.printqueue.desktop)"
xdotool search --class "^${wm_class}\$" | grep -qx "$window" ||
  fail "the window's class is not the desktop entry's StartupWMClass ($wm_class)"
log "window $window of /usr/bin/printqueue (PID $program_pid, class $wm_class) on display $DISPLAY"

# Every printer of the list, clicked in turn: the queue whose jobs are then fetched is the row's printer.
rows=()
for row in $(seq 0 11); do
  before="$(queues_fetched)"
  click_printer "$row"
  sleep 1.2
  new="$(comm -13 <(echo "$before") <(queues_fetched) | head -n 1)"
  [ -n "$new" ] || break
  rows+=("$new")
done
[ "${#rows[@]}" -gt 0 ] || fail "clicking the printer list fetched no queue; trace: $(tail -n 5 "$trace")"
# The Local Printers list: the server's queues but the fixtures' one remote queue, Forwarding.
expected="$(lpstat -e | grep -vx 'Forwarding' | sort)"
shown="$(printf '%s\n' "${rows[@]}" | sort)"
[ "$shown" = "$expected" ] || fail "the printers listed differ from the server's local queues:
$(diff <(echo "$expected") <(echo "$shown") || true)"
log "printers listed: ${rows[*]}"
row_of() {
  local i
  for i in "${!rows[@]}"; do [ "${rows[$i]}" = "$1" ] && echo "$i" && return 0; done
  fail "$1 is not in the printer list"
}
generic_row="$(row_of Generic_PDF)"

# Office_Laser's jobs are counted by the installed helper (the server has no page total for most of them);
# a count must equal the pages the fixtures know the job has.
office_row="$(row_of Office_Laser)"
click_printer "$office_row"
counted="$(wait_for_line '^printqueue: job [0-9]+ on Office_Laser: [0-9]+ pages? from [0-9]+ documents?')"
[ -n "$counted" ] || fail "no job of Office_Laser was counted; trace: $(grep -E 'Office_Laser' "$trace" | tail -n 5)"
job="$(echo "$counted" | sed -E 's/^printqueue: job ([0-9]+) on .*/\1/')"
pages="$(echo "$counted" | sed -E 's/^printqueue: job [0-9]+ on [^:]*: ([0-9]+) page.*/\1/')"
[ "$pages" = "$(fixture_pages "$job")" ] || fail "job $job counted $pages pages, the fixtures say $(fixture_pages "$job")"
log "as root, counted by the installed helper: ${counted#printqueue: }"

# The job list shows lines: clicking its first row opens the job's details box.
sleep 1.5
click 222 34
details="$(timeout 10 xdotool search --sync --onlyvisible --name '^Print Job details$' | head -n 1)" ||
  fail "clicking the first job line opened no details box: the job list shows no line"
log "the job list shows lines: its first opened the details box (window $details)"
stop_program

# --- as an unprivileged user of the stock server: their own jobs counted, others' documents refused --------
start_program pqv-user2
click_printer "$generic_row"
own="$(awk -F '\t' '$2 == "pqv-user2" && $3 == "documents" { print $1 }' "$server/fixtures/jobs" | paste -sd '|')"
other="$(awk -F '\t' '$2 == "pqv-user1" && $3 == "documents" { print $1 }' "$server/fixtures/jobs" | paste -sd '|')"
counted="$(wait_for_line "^printqueue: job ($own) on Generic_PDF: [0-9]+ pages? from [0-9]+ documents?")"
[ -n "$counted" ] || fail "pqv-user2's own jobs were not counted; trace: $(grep -E 'Generic_PDF' "$trace" | tail -n 5)"
job="$(echo "$counted" | sed -E 's/^printqueue: job ([0-9]+) on .*/\1/')"
pages="$(echo "$counted" | sed -E 's/^printqueue: job [0-9]+ on [^:]*: ([0-9]+) page.*/\1/')"
[ "$pages" = "$(fixture_pages "$job")" ] || fail "job $job counted $pages pages, the fixtures say $(fixture_pages "$job")"
refused="$(wait_for_line "^printqueue: job ($other) on Generic_PDF: count given up.*refused by the server")"
[ -n "$refused" ] || fail "pqv-user1's documents were not refused to pqv-user2; trace: $(grep -E 'Generic_PDF' "$trace" | tail -n 5)"
log "as pqv-user2, own job counted: ${counted#printqueue: }"
log "as pqv-user2, another user's job: ${refused#printqueue: }"
stop_program

# --- purge --------------------------------------------------------------------------------------------------
bash "$root/scripts/cups-server.sh" stop "$server" >/dev/null 2>&1 || true
server_started=""
apt-get purge -y -qq printqueue >"$work/apt-purge.log" 2>&1 || fail "apt-get purge: $(tail -n 5 "$work/apt-purge.log")"
installed=""
! dpkg-query -W -f='${Status}' printqueue 2>/dev/null | grep -q 'installed' || fail "printqueue is still installed"
left=()
while IFS= read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  # A folder that stays must belong to another package (/usr/bin, /usr/share/man/man1, ...).
  if [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
  left+=("$path")
done <"$work/files.txt"
[ "${#left[@]}" -eq 0 ] || fail "left after the purge: ${left[*]}"
log "purged: none of the package's $(grep -c . "$work/files.txt") paths is left but folders of other packages"
log "PASS"
