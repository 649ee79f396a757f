#!/usr/bin/env bash
# MongoDB sidecar benchmark against the fake Connector: small round trips with one client and
# with CLIENTS at once, uploads and downloads of large documents, straight to the fake and
# through the sidecar. The paths take turns for ROUNDS rounds; the medians of throughput, the
# whole machine's CPU time and context switches per operation are reported.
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
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

"$bin" serve --doc-kib "$DOC_KIB" --docs "$DOCS" >"$dir/addresses" 2>"$dir/serve.log" &
server=$!
wait_for "grep -q '^proxy ' $dir/addresses"
declare -A address
while read -r path addr; do address[$path]=$addr; done <"$dir/addresses"

load() {  # measure phase clients
  local measure=$1 phase=$2 clients=$3 path
  for path in direct proxy; do
    sample "$measure" "$path" "$bin" load --path "$path" --address "${address[$path]}" --phase "$phase" \
      --clients "$clients" --seconds "$DURATION" --doc-kib "$DOC_KIB"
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
