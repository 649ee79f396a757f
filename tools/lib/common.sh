# Shell helpers shared by the demo and the benchmarks; sourced, never run.
#   . "$ROOT/tools/lib/common.sh"

# A TCP port on loopback that nothing listens on right now.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Waits up to 10 s until the shell command succeeds.
wait_for() {
  for _ in $(seq 1 100); do
    eval "$1" && return 0
    sleep 0.1
  done
  echo "timed out: $1" >&2
  return 1
}

# Waits until something accepts connections on 127.0.0.1:PORT (bash: /dev/tcp), TRIES times
# 50 ms apart (200 unless given).
wait_port() {
  for _ in $(seq "${2:-200}"); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# make_test_ca DIR CA_NAME LEAF [KEY...]: a two-day test CA (DIR/ca.pem, DIR/ca-key.pem) and a
# certificate it signs for localhost and 127.0.0.1 (DIR/LEAF.pem, DIR/LEAF-key.pem). KEY is the
# key type as openssl req -newkey takes it, EC P-256 unless given.
make_test_ca() {
  local dir=$1 ca_name=$2 leaf=$3
  shift 3
  [ $# -gt 0 ] || set -- ec -pkeyopt ec_paramgen_curve:P-256
  openssl req -x509 -newkey "$@" -nodes -days 2 -subj "/CN=$ca_name" \
    -keyout "$dir/ca-key.pem" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey "$@" -nodes -subj "/CN=localhost" \
    -keyout "$dir/$leaf-key.pem" -out "$dir/$leaf.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > "$dir/san.ext"
  openssl x509 -req -in "$dir/$leaf.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca-key.pem" -CAcreateserial -days 2 \
    -extfile "$dir/san.ext" -out "$dir/$leaf.pem" 2>/dev/null
}

# Configures BUILD when it has never been configured, then builds TARGET in it.
build_target() {
  [ -f "$1/build.ninja" ] || cmake -S "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)" -B "$1" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$1" -j2 --target "$2" >/dev/null
}

# bench_result BENCH MEASURE UNIT higher|lower OURS DIRECT [PEER_NAME PEER]: one row of the
# table `./run bench` prints, appended to $BENCH_RESULTS when a benchmark runs under it.
bench_result() {
  [ -n "${BENCH_RESULTS:-}" ] || return 0
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "$6" "${7:--}" "${8:--}" >>"$BENCH_RESULTS"
}

