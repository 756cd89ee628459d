#!/usr/bin/env bash
# Whole runs at several sizes, each beside the floor program (bench/floor.cpp) that makes the
# same clock readings and writes the same bytes with the same flushes and does nothing else.
#
#   bench/run-scale.sh            485 rules x 10,000 / 100,000 / 1,000,000 packets, and
#                                 50 / 100 / 200 / 485 rules x 100,000 packets
#
# Each size gets a generated workload (skipclass-gen, seed 7) in a scratch folder; the real
# binary runs there on real files, standard input not a terminal (</dev/null), standard
# output to a file. Every run and every floor is repeated REPEAT times (default 3) and the
# fastest wall time is shown, with the largest peak memory of the repeats. The table:
#   wall s      wall seconds of the whole run
#   peak MB     peak resident memory of the run (MB = 10^6 bytes)
#   pkt/s       packets per second of the whole run
#   floor s     wall seconds of the floor program
#   ratio       run / floor
#   mem ratio   peak memory / (packet records + index nodes)
# Peak memory comes from /usr/bin/time -v when it is there, else from getrusage in
# skipclass-timerun; wall seconds from the clock around the command.
#
# Settings: REPEAT (3), BUILD_DIR (build/bench), SCRATCH ($BUILD_DIR/scale; about 1.2 GB
# free needed for the 1,000,000-packet size), SKIP_BUILD=1 to use the binaries as they are,
# KEEP=1 to keep the scratch folders.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$root/build/bench}")
repeat=${REPEAT:-3}
scratch=$(realpath -m "${SCRATCH:-$build/scale}")

if [[ ${SKIP_BUILD:-0} != 1 ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSKIPCLASS_BENCH=ON \
    -DSKIPCLASS_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" \
    --target skipclass skipclass-gen skipclass-floor skipclass-timerun >/dev/null
fi
for tool in skipclass skipclass-gen skipclass-floor skipclass-timerun; do
  [[ -x $build/$tool ]] || { echo "$0: $build/$tool is missing" >&2; exit 1; }
done

# measure DIR COMMAND...: runs COMMAND in DIR, REPEAT times; prints "wall_s peak_kb".
measure() {
  local dir=$1
  shift
  local best="" peak=0 k start stop wall kb status
  for ((k = 0; k < repeat; k++)); do
    (cd "$dir" && rm -f finallmaching.txt memorry.txt searchFile.txt timeFile.txt)
    start=$(date +%s%N)
    status=0
    if [[ -x /usr/bin/time ]]; then
      (cd "$dir" && /usr/bin/time -v -o "$dir/.rusage" "$@" </dev/null >console.txt 2>errors.txt) ||
        status=$?
      kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/.rusage")
    else
      (cd "$dir" && "$build/skipclass-timerun" "$dir/.rusage" "$@" </dev/null >console.txt \
        2>errors.txt) || status=$?
      read -r _ kb status <"$dir/.rusage"
    fi
    stop=$(date +%s%N)
    if [[ $status != 0 ]]; then
      echo "$0: '$*' in $dir failed with status $status" >&2
      cat "$dir/errors.txt" >&2
      exit 1
    fi
    wall=$(((stop - start) / 1000))  # microseconds
    [[ -z $best || $wall -lt $best ]] && best=$wall
    ((kb > peak)) && peak=$kb
  done
  echo "$best $peak"
}

mask() { sed -E 's/(time[^:]*: *)[-+0-9.e]+/\1<time>/g' "$1"; }

declare -A rows
# one_size RULES PACKETS: fills rows["RULES PACKETS"] with a table row.
one_size() {
  local rules=$1 packets=$2 dir="$scratch/r${1}_p${2}"
  rm -rf "$dir" && mkdir -p "$dir/floor"
  (cd "$dir" && "$build/skipclass-gen" --rules "$rules" --packets "$packets" --seed 7)
  read -r run_us run_kb < <(measure "$dir" "$build/skipclass")
  local budget
  budget=$("$build/skipclass-floor" plan "$dir" "$dir/plan.bin")
  read -r floor_us floor_kb < <(measure "$dir/floor" "$build/skipclass-floor" replay "$dir/plan.bin")
  # The floor must have written what the run wrote, timing numbers aside.
  local f
  for f in finallmaching.txt memorry.txt searchFile.txt timeFile.txt console.txt; do
    cmp -s <(mask "$dir/$f") <(mask "$dir/floor/$f") || {
      echo "$0: the floor's $f differs from the run's ($dir)" >&2
      exit 1
    }
  done
  read -r records index <<<"$budget"
  rows["$rules $packets"]=$(awk -v r="$rules" -v p="$packets" -v ru="$run_us" -v rk="$run_kb" \
    -v fu="$floor_us" -v rec="$records" -v idx="$index" 'BEGIN {
      printf "%5d %9d %9.3f %9.1f %12.0f %9.3f %7.3f %9.2f",
        r, p, ru / 1e6, rk * 1024 / 1e6, p / (ru / 1e6), fu / 1e6, ru / fu,
        rk * 1024 / (rec + idx)
    }')
  [[ ${KEEP:-0} == 1 ]] || rm -rf "$dir"
}

sizes=("485 10000" "485 100000" "485 1000000" "50 100000" "100 100000" "200 100000")
for size in "${sizes[@]}"; do
  one_size $size
done

header=$(printf "%5s %9s %9s %9s %12s %9s %7s %9s" rules packets "wall s" "peak MB" "pkt/s" \
  "floor s" ratio "mem ratio")
echo
echo "Whole runs, fastest of $repeat, on $(nproc) cores, $(date -u +%Y-%m-%d)"
echo "$header"
for size in "485 10000" "485 100000" "485 1000000"; do echo "${rows[$size]}"; done
echo
echo "$header"
for size in "50 100000" "100 100000" "200 100000" "485 100000"; do echo "${rows[$size]}"; done
