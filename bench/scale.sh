#!/usr/bin/env bash
# Research runs on rule sets made larger from real ClassBench sets, both rule-set forms and
# both engines, every run checked against a linear scan (--verify).
#
#   bench/scale.sh [CLASSBENCH_FOLDER]        default ../shared/data/classbench beside the repo
#
# For each family (FAMILIES, default "acl1 fw1 ipc1": the folder's FAMILY_5K and its trace)
# and each size (SIZES, default "1000 10000 100000"), bench/scale-sets.py makes the rule set
# (copies of the real set, the first octet of both addresses XOR-ed per copy) and a trace of
# PACKETS packets (default 100000: perturbed real packets, interior points of random rules,
# random packets). Then it runs `skipclass --verify --quiet --no-reports` with --sets dense and
# blocks, --engine batch and walk, REPEAT timed passes (default 5), pinned to CPU (default 2)
# with taskset where there is one. OLD=/path/to/skipclass also runs that binary (built before
# the rule sets' forms: dense only, no --sets) beside each size, its rows marked "old", so that
# old and new runs interleave. A run the program refuses for memory is shown as refused, with
# the bytes it said it needs.
#
# One table on standard output and in OUT (default build/bench/scale-runs/scale.md):
#   rules, family, binary, sets, engine, nodes, set bytes (index.set_bytes, or index.bytes for
#   the old binary), build ms (index.build_ns), ns/packet (median of the passes), peak RSS MB
#   (MB = 10^6 bytes, /usr/bin/time), AND reads per packet (average), and whether --verify
#   found every answer right.
# BIN (default build/skipclass) is the program; SKIP_BUILD=1 uses it as it is.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
data=$(realpath -m "${1:-$root/../shared/data/classbench}")
families=${FAMILIES:-"acl1 fw1 ipc1"}
sizes=${SIZES:-"1000 10000 100000"}
packets=${PACKETS:-100000}
repeat=${REPEAT:-5}
cpu=${CPU:-2}
bin=$(realpath -m "${BIN:-$root/build/skipclass}")
old=${OLD:+$(realpath -m "$OLD")}
work=$(realpath -m "${WORK:-$root/build/bench/scale-runs}")
out=$(realpath -m "${OUT:-$work/scale.md}")
python=/usr/bin/python3

[[ -d $data ]] || { echo "$0: no ClassBench folder $data" >&2; exit 1; }
if [[ ${SKIP_BUILD:-0} != 1 && $bin == "$root/build/skipclass" ]]; then
  make -C "$root" build/skipclass >/dev/null
fi
for program in "$bin" ${old:+"$old"}; do
  [[ -x $program ]] || { echo "$0: $program is not a program" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "$0: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$cpu")
mkdir -p "$work"

# run LABEL PROGRAM ARGS...: one research run in $work/run; appends one table row to $rows.
run() {
  local label=$1 program=$2
  shift 2
  local dir=$work/run status=0
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && /usr/bin/time -f "%M" -o rss.txt "${pin[@]}" "$program" --rules "$rules_file" \
    --trace "$trace_file" --quiet --no-reports --verify --repeat "$repeat" --metrics m.json "$@" \
    </dev/null >console.txt 2>errors.txt) || status=$?
  "$python" - "$dir" "$status" "$label" "$rules_count" "$family" >>"$rows" <<'EOF'
import json, sys, pathlib
d, status, label, rules, family = pathlib.Path(sys.argv[1]), int(sys.argv[2]), *sys.argv[3:]
binary, sets, engine = label.split("/")
rss = (d / "rss.txt").read_text().split()[-1] if (d / "rss.txt").exists() else ""
cells = [rules, family, binary, sets, engine]
errors = (d / "errors.txt").read_text()
if status not in (0, 3) or not (d / "m.json").exists():
    why = "refused" if "needs about" in errors else f"status {status}"
    need = ""
    if "needs about" in errors:
        need = errors.split("needs about", 1)[1].split()[0]
        why += f" (needs {int(need) / 1e6:,.0f} MB)"
    print("| " + " | ".join(cells + ["", "", "", why, "", "", ""]) + " |")
    sys.exit(0)
m = json.loads((d / "m.json").read_text())
index = m["index"]
set_bytes = index.get("set_bytes", index["bytes"])
reads = m.get("and_reads", {}).get("avg")
ok = "yes" if m["verify"]["disagreements"] == 0 else f"no ({m['verify']['disagreements']})"
cells += [f"{index['nodes']:,}", f"{set_bytes:,}", f"{index['build_ns'] / 1e6:,.1f}",
          f"{m['classify']['ns_per_packet']['median']:,.1f}", f"{int(rss) / 1000:,.1f}",
          "" if reads is None else f"{reads:,.1f}", ok]
print("| " + " | ".join(cells) + " |")
EOF
  echo "$(tail -n 1 "$rows")" >&2
}

rows=$work/rows.md
: >"$rows"
for family in $families; do
  source_rules=$data/${family}_5K
  [[ -f $source_rules && -f ${source_rules}_trace ]] || { echo "$0: no $source_rules" >&2; exit 1; }
  for rules_count in $sizes; do
    rules_file=$work/${family}_$rules_count
    trace_file=${rules_file}_trace
    if [[ ! -f $rules_file || ! -f $trace_file ]]; then
      "$python" "$root/bench/scale-sets.py" "$source_rules" "${source_rules}_trace" "$rules_count" \
        "$rules_file" "$trace_file" --packets "$packets"
    fi
    for engine in batch walk; do
      [[ -n $old ]] && run "old/dense/$engine" "$old" --engine "$engine"
      for sets in dense blocks; do
        run "new/$sets/$engine" "$bin" --engine "$engine" --sets "$sets"
      done
    done
  done
done

{
  echo "| rules | family | binary | sets | engine | nodes | set bytes | build ms | ns/packet | peak RSS MB | AND reads | verified |"
  echo "|---:|---|---|---|---|---:|---:|---:|---:|---:|---:|---|"
  cat "$rows"
} >"$out"
cat "$out"
