#!/usr/bin/env bash
# Whole-process benchmark of the fingerscan command on generated captures of
# about 1 GiB of three mixes (uniform: the worst case for the bounded tables;
# browsing: the skew of real traffic; small: mostly ACKs, DNS and short
# requests, where the per-frame costs dominate), against cat (the single-pass
# limit), a bare fread record loop (the floor of a stdio reader) and tshark's
# endpoint statistics (what a user would run for top talkers; timed on a
# 64 MiB capture of the same mix, as it is far slower, and compared by
# bandwidth).
#
#   bench/fingerscan/run.sh [WORKDIR]     (default: /tmp/fingerscan-bench)
#
#   ROUNDS=5        rounds of the interleaved runs
#   THREADS=N       worker threads of the threaded rows (default: the command's)
#   BEFORE=PATH     an earlier build of the command, measured in the same rounds
#                   (with --threads 1 and with the threaded rows' threads)
#
# On a shared machine the load changes from one second to the next, so the
# commands on one capture run in turn, round after round (A B C A B C ...),
# and each row is the median of its rounds; the load average is printed
# before and after. Peak resident memory is the largest of the rounds
# (/usr/bin/time -f %M). The page cache is warmed first.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/fingerscan-bench}
rounds=${ROUNDS:-5}
build="$root/build-bench"
mkdir -p "$work"

# The benchmarks are configured with the tests (the transaction benchmarks use their fixtures).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target fingerscan_cli bare_record_loop >/dev/null
fingerscan="$build/tools/fingerscan/fingerscan"
bare="$build/bench/fingerscan/bare_record_loop"
threaded=("$fingerscan")
[ -n "${THREADS:-}" ] && threaded=("$fingerscan" --threads "$THREADS")

for mix in uniform browsing small; do
  [ -s "$work/$mix-1g.pcap" ] ||
    python3 "$root/bench/fingerscan/gen_capture.py" "$work/$mix-1g.pcap" --size 1GiB --seed 7 --mix "$mix"
  [ -s "$work/$mix-64m.pcap" ] ||
    python3 "$root/bench/fingerscan/gen_capture.py" "$work/$mix-64m.pcap" --size 64MiB --seed 7 --mix "$mix"
done
for f in "$work"/*.pcap; do cat "$f" >/dev/null; done

# Runs each named command once per round, in turn; leaves "median_s peak_kB"
# per command in $work/.result-NAME. Arguments: NAME=COMMAND... pairs as
# names and shell words of commands defined in the calls below.
interleave() {
  local -a names=("$@")
  local name
  for name in "${names[@]}"; do : >"$work/.times-$name"; done
  for ((r = 0; r < rounds; r++)); do
    for name in "${names[@]}"; do
      # Wall time to the millisecond (time's %e has two decimals, too coarse
      # for runs of a tenth of a second); the peak resident size from time.
      local began ended
      began=$(date +%s%N)
      /usr/bin/time -f "%M" -o "$work/.time" bash -c "${cmd[$name]}" >/dev/null 2>&1
      ended=$(date +%s%N)
      echo "$(awk -v b="$began" -v e="$ended" 'BEGIN {printf "%.4f", (e - b) / 1e9}') $(cat "$work/.time")" \
        >>"$work/.times-$name"
    done
  done
  for name in "${names[@]}"; do
    sort -n "$work/.times-$name" | awk '{t[NR]=$1; if ($2>m) m=$2} END {
      printf "%.4f %d\n", (NR % 2 ? t[(NR+1)/2] : (t[NR/2]+t[NR/2+1])/2), m}' >"$work/.result-$name"
  done
}

declare -A cmd
q() { printf '%q ' "$@"; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| command | capture | seconds (median of $rounds) | MB/s | % of cat | ns a frame | peak RSS MiB |"
echo "|---|---|---|---|---|---|---|"
for mix in uniform browsing small; do
  big="$work/$mix-1g.pcap"
  size=$(stat -L -c %s "$big")
  frames=$("$bare" "$big" | awk '{print $1}')
  cmd=()
  cmd[cat]="cat $(q "$big") > /dev/null"
  cmd[bare]="$(q "$bare" "$big")"
  cmd[plain]="$(q "$fingerscan" --threads 1 "$big")"
  cmd[threads]="$(q "${threaded[@]}" "$big")"
  names=(cat bare plain threads)
  if [ -n "${BEFORE:-}" ]; then
    cmd[before1]="$(q "$BEFORE" --threads 1 "$big")"
    cmd[before]="$(q "${BEFORE}" ${THREADS:+--threads "$THREADS"} "$big")"
    names+=(before1 before)
  fi
  interleave "${names[@]}"
  read -r cat_s _ <"$work/.result-cat"
  for name in "${names[@]}"; do
    read -r s kb <"$work/.result-$name"
    case $name in
      cat) label="cat FILE > /dev/null" ;;
      bare) label="bare fread loop" ;;
      plain) label="fingerscan --threads 1" ;;
      threads) label="$(basename "${threaded[0]}")${THREADS:+ --threads $THREADS}" ;;
      before1) label="before, --threads 1" ;;
      before) label="before${THREADS:+, --threads $THREADS}" ;;
    esac
    awk -v l="$label" -v f="$(basename "$big")" -v s="$s" -v c="$cat_s" -v b="$size" -v n="$frames" -v k="$kb" \
      'BEGIN {printf "| %s | %s | %.3f | %.0f | %.0f %% | %.0f | %.1f |\n", l, f, s, b/1e6/s, 100*c/s, s*1e9/n, k/1024}'
    echo "$s" >"$work/.seconds-$mix-$name"
  done
done

# tshark's start-up, timed on a capture of one frame, is taken off its time
# on 64 MiB for the bandwidth it would have on 1 GiB (where it is not run: it
# keeps state per frame, about 240 MiB for 64 MiB of the uniform mix).
tiny="$work/one-frame.pcap"
[ -s "$tiny" ] || python3 "$root/bench/fingerscan/gen_capture.py" "$tiny" --frames 1 2>/dev/null
cmd=()
cmd[start]="tshark -n -q -z endpoints,ip -r $(q "$tiny")"
saved=$rounds
rounds=3
interleave start
rounds=$saved
read -r start_s _ <"$work/.result-start"

echo
echo "tshark on the 64 MiB captures (start-up $start_s s), against the command on the same files and on 1 GiB:"
echo
echo "| capture | tshark s | tshark MB/s | without start-up | fingerscan s | fingerscan MB/s | 1 GiB fingerscan / tshark | the same, start-up excluded | same file | peak RSS tshark MiB |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for mix in uniform browsing small; do
  slice="$work/$mix-64m.pcap"
  cmd=()
  cmd[tshark]="tshark -n -q -z endpoints,ip -r $(q "$slice")"
  cmd[slice]="$(q "${threaded[@]}" "$slice")"
  saved=$rounds
  rounds=3
  interleave tshark slice
  rounds=$saved
  read -r ts tkb <"$work/.result-tshark"
  read -r fs _ <"$work/.result-slice"
  big_s=$(cat "$work/.seconds-$mix-threads")
  awk -v m="$mix" -v ts="$ts" -v fs="$fs" -v bs="$big_s" -v sb="$(stat -L -c %s "$slice")" \
    -v bb="$(stat -L -c %s "$work/$mix-1g.pcap")" -v k="$tkb" -v st="$start_s" 'BEGIN {
      tb = sb/1e6/ts; tn = sb/1e6/(ts - st); fb = bb/1e6/bs
      printf "| %s | %.2f | %.0f | %.0f | %.3f | %.0f | %.0f x | %.0f x | %.0f x | %.0f |\n",
      m, ts, tb, tn, fs, sb/1e6/fs, fb/tb, fb/tn, ts/fs, k/1024}'
done
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
