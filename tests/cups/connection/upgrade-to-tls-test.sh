#!/usr/bin/env bash
# An office print server that requires encryption, reached over TCP: inside a network namespace of the
# test's own, a private stock-policy server listens on a non-loopback address (loopback counts as local and
# is never forced) with "Encryption Required". The layer must upgrade to TLS on the server's 426 and list
# the queue as lpstat does; the document it cannot fetch there (401: peer credentials exist only on the
# local socket) is one refusal, never a lost server.
#
#   upgrade-to-tls-test.sh CUPS_SERVER_SCRIPT TRACE_LISTING
# Exit 77 (skipped) where no network namespace can be made.
set -euo pipefail
server_script="$1"
listing="$2"

if [ "${PQV_INSIDE_NAMESPACE:-}" != 1 ]; then
  if ! unshare --net true 2>/dev/null; then
    echo "skipped: a network namespace cannot be made here"
    exit 77
  fi
  exec env PQV_INSIDE_NAMESPACE=1 unshare --net bash "$0" "$@"
fi

address=10.213.7.1
port=46392
work="$(mktemp -d "${TMPDIR:-/tmp}/pqv-tls-upgrade.XXXXXX")"
pid=""
finish() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  bash "$server_script" remove "$work/srv" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap finish EXIT

ip link set lo up
ip addr add "$address/32" dev lo

# The stock configuration as the private server writes it, then listening on the namespace's address and
# requiring encryption for every request.
bash "$server_script" start "$work/srv" "$port" >/dev/null
bash "$server_script" stop "$work/srv"
root="$(cd "$work/srv" && pwd -P)"
sed -i "s/^Listen 127\.0\.0\.1:$port/Listen $address:$port/" "$root/etc/cupsd.conf"
sed -i "s|^<Location />|<Location />\n  Encryption Required\n  Allow all|" "$root/etc/cupsd.conf"
cupsd -f -c "$root/etc/cupsd.conf" -s "$root/etc/cups-files.conf" >"$root/log/cupsd.out" 2>&1 &
pid=$!
for _ in $(seq 100); do
  LC_ALL=C CUPS_SERVER="$root/cups.sock" lpstat -r 2>/dev/null | grep -q "scheduler is running" && break
  sleep 0.05
done
CUPS_SERVER="$root/cups.sock" lpadmin -p Encrypted_Office -E -v file:///dev/null
echo "a letter" >"$work/letter.txt"
CUPS_SERVER="$root/cups.sock" lp -d Encrypted_Office -H hold "$work/letter.txt" >/dev/null

# The client's own configuration folder and home: nothing of the machine's is read or written.
mkdir -p "$work/client" "$work/home"
touch "$work/client/client.conf"
client=(env HOME="$work/home" CUPS_SERVERROOT="$work/client" CUPS_SERVER="$address:$port")
expected="$("${client[@]}" lpstat -o | awk '{print $1}' | sed 's/.*-//')"
set +e
listed="$("${client[@]}" PRINTQUEUE_DEBUG=1 timeout 60 "$listing" Encrypted_Office 10 2>"$work/trace")"
status=$?
set -e

fail() {
  echo "FAILED: $*"
  cat "$work/trace"
  exit 1
}
[ "$status" = 0 ] || fail "the listing exited with $status"
[ "$(echo "$listed" | cut -f1)" = "$expected" ] || fail "listed jobs '$listed', lpstat -o shows '$expected'"
grep -q "Get-Printer-Attributes printer=Encrypted_Office: successful-ok (HTTP 200, upgraded to TLS as the server requires)" \
  "$work/trace" || fail "no upgrade to TLS"
grep -q "CUPS-Get-Document printer=Encrypted_Office job=$expected document=1: refused by the server (HTTP 401" \
  "$work/trace" || fail "the document was not one refusal"
[ "$(grep -c "CUPS-Get-Document" "$work/trace")" = 1 ] || fail "the refused document was asked for again"
! grep -q "backing off\|server lost\|no answer" "$work/trace" || fail "a refusal was taken for a lost server"
echo "upgraded to TLS, listed as lpstat -o lists, the document refused once"
