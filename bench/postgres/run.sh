#!/usr/bin/env bash
# PostgreSQL sidecar benchmark: pgbench (select-only and TPC-B-like) and psql connection set-up
# through the sidecar, directly to the Connector (PgBouncer with TLS and SCRAM), and through a
# second plain PgBouncer hop in session mode. Everything runs on loopback in a temporary folder.
#
#   bench/postgres/run.sh [build-dir]      (default: build next to this repository)
# Settings (environment): DURATION (seconds per pgbench run, 10), CLIENTS (4), SCALE (10),
# CONNECTIONS (psql connections timed per path, 50), PROXY_LOG_LEVELS ("info error").
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
. "$root/tools/lib/common.sh"
build="${1:-$root/build}"
proxy_bin="$build/ombrix-pg-proxy-bench"
pgbin=/usr/lib/postgresql/15/bin
DURATION="${DURATION:-10}"
CLIENTS="${CLIENTS:-4}"
SCALE="${SCALE:-10}"
CONNECTIONS="${CONNECTIONS:-50}"
PROXY_LOG_LEVELS="${PROXY_LOG_LEVELS:-info error}"

if [[ ! -x "$proxy_bin" ]]; then
  echo "build the proxy first: cmake --build $build --target ombrix-pg-proxy-bench" >&2
  exit 1
fi

# PostgreSQL and PgBouncer refuse to run as root.
as_pg() { if [[ $EUID -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi; }

dir="$(mktemp -d /tmp/ombrix-pg-bench-XXXXXX)"
chmod 0755 "$dir"
proxy_pid=""
cleanup() {
  [[ -n "$proxy_pid" ]] && kill "$proxy_pid" 2>/dev/null && wait "$proxy_pid" 2>/dev/null || true
  for pidfile in "$dir"/pgbouncer-*.pid; do
    [[ -f "$pidfile" ]] && kill "$(cat "$pidfile")" 2>/dev/null || true
  done
  [[ -d "$dir/data" ]] && as_pg "$pgbin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  sleep 0.2
  rm -rf "$dir"
}
trap cleanup EXIT
[[ $EUID -eq 0 ]] && chown postgres:postgres "$dir"

export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
export OMBRIX_API_URL=http://127.0.0.1:9 OMBRIX_WEB_URL=http://127.0.0.1:9 OMBRIX_ASSETS_URL=http://127.0.0.1:9 \
  OMBRIX_HOME_URL=http://127.0.0.1:9 OMBRIX_PROBE_ADDR=127.0.0.1:9

echo "== setting up PostgreSQL 15, PgBouncer (TLS, SCRAM) and a plain PgBouncer hop in $dir"
# A test CA and a certificate for localhost, trusted by the sidecar's verify mode.
make_test_ca "$dir" "Bench CA" server
chmod 0600 "$dir/server-key.pem"
[[ $EUID -eq 0 ]] && chown postgres:postgres "$dir/server.pem" "$dir/server-key.pem"

pg_port="$(free_port)"
as_pg "$pgbin/initdb" -D "$dir/data" -U postgres -A trust --no-sync -E UTF8 --locale=C >/dev/null
as_pg "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/postgres.log" -w \
  -o "-p $pg_port -k $dir -c listen_addresses=127.0.0.1 -c max_connections=200" start >/dev/null
superuser() { "$pgbin/psql" -X -q -h 127.0.0.1 -p "$pg_port" -U postgres -d postgres -v ON_ERROR_STOP=1 "$@"; }
superuser -c "create role alice login" -c 'create database "bench@pg1" owner alice'
"$pgbin/pgbench" -i -q -s "$SCALE" -h 127.0.0.1 -p "$pg_port" -U alice "bench@pg1" >/dev/null 2>&1

password="bench-$(openssl rand -hex 8)"
printf '"alice" "%s"\n' "$password" >"$dir/userlist.txt"
printf '%s\n' "$password" >"$dir/password"
chmod 0600 "$dir/password"
[[ $EUID -eq 0 ]] && chown postgres:postgres "$dir/userlist.txt"

connector_port="$(free_port)"
hop_port="$(free_port)"
cat >"$dir/pgbouncer-connector.ini" <<INI
[databases]
* = host=127.0.0.1 port=$pg_port
[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $connector_port
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $dir/userlist.txt
pool_mode = session
max_client_conn = 300
default_pool_size = 100
ignore_startup_parameters = ombrix_device_info,extra_float_digits
client_tls_sslmode = require
client_tls_cert_file = $dir/server.pem
client_tls_key_file = $dir/server-key.pem
logfile = $dir/pgbouncer-connector.log
pidfile = $dir/pgbouncer-connector.pid
INI
cat >"$dir/pgbouncer-hop.ini" <<INI
[databases]
* = host=127.0.0.1 port=$connector_port
[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $hop_port
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $dir/userlist.txt
pool_mode = session
max_client_conn = 300
default_pool_size = 100
ignore_startup_parameters = extra_float_digits
server_tls_sslmode = verify-full
server_tls_ca_file = $dir/ca.pem
logfile = $dir/pgbouncer-hop.log
pidfile = $dir/pgbouncer-hop.pid
INI
[[ $EUID -eq 0 ]] && chown postgres:postgres "$dir"/pgbouncer-*.ini
as_pg pgbouncer -d "$dir/pgbouncer-connector.ini"
as_pg pgbouncer -d "$dir/pgbouncer-hop.ini"
wait_port "$connector_port"
wait_port "$hop_port"

proxy_port="$(free_port)"
start_proxy() {
  SSL_CERT_FILE="$dir/ca.pem" "$proxy_bin" --listen "localhost:$proxy_port" --remote "localhost:$connector_port" \
    --tls "" --resource pg1 --db-user alice --db-password-file "$dir/password" --log-level "$1" \
    2>>"$dir/proxy-$1.log" &
  proxy_pid=$!
  wait_port "$proxy_port"
}
stop_proxy() { kill "$proxy_pid"; wait "$proxy_pid" 2>/dev/null || true; proxy_pid=""; }

# Each path: how pgbench and psql reach the database "bench@pg1".
declare -A conn
conn[direct]="host=127.0.0.1 port=$connector_port dbname=bench@pg1 user=alice sslmode=require"
conn[hop]="host=127.0.0.1 port=$hop_port dbname=bench@pg1 user=alice sslmode=disable"
conn[proxy]="host=127.0.0.1 port=$proxy_port dbname=bench user=anyone sslmode=prefer"
export PGPASSWORD="$password"

tps() {  # conninfo, extra pgbench options
  local out
  out="$("$pgbin/pgbench" -n -T "$DURATION" -c "$CLIENTS" -j 2 $2 "$1" 2>&1)" || { echo "$out" >&2; return 1; }
  sed -n 's/^tps = \([0-9.]*\) (without initial connection time)$/\1/p' <<<"$out"
}
setup_ms() {  # conninfo: average milliseconds for psql -c 'select 1'
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$CONNECTIONS"); do "$pgbin/psql" -X -At "$1" -c 'select 1' >/dev/null; done
  end=$(date +%s%N)
  echo "scale=2; ($end - $start) / 1000000 / $CONNECTIONS" | bc
}
ratio() { echo "scale=3; $1 / $2" | bc; }

declare -A select_tps tpcb_tps conn_ms
measure() {  # name
  echo "   $1: select-only"
  select_tps[$1]="$(tps "${conn[$1]}" -S)"
  echo "   $1: TPC-B-like"
  tpcb_tps[$1]="$(tps "${conn[$1]}" "")"
  echo "   $1: connection set-up x$CONNECTIONS"
  conn_ms[$1]="$(setup_ms "${conn[$1]}")"
}

echo "== pgbench -T $DURATION -c $CLIENTS (scale $SCALE), psql 'select 1' x$CONNECTIONS"
measure direct
measure hop
for level in $PROXY_LOG_LEVELS; do
  start_proxy "$level"
  measure proxy
  select_tps["proxy-$level"]="${select_tps[proxy]}"
  tpcb_tps["proxy-$level"]="${tpcb_tps[proxy]}"
  conn_ms["proxy-$level"]="${conn_ms[proxy]}"
  stop_proxy
done

echo
printf '%-22s %14s %14s %16s\n' path "select-only tps" "TPC-B tps" "connect ms"
for path in direct hop $(for l in $PROXY_LOG_LEVELS; do echo "proxy-$l"; done); do
  printf '%-22s %14s %14s %16s\n' "$path" "${select_tps[$path]}" "${tpcb_tps[$path]}" "${conn_ms[$path]}"
done
for level in $PROXY_LOG_LEVELS; do
  p="proxy-$level"
  bench_result postgres "select-only, log $level" tps higher "${select_tps[$p]}" "${select_tps[direct]}" pgbouncer "${select_tps[hop]}"
  bench_result postgres "TPC-B-like, log $level" tps higher "${tpcb_tps[$p]}" "${tpcb_tps[direct]}" pgbouncer "${tpcb_tps[hop]}"
  bench_result postgres "connect, log $level" ms lower "${conn_ms[$p]}" "${conn_ms[direct]}" pgbouncer "${conn_ms[hop]}"
done
echo
echo "ratios (proxy / other; above 1 means the proxy is faster for tps, slower for connect):"
for level in $PROXY_LOG_LEVELS; do
  p="proxy-$level"
  for other in direct hop; do
    printf '  %-12s vs %-6s select-only tps %s, TPC-B tps %s, connection set-up time %s\n' "$p" "$other" \
      "$(ratio "${select_tps[$p]}" "${select_tps[$other]}")" "$(ratio "${tpcb_tps[$p]}" "${tpcb_tps[$other]}")" \
      "$(ratio "${conn_ms[$p]}" "${conn_ms[$other]}")"
  done
done
