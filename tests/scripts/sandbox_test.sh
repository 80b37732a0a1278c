#!/usr/bin/env bash
# scripts/sandbox as its README section uses it: it starts, every command it
# prints works as printed, a second start is refused while it runs, and its
# stop command stops everything it started.
#
# usage: sandbox_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/sdb-sandbox-test.XXXXXX")
box=$work/box
cleanup() {
  bash "$src/scripts/sandbox" "$box" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "sandbox_test: $*" >&2; exit 1; }

SDB_BUILD_DIR=$build bash "$src/scripts/sandbox" "$box" >"$work/start.out" 2>"$work/start.err" ||
  { cat "$work/start.out" "$work/start.err" >&2; fail "the sandbox did not start"; }
nginx_pid=$(cat "$box/run/nginx.pid")
ref_pid=$(cat "$box/run/ref/pid")
ports=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/start.out" | sort -u)
[ "$(echo "$ports" | wc -l)" -eq 2 ] || fail "expected two servers, found: $ports"

# The indented lines after "Try:" are the commands, run one by one as printed.
sed -n '/^Try:$/,/^$/p' "$work/start.out" | sed -n 's/^    //p' >"$work/commands"
[ "$(wc -l <"$work/commands")" -ge 8 ] || fail "too few commands printed: $(cat "$work/commands")"
: >"$work/all.out"
while IFS= read -r cmd; do
  bash -c "$cmd" >>"$work/all.out" 2>&1 </dev/null || { cat "$work/all.out" >&2; fail "failed: $cmd"; }
done <"$work/commands"
expect() {
  grep -qF -- "$1" "$work/all.out" || { cat "$work/all.out" >&2; fail "no \"$1\" in the output"; }
}
expect $'2.0\nengine 2.0'                # version
expect "IPS: updated to 2.0 ($box/down/ips_2.0.zip"
expect "sdbupdate: finished "            # the progress lines of update
expect '"major":"2.0","minor":"2.0.1"'   # --json check
expect "installed in $box/rules"
expect "IPS: rolled back"
[ "$(grep -cx '2.0' "$work/all.out")" -ge 2 ] && grep -qx '1.9' "$work/all.out" ||
  fail "the rules were not installed (2.0) and rolled back (1.9): $(cat "$work/all.out")"

if bash "$src/scripts/sandbox" "$box" >/dev/null 2>"$work/again.err"; then
  fail "a second start while it runs was not refused"
fi
grep -q "running already" "$work/again.err" || fail "second start: $(cat "$work/again.err")"

stop=$(sed -n '/^Stop it:$/{n;s/^    //p}' "$work/start.out")
[ -n "$stop" ] || fail "no stop command printed"
bash -c "$stop" >/dev/null
for pid in "$nginx_pid" "$ref_pid"; do
  state=$(sed -n 's/^[0-9]* (.*) \(.\).*/\1/p' "/proc/$pid/stat" 2>/dev/null || true)
  [ -z "$state" ] || [ "$state" = Z ] || fail "process $pid still runs after stop"
done
for p in $ports; do
  if (exec 3<>"/dev/tcp/${p%:*}/${p#*:}") 2>/dev/null; then fail "$p still answers after stop"; fi
done
echo "sandbox_test: started, $(wc -l <"$work/commands") commands worked, stopped"
