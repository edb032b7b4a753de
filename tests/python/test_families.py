"""Scenario families in Python: the same table as roadsim-eval's, the same scenario and episode as
roadsim-eval --generate writes for a seed, seeded runs of resets, and the vector environment
against Gymnasium's own over single environments."""

import json
import re
import subprocess

import gymnasium
import numpy as np
from gymnasium.utils import seeding
import pytest

import roadsim
from conftest import EVAL, RuleDriver, drive_episode, needs_eval

FAMILIES = list(roadsim.families())


def generate(tmp_path, family, seed, params=None):
    """The directory that roadsim-eval --generate writes for one seed."""
    args = [EVAL, "--generate", family, "--seed", str(seed)]
    for name, value in (params or {}).items():
        args += ["--param", f"{name}={value}"]
    subprocess.run(args + [str(tmp_path)], check=True, capture_output=True)
    return tmp_path / f"{family}-{seed}"


@needs_eval
def test_families_are_the_table_roadsim_eval_lists():
    listed = subprocess.run([EVAL, "--families"], capture_output=True, text=True,
                            check=True).stdout
    ours = []
    for name, family in roadsim.families().items():
        ours.append(f"{name}: {family['description']}")
        for parameter, p in family["parameters"].items():
            whole = "a whole number, " if p["whole"] else ""
            ours.append(f"{parameter}={p['default']:g} {p['description']} "
                        f"({whole}{p['min']:g} to {p['max']:g})")
            assert all(isinstance(p[k], int) == p["whole"] for k in ("default", "min", "max"))
    assert [re.sub(r"\s+", " ", line.strip()) for line in listed.splitlines()] == ours
    assert len(FAMILIES) >= 5


# (family, seed, parameters): the defaults and the bounds, seeds from 0 to the largest.
CASES = [(family, seed, {}) for family in FAMILIES for seed in (0, 1, 977)] + [
    ("oncoming", 2 ** 64 - 1, {"length": 20, "density": 1, "drift": 1}),
    ("overtake", 12345678901234567, {"lanes": 4, "density": 0.9}),
    ("signs", 5, {"lanes": 1, "signs": 30}),
    ("creep", 40, {"distance": 4, "clearance": 0.5}),
    ("parking", 3, {"bay": 12, "traffic": 1}),
]


@needs_eval
@pytest.mark.parametrize("family,seed,params", CASES,
                         ids=[f"{f}-{s}-{len(p)}" for f, s, p in CASES])
def test_reset_with_a_seed_runs_the_scenario_roadsim_eval_generates(tmp_path, family, seed,
                                                                     params):
    directory = generate(tmp_path, family, seed, params)
    drawn = roadsim.Env(family=family, family_params=params, action_type="continuous",
                        render_mode="ansi")
    drawn.reset(seed=seed)
    assert drawn.scenario_seed == seed
    assert drawn.scenario_text == (directory / "input.txt").read_text()
    written = roadsim.Env(directory, action_type="continuous", render_mode="ansi")
    assert drawn.metadata["render_fps"] == written.metadata["render_fps"]

    # The same episode, step by step, under the rule-based driver.
    driver = RuleDriver(written)
    results = [drawn.reset(seed=seed), written.reset()]
    driver.reset()
    for _ in range(drawn.time_limit + 1):
        ours, theirs = results[-2:]
        for key in theirs[0]:
            assert ours[0][key].tobytes() == theirs[0][key].tobytes()
        assert ours[1:] == theirs[1:] and drawn.render() == written.render()
        if len(ours) == 5 and (ours[2] or ours[3]):
            break
        action = driver.act(theirs[0])
        results += [drawn.step(action), written.step(action)]
    assert len(results) > 4


def test_reset_without_a_seed_draws_the_next_scenario_from_np_random():
    def run(env):
        env.reset(seed=7)
        seeds, texts = [env.scenario_seed], [env.scenario_text]
        for _ in range(4):
            env.reset()
            seeds.append(env.scenario_seed)
            texts.append(env.scenario_text)
        return seeds, texts

    env = roadsim.Env(family="overtake")
    seeds, texts = run(env)
    assert run(roadsim.Env(family="overtake")) == (seeds, texts) == run(env)
    assert len(set(seeds)) == len(set(texts)) == 5
    assert seeds[0] == 7
    assert seeds[1] == int(seeding.np_random(7)[0].integers(2 ** 64, dtype=np.uint64))
    # Unseeded environments start from fresh entropy.
    unseeded = [roadsim.Env(family="overtake") for _ in range(2)]
    for env in unseeded:
        env.reset()
    assert unseeded[0].scenario_seed != unseeded[1].scenario_seed


@pytest.mark.parametrize("kwargs,error", [
    ({"family": "highway"}, ValueError),
    ({"family": "oncoming", "family_params": {"width": 3}}, ValueError),
    ({"family": "oncoming", "family_params": {"length": 19}}, ValueError),
    ({"family": "oncoming", "family_params": {"length": 77}}, ValueError),
    ({"family": "oncoming", "family_params": {"length": 40.5}}, ValueError),
    ({"family": "oncoming", "family_params": {"density": float("nan")}}, ValueError),
    ({"family": "oncoming", "family_params": {"density": "high"}}, TypeError),
    ({}, TypeError),
    ({"scenario": "examples/oncoming", "family": "oncoming"}, TypeError),
])
def test_a_family_or_its_parameters_refused(kwargs, error):
    with pytest.raises(error):
        roadsim.Env(**kwargs)
    if "scenario" not in kwargs:
        with pytest.raises(error):
            roadsim.VectorEnv(num_envs=2, **kwargs)


def test_the_messages_name_what_is_wrong():
    with pytest.raises(ValueError, match=r"no family \"highway\"; roadsim.families\(\)"):
        roadsim.Env(family="highway")
    with pytest.raises(ValueError, match=r"length=19 lies outside \[20, 76\]"):
        roadsim.Env(family="oncoming", family_params={"length": 19})
    with pytest.raises(ValueError, match="has no parameter width"):
        roadsim.Env(family="oncoming", family_params={"width": 3})
    env = roadsim.Env(family="oncoming")
    for seed in (-1, 2 ** 64):
        with pytest.raises(ValueError):
            env.reset(seed=seed)


def random_keys(n, rng):
    # Mostly throttle and steering: episodes end often, in crashes, so that autoreset runs.
    return rng.choice(7, size=n, p=[0.1, 0.3, 0.05, 0.3, 0.05, 0.1, 0.1])


# The seeds drawn ahead, one, a few or the default at a time, never change which are drawn.
@pytest.mark.parametrize("ahead", [1, 3, roadsim.vector_env.SEEDS_AHEAD])
@pytest.mark.parametrize("family", ["creep", "oncoming"])
def test_vector_env_of_a_family_equals_gymnasiums_sync_vector_env(family, ahead, monkeypatch):
    monkeypatch.setattr(roadsim.vector_env, "SEEDS_AHEAD", ahead)
    n = 5
    vector = roadsim.VectorEnv(family=family, num_envs=n, threads=2)
    sync = gymnasium.vector.SyncVectorEnv(
        [lambda: roadsim.Env(family=family) for _ in range(n)],
        autoreset_mode=gymnasium.vector.AutoresetMode.NEXT_STEP)
    rng = np.random.default_rng(3)
    ours, theirs = vector.reset(seed=20), sync.reset(seed=20)
    starts = set()
    for step in range(400):
        for key in theirs[0]:
            assert ours[0][key].tobytes() == theirs[0][key].tobytes(), (step, key)
        for flags in range(1, len(ours) - 1):
            assert np.array_equal(ours[flags], theirs[flags]), (step, flags)
        assert list(vector.scenario_seeds) == [env.scenario_seed for env in sync.envs]
        starts.update(vector.scenario_seeds.tolist())
        actions = random_keys(n, rng)
        ours, theirs = vector.step(actions), sync.step(actions)
    assert set(range(20, 20 + n)) < starts  # episodes ended and new scenarios were drawn
    # Some seeded again, the others on the next seed of their own generator.
    for seeds in ([1, None, 3, None, 5], None):
        ours, theirs = vector.reset(seed=seeds), sync.reset(seed=seeds)
        assert ours[0]["car"].tobytes() == theirs[0]["car"].tobytes()
        assert list(vector.scenario_seeds) == [env.scenario_seed for env in sync.envs]


@pytest.mark.parametrize("name", FAMILIES)
def test_every_family_has_an_id_that_make_and_make_vec_take(name):
    env_id = f"roadsim/{name.capitalize()}Family-v0"
    env = gymnasium.make(env_id, family_params={}, action_type="continuous")
    assert env.unwrapped.family == name
    first = env.reset(seed=4)[0]
    assert roadsim.Env(family=name).reset(seed=4)[0]["car"].tobytes() == first["car"].tobytes()
    envs = gymnasium.make_vec(env_id, num_envs=3, action_type="continuous")
    assert isinstance(envs, roadsim.VectorEnv) and envs.family == name
    sync = gymnasium.make_vec(env_id, num_envs=3, vectorization_mode="sync",
                              action_type="continuous")
    for a, b in zip(envs.reset(seed=4), sync.reset(seed=4)):
        if isinstance(a, dict) and "car" in a:
            assert a["car"].tobytes() == b["car"].tobytes()


@needs_eval
@pytest.mark.parametrize("family", FAMILIES)
def test_roadsim_eval_replays_a_drawn_episode_with_the_same_ending(tmp_path, family):
    keys, _, info = drive_episode(roadsim.Env(family=family, action_type="keys"), seed=31)
    script = tmp_path / "keys"
    script.write_text(keys)
    result = subprocess.run([EVAL, "--keys", str(script), "--format", "jsonl",
                             str(generate(tmp_path, family, 31))],
                            capture_output=True, text=True, check=True)
    # The first line is the first car's, the one the keys drive (one line per car of several).
    report = json.loads(result.stdout.splitlines()[0])
    # roadsim-eval counts the tick loop's turns: one more than the moves when a run stops.
    stopped = info["outcome"] in ("arrived", "crashed")
    assert (report["outcome"], report["ticks"]) == (info["outcome"], info["tick"] + stopped)
    assert report.get("reason") == info.get("reason")
    assert report.get("vehicles") == info.get("vehicles")
