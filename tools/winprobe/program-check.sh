#!/usr/bin/env bash
# printqueue.exe itself under Wine, driven by the probe (windowprobe.dll), one check per call, run by
# CTest (label "windows") inside the set-up of scripts/windows-check.sh: its Wine prefix on a private X
# display, and CUPS_SERVER, the private server whose printers the window lists.
#   program-check.sh unpack ZIP FOLDER BUILD          the ZIP unpacks into FOLDER and holds exactly the
#                                                     files that cmake --install --strip makes of BUILD
#   program-check.sh leave WAY PROGRAM PLUGINS        the program left one way (exit, close-box,
#                                                     sc-close, wm-close, alt-f4) with a printer
#                                                     remembered: one "Queries?" box, shown after the
#                                                     window went (but for exit), status 0
#   program-check.sh leave-twice PROGRAM PLUGINS      two starts under one still-running wineserver, as on a
#                                                     Windows desktop: the first left by Exit, the second
#                                                     closed by the X window manager; each one box
#   program-check.sh install INSTALLER WINCHECK STATE VERSION FOLDER   a silent install: the shortcut,
#                                                     the uninstall entry, the files (those of the ZIP
#                                                     unpacked in FOLDER), the version information
#   program-check.sh session STATE PLUGINS SCREENSHOT the installed program started from its shortcut's
#                                                     target: the window as a user sees it, then Exit
#   program-check.sh uninstall STATE                  a silent uninstall leaves nothing behind
# STATE is a folder where install leaves what the later steps read.
set -euo pipefail
step="$1"
shift
fail() {
  echo "program-check $step: FAIL: $*" >&2
  exit 1
}
[ -n "${WINEPREFIX:-}" ] && [ -n "${CUPS_SERVER:-}" ] && [ -n "${DISPLAY:-}" ] ||
  fail "run by scripts/windows-check.sh (no Wine prefix, CUPS server or display)"
work="$(mktemp -d "${TMPDIR:-/tmp}/pqv-program-check.XXXXXX")"
program_pid="" window_manager_pid=""
cleanup() {
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
  if [ -n "$window_manager_pid" ]; then kill "$window_manager_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

caption="Vantrel (Sample App), EnumPrinters & EnumJobs (API)"
product="Print Queue Viewer"

# A registry value's data, or nothing.
registry_value() {
  timeout 60 wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
registry_default() { timeout 60 wine reg query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n 's/^ *(Default) *REG_[A-Z_]* *//p'; }
# The probe's settings go into the Windows environment through the registry, as Wine hides QT_ variables.
set_windows_variable() { timeout 60 wine reg add 'HKCU\Environment' /v "$1" /t REG_SZ /d "$2" /f >/dev/null; }
delete_windows_variable() { timeout 60 wine reg delete 'HKCU\Environment' /v "$1" /f >/dev/null 2>&1 || true; }

# Runs PROGRAM with the probe: run_program PROGRAM PLUGINS WAY PRINTER REMEMBER REPORT [SCREENSHOT], with
# a session over PRINTER and the printer REMEMBER remembered before leaving, where given. Sets status.
run_program() {
  local program="$1" plugins="$2" way="$3" printer="$4" remember="$5" report="$6" screenshot="${7:-}"
  set_windows_variable QT_PLUGIN_PATH "Z:$plugins"
  set_windows_variable QT_QPA_GENERIC_PLUGINS windowprobe
  rm -f "$report" "$report.go"
  (
    export WINDOW_PROBE_OUTPUT="Z:$report" WINDOW_PROBE_PRINTER="$printer" WINDOW_PROBE_REMEMBER="$remember"
    export WINDOW_PROBE_LEAVE="$way"
    exec timeout 120 wine "$program"
  ) >"$work/program.log" 2>&1 &
  program_pid=$!
  # The probe writes its first stage and waits; the window is shot as it is then.
  for _ in $(seq 1200); do
    grep -q '^jobs ' "$report" 2>/dev/null && break
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  if grep -q '^jobs ' "$report" 2>/dev/null && [ -n "$screenshot" ]; then
    local window_id
    window_id="$(xwininfo -root -tree | awk -v t="\"$caption\":" 'index($0, t) { print $1; exit }')"
    [ -n "$window_id" ] || fail "no X window is named '$caption'"
    mkdir -p "$(dirname "$screenshot")"
    xwd -silent -id "$window_id" | xwdtopnm 2>/dev/null | pnmtopng >"$screenshot"
  fi
  touch "$report.go"
  if [ "$way" = window-manager ]; then
    # The probe says when; the window manager then asks the window to close, as its close button does.
    for _ in $(seq 600); do
      grep -q '^leave ' "$report" 2>/dev/null && break
      kill -0 "$program_pid" 2>/dev/null || break
      sleep 0.1
    done
    wmctrl -c "$caption" || fail "the window manager knows no window '$caption'"
  fi
  status=0
  wait "$program_pid" || status=$?
  program_pid=""
  delete_windows_variable QT_PLUGIN_PATH
  delete_windows_variable QT_QPA_GENERIC_PLUGINS
  grep -q '^jobs ' "$report" 2>/dev/null || fail "printqueue.exe showed no window ($(head -c 300 "$work/program.log"))"
}

# The lines of one stage of the probe's report.
stage() { awk -v s="stage $1" '$0 == s { on = 1; next } /^stage / { on = 0 } on' "$report"; }
expect_line() {
  grep -qxF -- "$2" <<<"$(stage "$1")" || fail "stage $1: expected '$2' in: $(stage "$1" | grep -v '^printer ' | head -c 400)"
}

# Leaving: one box titled Queries? with the contact message, the window on the screen with it only when
# left by Exit, no second box after its OK, and the program ended with status 0.
check_leaving() {
  local way="$1" shown=0
  [ "$way" = exit ] && shown=1
  [ "$status" -eq 0 ] || fail "$way: printqueue.exe ended with status $status ($(tail -c 300 "$report"))"
  ! grep -q '^fail ' "$report" || fail "$way: the probe: $(grep '^fail ' "$report")"
  [ "$(grep -c '^boxes ' "$report")" -eq 1 ] && grep -qx 'boxes 1' "$report" ||
    fail "$way showed $(sed -n 's/^boxes //p' "$report" | head -n 1) boxes titled Queries?"
  grep -q '^box Queries? | If you have any more queries' "$report" || fail "$way: the box shown is not the contact message"
  grep -qx "window-shown $shown" "$report" || fail "$way: the window was $(
    [ "$shown" = 1 ] && echo "gone" || echo "still shown") while the message showed"
  ! grep -q '^after-ok ' "$report" || fail "$way: the program went on after the box's OK: $(grep '^after-ok ' "$report")"
  echo "program-check: $way: one \"Queries?\" box ($(sed -n 's/^waited //p' "$report") after leaving)," \
    "window shown with it: $shown, status 0"
}

# What a Windows user's machine holds: the files of drive_c and the registry's program entries.
snapshot() {
  local into="$1"
  timeout 60 wineserver -w || true
  (cd "$WINEPREFIX/drive_c" && find . -print | LC_ALL=C sort) >"$into.files"
  for key in 'HKLM\Software' 'HKCU\Software' 'HKCU\Environment'; do
    timeout 120 wine reg query "$key" /s 2>&1 | tr -d '\r'
  done >"$into.registry"
  timeout 60 wineserver -w || true
}

case "$step" in
  unpack)
    zip="$1" folder="$2" build="$3"
    installed="$work/installed"
    cmake --install "$build" --prefix "$installed" --strip >/dev/null || fail "cmake --install failed"
    rm -rf "$folder"
    mkdir -p "$folder"
    (cd "$folder" && unzip -q "$zip") || fail "the ZIP does not unpack"
    diff -u <(cd "$installed" && find . -type f | LC_ALL=C sort) <(cd "$folder" && find . -type f | LC_ALL=C sort) >&2 ||
      fail "the ZIP holds other files than the install folder (- install, + ZIP)"
    echo "program-check: the ZIP holds the $(find "$folder" -type f | wc -l) files of the install folder"
    ;;
  leave)
    way="$1" program="$2" plugins="$3"
    report="$work/probe-$way.txt"
    # Left while the window lists a remembered printer's jobs every second.
    remembered="Office_Laser"
    run_program "$program" "$plugins" "$way" "" "$remembered" "$report"
    expect_line remembered "caption Print jobs for $remembered"
    # The window's own icon in the title bar and the task bar, read by the image-format plugin.
    expect_line remembered "icons small 16x16 big 32x32"
    check_leaving "$way"
    ;;
  leave-twice)
    program="$1" plugins="$2"
    # A window manager on the display, and one wineserver kept running for both starts.
    openbox --sm-disable >"$work/window-manager.log" 2>&1 &
    window_manager_pid=$!
    for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
    wmctrl -m >/dev/null 2>&1 || fail "the window manager did not start ($(head -c 300 "$work/window-manager.log"))"
    timeout 60 wineserver -w || true
    wineserver -p
    server="$(pgrep -n -f '(^|/)wineserver(32|64)? -p' || true)"
    [ -n "$server" ] || fail "no wineserver kept running"
    remembered="Office_Laser"
    for way in exit window-manager; do
      report="$work/probe-$way.txt"
      run_program "$program" "$plugins" "$way" "" "$remembered" "$report"
      check_leaving "$way"
      kill -0 "$server" 2>/dev/null || fail "the wineserver of the first start ended"
    done
    wineserver -k || true
    echo "program-check: two starts under one wineserver (pid $server), the second closed by the window manager"
    ;;
  install)
    installer="$1" tool="$2" state="$3" version="$4" copy_folder="$5"
    rm -rf "$state"
    mkdir -p "$state"
    uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product"
    [ -z "$(registry_value "$uninstall_key" UninstallString)" ] || fail "$product is installed already"
    # A silent install shows no page: the licence page is read from the script cpack made the installer of.
    script="$(dirname "$installer")/_CPack_Packages/win32/NSIS/project.nsi"
    licence="$(sed -n 's/^ *!insertmacro MUI_PAGE_LICENSE "\(.*\)"$/\1/p' "$script" 2>/dev/null)"
    [ -n "$licence" ] && grep -q 'Apache License' "$licence" || fail "the installer shows no licence page with the Apache licence"
    snapshot "$state/before"
    started="$(date +%s.%N)"
    timeout 120 wine "$installer" /S || fail "the installer ended with $?"
    timeout 60 wineserver -w || true
    seconds="$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')"
    # What the installer recorded: its folder, the uninstaller, the Start-menu folder, the version.
    folder="$(registry_default "HKLM\\Software\\Print Queue Viewer developers\\$product")"
    uninstaller="$(registry_value "$uninstall_key" UninstallString | tr -d '"')"
    menu="$(registry_value "$uninstall_key" StartMenu)"
    [ -n "$folder" ] && [ -n "$uninstaller" ] && [ -n "$menu" ] ||
      fail "no install folder, uninstaller or Start-menu folder recorded ('$folder', '$uninstaller', '$menu')"
    [ "$(registry_value "$uninstall_key" DisplayName)" = "$product" ] || fail "the uninstall entry is not named $product"
    [ "$(registry_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "the uninstall entry is not of version $version"
    [ "$uninstaller" = "$folder\\Uninstall.exe" ] || fail "the uninstaller '$uninstaller' is not in '$folder'"
    # The Start-menu shortcut, resolved by the shell: it leads to the installed program.
    menu_folder="$(winepath -u "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\$menu" 2>/dev/null)"
    [ -f "$menu_folder/$product.lnk" ] || fail "no Start-menu shortcut at '$menu_folder/$product.lnk'"
    [ -f "$menu_folder/Uninstall.lnk" ] || fail "no Start-menu shortcut to the uninstaller"
    timeout 60 wine "$tool" shortcut "$(winepath -w "$menu_folder/$product.lnk")" >"$work/shortcut" 2>&1 ||
      fail "the shortcut does not read: $(head -c 300 "$work/shortcut")"
    # The tool writes "\" as "\\".
    target="$(sed -n 's/^target //p' "$work/shortcut" | sed 's/\\\\/\\/g')"
    [ "$target" = "$folder\\printqueue.exe" ] || fail "the shortcut leads to '$target', not to the installed program"
    # The installed files: the folder to copy, and the uninstaller.
    installed="$(winepath -u "$folder")"
    diff -u <(cd "$copy_folder" && (find . -type f; echo ./Uninstall.exe) | LC_ALL=C sort) <(cd "$installed" && find . -type f | LC_ALL=C sort) >&2 ||
      fail "the installed files differ from the folder to copy and the uninstaller (- expected, + installed)"
    # The version information Windows shows for the program.
    timeout 60 wine "$tool" version "$target" >"$work/version" 2>&1 || fail "no version information: $(head -c 300 "$work/version")"
    for line in "ProductName $product" "ProductVersion $version" "FileVersion $version" "file-version $version.0"; do
      grep -qxF "$line" "$work/version" || fail "the version information lacks '$line': $(head -c 400 "$work/version")"
    done
    grep -q '^LegalCopyright Copyright ' "$work/version" || fail "the version information names no copyright"
    # The installer's own version information: the same product, version and copyright.
    timeout 60 wine "$tool" version "$(winepath -w "$installer")" >"$work/installer-version" 2>&1 ||
      fail "the installer has no version information: $(head -c 300 "$work/installer-version")"
    for line in "ProductName $product" "ProductVersion $version" "FileVersion $version" "file-version $version.0" \
      "$(grep '^LegalCopyright' "$work/version")"; do
      grep -qxF "$line" "$work/installer-version" ||
        fail "the installer's version information lacks '$line': $(head -c 400 "$work/installer-version")"
    done
    # The uninstall entry's install folder, website and size (in KB, of the files installed).
    [ "$(registry_value "$uninstall_key" InstallLocation)" = "$folder" ] ||
      fail "the uninstall entry's InstallLocation is '$(registry_value "$uninstall_key" InstallLocation)', not '$folder'"
    about="$(registry_value "$uninstall_key" URLInfoAbout)"
    [[ "$about" =~ ^https?://[^/]+/ ]] || fail "the uninstall entry's URLInfoAbout is '$about'"
    estimated="$(($(registry_value "$uninstall_key" EstimatedSize)))"
    files_kb="$((($(find "$installed" -type f -printf '%s\n' | paste -sd+)) / 1024))"
    [ "$estimated" -ge $((files_kb * 95 / 100)) ] && [ "$estimated" -le $((files_kb * 105 / 100 + 4)) ] ||
      fail "the uninstall entry's EstimatedSize is $estimated KB, the installed files $files_kb KB"
    printf '%s\n' "$target" >"$state/program"
    printf '%s\n' "$uninstaller" >"$state/uninstaller"
    echo "program-check: installed silently in $seconds s into '$folder': $(find "$installed" -type f | wc -l) files," \
      "shortcut '$menu\\$product.lnk' -> '$target', version $version, $(grep '^LegalCopyright' "$work/version" | cut -d' ' -f2-)," \
      "licence page $(basename "$licence"); the installer's own version information; uninstall entry:" \
      "EstimatedSize $estimated KB, URLInfoAbout $about, InstallLocation '$folder'"
    ;;
  session)
    state="$1" plugins="$2" screenshot="$3"
    [ -s "$state/program" ] || fail "not installed"
    program="$(winepath -u "$(cat "$state/program")")"
    report="$state/probe-session.txt"
    job_less="Büro;3"
    run_program "$program" "$plugins" exit "$job_less" "" "$report" "$screenshot"
    check_leaving exit
    lpstat -e | LC_ALL=C sort >"$work/lpstat-names"
    for st in start printer-clicked local refreshed; do
      diff -u "$work/lpstat-names" <(stage "$st" | sed -n 's/^printer //p' | LC_ALL=C sort) >&2 ||
        fail "stage $st: the window's printers differ from lpstat's"
    done
    expect_line start "title $caption"
    expect_line start "client 542 390"
    expect_line start "frame minimize 0 maximize 0 sizing 0 sysmenu 1"
    expect_line start "caption No printer selected"
    expect_line start "icons small 16x16 big 32x32"
    expect_line printer-clicked "caption Print jobs for $job_less"
    expect_line printer-clicked "jobs 0"
    expect_line remote "printers 0"
    expect_line remote "caption Print jobs for $job_less"
    expect_line refreshed "caption No printer selected"
    echo "program-check: the installed printqueue.exe: caption, 542x390 client area, fixed frame," \
      "the window's icons, $(wc -l <"$work/lpstat-names") printers as lpstat lists them, the printer types, Refresh Lists and a" \
      "job-less printer behave; screenshot $screenshot"
    ;;
  uninstall)
    state="$1"
    [ -s "$state/uninstaller" ] || fail "not installed"
    started="$(date +%s.%N)"
    # The uninstaller runs a copy of itself from the temporary folder and returns at once: the prefix's
    # processes are waited for.
    timeout 120 wine "$(cat "$state/uninstaller")" /S || fail "the uninstaller ended with $?"
    timeout 60 wineserver -w || true
    seconds="$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')"
    # That copy is removed when Windows starts again, as it is on Windows: the prefix is restarted.
    timeout 120 wineboot -r >/dev/null 2>&1 || fail "the prefix did not restart"
    snapshot "$state/after"
    # What may be new, as empty folders in the user's temporary folder: the one that held the uninstaller's
    # copy, and the one Wine's own printer driver makes for its printer descriptions when a program first
    # lists printers (here the program started from the shortcut, when it is the prefix's first).
    grep -vx -e '\./users/[^/]*/Temp/~nsu[0-9A-Za-z]*\.tmp' -e '\./users/[^/]*/Temp/wine_ppds' \
      "$state/after.files" >"$work/after.files" || true
    grep -vx -e '\./users/[^/]*/Temp/wine_ppds' "$state/before.files" >"$work/before.files" || true
    left_in_temp="$(comm -13 "$state/before.files" "$state/after.files" | tr '\n' ' ')"
    diff -u "$work/before.files" "$work/after.files" >&2 || fail "files left or removed by the uninstall (- before, + after)"
    diff -u "$state/before.registry" "$state/after.registry" >&2 || fail "registry entries left or removed (- before, + after)"
    echo "program-check: uninstalled silently in $seconds s: drive_c ($(wc -l <"$state/before.files") entries) and" \
      "the registry ($(wc -l <"$state/before.registry") lines of HKLM\\Software, HKCU\\Software, HKCU\\Environment)" \
      "as before the install; new: ${left_in_temp:-nothing}(empty folders)"
    ;;
  *) fail "no such step" ;;
esac
