#!/usr/bin/env bash
# Runs every benchmark side by side against one private CUPS server and writes one Markdown table.
#
#   bash scripts/bench.sh            the full run (under 10 minutes): writes bench/RESULTS.md
#   bash scripts/bench.sh --smoke    small sizes and short runs, figures not judged (CI): writes
#                                    build/bench-smoke/RESULTS.md
#
# The server is started with scripts/cups-server.sh in a fresh directory, filled with held jobs and raw
# queues, and stopped again on the way out; the machine's own spooler is never asked. It runs the stock
# policy, as users' servers do, with only the stock limit of 500 jobs lifted for the large queues.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

mode=full
case "${1:-}" in
  "") ;;
  --smoke) mode=smoke ;;
  *)
    echo "usage: $0 [--smoke]" >&2
    exit 2
    ;;
esac

bash "$root/scripts/setup.sh"

# The same build as the tests (RelWithDebInfo: optimised, with symbols for callgrind), so CI builds once.
build="$root/build"
cmake -S "$root" -B "$build" -DPQV_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPQV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

if [ "$mode" = full ]; then
  job_sizes=(10 1000 10000)
  tick_sizes=(1000 10000)
  printer_sizes=(10 1000 8200)
  idle_seconds=60
  table="$root/bench/RESULTS.md"
  out="$build/bench-run"
  repeat=(--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_min_time=0.3)
  module_filter='.'
else
  job_sizes=(10 100)
  tick_sizes=(100)
  printer_sizes=(10)
  idle_seconds=3
  table="$build/bench-smoke/RESULTS.md"
  out="$build/bench-smoke"
  repeat=(--benchmark_repetitions=1 --benchmark_min_time=0.01)
  module_filter='GetJobs/1000$|GetPrinters/64$'
fi
# The idle program keeps a printer of 100 jobs remembered; the window's resident memory is also read at
# the largest queue.
idle_jobs=100
largest_jobs="${job_sizes[-1]}"

rm -rf "$out"
mkdir -p "$out" "$(dirname "$table")"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$out/runtime"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"

# A short path: the server's unix socket lives in it.
server="$(mktemp -d /tmp/pqv-bench.XXXXXX)"
stop_server() { bash "$root/scripts/cups-server.sh" stop "$server" >/dev/null 2>&1 || true; rm -rf "$server"; }
trap stop_server EXIT
start_server() { bash "$root/scripts/cups-server.sh" start "$server" --max-jobs 0; }
start_server
# shellcheck disable=SC1091
. "$server/env"
export CUPS_SERVER
fill="$build/bench/pqv_bench_fill"

gbench() {
  local name="$1"
  shift
  if ! "$@" "${repeat[@]}" --benchmark_report_aggregates_only=true --benchmark_out="$out/$name.json" \
    --benchmark_out_format=json >"$out/$name.txt" 2>&1; then
    cat "$out/$name.txt" >&2
    return 1
  fi
}

# After a burst of changes cupsd writes its state files at once and stops answering for seconds; a
# restart writes them now, and a first listing of every job loads them back before anything is timed.
settle_server() {
  bash "$root/scripts/cups-server.sh" stop "$server"
  start_server
  lpstat -o >/dev/null
}

started=$SECONDS
echo "== filling the server: held jobs"
queues=()
for n in $(printf '%s\n' "${job_sizes[@]}" "$idle_jobs" | sort -nu); do
  queues+=("pqv-jobs-$n")
  "$fill" queues "pqv-jobs-$n"
  "$fill" jobs "pqv-jobs-$n" "$n"
done
settle_server
echo "   $((SECONDS - started)) s"

echo "== the module over the scripted spooler"
gbench module "$build/bench/bench_module" --benchmark_filter="$module_filter"

echo "== GetJobs against bare Get-Jobs and lpstat -o"
job_args=()
for n in "${job_sizes[@]}"; do job_args+=("pqv-jobs-$n:$n"); done
gbench jobs "$build/bench/bench_cups" jobs "${job_args[@]}"

if [ -x "$build/bench/bench_window" ]; then
  echo "== the window: one tick against the listing alone"
  tick_args=()
  for n in "${tick_sizes[@]}"; do tick_args+=("pqv-jobs-$n:$n"); done
  gbench window "$build/bench/bench_window" "${tick_args[@]}"
  echo "== the idle program (${idle_seconds} s) and its resident memory"
  "$build/bench/bench_idle" "pqv-jobs-$idle_jobs:$idle_jobs" "$idle_seconds" "pqv-jobs-$largest_jobs:$largest_jobs" \
    "$server/cupsd.pid" >"$out/idle.json"
  echo "== the program at start, nothing remembered"
  "$build/app/printqueue" >/dev/null 2>&1 &
  program=$!
  sleep 3
  awk '/^VmRSS/ { printf "{\"rss_start_mb\": %.2f}\n", $2 / 1024 }' "/proc/$program/status" >"$out/start.json"
  kill "$program"
  wait "$program" 2>/dev/null || true
fi

# GetPrinters lists every queue of the server, so the server grows from one size to the next.
have=${#queues[@]}
for n in "${printer_sizes[@]}"; do
  echo "== GetPrinters at $n queues against bare CUPS-Get-Printers and lpstat -e"
  if [ "$n" -gt "$have" ]; then
    "$fill" printers pqv-queue "$have" $((n - have))
    settle_server
  fi
  have=$n
  gbench "printers-$n" "$build/bench/bench_cups" printers "$n"
done

python3 "$root/bench/make_table.py" "$out" "bash scripts/bench.sh${1:+ $1}" >"$table"
echo "== $table written after $((SECONDS - started)) s"
cat "$table"
