"""Loads the scripts of tools/ (files without a .py suffix) as modules for the tests."""

import sys

sys.dont_write_bytecode = True  # keep __pycache__ out of tools/ and tests/

import importlib.util  # noqa: E402
from importlib.machinery import SourceFileLoader  # noqa: E402
from pathlib import Path  # noqa: E402

import pytest  # noqa: E402

TOOLS = Path(__file__).resolve().parents[2] / "tools"


def load_tool(name):
    loader = SourceFileLoader(name.replace("-", "_"), str(TOOLS / name))
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


@pytest.fixture(scope="session")
def plot():
    return load_tool("skipclass-plot")


@pytest.fixture(scope="session")
def sweep():
    return load_tool("skipclass-sweep")
