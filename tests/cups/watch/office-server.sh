#!/usr/bin/env bash
# The office server of the many-viewers tests: a private server with Debian's stock policy (scripts/cups-server.sh)
# whose client and subscription limits are lowered, so that a few dozen viewers reach them, and whose log
# names every request and the size of its answer, so a test can count what the viewers asked for.
#
#   office-server.sh start DIR FILL    start it afresh under DIR, with the queues the tests list:
#                                      office-100 (100 held jobs) and office-2000 (2,000 held jobs, stopped, so
#                                      a job submitted without a hold stays pending), filled by FILL (office_fill)
#                                      as root it makes the tests' unprivileged user pqv-user1 when absent
#   office-server.sh stop DIR          stop it and remove its state
set -euo pipefail
script="$(dirname "$0")/../../../scripts/cups-server.sh"
command_name="${1:?usage: $0 start DIR FILL | stop DIR}"
dir="${2:?usage: $0 start DIR FILL | stop DIR}"

case "$command_name" in
  start)
    fill="${3:?usage: $0 start DIR FILL}"
    bash "$script" remove "$dir"
    if [ "$(id -u)" -eq 0 ] && ! id -u pqv-user1 >/dev/null 2>&1; then
      useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin pqv-user1
    fi
    PQV_CUPSD_DIRECTIVES=$'MaxClients 20\nMaxSubscriptions 5\nLogLevel debug' bash "$script" start "$dir" --max-jobs 0
    export CUPS_SERVER="$dir/cups.sock"
    for queue in office-100 office-2000; do lpadmin -p "$queue" -E -v file:///dev/null; done
    "$fill" office-100 100
    "$fill" office-2000 2000
    cupsdisable office-2000
    ;;
  stop) bash "$script" remove "$dir" ;;
  *)
    echo "usage: $0 start DIR FILL | stop DIR" >&2
    exit 2
    ;;
esac
