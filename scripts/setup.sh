#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need (Debian 12, as root or with sudo).
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools
  libcups2-dev cups-daemon cups-client cups-ipp-utils cups cups-filters ghostscript
  libqpdf-dev qpdf
  clang
  xvfb xauth icoutils fonts-dejavu-core fonts-dejavu-extra
  python3
  iproute2
)

# shellcheck source=apt-packages.sh
. "$(dirname "$0")/apt-packages.sh"
install_missing_packages "${packages[@]}"
