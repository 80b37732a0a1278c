#!/usr/bin/env bash
# A fleet on loopback: N "sdbupdate update" processes at once, each a device
# with its own --dir and serial, against one reference server. Each N runs
# twice per round, interleaved: every device straight from the download
# server (nginx), and every device through a caching tier (nginx with
# proxy_cache and proxy_cache_lock in front of it, its cache emptied before
# each run). Prints, per N and way, the median wall time of RUNS rounds
# (default 3) and the bytes the download server sent in one run.
#
#   bench/fleet/run.sh [BUILD_DIR]      DEVICES="1 10 100 500" PKG_KIB=2048 RUNS=3
set -euo pipefail
. "$(dirname "$0")/../sdbupdate_common.sh"
runs=${RUNS:-3}
devices=${DEVICES:-1 10 100 500}
kib=${PKG_KIB:-2048}
bench_start fleet "${1:-}"

wait_port() {
  for _ in $(seq 1 250); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.02
  done
  return 1
}

mkdir -p "$work/www/sdb" "$work/cache"
head -c $((kib << 10)) /dev/urandom >"$work/www/sdb/IPS_3.0.zip"
make_sec_home

origin=$(free_port)
tier=$(free_port)
temps="client_body_temp_path $work/t1; proxy_temp_path $work/t2; fastcgi_temp_path $work/t3;
  uwsgi_temp_path $work/t4; scgi_temp_path $work/t5;"
cat >"$work/origin.conf" <<CONF
daemon off; master_process off; worker_processes 1; pid $work/origin.pid;
error_log $work/origin-error.log; events { worker_connections 4096; }
http { log_format bytes '\$body_bytes_sent'; access_log $work/origin-access.log bytes;
  sendfile on; $temps
  server { listen 127.0.0.1:$origin; root $work/www; } }
CONF
# The shipped example, pointed at this origin, port and cache directory.
sed "s|downloads.example.net:80|127.0.0.1:$origin|; s|listen 8080|listen 127.0.0.1:$tier|;
  s|/var/cache/nginx/sdb|$work/cache|" \
  "$root/tools/sdbupdate/examples/caching-tier.nginx.conf" >"$work/tier-site.conf"
cat >"$work/tier.conf" <<CONF
daemon off; master_process off; worker_processes 1; pid $work/tier.pid;
error_log $work/tier-error.log; events { worker_connections 4096; }
http { access_log off; $temps
  include $work/tier-site.conf; }
CONF
nginx -p "$work" -c "$work/origin.conf" & pids+=($!)
wait_port "$origin"

cat >"$work/ref/scenario.json" <<JSON
{"update": {"channels": [{"url": "127.0.0.1", "protocol": "HTTP", "port": "$origin",
  "packages": [{"path": "sdb/IPS_3.0.zip", "version": "3.0", "file": "$work/www/sdb/IPS_3.0.zip"}]}]}}
JSON
start_refserver "$work/ref/scenario.json"

# fleet N [--mirror URL]: wall seconds of N devices at once; every one must
# end with the package.
fleet() {
  local n=$1; shift
  rm -rf "$work/dev"
  mkdir -p "$work/dev"
  : >"$work/origin-access.log"
  local t0 t1 i failed=0
  t0=$(date +%s.%N)
  for i in $(seq "$n"); do
    "$sdbupdate" --server "127.0.0.1:$ref" --sec-home "$work/home" --dir "$work/dev/$i" \
      --create-dirs --serial "EXAMPLE-$i" "$@" update >/dev/null 2>"$work/dev/$i.err" &
  done
  for i in $(seq "$n"); do wait -n || failed=$((failed + 1)); done
  t1=$(date +%s.%N)
  if [ "$failed" -ne 0 ]; then
    echo "fleet: $failed of $n devices failed:" >&2
    cat "$work"/dev/*.err | sort | uniq -c | sort -rn | head -5 >&2
    exit 1
  fi
  kill -USR1 "$(cat "$work/origin.pid")" 2>/dev/null || true
  sleep 0.2
  echo "$(echo "$t1 - $t0" | bc -l) $(awk '{s += $1} END {print s + 0}' "$work/origin-access.log")"
}
with_tier() {
  rm -rf "$work/cache"/*
  nginx -p "$work" -c "$work/tier.conf" & local pid=$!
  wait_port "$tier"
  fleet "$1" --mirror "http://127.0.0.1:$tier"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %-28s %-28s\n' devices "direct: seconds, bytes sent" "caching tier: seconds, bytes sent"
for n in $devices; do
  : >"$work/direct" && : >"$work/tiered"
  for _ in $(seq "$runs"); do
    fleet "$n" >>"$work/direct"
    with_tier "$n" >>"$work/tiered"
  done
  printf '%-8s %8.2f s %14s B     %8.2f s %14s B\n' "$n" \
    "$(cut -d' ' -f1 "$work/direct" | median)" "$(cut -d' ' -f2 "$work/direct" | median)" \
    "$(cut -d' ' -f1 "$work/tiered" | median)" "$(cut -d' ' -f2 "$work/tiered" | median)"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
