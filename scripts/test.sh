#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer. Tests start their own private CUPS server and never touch the machine's own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

bash "$root/scripts/setup.sh"

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 0700 "$XDG_RUNTIME_DIR"

build_and_test() {
  local dir="$1"
  shift
  cmake -S "$root" -B "$dir" -DPQV_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

echo "== build and test"
build_and_test "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== build and test with address and undefined-behaviour sanitizers"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  build_and_test "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DPQV_SANITIZE=ON -DPQV_BUILD_BENCH=OFF

# The spooler layer runs threads of its own (the queues' watches, the printer directory, the page counter):
# its tests once more under ThreadSanitizer, without the window, which needs no second look there.
echo "== build and test the spooler layer with the thread sanitizer"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan-suppressions.txt" \
  build_and_test "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DPQV_SANITIZE_THREAD=ON -DPQV_BUILD_UI=OFF \
  -DPQV_BUILD_BENCH=OFF
