# Sourced by the scripts that build packages: the same sources give the same packages, byte for byte, so
# every date the build and CPack write (the resource compiler's file times, the files' times in the
# packages, the Windows files' link times) is the last commit's, or outside a git checkout of this tree (an
# unpacked source tarball) the date of the changelog's last entry. A SOURCE_DATE_EPOCH already set is kept.
# Needs root, the tree's top folder.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
    SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct)"
  else
    SOURCE_DATE_EPOCH="$(dpkg-parsechangelog -l "$root/packaging/changelog" -STimestamp)"
  fi
fi
export SOURCE_DATE_EPOCH
