#!/usr/bin/python3
"""Writes tests/python/fixtures/ from real runs of build/skipclass (make fixtures).

Usage:
    tests/python/regenerate_fixtures.py [--bin DIR] [--into DIR]

The Python tests read what the program itself writes, so that the metrics CSV header and the
metrics JSON keys of their fixtures cannot drift from the program's. The recipe, run in a
scratch folder with skipclass-gen's sets under sets/:
  - the generated family gen_20, gen_50, gen_100 (seed 1), each in range and exact matching
    with the batch engine, in range matching with the walk, and in range matching with the
    batch engine under level seeds 2 and 3 (a spread over seeds);
  - two sets of one size each, acl_like and fw_like (rules NAME, trace NAME_trace), in range
    and exact matching;
  every run appending its row to metrics.csv; one run with --verify whose metrics
  document is run1.json; and scale.csv, the generated family in range matching under both
  forms of the rule sets (--sets dense, blocks) and both engines (--engine walk, batch).
  Times differ on every regeneration; names and counts do not.
"""

import argparse
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
FIXTURES = Path(__file__).resolve().parent / "fixtures"

PACKETS = 300
REPEAT = 3
GENERATED = (20, 50, 100)
LONE = (("acl_like", 80, 5), ("fw_like", 60, 7))  # name, rules, generator seed
SET_FORMS = ("dense", "blocks")
ENGINES = ("walk", "batch")


def runs():
    """(rules file, trace file, extra options) of every run, in row order, all under sets/."""
    out = []
    for n in GENERATED:
        rules, trace = f"sets/gen_{n}.rules", f"sets/gen_{n}.trace"
        out += [(rules, trace, ["--match", "range"]), (rules, trace, ["--match", "exact"]),
                (rules, trace, ["--match", "range", "--engine", "walk"])]
        out += [(rules, trace, ["--match", "range", "--seed", str(seed)]) for seed in (2, 3)]
    for name, _, _ in LONE:
        out += [(f"sets/{name}", f"sets/{name}_trace", ["--match", match]) for match in ("range", "exact")]
    return out


def scale_runs():
    """(rules file, trace file, extra options) of every run of scale.csv, in row order."""
    return [(f"sets/gen_{n}.rules", f"sets/gen_{n}.trace", ["--match", "range", "--sets", form, "--engine", engine])
            for n in GENERATED for form in SET_FORMS for engine in ENGINES]


def make(bin_dir, into):
    """Runs the recipe with the programs of bin_dir and writes metrics.csv, run1.json and
    scale.csv into the folder into (made if missing)."""
    skipclass, gen = Path(bin_dir) / "skipclass", Path(bin_dir) / "skipclass-gen"
    into = Path(into)
    into.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="skipclass-fixtures-") as scratch:
        work = Path(scratch)
        (work / "sets").mkdir()

        def call(argv):
            subprocess.run([str(a) for a in argv], cwd=work, check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL)

        sets = [(f"sets/gen_{n}.rules", f"sets/gen_{n}.trace", n, 1) for n in GENERATED]
        sets += [(f"sets/{name}", f"sets/{name}_trace", n, seed) for name, n, seed in LONE]
        for rules, trace, n, seed in sets:
            call([gen, "--rules", n, "--packets", PACKETS, "--seed", seed, "--rules-out", rules, "--trace-out", trace])
        common = ["--quiet", "--no-reports", "--repeat", REPEAT]
        for rules, trace, extra in runs():
            call([skipclass, "--rules", rules, "--trace", trace, *common, *extra, "--metrics-csv", "metrics.csv"])
        call([skipclass, "--rules", "sets/gen_100.rules", "--trace", "sets/gen_100.trace", *common, "--verify",
              "--metrics", "run1.json"])
        for rules, trace, extra in scale_runs():
            call([skipclass, "--rules", rules, "--trace", trace, *common, *extra, "--metrics-csv", "scale.csv"])
        for name in ("metrics.csv", "run1.json", "scale.csv"):
            shutil.copyfile(work / name, into / name)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Writes the Python tests' fixtures from real runs.")
    parser.add_argument("--bin", default=str(ROOT / "build"), help="folder of skipclass and skipclass-gen")
    parser.add_argument("--into", default=str(FIXTURES), help="folder to write (default: the fixtures)")
    args = parser.parse_args(argv)
    try:
        make(args.bin, args.into)
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"regenerate_fixtures: {e}", file=sys.stderr)
        return 1
    print(f"fixtures written to {args.into}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
