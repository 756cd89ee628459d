"""The program's searches against a model of the skip lists built from --dump-index alone.

The model reads the dump's keys and levels and works every search out level by level, as the
README defines it (start on the level above the highest node, at most 15; on each level move
while the next node's key is below the value; the look that does not move ends the level and
compares a key unless it meets the end sentinel), with numpy over all packets at once. It never
calls the program's search. Its moves and nodes read must be the program's on every packet:
each field's are the results' `moves_<field>` and `nodes_<field>`, their sums `moves` and
`nodes`, the largest move count `accesses`; and for a sample of packets they are what --explain
prints.

Run on a real ClassBench set of 5,000 rules and on a 10,000-rule copy of it made by
bench/scale-sets.py in the test's own folder.
"""

import csv
import random
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
PROGRAM = ROOT / "build" / "skipclass"
DATA = ROOT.parent / "shared" / "data" / "classbench"
FIELDS = ["src_ip", "dst_ip", "src_port", "dst_port", "protocol"]


def read_dump(path):
    """Per field, (keys, levels, cap): int64 arrays in the dump's order and the list's cap."""
    rows = {f: ([], [], set()) for f in FIELDS}
    with open(path, newline="") as f:
        reader = csv.reader(f)
        assert next(reader) == ["field", "key", "level", "rules", "max_level"]
        for field, key, level, _rules, cap in reader:
            rows[field][0].append(int(key))
            rows[field][1].append(int(level))
            rows[field][2].add(int(cap))
    lists = {}
    for field, (keys, levels, caps) in rows.items():
        assert len(caps) == 1, f"one cap a list: {field} {caps}"
        lists[field] = (np.array(keys, dtype=np.int64), np.array(levels, dtype=np.int64),
                        caps.pop())
    return lists


def model_searches(keys, levels, cap, values):
    """Moves and nodes read (keys compared) of searching each of `values` in one list."""
    assert np.all(np.diff(keys) > 0), "keys in increasing order, no two alike"
    assert np.all((levels >= 1) & (levels <= cap))
    start = min(int(levels.max()) + 1, cap) if len(keys) else 1
    moves = np.zeros(len(values), dtype=np.int64)
    compared = np.zeros(len(values), dtype=np.int64)
    here = np.full(len(values), -1, dtype=np.int64)  # the key stood on; -1 for the head
    for i in range(start - 1, -1, -1):
        on_level = keys[levels > i]
        first = np.searchsorted(on_level, here, side="right")  # the next node on level i
        stop = np.searchsorted(on_level, values, side="left")  # the first key not below
        step = stop - first
        assert np.all(step >= 0)
        moves += step
        compared += step + (stop < len(on_level))
        moved = step > 0
        here[moved] = on_level[stop[moved] - 1]
    return moves, compared


def read_trace(path):
    return np.loadtxt(path, dtype=np.int64, ndmin=2)[:, :5]


def run(args, cwd):
    done = subprocess.run([str(PROGRAM)] + args, cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


EXPLAIN_FIELD = re.compile(r"^  (src_ip|dst_ip|src_port|dst_port|protocol) (\d+)")
EXPLAIN_MOVES = re.compile(r"^    (\d+) moves?, (\d+) nodes? read; ")


def read_explained(console):
    """Per packet number, per field: (value, moves, nodes read), from --explain's text."""
    packets = {}
    packet = field = value = None
    for line in console.splitlines():
        if m := re.match(r"^packet (\d+): ", line):
            packet = packets.setdefault(int(m[1]), {})
        elif m := EXPLAIN_FIELD.match(line):
            field, value = m[1], int(m[2])
        elif m := EXPLAIN_MOVES.match(line):
            packet[field] = (value, int(m[1]), int(m[2]))
    return packets


def real_set(tmp_path, which):
    """ipc1_5K as it comes, or a 10,000-rule copy of fw1_5K made in the test's folder."""
    if not PROGRAM.is_file():
        pytest.skip(f"{PROGRAM} is not built (run make)")
    if not (DATA / "fw1_5K").is_file():
        pytest.skip(f"no ClassBench sets in {DATA}")
    if which == "ipc1_5K":
        return DATA / "ipc1_5K", DATA / "ipc1_5K_trace"
    rules, trace = tmp_path / "fw1_10k", tmp_path / "fw1_10k_trace"
    subprocess.run([sys.executable, str(ROOT / "bench" / "scale-sets.py"), str(DATA / "fw1_5K"),
                    str(DATA / "fw1_5K_trace"), "10000", str(rules), str(trace),
                    "--packets", "30000"], check=True)
    return rules, trace


@pytest.mark.parametrize("which, options", [
    ("ipc1_5K", []),
    ("ipc1_5K", ["--max-level", "4"]),  # nodes at the cap: the walk starts on the cap's level
    ("fw1_10k_copy", []),
], ids=["ipc1_5K", "ipc1_5K_cap_4", "fw1_10k_copy"])
def test_every_packets_moves_are_the_models(tmp_path, which, options):
    rules, trace = real_set(tmp_path, which)
    values = read_trace(trace)
    picked = random.Random(7).sample(range(1, len(values) + 1), 15)
    out = tmp_path / "out"
    console = run(["--rules", str(rules), "--trace", str(trace), "--out", str(out), "--quiet",
                   "--no-reports", "--repeat", "1", "--dump-index", "nodes.csv",
                   "--results", "results.csv", "--explain", ",".join(map(str, picked))] + options,
                  tmp_path)
    dump = read_dump(out / "nodes.csv")
    moves = {}
    nodes = {}
    for f, field in enumerate(FIELDS):
        moves[field], nodes[field] = model_searches(*dump[field], values[:, f])

    with open(out / "results.csv", newline="") as f:
        results = list(csv.DictReader(f))
    assert len(results) == len(values)

    def same(column, model):
        program = np.array([int(r[column]) for r in results])
        wrong = np.nonzero(program != model)[0]
        assert len(wrong) == 0, (f"{column}: {len(wrong)} packets differ, the first "
                                 f"{wrong[0] + 1}: program {program[wrong[0]]}, model "
                                 f"{model[wrong[0]]}")

    for field in FIELDS:
        same(f"moves_{field}", moves[field])
        same(f"nodes_{field}", nodes[field])
    same("accesses", np.max(np.stack([moves[field] for field in FIELDS]), axis=0))
    same("moves", sum(moves[field] for field in FIELDS))
    same("nodes", sum(nodes[field] for field in FIELDS))

    explained = read_explained(console)
    assert sorted(explained) == sorted(picked)
    for k, fields in explained.items():
        for f, field in enumerate(FIELDS):
            assert fields[field][0] == values[k - 1, f]
            assert fields[field][1:] == (moves[field][k - 1], nodes[field][k - 1]), \
                f"packet {k} {field}"


def test_the_model_reads_a_list_as_the_readme_defines_it():
    # Keys 10 (level 3), 20 (1), 30 (2), 40 (1): the walks the C++ trace test works by hand.
    keys = np.array([10, 20, 30, 40])
    levels = np.array([3, 1, 2, 1])
    moves, compared = model_searches(keys, levels, 15, np.array([5, 10, 20, 25, 35, 40, 50]))
    assert moves.tolist() == [0, 0, 1, 2, 2, 2, 3]
    assert compared.tolist() == [3, 3, 3, 4, 3, 3, 3]
    # Under a cap of 3 the walk starts on level 2, where 10 stands.
    moves, compared = model_searches(keys, levels, 3, np.array([35]))
    assert (moves.tolist(), compared.tolist()) == ([2], [3])
    moves, compared = model_searches(np.array([], dtype=np.int64), np.array([], dtype=np.int64),
                                     15, np.array([7]))
    assert (moves.tolist(), compared.tolist()) == ([0], [0])
