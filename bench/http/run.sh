#!/usr/bin/env bash
# HTTP proxy throughput and latency, in one run, against the same HTTPS backend:
#   direct        wrk -> backend (TLS)
#   nginx         wrk -> nginx reverse proxy -> backend (TLS, upstream keep-alive)
#   ombrix        wrk -> `ombrix connect` proxy -> backend (TLS, credentials added per request)
# The paths take turns for ROUNDS rounds; prints the medians of requests/s, latency percentiles
# and the whole machine's CPU time and context switches per request, and the agent's memory.
# Usage: bench/http/run.sh [build-dir]   (DURATION=5 CONNECTIONS=16 THREADS=2 ROUNDS=3)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/tools/lib/common.sh"
. "$ROOT/tools/lib/agent.sh"
. "$ROOT/bench/lib/per_transaction.sh"
BUILD=${1:-$ROOT/build}
DURATION=${DURATION:-5}
CONNECTIONS=${CONNECTIONS:-16}
THREADS=${THREADS:-2}
WORK=$(mktemp -d /tmp/ombrix-bench-http-XXXXXX)
chmod 711 "$WORK"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for conf in "$WORK"/nginx-*.conf; do [ -f "$conf" ] && nginx -c "$conf" -s quit 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

make_test_ca "$WORK" "Bench CA" cert
export SSL_CERT_FILE=$WORK/ca.pem

BACKEND=$(free_port)
NGINX=$(free_port)
nginx_conf() {  # name, server block
  cat > "$WORK/nginx-$1.conf" <<CONF
worker_processes 1;
pid $WORK/nginx-$1.pid;
error_log $WORK/nginx-$1.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/tmp-$1; proxy_temp_path $WORK/ptmp-$1;
  fastcgi_temp_path $WORK/f-$1; uwsgi_temp_path $WORK/u-$1; scgi_temp_path $WORK/s-$1;
  $2
}
CONF
  nginx -c "$WORK/nginx-$1.conf"
}
nginx_conf backend "server { listen 127.0.0.1:$BACKEND ssl; ssl_certificate $WORK/cert.pem;
  ssl_certificate_key $WORK/cert-key.pem; keepalive_requests 1000000;
  location / { default_type text/plain; return 200 'hello from the service\n'; } }"
nginx_conf proxy "upstream svc { server localhost:$BACKEND; keepalive 64; }
  server { listen 127.0.0.1:$NGINX; keepalive_requests 1000000; location / {
  proxy_pass https://svc; proxy_http_version 1.1; proxy_set_header Connection '';
  proxy_ssl_verify on; proxy_ssl_trusted_certificate $WORK/ca.pem; proxy_ssl_name localhost;
  proxy_ssl_session_reuse on; proxy_set_header X-Ombrix-User-Username bench; } }"
wait_for "curl -sf --cacert $WORK/ca.pem https://localhost:$BACKEND/ >/dev/null"

# The agent with the HTTP resource connected, as a user would set it up.
export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/run LOG_LEVEL=${LOG_LEVEL:-warn}
mkdir -p "$HOME"
cat > "$WORK/state.yaml" <<YAML
users: [{id: u1, email: bench@example.com, first_name: B, last_name: U}]
database_credentials: {username: bench_user, password: bench-password}
server_tls_config: verify
resources:
  - {name: web1, technology: http, linked_connectors: [{id: c1, name: c, hostname: localhost, listener_port: $BACKEND}]}
YAML
start_devplane "$BUILD" "$WORK/state.yaml" /dev/null --web-listen ""
PIDS+=($DEVPLANE_PID)
start_headless_agent "$BUILD" /dev/null
AGENT=$AGENT_PID
PIDS+=($AGENT)
"$BUILD/ombrix" auth login --yes >/dev/null
PORT=$("$BUILD/ombrix" connect web1 --port "$(free_port)" | listening_port)

rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$AGENT/status"; }
ms() { awk -v v="$1" 'BEGIN { if (v ~ /us$/) {sub(/us/,"",v); print v/1000} else if (v ~ /ms$/) {sub(/ms/,"",v); print v+0} else {sub(/s/,"",v); print v*1000} }'; }
wrk_run() {  # url: requests, req/s and latency percentiles in ms
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" --latency "$1" > "$WORK/wrk.txt"
  awk '/ requests in / {print "transactions", $1} /Requests\/sec/ {print "figure", $2}' "$WORK/wrk.txt"
  echo "p50 $(ms "$(awk '/^ +50%/ {print $2}' "$WORK/wrk.txt")")"
  echo "p99 $(ms "$(awk '/^ +99%/ {print $2}' "$WORK/wrk.txt")")"
}
# Whose own CPU time and switches each path reports beside the whole machine's: nginx's worker.
declare -A PROCESS=([nginx]="$(pgrep -P "$(cat "$WORK/nginx-proxy.pid")" | head -1)" [ombrix]=$AGENT)
declare -A URL=([direct]="https://localhost:$BACKEND/" [nginx]="http://127.0.0.1:$NGINX/" [ombrix]="http://127.0.0.1:$PORT/")

echo "HTTP proxy benchmark: wrk -t$THREADS -c$CONNECTIONS -d${DURATION}s, keep-alive, TLS to the backend, $ROUNDS rounds"
per_tx_init "$WORK"
RSS0=$(rss_kb)
for _ in $(seq "$ROUNDS"); do
  for path in direct nginx ombrix; do
    sample "requests, keep-alive" "$path" own_cost "${PROCESS[$path]:-}" wrk_run "${URL[$path]}"
  done
done
RSS1=$(rss_kb)
per_tx_summary
echo "agent memory: ${RSS0} kB before, ${RSS1} kB after the runs"
per_tx_results http "requests, keep-alive" "requests, keep-alive" "req/s" higher ombrix nginx nginx
for p in p50 p99; do
  bench_result http "latency $p" ms lower "$(median "requests, keep-alive" ombrix $p)" \
    "$(median "requests, keep-alive" direct $p)" nginx "$(median "requests, keep-alive" nginx $p)"
done
"$BUILD/ombrix" disconnect web1 >/dev/null
