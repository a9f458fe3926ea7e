#!/usr/bin/env bash
# One office print server, many viewers: a private cupsd with Debian's stock policy and default limits (only
# the stock limit of 500 jobs lifted), one queue of 2,000 held jobs of 17 users, and 1, 10, 50, 120 and 200
# module-only viewers, then 20 real windows under a virtual display. bench_many_viewers measures each row.
#
#   bash bench/many-viewers.sh BUILD LABEL          the full table (about 10 minutes); writes the figures to
#                                                   bench/many-viewers-LABEL.json and the table into
#                                                   bench/RESULTS.md (with the other label's figures beside)
#   bash bench/many-viewers.sh BUILD --smoke OUT    2 viewers of 50 jobs, short spans (CI); writes OUT
#
# The server is restarted before every row, so no row inherits another's subscriptions or state files.
# Every process started here ends by its PID (the viewers by bench_many_viewers, cupsd by cups-server.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: $0 BUILD LABEL | BUILD --smoke OUT}"
label="${2:?usage: $0 BUILD LABEL | BUILD --smoke OUT}"

if [ "$label" = --smoke ]; then
  out="${3:?usage: $0 BUILD --smoke OUT}"
  jobs=50
  rows=("module 2")
  idle_seconds=2
else
  out="$root/bench/many-viewers-$label.json"
  jobs=2000
  rows=("module 1" "module 10" "module 50" "module 120" "module 200" "window 20")
  idle_seconds=20
fi

server="$(mktemp -d /tmp/pqv-office.XXXXXX)"
chmod 0755 "$server"
stop_server() {
  bash "$root/scripts/cups-server.sh" stop "$server" >/dev/null 2>&1 || true
  rm -rf "$server"
}
trap stop_server EXIT
start_server() { bash "$root/scripts/cups-server.sh" start "$server" --max-jobs 0; }

start_server
export CUPS_SERVER="$server/cups.sock"
printer=pqv-office
"$build/bench/pqv_bench_fill" queues "$printer"
"$build/bench/pqv_bench_fill" jobs "$printer" "$jobs"

# `lp` is timed as one of the test users where the tests made them, else as the user running this.
lp_user=""
if [ "$(id -u)" -eq 0 ] && id -u pqv-user1 >/dev/null 2>&1; then lp_user=pqv-user1; fi

results="$(mktemp /tmp/pqv-office-rows.XXXXXX)"
for row in "${rows[@]}"; do
  read -r kind viewers <<<"$row"
  bash "$root/scripts/cups-server.sh" stop "$server"
  start_server
  lpstat -o >/dev/null # the jobs loaded back before anything is measured
  echo "== $viewers $kind viewers of $jobs jobs"
  if [ "$kind" = window ]; then
    if [ ! -x "$build/bench/bench_window_viewer" ]; then
      echo "   no window viewer in this build: row left out"
      continue
    fi
    runtime="$(mktemp -d /tmp/pqv-office-xdg.XXXXXX)"
    chmod 0700 "$runtime"
    figures="$(env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" xvfb-run -a -s "-screen 0 1280x1024x24" \
      "$build/bench/bench_many_viewers" window "$printer" "$jobs" "$viewers" "$server/cupsd.pid" "$idle_seconds" \
      "$lp_user")" || figures=""
    rm -rf "$runtime"
  else
    figures="$("$build/bench/bench_many_viewers" module "$printer" "$jobs" "$viewers" "$server/cupsd.pid" \
      "$idle_seconds" "$lp_user")" || figures=""
  fi
  if [ -z "$figures" ]; then
    echo "   the row failed" >&2
    [ "$label" != --smoke ] || exit 1
    continue
  fi
  echo "   $figures"
  printf '{"kind": "%s", %s\n' "$kind" "${figures#\{}" >>"$results"
done
mkdir -p "$(dirname "$out")"
python3 -c 'import json,sys; print(json.dumps([json.loads(l) for l in open(sys.argv[1])], indent=1))' "$results" >"$out"
rm -f "$results"

if [ "$label" != --smoke ]; then
  python3 "$root/bench/many_viewers_table.py" "$root/bench" "$root/bench/RESULTS.md"
fi
