#!/usr/bin/python3
"""Trained levels against random and perfect ones at the same promotion probability.

Usage:
    bench/trained-levels.py [--cpu N] [--reps N] [--repeat N] [--seeds N] [--ps 1/2,1/4,...]
                            [--bin DIR] --out DIR RULES:TRACE...

Each set's trace is split by its lines into halves: the first trains --levels trained
(--train-trace), the second is the trace every run measures (--trace), of every scheme. At
each p of --ps (default 1/2,1/4,1/16) the set runs under --levels random (with --seeds N,
default 10: each figure the mean over the seeds, with its sd), perfect and trained, each a
research run of the batch engine (--repeat N timed passes, default 11) pinned to --cpu (default
0). The --reps repetitions (default 3) run the schemes interleaved, their order reversed every
other repetition; a scheme's ns per packet is the median over the repetitions of its runs'
classify.ns_per_packet.median (for random, of the seeds' mean). Moves do not depend on the
time: they are those of the last repetition. Prints one Markdown table a set:

    p | scheme | counted moves/packet | moves/search | five searches' moves/packet | ns/packet | ns against perfect

the counted moves being the largest search's (the experiment's), and writes the same rows
to DIR/trained-levels.csv.
"""
import argparse
import csv
import json
import statistics
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SCHEMES = ("random", "perfect", "trained")


def split(trace, out):
    lines = [line for line in Path(trace).read_bytes().splitlines(keepends=True) if line.strip()]
    half = len(lines) // 2
    train, measure = out / "train_trace", out / "measure_trace"
    train.write_bytes(b"".join(lines[:half]))
    measure.write_bytes(b"".join(lines[half:]))
    return train, measure


def run(args, rules, train, measure, scheme, p, out):
    out.mkdir(parents=True, exist_ok=True)
    argv = ["taskset", "-c", str(args.cpu), str(Path(args.bin) / "skipclass"), "--rules", str(rules),
            "--trace", str(measure), "--out", str(out), "--quiet", "--no-reports", "--repeat", str(args.repeat),
            "--levels", scheme, "--level-p", p, "--metrics", "metrics.json"]
    argv += ["--seeds", str(args.seeds)] if scheme == "random" else []
    argv += ["--train-trace", str(train)] if scheme == "trained" else []
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"trained-levels: {' '.join(argv)} failed ({done.returncode}): {done.stderr.strip()}")
    m = json.loads((out / "metrics.json").read_text())
    if scheme == "random":
        a = m["seeds"]["aggregate"]
        return {k: a[k]["mean"] for k in ("accesses_avg", "moves_search_avg", "moves_avg", "ns_per_packet_median")} | {
            "accesses_sd": a["accesses_avg"]["sd"], "ns_sd": a["ns_per_packet_median"]["sd"]}
    return {"accesses_avg": m["accesses"]["avg"], "moves_search_avg": m["accesses"]["search"]["avg"],
            "moves_avg": m["lookup_reads"]["moves"]["avg"],
            "ns_per_packet_median": m["classify"]["ns_per_packet"]["median"]}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cpu", type=int, default=0)
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--repeat", type=int, default=11)
    parser.add_argument("--seeds", type=int, default=10)
    parser.add_argument("--ps", default="1/2,1/4,1/16")
    parser.add_argument("--bin", default=str(ROOT / "build"))
    parser.add_argument("--out", required=True)
    parser.add_argument("sets", nargs="+", metavar="RULES:TRACE")
    args = parser.parse_args(argv)
    out = Path(args.out)
    rows = []
    for pair in args.sets:
        rules, trace = pair.split(":", 1)
        name = Path(rules).name
        work = out / name
        work.mkdir(parents=True, exist_ok=True)
        train, measure = split(trace, work)
        combos = [(p, s) for p in args.ps.split(",") for s in SCHEMES]
        seen = {c: [] for c in combos}
        for rep in range(args.reps):
            for p, s in (combos if rep % 2 == 0 else combos[::-1]):
                seen[(p, s)].append(run(args, rules, train, measure, s, p, work / f"{s}-{p.replace('/', '_')}"))
        print(f"\n{name} ({sum(1 for _ in open(measure))} packets measured, trained on {sum(1 for _ in open(train))})")
        print("| p | scheme | counted moves/packet | moves/search | five searches' moves/packet | ns/packet | ns against perfect |")
        print("|---|---|---|---|---|---|---|")
        for p in args.ps.split(","):
            perfect_ns = statistics.median(r["ns_per_packet_median"] for r in seen[(p, "perfect")])
            for s in SCHEMES:
                last = seen[(p, s)][-1]
                ns = statistics.median(r["ns_per_packet_median"] for r in seen[(p, s)])
                spread = f" (sd {last['accesses_sd']:.2f})" if s == "random" else ""
                ns_spread = f" (sd over seeds {last['ns_sd']:.1f})" if s == "random" else ""
                print(f"| {p} | {s} | {last['accesses_avg']:.2f}{spread} | {last['moves_search_avg']:.2f} | "
                      f"{last['moves_avg']:.2f} | {ns:.1f}{ns_spread} | {ns / perfect_ns:.3f} |")
                rows.append({"set": name, "p": p, "scheme": s, "accesses_avg": last["accesses_avg"],
                             "moves_search_avg": last["moves_search_avg"], "moves_avg": last["moves_avg"],
                             "ns_per_packet": ns, "ns_vs_perfect": ns / perfect_ns})
        sys.stdout.flush()
    with open(out / "trained-levels.csv", "w", newline="", encoding="utf-8") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0]), lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
