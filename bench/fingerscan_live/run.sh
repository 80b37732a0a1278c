#!/usr/bin/env bash
# Live capture benchmark: the highest packet rate on a veth pair at which
# `fingerscan --interface` with 1-second windows drops nothing, beside
# tcpdump writing to /dev/null at the same rates. Small frames (60 bytes,
# small_frames.py) are sent by frame_sender (SENDERS threads, paced) from one
# end of the pair into the other, in a network namespace of the benchmark's
# own. What was offered is the receiving end's own count of frames in, read
# off the interface before and after. Needs root.
#
#   bench/fingerscan_live/run.sh [WORKDIR]      (default: /tmp/fingerscan-live-bench)
#
#   RATES="250000 500000 ..."   aggregate frames per second to try
#   SECONDS_PER_RUN=4           sending time per run
#   SENDERS=                    sending threads per run (default: one per 0.4 M/s, 2 to 4:
#                               the receiving socket's lock is shared by their processors,
#                               and more than 4 of them reached less here)
#   ROUNDS=2                    rounds; the rates and the two capturers alternate
#   NETNS=fingerscan-live-PID   the namespace made for the run
#   BUFFER_MIB=64               kernel capture buffer of both capturers
#   CAPTURERS="fingerscan tcpdump"   also "before", with BEFORE=path of another
#                               fingerscan build to compare with (the same options),
#                               and "tcpdump-blocks": tcpdump without --immediate-mode
#
# A row gives, per capturer, the frames offered (the receiving interface's
# count) and the rate the sender reached, received and dropped, and for
# fingerscan the windows whose analysis was still running when the next
# closed. The load average is printed before
# and after: on a shared machine the senders compete with everything else.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/fingerscan-live-bench}
rates=${RATES:-"250000 500000 750000 1000000 1250000 1500000"}
seconds=${SECONDS_PER_RUN:-4}
senders=${SENDERS:-}
capturers=${CAPTURERS:-"fingerscan tcpdump"}
before=${BEFORE:-}
rounds=${ROUNDS:-2}
buffer=${BUFFER_MIB:-64}
[ "$(id -u)" -eq 0 ] || { echo "run.sh: needs root (network namespace)" >&2; exit 77; }
mkdir -p "$work"
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target fingerscan_cli frame_sender >/dev/null
fingerscan="$build/tools/fingerscan/fingerscan"
sender="$build/bench/fingerscan_live/frame_sender"
frames="$work/small.pcap"
[ -s "$frames" ] || python3 "$root/bench/fingerscan_live/small_frames.py" "$frames" 1000000

ns=${NETNS:-fingerscan-live-$$}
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
rx() { in_ns cat /sys/class/net/fsb/statistics/rx_packets; }
# Sends rate frames a second for $seconds seconds; prints the frames the
# receiving end took in and the rate the sender reached.
send() {
  local threads=${senders:-$(( ($1 + 399999) / 400000 ))} before after
  [ "$threads" -ge 2 ] || threads=2
  [ -n "$senders" ] || [ "$threads" -le 4 ] || threads=4
  before=$(rx)
  in_ns "$sender" fsa "$frames" "$1" "$seconds" "$threads" >"$work/send.out"
  after=$(rx)
  echo "$(( after - before )) $(awk '{print $(NF-3)}' "$work/send.out")"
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

printf "%-6s %-8s %14s %10s %10s %10s %5s\n" round rate capturer offered received dropped late
for round in $(seq 1 "$rounds"); do
  for rate in $rates; do
    for capturer in $capturers; do
      rm -f "$work"/send.* "$work/cap.err" "$work/cap.out"
      if [ "${capturer%-blocks}" != tcpdump ]; then
        program=$fingerscan
        [ "$capturer" != before ] || program=${before:?BEFORE names the other build}
        # Started by ip itself, not through a function, so that $! is the capturer.
        ip netns exec "$ns" "$program" --interface fsb --window 1 --json --buffer-bytes "${buffer}M" \
          >"$work/cap.out" 2>"$work/cap.err" &
        pid=$!
        ready "$work/cap.err" "capturing on"
      else
        immediate=--immediate-mode
        [ "$capturer" = tcpdump ] || immediate=
        ip netns exec "$ns" tcpdump -n -i fsb $immediate -B $((buffer * 1024)) -w /dev/null \
          >/dev/null 2>"$work/cap.err" &
        pid=$!
        ready "$work/cap.err" "listening on"
      fi
      read -r sent reached < <(send "$rate")
      sleep 1.2
      kill -INT "$pid"
      wait "$pid" || true
      pid=
      if [ "${capturer%-blocks}" != tcpdump ]; then
        got=$(python3 -c 'import json,sys; w=[json.loads(l)["window"] for l in open(sys.argv[1])]; print(sum(x["packets"] for x in w), sum(x["dropped"] for x in w))' "$work/cap.out")
        late=$(grep -c "still being analysed" "$work/cap.err" || true)
      else
        got="$(awk '/packets captured/ {c=$1} /dropped by kernel/ {d=$1} END {print c, d}' "$work/cap.err")"
        late=-
      fi
      read -r received dropped <<<"$got"
      printf "%-6s %-8s %14s %10s %10s %10s %5s   (the sender reached %s/s)\n" \
        "$round" "$rate" "$capturer" "$sent" "$received" "$dropped" "$late" "$reached"
    done
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
