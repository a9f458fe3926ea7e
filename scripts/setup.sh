#!/usr/bin/env bash
# Installs everything the build, the tests, the packages and the demo need (Debian 12, as root or with
# sudo), from one Build-Depends-style line. Safe to run again: nothing is asked of apt when all is there.
set -euo pipefail

build_depends="build-essential, cmake, pkg-config, git,
  libgtest-dev, libgmock-dev, libbenchmark-dev,
  qt6-base-dev, qt6-base-dev-tools,
  libcups2-dev, cups-daemon, cups-client, cups-ipp-utils, cups, cups-filters, ghostscript,
  libqpdf-dev, qpdf, bubblewrap, libseccomp-dev,
  clang,
  xvfb, xauth, icoutils, fonts-dejavu-core, fonts-dejavu-extra,
  python3, iproute2,
  dpkg-dev, lintian, desktop-file-utils, appstream, xdotool"

# shellcheck source=apt-packages.sh
. "$(dirname "$0")/apt-packages.sh"
satisfy_packages "$(echo "$build_depends" | tr -s ' \n' ' ')"
