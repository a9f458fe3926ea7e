#!/usr/bin/env bash
# A private CUPS server for tests and the demo: its own state under DIR, a unix socket only (no TCP port
# unless asked), no browsing and no web interface. Its policy is the one every Debian machine runs: the
# configuration is the installed stock cupsd.conf and cups-files.conf, with only the listening addresses,
# browsing, the web interface and the paths changed. It never touches the machine's own spooler.
#
#   scripts/cups-server.sh start DIR [PORT] [--max-jobs N] [--open]
#                                            start cupsd with state under DIR, wait until it answers, write
#                                            DIR/env (export CUPS_SERVER=...); with PORT it also listens on
#                                            127.0.0.1:PORT (for a queue of another server that forwards here);
#                                            --max-jobs raises the stock limit of 500 jobs (the benchmarks);
#                                            --open writes an open policy instead (every job value public, no
#                                            authentication), for a test that shows what the stock one withholds
#   scripts/cups-server.sh stop DIR          stop that server by the PID it recorded and wait for it to exit
#   scripts/cups-server.sh fixtures DIR      add the standard sample printers and held jobs (cups-fixtures.sh)
#
# As root, cupsd drops to lp for its helpers, so every parent of DIR must be searchable by others. As another
# user it runs its helpers as that user, and that user's own group is the server's administrators.
set -euo pipefail

die() {
  echo "cups-server.sh: $*" >&2
  exit 1
}

usage() { die "usage: $0 start DIR [PORT] [--max-jobs N] [--open] | stop DIR | fixtures DIR"; }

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

stock_conf=/usr/share/cups/cupsd.conf.default
stock_files_conf=/usr/share/cups/cups-files.conf.default

# The stock cupsd.conf with only what makes the server private changed: it listens on DIR/cups.sock (and
# 127.0.0.1:PORT when asked) instead of localhost:631 and the system socket, does not browse or advertise,
# and has no web interface. --max-jobs replaces the stock MaxJobs. Its policies stay as they are.
write_stock_config() {
  local root="$1" port="$2" max_jobs="$3"
  [ -r "$stock_conf" ] || die "$stock_conf is missing (package cups-daemon)"
  awk -v socket="$root/cups.sock" -v port="$port" -v max_jobs="$max_jobs" '
    /^[[:space:]]*(Listen|Port)[[:space:]]/ {
      if (!listened) {
        print "Listen " socket
        if (port != "") print "Listen 127.0.0.1:" port
        listened = 1
      }
      next
    }
    /^[[:space:]]*Browsing[[:space:]]/ { print "Browsing No"; browsing = 1; next }
    /^[[:space:]]*BrowseLocalProtocols[[:space:]]/ { print "BrowseLocalProtocols none"; protocols = 1; next }
    /^[[:space:]]*WebInterface[[:space:]]/ { print "WebInterface No"; web = 1; next }
    /^[[:space:]]*MaxJobs[[:space:]]/ && max_jobs != "" { print "MaxJobs " max_jobs; jobs = 1; next }
    { print }
    END {
      if (!listened) { print "Listen " socket; if (port != "") print "Listen 127.0.0.1:" port }
      if (!browsing) print "Browsing No"
      if (!protocols) print "BrowseLocalProtocols none"
      if (!web) print "WebInterface No"
      if (!jobs && max_jobs != "") print "MaxJobs " max_jobs
    }' "$stock_conf" >"$root/etc/cupsd.conf"
}

# The open policy the tests once ran everywhere: every job value public, nothing authenticated. Only a test
# that shows what the stock policy withholds starts a server with it.
write_open_config() {
  local root="$1" port="$2"
  {
    echo "LogLevel warn"
    echo "Listen $root/cups.sock"
    if [ -n "$port" ]; then echo "Listen 127.0.0.1:$port"; fi
    echo "Browsing No"
    echo "BrowseLocalProtocols none"
    echo "WebInterface No"
    echo "DefaultAuthType None"
    echo "MaxJobs 0"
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
}

# The stock cups-files.conf (SystemGroup, PeerCred, log group, ...) with the paths moved under DIR. The
# sample queues print to file:///dev/null, which the stock file refuses (FileDevice).
write_files_config() {
  local root="$1"
  [ -r "$stock_files_conf" ] || die "$stock_files_conf is missing (package cups-daemon)"
  # cupsd refuses to run its helpers as root; as another user it can only run them as that user. Its
  # administrators (SystemGroup) must then be a group of that user, or lpadmin cannot add queues, and cupsd
  # wants Group to be another group than those.
  local user=lp group=lp system_group=""
  if [ "$(id -u)" -ne 0 ]; then
    user="$(id -un)"
    system_group="$(id -gn)"
    group="$(id -Gn | tr ' ' '\n' | grep -vxF "$system_group" | head -n1 || true)"
    [ -n "$group" ] || group=nogroup
  fi
  {
    grep -Ev '^[[:space:]]*(User|Group|ServerRoot|StateDir|CacheDir|RequestRoot|TempDir|AccessLog|ErrorLog|PageLog|Printcap|ServerBin|DataDir|FileDevice)[[:space:]]' \
      "$stock_files_conf" |
      if [ -n "$system_group" ]; then sed -E "s/^([[:space:]]*SystemGroup[[:space:]]).*/\1$system_group/"; else cat; fi
    echo "User $user"
    echo "Group $group"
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

write_config() {
  local root="$1" port="$2" max_jobs="$3" policy="$4"
  mkdir -p "$root/etc/ppd" "$root/etc/ssl" "$root/state" "$root/cache" "$root/spool/tmp" "$root/log"
  if [ "$policy" = open ]; then
    write_open_config "$root" "$port"
  else
    write_stock_config "$root" "$port" "$max_jobs"
  fi
  write_files_config "$root"
}

# lpstat -r exits 0 whether or not a scheduler answers: only its text tells.
answers() {
  LC_ALL=C CUPS_SERVER="$1/cups.sock" lpstat -r 2>/dev/null | grep -q "scheduler is running"
}

start() {
  local root port="" max_jobs="" policy=stock
  while [ $# -gt 0 ]; do
    case "$1" in
      --open) policy=open ;;
      --max-jobs)
        [ $# -ge 2 ] || usage
        max_jobs="$2"
        shift
        ;;
      --max-jobs=*) max_jobs="${1#--max-jobs=}" ;;
      [0-9]*) port="$1" ;;
      *) usage ;;
    esac
    shift
  done
  root="$(absolute_dir "$dir")"
  open_parents "$root"
  [ ! -s "$root/cupsd.pid" ] || ! kill -0 "$(cat "$root/cupsd.pid")" 2>/dev/null ||
    die "a server already runs for $root (PID $(cat "$root/cupsd.pid"))"
  # A unix socket path is limited to 107 bytes.
  [ "${#root}" -lt 96 ] || die "$root is too long for a unix socket path"
  rm -f "$root/cups.sock" "$root/cupsd.pid" "$root/env"
  write_config "$root" "$port" "$max_jobs" "$policy"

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
  start)
    shift 2
    start "$@"
    ;;
  stop) stop ;;
  fixtures) fixtures ;;
  *) usage ;;
esac
