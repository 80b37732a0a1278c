#!/usr/bin/env bash
# tests/fixtures/daemon.sh: each peer starts on a free port, answers through
# the proxies, and is gone after stop.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'for d in rs hp sp; do bash "$script" stop "$work/$d" || true; done; rm -rf "$work"' EXIT

rs=$(bash "$script" start refserver "$work/rs")
hp=$(bash "$script" start httpproxy "$work/hp" alice s3cret)
sp=$(bash "$script" start socks5 "$work/sp" carol pa55word)

code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
# A GET is refused by the server (405): proof that the request got through.
[ "$(code "http://127.0.0.1:$rs/sec/deviceOnlineUpdate.do")" = 405 ]
[ "$(code -p -x "http://alice:s3cret@127.0.0.1:$hp" "http://127.0.0.1:$rs/sec/deviceOnlineUpdate.do")" = 405 ]
[ "$(code -p -x "http://alice:wrong@127.0.0.1:$hp" "http://127.0.0.1:$rs/sec/deviceOnlineUpdate.do")" != 405 ]
[ "$(code --socks5 "carol:pa55word@127.0.0.1:$sp" "http://127.0.0.1:$rs/sec/deviceOnlineUpdate.do")" = 405 ]
[ "$(code --socks5 "carol:nope@127.0.0.1:$sp" "http://127.0.0.1:$rs/sec/deviceOnlineUpdate.do")" = 000 ]
[ "$(grep -c '"status":405' "$work/rs/requests.jsonl")" = 3 ]

pids=$(cat "$work/rs/pid" "$work/hp/pid" "$work/sp/pid")
for d in rs hp sp; do bash "$script" stop "$work/$d"; done
for p in $pids; do
  state=$(sed -n 's/^[0-9]* (.*) \(.\).*/\1/p' "/proc/$p/stat" 2>/dev/null || true)
  if [ -n "$state" ] && [ "$state" != Z ]; then echo "process $p still running after stop" >&2; exit 1; fi
done
echo "daemon.sh: all peers started, answered and stopped"
