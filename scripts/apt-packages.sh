# shellcheck shell=bash
# Sourced by the set-up scripts: installs Debian packages with apt-get satisfy.
#   satisfy_packages [--foreign-arch ARCH] 'RELATION, RELATION, ...'   (a Build-Depends-style line)
#   install_missing_packages [--foreign-arch ARCH] PACKAGE...          (the same, for a list of names)
# Safe to run again: when everything is there, apt-get only checks (no update, no download, no prompt).

satisfy_packages() {
  local foreign_arch=""
  if [ "${1:-}" = "--foreign-arch" ]; then
    foreign_arch="$2"
    shift 2
  fi
  local relations="$1"
  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive

  # apt knows what is installed without package lists: a dry run that would install nothing means done.
  if { [ -z "$foreign_arch" ] || dpkg --print-foreign-architectures | grep -qx "$foreign_arch"; } &&
    LC_ALL=C apt-get satisfy -s -q "$relations" 2>/dev/null | grep -q '^0 upgraded, 0 newly installed'; then
    return 0
  fi
  if [ -n "$foreign_arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$foreign_arch"; then
    "${sudo_cmd[@]}" dpkg --add-architecture "$foreign_arch"
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  # --no-install-recommends keeps avahi, cups-browsed and colord off the machine.
  "${sudo_cmd[@]}" apt-get satisfy -y -qq --no-install-recommends "$relations"
}

install_missing_packages() {
  local arch_option=()
  if [ "${1:-}" = "--foreign-arch" ]; then
    arch_option=(--foreign-arch "$2")
    shift 2
  fi
  local IFS=,
  satisfy_packages "${arch_option[@]}" "$*"
}
