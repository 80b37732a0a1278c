#!/usr/bin/env bash
# Whole-process comparisons on loopback, median of RUNS runs (default 5):
#   1. a 256 MiB package through "sdbupdate update" (download and MD5 check)
#      against "curl -o FILE" plus "md5sum FILE", both from the same nginx;
#   2. the digest check alone against md5sum;
#   3. extraction with "sdbupdate unzip" against "unzip -o".
# Needs a build with BUILD_BENCH (default: build/), nginx, curl, unzip.
#
#   bench/download/run.sh [BUILD_DIR]
set -euo pipefail
. "$(dirname "$0")/../sdbupdate_common.sh"
runs=${RUNS:-5}
bench_start download "${1:-}" sdb_digest_bench

seconds() {  # command...: wall seconds of one run
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "run.sh: $* failed" >&2; exit 1; }
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}
bench() {  # label prepare-cmd cmd...
  local label=$1 prep=$2; shift 2
  for _ in $(seq "$runs"); do eval "$prep"; seconds "$@"; done | median
}

mkdir -p "$work/www/sdb" "$work/down"
head -c $((256 << 20)) /dev/urandom >"$work/www/sdb/BIG_1.0.zip"
pkg="$work/www/sdb/BIG_1.0.zip"
md5=$(md5sum "$pkg" | cut -d' ' -f1)
make_sec_home

port=$(free_port)
cat >"$work/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1; pid $work/nginx.pid;
error_log $work/nginx-error.log; events { worker_connections 64; }
http { access_log off; sendfile on; client_body_temp_path $work/t1; proxy_temp_path $work/t2;
  fastcgi_temp_path $work/t3; uwsgi_temp_path $work/t4; scgi_temp_path $work/t5;
  server { listen 127.0.0.1:$port; root $work/www; } }
CONF
nginx -p "$work" -c "$work/nginx.conf" & pids+=($!)
cat >"$work/ref/scenario.json" <<JSON
{"update": {"channels": [{"url": "127.0.0.1", "protocol": "HTTP", "port": "$port",
  "packages": [{"path": "sdb/BIG_1.0.zip", "file": "$pkg"}]}]}}
JSON
start_refserver "$work/ref/scenario.json"
sleep 0.5

update() { "$sdbupdate" --server "127.0.0.1:$ref" --sec-home "$work/home" --dir "$work/down" update; }
curl_md5() { curl -s -o "$work/down/curl.zip" "http://127.0.0.1:$port/sdb/BIG_1.0.zip" && md5sum "$work/down/curl.zip"; }
t_update=$(bench update "rm -f $work/down/*" update)
t_curl=$(bench curl "rm -f $work/down/*" curl_md5)
t_digest=$(bench digest ":" "$build/bench/download/sdb_digest_bench" "$pkg" "$md5")
t_md5sum=$(bench md5sum ":" md5sum "$pkg")

# Extraction: eight entries, 160 MiB of text-like data (deflated) in all.
python3 - "$work/pkg.zip" <<'PY'
import os, sys, zipfile
words = [b"alpha ", b"beta ", b"gamma ", b"sig\n", b"0x7f ", b"rule "]
chunk = b"".join(words[(i * 7919) % 6] for i in range(1 << 18)) + os.urandom(1 << 16)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for n in range(8):
        z.writestr("sdb/part%d.sdb" % n, chunk * ((20 << 20) // len(chunk) + 1))
PY
mkdir -p "$work/ux" "$work/uy"
cp "$work/pkg.zip" "$work/ux/"
cp "$work/pkg.zip" "$work/uy/"
t_unzip_lib=$(bench unzip-lib "rm -f $work/ux/*.sdb" "$sdbupdate" --dir "$work/ux" unzip "$work/ux/pkg.zip")
t_unzip=$(bench unzip "rm -rf $work/uy/sdb" unzip -o -q "$work/uy/pkg.zip" -d "$work/uy")

mib=256
printf 'download 256 MiB + MD5   sdbupdate update %.3f s (%.0f MiB/s)   curl + md5sum %.3f s (%.0f MiB/s)   ratio %.2f\n' \
  "$t_update" "$(echo "$mib / $t_update" | bc -l)" "$t_curl" "$(echo "$mib / $t_curl" | bc -l)" "$(echo "$t_curl / $t_update" | bc -l)"
printf 'digest 256 MiB           library %.3f s   md5sum %.3f s   ratio %.2f\n' \
  "$t_digest" "$t_md5sum" "$(echo "$t_md5sum / $t_digest" | bc -l)"
printf 'extraction (8 entries)   sdbupdate unzip %.3f s   unzip -o %.3f s   ratio %.2f\n' \
  "$t_unzip_lib" "$t_unzip" "$(echo "$t_unzip / $t_unzip_lib" | bc -l)"
