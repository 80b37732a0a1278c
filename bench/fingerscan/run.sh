#!/usr/bin/env bash
# Whole-process benchmark of the fingerscan command on generated captures of
# about 1 GiB (a uniform mix, the worst case for the bounded tables, and a
# browsing mix with the skew of real traffic), against cat (the single-pass
# limit), a bare fread record loop (the floor of a stdio reader) and tshark's endpoint statistics (what a user
# would run for top talkers; timed on a 64 MiB capture of the same mix, as it
# is far slower, and compared by bandwidth).
#
#   bench/fingerscan/run.sh [WORKDIR]     (default: /tmp/fingerscan-bench)
#
# Prints a Markdown table: best wall time of three runs, MB/s (10^6 bytes),
# peak resident memory. The page cache is warmed first, so all readers see
# the file in memory.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/fingerscan-bench}
build="$root/build-bench"
mkdir -p "$work"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target fingerscan_cli bare_record_loop >/dev/null
fingerscan="$build/tools/fingerscan/fingerscan"
bare="$build/bench/fingerscan/bare_record_loop"

big="$work/mixed-1g.pcap"
slice="$work/mixed-64m.pcap"
[ -s "$big" ] || python3 "$root/bench/fingerscan/gen_capture.py" "$big" --size 1GiB --seed 7
[ -s "$slice" ] || python3 "$root/bench/fingerscan/gen_capture.py" "$slice" --size 64MiB --seed 7
# The same kinds of frames with the skew of real traffic.
web="$work/browsing-1g.pcap"
web_slice="$work/browsing-64m.pcap"
[ -s "$web" ] || python3 "$root/bench/fingerscan/gen_capture.py" "$web" --size 1GiB --seed 7 --mix browsing
[ -s "$web_slice" ] || python3 "$root/bench/fingerscan/gen_capture.py" "$web_slice" --size 64MiB --seed 7 --mix browsing

# Prints "seconds peak_kB" of the best of three runs of the command.
measure() {
  local best="" rss=0 t m
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/.time" "$@" >/dev/null 2>&1
    read -r t m <"$work/.time"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    [ "$m" -gt "$rss" ] && rss=$m
  done
  echo "$best $rss"
}

row() {  # name file seconds kB
  local size mbps
  size=$(stat -L -c %s "$2")
  mbps=$(awk "BEGIN{printf \"%.0f\", $size / 1e6 / ($3 > 0 ? $3 : 0.001)}")
  printf '| %s | %s | %.0f | %s | %s | %.1f |\n' "$1" "$(basename "$2")" "$(awk "BEGIN{print $size/1e6}")" "$3" "$mbps" "$(awk "BEGIN{print $4/1024}")"
  echo "$mbps" >"$work/.mbps-$5"
}

for f in "$big" "$slice" "$web" "$web_slice"; do cat "$f" >/dev/null; done
frames=$("$bare" "$big")

echo "| command | capture | MB | seconds | MB/s | peak RSS MiB |"
echo "|---|---|---|---|---|---|"
read -r t m <<<"$(measure sh -c "cat '$big' > /dev/null")";       row "cat FILE > /dev/null" "$big" "$t" "$m" cat
read -r t m <<<"$(measure "$bare" "$big")";                         row "bare fread loop" "$big" "$t" "$m" bare
read -r t m <<<"$(measure "$fingerscan" "$big")";                   row "fingerscan" "$big" "$t" "$m" fs
read -r t m <<<"$(measure "$fingerscan" "$slice")";                 row "fingerscan" "$slice" "$t" "$m" fs_slice
read -r t m <<<"$(measure tshark -n -q -z endpoints,ip -r "$slice")"; row "tshark -q -z endpoints,ip" "$slice" "$t" "$m" tshark
read -r t m <<<"$(measure "$fingerscan" "$web")";                   row "fingerscan" "$web" "$t" "$m" web
read -r t m <<<"$(measure "$fingerscan" "$web_slice")";             row "fingerscan" "$web_slice" "$t" "$m" web_slice
read -r t m <<<"$(measure tshark -n -q -z endpoints,ip -r "$web_slice")"; row "tshark -q -z endpoints,ip" "$web_slice" "$t" "$m" web_tshark

cat_mbps=$(cat "$work/.mbps-cat"); fs_mbps=$(cat "$work/.mbps-fs"); bare_mbps=$(cat "$work/.mbps-bare")
ts_mbps=$(cat "$work/.mbps-tshark")
echo
echo "$big: $frames"
web_mbps=$(cat "$work/.mbps-web"); web_ts_mbps=$(cat "$work/.mbps-web_tshark")
awk "BEGIN{printf \"uniform:  fingerscan / cat: %.0f%%   bare loop / cat: %.0f%%   fingerscan / tshark: %.0fx\n\", 100*$fs_mbps/$cat_mbps, 100*$bare_mbps/$cat_mbps, $fs_mbps/$ts_mbps}"
awk "BEGIN{printf \"browsing: fingerscan / cat: %.0f%%   fingerscan / tshark: %.0fx\n\", 100*$web_mbps/$cat_mbps, $web_mbps/$web_ts_mbps}"
