"""python -m roadsim.evaluate: the runs it counts are the ones a plain loop over the
environments gives, seed by seed and car by car; it refuses a range the model trained on, and
every bad argument with a message that names it."""

import json
import subprocess
import sys

import numpy as np
import pytest
from stable_baselines3 import PPO

import gymnasium
import roadsim
from conftest import EVAL, needs_eval
from roadsim import evaluate
from roadsim.rule_driver import RuleDriver

HELD_OUT = range(10 ** 9, 10 ** 9 + 8)


def random_policy(folder, env, seed, gains=(1, 100)):
    """A random-initialised PPO policy saved in folder/model.zip, its layers' weights scaled by
    `gains` (hidden, action) so that its deterministic actions differ from state to state and
    the runs end in different ways."""
    import torch
    model = PPO("MlpPolicy", env, seed=seed, device="cpu")
    with torch.no_grad():
        for weights in model.policy.mlp_extractor.policy_net.parameters():
            weights.mul_(gains[0])
        model.policy.action_net.weight.mul_(gains[1])
    folder.mkdir()
    model.save(folder / "model.zip")
    return folder / "model.zip"


@pytest.fixture(scope="module")
def models(tmp_path_factory):
    """Policies saved as train.py saves them: "v1" for overtake's -v1 id with continuous
    actions (said in its env.json), "cars" for crossing's -v1 id, "k4" for an observation of 4
    vehicles, a zip that is no model, and an RL Zoo run's that normalised its observations."""
    folder = tmp_path_factory.mktemp("models")
    continuous = {"action_type": "continuous"}
    random_policy(folder / "v1", gymnasium.make("roadsim/OvertakeFamily-v1", **continuous), 1)
    (folder / "v1" / "env.json").write_text(json.dumps({"id": "roadsim/OvertakeFamily-v1",
                                                        "kwargs": continuous}))
    random_policy(folder / "cars", gymnasium.make("roadsim/CrossingFamily-v1"), 2, (5, 100))
    random_policy(folder / "k4", roadsim.Env(family="overtake", observation_type="ego",
                                             ego_vehicles=4), 1)
    (folder / "not-a-model.zip").write_bytes(b"PK\x05\x06" + bytes(18))
    # An RL Zoo run's folder, its policy trained on normalised observations.
    (folder / "zoo" / "roadsim-CreepFamily-v1").mkdir(parents=True)
    (folder / "zoo" / "roadsim-CreepFamily-v1.zip").write_bytes(
        (folder / "k4" / "model.zip").read_bytes())
    (folder / "zoo" / "roadsim-CreepFamily-v1" / "vecnormalize.pkl").write_bytes(b"")
    return folder


def run(argv, capsys):
    evaluate.main(argv + ["--json"])
    lines = [json.loads(line) for line in capsys.readouterr().out.splitlines()]
    return lines[:-1], lines[-1]


def plain_loop(env, act, seeds, start=lambda: None):
    runs = []
    for seed in seeds:
        observation, _ = env.reset(seed=seed)
        start()
        terminated = truncated = False
        while not (terminated or truncated):
            observation, _, terminated, truncated, info = env.step(act(observation))
        runs.append({"seed": seed, "outcome": info["outcome"], "tick": info["tick"]})
    return runs


def test_a_model_s_runs_are_a_plain_loop_s_over_roadsim_env(models, capsys):
    path = models / "v1" / "model.zip"
    model = PPO.load(path, device="cpu")
    env = gymnasium.make("roadsim/OvertakeFamily-v1", action_type="continuous")
    expected = plain_loop(env, lambda o: model.predict(o, deterministic=True)[0], HELD_OUT)
    runs, totals = run([str(path), "--family", "overtake", "--seeds", "1000000000:8"], capsys)
    assert runs == expected
    assert len({r["outcome"] for r in expected}) > 1
    # The run's folder stands for the model in it.
    assert run([str(path.parent), "--family", "overtake", "--seeds", "1000000000:8"],
               capsys)[0] == expected
    counts = {name: sum(r["outcome"] == name for r in expected) for name in evaluate.NAMES}
    assert totals["outcomes"] == counts and totals["runs"] == 8
    assert totals["env"] == "roadsim/OvertakeFamily-v1"


def test_the_rule_driver_s_runs_are_a_plain_loop_s(capsys):
    env = roadsim.Env(family="overtake", family_params={"density": 0.8},
                      action_type="continuous")
    driver = RuleDriver(env, cruise=0.5)
    expected = plain_loop(env, driver.act, HELD_OUT, driver.reset)
    runs, totals = run(["rule:cruise=0.5", "--family", "overtake", "--param", "density=0.8",
                        "--seeds", "1000000000:8"], capsys)
    assert runs == expected
    # A mix of endings, so that a run counted under another seed would show.
    assert len({r["outcome"] for r in expected}) > 1
    assert totals["settings"]["cruise"] == 0.5


def test_every_car_of_every_world_is_a_run_as_the_pettingzoo_environment_gives_it(models,
                                                                                    capsys):
    path = models / "cars" / "model.zip"
    model = PPO.load(path, device="cpu")
    env = roadsim.parallel_env(family="crossing", action_type="keys")
    expected = []
    for seed in range(10 ** 9, 10 ** 9 + 4):
        observations, _ = env.reset(seed=seed)
        ended = {}
        while env.agents:
            actions = {a: model.predict(observations[a], deterministic=True)[0]
                       for a in env.agents}
            observations, _, terminated, truncated, infos = env.step(actions)
            ended.update({a: infos[a] for a in actions if terminated[a] or truncated[a]})
        expected += [{"seed": seed, "car": int(a.split("_")[1]), "outcome": info["outcome"],
                      "tick": info["tick"]} for a, info in sorted(ended.items())]
    runs, totals = run([str(path), "--family", "crossing", "--seeds", "1000000000:4"], capsys)
    assert runs == expected and totals["runs"] == 8
    assert len({r["outcome"] for r in expected}) > 1


def forward(observation):
    """A policy for the command as MODULE:NAME: the forward gear, then a slow crawl ahead."""
    speed, _, gear = observation[:3]
    if gear < 1:
        return roadsim.KEY_W
    return roadsim.KEY_E if speed < 0.1 else roadsim.KEY_NONE


def test_a_callable_s_runs_are_a_plain_loop_s(capsys):
    expected = plain_loop(gymnasium.make("roadsim/OvertakeFamily-v1"), forward, HELD_OUT)
    runs, totals = run(["test_evaluate:forward", "--family", "overtake", "--seeds",
                        "1000000000:8"], capsys)
    assert runs == expected and totals["env"] == "roadsim/OvertakeFamily-v1"
    assert len({(r["outcome"], r["tick"]) for r in expected}) > 1


@needs_eval
def test_baselines_takes_its_seeds_as_the_command_does(capsys):
    import baselines
    baselines.main(["--family", "crossing", "--seeds", "1000000000:3", "--quiet",
                    "--roadsim-eval", EVAL])
    out, err = capsys.readouterr()
    lines = [json.loads(line) for line in out.splitlines()]
    # Every car of the three scenarios; no rule driver drives several cars.
    assert [line["driver"] for line in lines] == ["random", "built-in"] and err == ""
    assert all(line["seeds"] == [10 ** 9, 3] and sum(line["outcomes"].values()) == 6
               for line in lines)
    with pytest.raises(SystemExit):
        baselines.main(["--seeds", "7:0"])
    assert "is empty" in capsys.readouterr().err


@needs_eval
def test_the_built_in_driver_s_runs_are_roadsim_eval_s_in_seed_order(capsys):
    runs, totals = run(["built-in", "--family", "crossing", "--seeds", "999999998:4",
                        "--roadsim-eval", EVAL], capsys)
    # Across a change in the number of digits, where the scenarios' names sort otherwise.
    assert [(r["seed"], r["car"]) for r in runs] == \
        [(s, c) for s in range(999999998, 10 ** 9 + 2) for c in (0, 1)]
    assert totals["runs"] == 8 and sum(totals["outcomes"].values()) == 8


def test_a_range_that_overlaps_the_training_seeds_is_refused(models, tmp_path, capsys):
    folder = tmp_path / "trained"
    folder.mkdir()
    for name in ("model.zip", "env.json"):
        (folder / name).write_bytes((models / "v1" / name).read_bytes())
    (folder / "training_seeds.txt").write_text("17\n1000000005\n")
    with pytest.raises(SystemExit) as exit:
        evaluate.main([str(folder / "model.zip"), "--family", "overtake", "--seeds",
                       "1000000000:8"])
    assert exit.value.code == 2
    assert "overlaps 1 of the model's training seeds (1000000005)" in capsys.readouterr().err
    evaluate.main([str(folder / "model.zip"), "--family", "overtake", "--seeds", "18:2"])
    assert "18..19: 2 runs" in capsys.readouterr().out


BAD = [
    (["rule", "--family", "nowhere", "--seeds", "0:5"], "nowhere"),
    (["rule", "--family", "creep", "--param", "nope=1", "--seeds", "0:5"], "nope"),
    (["rule", "--family", "creep", "--seeds", "5:0"], "is empty"),
    (["rule", "--family", "creep", "--seeds", "5:-3"], "runs backwards"),
    (["rule", "--family", "creep", "--seeds", "5"], "expected FIRST:COUNT"),
    (["rule", "--family", "creep", "--seeds", "a:b"], "expected FIRST:COUNT"),
    (["rule", "--family", "creep", "--seeds", f"{2 ** 64 - 1}:2"], "leaves a family's seeds"),
    (["rule", "--family", "creep"], "--seeds"),
    (["rule:speed=2", "--family", "creep", "--seeds", "0:5"], "no setting 'speed'"),
    (["rule", "--family", "crossing", "--seeds", "0:5"], "drives one car; crossing has 2"),
    (["no/such/model.zip", "--family", "creep", "--seeds", "0:5"], "no model file"),
    (["nothing", "--family", "creep", "--seeds", "0:5"], "not a driver"),
    (["no_such_module:act", "--family", "creep", "--seeds", "0:5"], "no policy"),
    (["{models}/k4/model.zip", "--family", "overtake", "--seeds", "0:5"],
     "observation space Box(-1.0, 1.0, (59,), float32) is not the environment's"),
    (["{models}/k4/model.zip", "--family", "overtake", "--seeds", "0:5", "--env",
      "roadsim/OvertakeFamily-v0"], "observation space"),
    (["{models}/v1/model.zip", "--family", "overtake", "--seeds", "0:5", "--env",
      "roadsim/OvertakeFamily-v0"],
     "trained on roadsim/OvertakeFamily-v1 (saved beside it), not --env roadsim/OvertakeFamily-v0"),
    (["{models}/k4/model.zip", "--family", "overtake", "--seeds", "0:5", "--env",
      "roadsim/Nowhere-v9"], "--env"),
    (["{models}/k4/model.zip", "--family", "overtake", "--seeds", "0:5", "--env",
      "CartPole-v1"], "not a roadsim environment id"),
    (["{models}/not-a-model.zip", "--family", "overtake", "--seeds", "0:5"],
     "is not a Stable-Baselines3 PPO model"),
    (["{models}/zoo/roadsim-CreepFamily-v1.zip", "--family", "creep", "--seeds", "0:5"],
     "trained with VecNormalize"),
    (["built-in", "--family", "creep", "--seeds", "0:5", "--roadsim-eval", "/no/such/program"],
     "--roadsim-eval"),
]


@pytest.mark.parametrize("argv, message", BAD, ids=[" ".join(a) for a, _ in BAD])
def test_bad_arguments_are_refused_as_usage_errors_naming_them(models, capsys, argv, message):
    with pytest.raises(SystemExit) as exit:
        evaluate.main([a.format(models=models) for a in argv])
    assert exit.value.code == 2
    assert message in capsys.readouterr().err


def test_the_command_runs_as_a_module_without_loading_stable_baselines3():
    # A driver that needs no learner leaves PyTorch unloaded: the command starts in a moment.
    code = ("import runpy, sys; sys.argv = ['x', 'random', '--family', 'creep', '--seeds', "
            "'0:3']; runpy.run_module('roadsim.evaluate', run_name='__main__'); "
            "assert 'stable_baselines3' not in sys.modules and 'torch' not in sys.modules")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert "random on creep (defaults), seeds 0..2: 3 runs" in result.stdout
    help_text = subprocess.run([sys.executable, "-m", "roadsim.evaluate", "--help"],
                               capture_output=True, text=True).stdout
    assert "tuned-rule" in help_text and "(default: 0)" in help_text


def test_the_interval_is_wilson_s():
    low, high = evaluate.wilson(8, 10)
    assert (round(low, 4), round(high, 4)) == (0.4902, 0.9433)
    assert evaluate.wilson(0, 300)[0] == 0.0 and evaluate.wilson(300, 300)[1] == 1.0
    assert np.isclose(evaluate.wilson(0, 300)[1], 0.01264, atol=1e-5)
