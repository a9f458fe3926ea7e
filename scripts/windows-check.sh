#!/usr/bin/env bash
# Checks the 32-bit Windows build under Wine. Installs the mingw-w64 cross compiler and 32-bit Wine, then:
#  - the listing module and its check tool (tools/wincheck) against the system's own winspool and kernel32,
#    run against a private CUPS server: the printer names the module lists must be exactly the names lpstat
#    lists; a job listing must append nothing and leave no printer open;
#  - Qt for Windows (scripts/qt-for-windows.sh, cached), the program printqueue.exe and the window's tests
#    over the scripted spooler, which run under Wine (Wine's spooler lists no jobs);
#  - printqueue.exe itself under Wine on a private X display against the same CUPS server, driven by a
#    probe that Qt loads into it (tools/winprobe); a screenshot goes to build/screenshot-windows.png.
# Tools' output is read line by line: Wine without its 32-bit part runs a 32-bit program silently and
# exits 0, so an exit code alone proves nothing.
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
packages=(g++-mingw-w64-i686-posix wine wine32:i386 libcups2:i386 cups-daemon cups-client cmake ninja-build
  xvfb x11-utils x11-apps netpbm fonts-wine)
install_missing_packages --foreign-arch i386 "${packages[@]}" >/dev/null
t_installed="$(now)"

# --- build -----------------------------------------------------------------------------------------------
# The module only, with nothing of our own spooler layer: Windows answers the spooler API itself.
cmake -S "$root" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DPQV_WERROR=ON \
  -DPQV_BUILD_UI=OFF -DPQV_BUILD_CUPS=OFF -DPQV_BUILD_TESTS=OFF -DPQV_BUILD_BENCH=OFF >/dev/null
cmake --build "$work/build" -j "$(nproc)" --target mod_tolvernproj wincheck >/dev/null
[ -f "$tool" ] || fail "the check tool was not built"

# The program and the window's tests, against Qt for Windows (built once, then taken from its cache).
qt_prefix="$(bash "$root/scripts/qt-for-windows.sh" | tail -n 1)"
[ -f "$qt_prefix/bin/Qt6Widgets.dll" ] || fail "no Qt for Windows at '$qt_prefix'"
t_qt="$(now)"
# Debian's rcc packs resources with zstd, which this Qt was built without.
cmake -S "$root" -B "$work/qt-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" \
  -DPQV_WINDOWS_QT="$qt_prefix" -DPQV_MINGW_SHARED_RUNTIME=ON -DCMAKE_AUTORCC_OPTIONS=--no-zstd \
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine -DCMAKE_BUILD_TYPE=Release -DPQV_WERROR=ON \
  -DPQV_BUILD_CUPS=OFF -DPQV_BUILD_BENCH=OFF -DPQV_BUILD_TESTS=ON >"$work/qt-build.log" 2>&1 ||
  fail "configuring the Windows program failed (see $work/qt-build.log)"
cmake --build "$work/qt-build" -j "$(nproc)" >>"$work/qt-build.log" 2>&1 ||
  fail "building the Windows program failed (see $work/qt-build.log)"
# The folder a Windows user gets: the program with the DLLs and plugins it loads.
rm -rf "$work/printqueue"
cmake --install "$work/qt-build" --prefix "$work/printqueue" --strip >/dev/null
program="$work/printqueue/printqueue.exe"
[ -f "$program" ] || fail "printqueue.exe was not built"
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
program_pid=""
cleanup() {
  # Only the program, this prefix's wineserver, and the server this check started.
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
  wineserver -k >/dev/null 2>&1 || true
  bash "$root/scripts/cups-server.sh" stop "$cups_dir" >/dev/null 2>&1 || true
}
trap cleanup EXIT

timeout 120 wineboot -i >"$work/wine/wineboot.log" 2>&1 ||
  fail "wineboot could not make the prefix (see $work/wine/wineboot.log)"
[ -f "$WINEPREFIX/drive_c/windows/system32/winspool.drv" ] || fail "no Wine prefix at $WINEPREFIX"
# Debian's Wine does not find the fonts of fonts-wine (Tahoma, the window's font, among them) by itself.
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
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

# --- a private X display, for the window's tests and the program -------------------------------------------
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
[ -e "/tmp/.X11-unix/X$display" ] || fail "Xvfb did not start (see $work/xvfb.log)"
cleanup_display() { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
trap 'cleanup; cleanup_display' EXIT
export DISPLAY=":$display"

# --- the window's tests, under Wine ----------------------------------------------------------------------
# CTest runs each test through Wine, the build's cross-compiling emulator. Wine hides QT_ variables from
# Windows programs, so the tests run on Qt's windows platform, on the private display.
# The prefix's Wine processes so far started without a display and would keep new windows off it.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
find "$work/qt-build/tests" -name '*Test.txt' -delete
if ! ctest --test-dir "$work/qt-build" --output-on-failure --timeout 300 >"$work/ctest.log" 2>&1; then
  for report in "$work"/qt-build/tests/*/*Test.txt; do
    grep -q '^FAIL' "$report" 2>/dev/null && grep -v '^PASS\|^QDEBUG\|EnableNonClientDpiScaling' "$report" >&2 || true
  done
  tail -n 20 "$work/ctest.log" >&2
  fail "the window's tests failed under Wine (see $work/ctest.log and the reports beside the tests)"
fi
grep -q '100% tests passed' "$work/ctest.log" || fail "the window's tests did not all pass: $(tail -n 3 "$work/ctest.log")"
echo "windows-check: the window's tests pass under Wine ($(sed -n 's/.*, 0 tests failed out of \([0-9]*\)/\1/p' \
  "$work/ctest.log") test programs, $(cat "$work"/qt-build/tests/*/*Test.txt | grep -c '^PASS') test functions and rows)"
t_tested="$(now)"

# --- printqueue.exe on the private display -----------------------------------------------------------------
# The probe's settings go into the Windows environment through the registry, as Wine hides QT_ variables.
set_windows_variable() { timeout 60 wine reg add 'HKCU\Environment' /v "$1" /t REG_SZ /d "$2" /f >/dev/null; }
set_windows_variable QT_PLUGIN_PATH "Z:$work/qt-build/probe-plugins"
set_windows_variable QT_QPA_GENERIC_PLUGINS windowprobe
probe_out="$work/probe.txt"
rm -f "$probe_out" "$probe_out.go"
job_less="Büro;3"
(
  export WINDOW_PROBE_OUTPUT="Z:$probe_out" WINDOW_PROBE_PRINTER="$job_less"
  exec timeout 180 wine "$program"
) >"$work/program.log" 2>&1 &
program_pid=$!

# The probe writes its first stage and waits; the window is shot as it is then.
for _ in $(seq 1200); do
  grep -q '^stage start' "$probe_out" 2>/dev/null && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^jobs ' "$probe_out" 2>/dev/null || fail "printqueue.exe showed no window ($(head -c 300 "$work/program.log"))"
caption="Vantrel (Sample App), EnumPrinters & EnumJobs (API)"
window_id="$(xwininfo -root -tree | awk -v t="\"$caption\":" 'index($0, t) { print $1; exit }')"
[ -n "$window_id" ] || fail "no X window is named '$caption'"
mkdir -p "$root/build"
xwd -silent -id "$window_id" | xwdtopnm 2>/dev/null | pnmtopng >"$root/build/screenshot-windows.png"
touch "$probe_out.go"
status=0
wait "$program_pid" || status=$?
program_pid=""
for variable in QT_PLUGIN_PATH QT_QPA_GENERIC_PLUGINS; do
  timeout 60 wine reg delete 'HKCU\Environment' /v "$variable" /f >/dev/null
done
[ "$status" -eq 0 ] || fail "printqueue.exe ended with status $status ($(tail -c 300 "$probe_out"))"
! grep -q '^fail ' "$probe_out" || fail "the probe: $(grep '^fail ' "$probe_out")"

# The lines of one stage of the probe's report.
stage() { awk -v s="stage $1" '$0 == s { on = 1; next } /^stage / { on = 0 } on' "$probe_out"; }
expect_line() {
  grep -qxF -- "$2" <<<"$(stage "$1")" || fail "stage $1: expected '$2' in: $(stage "$1" | grep -v '^printer ' | head -c 400)"
}
shown_printers() { stage "$1" | sed -n 's/^printer //p' | LC_ALL=C sort; }
lpstat -e | LC_ALL=C sort >"$work/lpstat-names"
for st in start printer-clicked local refreshed; do
  diff -u "$work/lpstat-names" <(shown_printers "$st") >&2 || fail "stage $st: the window's printers differ from lpstat's"
done
expect_line start "title $caption"
expect_line start "client 542 390"
expect_line start "frame minimize 0 maximize 0 sizing 0 sysmenu 1"
expect_line start "caption No printer selected"
expect_line printer-clicked "caption Print jobs for $job_less"
expect_line printer-clicked "jobs 0"
expect_line remote "printers 0"
expect_line remote "caption Print jobs for $job_less"
expect_line refreshed "caption No printer selected"
grep -qx 'boxes 1' "$probe_out" || fail "Exit showed $(sed -n 's/^boxes //p' "$probe_out") boxes titled Queries?"
grep -q '^box Queries? | ' "$probe_out" || fail "the box shown is not the contact message"
echo "windows-check: printqueue.exe: caption, 542x390 client area, fixed frame, $(wc -l <"$work/lpstat-names")" \
  "printers as lpstat lists them, the printer types, Refresh Lists and a job-less printer behave; Exit showed one" \
  "\"Queries?\" box and the program ended with 0"
echo "windows-check: screenshot: $root/build/screenshot-windows.png"
t_program="$(now)"

echo "windows-check: passed; install $(seconds "$t_start" "$t_installed") s," \
  "Qt $(seconds "$t_installed" "$t_qt") s, build $(seconds "$t_qt" "$t_built") s," \
  "Wine prefix $(seconds "$t_built" "$t_prefix") s, module checks $(seconds "$t_prefix" "$t_checked") s," \
  "window tests $(seconds "$t_checked" "$t_tested") s, program $(seconds "$t_tested" "$t_program") s," \
  "total $(seconds "$t_start" "$t_program") s"
