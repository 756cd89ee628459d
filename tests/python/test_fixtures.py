"""The committed fixtures against what the program writes now: the same CSV header, the same
JSON keys, the same kinds of values (times and counts may differ). When this fails, the
program's output changed: run `make fixtures` and commit the result."""

import csv
import importlib.util
import io
import json
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
FIXTURES = HERE / "fixtures"
BUILD = HERE.parents[1] / "build"


def load_recipe():
    spec = importlib.util.spec_from_file_location("regenerate_fixtures", HERE / "regenerate_fixtures.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def shape(value):
    """The structure of a JSON value: keys and kinds of values, not the values."""
    if isinstance(value, dict):
        return {key: shape(item) for key, item in value.items()}
    if isinstance(value, list):
        return {"list of": sorted({json.dumps(shape(item), sort_keys=True) for item in value})}
    if value is None:
        return "null"
    return type(value).__name__  # bool, int, float, str


def csv_shape(text):
    """The header and, per column, whether every row holds a number there."""
    rows = list(csv.reader(io.StringIO(text, newline="")))
    header, body = rows[0], rows[1:]

    def is_number(cell):
        try:
            float(cell)
        except ValueError:
            return False
        return True

    kinds = {name: "number" if all(is_number(r[i]) for r in body) else "text" for i, name in enumerate(header)}
    return header, kinds, [len(r) for r in body]


@pytest.fixture(scope="module")
def fresh(tmp_path_factory):
    for program in ("skipclass", "skipclass-gen"):
        if not (BUILD / program).is_file():
            pytest.skip(f"{BUILD / program} is not built (run make)")
    into = tmp_path_factory.mktemp("fixtures")
    load_recipe().make(BUILD, into)
    return into


def test_the_metrics_json_fixture_has_the_keys_and_kinds_the_program_writes(fresh):
    committed = json.loads((FIXTURES / "run1.json").read_text())
    written = json.loads((fresh / "run1.json").read_text())
    assert shape(committed) == shape(written), "run `make fixtures`: the metrics JSON changed"


@pytest.mark.parametrize("name", ["metrics.csv", "scale.csv"])
def test_the_metrics_csv_fixtures_have_the_header_and_columns_the_program_writes(fresh, name):
    committed = csv_shape((FIXTURES / name).read_text())
    written = csv_shape((fresh / name).read_text())
    assert committed == written, f"run `make fixtures`: the metrics CSV of {name} changed"


@pytest.mark.parametrize("a, b, same", [
    ({"x": 1}, {"x": 2}, True),
    ({"x": 1}, {"x": "1"}, False),  # "repeat": "5" against "repeat": 5
    ({"x": 1.5}, {"x": 1}, False),
    ({"x": None}, {"x": 0}, False),
    ({"x": {"y": 1}}, {"x": {"y": 1, "z": 2}}, False),
    ({"h": [[1, 2], [3, 4]]}, {"h": [[5, 6]]}, True),
    ({"h": [[1, 2]]}, {"h": [[1, 2.5]]}, False),
])
def test_shapes_see_keys_and_kinds_not_values(a, b, same):
    assert (shape(a) == shape(b)) is same


def test_csv_shapes_see_the_header_and_a_column_that_stops_being_a_number():
    header = "rules_file,rules,engine\n"
    assert csv_shape(header + "a,1,batch\n") == csv_shape(header + "b,20,walk\n")
    assert csv_shape(header + "a,1,batch\n") != csv_shape("rules_file,rules,engine,mpps\n" + "a,1,batch,2\n")
    assert csv_shape(header + "a,1,batch\n") != csv_shape(header + "a,one,batch\n")


def test_the_scripts_speak_the_vocabulary_of_the_fixtures(plot):
    header = (FIXTURES / "metrics.csv").read_text().split("\n", 1)[0]
    assert plot.is_metrics_header(header)  # the sweep merges parallel runs' CSVs under it
    assert set(plot.NEEDED_COLUMNS) <= set(header.split(","))
    doc = json.loads((FIXTURES / "run1.json").read_text())
    assert tuple(entry["field"] for entry in doc["index"]["fields"]) == plot.FIELDS
    assert set(plot.LATENCY_SERIES) <= set(doc["latency_ns"])
