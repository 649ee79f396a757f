#!/usr/bin/env bash
# The main job end to end on this machine: the development control plane, a service
# behind a "Connector", a headless agent, sign-in, connect, a request through the proxy,
# a PostgreSQL query through the local proxy, the resource list, disconnect. Everything on
# loopback, in a temporary home.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/tools/lib/common.sh"
. "$ROOT/tools/lib/agent.sh"
BUILD=${OMBRIX_BUILD:-$ROOT/build}
WORK=$(mktemp -d /tmp/ombrix-demo-XXXXXX)
chmod 711 "$WORK"  # the postgres user must reach its folder inside
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do
    case "$p" in
      pg)
        [ -f "$WORK/pg/pgbouncer.pid" ] && kill "$(cat "$WORK/pg/pgbouncer.pid")" 2>/dev/null
        as_pg "$PGBIN/pg_ctl" -D "$WORK/pg/data" -m immediate -w stop >/dev/null 2>&1 ;;
      *) kill "$p" 2>/dev/null ;;
    esac
  done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
[ -n "${OMBRIX_DEMO_KEEP:-}" ] && trap "cp $WORK/home/AppData/Local/Ombrix/Logs/main.log /tmp/demo-agent.log 2>/dev/null; cp $WORK/pg/pgbouncer.log /tmp/demo-bouncer.log; cleanup" EXIT

step() { printf '\n\033[1;36m== %s\033[0m\n' "$*"; }

export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

step "A test CA and a service behind the Connector"
make_test_ca "$WORK" "Ombrix Demo CA" svc
export SSL_CERT_FILE=$WORK/ca.pem
SVC_PORT=$(free_port)
python3 "$ROOT/tools/demo/echo_service.py" "$SVC_PORT" "$WORK/svc.pem" "$WORK/svc-key.pem" &
PIDS+=($!)
wait_for "curl -sf --cacert $WORK/ca.pem https://localhost:$SVC_PORT/ >/dev/null"

step "PostgreSQL with PgBouncer in front of it as the Connector (TLS, SCRAM)"
PG=$WORK/pg
mkdir -p "$PG" && chown postgres "$PG" 2>/dev/null || true
as_pg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
PGBIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
PG_PORT=$(free_port)
BOUNCER_PORT=$(free_port)
as_pg "$PGBIN/initdb" -D "$PG/data" -U postgres -A trust --no-sync -E UTF8 --locale=C >/dev/null
as_pg "$PGBIN/pg_ctl" -D "$PG/data" -l "$PG/postgres.log" -w \
  -o "-p $PG_PORT -k $PG -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null
PIDS+=("pg")
psql_super() { psql -X -q -h 127.0.0.1 -p "$PG_PORT" -U postgres -d postgres -v ON_ERROR_STOP=1 "$@"; }
psql_super -c "create role demo_db_user login password 'demo-db-password'"
psql_super -c 'create database "shop@pg1" owner demo_db_user'
psql -X -q -h 127.0.0.1 -p "$PG_PORT" -U demo_db_user -d 'shop@pg1' -v ON_ERROR_STOP=1 \
  -c "create table orders (id int primary key, item text, amount numeric)" \
  -c "insert into orders values (1, 'keyboard', 49.90), (2, 'monitor', 189.00), (3, 'cable', 7.50)"
cp "$WORK/svc.pem" "$PG/server.pem" && cp "$WORK/svc-key.pem" "$PG/server-key.pem"
printf '"demo_db_user" "demo-db-password"\n' > "$PG/userlist.txt"
cat > "$PG/pgbouncer.ini" <<INI
[databases]
* = host=127.0.0.1 port=$PG_PORT
[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $BOUNCER_PORT
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $PG/userlist.txt
ignore_startup_parameters = ombrix_device_info,extra_float_digits
client_tls_sslmode = allow
client_tls_cert_file = $PG/server.pem
client_tls_key_file = $PG/server-key.pem
logfile = $PG/pgbouncer.log
pidfile = $PG/pgbouncer.pid
INI
chown -R postgres "$PG" 2>/dev/null || true
as_pg pgbouncer -d "$PG/pgbouncer.ini"
wait_port "$BOUNCER_PORT"

step "The development control plane"
cat > "$WORK/state.yaml" <<YAML
users:
  - {id: usr-demo, org_id: org-demo, username: demo, email: demo@example.com, first_name: Demo, last_name: User}
database_credentials: {username: demo_db_user, password: demo-db-password, hashed_password: x}
server_tls_config: verify
resources:
  - name: web1
    technology: http
    hostname: web1.internal
    port: 443
    linked_connectors: [{id: conn-1, name: local-connector, hostname: localhost, listener_port: $SVC_PORT}]
  - name: pg1
    technology: postgres
    hostname: orders-db.internal
    port: 5432
    linked_connectors: [{id: conn-2, name: local-connector, hostname: localhost, listener_port: $BOUNCER_PORT}]
YAML
WEB_PORT=$(free_port)
start_devplane "$BUILD" "$WORK/state.yaml" /dev/stdout --web-listen "127.0.0.1:$WEB_PORT" --cert-dir "$WORK"
PIDS+=($DEVPLANE_PID)
export OMBRIX_WEB_URL=https://localhost:$WEB_PORT

step "A headless agent"
start_headless_agent "$BUILD" "$WORK/agent.out"
PIDS+=($AGENT_PID)

step "ombrix auth login --yes"
"$BUILD/ombrix" auth login --yes
"$BUILD/ombrix" auth whoami

step "ombrix connect pg1"
"$BUILD/ombrix" connect pg1 | tee "$WORK/connect-pg.out"
PG_PROXY=$(listening_port < "$WORK/connect-pg.out")

step "psql through the local proxy: no password; the proxy signs in to the Connector over TLS"
psql -X -h 127.0.0.1 -p "$PG_PROXY" -U anyone -d shop \
  -c "select current_user, current_database(), count(*) as orders, sum(amount) as total from orders"

step "ombrix connect web1"
"$BUILD/ombrix" connect web1 | tee "$WORK/connect.out"
PROXY_PORT=$(listening_port < "$WORK/connect.out")

step "curl through the local proxy (the service sees the injected credentials)"
curl -s "http://127.0.0.1:$PROXY_PORT/hello"

step "ombrix ls -o yaml"
"$BUILD/ombrix" ls -o yaml

step "ombrix disconnect web1 and pg1"
"$BUILD/ombrix" disconnect web1
"$BUILD/ombrix" disconnect pg1
"$BUILD/ombrix" auth logout
printf '\nDemo finished; everything it started is being stopped.\n'
