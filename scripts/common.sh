# Sourced by scripts/sandbox, scripts/demo and the sdbupdate benchmarks: the
# steps they share in making a place for sdbupdate to run.

# make_keys_and_block BLOCKFILE_TOOL KEYDIR BLOCK TEXT0 TEXT1 TEXT2
# The three key pairs in KEYDIR/block0.pem..block2.pem (the private halves,
# for the reference server) and the block file BLOCK with the key line of
# their public halves. What is there already is kept, so a second call
# reuses both.
make_keys_and_block() {
  local tool=$1 keys=$2 block=$3 b
  mkdir -p "$keys"
  for b in 0 1 2; do
    [ -s "$keys/block$b.pem" ] || openssl genrsa -out "$keys/block$b.pem" 2048 2>/dev/null
  done
  [ ! -s "$block" ] || return 0
  mkdir -p "$(dirname "$block")"
  "$tool" keystore "$keys/keystore" >/dev/null
  "$tool" write --keystore "$keys/keystore" --key0 "$keys/block0.pem" --key1 "$keys/block1.pem" \
    --key2 "$keys/block2.pem" --text0 "$4" --text1 "$5" --text2 "$6" --out "$block" >/dev/null
}

# nginx_conf DAEMON DIR PORT ROOT
# An nginx configuration for one process of the caller's user serving ROOT
# on 127.0.0.1:PORT, its pid, logs and scratch files in DIR; DAEMON is on
# or off.
nginx_conf() {
  cat <<CONF
daemon $1;
master_process off;
worker_processes 1;
pid $2/nginx.pid;
error_log $2/nginx-error.log;
events { worker_connections 64; }
http {
  access_log $2/nginx-access.log;
  client_body_temp_path $2/nginx-body;
  proxy_temp_path $2/nginx-proxy;
  fastcgi_temp_path $2/nginx-fastcgi;
  uwsgi_temp_path $2/nginx-uwsgi;
  scgi_temp_path $2/nginx-scgi;
  server { listen 127.0.0.1:$3; root $4; }
}
CONF
}
