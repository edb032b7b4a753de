"""The PPO settings shipped with the package: the RL Zoo trains with them as they are, every
entry names a registered id and builds a PPO, and the loader reads what the Zoo reads."""

import json
import re
import subprocess
import sys

import gymnasium
import pytest
import torch
import yaml
from stable_baselines3 import PPO

import roadsim
import roadsim.hyperparams
from roadsim import evaluate
from roadsim.sb3 import Sb3VecEnv


def entries():
    with open(roadsim.hyperparams.path("ppo")) as f:
        return yaml.safe_load(f)


# Entries for one policy shared by every car of a family (examples/python/train_cars.py reads
# them): no Gymnasium id, since the several-car environments are PettingZoo's.
CARS_ENTRY = re.compile(r"roadsim/(\w+)Cars-v\d+")


def single_car_entries():
    return sorted(name for name in entries() if not CARS_ENTRY.fullmatch(name))


def test_a_several_car_entry_names_a_family_of_several_cars():
    for name in entries():
        match = CARS_ENTRY.fullmatch(name)
        if match:
            family = match.group(1).lower()
            assert roadsim.families()[family]["parameters"]["cars"]["default"] > 1, name


@pytest.mark.parametrize("env_id", single_car_entries())
def test_every_entry_is_a_registered_id_and_builds_its_ppo(env_id):
    policy, n_envs, n_timesteps, env_kwargs, kwargs = roadsim.hyperparams.ppo_arguments(
        roadsim.hyperparams.load(env_id))
    registered = gymnasium.registry[env_id]
    envs = Sb3VecEnv(roadsim.VectorEnv(num_envs=n_envs, threads=1,
                                       **dict(registered.kwargs, **env_kwargs)))
    model = PPO(policy, envs, device="cpu", **kwargs)
    assert model.n_envs == n_envs and n_timesteps > 0
    assert model.n_steps * n_envs % model.batch_size == 0, "minibatches split the rollout"


def test_the_rl_zoo_trains_with_the_file_and_its_model_evaluates(tmp_path, capsys):
    pytest.importorskip("rl_zoo3")
    logs = tmp_path / "logs"
    result = subprocess.run(
        [sys.executable, "-m", "rl_zoo3.train", "--algo", "ppo", "--env", "roadsim/CreepFamily-v1",
         "--gym-packages", "roadsim", "--conf-file", roadsim.hyperparams.path("ppo"),
         "-n", "3000", "--seed", "1", "--eval-freq", "-1", "--num-threads", "1",
         "--log-folder", str(logs)], capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr[-3000:]
    # The file's own settings, not the Zoo's defaults: one rollout of 64 x 256 steps.
    assert "Using 64 environments" in result.stdout
    assert "total_timesteps | 16384" in result.stdout
    run = logs / "ppo" / "roadsim-CreepFamily-v1_1"
    # roadsim.evaluate observes as the id the Zoo saved beside the model.
    evaluate.main([str(run / "roadsim-CreepFamily-v1.zip"), "--family", "creep", "--seeds",
                   "1000000000:3", "--json"])
    totals = json.loads(capsys.readouterr().out.splitlines()[-1])
    assert totals["env"] == "roadsim/CreepFamily-v1" and totals["runs"] == 3


READ = [
    ({"learning_rate": "lin_0.001"}, lambda kw: kw["learning_rate"](0.5) == 0.0005),
    ({"clip_range": 0.3}, lambda kw: kw["clip_range"] == 0.3),
    ({"policy_kwargs": "dict(net_arch=[64, 64], activation_fn=nn.Tanh, ortho_init=False)"},
     lambda kw: kw["policy_kwargs"] == {"net_arch": [64, 64], "activation_fn": torch.nn.Tanh,
                                        "ortho_init": False}),
    ({"normalize": False, "n_epochs": 4}, lambda kw: kw == {"n_epochs": 4}),
]


@pytest.mark.parametrize("entry, check", READ, ids=[str(e) for e, _ in READ])
def test_the_loader_reads_entries_as_the_zoo_does(entry, check):
    _, _, _, _, kwargs = roadsim.hyperparams.ppo_arguments(entry)
    assert check(kwargs)


REFUSED = [
    ({"normalize": True}, "normalize"),
    ({"env_wrapper": "gymnasium.wrappers.TimeLimit"}, "env_wrapper"),
    ({"learning_rate": "exp_0.1"}, "unknown schedule"),
    ({"policy_kwargs": "__import__('os').system('true')"}, "dict(NAME=VALUE"),
]


@pytest.mark.parametrize("entry, message", REFUSED, ids=[m for _, m in REFUSED])
def test_the_loader_refuses_what_it_would_not_apply(entry, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        roadsim.hyperparams.ppo_arguments(entry)


def test_an_id_without_settings_is_refused_naming_those_there_are():
    with pytest.raises(KeyError, match="roadsim/CreepFamily-v1"):
        roadsim.hyperparams.load("roadsim/Nowhere-v1")
