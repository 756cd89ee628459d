"""tools/skipclass-plot: the files it writes, what its figures show, and how it refuses bad input.

The fixtures are what the program writes (make fixtures); the tables of rows below are built
on the fixture's header."""

import copy
import csv
import io
import json
import random
import re
import statistics
import subprocess
from pathlib import Path

import matplotlib
import pytest
from matplotlib.colors import to_rgba
from matplotlib.container import BarContainer, ErrorbarContainer

FIXTURES = Path(__file__).resolve().parent / "fixtures"
RUN_JSON = FIXTURES / "run1.json"
METRICS_CSV = FIXTURES / "metrics.csv"
SCALE_CSV = FIXTURES / "scale.csv"
SCRIPT = Path(__file__).resolve().parents[2] / "tools" / "skipclass-plot"

HEADER = METRICS_CSV.read_text().split("\n", 1)[0]
LATENCY_FIELDS = ("src_ip", "dst_ip", "src_port", "dst_port", "protocol", "packet")
SCALE_FIGURES = ("ns-per-packet", "index-bytes", "accesses", "build-time", "nodes", "search-moves")


@pytest.fixture
def doc():
    return json.loads(RUN_JSON.read_text())


def fixture_rows():
    return list(csv.DictReader(io.StringIO(METRICS_CSV.read_text())))


def row(**changes):
    """A CSV row of the fixture's first run with some values changed."""
    values = dict(fixture_rows()[0])
    values.update({k: str(v) for k, v in changes.items()})
    buffer = io.StringIO()
    csv.writer(buffer, lineterminator="\n").writerow(values.values())
    return buffer.getvalue()


def gen(n, **changes):
    return row(**{"rules_file": f"sets/gen_{n}.rules", "trace_file": f"sets/gen_{n}.trace", "rules": n, **changes})


def figures_of(plot, text):
    rows, warnings = plot.parse_metrics_csv(text)
    assert warnings == []
    return plot.figures_from_csv(rows)


def lines_by_label(ax):
    return {line.get_label(): line for line in ax.get_lines() if not line.get_label().startswith("_")}


def quartile_bars(ax):
    """Series label -> [(x, low, high)] of its quartile bars (the family scale figures)."""
    bars = {}
    for c in ax.containers:
        if isinstance(c, ErrorbarContainer) and c.get_label().startswith("_quartiles "):
            segments = [seg for seg in c.lines[2][0].get_segments()]
            bars[c.get_label().removeprefix("_quartiles ")] = [(s[0][0], s[0][1], s[1][1]) for s in segments]
    return bars


def spreads(ax):
    """Series label -> [(x, low, high)] where its band (a size series) or its bar (a real set's
    point) has a length: read from the band's polygon and the bar's segments."""
    found = {}
    for c in ax.collections:
        if c.get_label().startswith("_band "):
            by_x = {}
            for x, y in c.get_paths()[0].vertices:
                by_x.setdefault(round(float(x), 9), []).append(float(y))
            found[c.get_label().removeprefix("_band ")] = [(x, min(ys), max(ys)) for x, ys in sorted(by_x.items())
                                                           if max(ys) > min(ys)]
    for c in ax.containers:
        if isinstance(c, ErrorbarContainer) and c.get_label().startswith("_spread "):
            segments = c.lines[2][0].get_segments()
            found[c.get_label().removeprefix("_spread ")] = [(s[0][0], s[0][1], s[1][1]) for s in segments]
    return found


def points(line):
    return list(zip(line.get_xdata(), line.get_ydata()))


# --- files written ------------------------------------------------------------------------


def test_writes_png_and_svg_of_every_figure_and_prints_their_names(plot, tmp_path, capsys):
    out = tmp_path / "not" / "yet"
    assert plot.main([str(RUN_JSON), str(METRICS_CSV), "--out", str(out)]) == 0
    printed = capsys.readouterr().out.splitlines()
    expected = {f"{stem}-{name}.{ext}"
                for stem, names in (("run1", ("accesses", "latency", "index")),
                                    ("metrics", SCALE_FIGURES + ("sets", "scale-gen")))
                for name in names for ext in ("png", "svg")}
    assert len(printed) == len(expected)
    assert {Path(p).name for p in printed} == expected
    for name in printed:
        path = Path(name)
        assert path.parent == out
        data = path.read_bytes()
        assert data.startswith(b"\x89PNG") if path.suffix == ".png" else b"<svg" in data[:2000]


def test_the_same_metrics_give_the_same_bytes_in_every_process_and_on_every_save(plot, tmp_path, monkeypatch):
    inputs = [str(RUN_JSON), str(METRICS_CSV)]
    done = subprocess.run([str(SCRIPT), *inputs, "--out", str(tmp_path / "0")], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    # A salt left to chance gives every SVG id at random: the script must not rely on the
    # global setting.
    monkeypatch.setitem(matplotlib.rcParams, "svg.hashsalt", None)
    for again in ("1", "2"):
        assert plot.main([*inputs, "--out", str(tmp_path / again)]) == 0
    written = [{p.name: p.read_bytes() for p in (tmp_path / n).iterdir()} for n in ("0", "1", "2")]
    assert len(written[0]) == 22 and all(w.keys() == written[0].keys() for w in written)
    for name, data in written[0].items():
        assert written[1][name] == data and written[2][name] == data, name
        if name.endswith(".svg"):
            head = data[:2000]
            assert b"<dc:date>" not in head and b"Matplotlib v" not in head, name
        else:
            assert b"tEXt" not in data and b"iTXt" not in data, name  # no Software nor date chunk


def test_every_input_of_a_shared_stem_gets_its_folder_in_front_the_first_too(plot, tmp_path, capsys):
    inputs = []
    for run in ("gen_100-range", "gen_100-exact"):
        (tmp_path / run).mkdir()
        inputs.append(tmp_path / run / "metrics.json")
        inputs[-1].write_text(RUN_JSON.read_text())
    lone = tmp_path / "run7.json"
    lone.write_text(RUN_JSON.read_text())
    assert plot.main([*map(str, inputs), str(lone), "--out", str(tmp_path / "plots")]) == 0
    names = sorted(Path(p).name for p in capsys.readouterr().out.splitlines())
    assert names == sorted(f"{prefix}-{figure}.{ext}" for prefix in ("gen_100-range-metrics", "gen_100-exact-metrics",
                                                                      "run7")
                           for figure in ("accesses", "latency", "index") for ext in ("png", "svg"))


def test_runs_as_a_program(tmp_path):
    done = subprocess.run([str(SCRIPT), str(METRICS_CSV), "--out", str(tmp_path)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert len(done.stdout.splitlines()) == 16


# --- titles and labels --------------------------------------------------------------------


@pytest.mark.parametrize("source", ["json", "csv"])
def test_every_panel_has_a_title_and_axis_labels(plot, doc, source):
    figures = plot.figures_from_metrics(doc) if source == "json" else figures_of(plot, METRICS_CSV.read_text())
    for name, fig in figures.items():
        shown = [ax for ax in fig.axes if ax.axison]
        assert shown, name
        for ax in shown:
            assert ax.get_title() and ax.get_xlabel() and ax.get_ylabel(), name


@pytest.mark.parametrize("figure, panel, xlabel, ylabel", [
    ("accesses", 0, "the largest of a packet's five searches' forward moves (the experiment's counted moves)", "packets"),
    ("latency", 0, "latency (ns)", "fraction of searches ≤ x"),
    ("index", 0, "field", "nodes"),
    ("index", 1, "field", "memory (KiB)"),
])
def test_run_figure_axes_say_what_and_unit(plot, doc, figure, panel, xlabel, ylabel):
    ax = plot.figures_from_metrics(doc)[figure].axes[panel]
    assert (ax.get_xlabel(), ax.get_ylabel()) == (xlabel, ylabel)


def test_run_titles_name_the_rule_set_of_the_document(plot, doc):
    doc["inputs"]["rules_file"] = "/data/classbench/acl1_10k"
    figures = plot.figures_from_metrics(doc, label="metrics")
    titles = [figures["accesses"].axes[0].get_title(), figures["latency"].axes[0].get_title(),
              figures["index"]._suptitle.get_text()]
    subject = f"acl1_10k ({doc['inputs']['rules']} rules, {doc['inputs']['packets']} packets)"
    assert all(f"— {subject}" in t for t in titles), titles
    assert not any("metrics" in t for t in titles)
    del doc["inputs"]["rules_file"]
    assert "— metrics (" in plot.figures_from_metrics(doc, label="metrics")["accesses"].axes[0].get_title()


@pytest.mark.parametrize("figure, xscale, yscale, unit", [
    ("ns-per-packet", "log", "log", "ns"),
    ("index-bytes", "log", "log", "KiB"),
    ("accesses", "log", "linear", "moves"),
    ("build-time", "log", "log", "ms"),
    ("nodes", "log", "log", "nodes"),
])
def test_scale_figures_have_rules_across_and_name_their_unit(plot, figure, xscale, yscale, unit):
    ax = figures_of(plot, METRICS_CSV.read_text())[figure].axes[0]
    assert (ax.get_xscale(), ax.get_yscale()) == (xscale, yscale)
    assert "rules" in ax.get_xlabel() and unit in ax.get_ylabel()
    assert "— gen" in ax.get_title()  # the family of the fixture's sized sets


# --- one run's figures --------------------------------------------------------------------


def test_access_bars_are_the_histogram(plot, doc):
    ax = plot.figures_from_metrics(doc)["accesses"].axes[0]
    bars = sorted((p.get_x() + p.get_width() / 2, p.get_height()) for p in ax.patches)
    assert bars == pytest.approx(sorted(tuple(pair) for pair in doc["accesses"]["histogram"]))


@pytest.mark.parametrize("histogram, scale", [
    ([[4, 300], [9, 650], [17, 2]], "log"),  # a tail of 2 packets beside 650: a decade and more
    ([[4, 300], [9, 650], [17, 90]], "linear"),
])
def test_access_bars_go_log_past_a_decade_and_start_at_0(plot, doc, histogram, scale):
    doc["accesses"]["histogram"] = histogram
    ax = plot.figures_from_metrics(doc)["accesses"].axes[0]
    assert ax.get_yscale() == scale
    if scale == "linear":
        assert ax.get_ylim()[0] == 0


def test_latency_cdf_of_every_field_rises_to_one_whatever_the_order_of_the_buckets(plot, doc):
    del doc["latency_ns"]["clock_resolution"]  # a document without it: every bucket as it is
    random.Random(4).shuffle(doc["latency_ns"]["dst_ip"]["histogram"])
    lines = lines_by_label(plot.figures_from_metrics(doc)["latency"].axes[0])
    assert set(lines) == set(LATENCY_FIELDS)
    for field in LATENCY_FIELDS:
        histogram = sorted(doc["latency_ns"][field]["histogram"])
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
    ([[10, 3], [50, 2], [100, 1]], "linear"),  # a factor of exactly 10 stays linear
    ([[10, 3], [50, 2], [101, 1]], "log"),
    ([[50, 3], [400, 1]], "linear"),
    ([[0, 3], [10, 2], [5000, 1]], "symlog"),  # a 0 ns bucket cannot sit on a plain log axis
])
def test_latency_axis_goes_log_beyond_a_decade(plot, doc, histogram, scale):
    del doc["latency_ns"]["clock_resolution"]
    for field in LATENCY_FIELDS:
        doc["latency_ns"][field]["histogram"] = histogram
    assert plot.figures_from_metrics(doc)["latency"].axes[0].get_xscale() == scale


def test_latency_ignores_fields_of_the_document_it_does_not_plot(plot, doc):
    del doc["latency_ns"]["clock_resolution"]
    doc["latency_ns"]["intersection"] = {"histogram": [[1, 1]]}
    assert set(lines_by_label(plot.figures_from_metrics(doc)["latency"].axes[0])) == set(LATENCY_FIELDS)


@pytest.mark.parametrize("resolution, histogram, at_resolution", [
    (10.0, [[0, 30], [7, 10], [10, 5], [40, 50], [900, 5]], 45),  # 0 and 7 ns are below resolution
    (10.0, [[12, 30], [40, 60]], 0),  # nothing below: no mark, the axis still starts there
    (0.5, [[0, 4], [3, 6]], 4),
])
def test_latencies_below_the_clocks_resolution_are_drawn_at_it_and_said_so(plot, doc, resolution, histogram,
                                                                          at_resolution):
    doc["latency_ns"]["clock_resolution"] = resolution
    for field in LATENCY_FIELDS:
        doc["latency_ns"][field]["histogram"] = histogram
    ax = plot.figures_from_metrics(doc)["latency"].axes[0]
    lines = lines_by_label(ax)
    total = sum(count for _, count in histogram)
    for field in LATENCY_FIELDS:
        xs, ys = list(lines[field].get_xdata()), list(lines[field].get_ydata())
        assert min(xs) >= resolution, field  # no latency below what the clock can time
        if at_resolution:
            assert ys[xs.index(resolution) + 1] == pytest.approx(at_resolution / total), field
    assert ax.get_xlim()[0] == pytest.approx(resolution)
    marks = [label for label in lines if label.startswith("below resolution")]
    assert len(marks) == (1 if at_resolution else 0)
    assert f"resolution {resolution:.3g} ns" in ax.get_title()


@pytest.mark.parametrize("changes, says, not_says", [
    ({"latency_ns.clock_overhead_subtracted": False},
     ["latency pass: walk engine (the timed passes: batch)", "clock: time-stamp counter",
      "one reading ≈ 10 ns, included"], ["subtracted"]),
    ({"latency_ns.engine": "batch"}, ["latency pass: batch engine\n"], ["timed passes"]),
    ({"classify.engine": "walk"}, ["latency pass: walk engine\n"], ["timed passes"]),
    ({"latency_ns.clock_overhead_subtracted": True}, ["one reading ≈ 10 ns, subtracted"], ["included"]),
    ({"latency_ns.clock": "monotonic", "latency_ns.clock_overhead": 21.5}, ["clock: monotonic; one reading ≈ 21.5 ns"],
     ["time-stamp"]),
    # keys that are missing or of another kind are left out, never a failure
    ({"latency_ns.clock": None, "latency_ns.clock_overhead": "fast"}, ["clock: unnamed clock"], ["reading"]),
    ({"latency_ns.engine": 3, "classify": None}, ["latency pass: walk engine\n"], ["timed passes"]),
])
def test_the_latency_title_says_which_engine_and_clock(plot, doc, changes, says, not_says):
    doc["latency_ns"]["clock_overhead"] = 10.0
    for dotted, value in changes.items():
        node = doc
        *parents, last = dotted.split(".")
        for key in parents:
            node = node[key]
        node[last] = value
    title = plot.figures_from_metrics(doc)["latency"].axes[0].get_title()
    for text in says:
        assert text in title, title
    for text in not_says:
        assert text not in title, title


@pytest.mark.parametrize("sizes, unit, divisor", [
    ((1023, 900, 10, 0, 1), "B", 1),
    ((1024, 900, 10, 0, 1), "KiB", 1024),  # the edge: 1 KiB is shown as KiB
    ((31000, 34300, 1100, 10600, 4234), "KiB", 1024),
    ((14_170_112, 1024, 10, 0, 1), "MiB", 1024 ** 2),  # 13,838 KiB is 13.5 MiB
    ((1024 ** 2 - 1, 5, 5, 5, 5), "KiB", 1024),
    ((3 * 1024 ** 3, 5, 5, 5, 5), "GiB", 1024 ** 3),
])
def test_index_panels_are_nodes_and_bytes_per_field_in_the_unit_that_fits(plot, doc, sizes, unit, divisor):
    for entry, size in zip(doc["index"]["fields"], sizes):
        entry["bytes"] = size
    doc["index"]["set_bytes"] = 0  # the sets' bar is tried apart (below)
    ax_nodes, ax_bytes = plot.figures_from_metrics(doc)["index"].axes
    fields = doc["index"]["fields"]
    assert [t.get_text() for t in ax_nodes.get_xticklabels()] == [e["field"] for e in fields]
    assert [t.get_text() for t in ax_bytes.get_xticklabels()] == [e["field"] for e in fields] + [plot.SETS_BAR]
    assert [p.get_height() for p in ax_nodes.patches] == [e["nodes"] for e in fields]
    assert [p.get_height() for p in ax_bytes.patches] == pytest.approx([s / divisor for s in sizes] + [0])
    assert ax_bytes.get_ylabel() == f"memory ({unit})"


@pytest.mark.parametrize("fields, set_bytes, scale", [
    # at 10k rules the sets are most of the index: drawn beside the lists, on a log axis
    ((25000, 27600, 2000, 9400, 1400), 6_000_000, "log"),
    ((2000, 2100, 1900, 2050, 1500), 9000, "linear"),  # within a decade: linear, from 0
    ((3000, 100, 0, 2000, 500), 4000, "symlog"),  # a list of no bytes cannot sit on a log axis
])
def test_the_index_memory_includes_the_rule_sets_and_goes_log_past_a_decade(plot, doc, fields, set_bytes, scale):
    for entry, size in zip(doc["index"]["fields"], fields):
        entry["bytes"] = size
    doc["index"]["set_bytes"] = set_bytes
    ax_bytes = plot.figures_from_metrics(doc)["index"].axes[1]
    unit, divisor = plot.byte_unit(max(fields + (set_bytes,)))
    heights = {t.get_text(): p.get_height() for t, p in zip(ax_bytes.get_xticklabels(), ax_bytes.patches)}
    assert heights[plot.SETS_BAR] == pytest.approx(set_bytes / divisor)
    assert sum(heights.values()) == pytest.approx((sum(fields) + set_bytes) / divisor)
    assert ax_bytes.get_yscale() == scale
    if scale == "linear":
        assert ax_bytes.get_ylim()[0] == 0


# --- many runs: lines, series and points --------------------------------------------------


def test_the_fixture_draws_one_line_per_option_set_of_the_generated_family(plot):
    rows = [r for r in fixture_rows() if r["rules_file"].startswith("sets/gen_")]
    ns = lines_by_label(figures_of(plot, METRICS_CSV.read_text())["ns-per-packet"].axes[0])
    # the level seeds of a point are one point (their median), never a line each
    labels = {"exact, batch": ("exact", "batch"), "range, batch": ("range", "batch"), "range, walk": ("range", "walk")}
    assert set(ns) == {f"gen: {label}" for label in labels}
    for label, (match, engine) in labels.items():
        by_rules = {}
        for r in rows:
            if (r["match"], r["engine"]) == (match, engine):
                by_rules.setdefault(int(r["rules"]), []).append(float(r["ns_per_packet_median"]))
        chosen = [(n, statistics.median(v)) for n, v in sorted(by_rules.items())]
        assert points(ns[f"gen: {label}"]) == pytest.approx(chosen), label


BASE = gen(100) + gen(1000)


@pytest.mark.parametrize("changes, label_part", [
    ({"order": "length"}, "order length"),
    ({"match": "exact"}, "exact"),
    ({"protocol": "value"}, "protocol value"),
    ({"engine": "walk"}, "walk"),
    ({"passes": 9}, "9 passes"),
])
def test_runs_that_differ_in_more_than_the_rule_count_are_series_of_their_own(plot, changes, label_part):
    ax = figures_of(plot, HEADER + "\n" + BASE + gen(100, **changes) + gen(1000, **changes))["ns-per-packet"].axes[0]
    lines = lines_by_label(ax)
    assert len(lines) == 2
    (other,) = [label for label in lines if label_part in label]
    (base,) = [label for label in lines if label != other]
    for label in (base, other):
        assert label.startswith("gen: ")
        assert list(lines[label].get_xdata()) == [100, 1000]
    # what all series share is in the title, not in each label
    assert label_part not in base and label_part.split()[-1] not in ax.get_title().split("\n")[1]


def test_families_of_rule_sets_are_series_of_their_own(plot):
    text = HEADER + "\n" + BASE + "".join(row(rules_file=f"cb/{name}", rules=n) for name, n in (
        ("acl1_1k", 980), ("acl1_10k", 9603), ("fw1_1K", 791), ("fw1_5K", 4653), ("ipc1-100", 99), ("ipc1-2m", 1900)))
    figures = figures_of(plot, text)
    for name in ("index-bytes", "ns-per-packet", "accesses", "nodes"):
        ax = figures[name].axes[0]
        lines = lines_by_label(ax)
        # a line only along one set's sizes (the generated family); two real sets of a family are
        # two different sets: each a point of its own, named beside it, in its family's color
        assert {label: list(line.get_xdata()) for label, line in lines.items()} == {
            "gen": [100, 1000], "acl1_1k": [980], "acl1_10k": [9603], "fw1_1K": [791], "fw1_5K": [4653],
            "ipc1": [99], "ipc1-2m": [1900]}, name  # ipc1-100, a plain count, is a size series
        sized = {"gen", "ipc1"}
        assert all(lines[label].get_linestyle() == "-" for label in sized)
        assert all(lines[label].get_linestyle() == "None" for label in lines if label not in sized), name
        assert {t.get_text() for t in ax.texts} == set(lines) - sized
        assert lines["acl1_1k"].get_color() == lines["acl1_10k"].get_color() != lines["fw1_1K"].get_color()
    # copies of a real set made bigger (a plain count) are a line of their own beside it
    copies = text + row(rules_file="cb/acl1_20000", rules=20000) + row(rules_file="cb/acl1_40000", rules=40000)
    lines = lines_by_label(figures_of(plot, copies)["index-bytes"].axes[0])
    assert list(lines["acl1"].get_xdata()) == [20000, 40000] and lines["acl1"].get_linestyle() == "-"
    # the real sets are also bars, one per set, the generated ones are not
    assert [t.get_text().split("\n")[0] for t in figures["sets"].axes[0].get_xticklabels()] == [
        "ipc1-100", "fw1_1K", "acl1_1k", "ipc1-2m", "fw1_5K", "acl1_10k"]


def test_runs_of_one_point_give_their_median_and_quartiles_not_their_min_and_max(plot):
    medians = (10.0, 20.0, 60.0, 30.0)
    text = HEADER + "\n" + "".join(gen(100, ns_per_packet_median=m, ns_per_packet_min=1, ns_per_packet_max=1000)
                                   for m in medians) + gen(1000, ns_per_packet_median=80, ns_per_packet_min=1,
                                                           ns_per_packet_max=1000)
    ax = figures_of(plot, text)["ns-per-packet"].axes[0]
    (line,) = lines_by_label(ax).values()
    assert points(line) == pytest.approx([(100, 25.0), (1000, 80.0)])
    # quartiles of 10, 20, 30, 60: 17.5 and 37.5, a band; one run at 1000 rules has no width
    assert spreads(ax) == {line.get_label(): pytest.approx([(100, 17.5, 37.5)])}
    assert "bands: quartiles" in ax.get_title()


@pytest.mark.parametrize("figure, column, values, center, spread, scale", [
    ("accesses", "accesses_avg", (5.0, 6.0, 10.0), 7.0, (5.5, 8.0), 1),  # the mean over the seeds
    ("build-time", "build_ns", (2e6, 3e6, 7e6), 3.0, (2.5, 5.0), 1e6),  # ms
    ("nodes", "nodes", (300, 300, 300), 300, None, 1),  # seeds that agree: no band, no note
    ("ns-per-packet", "ns_per_packet_median", (40.0, 50.0, 90.0), 50.0, (45.0, 70.0), 1),
    ("index-bytes", "index_bytes", (1000, 1000, 1000), 1000 / 1024, None, 1),  # KiB
])
def test_every_figure_takes_the_seeds_of_a_set_as_one_point_with_a_band(plot, figure, column, values, center,
                                                                         spread, scale):
    text = HEADER + "\n" + "".join(gen(100, seed=s, **{column: v}) for s, v in zip((1, 2, 3), values)) \
        + gen(1000, seed=1)
    if column == "ns_per_packet_median":
        text = HEADER + "\n" + "".join(gen(100, seed=s, ns_per_packet_median=v, ns_per_packet_min=1,
                                            ns_per_packet_max=1000) for s, v in zip((1, 2, 3), values)) \
            + gen(1000, seed=1)
    figures = figures_of(plot, text)
    ax = figures[figure].axes[0]
    (line,) = lines_by_label(ax).values()
    assert list(line.get_xdata()) == [100, 1000]
    assert line.get_ydata()[0] == pytest.approx(center)
    if spread is None:
        assert spreads(ax) in ({}, {line.get_label(): []})
        assert "bands" not in ax.get_title()  # the title promises only what is drawn
    else:
        assert spreads(ax)[line.get_label()] == pytest.approx([(100, *spread)])
        assert "bands: quartiles over the level seeds" in ax.get_title()


def test_a_run_over_several_seeds_is_its_mean_with_a_band_from_least_to_greatest(plot):
    def seeded(n, mean, least, greatest):
        return gen(n, **{"seeds.count": 10, "seeds.ns_per_packet_median.mean": mean,
                         "seeds.ns_per_packet_median.min": least, "seeds.ns_per_packet_median.max": greatest})
    ax = figures_of(plot, HEADER + "\n" + seeded(100, 40.0, 35.0, 52.0) + seeded(1000, 60.0, 55.0, 71.0))[
        "ns-per-packet"].axes[0]
    (line,) = lines_by_label(ax).values()
    assert points(line) == pytest.approx([(100, 40.0), (1000, 60.0)])
    assert spreads(ax) == {line.get_label(): pytest.approx([(100, 35.0, 52.0), (1000, 55.0, 71.0)])}
    assert "least to greatest over the level seeds" in ax.get_title()


@pytest.mark.parametrize("moves, scale", [
    ((8.0, 9.5, 12.0), "linear"),  # a count within a decade: linear, from 0
    ((1.5, 9.5, 40.0), "log"),  # past a decade: logarithmic
])
def test_count_axes_start_at_0_unless_they_span_more_than_a_decade(plot, moves, scale):
    text = HEADER + "\n" + "".join(gen(n, accesses_avg=m, moves_search_avg=m) for n, m in zip((100, 1000, 10000), moves))
    figures = figures_of(plot, text)
    for name in ("accesses", "search-moves"):
        ax = figures[name].axes[0]
        assert ax.get_yscale() == scale, name
        if scale == "linear":
            assert ax.get_ylim()[0] == 0, name


@pytest.mark.parametrize("sizes, scale", [
    ((20_000, 2_500_000), "log"),  # a 1k and a 100k set: the small one would be a bar of no height
    ((20_000, 90_000), "linear"),
])
def test_the_sets_bars_go_log_past_a_decade(plot, sizes, scale):
    text = HEADER + "\n" + "".join(row(rules_file=f"cb/{name}", rules=n, index_bytes=b) for (name, n), b in
                                    zip((("acl1_1k", 980), ("acl1_100k", 98000)), sizes))
    panel = next(ax for ax in figures_of(plot, text)["sets"].axes if ax.get_title() == "Index memory")
    assert panel.get_yscale() == scale
    if scale == "linear":
        assert panel.get_ylim()[0] == 0


def test_search_moves_draw_the_expectation_of_each_series_as_a_dashed_line(plot):
    # Two sizes, two level seeds each: the expectation is the mean over the seeds, in the
    # series' color; a series without the expectation (perfect levels) has no dashed line.
    rows = [gen(100, seed=1, moves_search_avg=4.0, moves_search_expected=4.5),
            gen(100, seed=2, moves_search_avg=5.0, moves_search_expected=5.5),
            gen(1000, seed=1, moves_search_avg=7.0, moves_search_expected=6.0),
            gen(1000, seed=2, moves_search_avg=8.0, moves_search_expected=7.0),
            gen(100, match="exact", moves_search_avg=3.0, moves_search_expected=""),
            gen(1000, match="exact", moves_search_avg=6.0, moves_search_expected="")]
    ax = figures_of(plot, HEADER + "\n" + "".join(rows))["search-moves"].axes[0]
    dashed = [ln for ln in ax.get_lines() if ln.get_linestyle() == "--"]
    assert len(dashed) == 1
    assert points(dashed[0]) == [(100, 5.0), (1000, 6.5)]
    measured = {ln.get_label(): ln for ln in ax.get_lines() if ln.get_linestyle() != "--"}
    range_line = next(ln for label, ln in measured.items() if "range" in label)
    assert points(range_line) == [(100, 4.5), (1000, 7.5)]
    assert dashed[0].get_color() == range_line.get_color()
    assert "dashed: expected for random levels" in ax.get_title()


def test_build_time_is_in_milliseconds(plot):
    text = HEADER + "\n" + gen(100, build_ns=250_000) + gen(1000, build_ns=4_000_000)
    (line,) = lines_by_label(figures_of(plot, text)["build-time"].axes[0]).values()
    assert points(line) == pytest.approx([(100, 0.25), (1000, 4.0)])


@pytest.mark.parametrize("largest, unit", [(1023, "B"), (1024, "KiB"), (14_170_112, "MiB"), (2 * 1024 ** 3, "GiB")])
def test_index_memory_against_rules_is_in_the_unit_that_fits(plot, largest, unit):
    text = HEADER + "\n" + gen(100, index_bytes=1000) + gen(1000, index_bytes=largest)
    ax = figures_of(plot, text)["index-bytes"].axes[0]
    divisor = dict(unit_pair for unit_pair in (("B", 1), ("KiB", 1024), ("MiB", 1024 ** 2), ("GiB", 1024 ** 3)))[unit]
    assert ax.get_ylabel() == f"index memory ({unit})"
    (line,) = lines_by_label(ax).values()
    assert list(line.get_ydata()) == pytest.approx([1000 / divisor, largest / divisor])


# --- many runs: sets of one size ----------------------------------------------------------


def bar_heights(ax):
    """Legend label -> heights of its bars, in set order."""
    return {c.get_label(): [p.get_height() for p in c.patches] for c in ax.containers if isinstance(c, BarContainer)}


def test_sets_of_one_size_are_labelled_bars_not_lines(plot):
    rows = [r for r in fixture_rows() if not r["rules_file"].startswith("sets/gen_")]
    figures = figures_of(plot, METRICS_CSV.read_text())
    ns_panel, bytes_panel = figures["sets"].axes[:2]
    sets = sorted({(int(r["rules"]), Path(r["rules_file"]).name) for r in rows})
    assert [t.get_text() for t in ns_panel.get_xticklabels()] == [f"{name}\n{n:,} rules" for n, name in sets]
    for match in ("exact", "range"):
        expected = [float(r["ns_per_packet_median"]) for n, name in sets for r in rows
                    if Path(r["rules_file"]).name == name and r["match"] == match]
        assert bar_heights(ns_panel)[match] == pytest.approx(expected), match
    assert bytes_panel.get_ylabel() == "index memory (KiB)"
    # none of them is in the scale figures
    for name in SCALE_FIGURES:
        assert set(lines_by_label(figures[name].axes[0])) <= {f"gen: {x}" for x in (
            "exact, batch", "range, batch", "range, walk", "exact, batch, seed 1", "range, batch, seed 1",
            "range, batch, seed 2", "range, batch, seed 3", "range, walk, seed 1")}, name


@pytest.mark.parametrize("rows, names", [
    ([row(rules_file="cb/acl1", rules=800), row(rules_file="cb/fw1", rules=900)], {"sets"}),
    ([gen(100), gen(200)], set(SCALE_FIGURES) | {"scale-gen"}),
    ([gen(100), gen(100, match="exact")], {"sets"}),  # one size is no line
    # real sets of a family of several sizes: lines, and labelled bars, one per set
    ([row(rules_file="cb/acl1_1K", rules=916), row(rules_file="cb/acl1_5K", rules=4415)],
     set(SCALE_FIGURES) | {"sets", "scale-acl1"}),
    # one set at two promotion probabilities: the figure against p
    ([row(rules_file="cb/acl1", rules=800, level_p=0.5), row(rules_file="cb/acl1", rules=800, level_p=0.25)],
     {"sets", "level-p"}),
])
def test_figures_are_drawn_for_what_the_rows_hold(plot, rows, names):
    assert set(figures_of(plot, HEADER + "\n" + "".join(rows))) == names


# --- many runs: the scale figure of a family ---------------------------------------------

FORMS_AND_ENGINES = [(form, engine) for form in ("dense", "blocks") for engine in ("walk", "batch")]
# (panel, the CSV column it shows, its divisor, y label)
SCALE_PANELS = [(0, "index_bytes", 1024, "index memory (KiB, nodes and rule sets)"),
                (1, "build_ns", 1e6, "build time (ms)"),
                (2, "ns_per_packet_median", 1, "time per packet (ns, median of the passes)")]


def scale_rows(**changes):
    """The rows of the scale fixture as dicts, with some values changed."""
    return [{**r, **{k: str(v) for k, v in changes.items()}} for r in csv.DictReader(io.StringIO(SCALE_CSV.read_text()))]


def csv_text(rows, header=HEADER):
    buffer = io.StringIO()
    writer = csv.DictWriter(buffer, fieldnames=header.split(","), lineterminator="\n")
    writer.writeheader()
    writer.writerows(rows)
    return buffer.getvalue()


def failed_runs_text(plot, runs):
    """A failed-runs CSV of the given runs (dicts of some columns, the rest empty)."""
    buffer = io.StringIO()
    writer = csv.DictWriter(buffer, fieldnames=plot.FAILED_RUNS_COLUMNS, lineterminator="\n", restval="")
    writer.writeheader()
    writer.writerows(runs)
    return buffer.getvalue()


def failed(plot, tmp_path, runs):
    path = tmp_path / "failed-runs.csv"
    path.write_text(failed_runs_text(plot, runs))
    return plot.read_failed_runs(str(path))


def note_of(fig):
    return "\n".join(t.get_text() for ax in fig.axes for t in ax.texts)


REFUSED = {"rules_file": "sets/gen_100.rules", "trace_file": "sets/gen_100.trace", "rules": "100", "match": "range",
           "engine": "batch", "sets": "dense", "outcome": "refused", "needs_bytes": "50679819496",
           "ended": "exit status 1", "message": "sets/gen_100.rules: this run of 100 rules needs about ..."}


def test_the_scale_figure_draws_each_form_and_engine_in_three_log_panels(plot):
    rows = scale_rows()
    fig = figures_of(plot, SCALE_CSV.read_text())["scale-gen"]
    labels = {f"{form} sets, {engine} engine": (form, engine) for form, engine in FORMS_AND_ENGINES}
    for panel, column, divisor, ylabel in SCALE_PANELS:
        ax = fig.axes[panel]
        assert (ax.get_xscale(), ax.get_yscale(), ax.get_ylabel()) == ("log", "log", ylabel)
        assert "rules" in ax.get_xlabel() and ax.get_title()
        lines = lines_by_label(ax)
        assert set(lines) == set(labels), panel
        for label, (form, engine) in labels.items():
            want = sorted((int(r["rules"]), float(r[column]) / divisor) for r in rows
                          if (r["sets"], r["engine"]) == (form, engine))
            assert points(lines[label]) == pytest.approx(want), (panel, label)
    lines = lines_by_label(fig.axes[2])
    # one color per form, a line style per engine
    for form in ("dense", "blocks"):
        walk, batch = lines[f"{form} sets, walk engine"], lines[f"{form} sets, batch engine"]
        assert walk.get_color() == batch.get_color() and walk.get_linestyle() != batch.get_linestyle()
    assert lines["dense sets, walk engine"].get_color() != lines["blocks sets, walk engine"].get_color()
    # the fourth panel holds the legend and the note, the title the family and its sets
    legend = fig.axes[3].get_legend()
    assert sorted(t.get_text() for t in legend.get_texts()) == sorted(labels)
    assert not fig.axes[3].axison
    assert "family gen: gen_20, gen_50, gen_100" in fig._suptitle.get_text()
    assert "All runs: order file, range, protocol mask, 3 passes" in note_of(fig)
    assert "Left out" not in note_of(fig)


def test_a_run_that_gave_no_metrics_is_left_out_and_named_in_the_note(plot, tmp_path):
    rows = [r for r in scale_rows() if (r["rules"], r["sets"], r["engine"]) != ("100", "dense", "batch")]
    runs = failed(plot, tmp_path, [REFUSED, {**REFUSED, "engine": "walk", "sets": "blocks", "outcome": "failed",
                                             "needs_bytes": "", "ended": "killed by signal 9", "message": ""}])
    parsed, warnings = plot.parse_metrics_csv(csv_text(rows))
    fig = plot.figures_from_csv(parsed, failed=runs)["scale-gen"]
    for panel, *_ in SCALE_PANELS:
        lines = lines_by_label(fig.axes[panel])
        assert list(lines["dense sets, batch engine"].get_xdata()) == [20, 50]
        assert list(lines["blocks sets, walk engine"].get_xdata()) == [20, 50, 100]  # its row is there
    note = note_of(fig).replace("\n  ", " ")
    assert "Left out, no metrics (2 runs):" in note
    assert "- gen_100 (100 rules), range, dense sets, batch engine: refused for memory, needs about 47.2 GiB" in note
    assert "- gen_100 (100 rules), range, blocks sets, walk engine: failed (killed by signal 9)" in note


def test_a_family_whose_every_run_failed_is_named_in_a_warning(plot, tmp_path):
    runs = failed(plot, tmp_path, [{**REFUSED, "rules_file": "big/acl1_100000", "rules": ""},
                                   {**REFUSED, "rules_file": "big/acl1_10000", "rules": "", "outcome": "failed"}])
    parsed, _ = plot.parse_metrics_csv(SCALE_CSV.read_text())
    warnings = []
    figures = plot.figures_from_csv(parsed, failed=runs, warn=warnings.append)
    assert [name for name in figures if name.startswith("scale-")] == ["scale-gen"]
    assert warnings == ["no run of rule-set family acl1 gave metrics (2 left out); no scale figure of it"]
    assert "Left out" not in note_of(figures["scale-gen"])  # another family's runs


def test_a_family_of_one_size_gets_a_scale_figure_when_runs_of_it_failed(plot, tmp_path):
    rows = [r for r in scale_rows() if r["rules"] == "20"]
    runs = failed(plot, tmp_path, [{**REFUSED, "rules": ""}] * 10)
    parsed, _ = plot.parse_metrics_csv(csv_text(rows))
    assert "scale-gen" not in plot.figures_from_csv(parsed)
    note = note_of(plot.figures_from_csv(parsed, failed=runs)["scale-gen"])
    assert "(10 runs)" in note and note.count("- gen_100, range") == 8 and "and 2 more" in note


@pytest.mark.parametrize("changes, labels", [
    # an option other than the form and engine that differs is in the labels, what all share
    # in the note
    ({"match": "exact"}, {"dense sets, batch engine, exact", "dense sets, batch engine, range"}),
    ({"passes": "9"}, {"dense sets, batch engine, 3 passes", "dense sets, batch engine, 9 passes"}),
    # runs of several seeds are one point, their quartiles a band; seeds that agree draw none
    ({"seed": "2"}, {"dense sets, batch engine"}),
    ({"seed": "2", "slower": 1.5}, {"dense sets, batch engine"}),
])
def test_scale_lines_tell_apart_every_option_but_the_seed(plot, changes, labels):
    base = [r for r in scale_rows() if (r["sets"], r["engine"]) == ("dense", "batch")]
    changes = dict(changes)
    slower = changes.pop("slower", 1)
    other = [{**r, **changes, **{c: str(float(r[c]) * slower) for c in ("ns_per_packet_median", "ns_per_packet_max")}}
             for r in base]
    fig = figures_of(plot, csv_text(base + other))["scale-gen"]
    ax = fig.axes[2]
    assert set(lines_by_label(ax)) == labels
    if slower != 1:
        assert [label for label, where in spreads(ax).items() if where] == ["dense sets, batch engine"]
        assert "Bands: quartiles" in note_of(fig)
    else:
        assert not any(spreads(ax).values())
        assert "Bands" not in note_of(fig)


@pytest.mark.parametrize("rules_file, name", [
    ("cb/acl1_1K", "scale-acl1"),
    ("cb/my set_1K", "scale-my_set"),
    ("cb/../x?y_1K", "scale-x_y"),
    ("cb/..._1K", "scale-_"),
])
def test_scale_figures_are_named_after_the_family_in_safe_characters(plot, rules_file, name):
    text = HEADER + "\n" + row(rules_file=rules_file, rules=900) + row(rules_file=rules_file.replace("1K", "5K"),
                                                                       rules=4400)
    assert name in figures_of(plot, text)


def test_the_failed_runs_of_a_sweep_reach_the_scale_figure_from_the_command_line(plot, tmp_path, capsys):
    runs = tmp_path / "failed-runs.csv"
    runs.write_text(failed_runs_text(plot, [REFUSED]))
    out = tmp_path / "plots"
    assert plot.main([str(SCALE_CSV), "--failed-runs", str(runs), "--out", str(out)]) == 0
    assert str(out / "scale-scale-gen.svg") in capsys.readouterr().out.splitlines()
    assert "refused for memory" in (out / "scale-scale-gen.svg").read_text()  # the note, as text paths' ids
    assert plot.main([str(SCALE_CSV), "--failed-runs", str(tmp_path / "none.csv"), "--out", str(tmp_path / "o")]) == 1
    assert "none.csv: no such file" in capsys.readouterr().err and not (tmp_path / "o").exists()


@pytest.mark.parametrize("content, message", [
    ("rules_file,rules\nx,1\n", "no column trace_file"),
    (None, "outcome is 'lost', not one of refused, failed"),
    ("rules", "not a count"),
    ("empty", "rules_file is empty"),
    ("short", "another number of values"),
])
def test_a_bad_failed_runs_file_is_refused_with_what_is_wrong(plot, tmp_path, capsys, content, message):
    good = failed_runs_text(plot, [REFUSED])
    bad = {None: failed_runs_text(plot, [{**REFUSED, "outcome": "lost"}]),
           "rules": failed_runs_text(plot, [{**REFUSED, "rules": "many"}]),
           "empty": failed_runs_text(plot, [{**REFUSED, "rules_file": " "}]),
           "short": good + "a,b,c\n"}.get(content, content)
    path = tmp_path / "failed-runs.csv"
    path.write_text(bad)
    assert plot.main([str(SCALE_CSV), "--failed-runs", str(path), "--out", str(tmp_path / "plots")]) == 1
    err = capsys.readouterr().err
    assert f"{path}: " in err and message in err, err
    assert not (tmp_path / "plots").exists()


# --- many runs: rows left out -------------------------------------------------------------


@pytest.mark.parametrize("dropped", [2, 5, 7, 11])
def test_the_headers_before_the_appended_columns_read_the_same_rows(plot, dropped):
    # The program appended sets, set_bytes, and_reads_avg, and_reads_max, then
    # updates.index_bytes and updates.fresh_index_bytes, then levels, level_p, max_level,
    # moves_search_avg and moves_search_expected; files written before have a shorter
    # header. Every one gives the same points, its columns read by name from its own header
    # (the moves a search as none where their columns are not there).
    current = METRICS_CSV.read_text()
    records = list(csv.reader(io.StringIO(current)))
    buffer = io.StringIO()
    csv.writer(buffer, lineterminator="\n").writerows(r[:-dropped] for r in records)
    older = buffer.getvalue()
    assert plot.kind_of(older) == "csv"
    got, warnings = plot.parse_metrics_csv(older)
    assert warnings == []
    want, _ = plot.parse_metrics_csv(current)
    # the sets of a row from before the sets' columns are dense, the only form there was
    renamed = {"moves_search_avg": "search_moves", "moves_search_expected": "search_moves_expected"}
    gone = set(records[0][-dropped:])
    extra = gone - {"sets"}
    absent = {renamed[c] for c in gone & set(renamed)}
    assert {r["sets"] for r in want} == {"dense"} == {r["sets"] for r in got}
    assert got == [{k: (None if k in absent else v) for k, v in r.items() if k not in extra} for r in want]


@pytest.mark.parametrize("bad_row, why", [
    pytest.param(gen(5000, rules="many"), "rules", id="rules-not-a-number"),
    pytest.param(gen(5000, ns_per_packet_median="fast"), "ns_per_packet_median", id="median-not-a-number"),
    pytest.param(gen(5000, index_bytes=""), "index_bytes", id="index-bytes-empty"),
    pytest.param(gen(5000, rules="0"), "no rules", id="rules-zero"),
    pytest.param(gen(5000, packets="0"), "no packets", id="packets-zero"),
    pytest.param(gen(5000, ns_per_packet_max="nan"), "ns_per_packet_max", id="max-nan"),
    pytest.param(gen(5000, ns_per_packet_min="301", ns_per_packet_median="300", ns_per_packet_max="320"),
                 "min <= median <= max", id="min-above-median"),
    pytest.param(gen(5000, ns_per_packet_min="290", ns_per_packet_median="300", ns_per_packet_max="299"),
                 "min <= median <= max", id="max-below-median"),
    pytest.param(gen(5000, engine=""), "engine is empty", id="engine-empty"),
    pytest.param(gen(5000, match=""), "match is empty", id="match-empty"),
    pytest.param(gen(5000, nodes="-3"), "nodes", id="negative-nodes"),
    pytest.param(gen(5000, accesses_avg="-1.5"), "accesses_avg", id="negative-accesses"),
    pytest.param(gen(5000, build_ns="-100"), "build_ns", id="negative-build-time"),
    pytest.param(gen(5000, seed="-1"), "seed", id="negative-seed"),
    pytest.param("sets/x.rules,sets/x.trace,5000,100000\n", "4 values", id="short-row"),
    pytest.param(gen(5000).rstrip("\n") + ",7\n", f"{HEADER.count(',') + 2} values", id="row-of-one-value-too-many"),
])
def test_rows_that_do_not_parse_are_left_out_with_a_warning_naming_the_line(plot, tmp_path, bad_row, why):
    good = HEADER + "\n" + gen(100) + gen(1000)
    path = tmp_path / "sweep.csv"
    path.write_text(good + bad_row + gen(5000))
    warnings = []
    figures = plot.figures_from_file(str(path), "sweep", warn=warnings.append)
    assert len(warnings) == 1
    assert warnings[0].startswith(f"{path}:4:") and why in warnings[0], warnings[0]
    (line,) = lines_by_label(figures["ns-per-packet"].axes[0]).values()
    assert list(line.get_xdata()) == [100, 1000, 5000]  # only the bad row is missing


def test_a_bad_row_is_a_warning_on_stderr_not_a_failure(plot, tmp_path, capsys):
    path = tmp_path / "sweep.csv"
    path.write_text(METRICS_CSV.read_text() + gen(100, rules="many"))
    assert plot.main([str(path), "--out", str(tmp_path / "plots")]) == 0
    captured = capsys.readouterr()
    assert f"warning: {path}:{len(fixture_rows()) + 2}:" in captured.err
    assert len(captured.out.splitlines()) == 16


def reordered(text, names):
    rows = list(csv.DictReader(io.StringIO(text)))
    buffer = io.StringIO()
    writer = csv.DictWriter(buffer, fieldnames=names, lineterminator="\n", extrasaction="ignore", restval="0")
    writer.writeheader()
    writer.writerows(rows)
    return buffer.getvalue()


COLUMNS = HEADER.split(",")


@pytest.mark.parametrize("variant", [
    pytest.param(lambda t: t, id="as-written"),
    pytest.param(lambda t: t.replace("\n", "\r\n"), id="crlf"),
    pytest.param(lambda t: "\ufeff" + t, id="bom"),
    pytest.param(lambda t: reordered(t, list(reversed(COLUMNS))), id="columns-reordered"),
    pytest.param(lambda t: reordered(t, COLUMNS + ["ns_per_packet_q1"]), id="a-column-more"),
    pytest.param(lambda t: t.replace(",", ", ", 3), id="blanks-after-commas-of-the-header"),
])
def test_header_variants_of_the_metrics_csv_are_read_by_column_name(plot, tmp_path, variant):
    path = tmp_path / "m.csv"
    path.write_bytes(variant(METRICS_CSV.read_text()).encode())
    warnings = []
    figures = plot.figures_from_file(str(path), "m", warn=warnings.append)
    assert warnings == []
    expected = figures_of(plot, METRICS_CSV.read_text())
    for name in SCALE_FIGURES:
        got, want = lines_by_label(figures[name].axes[0]), lines_by_label(expected[name].axes[0])
        assert {k: points(v) for k, v in got.items()} == {k: points(v) for k, v in want.items()}, name


# --- runs with nothing to draw ------------------------------------------------------------


@pytest.mark.parametrize("changes", [
    {"inputs.rules": 0, "accesses": None, "latency_ns": None},
    {"inputs.packets": 0, "accesses": None, "latency_ns": None},
    {"inputs.packets": 0},
    {"accesses.histogram": None},
    {"latency_ns": None},
])
def test_a_run_with_no_rules_or_no_packets_is_skipped_with_a_warning(plot, doc, tmp_path, capsys, changes):
    for dotted, value in changes.items():
        node = doc
        *parents, last = dotted.split(".")
        for key in parents:
            node = node[key]
        node[last] = value
    empty = tmp_path / "empty.json"
    empty.write_text(json.dumps(doc))
    assert plot.main([str(empty), str(RUN_JSON), "--out", str(tmp_path / "plots")]) == 0
    captured = capsys.readouterr()
    assert f"warning: {empty}: " in captured.err and "skipped" in captured.err
    assert {Path(p).name.split("-")[0] for p in captured.out.splitlines()} == {"run1"}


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
    ("bom-only.csv", "\ufeff", "neither a metrics JSON document"),
    ("cut.json", '{"accesses": {"histogram": [[2, 10]', "not valid JSON"),
    ("other.csv", "run,ns\n1,95.1\n", "header is not the metrics CSV header (no column rules_file"),
    ("no-build.csv", HEADER.replace(",build_ns", "") + "\n", "(no column build_ns)"),
    ("twice.csv", HEADER + ",rules\n", "(column rules twice)"),
    ("header-only.csv", HEADER_ONLY, "no usable rows"),
    ("pairs.json", '{"accesses": {"histogram": [[2, "ten"]]}}', "accesses.histogram[0] is not a [value, count] pair"),
    ("negative-count.json", '{"accesses": {"histogram": [[2, 10], [3, -1]]}}', "accesses.histogram[1] is not"),
    ("negative-value.json", '{"accesses": {"histogram": [[-2, 10]]}}', "accesses.histogram[0] is not"),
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


def test_a_json_document_with_a_bom_is_read(plot, tmp_path, capsys):
    path = tmp_path / "bom.json"
    path.write_bytes(b"\xef\xbb\xbf" + RUN_JSON.read_bytes())
    assert plot.main([str(path), "--out", str(tmp_path / "plots")]) == 0
    assert len(capsys.readouterr().out.splitlines()) == 6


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


# --- the README's figure command ------------------------------------------------------------

ROOT = SCRIPT.parents[1]


def readme_figure_commands():
    """The shell lines of the README's block after "A plot of the bundled example", with
    their continuations joined."""
    text = (ROOT / "README.md").read_text()
    block = text[text.index("A plot of the bundled example"):].split("```", 2)[1]
    return [line.strip() for line in block.replace("\\\n", " ").splitlines() if line.strip()]


def test_the_readme_figure_command_writes_only_under_build(tmp_path):
    binary = ROOT / "build" / "skipclass"
    if not binary.is_file():
        pytest.skip(f"{binary} is not built (run make)")
    # a scratch copy of the repository root: the inputs, the scripts, the program, the docs
    (tmp_path / "build").mkdir()
    (tmp_path / "build" / "skipclass").symlink_to(binary)
    for name in ("examples", "tools"):
        (tmp_path / name).symlink_to(ROOT / name)
    (tmp_path / "docs" / "figures").mkdir(parents=True)
    example = tmp_path / "docs" / "figures" / "example.json"
    example.write_bytes((ROOT / "docs" / "figures" / "example.json").read_bytes())
    before = sorted(p.name for p in tmp_path.iterdir())
    commands = [c for c in readme_figure_commands() if c != "make"]
    assert commands and all(c.startswith(("build/skipclass ", "tools/skipclass-plot ")) for c in commands)
    for command in commands:
        done = subprocess.run(command, shell=True, cwd=tmp_path, capture_output=True, text=True)
        assert done.returncode == 0, (command, done.stderr)
    assert sorted(p.name for p in tmp_path.iterdir()) == before
    assert example.read_bytes() == (ROOT / "docs" / "figures" / "example.json").read_bytes()
    written = {p.name for p in (tmp_path / "build" / "example").iterdir()}
    assert {f"example-{f}.{ext}" for f in ("accesses", "latency", "index") for ext in ("png", "svg")} <= written


def test_the_committed_example_is_a_run_of_the_current_program_on_the_bundled_data():
    doc = json.loads((ROOT / "docs" / "figures" / "example.json").read_text())
    committed = json.loads(RUN_JSON.read_text())
    assert doc["inputs"]["rules_file"] == "examples/MyFilters.txt"
    assert doc["classify"]["engine"] == committed["classify"]["engine"]  # the default engine
    assert set(doc) == set(committed) - {"verify"}


def test_the_committed_scale_example_is_a_sweep_of_both_forms_and_engines(plot):
    text = (ROOT / "docs" / "figures" / "example.csv").read_text()
    assert text.startswith(METRICS_CSV.read_text().split("\n", 1)[0] + "\n")
    rows, warnings = plot.parse_metrics_csv(text)
    assert warnings == []
    assert {(r["sets"], r["engine"]) for r in rows} == set(FORMS_AND_ENGINES)
    assert len({r["rules"] for r in rows}) > 1 and {r["family"] for r in rows} == {"gen"}
    for ext in ("png", "svg"):
        assert (ROOT / "docs" / "figures" / f"example-scale-gen.{ext}").stat().st_size > 0
    assert "example-scale-gen.png" in (ROOT / "README.md").read_text()


def test_log_axes_label_ticks_as_plain_numbers(plot):
    text = HEADER + "\n" + gen(100, index_bytes=70_000) + gen(10000, index_bytes=38_000_000)
    fig = figures_of(plot, text)["index-bytes"]
    fig.canvas.draw()
    ax = fig.axes[0]
    ys = {t.get_text() for t in ax.get_yticklabels() if t.get_text()}
    xs = {t.get_text() for t in ax.get_xticklabels() if t.get_text()}
    assert {"0.1", "1", "10"} <= ys and {"100", "1,000", "10,000"} <= xs
    assert not any("e" in label or "10^" in label for label in ys | xs)


# --- rule updates -------------------------------------------------------------------------

UPDATES = {
    "applied": 6, "inserts": 3, "deletes": 3, "rules_added": 10, "present_at_end": 100,
    "insert": {"ns": {"p50": 900, "p90": 2000, "p99": 2000, "max": 2000,
                      "histogram": [[2000, 1], [400, 1], [900, 1]]}},
    "delete": {"ns": {"p50": 300, "p90": 5000, "p99": 5000, "max": 5000, "histogram": [[300, 2], [5000, 1]]}},
    "nodes_created": 4, "nodes_removed": 3, "set_words": {"avg": 5.5, "max": 12},
    "rebuild_ns": 1500000, "rebuild_ratio": {"insert_p50": 1666.7, "delete_p50": 5000.0},
    "image_rebuild_ns": None, "by_width": [[120, 2, 3000], [6, 4, 500]], "interleaved": None,
}


@pytest.fixture
def updated(doc):
    doc["updates"] = copy.deepcopy(UPDATES)
    return doc


def test_update_figures_only_for_a_run_with_updates(plot, doc, updated, tmp_path, capsys):
    assert "updates" not in plot.figures_from_metrics(json.loads(RUN_JSON.read_text()))
    assert set(plot.figures_from_metrics(updated)) == {"accesses", "latency", "index", "updates", "update-cost"}
    path = tmp_path / "run9.json"
    path.write_text(json.dumps(updated))
    assert plot.main([str(path), "--out", str(tmp_path / "out")]) == 0
    names = {Path(p).name for p in capsys.readouterr().out.splitlines()}
    assert {"run9-updates.png", "run9-updates.svg", "run9-update-cost.png", "run9-update-cost.svg"} <= names


def test_update_latency_cdf_per_kind_and_the_full_build_marked(plot, updated):
    ax = plot.figures_from_metrics(updated)["updates"].axes[0]
    lines = lines_by_label(ax)
    insert = next(line for label, line in lines.items() if label.startswith("insert"))
    delete = next(line for label, line in lines.items() if label.startswith("delete"))
    assert points(insert) == pytest.approx([(400, 0), (400, 1 / 3), (900, 2 / 3), (2000, 1)])
    assert points(delete) == pytest.approx([(300, 0), (300, 2 / 3), (5000, 1)])
    build = next(line for label, line in lines.items() if label.startswith("full build"))
    assert list(build.get_xdata()) == [1500000, 1500000]
    assert "1.5 ms" in build.get_label()
    assert ax.get_xscale() == "log"  # 300 ns to 1.5 ms
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("time of one update (ns)", "fraction of updates ≤ x")


def test_a_kind_without_updates_has_no_line(plot, updated):
    updated["updates"]["insert"] = {"ns": None}
    labels = lines_by_label(plot.figures_from_metrics(updated)["updates"].axes[0])
    assert not any(label.startswith("insert") for label in labels)
    assert any(label.startswith("delete") for label in labels)


def test_update_cost_is_the_median_by_nodes_touched(plot, updated):
    ax = plot.figures_from_metrics(updated)["update-cost"].axes[0]
    (dots,) = ax.collections
    assert [tuple(p) for p in dots.get_offsets()] == [(6, 500), (120, 3000)]
    sizes = list(dots.get_sizes())
    assert sizes[0] > sizes[1]  # four updates against two
    assert "nodes" in ax.get_xlabel() and "ns" in ax.get_ylabel()


@pytest.mark.parametrize("change, message", [
    ({"by_width": [[6, 4]]}, "updates.by_width[0]"),
    ({"by_width": "wide"}, "updates.by_width is not a list"),
    ({"rebuild_ns": -1}, "updates.rebuild_ns"),
    ({"insert": {"ns": {"histogram": [[1, 2, 3]]}}}, "updates.insert.ns.histogram[0]"),
])
def test_bad_update_figures_are_refused_naming_the_key(plot, updated, change, message):
    updated["updates"].update(change)
    with pytest.raises(plot.InputError, match=message.replace("[", r"\[").replace("]", r"\]")):
        plot.figures_from_metrics(updated)


def test_every_figure_the_readme_shows_is_committed():
    # A figure renamed or dropped by the plotting script leaves a broken image in the README.
    links = re.findall(r"!\[[^\]]*\]\(([^)\s]+)\)", (ROOT / "README.md").read_text())
    assert links
    missing = [link for link in links if not (ROOT / link).is_file()]
    assert missing == []


# --- time and counted moves against the promotion probability ----------------------------


def seeded(rules_file, p, ns, moves, seeds=4, **changes):
    """A row of a run over `seeds` level seeds: ns and moves as (mean, least, greatest)."""
    over = {"seeds.count": seeds}
    for column, (mean, low, high) in (("ns_per_packet_median", ns), ("accesses_avg", moves)):
        over.update({f"seeds.{column}.mean": mean, f"seeds.{column}.min": low, f"seeds.{column}.max": high})
    return row(rules_file=rules_file, level_p=p, ns_per_packet_median=ns[0], ns_per_packet_min=ns[0],
               ns_per_packet_max=ns[0], accesses_avg=moves[0] + 100, **over, **changes)


def test_level_p_draws_the_seeds_mean_and_their_spread_one_line_a_set_one_color_a_family(plot):
    text = HEADER + "\n" + "".join([
        seeded("cb/acl1_1k", 0.5, (40, 35, 50), (9, 8, 12)),
        seeded("cb/acl1_1k", 0.0625, (30, 29, 33), (20, 15, 26)),
        seeded("cb/acl1_5k", 0.5, (60, 55, 64), (12, 11, 13)),
        seeded("cb/acl1_5k", 0.25, (50, 45, 52), (14, 13, 16)),
        seeded("cb/fw1_1k", 0.5, (44, 40, 47), (10, 9, 11)),
        seeded("cb/fw1_1k", 0.25, (41, 40, 42), (11, 10, 12)),
    ])
    fig = figures_of(plot, text)["level-p"]
    ns_ax, moves_ax = fig.axes[:2]
    for ax, values in ((ns_ax, {"acl1_1k": [(0.0625, 30, 29, 33), (0.5, 40, 35, 50)],
                                "acl1_5k": [(0.25, 50, 45, 52), (0.5, 60, 55, 64)],
                                "fw1_1k": [(0.25, 41, 40, 42), (0.5, 44, 40, 47)]}),
                       (moves_ax, {"acl1_1k": [(0.0625, 20, 15, 26), (0.5, 9, 8, 12)],
                                   "acl1_5k": [(0.25, 14, 13, 16), (0.5, 12, 11, 13)],
                                   "fw1_1k": [(0.25, 11, 10, 12), (0.5, 10, 9, 11)]})):
        lines = lines_by_label(ax)
        assert set(lines) == set(values)  # one line a set, never one a seed
        bars = {}
        for c in ax.containers:
            if isinstance(c, ErrorbarContainer) and c.get_label().startswith("_seeds "):
                bars[c.get_label().removeprefix("_seeds ")] = [(seg[0][0], seg[0][1], seg[1][1])
                                                               for seg in c.lines[2][0].get_segments()]
        for name, expected in values.items():
            assert points(lines[name]) == pytest.approx([(p, mean) for p, mean, _, _ in expected]), name
            assert bars[name] == pytest.approx([(p, low, high) for p, _, low, high in expected]), name
        assert lines["acl1_1k"].get_color() == lines["acl1_5k"].get_color() != lines["fw1_1k"].get_color()
        assert lines["acl1_1k"].get_marker() != lines["acl1_5k"].get_marker()
        assert ax.get_xscale() == "log" and ax.get_ylim()[0] == 0
        assert [t.get_text() for t in ax.get_xticklabels()] == ["1/16", "1/4", "1/2"]
    assert "bars: least to greatest seed" in fig._suptitle.get_text()


def test_level_p_pools_runs_of_one_seed_each_and_promises_no_bars_without_spread(plot):
    runs = [row(rules_file="cb/acl1_1k", level_p=p, seed=s, accesses_avg=m)
            for p, s, m in ((0.5, 1, 9.0), (0.5, 2, 11.0), (0.5, 3, 13.0), (0.25, 1, 15.0))]
    ax = figures_of(plot, HEADER + "\n" + "".join(runs))["level-p"].axes[1]
    (line,) = lines_by_label(ax).values()
    assert points(line) == pytest.approx([(0.25, 15.0), (0.5, 11.0)])
    (bar,) = [c for c in ax.containers if isinstance(c, ErrorbarContainer)]
    assert [(seg[0][0], seg[0][1], seg[1][1]) for seg in bar.lines[2][0].get_segments()] == \
        pytest.approx([(0.5, 9.0, 13.0)])
    lone = [row(rules_file="cb/acl1_1k", level_p=p) for p in (0.5, 0.25)]
    fig = figures_of(plot, HEADER + "\n" + "".join(lone))["level-p"]
    assert not [c for ax in fig.axes for c in ax.containers if isinstance(c, ErrorbarContainer)]
    assert "bars" not in fig._suptitle.get_text()


def test_level_p_keeps_level_schemes_apart_in_lines_of_their_own(plot):
    runs = [row(rules_file="cb/acl1_1k", level_p=p, levels=k) for p in (0.5, 0.25) for k in ("random", "perfect")]
    lines = lines_by_label(figures_of(plot, HEADER + "\n" + "".join(runs))["level-p"].axes[0])
    assert set(lines) == {"acl1_1k, levels random", "acl1_1k, levels perfect"}
    assert lines["acl1_1k, levels random"].get_linestyle() != lines["acl1_1k, levels perfect"].get_linestyle()
