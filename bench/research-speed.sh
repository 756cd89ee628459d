#!/usr/bin/env bash
# The research run beside the experiment on the same files, in one script run:
#
#   bench/research-speed.sh        485 rules x 1,000,000 packets (skipclass-gen, seed 7)
#
# Times, each the fastest of REPEAT runs (default 3), in wall seconds:
#   experiment   the program without arguments (every record flushed, twelve processor-clock
#                readings a packet)
#   research     --quiet --no-reports --results --metrics (five timed passes, one measured
#                pass, the results file and the metrics document)
# and prints, as its last line, `ratio research/experiment R` (the target is below 0.05).
# Settings: RULES (485), PACKETS (1000000), REPEAT (3), BUILD_DIR (build/bench), ENGINE
# (unset: the program's default), SKIP_BUILD=1 to use the binaries as they are.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$root/build/bench}")
rules=${RULES:-485}
packets=${PACKETS:-1000000}
repeat=${REPEAT:-3}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if [[ ${SKIP_BUILD:-0} != 1 ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSKIPCLASS_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target skipclass skipclass-gen >/dev/null
fi
"$build/skipclass-gen" --rules "$rules" --packets "$packets" --seed 7 \
  --rules-out "$scratch/MyFilters.txt" --trace-out "$scratch/MyFilters_trace.txt" >/dev/null

# The fastest wall time of `repeat` runs of the command, in seconds.
fastest() {
  local best=""
  for ((i = 0; i < repeat; i++)); do
    local start end t
    start=$(date +%s.%N)
    (cd "$scratch" && "$@" </dev/null >/dev/null 2>"$scratch/errors.txt")
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  printf '%.3f' "$best"
}

engine=()
[[ -n ${ENGINE:-} ]] && engine=(--engine "$ENGINE")
experiment=$(fastest "$build/skipclass")
research=$(fastest "$build/skipclass" --rules MyFilters.txt --trace MyFilters_trace.txt --quiet \
  --no-reports --results results.csv --metrics metrics.json --out research "${engine[@]}")
printf '%-12s %8s s   (%s rules x %s packets)\n' experiment "$experiment" "$rules" "$packets"
printf '%-12s %8s s\n' research "$research"
awk -v r="$research" -v e="$experiment" 'BEGIN { printf "ratio research/experiment %.4f\n", r / e }'
