#!/usr/bin/env bash
# The project's classifiers beside DPDK's ACL library on one generated rule set and trace.
#
#   bench/peers.sh [RULES [PACKETS [SEED]]]     (defaults 485, 65536, 7)
#
# Generates the rules and the trace with skipclass-gen (ClassBench form, which DPDK's
# dpdk-test-acl reads as it is), then on one core (CPU 0):
#   - dpdk-test-acl once with --verbose=3 --iter=1 for its answers ("result: N" is the
#     0-based rule file position, 4294967295 for none), then with --verbose=0 for each
#     --alg that sets up here (scalar, sse, avx2, avx512x16, avx512x32), ns per packet from
#     its packets per second;
#   - research runs of skipclass with --engine walk and --engine batch and --results (the
#     rule per packet as file position, -1 for none) and --verify (a linear scan over the
#     rules, and ClassBench's first match: file order, ranges, protocol mask);
#   - bench/batch_bench.cpp (skipclass-batch-bench) on the same two files for the ns per
#     packet of the walk's and the batch engine's timed passes and of a plain linear
#     first-match scan over packed rules, medians of 5 repetitions, with the index's bytes
#     and build time.
# It checks that every classifier gives every packet the same first match, prints one table
# and, as its last line,
#   ratio dpdk_best/batch R walk/batch W linear/batch L
# (ns per packet ratios, this one run; the machine may be shared, so compare runs).
#
# Environment: BUILD (build folder, default build; the Release binaries are built there
# when missing and brought up to date otherwise), GEN (the generator, default $BUILD/skipclass-gen), OUT (work folder,
# default $BUILD/peers/RULES), ITER_PACKETS (packets each DPDK timing classifies, default
# 20000000). dpdk-test-acl comes from Debian's dpdk-dev, installed when missing.
#
# Rule counts up to 10000 need a skipclass-gen that takes them (a generator that still
# stops at 485 is reported and the script stops); everything else here takes any count.
set -euo pipefail
cd "$(dirname "$0")/.."

RULES=${1:-485}
PACKETS=${2:-65536}
SEED=${3:-7}
BUILD=${BUILD:-build}
GEN=${GEN:-$BUILD/skipclass-gen}
OUT=${OUT:-$BUILD/peers/$RULES}
ITER_PACKETS=${ITER_PACKETS:-20000000}
CORE=0

die() { echo "peers.sh: $*" >&2; exit 1; }

[[ $RULES =~ ^[0-9]+$ && $RULES -ge 1 && $RULES -le 10000 ]] || die "RULES must be 1 to 10000"
[[ $PACKETS =~ ^[0-9]+$ && $PACKETS -ge 1 ]] || die "PACKETS must be at least 1"

install_missing() {  # command package
  command -v "$1" >/dev/null 2>&1 && return
  echo "peers.sh: installing $2 for $1" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update >/dev/null
  apt-get install -y --no-install-recommends "$2" </dev/null >/dev/null
  command -v "$1" >/dev/null 2>&1 || die "$2 did not bring $1"
}
install_missing dpdk-test-acl dpdk-dev
install_missing python3 python3

# Configured when a binary is missing; brought up to date (a no-op when it is) every time.
if [[ ! -x $BUILD/skipclass || ! -x $BUILD/skipclass-batch-bench || ! -x $BUILD/skipclass-gen ]]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DSKIPCLASS_TESTS=OFF -DSKIPCLASS_BENCH=ON \
    >/dev/null
fi
cmake --build "$BUILD" -j "$(nproc)" --target skipclass skipclass-gen skipclass-batch-bench \
  >/dev/null

mkdir -p "$OUT"
R=$OUT/rules.txt
T=$OUT/trace.txt
if ! "$GEN" --rules "$RULES" --packets "$PACKETS" --seed "$SEED" --rules-out "$R" \
  --trace-out "$T" 2>"$OUT/gen.err"; then
  cat "$OUT/gen.err" >&2
  die "$GEN could not make $RULES rules; set GEN to a skipclass-gen that takes up to 10000"
fi
LINES=$(wc -l <"$T")

pin() { taskset -c "$CORE" "$@"; }
acl() { pin dpdk-test-acl --no-pci --no-huge -l "$CORE" --force-max-simd-bitwidth=512 -- \
  --rulesf="$R" --tracef="$T" --tracenum="$LINES" "$@"; }

# DPDK's answers, one per packet as a file position, -1 for none.
acl --verbose=3 --iter=1 >"$OUT/dpdk-answers.log" 2>&1 || die "dpdk-test-acl failed: $OUT/dpdk-answers.log"
awk '/^ipv4_5tuple: [0-9]+, category: 0, result:/ {
       r = $NF; print (r == 4294967295 ? -1 : r) }' "$OUT/dpdk-answers.log" >"$OUT/dpdk.txt"
[[ $(wc -l <"$OUT/dpdk.txt") -eq $LINES ]] || die "dpdk-test-acl answered $(wc -l <"$OUT/dpdk.txt") of $LINES packets"

# DPDK's speed per algorithm.
ITER=$(( (ITER_PACKETS + LINES - 1) / LINES ))
: >"$OUT/dpdk-speed.txt"
for alg in scalar sse avx2 avx512x16 avx512x32; do
  if acl --verbose=0 --iter="$ITER" --alg="$alg" >"$OUT/dpdk-$alg.log" 2>&1; then
    pps=$(awk '/search_ip5tuples.*pkt\/sec/ { v = $(NF-1) } END { print v }' "$OUT/dpdk-$alg.log")
    [[ -n $pps ]] && echo "$alg $pps" >>"$OUT/dpdk-speed.txt"
  fi
done
[[ -s $OUT/dpdk-speed.txt ]] || die "no dpdk-test-acl algorithm set up; see $OUT/dpdk-*.log"

# The project's answers: the walk, the batch engine, and the linear scan behind --verify.
for engine in walk batch; do
  pin "$BUILD/skipclass" --rules "$R" --trace "$T" --out "$OUT/run-$engine" --quiet --no-reports \
    --results results.csv --verify --repeat 1 --engine "$engine" >"$OUT/run-$engine.log" 2>&1 ||
    die "skipclass --engine $engine failed (status $?): $OUT/run-$engine.log"
  awk -F, 'NR > 1 { print $2 }' "$OUT/run-$engine/results.csv" >"$OUT/$engine.txt"
  grep -q "^verify: 0 disagreements with a linear scan over $LINES packets" "$OUT/run-$engine.log" ||
    die "--engine $engine disagrees with the linear scan: $OUT/run-$engine.log"
  grep -q "^verify: ClassBench's first match (file order, ranges, protocol mask) on $LINES of $LINES packets" \
    "$OUT/run-$engine.log" || die "--engine $engine is not ClassBench's first match: $OUT/run-$engine.log"
done
for engine in walk batch; do
  cmp -s "$OUT/dpdk.txt" "$OUT/$engine.txt" ||
    die "DPDK and --engine $engine differ on some packet: diff $OUT/dpdk.txt $OUT/$engine.txt"
done

# The project's speed, through its Google Benchmark program on the same files.
KERNEL=1
grep -q avx512bw /proc/cpuinfo || KERNEL=0
SKIPCLASS_BENCH_RULES=$R SKIPCLASS_BENCH_TRACE=$T pin "$BUILD/skipclass-batch-bench" \
  --benchmark_filter="^(BM_Walk|BM_Batch/$KERNEL|BM_LinearScan|BM_BuildIndex|BM_BuildImage)\$" \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$OUT/bench.json" 2>"$OUT/bench.err" || die "skipclass-batch-bench failed: $OUT/bench.err"

python3 - "$OUT" "$RULES" "$LINES" <<'EOF'
import json, sys
out, rules, packets = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
bench = {}
for b in json.load(open(f"{out}/bench.json"))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        bench[b["run_name"].split("/")[0]] = b
dpdk = {}
for line in open(f"{out}/dpdk-speed.txt"):
    alg, pps = line.split()
    dpdk[alg] = 1e9 / float(pps)
ns = {"walk": bench["BM_Walk"]["ns_per_packet"], "batch": bench["BM_Batch"]["ns_per_packet"],
      "linear": bench["BM_LinearScan"]["ns_per_packet"]}
best = min(dpdk, key=dpdk.get)
print(f"{rules} rules, {packets} packets; every classifier gives every packet the same first match")
print(f"{'classifier':24} {'ns/packet':>10}")
for name in ("walk", "batch", "linear"):
    label = {"walk": "skipclass walk", "batch": "skipclass batch", "linear": "linear scan"}[name]
    print(f"{label:24} {ns[name]:10.1f}")
for alg, v in dpdk.items():
    print(f"{'dpdk-test-acl ' + alg:24} {v:10.1f}")
print(f"index {bench['BM_Walk']['index_bytes']:.0f} bytes, built in "
      f"{bench['BM_BuildIndex']['real_time']:.3f} ms; batch image {bench['BM_Batch']['image_bytes']:.0f} bytes, "
      f"laid down in {bench['BM_BuildImage']['real_time']:.3f} ms (medians of 5)")
print(f"ratio dpdk_best/batch {dpdk[best] / ns['batch']:.3f} walk/batch {ns['walk'] / ns['batch']:.3f} "
      f"linear/batch {ns['linear'] / ns['batch']:.3f}")
EOF
