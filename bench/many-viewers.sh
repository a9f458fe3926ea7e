#!/usr/bin/env bash
# One office print server, many viewers: a private cupsd with Debian's stock policy and default limits (only
# the stock limit of 500 jobs lifted), one queue of 2,000 held jobs of 17 users, and rows of 50, 120 and 200
# module-only viewers run as unprivileged users (pqv-viewer1 to pqv-viewer5 in turn, made when absent, as an
# office's people run theirs), then 200 run as root to compare. bench_many_viewers measures each row; `lp`,
# the new job and its cancel are pqv-viewer1's. Run as another user than root, every viewer runs as that user.
#
#   bash bench/many-viewers.sh BUILD LABEL          the full table (about 20 minutes); writes the figures to
#                                                   bench/many-viewers-LABEL.json and the table into
#                                                   bench/RESULTS.md (with the other label's figures beside)
#   bash bench/many-viewers.sh BUILD --smoke OUT    2 user viewers of 50 jobs, short spans (CI); writes OUT
#   bash bench/many-viewers.sh BUILD --row KIND N OUT
#                                                   one row of the table (KIND user or root, N viewers): its
#                                                   figures into OUT
#   bash bench/many-viewers.sh BUILD --diagnose N OUT
#                                                   one row of N user viewers of 2,000 jobs on a server that
#                                                   logs every request (LogLevel debug, times in microseconds),
#                                                   3 of the viewers tracing (PRINTQUEUE_DEBUG=1: the first,
#                                                   the middle and the last to start), and the
#                                                   viewers left running a minute after the restart: the row's
#                                                   figures, cupsd's error_log and the traces into folder OUT
#
# The server is restarted before every row, so no row inherits another's subscriptions or state files, and
# once within each row (stopped by its PID and started again), to time `lp` while every viewer lists afresh.
# Every process started here ends by its PID (the viewers by bench_many_viewers, cupsd by cups-server.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usage="usage: $0 BUILD LABEL | BUILD --smoke OUT | BUILD --row KIND N OUT | BUILD --diagnose N OUT"

# bench_many_viewers restarts the server of its row through this.
if [ "${1:-}" = --restart-server ]; then
  dir="${2:?$usage}"
  bash "$root/scripts/cups-server.sh" stop "$dir"
  exec bash "$root/scripts/cups-server.sh" start "$dir" --max-jobs 0
fi

build="${1:?$usage}"
label="${2:?$usage}"
jobs=2000
idle_seconds=20
settle_seconds=20 # the idle span starts this long after the last viewer's first listing
spacing_ms=50     # between two viewers' starts
trace=()
case "$label" in
  --smoke)
    out="${3:?$usage}"
    jobs=50
    rows=("user 2")
    idle_seconds=2
    settle_seconds=1
    spacing_ms=0
    ;;
  --row)
    rows=("${3:?$usage} ${4:?$usage}")
    out="${5:?$usage}"
    ;;
  --diagnose)
    viewers="${3:?$usage}"
    out="${4:?$usage}"
    mkdir -p "$out"
    out="$(cd "$out" && pwd)"
    rows=("user $viewers")
    trace=(--trace 3 "$out" --linger 60) # and a minute of what follows the restart
    export PQV_CUPSD_DIRECTIVES=$'LogLevel debug\nLogTimeFormat usecs'
    ;;
  *)
    out="$root/bench/many-viewers-$label.json"
    rows=("user 50" "user 120" "user 200" "root 200")
    ;;
esac

# The office's people: five unprivileged users, as the tests make theirs. Only root can make them and run
# viewers as them; anyone else runs every viewer, and lp, as themselves.
viewer_users=()
lp_user=()
if [ "$(id -u)" -eq 0 ]; then
  for n in 1 2 3 4 5; do
    user="pqv-viewer$n"
    id -u "$user" >/dev/null 2>&1 ||
      useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
    viewer_users+=("$user")
  done
  lp_user=(--user pqv-viewer1)
fi

server="$(mktemp -d /tmp/pqv-office.XXXXXX)"
chmod 0755 "$server"
# The viewer where its users reach it (the build tree may lie under a folder only root can search), with the
# page counter beside it, where the layer looks first.
mkdir "$server/viewer"
cp "$build/tests/cups/watch/listing_viewer" "$server/viewer/"
if [ -e "$build/tests/cups/watch/printqueue-pagecount" ]; then cp "$build/tests/cups/watch/printqueue-pagecount" "$server/viewer/"; fi
chmod -R a+rX "$server/viewer"
stop_server() {
  if [ "$label" = --diagnose ] && [ -e "$server/log/error_log" ]; then cp "$server/log/error_log" "$out/"; fi
  bash "$root/scripts/cups-server.sh" stop "$server" >/dev/null 2>&1 || true
  rm -rf "$server"
}
trap stop_server EXIT
start_server() { bash "$root/scripts/cups-server.sh" start "$server" --max-jobs 0; }

start_server
export CUPS_SERVER="$server/cups.sock"
printer=pqv-office
desk=pqv-office-desk # where lp prints: its held jobs stay out of the viewers' listings
"$build/bench/pqv_bench_fill" queues "$printer" "$desk"
"$build/bench/pqv_bench_fill" jobs "$printer" "$jobs"

results="$(mktemp /tmp/pqv-office-rows.XXXXXX)"
for row in "${rows[@]}"; do
  read -r kind viewers <<<"$row"
  bash "$root/scripts/cups-server.sh" stop "$server"
  if [ "$label" = --diagnose ]; then rm -f "$server/log/error_log"; fi
  start_server
  lpstat -o >/dev/null # the jobs loaded back before anything is measured
  as=()
  if [ "$kind" = user ] && [ ${#viewer_users[@]} -gt 0 ]; then as=(--viewers-as "$(IFS=,; echo "${viewer_users[*]}")"); fi
  echo "== $viewers $kind viewers of $jobs jobs"
  figures="$("$build/bench/bench_many_viewers" module "$printer" "$jobs" "$viewers" "$server/cupsd.pid" \
    "$idle_seconds" --viewer "$server/viewer/listing_viewer" "${as[@]}" "${lp_user[@]}" --lp-printer "$desk" --restart "$0" "$server" --settle "$settle_seconds" \
    --spacing "$spacing_ms" "${trace[@]}")" || figures=""
  if [ -z "$figures" ]; then
    echo "   the row failed" >&2
    [ "$label" != --smoke ] || exit 1
    continue
  fi
  echo "   $figures"
  printf '{"kind": "%s", %s\n' "$kind" "${figures#\{}" >>"$results"
done
if [ "$label" = --diagnose ]; then
  cp "$results" "$out/row.json"
  rm -f "$results"
  exit 0
fi
mkdir -p "$(dirname "$out")"
python3 -c 'import json,sys; print(json.dumps([json.loads(l) for l in open(sys.argv[1])], indent=1))' "$results" >"$out"
rm -f "$results"

if [ "$label" != --smoke ] && [ "$label" != --row ]; then
  python3 "$root/bench/many_viewers_table.py" "$root/bench" "$root/bench/RESULTS.md"
fi
