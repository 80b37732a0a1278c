#!/usr/bin/env bash
# Live capture benchmark: the highest packet rate on a veth pair at which
# `fingerscan --interface` with 1-second windows drops nothing, beside
# tcpdump writing to /dev/null at the same rates. Small frames (60 bytes,
# small_frames.py) are sent by tcpreplay from one end of the pair into the
# other, in a network namespace of the benchmark's own; one tcpreplay tops out
# well below a million frames a second here, so SENDERS of them share each
# rate. Needs root.
#
#   bench/fingerscan_live/run.sh [WORKDIR]      (default: /tmp/fingerscan-live-bench)
#
#   RATES="250000 500000 ..."   aggregate frames per second to try
#   SECONDS_PER_RUN=4           sending time per run
#   SENDERS=3                   tcpreplay processes per run
#   ROUNDS=2                    rounds; the rates and the two capturers alternate
#   BUFFER_MIB=64               kernel capture buffer of both capturers
#
# A row gives, per capturer, the frames sent (tcpreplay's own count and
# rate), received and dropped, and for fingerscan the windows whose analysis
# was still running when the next closed. The load average is printed before
# and after: on a shared machine the senders compete with everything else.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/fingerscan-live-bench}
rates=${RATES:-"250000 500000 750000 1000000 1250000 1500000"}
seconds=${SECONDS_PER_RUN:-4}
senders=${SENDERS:-3}
rounds=${ROUNDS:-2}
buffer=${BUFFER_MIB:-64}
[ "$(id -u)" -eq 0 ] || { echo "run.sh: needs root (network namespace)" >&2; exit 77; }
mkdir -p "$work"
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target fingerscan_cli >/dev/null
fingerscan="$build/tools/fingerscan/fingerscan"
frames="$work/small.pcap"
[ -s "$frames" ] || python3 "$root/bench/fingerscan_live/small_frames.py" "$frames" 1000000

ns="fslive-bench-$$"
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT
ip netns add "$ns"
in_ns() { ip netns exec "$ns" "$@"; }
in_ns sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
in_ns ip link add fsa type veth peer name fsb
in_ns ip link set fsa up
in_ns ip link set fsb up

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors; buffer ${buffer} MiB"
# Sends rate frames a second for $seconds seconds from $senders senders;
# prints the frames sent and the rate tcpreplay reached, summed.
send() {
  local rate=$1 each=$(( $1 / senders )) limit=$(( $1 * seconds / senders )) pids=() i
  for i in $(seq 1 "$senders"); do
    ip netns exec "$ns" tcpreplay -q -K -i fsa --pps "$each" --limit "$limit" --loop 0 "$frames" \
      >"$work/send.$i" 2>&1 &
    pids+=($!)
  done
  wait "${pids[@]}"
  cat "$work"/send.* | awk '/Actual:/ {n += $2} /Rated:/ {r += $(NF-1)} END {printf "%d %.0f\n", n, r}'
}

# Waits for a capturer's start-up line on its standard error.
ready() {
  for _ in $(seq 1 100); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "run.sh: the capturer did not start" >&2
  cat "$1" >&2
  return 1
}

printf "%-8s %-10s %10s %10s %10s %10s %8s\n" round rate capturer sent received dropped late
for round in $(seq 1 "$rounds"); do
  for rate in $rates; do
    for capturer in fingerscan tcpdump; do
      rm -f "$work"/send.* "$work/cap.err" "$work/cap.out"
      if [ "$capturer" = fingerscan ]; then
        # Started by ip itself, not through a function, so that $! is the capturer.
        ip netns exec "$ns" "$fingerscan" --interface fsb --window 1 --json --buffer-bytes "${buffer}M" \
          >"$work/cap.out" 2>"$work/cap.err" &
        pid=$!
        ready "$work/cap.err" "capturing on"
      else
        ip netns exec "$ns" tcpdump -n -i fsb --immediate-mode -B $((buffer * 1024)) -w /dev/null \
          >/dev/null 2>"$work/cap.err" &
        pid=$!
        ready "$work/cap.err" "listening on"
      fi
      read -r sent reached < <(send "$rate")
      sleep 1.2
      kill -INT "$pid"
      wait "$pid" || true
      pid=
      if [ "$capturer" = fingerscan ]; then
        got=$(python3 -c 'import json,sys; w=[json.loads(l)["window"] for l in open(sys.argv[1])]; print(sum(x["packets"] for x in w), sum(x["dropped"] for x in w))' "$work/cap.out")
        late=$(grep -c "still being analysed" "$work/cap.err" || true)
      else
        got="$(awk '/packets captured/ {c=$1} /dropped by kernel/ {d=$1} END {print c, d}' "$work/cap.err")"
        late=-
      fi
      read -r received dropped <<<"$got"
      printf "%-8s %-10s %10s %10s %10s %10s %8s   (tcpreplay reached %s/s)\n" \
        "$round" "$rate" "$capturer" "$sent" "$received" "$dropped" "$late" "$reached"
    done
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
