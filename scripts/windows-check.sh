#!/usr/bin/env bash
# Checks the listing module as a 32-bit Windows program: installs the mingw-w64 cross compiler and 32-bit
# Wine, builds the module and its check tool (tools/wincheck) against the system's own winspool and
# kernel32, and runs the tool under Wine against a private CUPS server. The printer names the module
# lists must be exactly the names lpstat lists; a job listing must append nothing and leave no printer
# open. The tool's output is read line by line: Wine without its 32-bit part runs a 32-bit program
# silently and exits 0, so an exit code alone proves nothing.
# Debian 12, as root or with sudo. Safe to run again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$root/build-windows"
tool="$work/build/tools/wincheck/wincheck.exe"

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
fail() {
  echo "windows-check: FAIL: $*" >&2
  exit 1
}

# shellcheck source=apt-packages.sh
. "$root/scripts/apt-packages.sh"

# --- install ---------------------------------------------------------------------------------------------
t_start="$(now)"
# wine32 and libcups2 for i386 are named explicitly: Wine's 64-bit part alone cannot run a 32-bit
# program, and Wine's winspool loads the 32-bit libcups at run time to list the CUPS printers.
packages=(g++-mingw-w64-i686 wine wine32:i386 libcups2:i386 cups-daemon cups-client cmake)
install_missing_packages --foreign-arch i386 "${packages[@]}" >/dev/null
t_installed="$(now)"

# --- build -----------------------------------------------------------------------------------------------
# The module only, with nothing of our own spooler layer: Windows answers the spooler API itself.
cmake -S "$root" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DPQV_WERROR=ON \
  -DPQV_BUILD_UI=OFF -DPQV_BUILD_CUPS=OFF -DPQV_BUILD_TESTS=OFF -DPQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$work/build" -j "$(nproc)" --target mod_tolvernproj wincheck >/dev/null
[ -f "$tool" ] || fail "the check tool was not built"
t_built="$(now)"

# --- a fresh Wine prefix, private to this check ----------------------------------------------------------
# Made after the install (a prefix made before wine32 was there stays broken), with home and XDG
# folders of its own so that nothing of this machine's Wine set-up takes part, and no display.
rm -rf "$work/wine"
mkdir -p "$work/wine/home" "$work/wine/config" "$work/wine/data" "$work/wine/cache" "$work/wine/runtime"
chmod 0700 "$work/wine/runtime"
export HOME="$work/wine/home" XDG_CONFIG_HOME="$work/wine/config" XDG_DATA_HOME="$work/wine/data"
export XDG_CACHE_HOME="$work/wine/cache" XDG_RUNTIME_DIR="$work/wine/runtime"
export WINEPREFIX="$work/wine/prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine reads the CUPS printer names in the locale's character set: UTF-8, as CUPS keeps them.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

cups_dir="$work/cups"
cleanup() {
  # Only this prefix's wineserver, and the server this check started.
  wineserver -k >/dev/null 2>&1 || true
  bash "$root/scripts/cups-server.sh" stop "$cups_dir" >/dev/null 2>&1 || true
}
trap cleanup EXIT

timeout 120 wineboot -i >"$work/wine/wineboot.log" 2>&1 ||
  fail "wineboot could not make the prefix (see $work/wine/wineboot.log)"
[ -f "$WINEPREFIX/drive_c/windows/system32/winspool.drv" ] || fail "no Wine prefix at $WINEPREFIX"
t_prefix="$(now)"

# --- the private CUPS server and its printers --------------------------------------------------------------
bash "$root/scripts/cups-server.sh" remove "$cups_dir"
bash "$root/scripts/cups-server.sh" start "$cups_dir"
# Only the private server's address counts, never one this shell was started with.
unset CUPS_SERVER
# shellcheck disable=SC1091
source "$cups_dir/env"
[ -n "${CUPS_SERVER:-}" ] || fail "the CUPS server gave no CUPS_SERVER"
add_printer() { lpadmin -p "$1" -E -v file:///dev/null || fail "lpadmin could not add printer '$1'"; }
# A name outside ASCII that the ANSI code page holds, with a ";" in it; names that sort differently by case.
first_printers=("Office_Laser" "Büro;3" "alpha.dev" "Zeta-2")
for name in "${first_printers[@]}"; do add_printer "$name"; done

# --- running the tool ------------------------------------------------------------------------------------
output="$work/output"
run_tool() {
  timeout 60 wine "$tool" "$@" >"$output" 2>"$work/stderr" ||
    fail "wincheck $* ended with $? ($(head -c 300 "$work/stderr"))"
  [ -s "$output" ] || fail "wincheck $* printed nothing: is wine32:i386 installed?"
}
# The value of a line "<tag> <value>" that must occur exactly once.
value_of() {
  local tag="$1" lines
  lines="$(grep -c "^$tag " "$output" || true)"
  [ "$lines" -eq 1 ] || fail "expected one '$tag' line, got $lines: $(head -c 300 "$output")"
  sed -n "s/^$tag //p" "$output"
}

# Lists local printers through the module and compares the names with lpstat's, as sorted lists, so that
# a name listed twice or missing shows. Prints the spooler's own size of its answer.
check_printers() {
  local round="$1" needs count
  run_tool printers local
  needs="$(value_of needs)"
  count="$(value_of printers)"
  [ "$(tail -n 1 "$output")" = "printers $count" ] || fail "$round: the count line is not last"
  sed -n 's/^printer //p' "$output" | LC_ALL=C sort >"$work/wine-names"
  [ "$(wc -l <"$work/wine-names")" -eq "$count" ] || fail "$round: $count printers counted, other number listed"
  lpstat -e | LC_ALL=C sort >"$work/lpstat-names"
  [ -s "$work/lpstat-names" ] || fail "$round: lpstat lists no printers"
  diff -u "$work/lpstat-names" "$work/wine-names" >&2 ||
    fail "$round: the names differ from lpstat's (- lpstat, + Windows build)"
  echo "windows-check: $round: $count printer names agree with lpstat (spooler answer $needs bytes)"
  printer_answer_bytes="$needs"
}

# 1. A few printers: the answer fits into the first buffer.
check_printers "few printers"
[ "$printer_answer_bytes" -le 3076 ] || fail "a few printers should fit into the first buffer"

# 2. Printers added and removed since: an answer beyond the first buffer needs the second attempt.
lpadmin -x "Zeta-2"
long_tail="$(printf 'x%.0s' $(seq 1 110))"
for i in $(seq -w 1 25); do add_printer "Queue_${i}_$long_tail"; done
check_printers "many printers"
[ "$printer_answer_bytes" -gt 3076 ] || fail "the long listing should not fit into the first buffer"

# 3. Remote printers: Wine's spooler fails that enumeration, and a failed enumeration appends nothing.
run_tool printers remote
[ "$(cat "$output")" = "$(printf 'needs 0\nprinters 0')" ] || fail "remote printers: $(head -c 300 "$output")"
echo "windows-check: remote printers: the failed enumeration appended nothing"

# 4. Job listings of every printer (all queues are empty) and of a printer that does not exist.
mapfile -t all_printers <"$work/lpstat-names"
for name in "${all_printers[@]}" "No_Such_Printer"; do
  run_tool jobs "$name"
  [ "$(cat "$output")" = "jobs 0 yields 0" ] || fail "jobs of '$name': $(head -c 300 "$output")"
done
echo "windows-check: job listings of ${#all_printers[@]} printers and of a missing one appended nothing"

# 5. Printer handles: a fresh open gets the same handle before and after 500 listings, and another one
# while a printer is left open, which shows that the probe would see a printer that a listing left open.
run_tool handles "Office_Laser" 500
read -r before after < <(sed -n 's/^probe before \([^ ]*\) after \([^ ]*\) listings 500$/\1 \2/p' "$output") || true
with_one_open="$(value_of "probe with-one-open")"
[ -n "${before:-}" ] || fail "handles: $(head -c 300 "$output")"
[ "$before" != "0x0" ] || fail "handles: the printer did not open, so the probe saw nothing"
[ "$after" = "$before" ] || fail "handles: 500 listings left printers open (probe $before, then $after)"
[ "$with_one_open" != "$before" ] || fail "handles: the probe did not see a printer left open"
[ "$(value_of jobs)" = "0" ] || fail "handles: the listings appended jobs"
echo "windows-check: 500 job listings left no printer open" \
  "(probe $before before and after, $with_one_open with one left open)"
t_checked="$(now)"

echo "windows-check: passed; install $(seconds "$t_start" "$t_installed") s," \
  "build $(seconds "$t_installed" "$t_built") s," \
  "Wine prefix $(seconds "$t_built" "$t_prefix") s, checks $(seconds "$t_prefix" "$t_checked") s," \
  "total $(seconds "$t_start" "$t_checked") s"
