# Sourced by the whole-process benchmarks of sdbupdate: the build, a work
# directory that goes away on exit with the processes started for it, the
# keys and block file of a SEC_HOME, and the reference server.
#
#   bench_start NAME [BUILD_DIR] [TARGET...]   sets root, build, sdbupdate, work
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/common.sh
source "$root/scripts/common.sh"
pids=()

bench_start() {
  local name=$1 dir=${2:-}
  shift $(($# < 2 ? $# : 2))
  build=$(cd "${dir:-$root/build}" && pwd)
  cmake --build "$build" --target sdbupdate_cli refserver sdb-blockfile "$@" >/dev/null
  sdbupdate="$build/tools/sdbupdate/sdbupdate"
  work=$(mktemp -d "/tmp/sdb-bench-$name.XXXXXX")
  trap bench_cleanup EXIT
}

bench_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  bash "$root/tests/fixtures/daemon.sh" stop "$work/ref" >/dev/null 2>&1 || true
  rm -rf "$work"
}

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# $work/home as the client's SEC_HOME, with the block keys in $work/ref for
# the reference server.
make_sec_home() {
  make_keys_and_block "$build/tools/blockfile/sdb-blockfile" "$work/ref" \
    "$work/home/components/mirel/ddosLibFile/dll/block" a b c
}

# start_refserver SCENARIO: the reference server on it, its port in $ref.
start_refserver() {
  export REFSERVER="$build/tools/refserver/sdbupdate-refserver"
  ref=$(bash "$root/tests/fixtures/daemon.sh" start refserver "$work/ref" --scenario "$1")
}
