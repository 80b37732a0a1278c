#!/usr/bin/env bash
# scripts/demo end to end with the commands of this build: its clients reach
# the servers by name through dnsmasq in the demo's namespace, so the report
# shows DNS lookups and answers and UDP traffic besides the transfers. Needs
# root (namespace, tcpdump, vsftpd); exits 77 (skipped) otherwise.
#
# usage: demo_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
[ "$(id -u)" -eq 0 ] || { echo "demo_test: needs root" >&2; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/sdb-demo-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "demo_test: $*" >&2; cat "$work/demo.out" >&2; exit 1; }

SDB_DEMO_PREBUILT=1 SDB_BUILD_DIR=$build SDB_DEMO_DIR=$work/out bash "$src/scripts/demo" \
  >"$work/demo.out" 2>"$work/demo.err" || { cat "$work/demo.err" >&2; fail "the demo failed"; }
grep -q 'dnsmasq answers for \*\.sdb\.demo' "$work/demo.out" || fail "no resolver in the namespace"
grep -qE '^  UDP: [1-9][0-9]* datagrams; busiest source ports: 53 dns: [1-9]' "$work/demo.out" ||
  fail "no DNS answers among the UDP datagrams"
grep -qE '^  DNS: [1-9][0-9]* messages; names looked up end in demo, with .*update' "$work/demo.out" ||
  fail "the DNS section shows no lookups"
grep -q '^    Host: downloads.sdb.demo' "$work/demo.out" || fail "the HTTP check did not use the name"
report=$work/out/demo-report.txt
grep -q '^    "sdb" ' "$report" || fail "the text report's DNS labels lack sdb: $(cat "$report")"
# Everything it started is gone: the namespace and its resolver configuration.
ns=$(sed -n 's/^  network namespace \([^:]*\):.*/\1/p' "$work/demo.out")
[ -n "$ns" ] || fail "no namespace named"
if ip netns list | awk '{print $1}' | grep -qx "$ns"; then fail "namespace $ns is left behind"; fi
[ ! -e "/etc/netns/$ns" ] || fail "/etc/netns/$ns is left behind"
echo "demo_test: the demo's report shows its DNS lookups"
