#!/usr/bin/env bash
# cmake --install into a scratch prefix, then, seeing only that prefix: the
# README's C hosts built through pkg-config and through find_package, a C++
# host of both libraries, the installed commands; the libsdbupdate host asks
# the installed reference server for the newest version with a block file
# made by the installed sdb-blockfile.
#
# usage: prefix_test.sh BUILD_DIR SOURCE_DIR KEY_DIR VERSION LIBDIR
set -euo pipefail
build=$1 src=$2 keys=$3 version=$4 libdir=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/sdb-install-$$.XXXXXX")
prefix=$work/prefix
trap 'bash "$src/tests/fixtures/daemon.sh" stop "$work/server" || true; rm -rf "$work"' EXIT
# shellcheck source=common.sh
. "$src/tests/install/common.sh"

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# The installed tree refers to itself only: no text file and no run path
# names the build or source tree.
if leaks=$(grep -rlI -e "$build" -e "$src" "$prefix"); then
  echo "installed files naming the build or source tree:" >&2
  echo "$leaks" >&2
  exit 1
fi
for elf in "$prefix"/bin/* "$prefix/$libdir"/*.so.*.* "$prefix/$libdir"/sdbupdate/*.so; do
  runpath=$(readelf -d "$elf" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
  case "$runpath" in
    '' | "\$ORIGIN" | "\$ORIGIN/../$libdir") ;;
    *) echo "$elf: run path $runpath" >&2; exit 1 ;;
  esac
done
for lib in sdbupdate fingerscan tessel; do
  soname=$(readelf -d "$prefix/$libdir/lib$lib.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.${version%%.*}" ] || { echo "lib$lib.so: SONAME $soname" >&2; exit 1; }
done

# The installed commands start with no environment variable.
for tool in fingerscan sdbupdate sdb-blockfile sdbupdate-refserver; do
  out=$(env -u LD_LIBRARY_PATH "$prefix/bin/$tool" --version)
  [ "$out" = "$tool $version" ] || { echo "$tool --version: '$out'" >&2; exit 1; }
done
for page in man1/sdbupdate.1 man1/fingerscan.1 man1/sdbupdate-refserver.1 man1/sdb-blockfile.1 \
            man3/libsdbupdate.3 man3/libfingerscan.3; do
  [ -s "$prefix/share/man/$page.gz" ] || { echo "no manual page $page" >&2; exit 1; }
done

extract_readme_hosts
capture=$(capture_copy)
ipv4=$(expected_ipv4 "$prefix/bin/fingerscan" "$capture")

# A server and a block file, both from the installed tree.
port=$(REFSERVER=$prefix/bin/sdbupdate-refserver KEYDIR=$keys \
       bash "$src/tests/fixtures/daemon.sh" start refserver "$work/server")
sec=$work/sec
mkdir -p "$sec/components/mirel/ddosLibFile/dll"
"$prefix/bin/sdb-blockfile" keystore "$work/keystore.txt"
"$prefix/bin/sdb-blockfile" write --keystore "$work/keystore.txt" --key0 "$keys/block0.pem" \
  --key1 "$keys/block1.pem" --key2 "$keys/block2.pem" --text0 zero --text1 one --text2 two \
  --out "$sec/components/mirel/ddosLibFile/dll/block"

run_hosts() {  # label host scan [both]
  run_expect "$1 host" '^newest: 1\.0 / 1\.0$' env SEC_HOME="$sec" "$2" 127.0.0.1 "$port"
  # Quietly: its one line is all it prints, and a failure says what is missing.
  local out
  out=$(env SEC_HOME="$sec" "$2" 127.0.0.1 "$port" 2>&1)
  [ "$out" = "newest: 1.0 / 1.0" ] || { echo "$1 host printed more than its result:" >&2; echo "$out" >&2; exit 1; }
  out=$(env SEC_HOME="$work/nowhere" "$2" 127.0.0.1 "$port" 2>&1 || true)
  grep -q '^failed: 0x40022: no usable key line in \$SEC_HOME/' <<<"$out" ||
    { echo "$1 host without a key line:" >&2; echo "$out" >&2; exit 1; }
  run_expect "$1 scan" "^$ipv4 IPv4 packets, " "$3" "$capture"
  if [ $# -gt 3 ]; then
    run_expect "$1 C++ host" "^libsdbupdate [0-9.]+, $ipv4 IPv4 packets$" "$4" "$capture"
  fi
}

# Through pkg-config.
pcdir=$prefix/$libdir/pkgconfig
build_with_pkgconfig "$pcdir" libsdbupdate "$work/host.c" "$work/host-pc"
build_with_pkgconfig "$pcdir" libfingerscan "$work/scan.c" "$work/scan-pc"
[ "$(pc "$pcdir" --modversion libtessel)" = "$version" ]
run_hosts pkg-config "$work/host-pc" "$work/scan-pc"
check_errors_host "$pcdir" "$work/errors-c99"

# Through find_package, with the prefix as the only place to look.
cmake -S "$src/tests/install/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DREADME_HOST="$work/host.c" -DREADME_SCAN="$work/scan.c" -DEXPECTED_VERSION="$version" \
  >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; exit 1; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; exit 1; }
run_hosts find_package "$work/consumer/host" "$work/consumer/scan" "$work/consumer/both"

echo "installed prefix: commands, pkg-config and CMake hosts work"
