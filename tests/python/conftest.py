"""Shared scenarios and paths for the Python module's tests."""

import os
import pathlib
import sys

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("ROADSIM_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
EXAMPLES = sorted(p for p in (SOURCE_DIR / "examples").iterdir() if (p / "input.txt").exists())
sys.path.insert(0, str(SOURCE_DIR / "examples" / "python"))
from rule_driver import RuleDriver  # noqa: E402,F401

PROGRAM = os.environ.get("ROADSIM_PROGRAM")
EVAL = os.environ.get("ROADSIM_EVAL")

# One lane from (0, 2) of 20 x 3; the car at (3, 3.5) heading +x, its destination at (10, 3.5)
# of size 2. E takes it to 0.8 at once and Q stops it from 0.8 in one tick: "we.......q" arrives.
ROAD = "1 0 2 20 3\n0\n"
CAR = "3 3.5 1 0 10 3.5 2 2 30 0.1 1 1 1 1 1 0.1\n"


def short_road(time_limit=100, vehicles=(), car=CAR):
    lines = [str(time_limit), ROAD + car + str(len(vehicles))] + list(vehicles)
    return "\n".join(lines) + "\n"


@pytest.fixture
def write_scenario(tmp_path):
    """Writes scenario text into a fresh directory and gives the directory."""
    count = 0

    def write(text):
        nonlocal count
        count += 1
        directory = tmp_path / f"scenario{count}"
        directory.mkdir()
        (directory / "input.txt").write_text(text)
        return directory

    return write


def keys_to_actions(script):
    """The actions that press the keys of a key script ('.' for no key)."""
    import roadsim
    return [roadsim.KEYS.index(k) if k in roadsim.KEYS[1:] else roadsim.KEY_NONE for k in script]
