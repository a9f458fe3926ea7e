#!/usr/bin/env bash
# Builds Qt for 32-bit Windows (Core, Gui, Widgets, Test and the Windows platform and style plugins) with
# the mingw-w64 cross compiler, from Debian's own qt6-base source package: the same Qt version as the Linux
# build, whose moc, rcc and uic serve as the host tools. Shared libraries, so that the program ships the Qt
# DLLs beside it, as Windows Qt programs are deployed, and a user can replace them (Qt's LGPL).
#
# The result is installed into a cache folder outside the checkout, named after the Qt version and the
# options below; a later run finds it there and builds nothing. Prints the install folder on its last line.
#   bash scripts/qt-for-windows.sh        (Debian 12, as root or with sudo; PQV_CACHE moves the cache)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

fail() {
  echo "qt-for-windows: FAIL: $*" >&2
  exit 1
}
log() { echo "qt-for-windows: $*" >&2; }

# shellcheck source=apt-packages.sh
. "$root/scripts/apt-packages.sh"
install_missing_packages g++-mingw-w64-i686-posix qt6-base-dev qt6-base-dev-tools cmake ninja-build xz-utils >&2

# The host tools must be the very version that is built.
qt_version="$(dpkg-query -W -f='${Version}' qt6-base-dev)"
[ -n "$qt_version" ] || fail "qt6-base-dev is not installed"
upstream="${qt_version%%+*}"
upstream="${upstream%%-*}"

# Everything that changes the built Qt goes into the cache key: change a line here and a new Qt is built.
qt_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF
  -DQT_BUILD_BENCHMARKS=OFF
  -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
  # Widgets and QtTest need none of these modules.
  -DFEATURE_network=OFF
  -DFEATURE_sql=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF
  -DFEATURE_xml=OFF
  -DFEATURE_vulkan=OFF
  # The source package leaves out the tablet library this needs (src/3rdparty/wintab).
  -DFEATURE_tabletevent=OFF
  # Qt's own copies, not the machine's: the DLLs then need nothing beside them but the compiler's runtime.
  -DFEATURE_system_zlib=OFF
  -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_png=OFF
  -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_freetype=OFF
  -DFEATURE_zstd=OFF
)
key="$(printf '%s\n' "$qt_version" "${qt_options[@]}" "$(cat "$root/cmake/i686-w64-mingw32.cmake")" |
  sha256sum | cut -c1-12)"
home="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
cache="${PQV_CACHE:-${XDG_CACHE_HOME:-$home/.cache}/printqueue}"
prefix="$cache/qt-$upstream-i686-w64-mingw32-shared-$key"

if [ -f "$prefix/.complete" ]; then
  log "reusing $prefix"
  echo "$prefix"
  exit 0
fi

work="$cache/qt-build-$key"
rm -rf "$work" "$prefix"
mkdir -p "$work/apt/lists/partial" "$work/apt/parts" "$work/apt/cache/archives/partial" "$work/source"
t_start="$(date +%s)"

# --- the source package, through a sources list of this script's own --------------------------------------
# apt is pointed at a private sources list, lists folder and cache, so the machine's apt set-up is left as
# it was. The deb-src entry is the archive and suite that the installed qt6-base-dev came from.
origin="$(apt-cache policy qt6-base-dev | awk -v v="$qt_version" '
  $1 == "***" || $1 == v { found = 1; next }
  found && $2 ~ /^https?:/ { print $2, $3; exit }')"
read -r archive suite_part <<<"$origin" || true
[ -n "${archive:-}" ] && [ -n "${suite_part:-}" ] || fail "cannot tell which archive qt6-base-dev $qt_version came from"
suite="${suite_part%%/*}"
component="${suite_part#*/}"
printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s %s\n' \
  "$archive" "$suite" "$component" >"$work/apt/sources.list"
apt_private=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=$work/apt/parts"
  -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache" -o "APT::Sandbox::User=root")
apt-get "${apt_private[@]}" update -qq >&2 || fail "apt-get could not read the source index of $archive $suite"
(cd "$work/source" && apt-get "${apt_private[@]}" source --download-only -qq "qt6-base=$qt_version" >&2) ||
  fail "apt-get could not download the source of qt6-base $qt_version"
tarball="$(find "$work/source" -maxdepth 1 -name 'qt6-base_*.orig.tar.*' | head -n 1)"
[ -n "$tarball" ] || fail "the source package has no upstream tarball"
tar -xf "$tarball" -C "$work/source"
src="$(find "$work/source" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
[ -f "$src/CMakeLists.txt" ] || fail "no Qt source tree in $tarball"
t_fetched="$(date +%s)"
log "source of qt6-base $qt_version fetched in $((t_fetched - t_start)) s"

# --- configure, build, install ------------------------------------------------------------------------------
# The compiler's own runtime DLLs stay shared (Qt's DLLs and the program use one copy of them).
cmake -S "$src" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" -DPQV_MINGW_SHARED_RUNTIME=ON \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  "${qt_options[@]}" >"$work/configure.log" 2>&1 || fail "Qt's configure failed (see $work/configure.log)"
t_configured="$(date +%s)"
log "configured in $((t_configured - t_fetched)) s; building on $(nproc) cores (log: $work/build.log)"
cmake --build "$work/build" --parallel "$(nproc)" >"$work/build.log" 2>&1 ||
  fail "Qt's build failed (see $work/build.log)"
cmake --install "$work/build" >"$work/install.log" 2>&1 || fail "Qt's install failed (see $work/install.log)"
# The compiler's runtime DLLs that Qt's DLLs load, beside them: the bin folder is then complete.
for runtime in libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll; do
  dll="$(i686-w64-mingw32-g++-posix -print-file-name="$runtime")"
  [ -f "$dll" ] || fail "the compiler has no $runtime"
  cp "$dll" "$prefix/bin/"
done
t_built="$(date +%s)"
printf 'qt6-base %s\n' "$qt_version" >"$prefix/.complete"
log "built and installed in $((t_built - t_configured)) s ($(du -sh "$prefix" | cut -f1)); total $((t_built - t_start)) s"
# The build tree is large and of no further use; the install is what is kept.
rm -rf "$work"
echo "$prefix"
