#!/usr/bin/env bash
# Redraws the program's icon: builds and runs the generator, packs its six images into printqueue.ico with
# icotool (4- and 8-bit images with transparency masks) and copies the 256-colour images as the hicolor
# PNGs. Run it after changing resources/icon/IconGenerator.cpp and commit what it writes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(mktemp -d)"
trap 'rm -rf "$build"' EXIT

cmake -S "$here/icon" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" >/dev/null
"$build/icon_generator" "$build/images"

images=()
for size in 16 32 48; do
  images+=(-b 4 "$build/images/printqueue-$size-4bit.png" -b 8 "$build/images/printqueue-$size-8bit.png")
done
icotool -c -o "$here/printqueue.ico" "${images[@]}"
for size in 16 32 48; do
  mkdir -p "$here/hicolor/${size}x${size}/apps"
  cp "$build/images/printqueue-$size-8bit.png" "$here/hicolor/${size}x${size}/apps/printqueue.png"
done
icotool -l "$here/printqueue.ico"
