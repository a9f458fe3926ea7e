# Sourced by the set-up scripts: installs the Debian packages named that are not installed yet.
#   install_missing_packages [--foreign-arch ARCH] PACKAGE...
# Safe to run again: nothing is asked of apt-get when everything is there.

install_missing_packages() {
  local foreign_arch=""
  if [ "${1:-}" = "--foreign-arch" ]; then
    foreign_arch="$2"
    shift 2
  fi
  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ "${#missing[@]}" -gt 0 ] || return 0

  export DEBIAN_FRONTEND=noninteractive
  if [ -n "$foreign_arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$foreign_arch"; then
    "${sudo_cmd[@]}" dpkg --add-architecture "$foreign_arch"
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  # --no-install-recommends keeps avahi, cups-browsed and colord off the machine.
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
