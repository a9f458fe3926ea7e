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
#   scripts/cups-server.sh remove DIR        stop that server if it runs and remove DIR with all its state
#   scripts/cups-server.sh fixtures DIR      add the standard sample printers and held jobs (cups-fixtures.sh)
#
# As root, cupsd runs its helpers as lp, and the fixtures' users submit and list their own jobs: all of them
# must reach the server's folder, so every folder above it must be searchable by others. When a DIR that
# does not exist yet would lie below one that is not (a build tree under /root), the server keeps its state
# in a fresh folder under the temporary folder and DIR is made a link to it; an existing DIR below such a
# folder is refused. No permission is changed outside the folders made here. As another user, cupsd runs
# its helpers as that user, and that user's own group is the server's administrators.
#
# PQV_CUPSD_DIRECTIVES, when set, holds extra cupsd.conf lines (one directive a line, e.g. "MaxClients 20"):
# each replaces the stock line of that name, for a test of a server with other limits or a fuller log. Unset,
# the configuration is exactly the one described above.
set -euo pipefail

die() {
  echo "cups-server.sh: $*" >&2
  exit 1
}

usage() { die "usage: $0 start DIR [PORT] [--max-jobs N] [--open] | stop DIR | remove DIR | fixtures DIR"; }

[ $# -ge 2 ] || usage
command_name="$1"
dir="$2"

# The absolute path of DIR as given, through any links in it.
given_path() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }

# The first folder, from PATH up to /, that others cannot search; nothing when they can search them all.
unsearchable_folder() {
  local path="$1" mode
  while :; do
    mode="$(stat -c %A "$path")"
    case "${mode:9:1}" in
      x | t) ;;
      *)
        echo "$path"
        return
        ;;
    esac
    [ "$path" != / ] || return 0
    path="$(dirname "$path")"
  done
}

# Where the server of DIR keeps its state (a path without links), made when DIR does not exist yet; see
# the top of this file.
server_folder() {
  local given="$1" parent fresh folder blocked
  if [ "$(id -u)" -ne 0 ]; then
    mkdir -p "$given"
    (cd "$given" && pwd -P)
    return
  fi
  if [ ! -e "$given" ] && [ ! -L "$given" ]; then
    mkdir -p "$(dirname "$given")"
    parent="$(cd "$(dirname "$given")" && pwd -P)"
    if [ -z "$(unsearchable_folder "$parent")" ]; then
      mkdir -m 0755 "$given"
    else
      fresh="$(mktemp -d "${TMPDIR:-/tmp}/pqv-cups.XXXXXX")"
      chmod 0755 "$fresh"
      blocked="$(unsearchable_folder "$fresh")"
      if [ -n "$blocked" ]; then
        rmdir "$fresh"
        die "others cannot search $blocked, above the temporary folder: set TMPDIR to one they can (such as /tmp)"
      fi
      # remove deletes only a folder that names the link made to it.
      given_path "$given" >"$fresh/linked-from"
      ln -s "$fresh" "$given"
    fi
  fi
  folder="$(cd "$given" && pwd -P)"
  blocked="$(unsearchable_folder "$folder")"
  [ -z "$blocked" ] || die "others cannot search $blocked, so cupsd's helpers (user lp) and the test users \
cannot reach $given: give a DIR that does not exist yet (the server then keeps its state under the temporary \
folder), or one whose folders others can search"
  echo "$folder"
}

stock_conf=/usr/share/cups/cupsd.conf.default
stock_files_conf=/usr/share/cups/cups-files.conf.default

# The stock cupsd.conf with only what makes the server private changed: it listens on DIR/cups.sock (and
# 127.0.0.1:PORT when asked) instead of localhost:631 and the system socket, does not browse or advertise,
# and has no web interface. --max-jobs replaces the stock MaxJobs. Its policies stay as they are.
write_stock_config() {
  local root="$1" port="$2" max_jobs="$3"
  [ -r "$stock_conf" ] || die "$stock_conf is missing (package cups-daemon)"
  awk -v socket="$root/cups.sock" -v port="$port" -v max_jobs="$max_jobs" -v extra="${PQV_CUPSD_DIRECTIVES:-}" '
    BEGIN {
      count = split(extra, lines, "\n")
      for (i = 1; i <= count; i++) { split(lines[i], words, " "); if (words[1] != "") replaced[words[1]] = 1 }
    }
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
    { name = $1; if (name in replaced) next }
    { print }
    END {
      if (!listened) { print "Listen " socket; if (port != "") print "Listen 127.0.0.1:" port }
      if (!browsing) print "Browsing No"
      if (!protocols) print "BrowseLocalProtocols none"
      if (!web) print "WebInterface No"
      if (!jobs && max_jobs != "") print "MaxJobs " max_jobs
      for (i = 1; i <= count; i++) if (lines[i] != "") print lines[i]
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
  root="$(server_folder "$dir")"
  [ ! -s "$root/cupsd.pid" ] || ! kill -0 "$(cat "$root/cupsd.pid")" 2>/dev/null ||
    die "a server already runs for $root (PID $(cat "$root/cupsd.pid"))"
  # A unix socket path is limited to 107 bytes; clients may reach it through DIR or directly.
  local path
  for path in "$root" "$(given_path "$dir")"; do
    [ "${#path}" -lt 96 ] || die "$path is too long for a unix socket path"
  done
  rm -f "$root/cups.sock" "$root/cupsd.pid" "$root/env"
  write_config "$root" "$port" "$max_jobs" "$policy"

  # start-stop-daemon starts it in the background and records its PID in the folder; stop ends that PID.
  start-stop-daemon --start --background --make-pidfile --pidfile "$root/cupsd.pid" \
    --output "$root/log/cupsd.out" --exec "$(command -v cupsd)" \
    -- -f -c "$root/etc/cupsd.conf" -s "$root/etc/cups-files.conf"
  local pid
  pid="$(cat "$root/cupsd.pid")"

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
  root="$(cd "$dir" && pwd -P)"
  [ -s "$root/cupsd.pid" ] || die "no recorded server PID in $root"
  pid="$(cat "$root/cupsd.pid")"
  # Only the cupsd we started for this directory: the PID it recorded, still running that configuration.
  if kill -0 "$pid" 2>/dev/null && grep -qa "$root/etc/cupsd.conf" "/proc/$pid/cmdline" 2>/dev/null; then
    start-stop-daemon --stop --quiet --pidfile "$root/cupsd.pid" --exec "$(command -v cupsd)" \
      --retry TERM/10/KILL/2 || true
  fi
  rm -f "$root/cupsd.pid" "$root/env"
  # The second server that the fixtures' forwarding queue points to.
  if [ -s "$root/upstream/cupsd.pid" ]; then
    dir="$root/upstream"
    stop
  fi
}

# Stops the server if it runs and removes DIR; when DIR is the link start made, also the folder it links to.
remove() {
  local given target
  [ -e "$dir" ] || [ -L "$dir" ] || return 0
  given="$(given_path "$dir")"
  if [ -s "$given/cupsd.pid" ]; then stop; fi
  if [ -L "$given" ]; then
    target="$(readlink "$given")"
    if [ "$(cat "$target/linked-from" 2>/dev/null)" = "$given" ]; then rm -rf "$target"; fi
    rm -f "$given"
  else
    rm -rf "$given"
  fi
}

fixtures() {
  local root
  root="$(cd "$dir" && pwd -P)"
  [ -s "$root/env" ] || die "no running server in $root (start it first)"
  bash "$(dirname "$0")/cups-fixtures.sh" "$root"
}

case "$command_name" in
  start)
    shift 2
    start "$@"
    ;;
  stop) stop ;;
  remove) remove ;;
  fixtures) fixtures ;;
  *) usage ;;
esac
