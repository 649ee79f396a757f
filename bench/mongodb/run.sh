#!/usr/bin/env bash
# MongoDB sidecar benchmark against the fake Connector: small round trips with one client and
# with CLIENTS at once, uploads and downloads of large documents, straight to the fake and
# through the sidecar. The paths take turns for ROUNDS rounds; the medians of throughput, the
# whole machine's CPU time and context switches per operation are reported, and the sidecar
# process's own.
#   bench/mongodb/run.sh [build dir]
# Settings (environment): DURATION (seconds per run, 3), CLIENTS (8), ROUNDS (3), DOC_KIB (size
# of a large document, 1024), DOCS (large documents read back per find, 8).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/lib/common.sh"
. "$root/bench/lib/per_transaction.sh"
build=${1:-"$root/build"}
DURATION=${DURATION:-3}
CLIENTS=${CLIENTS:-8}
DOC_KIB=${DOC_KIB:-1024}
DOCS=${DOCS:-8}
bin=$build/ombrix-bench-mongodb
build_target "$build" ombrix-bench-mongodb

dir=$(mktemp -d /tmp/ombrix-mongodb-bench-XXXXXX)
server="" proxy=""
cleanup() {
  # The sidecar stops first so its sessions end as a stop, not as a Connector that went away.
  local p
  for p in $proxy $server; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

declare -A address
"$bin" serve --doc-kib "$DOC_KIB" --docs "$DOCS" >"$dir/direct" 2>"$dir/serve.log" &
server=$!
wait_for "grep -q '^direct ' $dir/direct"
address[direct]=$(awk '{ print $2 }' "$dir/direct")
"$bin" sidecar --address "${address[direct]}" >"$dir/proxy" 2>"$dir/sidecar.log" &
proxy=$!
wait_for "grep -q '^proxy ' $dir/proxy"
address[proxy]=$(awk '{ print $2 }' "$dir/proxy")
declare -A process=([proxy]=$proxy)

load() {  # measure phase clients
  local measure=$1 phase=$2 clients=$3 path
  for path in direct proxy; do
    sample "$measure" "$path" own_cost "${process[$path]:-}" "$bin" load --path "$path" --address "${address[$path]}" \
      --phase "$phase" --clients "$clients" --seconds "$DURATION" --doc-kib "$DOC_KIB"
  done
}
echo "MongoDB sidecar vs direct: ${DURATION}s runs, $ROUNDS rounds; documents of $DOC_KIB KiB, $DOCS read back per find"
per_tx_init "$dir"
for _ in $(seq "$ROUNDS"); do
  load "round trips, 1 client" round-trip 1
  load "round trips, $CLIENTS clients" round-trip "$CLIENTS"
  load "upload (insert one large document)" upload 1
  load "download (find all large documents)" download 1
done
per_tx_summary

for measure in "round trips, 1 client" "round trips, $CLIENTS clients" "upload (insert one large document)" \
  "download (find all large documents)"; do
  unit=rt/s && [[ $measure == round* ]] || unit=MiB/s
  per_tx_results mongodb "$measure" "$measure" "$unit" higher proxy
done
