#!/usr/bin/env bash
# Runs a test program as one of the fixtures' unprivileged users, so the listings are checked as a user
# who is not among the server's administrators sees them.
#
#   run-as-test-user.sh USER PROGRAM HELPER [ARGUMENTS...]
#
# The program may sit where the user cannot reach it (a build tree under /root), so it runs from a copy in
# a fresh world-readable directory, with a copy of the page-count HELPER beside it, where the layer looks
# for it first. Its environment is only what a listing needs, with the copy's directory
# as its home, and it reads nothing from standard input, so no password prompt can ever wait. Only root can
# switch users: anyone else has already run the listings as themselves, and this test is skipped (77).
set -euo pipefail

[ $# -ge 3 ] || {
  echo "usage: $0 USER PROGRAM HELPER [ARGUMENTS...]" >&2
  exit 2
}
user="$1"
program="$2"
helper="$3"
shift 3

if [ "$(id -u)" -ne 0 ]; then
  echo "run-as-test-user.sh: not root, so the listings ran as $(id -un) only; skipping the run as $user"
  exit 77
fi
id -u "$user" >/dev/null 2>&1 || {
  echo "run-as-test-user.sh: no user $user (the server's fixtures make it)" >&2
  exit 1
}
: "${CUPS_SERVER:?CUPS_SERVER must name the server to list}"
# The user reaches a socket by its own path: the one given may run through a build tree only root can
# search, linked to the server's folder under the temporary folder.
case "$CUPS_SERVER" in
  /*) CUPS_SERVER="$(readlink -f "$CUPS_SERVER")" ;;
esac

copy="$(mktemp -d /tmp/pqv-as-user.XXXXXX)"
trap 'rm -rf "$copy"' EXIT
chmod 0755 "$copy"
cp "$program" "$helper" "$copy/"
chmod 0755 "$copy/$(basename "$program")" "$copy/$(basename "$helper")"

environment=(PATH=/usr/local/bin:/usr/bin:/bin HOME="$copy" LC_ALL=C CUPS_SERVER="$CUPS_SERVER")
# A sanitizer build's settings and the layer's trace switch go along.
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS PRINTQUEUE_DEBUG; do
  if [ -n "${!name:-}" ]; then environment+=("$name=${!name}"); fi
done

as_user() { setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups env -i "${environment[@]}" "$@"; }

case "$CUPS_SERVER" in
  /*)
    as_user test -w "$CUPS_SERVER" || {
      echo "run-as-test-user.sh: $user cannot reach the server's socket $CUPS_SERVER: start the server" \
        "where others can search every folder above it (see scripts/cups-server.sh)" >&2
      exit 1
    }
    ;;
esac

cd "$copy"
as_user "$copy/$(basename "$program")" "$@" </dev/null
