# The whole machine's cost per transaction, sampled over interleaved rounds, and the medians
# the benchmarks report; sourced after tools/lib/common.sh, never run.
#   ROUNDS              rounds of A B C ... (3 unless set)
#   per_tx_init DIR     samples go to DIR/samples.tsv
#   sample MEASURE PATH CMD...
#       runs CMD, which prints "transactions N" and "figure F" (its throughput or latency)
#       and any other "NAME VALUE" lines; records those, plus the busy CPU time (/proc/stat:
#       all but idle and iowait) in µs and the context switches, each per transaction.
#   own_cost PID CMD...
#       runs CMD (as sample does) and adds the process PID's own CPU time in µs ("own_cpu") and
#       its threads' context switches ("own_switches"), each per transaction; with no PID, CMD alone
#   median MEASURE PATH METRIC      median over the rounds of figure, cpu, ctxt, one of CMD's
#                                   names, or added: PATH's CPU/tx minus direct's in the same round
#   per_tx_results BENCH LABEL MEASURE UNIT higher|lower OURS [PEER PEER_NAME]
#       the rows of ./run bench's table for MEASURE of the path OURS, named LABEL: figure,
#       CPU/tx, context switches/tx, added CPU/tx, and the process's own CPU/tx and switches/tx
#       where own_cost measured them; against direct, and PEER's where given
#   per_tx_summary                  every measure and path with its medians, for the log
ROUNDS=${ROUNDS:-3}
[ "$ROUNDS" -ge 1 ] 2>/dev/null || { echo "ROUNDS must be a whole number >= 1" >&2; exit 2; }

per_tx_init() {
  PER_TX_SAMPLES=$1/samples.tsv
  : >"$PER_TX_SAMPLES"
}

# busy jiffies and context switches so far, machine-wide
_proc_stat() { awk '$1 == "cpu" { busy = $2 + $3 + $4 + $7 + $8 + $9 } $1 == "ctxt" { c = $2 } END { print busy, c }' /proc/stat; }

sample() {
  local measure=$1 path=$2 out busy0 ctxt0 busy1 ctxt1
  shift 2
  read -r busy0 ctxt0 < <(_proc_stat)
  if out=$("$@"); then
    read -r busy1 ctxt1 < <(_proc_stat)
    awk -v m="$measure" -v p="$path" -v hz="$(getconf CLK_TCK)" -v busy=$((busy1 - busy0)) -v ctxt=$((ctxt1 - ctxt0)) \
      -v samples="$PER_TX_SAMPLES" '
      NF == 2 { v[$1] = $2 }
      END {
        if (!(v["transactions"] > 0) || !("figure" in v)) { print "no transactions or no figure" > "/dev/stderr"; exit 1 }
        v["cpu"] = sprintf("%.2f", busy * 1e6 / hz / v["transactions"])
        v["ctxt"] = sprintf("%.3f", ctxt / v["transactions"])
        for (k in v) if (k != "transactions") printf "%s\t%s\t%s\t%s\n", m, p, k, v[k] >> samples
        printf "   %s, %s: %s, CPU %s µs/tx, %s switches/tx\n", m, p, v["figure"], v["cpu"], v["ctxt"]
      }' <<<"$out" && return 0
  fi
  echo "$measure, $path: failed" >&2
  # The failed run keeps its place, so that rounds stay paired with direct's.
  printf '%s\t%s\tcpu\tnan\n' "$measure" "$path" >>"$PER_TX_SAMPLES"
  return 1
}

# CPU jiffies of a process and the context switches of its threads so far
_process_stat() {
  local switches=0 n
  for n in $(awk '/^(non)?voluntary_ctxt_switches/ { print $2 }' /proc/"$1"/task/*/status 2>/dev/null); do
    switches=$((switches + n))
  done
  echo "$(awk '{ print $14 + $15 }' /proc/"$1"/stat) $switches"
}

own_cost() {
  local pid=$1 out cpu0 sw0 cpu1 sw1
  shift
  [ -n "$pid" ] || { "$@"; return; }
  read -r cpu0 sw0 < <(_process_stat "$pid")
  out=$("$@") || return 1
  read -r cpu1 sw1 < <(_process_stat "$pid")
  printf '%s\n' "$out"
  awk -v cpu=$((cpu1 - cpu0)) -v sw=$((sw1 - sw0)) -v hz="$(getconf CLK_TCK)" '
    $1 == "transactions" { n = $2 }
    END { if (n > 0) printf "own_cpu %.2f\nown_switches %.3f\n", cpu * 1e6 / hz / n, sw / n }' <<<"$out"
}

# Rounds are paired in order: the n-th sample of PATH with the n-th of direct.
_per_tx_medians() {  # python: prints "measure<TAB>path<TAB>metric<TAB>median" for every series, added included
  python3 - "$PER_TX_SAMPLES" <<'PY'
import collections, math, statistics, sys
series = collections.defaultdict(list)
fmt = lambda v: f"{v:.0f}" if abs(v) >= 1000 else f"{v:.1f}" if abs(v) >= 10 else f"{v:.2f}"
for line in open(sys.argv[1]):
    m, p, k, v = line.rstrip("\n").split("\t")
    series[m, p, k].append(float(v))
def median(values):
    values = [v for v in values if not math.isnan(v)]
    return fmt(statistics.median(values)) if values else "-"
for (m, p, k), values in list(series.items()):
    print(f"{m}\t{p}\t{k}\t{median(values)}")
    if k == "cpu" and (m, "direct", "cpu") in series:
        print(f"{m}\t{p}\tadded\t{median([a - b for a, b in zip(values, series[m, 'direct', 'cpu'])])}")
PY
}

median() { _per_tx_medians | awk -F'\t' -v m="$1" -v p="$2" -v k="$3" '$1 == m && $2 == p && $3 == k { print $4; f = 1 } END { if (!f) print "-" }'; }

per_tx_results() {
  local bench=$1 label=$2 measure=$3 unit=$4 better=$5 ours=$6 peer=${7:-} name=${8:--} k
  local -A unit_of=([figure]=$unit [cpu]="CPU µs/tx" [ctxt]="switches/tx" [added]="added µs/tx"
    [own_cpu]="own CPU µs/tx" [own_switches]="own switches/tx")
  local metrics=(figure cpu ctxt added)
  [ "$(median "$measure" "$ours" own_cpu)" != - ] && metrics+=(own_cpu own_switches)
  for k in "${metrics[@]}"; do
    bench_result "$bench" "$label" "${unit_of[$k]}" "$([ $k = figure ] && echo "$better" || echo lower)" \
      "$(median "$measure" "$ours" $k)" "$(median "$measure" direct $k)" "$name" \
      "$([ -n "$peer" ] && median "$measure" "$peer" $k || echo -)"
  done
}

per_tx_summary() {
  echo
  echo "medians of $ROUNDS interleaved rounds; CPU: the whole machine's busy time per transaction;"
  echo "added: the path's CPU per transaction minus direct's in the same round"
  _per_tx_medians | python3 -c '
import collections, sys
rows = collections.OrderedDict()
for line in sys.stdin:
    m, p, k, v = line.rstrip("\n").split("\t")
    rows.setdefault((m, p), {})[k] = v
extra = sorted({k for r in rows.values() for k in r} - {"figure", "cpu", "ctxt", "added"})
head = ["measure", "path", "figure", "CPU µs/tx", "switches/tx", "added µs/tx"] + extra
table = [head] + [[m, p] + [r.get(k, "-") for k in ["figure", "cpu", "ctxt", "added"] + extra] for (m, p), r in rows.items()]
widths = [max(len(r[i]) for r in table) for i in range(len(head))]
for r in table:
    print("  ".join(c.rjust(w) if i >= 2 else c.ljust(w) for i, (c, w) in enumerate(zip(r, widths))).rstrip())
'
}
