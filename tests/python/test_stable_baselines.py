"""roadsim under Stable-Baselines3, the reference learner: its environment checker on every id,
and the VecEnv adapter over roadsim.VectorEnv against SB3's DummyVecEnv over roadsim.Env."""

import warnings

import gymnasium
import numpy as np
import pytest
import torch
from stable_baselines3 import PPO
from stable_baselines3.common.callbacks import BaseCallback
from stable_baselines3.common.env_checker import check_env
from stable_baselines3.common.utils import check_for_correct_spaces
from stable_baselines3.common.vec_env import DummyVecEnv, VecCheckNan

import roadsim
from conftest import EXAMPLES, short_road
from roadsim.sb3 import Sb3CarsVecEnv, Sb3VecEnv

IDS = sorted(env_id for env_id in gymnasium.registry if env_id.startswith("roadsim/"))

# Reproducible, and polite to the other processes of a shared machine.
torch.set_num_threads(1)


def make(env_id, **kwargs):
    if env_id.startswith("roadsim/Scenario-"):
        kwargs["scenario"] = EXAMPLES[0]
    return gymnasium.make(env_id, **kwargs).unwrapped


@pytest.mark.parametrize("action_type", ["keys", "continuous"])
@pytest.mark.parametrize("env_id", IDS)
def test_sb3_check_env_gives_no_warning(env_id, action_type):
    with warnings.catch_warnings():
        # Gymnasium's word on the -v0 ids' later version is not SB3's check.
        warnings.filterwarnings("ignore", message=".*is out of date.*")
        env = make(env_id, action_type=action_type)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        check_env(env)
    env.close()
    # The "raw" observation of the -v0 ids keeps its table of vehicles, one row each; the
    # continuous action is the engine's controls as they are (brake 0..1, float64).
    expected = ([VEHICLE_TABLE] if env_id.endswith("-v0") else []) + \
        (CONTROLS if action_type == "continuous" else [])
    assert [str(w.message) for w in caught] == expected


VEHICLE_TABLE = ("Your observation vehicles has an unconventional shape (neither an image, nor a 1D "
                 "vector). We recommend you to flatten the observation to have only a 1D vector or "
                 "use a custom policy to properly process the data.")
CONTROLS = ["We recommend you to use a symmetric and normalized Box action space (range=[-1, 1]) cf. "
            "https://stable-baselines3.readthedocs.io/en/master/guide/rl_tips.html",
            "Your action space has dtype float64, we recommend using np.float32 to avoid cast errors."]
LEARNER = dict(observation_type="ego", reward="shaped")


class Rollouts(BaseCallback):
    """Keeps a copy of every rollout that PPO collects."""

    def __init__(self):
        super().__init__()
        self.rollouts = []

    def _on_step(self):
        return True

    def _on_rollout_end(self):
        buffer = self.model.rollout_buffer
        self.rollouts.append({name: getattr(buffer, name).copy() for name in
                              ("observations", "actions", "rewards", "episode_starts", "values",
                               "log_probs", "advantages", "returns")})


def ppo_rollouts(envs):
    callback = Rollouts()
    model = PPO("MlpPolicy", envs, n_steps=96, batch_size=64, n_epochs=2, seed=5, device="cpu")
    model.learn(total_timesteps=3 * 96 * envs.num_envs, callback=callback)
    return callback.rollouts, model


@pytest.mark.parametrize("family,action_type", [("creep", "keys"), ("overtake", "continuous")])
def test_the_adapter_gives_ppo_the_rollouts_of_dummy_vec_env(family, action_type):
    dummy = DummyVecEnv([lambda: roadsim.Env(family=family, action_type=action_type, **LEARNER)] * 4)
    ours = Sb3VecEnv(roadsim.VectorEnv(family=family, num_envs=4, action_type=action_type,
                                       threads=2, **LEARNER))
    check_for_correct_spaces(ours, dummy.observation_space, dummy.action_space)
    theirs_rollouts, theirs_model = ppo_rollouts(dummy)
    ours_rollouts, ours_model = ppo_rollouts(VecCheckNan(ours, raise_exception=True))
    assert len(ours_rollouts) == len(theirs_rollouts) == 3
    # Episodes ended and started again within the rollouts, so that the resets are compared.
    assert sum(r["episode_starts"][1:].sum() for r in theirs_rollouts) > 0
    for ours_rollout, theirs_rollout in zip(ours_rollouts, theirs_rollouts):
        for name, array in theirs_rollout.items():
            assert ours_rollout[name].tobytes() == array.tobytes(), name
    for ours_parameter, theirs_parameter in zip(ours_model.policy.parameters(),
                                               theirs_model.policy.parameters()):
        assert torch.equal(ours_parameter, theirs_parameter)


def test_the_adapter_reports_endings_as_sb3_reads_them():
    envs = Sb3VecEnv(roadsim.VectorEnv(family="creep", num_envs=2, **LEARNER))
    envs.seed(3)
    start = envs.reset()
    assert envs.reset_infos == [{"tick": 0, "outcome": "running"}] * 2
    # Reverse at full throttle: off the road behind the car, or into the vehicle parked there.
    for key in [roadsim.KEY_S] + [roadsim.KEY_E] * 200:
        observations, rewards, dones, infos = envs.step(np.array([key, key]))
        if dones[0]:
            break
    assert dones[0] and infos[0]["outcome"] == "crashed"
    assert infos[0]["TimeLimit.truncated"] is False
    assert infos[0]["terminal_observation"].shape == start[0].shape
    assert rewards.dtype == np.float32
    # The observation is the next episode's start.
    assert envs.reset_infos[0] == {"tick": 0, "outcome": "running"}
    assert observations[0][1] == 1.0  # standing still


def cars_ppo(seed):
    envs = Sb3CarsVecEnv(roadsim.ParallelVectorEnv(family="crossing", num_worlds=2, threads=2))
    check_for_correct_spaces(envs, envs.venv.single_observation_space,
                             envs.venv.single_action_space)
    model = PPO("MlpPolicy", VecCheckNan(envs, raise_exception=True), n_steps=64, batch_size=64,
                n_epochs=2, seed=seed, device="cpu")
    return model.learn(total_timesteps=3 * 64 * envs.num_envs)


def test_one_ppo_trains_over_every_car_and_is_reproducible():
    first, again = cars_ppo(7), cars_ppo(7)
    assert first.num_timesteps == again.num_timesteps == 3 * 64 * 4
    for a, b in zip(first.policy.parameters(), again.policy.parameters()):
        assert torch.equal(a, b)


@pytest.mark.parametrize("action,outcome,truncated", [
    ([0.6, 0.0, 0.0], "crashed", False),  # the two streams run into each other
    ([0.0, 0.0, 1.0], "time_limit", True),  # braking until the time runs out
])
def test_the_cars_adapter_reports_each_ending_once(action, outcome, truncated):
    """Each car's ending is its row's done, once; then the row waits, zero, for its world."""
    envs = Sb3CarsVecEnv(roadsim.ParallelVectorEnv(family="crossing", num_worlds=2))
    raw = roadsim.ParallelVectorEnv(family="crossing", num_worlds=2)
    envs.seed(11)
    assert envs.reset().tobytes() == raw.reset(seed=11)[0].tobytes()
    actions = np.tile(action, (envs.num_envs, 1))
    waiting = np.zeros(envs.num_envs, dtype=bool)
    endings = 0
    while endings < 2 * envs.num_envs:  # every car twice: the worlds started again in between
        observations, rewards, dones, infos = envs.step(actions)
        raw_observations, raw_rewards, terminated, raw_truncated, raw_infos = raw.step(actions)
        assert rewards.tolist() == raw_rewards.astype(np.float32).tolist()
        assert not (dones & waiting).any()  # an ending is reported once
        restarted = raw_infos["tick"] == 0
        assert not (waiting & ~restarted & observations.any(axis=1)).any()
        assert not (waiting & rewards.astype(bool)).any()
        for i in np.flatnonzero(dones):
            assert infos[i]["outcome"] == outcome
            assert infos[i]["TimeLimit.truncated"] is truncated
            assert infos[i]["terminal_observation"].tobytes() == raw_observations[i].tobytes()
            assert not observations[i].any()
        endings += dones.sum()
        waiting = (waiting | dones) & ~restarted
    envs.close()
    raw.close()


def same_observations(ours, theirs):
    if isinstance(theirs, dict):
        return ours.keys() == theirs.keys() and all(
            np.asarray(ours[key]).tobytes() == np.asarray(theirs[key]).tobytes() for key in theirs)
    return np.asarray(ours).tobytes() == np.asarray(theirs).tobytes()


ENDINGS = [short_road(time_limit=12), short_road(time_limit=30, vehicles=["v1 7 3.5 1 -1 0 0.1"])]


@pytest.mark.parametrize("observation_type", ["raw", "ego"])
@pytest.mark.parametrize("action_type", ["keys", "continuous"])
@pytest.mark.parametrize("copy", [True, False])
def test_the_adapter_gives_what_dummy_vec_env_gives_for_every_choice(write_scenario,
                                                                     observation_type,
                                                                     action_type, copy):
    """Step by step, endings and restarts included, and with what SB3 keeps of earlier steps
    unchanged by the later ones (the adapter over copy=False hands out arrays of its own)."""
    paths = [write_scenario(text) for text in ENDINGS] * 2
    choice = dict(observation_type=observation_type, action_type=action_type)
    ours = Sb3VecEnv(roadsim.VectorEnv(paths, threads=2, copy=copy, **choice))
    theirs = DummyVecEnv([lambda p=p: roadsim.Env(p, **choice) for p in paths])
    check_for_correct_spaces(ours, theirs.observation_space, theirs.action_space)
    ours, theirs = VecCheckNan(ours, raise_exception=True), VecCheckNan(theirs, raise_exception=True)
    ours.seed(4)
    theirs.seed(4)
    ours_kept, theirs_kept = [ours.reset()], [theirs.reset()]
    assert ours.reset_infos == theirs.reset_infos
    space = theirs.action_space
    space.seed(9)
    endings = set()
    for _ in range(80):
        actions = np.stack([space.sample() for _ in range(ours.num_envs)])
        observations, rewards, dones, infos = ours.step(actions)
        expected = theirs.step(actions)
        ours_kept.append(observations)
        theirs_kept.append(expected[0])
        assert same_observations(observations, expected[0])
        assert rewards.dtype == expected[1].dtype and rewards.tolist() == expected[1].tolist()
        assert dones.tolist() == expected[2].tolist()
        for info, expected_info, done in zip(infos, expected[3], dones):
            assert info["tick"] == expected_info["tick"]
            assert ("terminal_observation" in info) == done
            if done:
                assert info["TimeLimit.truncated"] == expected_info["TimeLimit.truncated"]
                assert same_observations(info["terminal_observation"],
                                         expected_info["terminal_observation"])
                endings.add(info["outcome"])
        assert ours.reset_infos == theirs.reset_infos
    assert {"crashed", "time_limit"} <= endings
    for observations, expected in zip(ours_kept, theirs_kept):
        assert same_observations(observations, expected)


@pytest.mark.parametrize("observation_type,policy", [("raw", "MultiInputPolicy"),
                                                     ("ego", "MlpPolicy")])
def test_a_short_ppo_learns_through_the_adapter_as_through_dummy_vec_env(write_scenario,
                                                                         observation_type,
                                                                         policy):
    paths = [write_scenario(text) for text in ENDINGS]
    choice = dict(observation_type=observation_type, action_type="continuous")
    models = []
    for envs in (Sb3VecEnv(roadsim.VectorEnv(paths, copy=False, **choice)),
                 DummyVecEnv([lambda p=p: roadsim.Env(p, **choice) for p in paths])):
        model = PPO(policy, VecCheckNan(envs, raise_exception=True), n_steps=32, batch_size=32,
                    n_epochs=1, seed=2, device="cpu")
        models.append(model.learn(total_timesteps=3 * 32 * len(paths)))
    ours, theirs = models
    assert ours.num_timesteps == theirs.num_timesteps == 3 * 32 * len(paths)
    for a, b in zip(ours.policy.parameters(), theirs.policy.parameters()):
        assert torch.equal(a, b)


@pytest.mark.parametrize("action_type", ["keys", "continuous"])
def test_the_cars_adapter_takes_every_action_type(action_type):
    envs = Sb3CarsVecEnv(roadsim.ParallelVectorEnv(family="crossing", num_worlds=2,
                                                   action_type=action_type))
    check_for_correct_spaces(envs, envs.venv.single_observation_space,
                             envs.venv.single_action_space)
    model = PPO("MlpPolicy", VecCheckNan(envs, raise_exception=True), n_steps=32, batch_size=32,
                n_epochs=1, seed=3, device="cpu")
    assert model.learn(total_timesteps=2 * 32 * envs.num_envs).num_timesteps == 2 * 32 * envs.num_envs
