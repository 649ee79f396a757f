#!/usr/bin/env bash
# Runs every benchmark under bench/ in turn and prints one table: for each measure our figure,
# the direct figure, the peer program's figure where there is one, and the ratios.
#   bench/run.sh [build-dir]      (default: build next to this repository)
# Each benchmark's own settings (DURATION, ROUNDS, ...) apply; its full report goes to
# bench-<name>.log in the build folder. Figures are medians of interleaved rounds; beside each
# throughput stand the whole machine's CPU time and context switches per transaction, and the
# CPU a path adds to direct's.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/tools/lib/common.sh"
build="$(cd "${1:-$root/build}" && pwd)"
export BENCH_RESULTS="$build/bench-results.tsv"
: >"$BENCH_RESULTS"
# Ratios depend on how many cores the proxies, clients and servers share: the table says so.
machine="$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"

cmake --build "$build" -j2 --target ombrix ombrix-devplane ombrix-pg-proxy-bench ombrix_mysql_bench_server \
  ombrix-bench-mongodb ombrix-bench-noop ombrix-bench-startup >/dev/null
failed=()
for name in http postgres mysql mongodb cli; do
  echo "running bench/$name (report: $build/bench-$name.log)..."
  if ! "$root/bench/$name/run.sh" "$build" >"$build/bench-$name.log" 2>&1; then
    failed+=("$name")
    echo "  bench/$name failed; its log ends:" && tail -5 "$build/bench-$name.log" | sed 's/^/    /'
  fi
done

echo
echo "machine: $machine"
python3 - "$BENCH_RESULTS" <<'PY'
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
def ratio(a, b):  # none against nothing: an added cost of zero or below is noise
    try:
        return f"{float(a) / float(b):.2f}" if float(b) > 0 else "-"
    except ValueError:
        return "-"
head = ["benchmark", "measure", "unit", "better", "ombrix", "direct", "peer", "peer figure", "ombrix/direct", "ombrix/peer"]
table = [head] + [[b, m, u, h, o, d, pn, p, ratio(o, d), ratio(o, p)] for b, m, u, h, o, d, pn, p in rows]
widths = [max(len(r[i]) for r in table) for i in range(len(head))]
print()
for r in table:
    print("  ".join(c.rjust(w) if i >= 4 else c.ljust(w) for i, (c, w) in enumerate(zip(r, widths))).rstrip())
print("\nratios: above 1 is better for 'higher' measures (throughput), below 1 for 'lower' ones (time, CPU)")
print("medians of interleaved rounds; CPU µs/tx: the whole machine's busy time per transaction (/proc/stat),")
print("switches/tx: its context switches; added µs/tx: the path's CPU per transaction minus direct's")
PY
if ((${#failed[@]})); then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
