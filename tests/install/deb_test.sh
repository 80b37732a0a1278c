#!/usr/bin/env bash
# The Debian packages: cpack builds them into a scratch directory, lintian
# finds no error in any, their dependencies were computed, and unpacked into
# a scratch root the commands run and a README host builds and runs against
# that root alone.
#
# usage: deb_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 src=$2 version=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/sdb-deb-$$.XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=common.sh
. "$src/tests/install/common.sh"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
# Every shared object has a versioned soname, or cpack leaves it out of shlibs.
if grep -q 'missing soname' "$work/cpack.log"; then
  grep -A1 'missing soname' "$work/cpack.log" >&2
  exit 1
fi

major=${version%%.*}
debs=()
for name in "libsdbupdate$major" "libfingerscan$major" "libtessel$major" libsdbupdate-dev \
            sdbupdate-tools; do
  deb=$(ls "$work/out/${name}_${version}_"*.deb 2>/dev/null || true)
  [ -f "$deb" ] || { echo "no package $name in $work/out" >&2; ls "$work/out" >&2; exit 1; }
  debs+=("$deb")
done

lintian --fail-on error --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -v 'root privileges' || true
lintian --fail-on error --tag-display-limit 0 "${debs[@]}" >/dev/null 2>&1 ||
  { echo "lintian reports errors" >&2; exit 1; }

# dpkg-shlibdeps ran: the libraries' and the tools' outside dependencies are named.
depends() { dpkg-deb -f "$work/out/$1_${version}_"*.deb Depends; }
for pair in "libsdbupdate$major:libminizip1" "libsdbupdate$major:libtessel$major" \
            "libfingerscan$major:libc6" "sdbupdate-tools:libssl3" \
            "sdbupdate-tools:libsdbupdate$major" "libsdbupdate-dev:libfingerscan$major"; do
  pkg=${pair%%:*} dep=${pair#*:}
  depends "$pkg" | grep -qw -- "$dep" || { echo "$pkg does not depend on $dep: $(depends "$pkg")" >&2; exit 1; }
done

root=$work/root
for deb in "${debs[@]}"; do
  dpkg -x "$deb" "$root"
done
for tool in fingerscan sdbupdate; do
  out=$(env -u LD_LIBRARY_PATH "$root/usr/bin/$tool" --version)
  [ "$out" = "$tool $version" ] || { echo "$tool --version: '$out'" >&2; exit 1; }
done
# The update service and its timer come with the tools: the service runs the
# packaged command, and with that command's path in this root the units verify.
units=$root/usr/lib/systemd/system
grep -qx 'ExecStart=/usr/bin/sdbupdate --config /etc/sdbupdate/sdbupdate.conf --metrics-file /var/lib/sdbupdate/metrics/sdbupdate.prom update' \
  "$units/sdbupdate.service" || { echo "sdbupdate.service: $(grep ExecStart "$units/sdbupdate.service")" >&2; exit 1; }
grep -qx 'ExecStart=/usr/bin/sdbupdate --config /etc/sdbupdate/mirror.conf mirror' \
  "$units/sdbupdate-mirror.service" || { echo "sdbupdate-mirror.service: $(grep ExecStart "$units/sdbupdate-mirror.service")" >&2; exit 1; }
[ -f "$units/sdbupdate.timer" ] && [ -f "$units/sdbupdate-mirror.timer" ] &&
  [ -f "$root/usr/lib/sysusers.d/sdbupdate.conf" ] &&
  [ -f "$root/usr/share/doc/sdbupdate-tools/examples/sdbupdate.conf" ] &&
  [ -f "$root/usr/share/doc/sdbupdate-tools/examples/mirror.conf" ] &&
  [ -f "$root/usr/share/doc/sdbupdate-tools/examples/caching-tier.nginx.conf" ] ||
  { echo "a timer, the sysusers entry or an example is missing" >&2; exit 1; }
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/units"
  for unit in sdbupdate sdbupdate-mirror; do
    sed "s#^ExecStart=/usr/bin/#ExecStart=$root/usr/bin/#" "$units/$unit.service" >"$work/units/$unit.service"
    cp "$units/$unit.timer" "$work/units/"
  done
  verify=$(cd "$work/units" && systemd-analyze verify --man=no ./sdbupdate.service ./sdbupdate.timer \
    ./sdbupdate-mirror.service ./sdbupdate-mirror.timer 2>&1) &&
    [ -z "$verify" ] || { echo "systemd-analyze verify: $verify" >&2; exit 1; }
else
  echo "systemd-analyze not installed: the packaged units are not verified"
fi
[ -f "$root/usr/lib/sdbupdate/libtrelstandin.so" ] || [ -n "$(find "$root/usr/lib" -path '*/sdbupdate/libtrelstandin.so')" ]

extract_readme_hosts
capture=$(capture_copy)
ipv4=$(expected_ipv4 "$root/usr/bin/fingerscan" "$capture")
pcdir=$(dirname "$(find "$root/usr/lib" -name libfingerscan.pc)")
build_with_pkgconfig "$pcdir" libfingerscan "$work/scan.c" "$work/scan"
build_with_pkgconfig "$pcdir" libsdbupdate "$work/host.c" "$work/host"
run_expect "packaged scan" "^$ipv4 IPv4 packets, " "$work/scan" "$capture"
check_errors_host "$pcdir" "$work/errors-c99"
# No server listens on port 1: the host loads, registers and reports the failure.
if out=$("$work/host" 127.0.0.1 1 2>&1); then
  echo "packaged host: succeeded without a server" >&2; exit 1
fi
grep -qE '^failed: 0x31000: cannot connect to the update server 127\.0\.0\.1:1: connection refused$' \
  <<<"$out" || { echo "packaged host: $out" >&2; exit 1; }

echo "packages: lintian clean of errors, dependencies computed, commands and hosts run"
