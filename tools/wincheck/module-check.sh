#!/usr/bin/env bash
# The listing module against the system's own spooler under Wine, one check per call, run by CTest
# (label "windows") inside the set-up of scripts/windows-check.sh: its Wine prefix, and CUPS_SERVER, the
# private server whose printers Wine's spooler lists.
#   module-check.sh CHECK WINCHECK_EXE
#     few-printers   the names listed equal lpstat's, and the answer fits into the first buffer
#     add-printers   (set-up) printers added and removed, so that the answer no longer fits
#     many-printers  the names listed equal lpstat's, read at the second attempt
#     remote         Wine's remote enumeration fails: nothing is appended
#     jobs           job listings of every printer and of a missing one append nothing
#     handles        500 job listings leave no printer open
# Tools' output is read line by line: Wine without its 32-bit part runs a 32-bit program silently and
# exits 0, so an exit code alone proves nothing.
set -euo pipefail
check="$1"
tool="$2"
fail() {
  echo "module-check $check: FAIL: $*" >&2
  exit 1
}
[ -n "${WINEPREFIX:-}" ] && [ -n "${CUPS_SERVER:-}" ] || fail "run by scripts/windows-check.sh (no Wine prefix or CUPS server)"
work="$(mktemp -d "${TMPDIR:-/tmp}/pqv-module-check.XXXXXX")"
trap 'rm -rf "$work"' EXIT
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
add_printer() { lpadmin -p "$1" -E -v file:///dev/null || fail "lpadmin could not add printer '$1'"; }

# Lists local printers through the module and compares the names with lpstat's, as sorted lists, so that
# a name listed twice or missing shows. Sets the spooler's own size of its answer.
check_printers() {
  local needs count
  run_tool printers local
  needs="$(value_of needs)"
  count="$(value_of printers)"
  [ "$(tail -n 1 "$output")" = "printers $count" ] || fail "the count line is not last"
  sed -n 's/^printer //p' "$output" | LC_ALL=C sort >"$work/wine-names"
  [ "$(wc -l <"$work/wine-names")" -eq "$count" ] || fail "$count printers counted, other number listed"
  lpstat -e | LC_ALL=C sort >"$work/lpstat-names"
  [ -s "$work/lpstat-names" ] || fail "lpstat lists no printers"
  diff -u "$work/lpstat-names" "$work/wine-names" >&2 || fail "the names differ from lpstat's (- lpstat, + Windows build)"
  echo "module-check: $count printer names agree with lpstat (spooler answer $needs bytes)"
  printer_answer_bytes="$needs"
}

case "$check" in
  few-printers)
    check_printers
    [ "$printer_answer_bytes" -le 3076 ] || fail "a few printers should fit into the first buffer"
    ;;
  add-printers)
    lpadmin -x "Zeta-2" || fail "lpadmin could not remove Zeta-2"
    long_tail="$(printf 'x%.0s' $(seq 1 110))"
    for i in $(seq -w 1 25); do add_printer "Queue_${i}_$long_tail"; done
    ;;
  many-printers)
    check_printers
    [ "$printer_answer_bytes" -gt 3076 ] || fail "the long listing should not fit into the first buffer"
    ;;
  remote)
    run_tool printers remote
    [ "$(cat "$output")" = "$(printf 'needs 0\nprinters 0')" ] || fail "$(head -c 300 "$output")"
    echo "module-check: remote printers: the failed enumeration appended nothing"
    ;;
  jobs)
    mapfile -t all_printers < <(lpstat -e)
    [ "${#all_printers[@]}" -gt 0 ] || fail "lpstat lists no printers"
    for name in "${all_printers[@]}" "No_Such_Printer"; do
      run_tool jobs "$name"
      [ "$(cat "$output")" = "jobs 0 yields 0" ] || fail "jobs of '$name': $(head -c 300 "$output")"
    done
    echo "module-check: job listings of ${#all_printers[@]} printers and of a missing one appended nothing"
    ;;
  handles)
    # A fresh open gets the same handle before and after 500 listings, and another one while a printer is
    # left open, which shows that the probe would see a printer that a listing left open.
    run_tool handles "Office_Laser" 500
    read -r before after < <(sed -n 's/^probe before \([^ ]*\) after \([^ ]*\) listings 500$/\1 \2/p' "$output") || true
    with_one_open="$(value_of "probe with-one-open")"
    [ -n "${before:-}" ] || fail "$(head -c 300 "$output")"
    [ "$before" != "0x0" ] || fail "the printer did not open, so the probe saw nothing"
    [ "$after" = "$before" ] || fail "500 listings left printers open (probe $before, then $after)"
    [ "$with_one_open" != "$before" ] || fail "the probe did not see a printer left open"
    [ "$(value_of jobs)" = "0" ] || fail "the listings appended jobs"
    echo "module-check: 500 job listings left no printer open" \
      "(probe $before before and after, $with_one_open with one left open)"
    ;;
  *) fail "no such check" ;;
esac
