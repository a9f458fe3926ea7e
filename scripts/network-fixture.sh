#!/usr/bin/env bash
# A small network of real print parts that stays on this machine, for the remote-printer tests: a network
# namespace of its own with a veth pair, a private /run holding its own system D-Bus and an avahi-daemon
# limited to the veth interface, an IPP Everywhere printer (ippeveprinter) advertising itself over DNS-SD,
# a second CUPS server sharing a queue over DNS-SD, an office server that requires encryption on the veth
# address, an office server that authenticates by Kerberos (a KDC with a realm of its own, the server known
# by the name office.pqv.test on the veth address), the viewer's own private server, and cups-browsed beside
# it making its queue for the shared queue (named after the printer's DNS-SD name, its default). The viewer's
# server also has queues that forward to a second IPP Everywhere printer by that printer's DNS-SD URI and to a
# third by its address; the shared queue holds lp jobs of two users. Every server keeps Debian's stock policy (cups-server.sh);
# only what sharing, encryption or Kerberos needs is added. Nothing outside the namespace is touched: the
# machine's own cupsd, avahi and D-Bus are never reached (the namespace's /run hides their sockets), and the
# namespace has a krb5.conf and a hosts file of its own bound over /etc's (its KDC listens on the
# namespace's own loopback; the ticket caches stay in the network's folder).
#
#   scripts/network-fixture.sh start DIR       make the namespace and start everything; writes DIR/env
#   scripts/network-fixture.sh exec DIR CMD... run CMD inside the namespace (exit 77 when start was refused)
#   scripts/network-fixture.sh stop DIR        stop what start started, by PID, and remove DIR
#
# Creating a namespace needs root (unshare); where it is refused, start says so, exits 0 and records the
# reason, and every exec prints it and exits 77, which CTest reports as skipped.
set -euo pipefail

die() {
  echo "network-fixture.sh: $*" >&2
  exit 1
}
usage() { die "usage: $0 start DIR | exec DIR COMMAND... | stop DIR"; }

[ $# -ge 2 ] || usage
command_name="$1"
dir="$2"
shift 2
here="$(cd "$(dirname "$0")" && pwd)"

# Names inside the namespace: the namespace is private, but the names stay unique per run anyway so two
# runs never meet in a log or a listing.
veth_address=10.77.0.1
printer_port=8631
share_port=8632
office_port=8633
kerberos_port=8634
forwarded_port=8635
address_port=8636
# The Kerberos office: its name (resolved by the namespace's own hosts file; libcups offers Kerberos only
# to a server named with a dot, never to an address or a bare name), its realm, and the users who get a
# principal and a keytab to take a ticket with (kinit -k -t).
kerberos_host=office.pqv.test
kerberos_alias=print.pqv.test  # the same server by a name the realm has no principal for
realm=PQV.TEST
kerberos_users=(root pqv-user1)

refuse() {
  echo "network-fixture.sh: skipping the network tests: $*"
  mkdir -p "$dir"
  echo "$*" >"$dir/refused"
  exit 0
}

# Runs a command inside the namespace.
inside() { nsenter --net="$root/ns/net" --mount="$root/ns/mnt" "$@"; }

# Starts a daemon inside the namespace in the background and records its PID (nsenter execs the command,
# so the PID is the daemon's).
daemon() {
  local name="$1"
  shift
  nsenter --net="$root/ns/net" --mount="$root/ns/mnt" "$@" >"$root/log/$name.out" 2>&1 </dev/null &
  echo "$! $name" >>"$root/pids"
}

wait_for() {
  local what="$1" tries=0
  shift
  until "$@" >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || die "$what did not come up within 20 s (logs in $root/log)"
    sleep 0.1
  done
}

write_dbus_config() {
  cat >"$root/etc/dbus.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
}

write_avahi_config() {
  cat >"$root/etc/avahi-daemon.conf" <<EOF
[server]
host-name=$host_name
use-ipv4=yes
use-ipv6=no
allow-interfaces=$veth_a
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
EOF
}

# The realm's configuration: the namespace's krb5.conf (clients, cupsd and the KDC read it as /etc/krb5.conf
# there) and the KDC's own. Host names are taken as given, never looked up in DNS; each user's ticket cache
# is a file in the network's folder.
write_kerberos_config() {
  local k="$root/kerberos"
  cat >"$k/krb5.conf" <<EOF
[libdefaults]
  default_realm = $realm
  dns_lookup_kdc = false
  dns_lookup_realm = false
  dns_canonicalize_hostname = false
  rdns = false
  default_ccache_name = FILE:$k/ccache/krb5cc_%{uid}
[realms]
  $realm = {
    kdc = 127.0.0.1:88
  }
[domain_realm]
  $kerberos_host = $realm
EOF
  cat >"$k/kdc.conf" <<EOF
[kdcdefaults]
  kdc_ports = 88
  kdc_tcp_ports = 88
[realms]
  $realm = {
    database_name = $k/principal
    key_stash_file = $k/stash
    acl_file = $k/kadm5.acl
    max_life = 10h
    max_renewable_life = 0
  }
[logging]
  kdc = FILE:$root/log/krb5kdc.log
  admin_server = FILE:$root/log/kadmin.log
  default = FILE:$root/log/krb5.log
EOF
  : >"$k/kadm5.acl"
}

# The office server that authenticates by Kerberos: a KDC with its realm, principals with keytabs for the
# server (libcups asks for host/NAME, browsers for HTTP/NAME) and for the test users, a stock-policy server
# on the veth address known by that name, with a queue of held lp jobs (no page totals) of root, pqv-user1
# and pqv-user2 of 2, 3 and 4 pages (PQV_NET_KERBEROS_JOBS in the env file: ID:USER:PAGES,...), made before
# the server switches to DefaultAuthType Negotiate (after which it takes no administration on its local
# socket without a ticket).
start_kerberos_office() {
  local k="$root/kerberos"
  local -a kdc_env=(KRB5_KDC_PROFILE="$k/kdc.conf")
  inside env "${kdc_env[@]}" kdb5_util create -s -r "$realm" -P "$(head -c 24 /dev/urandom | base64)" \
    >"$root/log/kdb5_util.out" 2>&1 || die "kdb5_util could not make the realm's database (log in $root/log)"
  daemon krb5kdc env "${kdc_env[@]}" krb5kdc -n -r "$realm"
  local principal user
  for principal in "HTTP/$kerberos_host" "host/$kerberos_host" "${kerberos_users[@]}"; do
    inside env "${kdc_env[@]}" kadmin.local -r "$realm" -q "addprinc -randkey $principal" >>"$root/log/kadmin.out" 2>&1
  done
  inside env "${kdc_env[@]}" kadmin.local -r "$realm" \
    -q "ktadd -k $k/office.keytab HTTP/$kerberos_host host/$kerberos_host" >>"$root/log/kadmin.out" 2>&1
  for user in "${kerberos_users[@]}"; do
    inside env "${kdc_env[@]}" kadmin.local -r "$realm" -q "ktadd -k $k/keytabs/$user.keytab $user" \
      >>"$root/log/kadmin.out" 2>&1
    chown "$user:" "$k/keytabs/$user.keytab"
    chmod 0600 "$k/keytabs/$user.keytab"
  done
  [ -s "$k/office.keytab" ] || die "no keytab for the office server (log in $root/log/kadmin.out)"
  wait_for "the KDC" inside kinit -k -t "$k/keytabs/root.keytab" -c "MEMORY:probe" root

  # Listening on the veth address under its name, sharing with the local network; as stock otherwise.
  start_server kerberos-office "s|^(Listen .*cups.sock)$|\1\nListen $veth_address:$kerberos_port\nServerAlias $kerberos_host\nServerAlias $kerberos_alias|; \
s|^(<Location />)$|\1\n  Allow @LOCAL|"
  local server="$root/kerberos-office"
  inside env CUPS_SERVER="$server/cups.sock" lpadmin -p Kerberos_Laser -E -v file:///dev/null \
    -D "Office laser, single sign-on" -L "Floor 4"
  local pages=2
  kerberos_jobs=()
  for user in root pqv-user1 pqv-user2; do
    local document="$root/kerberos/$user.pdf"
    # A PDF of a known page count for each user: 2, 3 and 4 pages.
    gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o "$document" \
      -c "$(for _ in $(seq "$pages"); do printf 'showpage '; done)" >/dev/null 2>&1 ||
      die "Ghostscript could not write a test document"
    chmod 0644 "$document"
    local submitted id
    submitted="$(inside setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups \
      env CUPS_SERVER="$server/cups.sock" lp -d Kerberos_Laser -H hold -t "pqv kerberos $user" "$document" 2>&1)" ||
      die "lp as $user to the Kerberos office failed: $submitted"
    id="$(sed -n -E 's/^request id is Kerberos_Laser-([0-9]+) .*/\1/p' <<<"$submitted")"
    [ -n "$id" ] || die "lp as $user to the Kerberos office gave no job id: $submitted"
    kerberos_jobs+=("$id:$user:$pages")
    pages=$((pages + 1))
  done
  restart_server kerberos-office "s|^DefaultAuthType .*|DefaultAuthType Negotiate|" \
    KRB5_KTNAME="FILE:$k/office.keytab" KRB5RCACHETYPE=none
}

# cups-browsed beside the viewer's server, as a desktop runs it (its stock settings otherwise): queues for
# other servers' shared queues found by DNS-SD, named as the other server names them (not after the DNS-SD
# name), none for network printers (those keep the server's own temporary queues), sharing nothing itself;
# its cache and log in the network's folder. It is stopped
# before the servers (it removes its queues as it ends).
start_browsed() {
  local browsed="$root/browsed"
  mkdir -p "$browsed/cache" "$browsed/log"
  printf '%s\n' "BrowseRemoteProtocols dnssd" "BrowseLocalProtocols none" "CreateIPPPrinterQueues No" \
    "CreateRemoteCUPSPrinterQueues Yes" "LocalQueueNamingRemoteCUPS RemoteName" "CacheDir $browsed/cache" "LogDir $browsed/log" "DebugLogging file" \
    >"$browsed/cups-browsed.conf"
  nsenter --net="$root/ns/net" --mount="$root/ns/mnt" env CUPS_SERVER="$root/viewer/cups.sock" \
    cups-browsed -c "$browsed/cups-browsed.conf" >"$root/log/cups-browsed.out" 2>&1 </dev/null &
  echo $! >"$browsed/pid"
}

# Starts a private stock-policy server with cups-server.sh, then restarts it with the lines this network
# needs added to its cupsd.conf: cups-server.sh stop and remove still find it by its recorded PID.
# Variables of the form NAME=VALUE after the edit go into the restarted cupsd's environment.
start_server() {
  local name="$1" edit="$2"
  shift 2
  local server="$root/$name"
  inside bash "$here/cups-server.sh" start "$server" >/dev/null
  [ -n "$edit" ] || return 0
  restart_server "$name" "$edit" "$@"
}

restart_server() {
  local name="$1" edit="$2"
  shift 2
  local server="$root/$name"
  inside bash "$here/cups-server.sh" stop "$server"
  sed -i -E "$edit" "$server/etc/cupsd.conf"
  nsenter --net="$root/ns/net" --mount="$root/ns/mnt" env "$@" cupsd -f -c "$server/etc/cupsd.conf" \
    -s "$server/etc/cups-files.conf" >"$server/log/cupsd.out" 2>&1 </dev/null &
  echo $! >"$server/cupsd.pid"
  printf 'export CUPS_SERVER=%q\n' "$server/cups.sock" >"$server/env"
  wait_for "cupsd $name" inside env CUPS_SERVER="$server/cups.sock" bash -c 'lpstat -r | grep -q "is running"'
}

start() {
  [ "$(id -u)" -eq 0 ] || refuse "a network namespace needs root (running as $(id -un))"
  for tool in unshare nsenter ip dbus-daemon avahi-daemon ippeveprinter cupsd krb5kdc kdb5_util kadmin.local kinit \
    gs cups-browsed; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
  done
  [ -e /lib/x86_64-linux-gnu/libnss_mdns4_minimal.so.2 ] || [ -n "$(ls /lib/*/libnss_mdns4_minimal.so.2 2>/dev/null)" ] ||
    die "libnss-mdns is missing (scripts/setup.sh installs it)"
  [ ! -e "$dir" ] || die "$dir exists: stop the last run first"
  # The unprivileged users the tests list as, and another user whose jobs they see (the same the other
  # server fixtures make).
  local user
  for user in pqv-user1 pqv-user2; do
    id -u "$user" >/dev/null 2>&1 ||
      useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  done

  # The state sits under the temporary folder (cupsd's helpers and the test users must reach it); DIR
  # links to it, as cups-server.sh does.
  root="$(mktemp -d /tmp/pqv-net.XXXXXX)"
  chmod 0755 "$root"
  mkdir -p "$(dirname "$dir")"
  ln -s "$root" "$dir"
  echo "$(cd "$(dirname "$dir")" && pwd)/$(basename "$dir")" >"$root/linked-from"
  local tag
  tag="$(basename "$root" | tr -dc 'a-zA-Z0-9' | tail -c 6)"
  veth_a="pqv${tag}a"
  veth_b="pqv${tag}b"
  host_name="pqv-$tag"
  mkdir -p "$root/ns" "$root/run" "$root/etc" "$root/log" "$root/printer-spool"
  : >"$root/pids"

  # A namespace is kept by binding it to a file on a private mount.
  mount --bind "$root/ns" "$root/ns" || refuse "bind mounts are refused here"
  mount --make-private "$root/ns"
  touch "$root/ns/net" "$root/ns/mnt"
  if ! unshare --net="$root/ns/net" --mount="$root/ns/mnt" --propagation private true 2>"$root/log/unshare.err"; then
    umount "$root/ns" || true
    refuse "creating a network namespace is refused here: $(cat "$root/log/unshare.err")"
  fi

  # Inside: a private /run (its own D-Bus and avahi sockets, none of the machine's), and names of .local
  # hosts resolved by avahi.
  sed -E 's/^hosts:.*/hosts:          files mdns4_minimal [NOTFOUND=return] dns/' /etc/nsswitch.conf >"$root/etc/nsswitch.conf"
  inside mount --bind "$root/run" /run
  inside mount --bind "$root/etc/nsswitch.conf" /etc/nsswitch.conf
  # The Kerberos office's name, and a krb5.conf of the namespace's own (the machine's is never read there).
  { cat /etc/hosts; echo "$veth_address $kerberos_host $kerberos_alias"; } >"$root/etc/hosts"
  inside mount --bind "$root/etc/hosts" /etc/hosts
  mkdir -p "$root/kerberos/keytabs" "$root/kerberos/ccache"
  chmod 0755 "$root/kerberos" "$root/kerberos/keytabs"
  chmod 1777 "$root/kerberos/ccache"
  write_kerberos_config
  [ -e /etc/krb5.conf ] || die "/etc/krb5.conf is missing (krb5-config, which scripts/setup.sh installs, makes it)"
  inside mount --bind "$root/kerberos/krb5.conf" /etc/krb5.conf
  inside mkdir -p /run/dbus /run/avahi-daemon
  inside ip link set lo up
  # (what remains of a refused start is removed by stop)
  inside ip link add "$veth_a" type veth peer name "$veth_b" 2>"$root/log/veth.err" ||
    refuse "creating a veth pair in the namespace is refused here: $(cat "$root/log/veth.err")"
  inside ip link set "$veth_a" multicast on up
  inside ip link set "$veth_b" multicast on up
  inside ip addr add "$veth_address/24" dev "$veth_a"

  write_dbus_config
  write_avahi_config
  daemon dbus dbus-daemon --config-file="$root/etc/dbus.conf" --nofork --nopidfile
  wait_for "D-Bus" test -S "$root/run/dbus/system_bus_socket"
  daemon avahi avahi-daemon -f "$root/etc/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits
  wait_for "avahi-daemon" test -S "$root/run/avahi-daemon/socket"

  # The network printer: an IPP Everywhere printer that keeps what it is sent.
  daemon printer ippeveprinter -p "$printer_port" -k -d "$root/printer-spool" -M "PQV Devices" -m "NetJet 1" \
    -l "Room 101" -f application/pdf,image/pwg-raster,image/jpeg -c /bin/true "PQV Net Printer"

  # A printer the viewer's server has a queue for, made the way one is added from the printers found on the
  # network: its device-uri is the printer's DNS-SD URI.
  # And one it has a queue for by the printer's address (ipp://ADDRESS:PORT/ipp/print), not its DNS-SD name.
  mkdir -p "$root/forwarded-spool" "$root/address-spool"
  daemon address ippeveprinter -p "$address_port" -k -d "$root/address-spool" -M "PQV Devices" -m "NetJet 3" \
    -l "Room 103" -f application/pdf -c /bin/true "PQV Address Printer"
  daemon forwarded ippeveprinter -p "$forwarded_port" -k -d "$root/forwarded-spool" -M "PQV Devices" -m "NetJet 2" \
    -l "Room 102" -f application/pdf -c /bin/true "PQV Forwarded Printer"

  # A second server that shares a queue the way a desktop does (cupsctl --share-printers: browsing on,
  # DNS-SD, access from the local network), reachable on the veth address.
  start_server share "s|^Browsing No|Browsing Yes|; s|^BrowseLocalProtocols none|BrowseLocalProtocols dnssd|; \
s|^(Listen .*cups.sock)$|\1\nListen $veth_address:$share_port|; s|^(<Location />)$|\1\n  Allow @LOCAL|"
  inside env CUPS_SERVER="$root/share/cups.sock" lpadmin -p PQV_Shared -E -v file:///dev/null \
    -D "Shared office queue" -L "Floor 2" -o printer-is-shared=true \
    -P /usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd 2>/dev/null
  # Its queue holds held lp jobs (no page totals) of root and pqv-user2 (twice), of 2, 3 and 4 pages.
  local shared_pages=2 shared_user
  for shared_user in root pqv-user2 pqv-user2; do
    local shared_document="$root/shared-$shared_pages.pdf"
    gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o "$shared_document" \
      -c "$(for _ in $(seq "$shared_pages"); do printf 'showpage '; done)" >/dev/null 2>&1 ||
      die "Ghostscript could not write a test document"
    chmod 0644 "$shared_document"
    inside setpriv --reuid="$shared_user" --regid="$(id -g "$shared_user")" --init-groups \
      env CUPS_SERVER="$root/share/cups.sock" lp -d PQV_Shared -H hold -t "pqv shared $shared_user" \
      "$shared_document" >/dev/null || die "lp as $shared_user to the shared queue failed"
    shared_pages=$((shared_pages + 1))
  done
  # And two of pqv-user1 and root that carry their page total (job-impressions, 5 and 6), as a client that
  # counts its pages sends them.
  cat >"$root/etc/held-with-pages.test" <<'EOF'
{
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  ATTR name job-name "pqv shared $user with its pages"
  ATTR mimeMediaType document-format application/pdf
  GROUP job-attributes-tag
  ATTR keyword job-hold-until indefinite
  ATTR integer job-impressions $pages
  FILE $filename
  STATUS successful-ok
}
EOF
  for shared_user in pqv-user1:5 root:6; do
    inside setpriv --reuid="${shared_user%:*}" --regid="$(id -g "${shared_user%:*}")" --init-groups \
      ipptool -d user="${shared_user%:*}" -d pages="${shared_user#*:}" -f "$root/shared-2.pdf" \
      "ipp://${root//\//%2F}%2Fshare%2Fcups.sock/printers/PQV_Shared" "$root/etc/held-with-pages.test" ||
      die "ipptool as ${shared_user%:*} to the shared queue failed"
  done

  # The office print server: stock policy, encryption required, on the veth address (not loopback).
  start_server office "s|^(Listen .*cups.sock)$|\1\nListen $veth_address:$office_port|; \
s|^(<Location />)$|\1\n  Encryption Required\n  Allow @LOCAL|"
  inside env CUPS_SERVER="$root/office/cups.sock" lpadmin -p Office_Laser -E -v file:///dev/null \
    -D "Office laser" -L "Floor 3"
  inside env CUPS_SERVER="$root/office/cups.sock" lpadmin -p Office_Color -E -v file:///dev/null

  start_kerberos_office

  # The viewer's own server, as every private test server: no browsing, a unix socket only.
  start_server viewer ""
  inside env CUPS_SERVER="$root/viewer/cups.sock" lpadmin -p Front_Desk -E -v file:///dev/null
  inside env CUPS_SERVER="$root/viewer/cups.sock" lpadmin -p Forward_Desk -E \
    -v "ipps://PQV%20Forwarded%20Printer._ipps._tcp.local/" -D "Forwarding queue"
  inside env CUPS_SERVER="$root/viewer/cups.sock" lpadmin -p Address_Desk -E \
    -v "ipp://$veth_address:$address_port/ipp/print" -D "Forwarding queue by address"
  start_browsed

  {
    printf 'export PQV_NET_VIEWER=%q\n' "$root/viewer/cups.sock"
    printf 'export PQV_NET_SHARE=%q\n' "$root/share/cups.sock"
    printf 'export PQV_NET_SHARE_TCP=%q\n' "$veth_address:$share_port"
    printf 'export PQV_NET_OFFICE=%q\n' "$root/office/cups.sock"
    printf 'export PQV_NET_OFFICE_TCP=%q\n' "$veth_address:$office_port"
    printf 'export PQV_NET_PRINTER_SPOOL=%q\n' "$root/printer-spool"
    printf 'export PQV_NET_PRINTER_URI=%q\n' "ipp://$veth_address:$printer_port/ipp/print"
    printf 'export PQV_NET_KERBEROS=%q\n' "$root/kerberos-office/cups.sock"
    printf 'export PQV_NET_KERBEROS_TCP=%q\n' "$kerberos_host:$kerberos_port"
    printf 'export PQV_NET_KERBEROS_ALIAS_TCP=%q\n' "$kerberos_alias:$kerberos_port"
    printf 'export PQV_NET_KERBEROS_REALM=%q\n' "$realm"
    printf 'export PQV_NET_KERBEROS_JOBS=%s\n' "$(IFS=,; echo "${kerberos_jobs[*]}")"
    printf 'export PQV_NET_KEYTABS=%q\n' "$root/kerberos/keytabs"
  } >"$root/env"
}

run_inside() {
  [ $# -ge 1 ] || usage
  if [ -e "$dir/refused" ]; then
    echo "network-fixture.sh: skipped: $(cat "$dir/refused")"
    exit 77
  fi
  [ -s "$dir/env" ] || die "no network in $dir (start it first)"
  root="$(cd "$dir" && pwd -P)"
  # shellcheck disable=SC1091
  . "$root/env"
  export PQV_NET_VIEWER PQV_NET_SHARE PQV_NET_SHARE_TCP PQV_NET_OFFICE PQV_NET_OFFICE_TCP PQV_NET_PRINTER_SPOOL PQV_NET_PRINTER_URI PQV_NET_KERBEROS \
    PQV_NET_KERBEROS_TCP PQV_NET_KERBEROS_ALIAS_TCP PQV_NET_KERBEROS_REALM PQV_NET_KERBEROS_JOBS PQV_NET_KEYTABS
  # The viewer lists its own server; "@ROOT@" in an argument names the network's folder (which every user
  # can reach, unlike DIR in a build tree under /root).
  export CUPS_SERVER="$PQV_NET_VIEWER"
  local arguments=() argument
  for argument in "$@"; do arguments+=("${argument//@ROOT@/$root}"); done
  inside "${arguments[@]}"
}

stop() {
  [ -e "$dir" ] || [ -L "$dir" ] || return 0
  if [ -e "$dir/refused" ] && [ ! -L "$dir" ]; then
    rm -rf "$dir"
    return 0
  fi
  root="$(cd "$dir" && pwd -P)"
  local name pid
  if [ -s "$root/browsed/pid" ]; then
    pid="$(cat "$root/browsed/pid")"
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  # The servers stop together (each takes about two seconds), then the daemons, each by its recorded PID.
  for name in viewer office share kerberos-office; do
    if [ -s "$root/$name/cupsd.pid" ]; then inside bash "$here/cups-server.sh" stop "$root/$name" || true & fi
  done
  wait
  if [ -s "$root/pids" ]; then
    local pids=()
    while read -r pid name; do pids+=("$pid"); done <"$root/pids"
    kill -TERM "${pids[@]}" 2>/dev/null || true
    for pid in "${pids[@]}"; do
      for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -KILL "$pid" 2>/dev/null || true
    done
  fi
  umount "$root/ns/net" 2>/dev/null || true
  umount "$root/ns/mnt" 2>/dev/null || true
  umount "$root/ns" 2>/dev/null || true
  if [ -L "$dir" ] && [ "$(cat "$root/linked-from" 2>/dev/null)" = "$(cd "$(dirname "$dir")" && pwd)/$(basename "$dir")" ]; then
    rm -rf "$root"
  fi
  rm -rf "$dir"
}

case "$command_name" in
  start) start ;;
  exec) run_inside "$@" ;;
  stop) stop ;;
  *) usage ;;
esac
