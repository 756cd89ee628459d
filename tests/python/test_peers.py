"""bench/peers.sh: its usage faults, and the arithmetic of its tables on recorded figures
(bench/peers-summary.py), checked against figures worked out by hand."""
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SUMMARY = ROOT / "bench" / "peers-summary.py"
PEERS = ROOT / "bench" / "peers.sh"


def facts(s, rules, packets):
    return [(s, 0, "rules", rules), (s, 0, "packets", packets), (s, 0, "labels_first_match", packets),
            (s, 0, "dpdk_bytes", 123456)]


def rep_figures(s, rep, scale):
    """One repetition of set s, every time `scale` times the set's own: DPDK scalar at 10 M
    packets/s (100 ns), avx2 at 50 M (20 ns), the research runs' batch 40 ns and walk 80 ns,
    the benchmark program's batch 30, walk 60, linear 300; DPDK builds of 2 and 4 ms, the
    index built in 1 ms and the image in 0.5 ms; inserts and deletes of 1 and 2 us (p50), their
    means 1.5 us times the repetition and 4 us, their largest 8 us times the repetition and 9
    us; 12.5 set words an update on average times the repetition, 40 plus it at most."""
    return [(s, rep, "pps-scalar", 10e6 / scale), (s, rep, "pps-avx2", 50e6 / scale),
            (s, rep, "build-scalar", 2e6), (s, rep, "build-avx2", 4e6),
            (s, rep, "run-batch", 40 * scale), (s, rep, "run-walk", 80 * scale),
            (s, rep, "index_bytes", 5000), (s, rep, "index_build_ns", 1e6),
            (s, rep, "insert_p50", 1000), (s, rep, "insert_p99", 3000),
            (s, rep, "delete_p50", 2000), (s, rep, "delete_p99", 5000),
            (s, rep, "insert_avg", 1500 * rep), (s, rep, "insert_max", 8000 * rep),
            (s, rep, "delete_avg", 4000), (s, rep, "delete_max", 9000),
            (s, rep, "set_words_avg", 12.5 * rep), (s, rep, "set_words_max", 40 + rep),
            (s, rep, "bench-batch", 30 * scale), (s, rep, "bench-walk", 60 * scale),
            (s, rep, "bench-linear", 300 * scale), (s, rep, "image_bytes", 2000),
            (s, rep, "image_build_ns", 0.5e6)]


def summary(tmp_path, rows, reps=3, options=None, family=None):
    fig = tmp_path / "figures.tsv"
    fig.write_text("set\trep\twhat\tvalue\n" + "".join(f"{s}\t{r}\t{w}\t{v}\n" for s, r, w, v in rows))
    extra = [] if options is None and family is None else [options or ""]
    extra += [] if family is None else [family]
    done = subprocess.run([sys.executable, str(SUMMARY), str(fig), "2", str(reps), "11", "60", "2000", "blocks",
                           *extra], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_the_tables_hold_the_ratios_worked_out_by_hand(tmp_path):
    # Set a: every figure as above in every repetition. Set b: DPDK's avx2 as fast as the batch
    # engine in one repetition and twice as slow in the others, so that the median of the
    # ratios (taken inside each repetition) differs from the ratio of the medians.
    rows = facts("a", 1000, 500) + facts("b", 5000, 800)
    for rep in (1, 2, 3):
        rows += rep_figures("a", rep, 1)
        b = [r for r in rep_figures("b", rep, 1) if r[2] != "pps-avx2"]
        rows += b + [("b", rep, "pps-avx2", 1e9 / (40 if rep == 1 else 80))]
    out = summary(tmp_path, rows).splitlines()
    table = {line.split()[0]: line.split() for line in out if line.split() and line.split()[0] in ("a", "b")}
    # dpdk best / batch: a 20 / 40 (avx2, the fastest); b scalar 100 or avx2 40 or 80: 1.0, 2.0, 2.0.
    # walk / batch 2; linear / batch (the benchmark program's) 10; DPDK's build (median of 2 and 4
    # ms: 3 ms) over the index's and the image's (1.5 ms) 2; DPDK's build over a 1 us insert
    # 3000, over a 2 us delete 1500.
    # DPDK's build over the mean insert (the median over the repetitions of 1.5, 3 and 4.5 us:
    # 3 us) 1000, over the mean delete (4 us) 750.
    assert table["a"][1:] == ["1000", "0.500", "2.000", "10.000", "2.00", "3000", "1500", "1000", "750"]
    assert table["b"][1:] == ["5000", "2.000", "2.000", "10.000", "2.00", "3000", "1500", "1000", "750"]
    assert out[-1] == "ratio dpdk_best/batch 1.250 walk/batch 2.000 linear/batch 10.000"
    assert out[-2] == "2 sets, CPU 2, 3 interleaved repetitions, research runs with --repeat 11 --sets blocks; 60 s"
    # Set a's own table: DPDK's ns from its packets per second, the best named by the algorithm
    # most often fastest, build times in ms and updates in us.
    assert cells(out, "dpdk-test-acl scalar") == ["100.0", "2.500"]
    assert cells(out, "dpdk-test-acl avx2") == ["20.0", "0.500"]
    assert cells(out, "dpdk best (mostly avx2)") == ["20.0", "0.500"]
    assert cells(out, "linear scan (benchmark program)") == ["300.0", "10.000"]
    assert cells(out, "dpdk context (rte_acl_build; runtime footprint)") == ["3.00", "123,456"]
    assert cells(out, "skipclass index (five skip lists)") == ["1.00", "5,000"]
    assert cells(out, "skipclass batch image") == ["0.50", "2,000"]
    # p50, p99, DPDK's build over p50, then the mean, the largest (medians over the
    # repetitions) and DPDK's build over the mean
    assert cells(out, "  insert") == ["1.00", "3.00", "3000", "3.00", "16.00", "1000"]
    assert cells(out, "  delete") == ["2.00", "5.00", "1500", "4.00", "9.00", "750"]
    assert cells(out, "  set words an update wrote (mean, largest)") == ["25.0", "42"]


def test_a_recording_without_the_means_of_the_updates_still_gives_its_tables(tmp_path):
    rows = facts("a", 1000, 500)
    for rep in (1, 2, 3):
        rows += [r for r in rep_figures("a", rep, 1) if not r[2].endswith(("_avg", "_max"))]
    out = summary(tmp_path, rows).splitlines()
    assert cells(out, "  insert")[:3] == ["1.00", "3.00", "3000"]
    assert cells(out, "  insert")[3:] == ["nan", "nan", "nan"]
    assert out[-1] == "ratio dpdk_best/batch 0.500 walk/batch 2.000 linear/batch 10.000"


@pytest.mark.parametrize("options, named", [
    (None, ""),
    ("", ""),
    ("--level-p 1/16", " --level-p 1/16"),
    ("--level-p 1/4 --levels perfect", " --level-p 1/4 --levels perfect"),
])
def test_program_options_name_the_research_runs_and_leave_the_last_line(tmp_path, options, named):
    rows = facts("a", 1000, 500)
    for rep in (1, 2, 3):
        rows += rep_figures("a", rep, 1)
    out = summary(tmp_path, rows, options=options).splitlines()
    assert out[-1] == "ratio dpdk_best/batch 0.500 walk/batch 2.000 linear/batch 10.000"
    assert out[-2] == f"1 sets, CPU 2, 3 interleaved repetitions, research runs with --repeat 11 --sets blocks{named}; 60 s"
    label = f"skipclass batch (research run{named})"
    assert cells(out, label) == ["40.0", "1.000"]
    assert cells(out, f"skipclass walk (research run{named})") == ["80.0", "2.000"]
    assert cells(out, "skipclass batch (benchmark program)") == ["30.0", "1.000"]
    assert (f"batch and walk: research runs with{named}" in out) == bool(named)


def test_ipv6_sets_keep_their_ratios_to_dpdk_and_have_no_benchmark_program_figures(tmp_path):
    # --family ipv6 records the benchmark program's ns as nan (it reads IPv4 sets only) and the
    # image's figures from the research run.
    rows = facts("a-ipv6", 1000, 500)
    for rep in (1, 2, 3):
        rows += [(s, r, w, "nan" if w.startswith("bench-") else v)
                 for s, r, w, v in rep_figures("a-ipv6", rep, 1)]
    out = summary(tmp_path, rows, family="ipv6").splitlines()
    assert any("skipclass index (eleven skip lists)" in line for line in out)
    assert "1 sets mapped to IPv6 (DPDK --ipv6), CPU 2" in out[-2]
    # dpdk best is avx2 at 20 ns over the batch engine's 40; walk 80 over 40.
    assert out[-1] == "ratio dpdk_best/batch 0.500 walk/batch 2.000 linear/batch nan"


def cells(lines, label):
    """The figures after `label` on the first line of a set's table that starts with it."""
    line = next(line for line in lines if line.startswith("  " + label))
    return line[2 + len(label):].split()


@pytest.mark.parametrize("args, says", [
    (["--reps", "0"], "--reps must be at least 1"),
    (["--repeat", "0"], "--repeat must be at least 1"),
    (["--reps", "x"], "--reps needs a number"),
    (["--sets", "sparse"], "--sets takes dense or blocks"),
    (["--generate", "5", "some/folder"], "--generate and a folder exclude each other"),
    (["--generate", "0"], "--generate takes 1 to 10000 rules"),
    (["--options"], "--options needs a value"),
    (["--options", "--level-p 1/16 --engine walk"], "--options may not hold --engine"),
    (["--options", "--repeat=3"], "--options may not hold --repeat"),
    (["--options", "--sets blocks"], "--options may not hold --sets"),
    (["--family", "ipv5"], "--family takes ipv4 or ipv6"),
    (["--family"], "--family needs a value"),
    (["--options", "--family ipv6"], "--options may not hold --family"),
    (["--options", "--levels trained --train-trace t"], "--options may not hold --train-trace"),
])
def test_bad_options_are_usage_faults_before_any_work(args, says):
    done = subprocess.run(["bash", str(PEERS), *args], capture_output=True, text=True, timeout=60)
    assert done.returncode == 2, done.stderr
    assert says in done.stderr
    assert "usage" in done.stderr.lower() or "bench/peers.sh [" in done.stderr
