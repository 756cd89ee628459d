"""tools/skipclass-plot: the files it writes, what its figures show, and how it refuses bad input."""

import copy
import csv
import io
import json
import subprocess
from pathlib import Path

import pytest
from matplotlib.colors import to_rgba
from matplotlib.container import ErrorbarContainer

FIXTURES = Path(__file__).resolve().parent / "fixtures"
RUN_JSON = FIXTURES / "run1.json"
METRICS_CSV = FIXTURES / "metrics.csv"
SCRIPT = Path(__file__).resolve().parents[2] / "tools" / "skipclass-plot"

HEADER = (
    "rules_file,trace_file,rules,packets,order,match,protocol,engine,seed,passes,"
    "ns_per_packet_median,ns_per_packet_min,ns_per_packet_max,mpps,nodes,index_bytes,"
    "bytes_charged,build_ns,accesses_avg,matched,unmatched"
)
LATENCY_FIELDS = ("src_ip", "dst_ip", "src_port", "dst_port", "protocol", "packet")


@pytest.fixture
def doc():
    return json.loads(RUN_JSON.read_text())


def csv_figures(plot, text=None):
    rows, warnings = plot.parse_metrics_csv(METRICS_CSV.read_text() if text is None else text)
    assert warnings == []
    return plot.figures_from_csv(rows)


def expected_series(text):
    """(match, engine) -> [(rules, median, min, max, index_bytes)], sorted by rules, file order kept."""
    series = {}
    for row in csv.DictReader(io.StringIO(text)):
        series.setdefault(f"{row['match']} / {row['engine']}", []).append(
            tuple(float(row[c]) for c in ("rules", "ns_per_packet_median", "ns_per_packet_min",
                                          "ns_per_packet_max", "index_bytes")))
    return {name: sorted(points, key=lambda p: p[0]) for name, points in series.items()}


def lines_by_label(ax):
    return {line.get_label(): line for line in ax.get_lines() if not line.get_label().startswith("_")}


# --- files written ------------------------------------------------------------------------


def test_writes_png_and_svg_of_every_figure_and_prints_their_names(plot, tmp_path, capsys):
    out = tmp_path / "not" / "yet"
    assert plot.main([str(RUN_JSON), str(METRICS_CSV), "--out", str(out)]) == 0
    printed = capsys.readouterr().out.splitlines()
    expected = {f"{stem}-{name}.{ext}"
                for stem, names in (("run1", ("accesses", "latency", "index")),
                                    ("metrics", ("ns-per-packet", "index-bytes")))
                for name in names for ext in ("png", "svg")}
    assert len(printed) == len(expected)
    assert {Path(p).name for p in printed} == expected
    for name in printed:
        path = Path(name)
        assert path.parent == out
        data = path.read_bytes()
        assert data.startswith(b"\x89PNG") if path.suffix == ".png" else b"<svg" in data[:2000]


def test_inputs_with_one_stem_get_distinct_names(plot, tmp_path, capsys):
    inputs = []
    for run in ("gen_100-range", "gen_100-exact"):
        (tmp_path / run).mkdir()
        inputs.append(tmp_path / run / "metrics.json")
        inputs[-1].write_text(RUN_JSON.read_text())
    assert plot.main([*map(str, inputs), "--out", str(tmp_path / "plots")]) == 0
    printed = capsys.readouterr().out.splitlines()
    assert len(printed) == len(set(printed)) == 12
    assert all(Path(p).is_file() for p in printed)


def test_runs_as_a_program(tmp_path):
    done = subprocess.run([str(SCRIPT), str(METRICS_CSV), "--out", str(tmp_path)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert len(done.stdout.splitlines()) == 4


# --- titles and labels --------------------------------------------------------------------


@pytest.mark.parametrize("source", ["json", "csv"])
def test_every_panel_has_a_title_and_axis_labels(plot, doc, source):
    figures = plot.figures_from_metrics(doc) if source == "json" else csv_figures(plot)
    for name, fig in figures.items():
        assert fig.axes, name
        for ax in fig.axes:
            assert ax.get_title() and ax.get_xlabel() and ax.get_ylabel(), name


@pytest.mark.parametrize("figure, panel, xlabel, ylabel", [
    ("accesses", 0, "memory accesses per packet (forward moves)", "packets"),
    ("latency", 0, "latency (ns)", "fraction of searches ≤ x"),
    ("index", 0, "field", "nodes"),
    ("index", 1, "field", "memory (KiB)"),
])
def test_run_figure_axes_say_what_and_unit(plot, doc, figure, panel, xlabel, ylabel):
    ax = plot.figures_from_metrics(doc)[figure].axes[panel]
    assert (ax.get_xlabel(), ax.get_ylabel()) == (xlabel, ylabel)


@pytest.mark.parametrize("figure, unit", [("ns-per-packet", "ns"), ("index-bytes", "bytes")])
def test_scale_figures_are_log_log_with_rules_across(plot, figure, unit):
    ax = csv_figures(plot)[figure].axes[0]
    assert (ax.get_xscale(), ax.get_yscale()) == ("log", "log")
    assert "rules" in ax.get_xlabel()
    assert unit in ax.get_ylabel()


# --- the values plotted -------------------------------------------------------------------


def test_access_bars_are_the_histogram(plot, doc):
    ax = plot.figures_from_metrics(doc)["accesses"].axes[0]
    bars = sorted((p.get_x() + p.get_width() / 2, p.get_height()) for p in ax.patches)
    assert bars == pytest.approx(sorted(tuple(pair) for pair in doc["accesses"]["histogram"]))


def test_latency_cdf_of_every_field_rises_to_one(plot, doc):
    lines = lines_by_label(plot.figures_from_metrics(doc)["latency"].axes[0])
    assert set(lines) == set(LATENCY_FIELDS)
    for field in LATENCY_FIELDS:
        histogram = sorted(doc["latency_ns"][field]["histogram"])  # dst_ip is unsorted in the fixture
        total = sum(count for _, count in histogram)
        running, expected = 0, []
        for _, count in histogram:
            running += count
            expected.append(running / total)
        xs, ys = list(lines[field].get_xdata()), list(lines[field].get_ydata())
        assert xs == [histogram[0][0]] + [ns for ns, _ in histogram], field
        assert ys == pytest.approx([0.0] + expected), field
        assert ys[-1] == 1.0
        assert lines[field].get_drawstyle() == "steps-post"


@pytest.mark.parametrize("histogram, scale", [
    ([[8, 3], [100, 2], [2000, 1]], "log"),
    ([[10, 3], [50, 2], [1000, 1]], "linear"),  # a factor of exactly 100 stays linear
    ([[10, 3], [50, 2], [1001, 1]], "log"),
    ([[50, 3], [400, 1]], "linear"),
    ([[0, 3], [10, 2], [5000, 1]], "symlog"),  # a 0 ns bucket cannot sit on a plain log axis
])
def test_latency_axis_goes_log_beyond_a_factor_100(plot, doc, histogram, scale):
    for field in LATENCY_FIELDS:
        doc["latency_ns"][field]["histogram"] = histogram
    assert plot.figures_from_metrics(doc)["latency"].axes[0].get_xscale() == scale


def test_latency_ignores_fields_of_the_document_it_does_not_plot(plot, doc):
    doc["latency_ns"]["intersection"] = {"histogram": [[1, 1]]}
    assert set(lines_by_label(plot.figures_from_metrics(doc)["latency"].axes[0])) == set(LATENCY_FIELDS)


@pytest.mark.parametrize("sizes, unit, divisor", [
    ((31000, 34300, 1100, 10600, 4234), "KiB", 1024),
    ((840, 1092, 336, 504, 9000), "bytes", 1),
])
def test_index_panels_are_nodes_and_bytes_per_field(plot, doc, sizes, unit, divisor):
    for entry, size in zip(doc["index"]["fields"], sizes):
        entry["bytes"] = size
    ax_nodes, ax_bytes = plot.figures_from_metrics(doc)["index"].axes
    fields = doc["index"]["fields"]
    for ax in (ax_nodes, ax_bytes):
        assert [t.get_text() for t in ax.get_xticklabels()] == [e["field"] for e in fields]
    assert [p.get_height() for p in ax_nodes.patches] == [e["nodes"] for e in fields]
    assert [p.get_height() for p in ax_bytes.patches] == pytest.approx([s / divisor for s in sizes])
    assert ax_bytes.get_ylabel() == f"memory ({unit})"


def test_scale_lines_are_the_rows_of_each_match_and_engine(plot):
    text = METRICS_CSV.read_text()
    expected = expected_series(text)
    figures = csv_figures(plot, text)
    ns_ax, mem_ax = figures["ns-per-packet"].axes[0], figures["index-bytes"].axes[0]
    ns_lines, mem_lines = lines_by_label(ns_ax), lines_by_label(mem_ax)
    assert set(ns_lines) == set(mem_lines) == set(expected) == {"range / batch", "exact / batch", "range / scalar"}
    bars = [c for c in ns_ax.containers if isinstance(c, ErrorbarContainer)]
    bar_by_colour = {tuple(b.lines[2][0].get_colors()[0]): b for b in bars}
    assert len(bar_by_colour) == len(expected)
    for name, points in expected.items():
        rules = [p[0] for p in points]
        assert list(ns_lines[name].get_xdata()) == rules, name
        assert list(ns_lines[name].get_ydata()) == pytest.approx([p[1] for p in points]), name
        assert list(mem_lines[name].get_xdata()) == rules, name
        assert list(mem_lines[name].get_ydata()) == pytest.approx([p[4] for p in points]), name
        # the error bar of each point runs from the row's min to its max
        bar = bar_by_colour[to_rgba(ns_lines[name].get_color())]
        segments = [tuple(seg.ravel()) for seg in bar.lines[2][0].get_segments()]
        assert segments == [pytest.approx((p[0], p[2], p[0], p[3])) for p in points], name


def test_rows_of_one_size_are_points_of_their_own(plot):
    # two range / batch rows of 100 rules (gen_100 and the quoted "acl1,seed 7_100")
    line = lines_by_label(csv_figures(plot)["ns-per-packet"].axes[0])["range / batch"]
    assert list(line.get_xdata()) == [100, 100, 1000]
    assert list(line.get_ydata()) == [95.1, 101.0, 210.5]


GOOD_ROW = "sets/gen_5000.rules,sets/gen_5000.trace,5000,100000,priority,range,mask,batch,1,5," \
           "300.0,290.0,320.0,3.3,9000,5000000,756000,9000000,12.0,99000,1000"


def good_row_with(**changes):
    values = dict(zip(HEADER.split(","), next(csv.reader([GOOD_ROW]))))
    values.update(changes)
    buffer = io.StringIO()
    csv.writer(buffer, lineterminator="\n").writerow(values.values())
    return buffer.getvalue()


def test_the_header_with_the_rule_sets_columns_reads_the_same_rows(plot):
    # The program appends sets, set_bytes, and_reads_avg, and_reads_max; files written before
    # that have the shorter header. Both give the same points.
    old = METRICS_CSV.read_text()
    header, _, rows = old.partition("\n")
    extended = plot.CSV_HEADER + "\n" + "".join(
        line + ",blocks,1000,12.5,40\n" for line in rows.splitlines() if line)
    assert plot.kind_of(extended) == "csv"
    got, warnings = plot.parse_metrics_csv(extended)
    assert warnings == []
    want, _ = plot.parse_metrics_csv(old)
    strip = lambda r: {k: v for k, v in r.items() if k not in ("sets", "set_bytes", "and_reads_avg", "and_reads_max")}
    assert [strip(r) for r in got] == want
    assert {r["sets"] for r in got} == {"blocks"}
    # A row as long as the other header is refused by this one.
    short, warnings = plot.parse_metrics_csv(plot.CSV_HEADER + "\n" + rows.splitlines()[0] + "\n")
    assert short == [] and "21 values, the header has 25" in warnings[0][1]


@pytest.mark.parametrize("bad_row, why", [
    pytest.param(good_row_with(rules="many"), "rules", id="rules-not-a-number"),
    pytest.param(good_row_with(ns_per_packet_median="fast"), "ns_per_packet_median", id="median-not-a-number"),
    pytest.param(good_row_with(index_bytes=""), "index_bytes", id="index-bytes-empty"),
    pytest.param(good_row_with(rules="0"), "rules", id="rules-zero"),
    pytest.param(good_row_with(ns_per_packet_max="nan"), "ns_per_packet_max", id="max-nan"),
    pytest.param(good_row_with(ns_per_packet_min="301"), "min <= median <= max", id="min-above-median"),
    pytest.param(good_row_with(engine=""), "engine", id="engine-empty"),
    pytest.param("sets/x.rules,sets/x.trace,5000,100000\n", "4 values", id="short-row"),
])
def test_rows_that_do_not_parse_are_left_out_with_a_warning_naming_the_line(plot, tmp_path, bad_row, why):
    good = METRICS_CSV.read_text()
    bad_line = good.count("\n") + 1
    path = tmp_path / "sweep.csv"
    path.write_text(good + bad_row + GOOD_ROW + "\n")
    warnings = []
    figures = plot.figures_from_file(str(path), "sweep", warn=warnings.append)
    assert len(warnings) == 1
    assert warnings[0].startswith(f"{path}:{bad_line}:") and why in warnings[0]
    line = lines_by_label(figures["ns-per-packet"].axes[0])["range / batch"]
    assert list(line.get_xdata()) == [100, 100, 1000, 5000]  # only the bad row is missing


def test_a_bad_row_is_a_warning_on_stderr_not_a_failure(plot, tmp_path, capsys):
    path = tmp_path / "sweep.csv"
    path.write_text(METRICS_CSV.read_text() + good_row_with(rules="many"))
    assert plot.main([str(path), "--out", str(tmp_path / "plots")]) == 0
    captured = capsys.readouterr()
    assert f"warning: {path}:9:" in captured.err
    assert len(captured.out.splitlines()) == 4


# --- bad input ----------------------------------------------------------------------------


def without(doc, dotted):
    doc = copy.deepcopy(doc)
    node = doc
    *parents, last = dotted.split(".")
    for key in parents:
        node = node[int(key)] if isinstance(node, list) else node[key]
    del node[last]
    return doc


@pytest.mark.parametrize("removed, message", [
    ("accesses.histogram", "missing key accesses.histogram"),
    ("accesses", "missing key accesses.histogram"),
    ("latency_ns.protocol.histogram", "missing key latency_ns.protocol.histogram"),
    ("latency_ns.packet", "missing key latency_ns.packet.histogram"),
    ("index.fields", "missing key index.fields"),
    ("index.fields.2.bytes", "missing key index.fields[2].bytes"),
])
def test_json_without_a_needed_key_is_refused(plot, doc, tmp_path, capsys, removed, message):
    bad = tmp_path / "bad.json"
    bad.write_text(json.dumps(without(doc, removed)))
    out = tmp_path / "plots"
    assert plot.main([str(RUN_JSON), str(bad), "--out", str(out)]) == 1
    captured = capsys.readouterr()
    assert f"{bad}: {message}" in captured.err
    assert not out.exists() and captured.out == ""  # nothing written, not even the good file's


HEADER_ONLY = HEADER + "\n"


@pytest.mark.parametrize("name, content, message", [
    ("missing.json", None, "no such file"),
    ("notes.txt", "some notes\n", "neither a metrics JSON document"),
    ("empty.csv", "", "neither a metrics JSON document"),
    ("cut.json", '{"accesses": {"histogram": [[2, 10]', "not valid JSON"),
    ("other.csv", "run,ns\n1,95.1\n", "header is not the metrics CSV header"),
    ("header-only.csv", HEADER_ONLY, "no usable rows"),
    ("pairs.json", '{"accesses": {"histogram": [[2, "ten"]]}}', "accesses.histogram[0] is not a [value, count] pair"),
    ("bytes.bin", b"\xff\xfe\x00\x01", "not UTF-8"),
])
def test_bad_files_are_named_with_what_is_wrong(plot, tmp_path, capsys, name, content, message):
    bad = tmp_path / name
    if isinstance(content, bytes):
        bad.write_bytes(content)
    elif content is not None:
        bad.write_text(content)
    assert plot.main([str(bad), "--out", str(tmp_path / "plots")]) == 1
    err = capsys.readouterr().err
    assert str(bad) in err and message in err


def test_bad_file_exits_1_from_the_command_line(tmp_path):
    done = subprocess.run([str(SCRIPT), str(tmp_path / "none.json"), "--out", str(tmp_path)],
                          capture_output=True, text=True)
    assert done.returncode == 1
    assert "none.json" in done.stderr


@pytest.mark.parametrize("argv", [[], [str(RUN_JSON)], ["--out", "plots"]])
def test_usage_errors_exit_2(plot, argv, capsys):
    with pytest.raises(SystemExit) as stop:
        plot.main(argv)
    assert stop.value.code == 2
