#!/usr/bin/env bash
# The project's classifiers beside DPDK's ACL library on real rule sets.
#
#   bench/peers.sh [--cpu N] [--reps N] [--repeat N] [--sets FORM] [--options "..."] [--family F] [FOLDER]
#   bench/peers.sh [--cpu N] [--reps N] [--repeat N] [--sets FORM] [--options "..."] [--family F] --generate RULES [--packets P] [--seed S]
#
# FOLDER (default ../shared/data/classbench/ beside the repository) holds rule sets: every
# file NAME that has a trace NAME_trace beside it is one set. Rule files are ClassBench lines
# of 9 or 10 tokens, traces lines of 6 or 7 columns (the same on every line); a pair of
# another form is skipped with a note. --generate measures one generated set instead
# (skipclass-gen, PACKETS default 65536, SEED default 7). --sets FORM (dense or blocks)
# is passed to the research runs, which otherwise hold the program's default form; the
# benchmark program's figures are always over dense sets. --options "..." passes program
# options to every research run, split at blanks (for example --options "--level-p 1/16
# --levels perfect"); the options this script sets itself (--rules, --trace, --out,
# --engine, --repeat, --metrics, --results, --verify, --updates, --quiet, --no-reports,
# --sets, --family, --train-trace) are refused there. The benchmark program runs at its own
# defaults. Options the program refuses stop the script at its first run, status 2, with the
# program's message. With --levels trained among them, each set's trace is split by its lines
# into halves ($OUT/halves/NAME-train_trace, the first, and NAME-measure_trace, the rest): the
# research runs train on the first (--train-trace) and every classifier, DPDK's and the
# benchmark program's included, is measured and checked on the second.
# --family ipv6 measures the sets mapped to IPv6 instead: each set of FOLDER by
# bench/scale-sets.py --family ipv6 (one copy, as many rules and packets as the set; mapped, not
# ClassBench-ng's), a generated set by skipclass-gen --family ipv6; DPDK runs in its --ipv6 mode
# (each address four 32-bit fields) and the research runs take the IPv6 set. The benchmark
# program reads IPv4 sets only: under ipv6 its figures are n/a (the image's bytes and build time
# come from the research run's metrics), and so is linear/batch.
#
# Each set is first classified once by every classifier, and every answer is checked:
#   - dpdk-test-acl with --verbose=3 --iter=1 for each --alg that sets up here (scalar, sse,
#     avx2, avx512x16, avx512x32); "result: N" is the 0-based rule file position,
#     4294967295 for none;
#   - research runs of skipclass, --engine walk and --engine batch, with --results (the rule
#     per packet as file position, -1 for none) and --verify (a linear scan over the rules,
#     and ClassBench's first match: file order, ranges, protocol mask);
#   - skipclass-batch-bench checks its walk, batch and linear-scan passes against its own
#     linear scan and reports a failure instead of a figure.
# Every DPDK algorithm and both engines must give every packet the same rule, or the script
# stops. Then REPS interleaved repetitions (default 3), the order of the classifiers reversed
# every other repetition; each repetition measures every set with
#   - each DPDK algorithm: ns per packet from its packets per second over about
#     ITER_PACKETS packets; its build time (rte_acl_build, timed by the preloaded
#     skipclass-dpdk-build-time.so, as dpdk-test-acl reports none);
#   - research runs, --engine walk and --engine batch, --repeat REPEAT (default 11):
#     classify.ns_per_packet.median of the metrics JSON, with the index's bytes and build time;
#     the batch run also applies UPDATES rule updates after its timed passes (--updates;
#     default 2000; the set's own rules, each insert putting back one deleted before): the
#     mean, p50, p99 and largest of its inserts and deletes and the set words an update
#     wrote (mean, largest; under --sets blocks block numbers, 8 more for each block added),
#     set beside DPDK's build, which is what DPDK pays for any change to its rules;
#   - skipclass-batch-bench (BM_Walk, BM_Batch, BM_LinearScan, BM_BuildIndex, BM_BuildImage),
#     one repetition: the same passes over a packed copy of the packets, a plain first-match
#     scan over packed rules, and the batch engine's image bytes and build time.
# Ratios are taken inside each repetition (the same repetition's figures over each other),
# then the median over the repetitions per set (bench/peers-summary.py, from the figures
# recorded in $OUT/figures.tsv). It prints a table per set, a table of the sets, and as its
# last line
#   ratio dpdk_best/batch R walk/batch W linear/batch L
# (medians over the sets; dpdk_best and walk over the research run's batch figure, linear
# over the benchmark program's batch figure, as only it has a linear scan).
#
# Every process runs on the one core --cpu N (default 0). Each DPDK process gets a file
# prefix of its own (skipclass-peers-PID-COUNT), whose runtime folder is removed when it
# ends, so two runs of this script at once do not share DPDK's runtime files.
#
# On the six shared sets (1,000 and 5,000 rules) the default run takes about two minutes.
#
# Environment: BUILD (build folder, default build; the Release binaries are built there when
# missing and brought up to date otherwise), GEN (the generator, default $BUILD/skipclass-gen),
# OUT (work folder, default $BUILD/peers), ITER_PACKETS (packets each DPDK timing classifies,
# default 1000000), UPDATES (rule updates of the batch run, default 2000), BENCH_MIN_TIME (seconds per benchmark, default 0.1), DPDK_MB (memory
# DPDK may take, default 2048). dpdk-test-acl comes from Debian's dpdk-dev, installed when
# missing.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

die() { echo "peers.sh: $*" >&2; exit 1; }
usage() {
  sed -n '3,5p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

CPU=0
REPS=3
REPEAT=11
FOLDER=
GEN_RULES=
PACKETS=65536
SEED=7
SETS=()
OPTIONS=()
FAMILY=ipv4
number() { [[ $2 =~ ^[0-9]+$ ]] || { echo "peers.sh: $1 needs a number, not '$2'" >&2; usage; }; }
while (($#)); do
  case $1 in
    --cpu | --reps | --repeat | --generate | --packets | --seed)
      (($# >= 2)) || { echo "peers.sh: $1 needs a value" >&2; usage; }
      number "$1" "$2"
      case $1 in
        --cpu) CPU=$2 ;;
        --reps) REPS=$2 ;;
        --repeat) REPEAT=$2 ;;
        --generate) GEN_RULES=$2 ;;
        --packets) PACKETS=$2 ;;
        --seed) SEED=$2 ;;
      esac
      shift 2 ;;
    --family)
      (($# >= 2)) || { echo "peers.sh: $1 needs a value" >&2; usage; }
      [[ $2 == ipv4 || $2 == ipv6 ]] || { echo "peers.sh: --family takes ipv4 or ipv6, not '$2'" >&2; usage; }
      FAMILY=$2
      shift 2 ;;
    --sets)
      (($# >= 2)) || { echo "peers.sh: $1 needs a value" >&2; usage; }
      [[ $2 == dense || $2 == blocks ]] || { echo "peers.sh: --sets takes dense or blocks, not '$2'" >&2; usage; }
      SETS=(--sets "$2")
      shift 2 ;;
    --options)
      (($# >= 2)) || { echo "peers.sh: $1 needs a value" >&2; usage; }
      read -r -a OPTIONS <<<"$2"
      for o in "${OPTIONS[@]}"; do
        case ${o%%=*} in
          --rules | --trace | --out | --engine | --repeat | --metrics | --results | --verify | \
            --updates | --quiet | --no-reports | --sets | --family | --train-trace)
            echo "peers.sh: --options may not hold ${o%%=*}, which this script sets itself" >&2; usage ;;
        esac
      done
      shift 2 ;;
    -h | --help) sed -n '2,60p' "$0" | sed -n '/^set -euo/q;p' | sed 's/^# \{0,1\}//'; exit 0 ;;
    --) shift; (($# <= 1)) || usage; FOLDER=${1:-}; break ;;
    -*) echo "peers.sh: unknown option $1" >&2; usage ;;
    *) [[ -z $FOLDER ]] || { echo "peers.sh: one folder only" >&2; usage; }; FOLDER=$1; shift ;;
  esac
done
# Usage faults, status 2, before any work.
fault() { echo "peers.sh: $*" >&2; usage; }
((REPS >= 1)) || fault "--reps must be at least 1"
((REPEAT >= 1)) || fault "--repeat must be at least 1"
[[ -n $GEN_RULES && -n $FOLDER ]] && fault "--generate and a folder exclude each other"
if [[ -n $GEN_RULES ]]; then
  ((GEN_RULES >= 1 && GEN_RULES <= 10000)) || fault "--generate takes 1 to 10000 rules"
  ((PACKETS >= 1)) || fault "--packets must be at least 1"
fi
FOLDER=${FOLDER:-../shared/data/classbench}

BUILD=${BUILD:-build}
GEN=${GEN:-$BUILD/skipclass-gen}
OUT=${OUT:-$BUILD/peers}
ITER_PACKETS=${ITER_PACKETS:-1000000}
UPDATES=${UPDATES:-2000}
BENCH_MIN_TIME=${BENCH_MIN_TIME:-0.1}
DPDK_MB=${DPDK_MB:-2048}
number ITER_PACKETS "$ITER_PACKETS"
number DPDK_MB "$DPDK_MB"
[[ $BENCH_MIN_TIME =~ ^[0-9]+(\.[0-9]+)?$ ]] || die "BENCH_MIN_TIME must be a number of seconds"
taskset -c "$CPU" true 2>/dev/null || die "--cpu $CPU: this process may not run on CPU $CPU"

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
SHIM=$BUILD/skipclass-dpdk-build-time.so
if [[ ! -x $BUILD/skipclass || ! -x $BUILD/skipclass-batch-bench || ! -x $BUILD/skipclass-gen ||
      ! -f $SHIM ]]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DSKIPCLASS_TESTS=OFF -DSKIPCLASS_BENCH=ON \
    >/dev/null
fi
cmake --build "$BUILD" -j "$(nproc)" --target skipclass skipclass-gen skipclass-batch-bench \
  skipclass-dpdk-build-time >/dev/null
SHIM=$(realpath "$SHIM")
KERNEL=1
grep -q avx512bw /proc/cpuinfo || KERNEL=0

mkdir -p "$OUT"
OUT=$(realpath "$OUT")

# The sets: NAME and NAME_trace, in name order.
names=()
rules_of=()
trace_of=()
if [[ -n $GEN_RULES ]]; then
  mkdir -p "$OUT/generated"
  name=gen_$GEN_RULES
  if ! "$GEN" --rules "$GEN_RULES" --packets "$PACKETS" --seed "$SEED" --family "$FAMILY" \
    --rules-out "$OUT/generated/$name" --trace-out "$OUT/generated/${name}_trace" \
    2>"$OUT/generated/gen.err"; then
    cat "$OUT/generated/gen.err" >&2
    die "$GEN could not make $GEN_RULES rules; set GEN to a skipclass-gen that takes up to 10000"
  fi
  names=("$name")
  rules_of=("$OUT/generated/$name")
  trace_of=("$OUT/generated/${name}_trace")
else
  [[ -d $FOLDER ]] || die "$FOLDER: no such folder"
  shopt -s nullglob
  for trace in "$FOLDER"/*_trace; do
    rules=${trace%_trace}
    [[ -f $rules && -f $trace ]] || continue
    name=$(basename "$rules")
    if ! awk 'NF && NF != 9 && NF != 10 { exit 1 }' "$rules"; then
      echo "peers.sh: $name skipped: its rule file has lines of neither 9 nor 10 tokens" >&2
      continue
    fi
    if ! awk 'NF { if (NF != 6 && NF != 7 || (cols && NF != cols)) exit 1; cols = NF }' "$trace"; then
      echo "peers.sh: $name skipped: its trace's lines are not all of 6 or all of 7 columns" >&2
      continue
    fi
    names+=("$name")
    rules_of+=("$(realpath "$rules")")
    trace_of+=("$(realpath "$trace")")
  done
  ((${#names[@]})) || die "$FOLDER holds no rule set with its trace (NAME and NAME_trace)"
  if [[ $FAMILY == ipv6 ]]; then
    # Each set mapped to IPv6: one copy, its own rules and packets.
    mkdir -p "$OUT/mapped6"
    for i in "${!names[@]}"; do
      name=${names[$i]}-ipv6
      count=$(awk 'NF { n++ } END { print n + 0 }' "${rules_of[$i]}")
      packets=$(awk 'NF { n++ } END { print n + 0 }' "${trace_of[$i]}")
      python3 bench/scale-sets.py --family ipv6 --packets "$packets" "${rules_of[$i]}" \
        "${trace_of[$i]}" "$count" "$OUT/mapped6/$name" "$OUT/mapped6/${name}_trace" ||
        die "${names[$i]}: bench/scale-sets.py could not map the set to IPv6"
      names[$i]=$name
      rules_of[$i]=$OUT/mapped6/$name
      trace_of[$i]=$OUT/mapped6/${name}_trace
    done
  fi
fi
IPV6=()
[[ $FAMILY == ipv6 ]] && IPV6=(--ipv6)

# --levels trained: each set trained on its trace's first half and measured on the rest.
train_of=()
trained=0
for k in "${!OPTIONS[@]}"; do
  [[ ${OPTIONS[$k]} == --levels=trained || (${OPTIONS[$k]} == --levels && ${OPTIONS[$((k + 1))]:-} == trained) ]] &&
    trained=1
done
if ((trained)); then
  mkdir -p "$OUT/halves"
  for i in "${!names[@]}"; do
    name=${names[$i]}
    half=$(($(awk 'NF { n++ } END { print n + 0 }' "${trace_of[$i]}") / 2))
    awk -v half="$half" 'NF && ++n <= half' "${trace_of[$i]}" >"$OUT/halves/$name-train_trace"
    awk -v half="$half" 'NF && ++n > half' "${trace_of[$i]}" >"$OUT/halves/$name-measure_trace"
    train_of[$i]=$OUT/halves/$name-train_trace
    trace_of[$i]=$OUT/halves/$name-measure_trace
  done
fi
TRAIN=()  # the research runs' --train-trace of the set at hand

# DPDK's runtime folders of this run, removed as each process ends and on any exit.
prefixes=()
prefix_count=0
remove_prefix() {
  local base
  for base in /var/run/dpdk "${XDG_RUNTIME_DIR:-/tmp}/dpdk" /tmp/dpdk; do
    [[ -d $base/$1 ]] && rm -rf -- "${base:?}/$1"
  done
  return 0
}
cleanup() {
  local p
  for p in "${prefixes[@]}"; do remove_prefix "$p"; done
}
trap cleanup EXIT

# dpdk-test-acl on set $set with its own file prefix, its build timed; output to $1.
acl() {
  local log=$1
  shift
  prefix_count=$((prefix_count + 1))
  local prefix=skipclass-peers-$$-$prefix_count
  prefixes+=("$prefix")
  local status=0
  LD_PRELOAD=$SHIM taskset -c "$CPU" dpdk-test-acl --no-pci --no-huge -m "$DPDK_MB" -l "$CPU" \
    --file-prefix="$prefix" --log-level=lib.acl:debug --force-max-simd-bitwidth=512 -- \
    --rulesf="$R" --tracef="$T" --tracenum="$LINES" "${IPV6[@]}" "$@" >"$log" 2>&1 || status=$?
  remove_prefix "$prefix"
  return "$status"
}
pin() { taskset -c "$CPU" "$@"; }

FIG=$OUT/figures.tsv  # set rep what value
printf 'set\trep\twhat\tvalue\n' >"$FIG"
record() { printf '%s\t%s\t%s\t%s\n' "$@" >>"$FIG"; }
# The build time the preload wrote into log $1.
acl_build_ns() { awk '/^skipclass-peers: rte_acl_build [0-9]+ ns status 0$/ { v = $3 } END { print v }' "$1"; }

ALGS_ALL=(scalar sse avx2 avx512x16 avx512x32)
declare -A algs_of  # set -> the algorithms that set up for it

echo "peers.sh: ${#names[@]} sets, CPU $CPU, $REPS repetitions; checking every answer" >&2
for i in "${!names[@]}"; do
  name=${names[$i]} R=${rules_of[$i]} T=${trace_of[$i]}
  TRAIN=()
  ((trained)) && TRAIN=(--train-trace "${train_of[$i]}")
  W=$OUT/$name
  rm -rf "$W"
  mkdir -p "$W"
  LINES=$(awk 'NF { n++ } END { print n + 0 }' "$T")
  ((LINES > 0)) || die "$name: its trace has no packet"

  # The project's answers: the walk, the batch engine, and the linear scan behind --verify.
  for engine in walk batch; do
    pin "$BUILD/skipclass" --rules "$R" --trace "$T" --out "$W/run-$engine" --quiet --no-reports \
      --results results.csv --metrics metrics.json --verify --repeat 1 --engine "$engine" \
      --family "$FAMILY" "${SETS[@]}" \
      "${OPTIONS[@]}" "${TRAIN[@]}" >"$W/run-$engine.log" 2>&1 || {
      status=$?
      if ((status == 2)); then
        echo "peers.sh: skipclass refused the options: $(head -n 1 "$W/run-$engine.log")" >&2
        exit 2
      fi
      die "$name: skipclass --engine $engine failed (status $status): $W/run-$engine.log"
    }
    awk -F, 'NR > 1 { print $2 }' "$W/run-$engine/results.csv" >"$W/$engine.txt"
    [[ $(wc -l <"$W/$engine.txt") -eq $LINES ]] ||
      die "$name: --engine $engine answered $(wc -l <"$W/$engine.txt") of $LINES packets"
    grep -q "^verify: 0 disagreements with a linear scan over $LINES packets" "$W/run-$engine.log" ||
      die "$name: --engine $engine disagrees with the linear scan: $W/run-$engine.log"
    grep -q "^verify: ClassBench's first match (file order, ranges, protocol mask) on $LINES of $LINES packets" \
      "$W/run-$engine.log" || die "$name: --engine $engine is not ClassBench's first match: $W/run-$engine.log"
  done
  cmp -s "$W/walk.txt" "$W/batch.txt" || die "$name: the walk and the batch engine differ: diff $W/walk.txt $W/batch.txt"
  labels=$(sed -n 's/^verify: trace labels: \([0-9]*\) the first match.*/\1/p' "$W/run-batch.log")
  record "$name" 0 rules "$(awk 'NF { n++ } END { print n + 0 }' "$R")"
  record "$name" 0 packets "$LINES"
  record "$name" 0 labels_first_match "${labels:--}"

  # DPDK's answers, per algorithm, one per packet as a file position, -1 for none.
  algs=()
  for alg in "${ALGS_ALL[@]}"; do
    if ! acl "$W/dpdk-answers-$alg.log" --verbose=3 --iter=1 --alg="$alg"; then
      echo "peers.sh: $name: dpdk-test-acl --alg=$alg does not set up here; see $W/dpdk-answers-$alg.log" >&2
      continue
    fi
    awk '/^ipv[46]_5tuple: [0-9]+, category: 0, result:/ { r = $NF; print (r == 4294967295 ? -1 : r) }' \
      "$W/dpdk-answers-$alg.log" >"$W/dpdk-$alg.txt"
    [[ $(wc -l <"$W/dpdk-$alg.txt") -eq $LINES ]] ||
      die "$name: dpdk-test-acl --alg=$alg answered $(wc -l <"$W/dpdk-$alg.txt") of $LINES packets"
    cmp -s "$W/dpdk-$alg.txt" "$W/batch.txt" ||
      die "$name: DPDK $alg and skipclass differ on some packet: diff $W/dpdk-$alg.txt $W/batch.txt"
    algs+=("$alg")
  done
  ((${#algs[@]})) || die "$name: no dpdk-test-acl algorithm set up; see $W/dpdk-answers-*.log"
  algs_of[$name]=${algs[*]}
  bytes=$(awk '/^total: [0-9]+ bytes$/ { v = $2 } END { print v }' "$W/dpdk-answers-${algs[0]}.log")
  [[ -n $bytes ]] || die "$name: dpdk-test-acl reported no runtime footprint: $W/dpdk-answers-${algs[0]}.log"
  record "$name" 0 dpdk_bytes "$bytes"
done

# One repetition of one set: every classifier, in the order given.
measure() {  # rep order...
  local rep=$1 what log pps ns
  shift
  local iter=$(((ITER_PACKETS + LINES - 1) / LINES))
  for what in "$@"; do
    case $what in
      dpdk-*)
        local alg=${what#dpdk-}
        log=$W/time-$alg.log
        acl "$log" --verbose=0 --iter="$iter" --alg="$alg" ||
          die "$name: dpdk-test-acl --alg=$alg failed in repetition $rep (it set up before): $log"
        pps=$(awk '/search_ip5tuples.*pkt\/sec/ { v = $(NF-1) } END { print v }' "$log")
        [[ -n $pps ]] || die "$name: dpdk-test-acl --alg=$alg reported no speed: $log"
        record "$name" "$rep" "pps-$alg" "$pps"
        ns=$(acl_build_ns "$log")
        [[ -n $ns ]] || die "$name: the build of dpdk-test-acl --alg=$alg was not timed: $log"
        record "$name" "$rep" "build-$alg" "$ns" ;;
      run-walk | run-batch)
        local engine=${what#run-}
        rm -rf "$W/time-$engine"
        local updates=()
        [[ $engine == batch ]] && updates=(--updates "$UPDATES")
        pin "$BUILD/skipclass" --rules "$R" --trace "$T" --out "$W/time-$engine" --quiet \
          --no-reports --repeat "$REPEAT" --engine "$engine" --family "$FAMILY" "${SETS[@]}" "${OPTIONS[@]}" "${TRAIN[@]}" --metrics metrics.json "${updates[@]}" \
          >"$W/time-$engine.log" 2>&1 || die "$name: skipclass --engine $engine failed: $W/time-$engine.log"
        python3 - "$W/time-$engine/metrics.json" "$name" "$rep" "$engine" "$FAMILY" >>"$FIG" <<'EOF'
import json, sys
m = json.load(open(sys.argv[1]))
s, rep, engine, family = sys.argv[2:6]
print(f"{s}\t{rep}\trun-{engine}\t{m['classify']['ns_per_packet']['median']}")
if engine == "batch":
    print(f"{s}\t{rep}\tindex_bytes\t{m['index']['bytes']}")
    print(f"{s}\t{rep}\tindex_build_ns\t{m['index']['build_ns']}")
    if family == "ipv6":  # the benchmark program's figures, from the research run
        print(f"{s}\t{rep}\timage_bytes\t{m['index']['image_bytes']}")
        print(f"{s}\t{rep}\timage_build_ns\t{m['index']['image_build_ns']}")
        for what in ("bench-walk", "bench-batch", "bench-linear"):
            print(f"{s}\t{rep}\t{what}\tnan")
    for kind in ("insert", "delete"):
        ns = m["updates"][kind]["ns"]
        for q in ("avg", "p50", "p99", "max"):
            print(f"{s}\t{rep}\t{kind}_{q}\t{ns[q] if ns else 'nan'}")
    words = m["updates"]["set_words"]
    print(f"{s}\t{rep}\tset_words_avg\t{words['avg']}")
    print(f"{s}\t{rep}\tset_words_max\t{words['max']}")
EOF
        ;;
      bench)
        SKIPCLASS_BENCH_RULES=$R SKIPCLASS_BENCH_TRACE=$T pin "$BUILD/skipclass-batch-bench" \
          --benchmark_filter="^(BM_Walk|BM_Batch/$KERNEL|BM_LinearScan|BM_BuildIndex|BM_BuildImage)\$" \
          --benchmark_min_time="$BENCH_MIN_TIME" --benchmark_format=json \
          >"$W/bench.json" 2>"$W/bench.err" || die "$name: skipclass-batch-bench failed: $W/bench.err"
        python3 - "$W/bench.json" "$name" "$rep" >>"$FIG" <<'EOF' || die "$name: skipclass-batch-bench: $W/bench.json"
import json, sys
s, rep = sys.argv[2:4]
runs = {b["run_name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
for name in ("BM_Walk", "BM_Batch", "BM_LinearScan", "BM_BuildIndex", "BM_BuildImage"):
    if name not in runs or runs[name].get("error_occurred"):
        sys.exit(f"{name}: {runs.get(name, {}).get('error_message', 'missing')}")
for name, what in (("BM_Walk", "bench-walk"), ("BM_Batch", "bench-batch"), ("BM_LinearScan", "bench-linear")):
    print(f"{s}\t{rep}\t{what}\t{runs[name]['ns_per_packet']}")
print(f"{s}\t{rep}\timage_bytes\t{runs['BM_Batch']['image_bytes']}")
assert runs["BM_BuildImage"]["time_unit"] == "ms"
print(f"{s}\t{rep}\timage_build_ns\t{runs['BM_BuildImage']['real_time'] * 1e6}")
EOF
        ;;
    esac
  done
}

for ((rep = 1; rep <= REPS; ++rep)); do
  echo "peers.sh: repetition $rep of $REPS ($((SECONDS - started)) s in)" >&2
  for i in "${!names[@]}"; do
    name=${names[$i]} R=${rules_of[$i]} T=${trace_of[$i]}
    TRAIN=()
    ((trained)) && TRAIN=(--train-trace "${train_of[$i]}")
    W=$OUT/$name
    LINES=$(awk 'NF { n++ } END { print n + 0 }' "$T")
    order=()
    for alg in ${algs_of[$name]}; do order+=("dpdk-$alg"); done
    order+=(run-walk run-batch)
    [[ $FAMILY == ipv4 ]] && order+=(bench)
    if ((rep % 2 == 0)); then
      reversed=()
      for ((k = ${#order[@]} - 1; k >= 0; --k)); do reversed+=("${order[$k]}"); done
      order=("${reversed[@]}")
    fi
    measure "$rep" "${order[@]}"
  done
done

python3 bench/peers-summary.py "$FIG" "$CPU" "$REPS" "$REPEAT" "$((SECONDS - started))" "$UPDATES" "${SETS[1]:-}" "${OPTIONS[*]}" "$FAMILY"
