#!/usr/bin/env bash
# Installs everything the build, the tests, the packages and the demo need (Debian 12, as root or with
# sudo), from one Build-Depends-style line. Safe to run again: nothing is asked of apt when all is there.
set -euo pipefail

build_depends="build-essential, cmake, pkg-config, git,
  libgtest-dev, libgmock-dev, libbenchmark-dev,
  qt6-base-dev, qt6-base-dev-tools,
  libcups2-dev, cups-daemon, cups-client, cups-ipp-utils, cups, cups-filters, ghostscript,
  libqpdf-dev, qpdf, bubblewrap, libseccomp-dev, libkrb5-dev,
  clang,
  xvfb, xauth, icoutils, fonts-dejavu-core, fonts-dejavu-extra,
  python3, iproute2, gdb,
  dpkg-dev, lintian, desktop-file-utils, appstream, xdotool, libxcb1-dev"

# shellcheck source=apt-packages.sh
. "$(dirname "$0")/apt-packages.sh"
satisfy_packages "$(echo "$build_depends" | tr -s ' \n' ' ')"

# The network tests' parts: scripts/network-fixture.sh runs its own D-Bus and avahi-daemon inside a
# network namespace, with nss-mdns resolving .local names there, and a Kerberos KDC with a realm of its
# own (krb5-kdc; kadmin.local from krb5-admin-server makes its principals and keytabs; kinit and klist
# from krb5-user), and cups-browsed, which the fixture runs beside the viewer's server. Installing them
# must start no service on this machine (its own spooler and network stay as they are): where no
# policy-rc.d is in place, one that refuses every start is put there for the install and removed after it.
network_packages=(avahi-daemon dbus libnss-mdns iproute2 util-linux krb5-kdc krb5-admin-server krb5-user
  cups-browsed)
as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
network_missing=false
for package in "${network_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || network_missing=true
done
if [ "$network_missing" = true ] && [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\n# left by scripts/setup.sh while it installs packages\nexit 101\n' |
    "${as_root[@]}" tee /usr/sbin/policy-rc.d >/dev/null
  "${as_root[@]}" chmod 0755 /usr/sbin/policy-rc.d
  trap '"${as_root[@]}" rm -f /usr/sbin/policy-rc.d' EXIT
fi
install_missing_packages "${network_packages[@]}"
