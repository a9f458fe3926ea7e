#!/usr/bin/env bash
# The program against a private print server with sample printers and held jobs, for newcomers and
# screenshots: sets up, builds the program, starts the server with the standard fixtures (UTF-8 names, held
# jobs of several users in PDF, PostScript, text and image formats, with page counts, a forwarding queue),
# runs build/app/printqueue with CUPS_SERVER pointing at it, and stops the server when the program exits.
# The server runs the stock policy of a Debian machine: run as root (or an administrator) the program shows
# every job's title, user and host; run as another user, only that user's own jobs carry them. The machine's
# own printers are never touched.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" --target printqueue -j "$(nproc)"

# A short path: the server's socket lives in it, and socket paths are limited to about 100 bytes.
server_dir="$(mktemp -d /tmp/printqueue-demo.XXXXXX)"
chmod 0755 "$server_dir"
stop_server() {
  bash "$root/scripts/cups-server.sh" stop "$server_dir" || true
  rm -rf "$server_dir"
}
trap stop_server EXIT

bash "$root/scripts/cups-server.sh" start "$server_dir"
bash "$root/scripts/cups-server.sh" fixtures "$server_dir"
# shellcheck disable=SC1091
. "$server_dir/env"
echo "Private print server: CUPS_SERVER=$CUPS_SERVER (try: lpstat -o, lpstat -e)"
echo "Its jobs belong to several users; the real users pqv-user1 and pqv-user2 own those on Generic_PDF."
"$root/build/app/printqueue"
