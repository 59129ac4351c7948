#!/usr/bin/env bash
# Builds engine_bench in release mode (build/bench), runs it and prints one
# table per data set: workload, engine figure, SQLite figure, ratio, spread.
# The JSON of each run goes to build/bench/engine_bench-<rows>.json.
#
#   scripts/bench.sh [--rows=N[,N...]] [--rounds=N] [extra engine_bench / Google Benchmark flags]
#
# Every workload runs --rounds times (default 5), the sides interleaved;
# figures are the median of the rounds, the ratio is the median of the
# per-round ratios and the spread their lowest and highest.
#
# BENCH_BUILD names another build folder (default build/bench), BENCH_JOBS
# the build's parallel jobs (default 2).
#
# The default runs the sets of 10^4 and 10^5 rows (10^6 on request:
# --rows=1000000). Figures are operations per second (rows per second for
# scans and inserts); the ratio is engine / SQLite, so above 1 the engine is
# faster; latencies (p50, p99) are in microseconds with SQLite / engine. Peak memory is in
# KiB and its ratio is SQLite / engine, above 1 when the engine needs less.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$root/build/bench}"

rows=10000,100000
rounds=5
args=()
for a in "$@"; do
  case "$a" in
    --rows=*) rows="${a#--rows=}" ;;
    --rounds=*) rounds="${a#--rounds=}" ;;
    *) args+=("$a") ;;
  esac
done

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNIS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${BENCH_JOBS:-2}" --target engine_bench

# The ratio table of one run's JSON.
table() {
  python3 - "$1" <<'PY'
import json, sys

with open(sys.argv[1]) as f:
    run = json.load(f)

# Each (side, workload) holds its runs in round order (--rounds runs the
# sides interleaved: engine, SQLite, engine, SQLite ...).
figures = {}
for b in run["benchmarks"]:
    side, _, workload = b["run_name"].partition("/")
    workload = workload.split("/")[0]
    figures.setdefault((side, workload), []).append(None if b.get("error_occurred") else b)

def median(values):
    values = sorted(values)
    n = len(values)
    if n == 0:
        return None
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2

def fmt(v):
    if v is None:
        return "-"
    if v >= 1e6:
        return f"{v / 1e6:.2f}M"
    if v >= 1e3:
        return f"{v / 1e3:.2f}k"
    return f"{v:.2f}"

# A row: the median figure of each side, the median of the per-round
# ratios and their spread (lowest-highest round).
rows = []
def add(label, e, s, invert=False):
    e = e or []
    s = s or []
    ratios = [(b / a) if invert else (a / b) for a, b in zip(e, s) if a and b]
    ratio = median(ratios)
    spread = f"{min(ratios):.2f}-{max(ratios):.2f}" if len(ratios) > 1 else "-"
    rows.append((label, fmt(median([v for v in e if v])), fmt(median([v for v in s if v])),
                 "-" if ratio is None else f"{ratio:.2f}", spread))

def rate(side, workload):
    return [None if b is None else b.get("items_per_second") for b in figures.get((side, workload), [])]

def counter(side, workload, name):
    return [None if b is None else b.get(name) for b in figures.get((side, workload), [])]

workloads = []
for b in run["benchmarks"]:
    side, _, workload = b["run_name"].partition("/")
    workload = workload.split("/")[0]
    if side == "engine" and workload not in workloads:
        workloads.append(workload)

for w in workloads:
    if w == "peak_rss":
        add("peak_rss (KiB, side only)", counter("engine", w, "side_rss_kib"), counter("sqlite", w, "side_rss_kib"), invert=True)
        add("peak_rss (KiB, process)", counter("engine", w, "peak_rss_kib"), counter("sqlite", w, "peak_rss_kib"), invert=True)
        continue
    add(w + " (ops/s)", rate("engine", w), rate("sqlite", w))
    if w.startswith("lookup_"):
        # Latency: SQLite / engine, above 1 when the engine answers sooner.
        for p in ("p50_us", "p99_us"):
            add(f"{w} {p}", counter("engine", w, p), counter("sqlite", w, p), invert=True)
    if w.startswith("insert_") and ("sqlite-wal", w) in figures:
        add(w + " vs WAL (ops/s)", rate("engine", w), rate("sqlite-wal", w))
    if w.startswith("insert_") and ("sqlite-nojournal", w) in figures:
        # Not like for like: SQLite without a journal cannot roll back.
        add(w + " vs journal off (ops/s)", rate("engine", w), rate("sqlite-nojournal", w))
    if ("sqlite-inline", w) in figures:
        # Not like for like: SQLite with the memo inside each row.
        add(w + " vs inline memo (ops/s)", rate("engine", w), rate("sqlite-inline", w))
    if w == "textsearch":
        add("textsearch vs LIKE (ops/s)", rate("engine", w), rate("sqlite", "like_scan"))

# The SQL rows: statements of engine/sql (canned results, then live ones)
# against SQLite's of the same name.
for sql in ("sql", "sql-live"):
    sql_workloads = []
    for b in run["benchmarks"]:
        side, _, workload = b["run_name"].partition("/")
        workload = workload.split("/")[0]
        if side == sql and workload not in sql_workloads:
            sql_workloads.append(workload)
    for w in sql_workloads:
        add(f"{sql} {w} (ops/s)", rate(sql, w), rate("sqlite", w))
        if w.startswith("lookup_"):
            for p in ("p50_us", "p99_us"):
                add(f"{sql} {w} {p}", counter(sql, w, p), counter("sqlite", w, p), invert=True)

width = max(len(r[0]) for r in rows)
print(f"{'workload':<{width}}  {'engine':>10}  {'SQLite':>10}  {'ratio':>7}  {'spread':>11}")
for r in rows:
    print(f"{r[0]:<{width}}  {r[1]:>10}  {r[2]:>10}  {r[3]:>7}  {r[4]:>11}")
PY
}

IFS=',' read -r -a sizes <<< "$rows"
for n in "${sizes[@]}"; do
  json="$build/engine_bench-$n.json"
  "$build/engine/bench/engine_bench" --rows="$n" --rounds="$rounds" --benchmark_out="$json" --benchmark_out_format=json \
    ${args[@]+"${args[@]}"}
  echo
  echo "Engine against SQLite, $n rows, $(nproc) cores ($json):"
  table "$json"
  echo
done
