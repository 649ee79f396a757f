#!/usr/bin/env bash
# run.sh BUILD_DIR [SECONDS]: every fuzz target for SECONDS (60 unless given), two at a time.
# Corpora grow in BUILD_DIR/fuzz/corpus/<target> across runs; crash inputs land in
# BUILD_DIR/fuzz/crashes/<target>. One line per target; non-zero exit on any crash.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD=${1:?usage: tests/fuzz/run.sh BUILD_DIR [SECONDS]}
SECONDS_EACH=${2:-60}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
BIN=$BUILD/tests/fuzz
WORK=$BUILD/fuzz
mkdir -p "$WORK/logs"

TARGETS=()
for t in "$BIN"/fuzz-*; do [ -x "$t" ] && TARGETS+=("$(basename "$t")"); done
if ((${#TARGETS[@]} == 0)); then
  echo "no fuzz targets in $BIN (build the 'fuzzers' target with -DOMBRIX_FUZZ=ON)" >&2
  exit 2
fi

# The targets touch only their own scratch folders, but never the real home or runtime folder.
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
export HOME=$SCRATCH/home XDG_RUNTIME_DIR=$SCRATCH/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=0:max_allocation_size_mb=1024:suppressions=$ROOT/tests/sanitizers/asan.supp"
export LSAN_OPTIONS="suppressions=$ROOT/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$ROOT/tests/sanitizers/ubsan.supp"

run_one() {
  local target=$1 name=${1#fuzz-}
  "$BIN/$target" --seeds="$ROOT/tests/fuzz/seeds/$name" --corpus="$WORK/corpus/$name" \
    --out="$WORK/crashes/$name" --seconds="$SECONDS_EACH" >"$WORK/logs/$name.log" 2>&1
  echo $? >"$WORK/logs/$name.rc"
}

# Two at a time: the machine has two cores.
running=0
for t in "${TARGETS[@]}"; do
  run_one "$t" 2>/dev/null &
  running=$((running + 1))
  if ((running == 2)); then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
for t in "${TARGETS[@]}"; do
  name=${t#fuzz-}
  rc=$(cat "$WORK/logs/$name.rc" 2>/dev/null || echo 1)
  summary=$(grep -E "^$t: [0-9]+ executions in" "$WORK/logs/$name.log" | tail -1)
  if [ "$rc" = 0 ] && [ -n "$summary" ]; then
    echo "$summary"
  else
    failed=1
    crash=$(ls -t "$WORK/crashes/$name"/crash-* "$WORK/crashes/$name"/timeout-* 2>/dev/null | head -1)
    echo "$t: FAILED (exit $rc)${crash:+, input $crash}; log $WORK/logs/$name.log"
    grep -m3 -E "==fuzz==|ERROR: |runtime error" "$WORK/logs/$name.log" | sed 's/^/    /'
  fi
done
exit $failed
