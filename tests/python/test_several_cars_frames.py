"""Worlds of several cars pictured as the terminal program pictures them: the other driven cars
by their numbers, in "ansi" and "rgb_array" frames and in RecordCast's recordings, for every
family of several cars and several seeds."""

import json
import subprocess

import pytest

import roadsim
from conftest import EVAL, drive_episode, needs_eval, needs_program, program_screen
from test_rgb_array import cells

# Every family that makes worlds of several cars, at each count of cars it takes.
WORLDS = [("crossing", {"cars": 2}), ("crossing", {"cars": 3}), ("crossing", {"cars": 4}),
          ("overtake", {"cars": 2}), ("overtake", {"cars": 3, "lanes": 3})]
SEEDS = [7, 1, 12]


def program_frame(directory, text, keys, tick, columns, rows):
    """The screen that roadsim leaves after drawing the frame of `tick`: the scenario (its
    "cars" line kept) with a time limit that ends the run after that tick."""
    cars, rest = text.split("\n", 1)
    (directory / "input.txt").write_text(f"{cars}\n{tick + 1}\n{rest.split(None, 1)[1]}")
    (directory / "mode.txt").write_text("1 0\n")
    return program_screen(directory, keys, columns, rows)[0]


def frames_of(family, params, seed, render_mode):
    """The rule-based driver's episode on the family's scenario of this seed: the keys, every
    frame by tick, the scenario's text and the screen's size."""
    env = roadsim.Env(family=family, family_params=params, render_mode=render_mode)
    keys, frames, _ = drive_episode(env, seed=seed, render=True)
    return keys, dict(enumerate(frames)), env.scenario_text, env.screen_size


@needs_program
@pytest.mark.parametrize("family, params", WORLDS, ids=lambda v: str(v))
@pytest.mark.parametrize("seed", SEEDS)
def test_ansi_and_rgb_frames_are_the_programs_screen(tmp_path, family, params, seed):
    keys, frames, text, (columns, rows) = frames_of(family, params, seed, "ansi")
    _, pictures, _, _ = frames_of(family, params, seed, "rgb_array")
    last = max(frames)
    digits = 0
    for tick in sorted({0, 1, 2, last // 2, last}):
        screen = program_frame(tmp_path, text, keys, tick, columns, rows)
        assert frames[tick] == screen, tick
        digits += sum(c.isdigit() or c == "#" for c in screen)
        # The picture holds a mark where the screen does, and a car's number is not drawn as a
        # vehicle is.
        shown = cells(pictures[tick], columns, rows)
        assert shown.shape[:2] == (rows, columns)
        lines = screen.splitlines()
        vehicles = [shown[r, c] for r, line in enumerate(lines) for c, m in enumerate(line) if m == "o"]
        for row, line in enumerate(lines):
            for column, mark in enumerate(line):
                assert shown[row, column].any() == (mark != " "), (tick, row, column)
                if mark.isdigit():
                    assert all((shown[row, column] != v).any() for v in vehicles), (tick, row, column)
    # The other cars are on the screen at all: else the test shows nothing of them.
    assert digits > 0


@needs_eval
@pytest.mark.parametrize("family, params", WORLDS, ids=lambda v: str(v))
def test_a_recording_of_several_cars_is_what_roadsim_eval_records(tmp_path, family, params):
    for seed in SEEDS:
        env = roadsim.Env(family=family, family_params=params, render_mode="ansi")
        recorder = roadsim.RecordCast(env, tmp_path / f"casts-{seed}",
                                      episode_trigger=lambda episode: True)
        keys, _, _ = drive_episode(recorder, seed=seed)
        recorder.close()
        scenario = tmp_path / f"scenario-{seed}"
        scenario.mkdir()
        (scenario / "input.txt").write_text(env.scenario_text)
        # The pause a family's scenarios are recorded with, as roadsim-eval --generate writes it.
        (scenario / "mode.txt").write_text("0 50\n")
        (scenario / "keys").write_text(keys)
        subprocess.run([EVAL, "--keys", str(scenario / "keys"), "--cast", str(scenario / "eval.cast"),
                        str(scenario)], check=True, capture_output=True)
        cast = tmp_path / f"casts-{seed}" / "roadsim-episode-0.cast"
        ours, theirs = (path.read_text().splitlines() for path in (cast, scenario / "eval.cast"))
        # Every frame the same bytes at the same time. The height is the scene's here and always
        # 24 rows in roadsim-eval's recordings, so the header and the cursor's move below the
        # scene at the end may differ.
        assert ours[1:-2] == theirs[1:-2], seed
        assert json.loads(ours[0])["width"] == json.loads(theirs[0])["width"], seed


@needs_program
@pytest.mark.parametrize("family, params", WORLDS, ids=lambda v: str(v))
def test_a_parallel_envs_first_frame_is_the_programs(tmp_path, family, params):
    # Its other cars follow actions, not the built-in driver, so only the first frame is the
    # program's own.
    for seed in SEEDS:
        env = roadsim.parallel_env(family=family, family_params=params, render_mode="ansi")
        env.reset(seed=seed)
        frame = env.render()
        lines = frame.splitlines()
        assert frame == program_frame(tmp_path, env.scenario_text, "", 0, len(lines[0]), len(lines)), seed
        assert any(c.isdigit() for c in frame), seed
