#!/usr/bin/env bash
# Runs two skipclass binaries on the same generated workload and compares everything they
# write: the four report files and the console, byte for byte, except the timing numbers
# (every number after a "time ...:" label is masked, since processor times differ from run
# to run). Exit status 0 when all five outputs agree.
#
#   bench/compare-runs.sh OLD_BINARY NEW_BINARY [RULES] [PACKETS] [SEED]
#
# Defaults: 485 rules, 100000 packets, seed 7. The workload comes from skipclass-gen: GEN=path,
# else build/bench/skipclass-gen or build/skipclass-gen.
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 OLD_BINARY NEW_BINARY [RULES] [PACKETS] [SEED]" >&2
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
rules=${3:-485}
packets=${4:-100000}
seed=${5:-7}
here=$(cd "$(dirname "$0")/.." && pwd)
gen=${GEN:-}
for candidate in "$here/build/bench/skipclass-gen" "$here/build/skipclass-gen"; do
  [[ -z $gen && -x $candidate ]] && gen=$candidate
done
[[ -n $gen ]] || { echo "$0: no skipclass-gen; build it or set GEN" >&2; exit 2; }
gen=$(realpath "$gen")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/old" "$work/new"
(cd "$work/old" && "$gen" --rules "$rules" --packets "$packets" --seed "$seed")
cp "$work/old/MyFilters.txt" "$work/old/MyFilters_trace.txt" "$work/new/"
for side in old new; do
  bin=$old
  [[ $side == new ]] && bin=$new
  (cd "$work/$side" && "$bin" </dev/null >console.txt 2>errors.txt; echo $? >status)
done

mask() { sed -E 's/(time[^:]*: *)[-+0-9.e]+/\1<time>/g' "$1"; }

status=0
for f in finallmaching.txt memorry.txt searchFile.txt timeFile.txt console.txt errors.txt status; do
  if cmp -s <(mask "$work/old/$f") <(mask "$work/new/$f"); then
    printf '  same       %-18s %12s bytes\n' "$f" "$(wc -c <"$work/new/$f")"
  else
    printf '  DIFFERENT  %s\n' "$f"
    diff <(mask "$work/old/$f") <(mask "$work/new/$f") | head -5 || true
    status=1
  fi
done
echo "$rules rules, $packets packets, seed $seed: $([[ $status == 0 ]] && echo identical || echo DIFFERENT)"
exit $status
