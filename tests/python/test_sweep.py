"""tools/skipclass-sweep against stand-in programs that log their command lines."""

import csv
import json
import re
import shutil
import subprocess
from pathlib import Path
from types import SimpleNamespace

import pytest

TOOLS = Path(__file__).resolve().parents[2] / "tools"
HEADER = (Path(__file__).resolve().parent / "fixtures" / "metrics.csv").read_text().split("\n", 1)[0]
DEFAULT_SIZES = (100, 485, 1000, 2000, 5000, 10000)

# Stand-in for skipclass-gen: logs its argv, writes N rule lines and a short trace; a set of
# 666 rules fails.
GEN = r'''#!/usr/bin/python3
import json, sys
args = sys.argv[1:]
with open(LOG, "a") as f:
    f.write(json.dumps(["skipclass-gen"] + args) + "\n")
opt = dict(zip(args[::2], args[1::2]))
if opt["--rules"] == "666":
    sys.exit("skipclass-gen: cannot make 666 rules")
with open(opt["--rules-out"], "w") as f:
    f.write("@1.2.3.0/24\t0.0.0.0/0\t0 : 65535\t80 : 80\t0x06/0xFF\t0x0000/0x0000\n" * int(opt["--rules"]))
with open(opt["--trace-out"], "w") as f:
    f.write("16909056\t0\t1024\t80\t6\t0\t0\n" * 3)
'''

# Stand-in for skipclass: logs its argv and, like the program, takes --rules and --trace as
# given, makes the --out folder, takes a relative --metrics or --metrics-csv under --out,
# refuses an engine other than walk or batch (status 2, the fault, a blank line, the usage),
# appends one metrics CSV row (header first when the file is new) and writes a metrics.json.
# A rules file named broken* fails after some noise; one named usage* is refused as a usage
# fault; one named badheader* gets a CSV of another header; one named huge* is refused for
# memory, in the program's words, unless its sets are blocks; one named empty* reads no
# packets, as the program says so, and ends well without a row. With --verify, one named
# wrong* writes its row and metrics with two answers that disagree, says so as the program
# does, and ends with status 3.
SKIPCLASS = r'''#!/usr/bin/python3
import csv, json, os, sys, time
args = sys.argv[1:]
with open(LOG, "a") as f:
    f.write(json.dumps(["skipclass"] + args) + "\n")
opt, i = {}, 0
while i < len(args):
    if args[i] in ("--quiet", "--no-reports", "--verify"):
        i += 1
    else:
        opt[args[i]] = args[i + 1]
        i += 2

def usage_fault(text):
    print(f"skipclass: {text}\n\nskipclass: packet classification.\n\nUsage: skipclass [OPTIONS]\n", file=sys.stderr)
    print("\n".join(f"  --option{n} VALUE    what option {n} does" for n in range(30)), file=sys.stderr)
    sys.exit(2)

if opt.get("--engine", "batch") not in ("walk", "batch"):
    usage_fault(f"--engine: {opt['--engine']} not in {{walk,batch}}")
name = os.path.basename(opt["--rules"])
if os.environ.get("STUB_FAIL"):
    sys.exit("skipclass: this program cannot run here")
if name.startswith("usage"):
    usage_fault("--rules: usage fault wanted by the test")
if name.startswith("huge") and opt.get("--sets", "dense") != "blocks":
    print(f"{opt['--rules']}: this run of 7 rules needs about 50679819496 bytes (index 50628920968, "
          "batch image 38798528, 3 packets and their figures 363), more than the 21934370816 bytes this "
          "process may use; --sets blocks keeps fewer bytes", file=sys.stderr)
    sys.exit(1)
if name.startswith("broken"):
    for n in range(1, 31):
        print(f"noise line {n}", file=sys.stderr)
    print("skipclass: broken rules file", file=sys.stderr)
    sys.exit(3)
out = opt.get("--out", ".")
os.makedirs(out, exist_ok=True)
if name.startswith("empty"):
    print(f"{opt['--trace']}: warning: no packets were read; the run has no figures", file=sys.stderr)
    sys.exit(0)
with open(opt["--rules"]) as f:
    rules = max(1, f.read().count("\n"))
if "--metrics" not in opt:
    sys.exit(0)
# small sets finish last when runs go side by side
time.sleep(float(os.environ.get("STUB_SLEEP", "0")) * (rules <= 100))
match = opt["--match"]
median = rules * (2.0 if match == "range" else 1.5) + 50
row = dict.fromkeys(HEADER.split(","), "")  # no update figures
row.update(rules_file=opt["--rules"], trace_file=opt["--trace"], rules=rules, packets=3, order="file", match=match,
           protocol="mask", engine=opt.get("--engine", "batch"), seed=opt.get("--seed", 1),
           passes=opt.get("--repeat", "5"), ns_per_packet_median=median, ns_per_packet_min=median - 1,
           ns_per_packet_max=median + 1, mpps=1.0, nodes=3 * rules, index_bytes=400 * rules, bytes_charged=84 * rules,
           build_ns=1000, accesses_avg=5.0, matched=3, unmatched=0, sets=opt.get("--sets", "dense"),
           set_bytes=100 * rules, and_reads_avg=2.0, and_reads_max=4)
if "--updates" in opt:  # figures of the updates that tell the set and the run apart
    n = int(opt["--updates"])
    row.update({"updates.inserts": n // 2, "updates.deletes": n - n // 2, "updates.insert.ns.avg": 10.5 * rules,
                "updates.insert.ns.p50": 10 * rules, "updates.insert.ns.p99": 20 * rules,
                "updates.insert.ns.max": 30 * rules, "updates.delete.ns.avg": 11.5 * rules,
                "updates.delete.ns.p50": 11 * rules, "updates.delete.ns.p99": 21 * rules,
                "updates.delete.ns.max": 31 * rules, "updates.set_words.avg": 2.5, "updates.set_words.max": rules,
                "updates.rebuild_ns": 1000 * rules, "updates.rebuild_ratio.insert_mean": 1000 / 10.5,
                "updates.rebuild_ratio.delete_mean": 1000 / 11.5})
csv_path = os.path.join(out, opt["--metrics-csv"])
new = not os.path.exists(csv_path)
with open(csv_path, "a", newline="") as f:
    if new:
        f.write(("rules,ns" if name.startswith("badheader") else HEADER) + "\n")
    csv.writer(f, lineterminator="\n").writerow(row.values())
wrong = name.startswith("wrong") and "--verify" in args
with open(os.path.join(out, opt["--metrics"]), "w") as f:
    json.dump({"schema_version": 1, "inputs": {"rules": rules},
               "verify": {"disagreements": 2 if wrong else 0} if "--verify" in args else None}, f)
if wrong:
    print("verify: packet 2: the index gives rule 1, a linear scan rule 0 (values 1 2 3 4 5)", file=sys.stderr)
    sys.exit(3)
'''


def write_program(path, source, log):
    path.write_text(source.replace("args = sys.argv[1:]", f"LOG = {str(log)!r}\nHEADER = {HEADER!r}\n"
                                                           "args = sys.argv[1:]", 1))
    path.chmod(0o755)


@pytest.fixture
def fake(tmp_path):
    """A bin folder with both stand-ins; calls() gives their logged command lines."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    log = tmp_path / "calls.log"
    write_program(bin_dir / "skipclass-gen", GEN, log)
    write_program(bin_dir / "skipclass", SKIPCLASS, log)

    def logged():
        return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []

    def is_probe(line):
        return line[0] == "skipclass" and Path(line[line.index("--rules") + 1]).name == "probe.rules"

    def calls(program=None):
        """The logged command lines of the program (every one when None), options checks left out."""
        return [line[1:] for line in logged() if program in (None, line[0]) and not is_probe(line)]

    def probes():
        return [line[1:] for line in logged() if is_probe(line)]

    def sequence():
        return ["options check" if is_probe(line) else line[0] for line in logged()]

    return SimpleNamespace(bin=bin_dir, log=log, calls=calls, probes=probes, sequence=sequence)


@pytest.fixture
def out(tmp_path):
    return tmp_path / "sweep"


def run_sweep(sweep, fake, out, *extra):
    return sweep.main(["--bin", str(fake.bin), "--out", str(out), *extra])


def run_argv(out, rules, trace, run, match, csv_name=None, extra=()):
    """A run's command line; its outputs are named as the program resolves them, under --out."""
    run_dir = out / "runs" / f"{run}-{match}"
    return ["--rules", str(rules), "--trace", str(trace), "--out", str(run_dir), "--quiet", "--no-reports",
            "--match", match, "--metrics", "metrics.json",
            "--metrics-csv", csv_name or str((out / "metrics.csv").absolute()), *extra]


def gen_run_argv(out, n, match, **kw):
    sets = out / "sets"
    return run_argv(out, sets / f"gen_{n}.rules", sets / f"gen_{n}.trace", f"gen_{n}", match, **kw)


def csv_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def make_folder(path, names):
    path.mkdir()
    for name in names:
        (path / name).write_text("x\n" * 7)
    return path


# --- command lines ------------------------------------------------------------------------


def test_default_sweep_generates_every_size_and_runs_both_match_modes(sweep, fake, out, capsys):
    assert run_sweep(sweep, fake, out) == 0
    assert fake.calls("skipclass-gen") == [
        ["--rules", str(n), "--packets", "100000", "--seed", "1",
         "--rules-out", str(out / "sets" / f"gen_{n}.rules"), "--trace-out", str(out / "sets" / f"gen_{n}.trace")]
        for n in DEFAULT_SIZES]
    assert fake.calls("skipclass") == [gen_run_argv(out, n, match)
                                       for n in DEFAULT_SIZES for match in ("range", "exact")]
    rows = csv_rows(out / "metrics.csv")
    assert [(int(r["rules"]), r["match"]) for r in rows] == [(n, m) for n in DEFAULT_SIZES for m in ("range", "exact")]
    printed = capsys.readouterr().out
    assert f"plots in {out / 'plots'}" in printed
    for name in ("metrics-ns-per-packet", "metrics-index-bytes"):
        for ext in ("png", "svg"):
            assert (out / "plots" / f"{name}.{ext}").stat().st_size > 0


@pytest.mark.parametrize("options, passed", [
    ([], []),
    (["--engine", "walk"], ["--engine", "walk"]),
    (["--repeat", "3"], ["--repeat", "3"]),
    (["--repeat", "7", "--engine", "batch"], ["--engine", "batch", "--repeat", "7"]),
    (["--updates", "1000"], ["--updates", "1000"]),
    (["--updates", "5", "--repeat", "2"], ["--repeat", "2", "--updates", "5"]),
    (["--verify"], ["--verify"]),
    (["--verify", "--repeat", "2", "--updates", "3"], ["--repeat", "2", "--updates", "3", "--verify"]),
])
def test_engine_and_repeat_pass_through_to_every_run(sweep, fake, out, options, passed):
    assert run_sweep(sweep, fake, out, "--sizes", "100,485", "--packets", "500", *options) == 0
    assert [call[call.index("--packets") + 1] for call in fake.calls("skipclass-gen")] == ["500", "500"]
    assert fake.calls("skipclass") == [gen_run_argv(out, n, match, extra=passed)
                                       for n in (100, 485) for match in ("range", "exact")]
    # the options were checked once, with the program, before the first generation
    (probe,) = fake.probes()
    assert probe[probe.index("--no-reports") + 1:] == passed
    assert fake.sequence()[:2] == ["options check", "skipclass-gen"]


@pytest.mark.parametrize("sizes", ["abc", "100,-5", "0"])
def test_bad_sizes_are_a_usage_error(sweep, fake, out, sizes):
    with pytest.raises(SystemExit) as stop:
        run_sweep(sweep, fake, out, "--sizes", sizes)
    assert stop.value.code == 2


@pytest.mark.parametrize("options, fault", [
    (["--engine", "gpu"], "skipclass: --engine: gpu not in {walk,batch}"),
    (["--engine", "scalar", "--repeat", "3"], "skipclass: --engine: scalar not in {walk,batch}"),
])
def test_options_the_program_refuses_stop_the_sweep_before_anything_is_generated(sweep, fake, out, capsys,
                                                                                   options, fault):
    assert run_sweep(sweep, fake, out, *options) == 2
    err = capsys.readouterr().err
    assert fault in err
    assert "--option" not in err and "Usage" not in err  # the program's message, not its usage text
    assert fake.sequence() == ["options check"]
    assert not out.exists()


def test_a_program_that_fails_on_a_one_rule_set_starts_no_run(sweep, fake, out, capsys, monkeypatch):
    monkeypatch.setenv("STUB_FAIL", "1")
    assert run_sweep(sweep, fake, out, "--sizes", "100") == 1
    err = capsys.readouterr().err
    assert "options check failed (exit status 1)" in err and "cannot run here" in err
    assert fake.sequence() == ["options check"]


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_a_relative_out_folder_works(sweep, fake, tmp_path, monkeypatch, jobs):
    monkeypatch.chdir(tmp_path)
    folder = make_folder(tmp_path / "classbench", ["acl1", "acl1_trace"])
    assert sweep.main(["--bin", str(fake.bin), "--out", "sweep", "--jobs", jobs, "--sizes", "100", "classbench"]) == 0
    rows = csv_rows(tmp_path / "sweep" / "metrics.csv")
    assert [(r["rules_file"], r["match"]) for r in rows] == [
        (name, m) for name in ("sweep/sets/gen_100.rules", "classbench/acl1") for m in ("range", "exact")]
    for run in ("gen_100-range", "gen_100-exact", "acl1-range", "acl1-exact"):
        assert (tmp_path / "sweep" / "runs" / run / "metrics.json").is_file()
    assert not (tmp_path / "sweep" / "runs" / "gen_100-range" / "sweep").exists()
    assert folder.is_dir() and (tmp_path / "sweep" / "plots" / "metrics-sets.png").is_file()


# --- a ClassBench folder ------------------------------------------------------------------


def test_folder_pairs_run_after_generated_sets_and_lone_files_are_skipped(sweep, fake, out, tmp_path, capsys):
    folder = make_folder(tmp_path / "classbench",
                         ["fw1", "acl1_100", "acl1_100_trace", "notes.txt", "ipc1_trace", "fw1_trace"])
    (folder / "old").mkdir()
    assert run_sweep(sweep, fake, out, "--sizes", "100", str(folder)) == 0
    assert fake.calls("skipclass") == [
        *[gen_run_argv(out, 100, m) for m in ("range", "exact")],
        *[run_argv(out, folder / "acl1_100", folder / "acl1_100_trace", "acl1_100", m) for m in ("range", "exact")],
        *[run_argv(out, folder / "fw1", folder / "fw1_trace", "fw1", m) for m in ("range", "exact")],
    ]
    skipped = [line for line in capsys.readouterr().err.splitlines() if "skipped" in line]
    assert len(skipped) == 2
    assert str(folder / "notes.txt") in skipped[0] + skipped[1]
    assert str(folder / "ipc1_trace") in skipped[0] + skipped[1]


def test_a_folder_pair_named_like_a_generated_set_is_refused_before_generating(sweep, fake, out, tmp_path,
                                                                              capsys):
    folder = make_folder(tmp_path / "classbench", ["gen_100", "gen_100_trace"])
    assert run_sweep(sweep, fake, out, "--sizes", "485,100", str(folder)) == 1
    assert f"{folder / 'gen_100'} has the name of a generated set" in capsys.readouterr().err
    assert fake.calls() == []
    # without that size it is a set like any other
    assert run_sweep(sweep, fake, out, "--sizes", "485", str(folder)) == 0
    assert [Path(c[c.index("--rules") + 1]) for c in fake.calls("skipclass")] == \
        [out / "sets" / "gen_485.rules"] * 2 + [folder / "gen_100"] * 2


def test_folder_alone_needs_no_generator(sweep, fake, out, tmp_path):
    folder = make_folder(tmp_path / "classbench", ["acl1", "acl1_trace"])
    (fake.bin / "skipclass-gen").unlink()
    assert run_sweep(sweep, fake, out, "--sizes", "", str(folder)) == 0
    assert [c[c.index("--match") + 1] for c in fake.calls("skipclass")] == ["range", "exact"]


# --- parallel runs ------------------------------------------------------------------------


def test_parallel_runs_write_own_csvs_merged_in_set_then_match_order(sweep, fake, out, capsys, monkeypatch):
    monkeypatch.setenv("STUB_SLEEP", "0.3")
    sizes = (100, 485, 1000)  # in name order gen_1000 would come before gen_485
    assert run_sweep(sweep, fake, out, "--jobs", "2", "--sizes", ",".join(map(str, sizes))) == 0
    assert sorted(map(tuple, fake.calls("skipclass"))) == sorted(
        tuple(gen_run_argv(out, n, m, csv_name="metrics.csv"))
        for n in sizes for m in ("range", "exact"))
    text = (out / "metrics.csv").read_text()
    assert text.count("rules_file,") == 1 and text.startswith(HEADER + "\n")
    assert [(int(r["rules"]), r["match"]) for r in csv_rows(out / "metrics.csv")] == \
        [(n, m) for n in sizes for m in ("range", "exact")]
    assert "not figures" in capsys.readouterr().err
    assert (out / "plots" / "metrics-ns-per-packet.png").exists()


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_a_second_sweep_replaces_the_first_ones_rows(sweep, fake, out, jobs):
    for _ in range(2):
        assert run_sweep(sweep, fake, out, "--jobs", jobs, "--sizes", "100") == 0
    assert [r["match"] for r in csv_rows(out / "metrics.csv")] == ["range", "exact"]


# --- failures -----------------------------------------------------------------------------


@pytest.mark.parametrize("jobs", ["1", "3"])
def test_a_run_whose_answers_disagree_under_verify_is_a_problem_and_keeps_its_row(sweep, fake, out, tmp_path,
                                                                                  capsys, jobs):
    folder = make_folder(tmp_path / "classbench", ["wrong", "wrong_trace", "good", "good_trace"])
    # Without --verify nothing is checked: the sweep goes well.
    assert run_sweep(sweep, fake, out, "--jobs", jobs, "--sizes", "", str(folder)) == 0
    assert all("--verify" not in call for call in fake.calls("skipclass"))
    capsys.readouterr()
    assert run_sweep(sweep, fake, out, "--jobs", jobs, "--sizes", "", "--verify", str(folder)) == 1
    err = capsys.readouterr().err
    assert err.count("answer(s) disagree with a linear scan (--verify)") == 2
    assert f"--rules {folder / 'wrong'} --trace {folder / 'wrong_trace'}" in err
    assert "the index gives rule 1, a linear scan rule 0" in err
    assert "2 run(s) gave answers that disagree with a linear scan" in err
    assert "failed (exit status 3)" not in err
    # Complete runs: their rows stay, and they are no runs without metrics.
    assert [(Path(r["rules_file"]).name, r["match"]) for r in csv_rows(out / "metrics.csv")] == \
        [(s, m) for s in ("good", "wrong") for m in ("range", "exact")]
    assert failed_rows(out) == []


def test_verify_with_the_real_program_checks_every_run(real_bin, tmp_path):
    out = tmp_path / "sweep"
    done = subprocess.run([str(TOOLS / "skipclass-sweep"), "--bin", str(real_bin), "--out", str(out), "--sizes",
                           "100,485", "--packets", "300", "--repeat", "1", "--sets", "dense,blocks", "--verify"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    runs = sorted((out / "runs").glob("*/metrics.json"))
    assert len(runs) == 8
    for metrics in runs:
        verify = json.loads(metrics.read_text())["verify"]
        assert verify["disagreements"] == 0 and verify["classbench_agree"] is not None, metrics


@pytest.mark.parametrize("jobs", ["1", "3"])
def test_a_failed_run_is_reported_the_others_go_on_and_the_exit_is_1(sweep, fake, out, tmp_path, capsys, jobs):
    folder = make_folder(tmp_path / "classbench", ["broken", "broken_trace", "good", "good_trace"])
    assert run_sweep(sweep, fake, out, "--jobs", jobs, "--sizes", "100", str(folder)) == 1
    runs = [(Path(c[c.index("--rules") + 1]).name, c[c.index("--match") + 1]) for c in fake.calls("skipclass")]
    assert sorted(runs) == sorted((s, m) for s in ("gen_100.rules", "broken", "good") for m in ("range", "exact"))
    err = capsys.readouterr().err
    assert err.count("failed (exit status 3)") == 2
    assert f"--rules {folder / 'broken'} --trace {folder / 'broken_trace'}" in err
    assert "skipclass: broken rules file" in err and "noise line 30" in err
    assert "noise line 5\n" not in err  # a tail, not all of it
    assert [(Path(r["rules_file"]).name, r["match"]) for r in csv_rows(out / "metrics.csv")] == \
        [(s, m) for s in ("gen_100.rules", "good") for m in ("range", "exact")]
    assert (out / "plots" / "metrics-sets.svg").exists()  # one generated size and a folder set: bars


def test_a_run_refused_as_a_usage_fault_shows_the_fault_not_the_end_of_the_usage(sweep, fake, out, tmp_path,
                                                                                 capsys):
    folder = make_folder(tmp_path / "classbench", ["usage", "usage_trace"])
    assert run_sweep(sweep, fake, out, "--sizes", "", str(folder)) == 1
    err = capsys.readouterr().err
    assert err.count("failed (exit status 2)") == 2
    assert err.count("  | skipclass: --rules: usage fault wanted by the test\n") == 2
    assert "--option" not in err and "Usage" not in err


def test_parallel_runs_leave_out_a_csv_of_another_header_and_say_so(sweep, fake, out, tmp_path, capsys):
    folder = make_folder(tmp_path / "classbench", ["badheader", "badheader_trace"])
    assert run_sweep(sweep, fake, out, "--jobs", "2", "--sizes", "100", str(folder)) == 1
    err = capsys.readouterr().err
    for match in ("range", "exact"):
        assert f"{out / 'runs' / f'badheader-{match}' / 'metrics.csv'} does not start with the metrics CSV header" in err
    assert [(Path(r["rules_file"]).name, r["match"]) for r in csv_rows(out / "metrics.csv")] == \
        [("gen_100.rules", "range"), ("gen_100.rules", "exact")]
    assert (out / "plots" / "metrics-sets.png").is_file()


def test_a_failed_generation_skips_only_its_runs(sweep, fake, out, capsys):
    assert run_sweep(sweep, fake, out, "--sizes", "100,666,485") == 1
    assert "cannot make 666 rules" in capsys.readouterr().err
    assert [c[c.index("--rules") + 1] for c in fake.calls("skipclass")] == \
        [str(out / "sets" / f"gen_{n}.rules") for n in (100, 100, 485, 485)]


@pytest.mark.parametrize("missing", ["skipclass", "skipclass-gen"])
def test_a_missing_program_stops_the_sweep_before_any_run(sweep, fake, out, tmp_path, capsys, missing):
    folder = make_folder(tmp_path / "classbench", ["acl1", "acl1_trace"])  # runnable without the generator
    (fake.bin / missing).unlink()
    assert run_sweep(sweep, fake, out, "--sizes", "100", str(folder)) == 1
    assert f"no program {fake.bin / missing}" in capsys.readouterr().err
    assert fake.calls() == []


def test_programs_are_taken_from_the_build_folder_beside_tools(fake, tmp_path):
    # a copy of the repository layout: tools/ with both scripts, build/ with the programs
    repo = tmp_path / "repo"
    (repo / "tools").mkdir(parents=True)
    for script in ("skipclass-sweep", "skipclass-plot"):
        shutil.copy2(TOOLS / script, repo / "tools" / script)
    shutil.copytree(fake.bin, repo / "build")
    done = subprocess.run([str(repo / "tools" / "skipclass-sweep"), "--out", str(tmp_path / "s"), "--sizes", "100"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert len(fake.calls("skipclass")) == 2
    assert f"plots in {tmp_path / 's' / 'plots'}" in done.stdout


# --- the real programs --------------------------------------------------------------------

BUILD = TOOLS.parent / "build"


@pytest.fixture
def real_bin():
    """build/ with skipclass and skipclass-gen, as `make` leaves it (make test-python builds them)."""
    for program in ("skipclass", "skipclass-gen"):
        if not (BUILD / program).is_file():
            pytest.skip(f"{BUILD / program} is not built (run make)")
    return BUILD


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_the_readme_sweep_with_the_real_programs_and_a_relative_out(real_bin, tmp_path, monkeypatch, jobs):
    monkeypatch.chdir(tmp_path)
    folder = tmp_path / "classbench"
    folder.mkdir()
    subprocess.run([str(real_bin / "skipclass-gen"), "--rules", "30", "--packets", "200", "--seed", "3",
                    "--rules-out", str(folder / "acl1_30"), "--trace-out", str(folder / "acl1_30_trace")], check=True)
    done = subprocess.run([str(TOOLS / "skipclass-sweep"), "--out", "sweep", "--sizes", "20,40", "--packets", "300",
                           "--repeat", "1", "--jobs", jobs, "classbench"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    rows = csv_rows(tmp_path / "sweep" / "metrics.csv")
    assert [(r["rules_file"], r["rules"], r["match"]) for r in rows] == [
        (name, rules, m) for name, rules in (("sweep/sets/gen_20.rules", "20"), ("sweep/sets/gen_40.rules", "40"),
                                             ("classbench/acl1_30", "30")) for m in ("range", "exact")]
    for r in rows:
        run = tmp_path / "sweep" / "runs" / f"{Path(r['rules_file']).name.removesuffix('.rules')}-{r['match']}"
        assert json.loads((run / "metrics.json").read_text())["inputs"]["rules_file"] == r["rules_file"]
    assert "plots in sweep/plots" in done.stdout
    for figure in ("ns-per-packet", "index-bytes", "accesses", "build-time", "nodes", "sets"):
        assert (tmp_path / "sweep" / "plots" / f"metrics-{figure}.svg").is_file(), figure


@pytest.mark.parametrize("options, fault", [
    (["--engine", "gpu"], "gpu"),
    (["--repeat", "100000000"], "--repeat"),
])
def test_the_real_program_refuses_a_bad_run_option_before_any_set_is_made(real_bin, tmp_path, options, fault):
    done = subprocess.run([str(TOOLS / "skipclass-sweep"), "--out", str(tmp_path / "sweep"), *options],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 2, done.stderr
    shown = [line for line in done.stderr.splitlines() if line.startswith("  | ")]
    assert len(shown) == 1 and shown[0].startswith("  | skipclass: ") and fault in shown[0]
    assert not (tmp_path / "sweep").exists()


# --- forms of the rule sets and engines: the scale sweep ---------------------------------


def failed_rows(out):
    return csv_rows(out / "failed-runs.csv")


def test_every_form_and_engine_runs_at_every_size_in_folders_of_their_own(sweep, fake, out):
    assert run_sweep(sweep, fake, out, "--sizes", "100,485", "--match", "range", "--engine", "walk,batch",
                     "--sets", "dense,blocks", "--repeat", "2") == 0
    combos = [(e, f) for e in ("walk", "batch") for f in ("dense", "blocks")]
    expected = []
    for n in (100, 485):
        for engine, form in combos:
            argv = gen_run_argv(out, n, "range", extra=["--engine", engine, "--sets", form, "--repeat", "2"])
            argv[argv.index("--out") + 1] = str(out / "runs" / f"gen_{n}-range-{engine}-{form}")
            expected.append(argv)
    assert fake.calls("skipclass") == expected
    # each combination was checked with the program before anything was made
    assert [p[p.index("--no-reports") + 1:] for p in fake.probes()] == [
        ["--engine", e, "--sets", f, "--repeat", "2"] for e, f in combos]
    assert fake.sequence()[:5] == ["options check"] * 4 + ["skipclass-gen"]
    rows = csv_rows(out / "metrics.csv")
    assert [(int(r["rules"]), r["engine"], r["sets"]) for r in rows] == [(n, e, f) for n in (100, 485)
                                                                         for e, f in combos]
    assert failed_rows(out) == []
    assert (out / "plots" / "metrics-scale-gen.svg").is_file()


@pytest.mark.parametrize("option, value", [
    ("--match", "range,fuzzy"), ("--match", ","), ("--engine", "../walk"), ("--sets", "dense blocks"),
    ("--engine", ""), ("--sets", "-x"),
])
def test_values_that_would_name_folders_badly_are_a_usage_error(sweep, fake, out, option, value):
    with pytest.raises(SystemExit) as stop:
        run_sweep(sweep, fake, out, option, value)
    assert stop.value.code == 2
    assert fake.calls() == [] and fake.probes() == []


def test_a_run_refused_for_memory_is_recorded_and_the_sweep_goes_on_and_succeeds(sweep, fake, out, tmp_path,
                                                                                  capsys):
    folder = make_folder(tmp_path / "big", ["huge_10", "huge_10_trace", "huge_20", "huge_20_trace"])
    (folder / "huge_20").write_text("\n".join(["x"] * 20) + "\n\n")  # 20 rules and a blank line
    assert run_sweep(sweep, fake, out, "--sizes", "100", "--match", "range", "--sets", "dense,blocks",
                     str(folder)) == 0
    err = capsys.readouterr().err
    assert err.count("refused for memory, needs about 50,679,819,496 bytes") == 2
    assert "2 run(s) gave no metrics (2 refused for memory)" in err and "problem" not in err
    assert failed_rows(out) == [
        {"rules_file": str(folder / name), "trace_file": str(folder / f"{name}_trace"), "rules": rules,
         "match": "range", "engine": "", "sets": "dense", "seed": "", "outcome": "refused",
         "needs_bytes": "50679819496", "ended": "exit status 1",
         "message": f"{folder / name}: this run of 7 rules needs about 50679819496 bytes (index 50628920968, batch "
                    "image 38798528, 3 packets and their figures 363), more than the 21934370816 bytes this process "
                    "may use; --sets blocks keeps fewer bytes"}
        for name, rules in (("huge_10", "7"), ("huge_20", "20"))]
    assert [(Path(r["rules_file"]).name, r["sets"]) for r in csv_rows(out / "metrics.csv")] == [
        ("gen_100.rules", "dense"), ("gen_100.rules", "blocks"), ("huge_10", "blocks"), ("huge_20", "blocks")]
    # the plot got the record: the family's scale figure names the runs left out
    assert "Left out, no metrics (2 runs)" in (out / "plots" / "metrics-scale-huge.svg").read_text()


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_failed_runs_and_sets_not_made_are_recorded_and_the_exit_is_1(sweep, fake, out, tmp_path, jobs):
    folder = make_folder(tmp_path / "classbench", ["broken", "broken_trace"])
    assert run_sweep(sweep, fake, out, "--jobs", jobs, "--sizes", "100,666", "--match", "exact",
                     "--seeds", "4", str(folder)) == 1
    assert [(Path(r["rules_file"]).name, r["rules"], r["match"], r["seed"], r["outcome"], r["ended"], r["message"])
            for r in failed_rows(out)] == [
        ("gen_666.rules", "666", "exact", "4", "failed", "not run", "the set could not be generated"),
        ("broken", "7", "exact", "4", "failed", "exit status 3", "skipclass: broken rules file")]
    assert [Path(r["rules_file"]).name for r in csv_rows(out / "metrics.csv")] == ["gen_100.rules"]


def test_a_run_that_ends_well_without_figures_is_recorded_and_no_failure(sweep, fake, out, tmp_path, capsys):
    folder = make_folder(tmp_path / "classbench", ["empty", "empty_trace"])
    assert run_sweep(sweep, fake, out, "--sizes", "100", "--match", "range", str(folder)) == 0
    assert "no metrics row" in capsys.readouterr().err
    assert [(Path(r["rules_file"]).name, r["outcome"], r["ended"], r["message"]) for r in failed_rows(out)] == [
        ("empty", "failed", "exit status 0",
         f"{folder / 'empty_trace'}: warning: no packets were read; the run has no figures")]
    assert [Path(r["rules_file"]).name for r in csv_rows(out / "metrics.csv")] == ["gen_100.rules"]


def test_a_second_sweep_replaces_the_first_ones_failed_runs(sweep, fake, out, tmp_path):
    folder = make_folder(tmp_path / "classbench", ["broken", "broken_trace"])
    assert run_sweep(sweep, fake, out, "--sizes", "100", str(folder)) == 1
    assert len(failed_rows(out)) == 2
    assert run_sweep(sweep, fake, out, "--sizes", "100") == 0
    assert failed_rows(out) == []


def test_pairs_of_named_files_run_after_the_others(sweep, fake, out, tmp_path):
    a = make_folder(tmp_path / "a", ["acl1_1000", "acl1_1000_trace"])
    b = make_folder(tmp_path / "b", ["acl1_10000", "t"])
    (b / "acl1_10000").write_text("x\n" * 12)  # the stand-in counts 12 rules, the other set 7
    assert run_sweep(sweep, fake, out, "--sizes", "", "--match", "range", "--pair", str(b / "acl1_10000"),
                     str(b / "t"), str(a)) == 0
    assert fake.calls("skipclass") == [run_argv(out, a / "acl1_1000", a / "acl1_1000_trace", "acl1_1000", "range"),
                                       run_argv(out, b / "acl1_10000", b / "t", "acl1_10000", "range")]
    assert (out / "plots" / "metrics-scale-acl1.png").is_file()


@pytest.mark.parametrize("pair, says", [
    (["x/acl1_1000", "x/t"], "another set of the sweep is named acl1_1000"),
    (["y/gen_100", "y/t"], "another set of the sweep is named gen_100"),
    (["y/missing", "y/t"], "--pair: no file"),
])
def test_a_pair_that_is_missing_or_clashes_is_refused_before_anything_runs(sweep, fake, out, tmp_path, capsys,
                                                                          pair, says):
    make_folder(tmp_path / "x", ["acl1_1000", "acl1_1000_trace", "t"])
    make_folder(tmp_path / "y", ["gen_100", "t"])
    assert run_sweep(sweep, fake, out, "--sizes", "100", "--pair", *(str(tmp_path / p) for p in pair),
                     str(tmp_path / "x")) == 1
    assert says in capsys.readouterr().err
    assert fake.calls() == [] and fake.probes() == []


REFUSED = re.compile(r"needs about (\d+) bytes \([^:]*: index (\d+), batch image (\d+), (\d+) packets and their "
                     r"figures (\d+)\), more than the (\d+) bytes (?:\([^)]*\) )?this process may use")


def refusal_under(real_bin, rules, trace, sets, limit_kb):
    """The program's own figures for a run it refuses under an address-space limit: (index and
    image bytes, bytes a packet, the room it saw: the limit less what it had mapped by then)."""
    done = subprocess.run(["/bin/sh", "-c", f'ulimit -v {limit_kb}; exec "$0" "$@"', str(real_bin / "skipclass"),
                           "--rules", str(rules), "--trace", str(trace), "--quiet", "--no-reports", "--match",
                           "range", "--engine", "batch", "--sets", sets],
                          capture_output=True, text=True, timeout=60, cwd=rules.parent)
    found = REFUSED.search(done.stderr)
    assert done.returncode == 1 and found, done.stderr
    index, image, packets, figures, room = (int(found.group(i)) for i in (2, 3, 4, 5, 6))
    return index + image, figures / packets, room


def test_the_real_program_refused_for_memory_is_left_out_of_the_scale_figure(real_bin, tmp_path):
    # The program under an address-space limit: its memory check turns down the dense sets of
    # 10,000 rules, not the blocks nor 100 rules. The limit is set halfway between the two
    # runs' estimates, above what the program has mapped when it checks (its code, libraries
    # and the rules read), which is measured first: the program refuses a trace file of 100 MB
    # (sparse: it counts a regular trace from its size) under a limit of 100 MB and says the
    # room it saw. So the margin on either
    # side is half the difference of the estimates, whatever the machine's libraries take.
    probe = tmp_path / "probe"
    probe.mkdir()
    subprocess.run([str(real_bin / "skipclass-gen"), "--rules", "10000", "--packets", "200", "--seed", "1",
                    "--rules-out", str(probe / "r"), "--trace-out", str(probe / "t")], check=True,
                   capture_output=True, timeout=60)
    with open(probe / "many", "wb") as many:
        many.truncate(100_000_000)
    limit_kb = 100_000
    dense, per_packet, room = refusal_under(real_bin, probe / "r", probe / "many", "dense", limit_kb)
    blocks, _, _ = refusal_under(real_bin, probe / "r", probe / "many", "blocks", limit_kb)
    mapped = limit_kb * 1024 - room
    # The sweep's trace is the probe's (the same generator, sizes and seed), counted before
    # building as the fewest packets its size holds: a packet line is at most 78 bytes.
    counted = (probe / "t").stat().st_size // 78
    dense_need, blocks_need = dense + counted * per_packet, blocks + counted * per_packet
    assert dense_need - blocks_need > 8_000_000, (dense_need, blocks_need)  # room for a margin each side
    limit_kb = int(mapped + (dense_need + blocks_need) / 2) // 1024
    wrapped = tmp_path / "bin"
    wrapped.mkdir()
    (wrapped / "skipclass").write_text(f"#!/bin/sh\nulimit -v {limit_kb}\nexec {real_bin / 'skipclass'} \"$@\"\n")
    (wrapped / "skipclass").chmod(0o755)
    (wrapped / "skipclass-gen").symlink_to(real_bin / "skipclass-gen")
    out = tmp_path / "sweep"
    done = subprocess.run([str(TOOLS / "skipclass-sweep"), "--bin", str(wrapped), "--out", str(out), "--sizes",
                           "100,10000", "--packets", "200", "--repeat", "1", "--match", "range", "--sets",
                           "dense,blocks", "--engine", "batch"], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    (refused,) = failed_rows(out)
    assert (refused["rules"], refused["sets"], refused["engine"], refused["outcome"]) == \
        ("10000", "dense", "batch", "refused")
    assert int(refused["needs_bytes"]) == int(dense_need) and "needs about" in refused["message"]
    assert [(r["rules"], r["sets"]) for r in csv_rows(out / "metrics.csv")] == [
        ("100", "dense"), ("100", "blocks"), ("10000", "blocks")]
    assert "refused for memory" in (out / "plots" / "metrics-scale-gen.svg").read_text()


@pytest.mark.parametrize("jobs", ["1", "2"])
@pytest.mark.parametrize("seeds", ["3", "7,2", "1..4,9"])
def test_seeds_pass_to_every_run_as_given_and_each_set_runs_once(sweep, fake, out, jobs, seeds):
    assert run_sweep(sweep, fake, out, "--jobs", jobs, "--sizes", "100,485", "--seeds", seeds) == 0
    expected = [gen_run_argv(out, n, m, csv_name=None if jobs == "1" else "metrics.csv", extra=["--seeds", seeds])
                for n in (100, 485) for m in ("range", "exact")]
    assert sorted(map(tuple, fake.calls("skipclass"))) == sorted(map(tuple, expected))
    assert [(int(r["rules"]), r["match"]) for r in csv_rows(out / "metrics.csv")] == \
        [(n, m) for n in (100, 485) for m in ("range", "exact")]
    assert not (out / "updates-metrics.csv").exists()


@pytest.mark.parametrize("seeds", ["x", "1,-2", "4294967296", "0", "7,2,7", "1..3,2", "5..3", "10001", "0..10000",
                                   "1,,2"])
def test_bad_seeds_are_a_usage_error(sweep, fake, out, seeds):
    with pytest.raises(SystemExit) as stop:
        run_sweep(sweep, fake, out, "--seeds", seeds)
    assert stop.value.code == 2
    assert fake.calls() == []


@pytest.mark.parametrize("jobs", ["1", "2"])
def test_updates_beside_seeds_run_apart_with_the_first_seed_into_a_csv_of_their_own(sweep, fake, out, jobs):
    assert run_sweep(sweep, fake, out, "--jobs", jobs, "--sizes", "100", "--match", "range", "--repeat", "2",
                     "--seeds", "5..7", "--updates", "40", "--verify") == 0
    own = None if jobs == "1" else "metrics.csv"
    timed = gen_run_argv(out, 100, "range", csv_name=own, extra=["--repeat", "2", "--seeds", "5..7", "--verify"])
    updating = gen_run_argv(out, 100, "range", extra=["--repeat", "2", "--updates", "40", "--seed", "5", "--verify"],
                            csv_name=own or str((out / "updates-metrics.csv").absolute()))
    updating[updating.index("--out") + 1] += "-updates"
    assert sorted(fake.calls("skipclass")) == sorted([timed, updating])  # side by side in any order
    # both kinds of run were checked with the program first
    assert [p[p.index("--no-reports") + 1:] for p in fake.probes()] == [timed[timed.index("--repeat"):],
                                                                        updating[updating.index("--repeat"):]]
    assert len(csv_rows(out / "metrics.csv")) == 1
    assert len(csv_rows(out / "updates-metrics.csv")) == 1


def test_every_level_scheme_of_the_lists_runs_in_a_folder_of_its_own(sweep, fake, out, capsys):
    assert run_sweep(sweep, fake, out, "--sizes", "100", "--match", "exact", "--levels", "random,perfect",
                     "--level-p", "1/2,0.3,0.0625", "--max-level", "15") == 0
    runs = [(Path(c[c.index("--out") + 1]).name, c[c.index("--no-reports") + 1:]) for c in fake.calls("skipclass")]
    scheme = ["--levels", "{}", "--level-p", "{}", "--max-level", "15"]
    expected = [(f"gen_100-exact-{k}-p{p.replace('/', '_')}",
                 ["--match", "exact", "--metrics", "metrics.json", "--metrics-csv", str((out / "metrics.csv").absolute()),
                  *[w.format(k if i == 1 else p) if w == "{}" else w for i, w in enumerate(scheme)]])
                for k, p in [("random", "1/2"), ("random", "0.3"), ("random", "0.0625"),
                             ("perfect", "1/2"), ("perfect", "0.0625")]]
    assert runs == expected
    # perfect levels need p = 1/k: 0.3 runs with random levels only, and the sweep says so
    assert "--levels perfect needs --level-p 1/k: it does not run with --level-p 0.3" in capsys.readouterr().err
    assert len(fake.probes()) == 5


def test_trained_levels_train_on_the_first_half_of_each_trace_and_every_scheme_is_measured_on_the_second(
        sweep, fake, out, capsys):
    assert run_sweep(sweep, fake, out, "--sizes", "100", "--match", "range", "--levels", "perfect,trained",
                     "--level-p", "1/4,0.3") == 0
    sets = out / "sets"
    lines = (sets / "gen_100.trace").read_text().splitlines(keepends=True)
    assert (sets / "gen_100.train-half").read_text() == "".join(lines[:len(lines) // 2])
    assert (sets / "gen_100.measure-half").read_text() == "".join(lines[len(lines) // 2:])
    runs = {Path(c[c.index("--out") + 1]).name: c for c in fake.calls("skipclass")}
    assert sorted(runs) == ["gen_100-range-perfect-p1_4", "gen_100-range-trained-p1_4"]
    for name, argv in runs.items():
        assert argv[argv.index("--trace") + 1] == str(sets / "gen_100.measure-half"), name
    trained = runs["gen_100-range-trained-p1_4"]
    assert trained[trained.index("--train-trace") + 1] == str(sets / "gen_100.train-half")
    assert "--train-trace" not in runs["gen_100-range-perfect-p1_4"]
    # p = 0.3 is no 1/k: neither scheme runs with it, and the sweep says so for each
    err = capsys.readouterr().err
    for kind in ("perfect", "trained"):
        assert f"--levels {kind} needs --level-p 1/k: it does not run with --level-p 0.3" in err
    # the options check gave the program a training trace of its own
    probe = next(p for p in fake.probes() if "--train-trace" in p)
    assert Path(probe[probe.index("--train-trace") + 1]).name == "probe.train"


@pytest.mark.parametrize("option, value", [("--level-p", "1/x"), ("--level-p", ","), ("--max-level", "a"),
                                           ("--levels", "tall/short")])
def test_bad_level_lists_are_a_usage_error(sweep, fake, out, option, value):
    with pytest.raises(SystemExit) as stop:
        run_sweep(sweep, fake, out, option, value)
    assert stop.value.code == 2
    assert fake.calls() == []


@pytest.mark.parametrize("options", [
    ["--sizes", "100,,485"], ["--sizes", "100,"], ["--sizes", ",100"], ["--sizes", "1000001"],
    ["--sizes", "100,2000000"], ["--packets", "1000000001"], ["--packets", "0"],
])
def test_sizes_and_packets_beyond_the_generator_or_empty_items_stop_the_sweep_before_it_starts(
        sweep, fake, out, options):
    with pytest.raises(SystemExit) as stop:
        run_sweep(sweep, fake, out, *options)
    assert stop.value.code == 2
    assert fake.sequence() == []


def test_the_generators_largest_size_the_largest_seed_and_repeated_sizes_run_once(sweep, fake, out):
    assert sweep.parse_args(["--out", "x", "--sizes", "1000000", "--packets", "1000000000"]).sizes == [1000000]
    assert run_sweep(sweep, fake, out, "--sizes", "100,100,0100", "--seeds", "4294967295,0",
                     "--match", "range") == 0
    assert [c[c.index("--rules") + 1] for c in fake.calls("skipclass-gen")] == ["100"]
    assert [c[c.index("--seeds") + 1] for c in fake.calls("skipclass")] == ["4294967295,0"]


def test_merged_csvs_take_crlf_lines_and_a_missing_last_line_end(sweep, tmp_path):
    rows = [f"row{n}" for n in range(4)]
    texts = {"plain": f"{HEADER}\n{rows[0]}\n",
             "crlf": f"{HEADER}\r\n{rows[1]}\r\n",
             "unended": f"{HEADER}\n{rows[2]}",
             "crlf-unended": f"{HEADER}\r\n{rows[3]}"}
    steps = []
    for name, text in texts.items():
        path = tmp_path / f"{name}.csv"
        path.write_bytes(text.encode())
        steps.append(SimpleNamespace(csv=path))
    target = tmp_path / "metrics.csv"
    assert sweep.merge_csvs(steps, target, lambda line: line == HEADER)
    assert target.read_bytes().decode() == HEADER + "\n" + "".join(r + "\n" for r in rows)


@pytest.mark.parametrize("apart", [False, True])
def test_the_updates_table_has_every_run_with_updates_each_kinds_mean_and_tail_and_the_rebuild(sweep, fake, out,
                                                                                             capsys, apart):
    seeds = ["--seeds", "3"] if apart else []
    assert run_sweep(sweep, fake, out, "--sizes", "100,485", "--match", "range", "--sets", "dense,blocks",
                     "--updates", "41", *seeds) == 0
    rows = csv_rows(out / "updates.csv")
    assert [(r["set"], r["sets"], r["seed"] if apart else "") for r in rows] == [
        (f"gen_{n}", form, "1" if apart else "") for n in (100, 485) for form in ("dense", "blocks")]
    for r in rows:
        n = int(r["rules"])
        assert (r["inserts"], r["deletes"]) == ("20", "21")
        assert [float(r[c]) for c in ("insert_ns_mean", "insert_ns_p50", "insert_ns_p99", "insert_ns_max")] == \
            [10.5 * n, 10 * n, 20 * n, 30 * n]
        assert [float(r[c]) for c in ("delete_ns_mean", "delete_ns_p50", "delete_ns_p99", "delete_ns_max")] == \
            [11.5 * n, 11 * n, 21 * n, 31 * n]
        assert (float(r["set_words_mean"]), int(r["set_words_max"]), int(r["rebuild_ns"])) == (2.5, n, 1000 * n)
    printed = capsys.readouterr().out
    assert "updates of gen_485 (match range, engine batch, sets blocks): insert 20: mean 5.09 p50 4.85 p99 9.70 " \
           "max 14.55 us; delete 21: mean 5.58" in printed
    assert "full build 0.48 ms (95 mean inserts)" in printed


def test_a_sweep_without_updates_writes_no_updates_table(sweep, fake, out, capsys):
    assert run_sweep(sweep, fake, out, "--sizes", "100", "--match", "range") == 0
    assert not (out / "updates.csv").exists()
    assert "updates of" not in capsys.readouterr().out
