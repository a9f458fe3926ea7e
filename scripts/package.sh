#!/usr/bin/env bash
# Builds the program's packages with CPack:
#   bash scripts/package.sh            the Debian package, then the Windows packages when the build has them
#   bash scripts/package.sh --deb      the Debian package only: build-package/printqueue_VERSION-RELEASE_ARCH.deb
#   bash scripts/package.sh --windows  the Windows packages only, in build-windows/package/
# The Debian package is built from a build folder of its own, configured for /usr with Debian's build flags
# (dpkg-buildflags, with every hardening feature); CPack strips what it packs. Prints each package's path.
# PQV_JOBS sets how many compilations run at once (default: one a core).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
what="${1:-all}"
case "$what" in all | --deb | --windows) ;; *)
  echo "usage: $0 [--deb | --windows]" >&2
  exit 2
  ;;
esac
jobs="${PQV_JOBS:-$(nproc)}"
# The package's files and folders get the usual modes.
umask 022

# Every date the packages carry is the last commit's (scripts/source-date.sh).
# shellcheck source=source-date.sh
. "$root/scripts/source-date.sh"

build_deb() {
  bash "$root/scripts/setup.sh"
  local build="$root/build-package"
  export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
  local cppflags cxxflags ldflags
  cppflags="$(cd "$root" && dpkg-buildflags --get CPPFLAGS)"
  cxxflags="$(cd "$root" && dpkg-buildflags --get CXXFLAGS)"
  ldflags="$(cd "$root" && dpkg-buildflags --get LDFLAGS)"
  # Warnings are errors in the tests' builds; here they are shown and counted, as in a distribution's build.
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DPQV_BUILD_TESTS=OFF -DPQV_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
  cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 || {
    tail -n 40 "$build/build.log" >&2
    echo "package: the build failed (see $build/build.log)" >&2
    return 1
  }
  if grep -q 'warning:' "$build/build.log"; then
    grep 'warning:' "$build/build.log" >&2
    echo "package: $(grep -c 'warning:' "$build/build.log") warnings in the build (see $build/build.log)" >&2
  fi
  rm -f "$build"/printqueue_*.deb
  (cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1) || {
    cat "$build/cpack.log" >&2
    return 1
  }
  ls "$build"/printqueue_*.deb
}

build_windows() {
  if [ ! -f "$root/cmake/PackagingWindows.cmake" ]; then
    echo "package: no Windows packaging in this tree (cmake/PackagingWindows.cmake): Windows packages skipped" >&2
    return 0
  fi
  local work="$root/build-windows" qt_prefix
  # shellcheck source=apt-packages.sh
  . "$root/scripts/apt-packages.sh"
  install_missing_packages g++-mingw-w64-i686-posix cmake ninja-build nsis >&2
  qt_prefix="$(bash "$root/scripts/qt-for-windows.sh" | tail -n 1)"
  cmake -S "$root" -B "$work/package" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" \
    -DPQV_WINDOWS_QT="$qt_prefix" -DPQV_MINGW_SHARED_RUNTIME=ON -DCMAKE_AUTORCC_OPTIONS=--no-zstd \
    -DCMAKE_BUILD_TYPE=Release -DPQV_WERROR=ON -DPQV_BUILD_CUPS=OFF -DPQV_BUILD_BENCH=OFF -DPQV_BUILD_TESTS=OFF \
    >/dev/null
  cmake --build "$work/package" -j "$jobs" >/dev/null
  (cd "$work/package" && cpack >/dev/null)
  find "$work/package" -maxdepth 1 -type f \( -name '*.exe' -o -name '*.zip' \) -newer "$work/package/CPackConfig.cmake"
}

case "$what" in
  all) build_deb && build_windows ;;
  --deb) build_deb ;;
  --windows) build_windows ;;
esac
