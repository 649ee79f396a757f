#!/usr/bin/env bash
# MySQL sidecar benchmark: sysbench oltp_read_only (server-side prepared statements), the
# latency of repeated connects (p50, p99), and BURST connections opened at once (the time until
# the last one has connected), through the sidecar and straight to MariaDB, with the ratios.
# sysbench also runs straight to MariaDB over TLS, which the sidecar speaks to it: what TLS
# alone costs, for the sidecar's figures to be read against.
# The paths take turns for ROUNDS rounds; the medians of throughput, the whole machine's CPU
# time and context switches per transaction (per connection for the burst) are reported.
# MariaDB, with a test-CA certificate, runs on loopback in a temporary folder; the sidecar
# verifies it as in production.
#
#   bench/mysql/run.sh [build-dir]        (default: build next to this repository)
# Settings (environment): DURATION (seconds per sysbench run, 5), THREADS (4), TABLE_SIZE
# (10000), ROUNDS (3), CONNECTS (direct connects timed per round, 10), WARM_CONNECTS (sidecar
# connects timed per round, 2), BURST (20), BURST_ROUNDS (1), BURST_TIMEOUT (60: connections still
# waiting then are cut, and the figure is only a lower bound), PROXY_LOG_LEVEL (info).
#
# The sidecar has one 6144-bit key, searched for when it starts; each session's certificate is
# signed with it, from a stock the sidecar makes ahead at low priority. The steady state is
# measured: the timed sidecar connects start once the key is found, the burst once the stock is
# full again (as when a pool opens after a quiet while), and the time of one key generation is
# printed beside them.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
. "$root/tools/lib/common.sh"
. "$root/bench/lib/per_transaction.sh"
build="${1:-$root/build}"
proxy_bin="$build/ombrix_mysql_bench_server"
DURATION="${DURATION:-5}"
THREADS="${THREADS:-4}"
TABLE_SIZE="${TABLE_SIZE:-10000}"
CONNECTS="${CONNECTS:-10}"
WARM_CONNECTS="${WARM_CONNECTS:-2}"
BURST="${BURST:-20}"
BURST_ROUNDS="${BURST_ROUNDS:-1}"
BURST_TIMEOUT="${BURST_TIMEOUT:-60}"
PROXY_LOG_LEVEL="${PROXY_LOG_LEVEL:-info}"

for tool in sysbench mariadbd mariadb-install-db mariadb openssl python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (./run deps installs it)" >&2; exit 1; }
done
build_target "$build" ombrix_mysql_bench_server

dir="$(mktemp -d /tmp/ombrix-mysql-bench-XXXXXX)"
chmod 0755 "$dir"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

# A CA and a certificate for 127.0.0.1 so the sidecar runs in its verifying mode.
make_test_ca "$dir" bench-ca server rsa:2048

mkdir -p "$dir/tmp"
user_args=(--tmpdir="$dir/tmp")
if [[ $EUID -eq 0 ]]; then
  user_args+=(--user=mysql)
  chown -R mysql:mysql "$dir"
fi
db_port="$(free_port)"
mariadb-install-db --no-defaults "${user_args[@]}" --datadir="$dir/data" --auth-root-authentication-method=normal \
  --skip-test-db >"$dir/install.log" 2>&1
mariadbd --no-defaults "${user_args[@]}" --datadir="$dir/data" --socket="$dir/sock" --port="$db_port" \
  --bind-address=127.0.0.1 --pid-file="$dir/pid" --log-error="$dir/error.log" --skip-name-resolve \
  --skip-log-bin --ssl-cert="$dir/server.pem" --ssl-key="$dir/server-key.pem" --ssl-ca="$dir/ca.pem" \
  --max-connections=500 &
pids+=($!)
wait_port "$db_port" 600
root_sql() { mariadb --no-defaults -S "$dir/sock" -u root -e "$1"; }
for _ in $(seq 100); do root_sql "select 1" >/dev/null 2>&1 && break; sleep 0.1; done
root_sql "DELETE FROM mysql.global_priv WHERE User=''; FLUSH PRIVILEGES;
  CREATE USER 'sb'@'%' IDENTIFIED BY 'sb-pw'; CREATE USER 'sb'@'localhost' IDENTIFIED BY 'sb-pw';
  GRANT ALL ON *.* TO 'sb'@'%'; GRANT ALL ON *.* TO 'sb'@'localhost'; CREATE DATABASE sbtest;"

proxy_port="$(free_port)"
SSL_CERT_FILE="$dir/ca.pem" OMBRIX_BENCH_DB_USER=sb OMBRIX_BENCH_DB_PASSWORD=sb-pw LOG_LEVEL="$PROXY_LOG_LEVEL" \
  "$proxy_bin" "127.0.0.1:$proxy_port" "127.0.0.1:$db_port" "" >"$dir/proxy.out" 2>"$dir/proxy.log" &
pids+=($!)
proxy_pid=$!
wait_port "$proxy_port" 2400

common=(--db-driver=mysql --mysql-host=127.0.0.1 --mysql-db=sbtest --tables=1 --table-size="$TABLE_SIZE")
echo "preparing sbtest ($TABLE_SIZE rows)..."
sysbench oltp_read_only "${common[@]}" --mysql-port="$db_port" --mysql-user=sb --mysql-password=sb-pw \
  prepare >/dev/null

keygen_ms="$(sed -n 's/^key generation ms: //p' "$dir/proxy.out")"
stock="$(sed -n 's/^certificate stock: //p' "$dir/proxy.out")"
# Waits until the sidecar's last "$1 ready: N" line says at least $2 (keys: 1 once its key is
# found; certificates: its stock, once full).
wait_ready() {
  until [[ "$(sed -n "s/^$1 ready: //p" "$dir/proxy.out" | tail -1)" -ge "$2" ]] 2>/dev/null; do sleep 0.2; done
}
echo "one key takes ${keygen_ms} ms; waiting for the sidecar's key..."
wait_ready keys 1

# sysbench's TLS takes its key, certificate and CA from fixed names in the working folder; MariaDB
# accepts the certificate, which the test CA signed.
mkdir "$dir/tls-client"
cp "$dir/ca.pem" "$dir/tls-client/cacert.pem"
cp "$dir/server.pem" "$dir/tls-client/client-cert.pem"
cp "$dir/server-key.pem" "$dir/tls-client/client-key.pem"
run_oltp() {  # port user password [tls]
  (cd "$dir/tls-client" && sysbench oltp_read_only "${common[@]}" --mysql-ssl="${4:-off}" --mysql-port="$1" \
    --mysql-user="$2" --mysql-password="$3" --threads="$THREADS" --time="$DURATION" --db-ps-mode=auto \
    --report-interval=0 run >"$dir/sysbench.out") || { tail -5 "$dir/sysbench.out" >&2; return 1; }
  awk '/transactions:/ { gsub(/[()]/, "", $3); print "transactions", $2; print "figure", $3 }' "$dir/sysbench.out"
}
select_one() {  # port user password
  mariadb --no-defaults -h 127.0.0.1 -P "$1" -u "$2" ${3:+-p"$3"} -e 'select 1' >/dev/null
}
connect_times() {  # port user password count warm -> one latency in microseconds per line
  for _ in $(seq "$4"); do
    local t0 t1
    [[ "$5" == warm ]] && wait_ready keys 1
    t0=$(date +%s%N)
    select_one "$1" "$2" "$3"
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000))
  done
}
burst_run() {  # port user password: BURST clients at once; seconds until the last has connected
  local t0 t1 p rc cut=0 clients=()
  t0=$(date +%s%N)
  for _ in $(seq "$BURST"); do
    timeout "$BURST_TIMEOUT" mariadb --no-defaults -h 127.0.0.1 -P "$1" -u "$2" ${3:+-p"$3"} -e 'select 1' >/dev/null &
    clients+=($!)
  done
  for p in "${clients[@]}"; do
    rc=0
    wait "$p" || rc=$?
    if ((rc == 124)); then cut=$((cut + 1)); elif ((rc)); then echo "a connection failed" >&2; return 1; fi
  done
  t1=$(date +%s%N)
  echo "transactions $BURST"
  echo "figure $(awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.3f", ns / 1e9 }')"
  echo "cut $cut"
}

# Whose own CPU time and switches each path reports beside the whole machine's.
declare -A process=([proxy]=$proxy_pid)
declare -A port=([direct]="$db_port" [direct-tls]="$db_port" [proxy]="$proxy_port") \
  user=([direct]=sb [direct-tls]=sb [proxy]=anyone) password=([direct]=sb-pw [direct-tls]=sb-pw [proxy]="") \
  tls=([direct-tls]=on)
echo "sysbench oltp_read_only, $THREADS threads, ${DURATION}s each; connect + select 1 + quit (mariadb client):"
echo "$CONNECTS direct, $WARM_CONNECTS through the sidecar with a key ready; $ROUNDS rounds"
per_tx_init "$dir"
for _ in $(seq "$ROUNDS"); do
  for path in direct direct-tls proxy; do
    [[ $path == proxy ]] && wait_ready keys 1
    sample oltp_read_only "$path" own_cost "${process[$path]:-}" run_oltp "${port[$path]}" "${user[$path]}" \
      "${password[$path]}" "${tls[$path]:-}" || echo "   (left out of the medians)"
  done
  connect_times "$db_port" sb sb-pw "$CONNECTS" now >>"$dir/connect-direct"
  connect_times "$proxy_port" anyone "" "$WARM_CONNECTS" warm >>"$dir/connect-proxy"
done
echo "$BURST connections at once, $BURST_ROUNDS rounds, the sidecar's stock of $stock certificates full before each"
for _ in $(seq "$BURST_ROUNDS"); do
  for path in direct proxy; do
    [[ $path == proxy ]] && wait_ready certificates "$stock"
    sample burst "$path" burst_run "${port[$path]}" "${user[$path]}" "${password[$path]}"
  done
done
per_tx_summary

percentiles() { sort -n "$1" | awk '{ v[NR] = $1 } END {
  p50 = v[int((NR - 1) * 0.50) + 1]; p99 = v[int((NR - 1) * 0.99) + 1]; printf "%.1f %.1f\n", p50 / 1000, p99 / 1000 }'; }
read -r direct_p50 direct_p99 < <(percentiles "$dir/connect-direct")
read -r proxy_p50 proxy_p99 < <(percentiles "$dir/connect-proxy")
ratio() { python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print(f'{a / b:.2f}' if b else 'n/a')" "$1" "$2"; }
printf '\n%-28s %12s %12s %8s\n' "" "direct" "sidecar" "ratio"
printf '%-28s %12s %12s %8s\n' "connect p50 (ms)" "$direct_p50" "$proxy_p50" "$(ratio "$proxy_p50" "$direct_p50")"
printf '%-28s %12s %12s %8s\n' "connect p99 (ms)" "$direct_p99" "$proxy_p99" "$(ratio "$proxy_p99" "$direct_p99")"
printf '%-28s %12s %12s %8s\n' "one key generation (ms)" "" "$keygen_ms" ""
printf 'warm connect p50 / one key generation: %s\n' "$(ratio "$proxy_p50" "$keygen_ms")"
per_tx_results mysql oltp_read_only oltp_read_only tps higher proxy direct-tls "direct over TLS"
bench_result mysql "connect p50, key ready" ms lower "$proxy_p50" "$direct_p50"
bench_result mysql "connect p99, key ready" ms lower "$proxy_p99" "$direct_p99"
cut="$(median burst proxy cut)"
per_tx_results mysql "$BURST at once: last connected$( ((${cut%.*})) && echo ", ${cut%.*} cut at ${BURST_TIMEOUT}s")" \
  burst s lower proxy
