#!/usr/bin/env bash
# HTTP proxy throughput and latency, in one run, against the same HTTPS backend:
#   direct        wrk -> backend (TLS)
#   nginx         wrk -> nginx reverse proxy -> backend (TLS, upstream keep-alive)
#   ombrix        wrk -> `ombrix connect` proxy -> backend (TLS, credentials added per request)
# Prints requests/s and latency percentiles with ratios, and the agent's memory while serving.
# Usage: bench/http/run.sh [build-dir]   (DURATION=10 CONNECTIONS=16 THREADS=2)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/tools/lib/common.sh"
BUILD=${1:-$ROOT/build}
DURATION=${DURATION:-10}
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
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cat > "$WORK/state.yaml" <<YAML
users: [{id: u1, email: bench@example.com, first_name: B, last_name: U}]
database_credentials: {username: bench_user, password: bench-password}
server_tls_config: verify
resources:
  - {name: web1, technology: http, linked_connectors: [{id: c1, name: c, hostname: localhost, listener_port: $BACKEND}]}
YAML
signed_in_agent "$BUILD" "$WORK"
PORT=$("$BUILD/ombrix" connect web1 | sed -n 's/.*Listening on 127.0.0.1:\([0-9]*\).*/\1/p')

rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$AGENT/status"; }
bench() {  # name url -> "rps p50 p99"
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" --latency "$2" > "$WORK/wrk-$1.txt"
  awk '/Requests\/sec/ {r=$2} /^ +50%/ {p50=$2} /^ +99%/ {p99=$2} END {print r, p50, p99}' "$WORK/wrk-$1.txt"
}
ms() { awk -v v="$1" 'BEGIN { if (v ~ /us$/) {sub(/us/,"",v); print v/1000} else if (v ~ /ms$/) {sub(/ms/,"",v); print v+0} else {sub(/s/,"",v); print v*1000} }'; }

echo "HTTP proxy benchmark: wrk -t$THREADS -c$CONNECTIONS -d${DURATION}s, keep-alive, TLS to the backend"
RSS0=$(rss_kb)
read -r D_RPS D_50 D_99 < <(bench direct "https://localhost:$BACKEND/")
read -r N_RPS N_50 N_99 < <(bench nginx "http://127.0.0.1:$NGINX/")
read -r O_RPS O_50 O_99 < <(bench ombrix "http://127.0.0.1:$PORT/")
RSS1=$(rss_kb)
printf '%-8s %12s %10s %10s\n' path "req/s" "p50 ms" "p99 ms"
for row in "direct $D_RPS $D_50 $D_99" "nginx $N_RPS $N_50 $N_99" "ombrix $O_RPS $O_50 $O_99"; do
  set -- $row
  printf '%-8s %12s %10s %10s\n' "$1" "$2" "$(ms "$3")" "$(ms "$4")"
done
awk -v o="$O_RPS" -v d="$D_RPS" -v n="$N_RPS" 'BEGIN {
  printf "ratio ombrix/direct throughput: %.2f\n", o/d
  printf "ratio ombrix/nginx  throughput: %.2f\n", o/n }'
echo "agent memory: ${RSS0} kB before, ${RSS1} kB after the run"
bench_result http "requests, keep-alive" "req/s" higher "$O_RPS" "$D_RPS" nginx "$N_RPS"
bench_result http "latency p50" ms lower "$(ms "$O_50")" "$(ms "$D_50")" nginx "$(ms "$N_50")"
bench_result http "latency p99" ms lower "$(ms "$O_99")" "$(ms "$D_99")" nginx "$(ms "$N_99")"
"$BUILD/ombrix" disconnect web1 >/dev/null
