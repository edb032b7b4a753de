"""The example rule-based driver: it arrives on the examples, and the keys it presses replay in
roadsim-eval with the outcome and tick the environment gave; the tuning example runs."""

import json
import re
import subprocess
import sys

import pytest

import roadsim
from conftest import EVAL, EXAMPLES, SOURCE_DIR

sys.path.insert(0, str(SOURCE_DIR / "examples" / "python"))
import evaluate  # noqa: E402


@pytest.mark.parametrize("example", EXAMPLES, ids=lambda p: p.name)
def test_the_rule_driver_arrives_on_every_example(example):
    info, _ = evaluate.run(example)
    assert info["outcome"] == "arrived"


def test_the_rule_driver_arrives_on_oncoming_with_keys():
    info, keys = evaluate.run(SOURCE_DIR / "examples" / "oncoming", "keys")
    assert info["outcome"] == "arrived" and len(keys) == info["tick"]


def test_the_evaluation_loop_runs_many_scenarios(tmp_path):
    records = tmp_path / "runs" / "keys"  # made by the script
    result = subprocess.run(
        [sys.executable, str(SOURCE_DIR / "examples" / "python" / "evaluate.py"), "--random", "30",
         "--record", str(records), *map(str, EXAMPLES)],
        capture_output=True, text=True, check=True)
    lines = result.stdout.splitlines()
    assert len(lines) == 30 + len(EXAMPLES) + 1
    assert lines[-1].startswith(f"{30 + len(EXAMPLES)} scenarios: ")
    assert len(list(records.glob("*.keys"))) == 30 + len(EXAMPLES)


@pytest.mark.skipif(not EVAL, reason="ROADSIM_EVAL names no built roadsim-eval")
def test_recorded_key_scripts_replay_in_roadsim_eval_with_the_same_outcome(tmp_path):
    subprocess.run([sys.executable, str(SOURCE_DIR / "examples" / "python" / "evaluate.py"),
                    "--random", "20", "--record", str(tmp_path), *map(str, EXAMPLES)],
                   capture_output=True, check=True)
    outcomes = set()
    for script in sorted(tmp_path.glob("*.keys")):
        scenario = script.with_suffix(".txt")
        env = roadsim.Env(scenario)
        env.reset()
        for key in script.read_text():
            _, _, terminated, truncated, info = env.step(roadsim.KEYS.index(key) if key != "." else 0)
        assert terminated or truncated
        result = subprocess.run([EVAL, "--keys", str(script), "--format", "jsonl", str(scenario)],
                                capture_output=True, text=True, check=True)
        report = json.loads(result.stdout)
        assert report["outcome"] == info["outcome"], script
        # roadsim-eval counts the ticks run; the stopping tick is the last of them.
        stopped = info["outcome"] in ("arrived", "crashed")
        assert report["ticks"] == info["tick"] + (1 if stopped else 0), script
        assert report.get("reason") == info.get("reason")
        assert report.get("vehicles") == info.get("vehicles")
        outcomes.add(info["outcome"])
    assert {"arrived", "crashed"} <= outcomes


def test_the_tuning_example_reports_every_round_and_both_held_out_rates():
    # A tiny budget: this checks what it prints, not how far the rate rises.
    result = subprocess.run(
        [sys.executable, str(SOURCE_DIR / "examples" / "python" / "tune.py"), "--rounds", "2",
         "--population", "2", "--train-seeds", "1", "--test-seeds", "2"],
        capture_output=True, text=True, check=True)
    lines = result.stdout.splitlines()
    assert len(lines) == 6, result.stdout
    assert lines[0].startswith("tuning the rule-based driver on overtake (density=0.8): 2 rounds")
    settings = r"cruise=\S+ margin=\S+ horizon=\S+ steer=\S+"
    for number, line in enumerate(lines[1:3], 1):
        assert re.fullmatch(rf"round {number}: best [01]/1 arrived, population mean \d\.\d\d; "
                            rf"next mean {settings}", line), line
    assert lines[3].startswith("held-out seeds 1000000000..1000000001,")
    for label, line in zip(("before", "after"), lines[4:]):
        assert re.fullmatch(rf"{label}: +[0-2]/2 arrived \((0|1)\.\d\d\)  {settings}", line), line
    assert lines[4].endswith("cruise=0.6 margin=0.4 horizon=40 steer=1")


def test_the_tuning_example_refuses_a_parameter_the_family_lacks():
    result = subprocess.run(
        [sys.executable, str(SOURCE_DIR / "examples" / "python" / "tune.py"), "--family", "creep",
         "--param", "lanes=2", "--rounds", "1"], capture_output=True, text=True)
    assert result.returncode == 2 and "has no parameter lanes" in result.stderr
