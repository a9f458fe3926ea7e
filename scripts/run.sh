#!/usr/bin/env bash
# Sets up, builds and runs the program on this machine's printers (the CUPS server the system uses).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target printqueue
exec "$root/build/app/printqueue"
