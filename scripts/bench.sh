#!/usr/bin/env bash
# Runs every benchmark side by side against one private CUPS server and writes one Markdown table.
#
#   bash scripts/bench.sh            the full run (about 10 minutes): writes bench/RESULTS.md
#   bash scripts/bench.sh --smoke    small sizes and short runs, figures not judged (CI): writes
#                                    build/bench-smoke/RESULTS.md, and runs a short many-viewers row
#   bash scripts/bench.sh --many-viewers [LABEL]
#                                    only the many-viewers table (bench/many-viewers.sh, about 20 minutes;
#                                    the viewers run as unprivileged users pqv-viewer1..5, made when absent,
#                                    and as root in one row): its figures into bench/many-viewers-LABEL.json
#                                    (LABEL before or after, default after), the table into bench/RESULTS.md
#
# Two servers are started with scripts/cups-server.sh in fresh directories, filled with held jobs and raw
# queues, and stopped again on the way out; the machine's own spooler is never asked. The main one runs the
# stock policy, as users' servers do, with only the stock limit of 500 jobs lifted for the large queues; the
# second runs the open policy (no per-job privacy check) for the rows that compare the two.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

mode=full
case "${1:-}" in
  "") ;;
  --smoke) mode=smoke ;;
  --many-viewers)
    mode=many-viewers
    viewers_label="${2:-after}"
    ;;
  *)
    echo "usage: $0 [--smoke | --many-viewers [before|after]]" >&2
    exit 2
    ;;
esac

bash "$root/scripts/setup.sh"

# The same build as the tests (RelWithDebInfo: optimised, with symbols for callgrind), so CI builds once.
build="$root/build"
cmake -S "$root" -B "$build" -DPQV_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPQV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

if [ "$mode" = many-viewers ]; then
  exec bash "$root/bench/many-viewers.sh" "$build" "$viewers_label"
fi

# The largest queue is listed on both servers and its calls on the stock one take seconds (a Get-Jobs of
# 10,000 jobs about 5 s of the server's time), so its runs are repeated fewer times.
if [ "$mode" = full ]; then
  job_sizes=(10 1000 10000)
  tick_sizes=(1000 10000)
  open_sizes=(10000)
  printer_sizes=(10 1000 8200)
  guard_jobs=2000
  guard_limit=900
  idle_seconds=60
  alone_seconds=20
  table="$root/bench/RESULTS.md"
  out="$build/bench-run"
  repeat=(--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_min_time=0.3)
  repeat_slow=(--benchmark_repetitions=3 --benchmark_enable_random_interleaving=true --benchmark_min_time=0.3)
  module_filter='.'
  count_jobs=1000
  click_samples=5
  big_sizes=(100000 200000 1000000)
  big_ticks=6
else
  job_sizes=(10 100)
  tick_sizes=(100)
  open_sizes=(100)
  printer_sizes=(10)
  guard_jobs=100
  guard_limit=20
  idle_seconds=3
  alone_seconds=2
  table="$build/bench-smoke/RESULTS.md"
  out="$build/bench-smoke"
  repeat=(--benchmark_repetitions=1 --benchmark_min_time=0.01)
  repeat_slow=("${repeat[@]}")
  module_filter='GetJobs/1000$|GetPrinters/64$'
  count_jobs=20
  click_samples=1
  big_sizes=(2000)
  big_ticks=2
fi
# The idle program keeps a printer of 100 jobs remembered, and one of guard_jobs for the server's side; the
# window's first listing and resident memory are read at the largest queue.
idle_jobs=100
largest_jobs="${job_sizes[-1]}"

rm -rf "$out"
mkdir -p "$out" "$(dirname "$table")"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$out/runtime"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"

# Short paths: the servers' unix sockets live in them.
server="$(mktemp -d /tmp/pqv-bench.XXXXXX)"
open_server="$(mktemp -d /tmp/pqv-open.XXXXXX)"
chmod 0755 "$server" "$open_server"
stop_server() { bash "$root/scripts/cups-server.sh" stop "$1" >/dev/null 2>&1 || true; }
stop_servers() {
  stop_server "$server"
  stop_server "$open_server"
  rm -rf "$server" "$open_server"
}
trap stop_servers EXIT
start_server() {
  if [ "$1" = "$open_server" ]; then
    bash "$root/scripts/cups-server.sh" start "$1" --open
  else
    bash "$root/scripts/cups-server.sh" start "$1" --max-jobs 0
  fi
}
start_server "$server"
start_server "$open_server"
# shellcheck disable=SC1091
. "$server/env"
export CUPS_SERVER
stock_socket="$CUPS_SERVER"
open_socket="$open_server/cups.sock"
fill="$build/bench/pqv_bench_fill"

gbench() {
  local name="$1" repeats="$2"
  shift 2
  local -n flags="$repeats"
  if ! "$@" "${flags[@]}" --benchmark_report_aggregates_only=true --benchmark_out="$out/$name.json" \
    --benchmark_out_format=json >"$out/$name.txt" 2>&1; then
    cat "$out/$name.txt" >&2
    return 1
  fi
}

# After a burst of changes cupsd writes its state files at once and stops answering for seconds; a
# restart writes them now, and a first listing of every job loads them back before anything is timed.
settle_server() {
  bash "$root/scripts/cups-server.sh" stop "$1"
  start_server "$1"
  CUPS_SERVER="$1/cups.sock" lpstat -o >/dev/null
}

# Arguments PRINTER:COUNT for these sizes.
queue_args() {
  local n
  for n in "$@"; do printf 'pqv-jobs-%s:%s\n' "$n" "$n"; done
}

started=$SECONDS
echo "== filling the servers: held jobs"
queues=()
for n in $(printf '%s\n' "${job_sizes[@]}" "$idle_jobs" "$guard_jobs" | sort -nu); do
  queues+=("pqv-jobs-$n")
  "$fill" queues "pqv-jobs-$n"
  "$fill" jobs "pqv-jobs-$n" "$n"
done
for n in "${open_sizes[@]}"; do
  CUPS_SERVER="$open_socket" "$fill" queues "pqv-jobs-$n"
  CUPS_SERVER="$open_socket" "$fill" jobs "pqv-jobs-$n" "$n"
done
settle_server "$server"
settle_server "$open_server"
echo "   $((SECONDS - started)) s"

echo "== the module over the scripted spooler"
gbench module repeat "$build/bench/bench_module" --benchmark_filter="$module_filter"

echo "== the first GetJobs of each queue"
mapfile -t job_args < <(queue_args "${job_sizes[@]}")
"$build/bench/bench_cups" first "${job_args[@]}" >"$out/first.json"

echo "== GetJobs against bare Get-Jobs and lpstat -o"
gbench jobs-small repeat "$build/bench/bench_cups" jobs "${job_args[@]:0:${#job_args[@]}-1}"
gbench jobs-large repeat_slow "$build/bench/bench_cups" jobs "${job_args[-1]}"

if [ -x "$build/bench/bench_window" ]; then
  echo "== the window: one tick against the listing alone, the raw transfer and a whole Get-Jobs"
  mapfile -t tick_args < <(queue_args "${tick_sizes[@]}")
  for arg in "${tick_args[@]}"; do
    tick_repeat=repeat
    [ "$arg" != "${tick_args[-1]}" ] || tick_repeat=repeat_slow
    gbench "window-stock-${arg##*:}" "$tick_repeat" "$build/bench/bench_window" "$arg"
  done
  mapfile -t open_args < <(queue_args "${open_sizes[@]}")
  CUPS_SERVER="$open_socket" gbench window-open repeat "$build/bench/bench_window" "${open_args[@]}"

  echo "== the window: a click in a fresh program until every line shows, against the raw transfer"
  mapfile -t click_sizes < <(printf '%s\n' "$idle_jobs" "$largest_jobs" | sort -nu)
  mapfile -t click_args < <(queue_args "${click_sizes[@]}")
  "$build/bench/bench_window" --click "$click_samples" "${click_args[@]}" >"$out/click-stock-root.json"
  CUPS_SERVER="$open_socket" "$build/bench/bench_window" --click "$click_samples" "${open_args[@]}" \
    >"$out/click-open-root.json"
  # Again as an unprivileged user, who sees the stock server's other users' jobs without their details.
  click_user=pqv-user1
  if [ "$(id -u)" = 0 ] && id "$click_user" >/dev/null 2>&1; then
    user_runtime="$out/runtime-$click_user"
    mkdir -m 0700 "$user_runtime"
    chown "$click_user" "$user_runtime"
    as_click_user() {
      setpriv --reuid="$click_user" --regid="$(id -g "$click_user")" --init-groups env -i PATH="$PATH" HOME=/tmp \
        QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$user_runtime" CUPS_SERVER="$1" "${@:2}"
    }
    as_click_user "$stock_socket" "$build/bench/bench_window" --click "$click_samples" "${click_args[@]}" \
      >"$out/click-stock-user.json" || echo "   (not run as $click_user: the build is not reachable)"
    as_click_user "$open_socket" "$build/bench/bench_window" --click "$click_samples" "${open_args[@]}" \
      >"$out/click-open-user.json" || true
  fi

  # The changes made between ticks left cupsd state files to write; that is no part of what a viewer costs it.
  settle_server "$server"
  echo "== the stock server alone (${alone_seconds} s)"
  cupsd_pid="$(cat "$server/cupsd.pid")"
  cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
  before=$(cpu_ticks "$cupsd_pid")
  sleep "$alone_seconds"
  after=$(cpu_ticks "$cupsd_pid")
  awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" -v s="$alone_seconds" \
    'BEGIN { printf "{\"cupsd_alone_percent\": %.3f, \"seconds\": %d}\n", 100 * ticks / hz / s, s }' >"$out/alone.json"

  echo "== the idle program: the server over one check of $guard_jobs jobs, ${idle_seconds} s idle, the first listing of $largest_jobs"
  "$build/bench/bench_idle" "pqv-jobs-$guard_jobs:$guard_jobs" "pqv-jobs-$idle_jobs:$idle_jobs" "$idle_seconds" \
    "pqv-jobs-$largest_jobs:$largest_jobs" "$server/cupsd.pid" "$guard_limit" >"$out/idle.json"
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
    settle_server "$server"
  fi
  have=$n
  gbench "printers-$n" repeat "$build/bench/bench_cups" printers "$n"
done

# The window on very large queues of a scripted server (no CUPS server, no other load): its longest freeze
# and the user's input delay over unchanged ticks and over ticks that refill the list, and its memory.
if [ -x "$build/bench/bench_big_queue" ]; then
  for n in "${big_sizes[@]}"; do
    echo "== the window on $n jobs: freezes, input delay, memory"
    "$build/bench/bench_big_queue" "$n" "$big_ticks" >"$out/big-$n.json"
  done
  echo "== the window: Refresh on ${big_sizes[0]} printers; a job titled with 10,000 combining marks"
  "$build/bench/bench_big_queue" --printers "${big_sizes[0]}" "$big_ticks" >"$out/big-printers-${big_sizes[0]}.json"
  "$build/bench/bench_big_queue" --name-marks 10000 1000 "$big_ticks" >"$out/big-marks-10000.json"
fi

if [ "$mode" = smoke ]; then
  echo "== many viewers (smoke)"
  bash "$root/bench/many-viewers.sh" "$build" --smoke "$out/many-viewers.json"
fi

# Last, since its two queues would count among the printers above.
echo "== page counts: $count_jobs uncounted jobs of mixed formats, side by side, one at a time, xargs -P of the helper"
bash "$root/scripts/bench-count.sh" "$build" "$out" "$count_jobs"

python3 "$root/bench/make_table.py" "$out" "bash scripts/bench.sh${1:+ $1}" >"$table"
# The many-viewers table is made by its own run (--many-viewers); keep it in the full table.
if [ "$mode" = full ] && [ -e "$root/bench/many-viewers-before.json" ]; then
  python3 "$root/bench/many_viewers_table.py" "$root/bench" "$table"
fi
echo "== $table written after $((SECONDS - started)) s"
cat "$table"
