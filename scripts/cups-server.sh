#!/usr/bin/env bash
# A private CUPS server for tests and the demo: its own state under DIR, a unix socket only (no TCP port
# unless asked), an open policy, no browsing and no web interface. It never touches the machine's own spooler.
#
#   scripts/cups-server.sh start DIR [PORT]  start cupsd with state under DIR, wait until it answers, write
#                                            DIR/env (export CUPS_SERVER=...); with PORT it also listens on
#                                            127.0.0.1:PORT (for a queue of another server that forwards here)
#   scripts/cups-server.sh stop DIR          stop that server by the PID it recorded and wait for it to exit
#   scripts/cups-server.sh fixtures DIR      add the standard sample printers and held jobs (see below)
#
# cupsd runs as root and drops to lp for its helpers, so every parent of DIR must be searchable by others.
set -euo pipefail

die() {
  echo "cups-server.sh: $*" >&2
  exit 1
}

usage() { die "usage: $0 start DIR [PORT] | stop DIR | fixtures DIR"; }

[ $# -ge 2 ] || usage
command_name="$1"
dir="$2"

absolute_dir() {
  mkdir -p "$1"
  (cd "$1" && pwd)
}

# cupsd's helpers run as lp; they must be able to reach the state directories.
open_parents() {
  local path="$1"
  while [ "$path" != "/" ]; do
    chmod o+x "$path" 2>/dev/null || true
    path="$(dirname "$path")"
  done
}

write_config() {
  local root="$1" port="$2"
  mkdir -p "$root/etc/ppd" "$root/etc/ssl" "$root/state" "$root/cache" "$root/spool/tmp" "$root/log"
  {
    echo "LogLevel warn"
    echo "Listen $root/cups.sock"
    if [ -n "$port" ]; then echo "Listen 127.0.0.1:$port"; fi
    echo "Browsing Off"
    echo "BrowseLocalProtocols none"
    echo "WebInterface No"
    echo "DefaultAuthType None"
    echo "MaxJobs 0"
    echo "MaxJobsPerPrinter 0"
    echo "MaxJobsPerUser 0"
    echo "PreserveJobHistory No"
    echo "<Location />"
    echo "  Order allow,deny"
    echo "  Allow all"
    echo "</Location>"
    echo "<Policy default>"
    echo "  JobPrivateAccess all"
    echo "  JobPrivateValues none"
    echo "  SubscriptionPrivateAccess all"
    echo "  SubscriptionPrivateValues none"
    echo "  <Limit All>"
    echo "    Order allow,deny"
    echo "    Allow all"
    echo "  </Limit>"
    echo "</Policy>"
  } >"$root/etc/cupsd.conf"
  # cupsd refuses to run its helpers as root; as another user it can only run them as that user.
  local user=lp group=lp
  if [ "$(id -u)" -ne 0 ]; then
    user="$(id -un)"
    group="$(id -gn)"
  fi
  {
    echo "User $user"
    echo "Group $group"
    echo "SystemGroup root"
    echo "FileDevice Yes"
    echo "ServerRoot $root/etc"
    echo "StateDir $root/state"
    echo "CacheDir $root/cache"
    echo "RequestRoot $root/spool"
    echo "TempDir $root/spool/tmp"
    echo "AccessLog $root/log/access_log"
    echo "ErrorLog $root/log/error_log"
    echo "PageLog $root/log/page_log"
    echo "Printcap $root/state/printcap"
    echo "ServerBin /usr/lib/cups"
    echo "DataDir /usr/share/cups"
  } >"$root/etc/cups-files.conf"
}

# lpstat -r exits 0 whether or not a scheduler answers: only its text tells.
answers() {
  LC_ALL=C CUPS_SERVER="$1/cups.sock" lpstat -r 2>/dev/null | grep -q "scheduler is running"
}

start() {
  local root port="${1:-}"
  root="$(absolute_dir "$dir")"
  open_parents "$root"
  [ ! -s "$root/cupsd.pid" ] || ! kill -0 "$(cat "$root/cupsd.pid")" 2>/dev/null ||
    die "a server already runs for $root (PID $(cat "$root/cupsd.pid"))"
  # A unix socket path is limited to 107 bytes.
  [ "${#root}" -lt 96 ] || die "$root is too long for a unix socket path"
  rm -f "$root/cups.sock" "$root/cupsd.pid" "$root/env"
  write_config "$root" "$port"

  cupsd -f -c "$root/etc/cupsd.conf" -s "$root/etc/cups-files.conf" >"$root/log/cupsd.out" 2>&1 &
  local pid=$!
  echo "$pid" >"$root/cupsd.pid"

  local tries=0
  until answers "$root"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      cat "$root/log/cupsd.out" "$root/log/error_log" >&2 2>/dev/null || true
      rm -f "$root/cupsd.pid"
      die "cupsd for $root exited before it answered"
    fi
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then
      kill "$pid" 2>/dev/null || true
      cat "$root/log/cupsd.out" "$root/log/error_log" >&2 2>/dev/null || true
      die "cupsd for $root did not answer within 10 s"
    fi
    sleep 0.05
  done
  printf 'export CUPS_SERVER=%q\n' "$root/cups.sock" >"$root/env"
}

stop() {
  local root pid
  [ -d "$dir" ] || die "no server directory $dir"
  root="$(cd "$dir" && pwd)"
  [ -s "$root/cupsd.pid" ] || die "no recorded server PID in $root"
  pid="$(cat "$root/cupsd.pid")"
  # Only the cupsd we started for this directory: check the PID still names it.
  if kill -0 "$pid" 2>/dev/null && grep -qa "$root/etc/cupsd.conf" "/proc/$pid/cmdline" 2>/dev/null; then
    kill -TERM "$pid"
    local tries=0
    while kill -0 "$pid" 2>/dev/null; do
      tries=$((tries + 1))
      if [ "$tries" -gt 200 ]; then
        kill -KILL "$pid" 2>/dev/null || true
        break
      fi
      sleep 0.05
    done
  fi
  rm -f "$root/cupsd.pid" "$root/env"
  # The second server that the fixtures' forwarding queue points to.
  if [ -s "$root/upstream/cupsd.pid" ]; then
    dir="$root/upstream"
    stop
  fi
}

fixtures() {
  local root
  root="$(cd "$dir" && pwd)"
  [ -s "$root/env" ] || die "no running server in $root (start it first)"
  bash "$(dirname "$0")/cups-fixtures.sh" "$root"
}

case "$command_name" in
  start) start "${3:-}" ;;
  stop) stop ;;
  fixtures) fixtures ;;
  *) usage ;;
esac
