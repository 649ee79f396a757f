#!/usr/bin/env bash
# Command-line start-up: median wall time and peak memory of three commands a user (or kubectl's
# exec plugin) runs many times a day, against kubectl's own start-up and a program that does
# nothing (the floor), all interleaved in one run:
#   ombrix --help
#   ombrix version                              (an agent running)
#   ombrix auth credentials -o kubernetes       (signed in against the development control plane)
#   kubectl version --client                    (the peer)
#   noop                                        (the floor)
# Usage: bench/cli/run.sh [build-dir]   (ROUNDS=40)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/tools/lib/common.sh"
. "$ROOT/tools/lib/agent.sh"
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
ROUNDS=${ROUNDS:-40}
KUBECTL=$(command -v kubectl) || { echo "kubectl is not installed" >&2; exit 1; }
WORK=$(mktemp -d /tmp/ombrix-bench-cli-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

export HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/run LOG_LEVEL=${LOG_LEVEL:-info}
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cat > "$WORK/state.yaml" <<YAML
users: [{id: u1, email: bench@example.com, first_name: B, last_name: U}]
database_credentials: {username: bench_user, password: bench-password}
YAML
signed_in_agent "$BUILD" "$WORK"
# Signed in: the exec plugin's answer carries the credentials the agent fetched.
wait_for "'$BUILD/ombrix' auth credentials -o kubernetes 2>/dev/null | grep -q ExecCredential"

echo "CLI start-up benchmark: $ROUNDS interleaved rounds; medians of wall time, CPU time and peak RSS"
"$BUILD/ombrix-bench-startup" "$ROUNDS" \
  "help=$BUILD/ombrix --help" \
  "version=$BUILD/ombrix version" \
  "credentials=$BUILD/ombrix auth credentials -o kubernetes" \
  "kubectl=$KUBECTL version --client" \
  "floor=$BUILD/ombrix-bench-noop" > "$WORK/results.tsv"
declare -A MS KB CPU
while IFS=$'\t' read -r name ms kb _ cpu; do MS[$name]=$ms; KB[$name]=$kb; CPU[$name]=$cpu; done < "$WORK/results.tsv"

printf '%-46s %10s %10s %10s %10s %10s\n' command "wall ms" "/kubectl" "/floor" "CPU ms" "peak KiB"
row() {  # key label
  awk -v l="$2" -v t="${MS[$1]}" -v m="${KB[$1]}" -v c="${CPU[$1]}" -v k="${MS[kubectl]}" -v f="${MS[floor]}" \
    'BEGIN { printf "%-46s %10.2f %10.2f %10.2f %10.2f %10d\n", l, t, t/k, t/f, c, m }'
}
row help "ombrix --help"
row version "ombrix version (agent running)"
row credentials "ombrix auth credentials -o kubernetes"
row kubectl "kubectl version --client"
row floor "a program that does nothing"
for key in help version credentials; do
  case $key in
    help) label="--help" ;;
    version) label="version, agent running" ;;
    credentials) label="auth credentials -o kubernetes" ;;
  esac
  bench_result cli "$label" ms lower "${MS[$key]}" "${MS[floor]}" kubectl "${MS[kubectl]}"
  bench_result cli "$label, peak memory" KiB lower "${KB[$key]}" "${KB[floor]}" kubectl "${KB[kubectl]}"
done
