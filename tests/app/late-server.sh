#!/usr/bin/env bash
# A print server that is down when the program starts and answers 2 s later (as one started by socket
# activation after boot, or restarted): the printer list fills by itself, without Refresh, within 10 s of
# the program's start.
#   late-server.sh CUPS_SERVER_SCRIPT FIRST_PRINTERS DIR
set -euo pipefail
script="$1" driver="$2" dir="$3"
bash "$script" remove "$dir"
trap 'bash "$script" remove "$dir" >/dev/null 2>&1 || true' EXIT
bash "$script" start "$dir"
socket="$(cd "$dir" && pwd -P)/cups.sock"
CUPS_SERVER="$socket" lpadmin -p Late_Printer -E -v file:///dev/null -D "Answers late"
CUPS_SERVER="$socket" lpadmin -p Late_Second -E -v file:///dev/null
bash "$script" stop "$dir"

CUPS_SERVER="$socket" QT_QPA_PLATFORM=offscreen "$driver" 10 >"$dir/driver.out" 2>"$dir/driver.err" </dev/null &
driver_pid=$!
sleep 2
bash "$script" start "$dir"
status=0
wait "$driver_pid" || status=$?
cat "$dir/driver.out"
if [ "$status" != 0 ]; then
  echo "FAIL: the printer list did not fill by itself (status $status)"
  cat "$dir/driver.err"
  exit 1
fi
grep -q ': Late_Printer, Late_Second$' "$dir/driver.out" || { echo "FAIL: not the server's printers"; exit 1; }
echo "PASS"
