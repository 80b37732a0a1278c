#!/usr/bin/env bash
# Records real loopback traffic into a pcap file: nginx serving HTTP on port 80,
# dnsmasq answering DNS on port 53, curl and dig as clients, tcpdump writing
# the capture. Everything runs in a network namespace of its own, so nothing
# on the machine is touched and parallel runs do not meet. Needs root.
#
#   record_loopback.sh OUT.pcap
#
# The traffic made is fixed (see REQUESTS and QUERIES below); the tests derive
# their expectations from it and from tshark's reading of the file.
set -euo pipefail

out=${1:?usage: record_loopback.sh OUT.pcap}
[ "$(id -u)" -eq 0 ] || { echo "record_loopback.sh: needs root (network namespace, tcpdump)" >&2; exit 77; }
for tool in ip nginx dnsmasq tcpdump curl dig; do
  command -v "$tool" >/dev/null || { echo "record_loopback.sh: $tool is missing (run scripts/setup)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/fingerscan-live-XXXXXX")
ns="fslive-$$-$RANDOM"
pids=()

cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

in_ns() { ip netns exec "$ns" "$@"; }
# A daemon is started by "ip netns exec" itself, not through a function: ip
# execs the daemon, so $! is the daemon and the clean-up reaches it. Its output
# goes to files, so it holds no pipe of whoever runs this script.
start() {
  local log=$1
  shift
  ip netns exec "$ns" "$@" </dev/null >"$log" 2>&1 &
  pids+=($!)
}

ip netns add "$ns"
in_ns ip link set lo up

# ---------------------------------------------------------------- HTTP server
mkdir -p "$work/www/a/b/c/d/e" "$work/www/img" "$work/temp"
echo "front page" >"$work/www/index.html"
echo "deep page" >"$work/www/a/b/c/d/e/page.html"
echo "a" >"$work/www/a/index.html"
head -c 3000 /dev/zero | tr '\0' 'x' >"$work/www/img/logo.png"
cat >"$work/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/temp/body;
  proxy_temp_path $work/temp/proxy;
  fastcgi_temp_path $work/temp/fastcgi;
  uwsgi_temp_path $work/temp/uwsgi;
  scgi_temp_path $work/temp/scgi;
  server {
    listen 127.0.0.1:80;
    listen 127.0.0.1:8080;
    root $work/www;
    location /api/ { return 200 "accepted\n"; }
  }
}
EOF
start "$work/nginx.out" nginx -c "$work/nginx.conf" -p "$work"

# ---------------------------------------------------------------- DNS server
start "$work/dnsmasq.log" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts \
  --listen-address=127.0.0.1 --bind-interfaces --port=53 --user=root --pid-file="$work/dnsmasq.pid" \
  --address=/shop.example.test/127.0.0.1 \
  --host-record=mail.example.test,127.0.0.25 \
  --host-record=a.b.c.d.example.test,127.0.0.4

# Both must answer before the capture starts, so the probes stay out of it.
ready=
for _ in $(seq 1 100); do
  if in_ns curl -s -o /dev/null http://127.0.0.1/ && in_ns dig +short +time=1 +tries=1 @127.0.0.1 mail.example.test >/dev/null 2>&1; then
    ready=1
    break
  fi
  sleep 0.05
done
[ -n "$ready" ] || { echo "record_loopback.sh: nginx or dnsmasq did not start" >&2; cat "$work"/*.log >&2 || true; exit 1; }

# ---------------------------------------------------------------- capture
# Immediate mode hands every packet over at once: otherwise the last ones can
# still sit in the kernel ring when tcpdump is told to stop.
# The snapshot length lets the 3 kB answers through whole: records longer than
# the analyser's 2048-byte frame buffer are part of what is tested.
start "$work/tcpdump.log" tcpdump --immediate-mode -i lo -U -Z root -s 4096 -w "$work/capture.pcap" 'tcp port 80 or tcp port 8080 or port 53'
tcpdump_pid=${pids[-1]}
for _ in $(seq 1 100); do
  grep -q "listening on" "$work/tcpdump.log" 2>/dev/null && break
  sleep 0.05
done
grep -q "listening on" "$work/tcpdump.log" || { echo "record_loopback.sh: tcpdump did not start" >&2; cat "$work/tcpdump.log" >&2; exit 1; }

# Clients speak from addresses of their own, so the source ranking has three
# entries: the servers on 127.0.0.1, curl on 127.0.0.2, dig on 127.0.0.3.
host="www.shop.example.test"
agent="fingerscan-live/1.0"
referer="http://start.example.test/index.html"
get() { in_ns curl -s -o /dev/null --interface 127.0.0.2 -H "Host: $host" -A "$agent" -b "session=42; theme=dark" -e "$referer" "http://127.0.0.1$1"; }
post() { in_ns curl -s -o /dev/null --interface 127.0.0.2 -H "Host: $host" -A "$agent" -b "session=42; theme=dark" -e "$referer" --data "$2" "http://127.0.0.1$1"; }

# REQUESTS: 6 GET and 2 POST to port 80, and one GET to port 8080 (HTTP to
# another port: tshark reads it, the analyser does not).
get /
get /a/
get /a/b/c/d/e/page.html
get /img/logo.png
get "/img/logo.png?size=large"
get /missing/page
post /api/submit "name=fingerscan&value=1"
post /api/v2/upload "payload=0123456789"
in_ns curl -s -o /dev/null --interface 127.0.0.2 -H "Host: $host" "http://127.0.0.1:8080/other/port"

# QUERIES: 4 A queries over UDP, each answered, and one over TCP (DNS the
# analyser does not look for).
for name in www.shop.example.test mail.example.test a.b.c.d.example.test www.shop.example.test; do
  in_ns dig +notcp +time=2 +tries=1 -b 127.0.0.3 @127.0.0.1 "$name" A >/dev/null
done
in_ns dig +tcp +time=2 +tries=1 -b 127.0.0.3 @127.0.0.1 mail.example.test A >/dev/null

sleep 0.3
# Background jobs of a script ignore SIGINT; tcpdump ends as cleanly on SIGTERM.
kill -TERM "$tcpdump_pid"
wait "$tcpdump_pid" 2>/dev/null || true
cp "$work/capture.pcap" "$out"
