#!/usr/bin/env bash
# Checks the 32-bit Windows build under Wine. Installs the mingw-w64 cross compiler, 32-bit Wine and
# NSIS, builds Qt for Windows (scripts/qt-for-windows.sh, cached), the program, the window's tests and
# the check tools, makes the packages (cpack: the ZIP and the installer), and sets up what the checks
# run in: a fresh Wine prefix, a private CUPS server with sample printers, a private X display
# (xvfb-run). The checks themselves are CTest tests of the Windows build folder:
#  - the window's tests over the scripted spooler (Wine's spooler lists no jobs);
#  - ctest -L windows: the listing module against the system's own winspool and kernel32
#    (tools/wincheck/module-check.sh); the ZIP; printqueue.exe left by Exit, its close box, the
#    close command, WM_CLOSE and Alt+F4, and two starts under one wineserver, the second closed by a
#    window manager (openbox) as its close button does; the installer: installed silently, the installed program
#    started from its shortcut's target and checked by the probe (tools/winprobe), a screenshot in
#    build/screenshot-windows.png, uninstalled with nothing left (tools/winprobe/program-check.sh).
# PQV_WINDOWS_CHECKS=REGEX runs only the checks whose names match (and what they need), not the window's
# tests. Debian 12, as root or with sudo. Safe to run again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$root/build-windows"
build="$work/qt-build"
jobs="${PQV_JOBS:-$(nproc)}"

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
  nsis unzip xvfb xauth x11-utils x11-apps netpbm fonts-wine openbox wmctrl)
install_missing_packages --foreign-arch i386 "${packages[@]}" >/dev/null
t_installed="$(now)"

# --- build ---------------------------------------------------------------------------------------------
mkdir -p "$work"
# Every date the build writes (link times, the resource compiler's file times, the ZIP's times) is the last
# commit's (scripts/source-date.sh).
# shellcheck source=source-date.sh
. "$root/scripts/source-date.sh"
# The program and the window's tests, against Qt for Windows (built once, then taken from its cache).
qt_prefix="$(bash "$root/scripts/qt-for-windows.sh" | tail -n 1)"
[ -f "$qt_prefix/bin/Qt6Widgets.dll" ] || fail "no Qt for Windows at '$qt_prefix'"
t_qt="$(now)"
# Debian's rcc packs resources with zstd, which this Qt was built without.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" \
  -DPQV_WINDOWS_QT="$qt_prefix" -DPQV_MINGW_SHARED_RUNTIME=ON -DCMAKE_AUTORCC_OPTIONS=--no-zstd \
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine -DCMAKE_BUILD_TYPE=Release -DPQV_WERROR=ON \
  -DPQV_BUILD_CUPS=OFF -DPQV_BUILD_BENCH=OFF -DPQV_BUILD_TESTS=ON >"$work/qt-build.log" 2>&1 ||
  fail "configuring the Windows program failed (see $work/qt-build.log)"
cmake --build "$build" -j "$jobs" >>"$work/qt-build.log" 2>&1 ||
  fail "building the Windows program failed (see $work/qt-build.log)"
[ -f "$build/app/printqueue.exe" ] || fail "printqueue.exe was not built"
t_built="$(now)"
# The packages: the ZIP of the folder to copy (what cmake --install --strip makes) and the installer.
rm -f "$build"/printqueue-*-win32.zip "$build"/printqueue-*-win32.exe
(cd "$build" && cpack) >"$work/cpack.log" 2>&1 || fail "cpack failed (see $work/cpack.log)"
for package in "$build"/printqueue-*-win32.zip "$build"/printqueue-*-win32.exe; do
  [ -f "$package" ] || fail "cpack made no $(basename "$package")"
  echo "windows-check: package $(basename "$package"), $(du -k "$package" | cut -f1) KB"
done
t_packaged="$(now)"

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

# The private CUPS server and its printers, before any Wine process lists printers.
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

timeout 120 wineboot -i >"$work/wine/wineboot.log" 2>&1 ||
  fail "wineboot could not make the prefix (see $work/wine/wineboot.log)"
[ -f "$WINEPREFIX/drive_c/windows/system32/winspool.drv" ] || fail "no Wine prefix at $WINEPREFIX"
# Debian's Wine does not find the fonts of fonts-wine (Tahoma, the window's font, among them) by itself.
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
t_prefix="$(now)"

# --- the checks, on a private X display ----------------------------------------------------------------
# CTest runs the window's tests and the checks through Wine on Qt's windows platform. The prefix's Wine
# processes so far started without a display and would keep new windows off it.
export CUPS_SERVER WINEPREFIX
run_tests() {
  local name="$1" log="$work/ctest-$2.log"
  shift 2
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  if ! xvfb-run -a -s "-screen 0 800x600x24 -nolisten tcp" \
    ctest --test-dir "$build" --output-on-failure --timeout 300 "$@" >"$log" 2>&1; then
    for report in "$build"/tests/*/*Test.txt; do
      grep -q '^FAIL' "$report" 2>/dev/null && grep -v '^PASS\|^QDEBUG\|EnableNonClientDpiScaling' "$report" >&2 || true
    done
    grep -E 'FAIL|Failed|\*\*\*' "$log" >&2 || true
    tail -n 20 "$log" >&2
    fail "$name failed (see $log)"
  fi
  grep -q '100% tests passed' "$log" || fail "$name did not all pass: $(tail -n 3 "$log")"
  wineserver -k >/dev/null 2>&1 || true
}

# The window's tests: Wine hides QT_ variables from Windows programs, so they run on the display.
only="${PQV_WINDOWS_CHECKS:-}"
if [ -z "$only" ]; then
  find "$build/tests" -name '*Test.txt' -delete
  run_tests "the window's tests" window-tests -LE windows
  echo "windows-check: the window's tests pass under Wine ($(sed -n 's/.*, 0 tests failed out of \([0-9]*\)/\1/p' \
    "$work/ctest-window-tests.log") test programs, $(cat "$build"/tests/*/*Test.txt | grep -c '^PASS') test functions and rows)"
fi
t_tested="$(now)"

# The checks of the module, the packages and the program, one after the other (they share the prefix,
# the server and the display), with what each found.
run_tests "the Windows checks" windows-checks -L windows -V ${only:+-R "$only"}
grep -E '^[0-9]+: (module|program)-check: ' "$work/ctest-windows-checks.log" | sed 's/^[0-9]*: /windows-check: /'
echo "windows-check: $(sed -n 's/.*, 0 tests failed out of \([0-9]*\)/\1/p' "$work/ctest-windows-checks.log") checks" \
  "pass (ctest -L windows in $build)"
t_checked="$(now)"

# --- the same bytes from two clones ----------------------------------------------------------------------
# The last commit, cloned twice into folders of different names and packaged as the README says (the
# program and its packages only, against the cached Qt): the two ZIPs are the same, byte for byte, and
# every program file in them is stamped with the commit's date.
if [ -z "$only" ] || [[ same-bytes =~ $only ]]; then
  [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ] ||
    fail "$root is not a git checkout: the two builds are made from clones of its last commit"
  commit="$(git -C "$root" rev-parse --short HEAD)"
  clones="$work/clones"
  rm -rf "$clones"
  mkdir -p "$clones"
  sums=()
  for clone in "$clones/a" "$clones/bb"; do
    git clone -q --no-hardlinks --no-checkout "$root" "$clone" && git -C "$clone" checkout -q --detach "$commit" ||
      fail "git clone of $root at $commit failed"
    # The Qt built above, from its cache (HOME and XDG_CACHE_HOME are the Wine prefix's by now).
    (cd "$clone" && PQV_JOBS="$jobs" PQV_CACHE="$(dirname "$qt_prefix")" bash scripts/package.sh --windows) >"$clone.log" 2>&1 ||
      fail "packaging $clone failed (see $clone.log)"
    zip="$(find "$clone/build-windows/package" -maxdepth 1 -name 'printqueue-*-win32.zip' | head -n 1)"
    [ -f "$zip" ] || fail "no ZIP was made in $clone"
    sums+=("$(sha256sum "$zip" | cut -d' ' -f1)")
    mv "$zip" "$clone.zip"
    rm -rf "$clone"
  done
  if ! cmp -s "$clones/a.zip" "$clones/bb.zip"; then
    diff <(unzip -lv "$clones/a.zip") <(unzip -lv "$clones/bb.zip") >&2 || true
    fail "two builds of commit $commit differ: ${sums[0]} and ${sums[1]}"
  fi
  # The link time of each program file (the PE header's TimeDateStamp) is the commit's date.
  stamps="$(mktemp -d)"
  (cd "$stamps" && unzip -q "$clones/a.zip")
  while IFS= read -r file; do
    offset="$(od -An -tu4 -j 60 -N 4 "$file" | tr -d ' ')"
    stamp="$(od -An -tu4 -j $((offset + 8)) -N 4 "$file" | tr -d ' ')"
    [ "$stamp" = "$SOURCE_DATE_EPOCH" ] || fail "$(basename "$file") is stamped $stamp, not $SOURCE_DATE_EPOCH"
  done < <(find "$stamps" -type f \( -name '*.exe' -o -name '*.dll' \))
  stamped="$(find "$stamps" -type f \( -name '*.exe' -o -name '*.dll' \) | wc -l)"
  rm -rf "$stamps"
  echo "windows-check: two builds of commit $commit from two clones: the same ZIP, sha256 ${sums[0]};" \
    "its $stamped program files stamped $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')"
fi
t_compared="$(now)"

echo "windows-check: passed; install $(seconds "$t_start" "$t_installed") s," \
  "Qt $(seconds "$t_installed" "$t_qt") s, build $(seconds "$t_qt" "$t_built") s," \
  "packages $(seconds "$t_built" "$t_packaged") s, Wine prefix $(seconds "$t_packaged" "$t_prefix") s," \
  "window tests $(seconds "$t_prefix" "$t_tested") s, checks $(seconds "$t_tested" "$t_checked") s," \
  "two builds $(seconds "$t_checked" "$t_compared") s, total $(seconds "$t_start" "$t_compared") s"
