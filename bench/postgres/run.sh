#!/usr/bin/env bash
# PostgreSQL sidecar benchmark: pgbench (select-only and TPC-B-like) and psql connection set-up
# through the agent (`ombrix connect` with a signed-in agent), through the sidecar on its own
# (one per log level), directly to the Connector (PgBouncer with TLS and SCRAM), and through a
# second plain PgBouncer hop in session mode. The paths take turns for ROUNDS rounds; the
# medians of throughput, the whole machine's CPU time and context switches per transaction are
# reported. Everything runs on loopback in a temporary folder.
#
#   bench/postgres/run.sh [build-dir]      (default: build next to this repository)
# Settings (environment): DURATION (seconds per pgbench run, 5), CLIENTS (4), SCALE (10),
# CONNECTIONS (psql connections timed per path and round, 20), PROXY_LOG_LEVELS ("info error"),
# ROUNDS (3).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
. "$root/tools/lib/common.sh"
. "$root/tools/lib/agent.sh"
. "$root/bench/lib/per_transaction.sh"
build="${1:-$root/build}"
proxy_bin="$build/ombrix-pg-proxy-bench"
pgbin=/usr/lib/postgresql/15/bin
DURATION="${DURATION:-5}"
CLIENTS="${CLIENTS:-4}"
SCALE="${SCALE:-10}"
CONNECTIONS="${CONNECTIONS:-20}"
PROXY_LOG_LEVELS="${PROXY_LOG_LEVELS:-info error}"

for bin in "$proxy_bin" "$build/ombrix" "$build/ombrix-devplane"; do
  [[ -x "$bin" ]] || { echo "build it first: cmake --build $build --target $(basename "$bin")" >&2; exit 1; }
done

# PostgreSQL and PgBouncer refuse to run as root.
as_pg() { if [[ $EUID -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi; }

dir="$(mktemp -d /tmp/ombrix-pg-bench-XXXXXX)"
chmod 0755 "$dir"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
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

echo "== setting up PostgreSQL 15, PgBouncer (TLS, SCRAM) and a plain PgBouncer hop in $dir"
# A test CA and a certificate for localhost, trusted by the sidecar's verify mode.
make_test_ca "$dir" "Bench CA" server
chmod 0600 "$dir/server-key.pem"
[[ $EUID -eq 0 ]] && chown postgres:postgres "$dir/server.pem" "$dir/server-key.pem"

pg_port="$(free_port)"
as_pg "$pgbin/initdb" -D "$dir/data" -U postgres -A trust --no-sync -E UTF8 --locale=C >/dev/null
# Commits without waiting for the disk, so TPC-B-like measures the paths rather than fsync.
as_pg "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/postgres.log" -w \
  -o "-p $pg_port -k $dir -c listen_addresses=127.0.0.1 -c max_connections=200 -c synchronous_commit=off" \
  start >/dev/null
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

declare -A conn process
echo "== the development control plane and a signed-in agent; ombrix connect pg1"
cat >"$dir/state.yaml" <<YAML
users: [{id: u1, email: bench@example.com, first_name: B, last_name: U}]
database_credentials: {username: alice, password: $password}
server_tls_config: verify
resources:
  - {name: pg1, technology: postgres, linked_connectors: [{id: c1, name: c, hostname: localhost, listener_port: $connector_port}]}
YAML
export SSL_CERT_FILE="$dir/ca.pem"  # the proxies verify the Connector as in production
start_devplane "$build" "$dir/state.yaml" "$dir/devplane.log" --web-listen ""
pids+=($DEVPLANE_PID)
start_headless_agent "$build" "$dir/agent.log"
pids+=($AGENT_PID)
"$build/ombrix" auth login --yes >/dev/null
agent_port="$("$build/ombrix" connect pg1 --port "$(free_port)" | listening_port)"

# The sidecar on its own, one per log level.
sidecars=()
for level in $PROXY_LOG_LEVELS; do
  port="$(free_port)"
  "$proxy_bin" --listen "localhost:$port" --remote "localhost:$connector_port" --tls "" --resource pg1 \
    --db-user alice --db-password-file "$dir/password" --log-level "$level" 2>>"$dir/proxy-$level.log" &
  pids+=($!)
  process[proxy-$level]=$!
  wait_port "$port"
  conn[proxy-$level]="host=127.0.0.1 port=$port dbname=bench user=anyone sslmode=prefer"
  sidecars+=("proxy-$level")
done

# Each path: how pgbench and psql reach the database "bench@pg1".
conn[direct]="host=127.0.0.1 port=$connector_port dbname=bench@pg1 user=alice sslmode=require"
conn[hop]="host=127.0.0.1 port=$hop_port dbname=bench@pg1 user=alice sslmode=disable"
conn[agent]="host=127.0.0.1 port=$agent_port dbname=bench user=anyone sslmode=prefer"
paths=(direct hop agent "${sidecars[@]}")
# Whose own CPU time and switches each path reports beside the whole machine's.
process[hop]="$(cat "$dir/pgbouncer-hop.pid")"
process[agent]=$AGENT_PID
export PGPASSWORD="$password"

pgbench_run() {  # conninfo [pgbench options]
  local out
  out="$("$pgbin/pgbench" -n -T "$DURATION" -c "$CLIENTS" -j 2 "${@:2}" "$1" 2>&1)" || { echo "$out" >&2; return 1; }
  sed -n -e 's/^number of transactions actually processed: \([0-9]*\).*/transactions \1/p' \
    -e 's/^tps = \([0-9.]*\) (without initial connection time)$/figure \1/p' <<<"$out"
}
connect_run() {  # conninfo: average milliseconds for psql -c 'select 1'
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$CONNECTIONS"); do "$pgbin/psql" -X -At "$1" -c 'select 1' >/dev/null; done
  end=$(date +%s%N)
  echo "transactions $CONNECTIONS"
  echo "figure $(echo "scale=2; ($end - $start) / 1000000 / $CONNECTIONS" | bc)"
}

echo "== pgbench -T $DURATION -c $CLIENTS (scale $SCALE), psql 'select 1' x$CONNECTIONS, $ROUNDS rounds of: ${paths[*]}"
per_tx_init "$dir"
for round in $(seq "$ROUNDS"); do
  echo "round $round"
  for path in "${paths[@]}"; do
    sample select-only "$path" own_cost "${process[$path]:-}" pgbench_run "${conn[$path]}" -S
  done
  for path in "${paths[@]}"; do sample TPC-B-like "$path" own_cost "${process[$path]:-}" pgbench_run "${conn[$path]}"; done
  for path in "${paths[@]}"; do sample connect "$path" connect_run "${conn[$path]}"; done
done
per_tx_summary
"$build/ombrix" disconnect pg1 >/dev/null

for path in agent "${sidecars[@]}"; do
  per_tx_results postgres "select-only, $path" select-only tps higher "$path" hop pgbouncer
  per_tx_results postgres "TPC-B-like, $path" TPC-B-like tps higher "$path" hop pgbouncer
  per_tx_results postgres "connect, $path" connect ms lower "$path" hop pgbouncer
done
