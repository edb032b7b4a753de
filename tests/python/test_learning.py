"""The learners' choices: the "ego" observation and the "shaped" and "progress" rewards in Env
and VectorEnv, the -v1 and -v2 ids, and the errors that name the valid choices."""

import os
import warnings

import gymnasium
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env

import roadsim
from conftest import EXAMPLES, short_road

V1 = sorted(env_id for env_id in gymnasium.registry
            if env_id.startswith("roadsim/") and env_id.endswith("-v1"))
V2 = sorted(env_id for env_id in gymnasium.registry
            if env_id.startswith("roadsim/") and env_id.endswith("-v2"))


def make(env_id, **kwargs):
    if env_id.startswith("roadsim/Scenario-"):
        kwargs["scenario"] = EXAMPLES[0]
    return gymnasium.make(env_id, **kwargs)


def test_every_v0_id_has_a_v1_twin_with_the_learners_defaults():
    v0 = sorted(env_id for env_id in gymnasium.registry
                if env_id.startswith("roadsim/") and env_id.endswith("-v0"))
    assert V1 == [env_id[:-1] + "1" for env_id in v0]
    env = make("roadsim/OvertakeFamily-v1").unwrapped
    assert (env.observation_type, env.reward_type, env.gamma) == ("ego", "shaped", 0.99)
    assert env.observation_space == gymnasium.spaces.Box(-1, 1, (roadsim.ego_size(8, 16),),
                                                         np.float32)
    old = make("roadsim/OvertakeFamily-v0").unwrapped
    assert (old.observation_type, old.reward_type) == ("raw", "sparse")


def test_every_v0_id_has_a_v2_twin_with_the_progress_reward_and_the_learners_gamma():
    v0 = sorted(env_id for env_id in gymnasium.registry
                if env_id.startswith("roadsim/") and env_id.endswith("-v0"))
    assert V2 == [env_id[:-1] + "2" for env_id in v0]
    env = make("roadsim/OvertakeFamily-v2").unwrapped
    assert (env.observation_type, env.reward_type, env.gamma) == ("ego", "progress", roadsim.LEARNER_GAMMA)
    # The potential's discount is the learner's: the shipped settings train with the same one.
    yaml = pytest.importorskip("yaml")
    with open(os.path.join(os.path.dirname(roadsim.__file__), "hyperparams", "ppo.yml")) as f:
        settings = yaml.safe_load(f)
    for family in ("overtake", "oncoming", "creep", "signs", "parking"):
        assert settings[f"roadsim/{family.capitalize()}Family-v2"]["gamma"] == roadsim.LEARNER_GAMMA


@pytest.mark.parametrize("action_type", ["keys", "continuous"])
@pytest.mark.parametrize("env_id", V1 + V2)
def test_check_env_gives_no_warning_on_v1_and_v2_ids(env_id, action_type):
    # Made first: Gymnasium's make tells of the newer -v2 (its own notice, not the checker's).
    env = make(env_id, action_type=action_type)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        check_env(env.unwrapped)
        env.close()
    assert [str(w.message) for w in caught] == []


BAD_CHOICES = [
    (dict(observation_type="pixels"), ValueError, 'observation_type must be "raw" or "ego", not "pixels"'),
    (dict(reward="dense"), ValueError, 'reward must be "sparse", "shaped", "progress" or a callable, not "dense"'),
    (dict(reward=3), TypeError, 'reward must be "sparse", "shaped", "progress", None or a callable, not 3'),
    (dict(ego_vehicles=0), ValueError, "ego_vehicles must be from 1 to 100, not 0"),
    (dict(ego_vehicles=101), ValueError, "ego_vehicles must be from 1 to 100, not 101"),
    (dict(ego_rays=0), ValueError, "ego_rays must be from 1 to 360, not 0"),
    (dict(ego_rays=361), ValueError, "ego_rays must be from 1 to 360, not 361"),
    (dict(gamma=0.0), ValueError, "gamma must lie in (0, 1], not 0"),
    (dict(gamma=1.01), ValueError, "gamma must lie in (0, 1], not 1.01"),
    (dict(gamma=float("nan")), ValueError, "gamma must lie in (0, 1], not nan"),
]


@pytest.mark.parametrize("kwargs,error,message", BAD_CHOICES, ids=[m for _, _, m in BAD_CHOICES])
def test_bad_choices_are_refused_naming_the_valid_ones(kwargs, error, message):
    with pytest.raises(error) as raised:
        roadsim.Env(family="overtake", **kwargs)
    assert str(raised.value) == message
    with pytest.raises(error) as raised:
        roadsim.VectorEnv(family="overtake", num_envs=2, **kwargs)
    assert str(raised.value) == message


@pytest.mark.parametrize("reward", ["shaped", "progress"])
@pytest.mark.parametrize("action_type", ["keys", "continuous"])
def test_vector_env_gives_what_sync_vector_env_over_env_gives(write_scenario, action_type, reward):
    choices = dict(observation_type="ego", reward=reward, gamma=0.9, ego_vehicles=3, ego_rays=5)
    vector = roadsim.VectorEnv(family="creep", num_envs=4, action_type=action_type, threads=2,
                               **choices)
    sync = gymnasium.vector.SyncVectorEnv(
        [lambda: roadsim.Env(family="creep", action_type=action_type, **choices)] * 4,
        autoreset_mode=gymnasium.vector.AutoresetMode.NEXT_STEP)
    assert vector.single_observation_space == sync.single_observation_space
    rng = np.random.default_rng(3)
    ours, theirs = vector.reset(seed=7), sync.reset(seed=7)
    ended = 0
    for step in range(400):
        assert ours[0].tobytes() == theirs[0].tobytes(), step
        for k in range(1, len(ours) - 1):  # rewards, terminated, truncated
            assert ours[k].tobytes() == theirs[k].tobytes(), (step, k)
        ended += int(ours[2].sum() + ours[3].sum()) if len(ours) == 5 else 0
        # Forward, unbraked, steered at random: episodes end often, off the road or on a vehicle.
        actions = (np.stack([rng.uniform(0, 1, 4), np.zeros(4), rng.uniform(-1, 1, 4)], axis=1)
                   if action_type == "continuous" else rng.integers(0, 7, 4))
        ours, theirs = vector.step(actions), sync.step(actions)
    assert ended > 4


def test_reset_mask_restarts_only_the_marked_environments():
    envs = roadsim.VectorEnv(family="overtake", num_envs=3, observation_type="ego")
    start, _ = envs.reset(seed=1)
    moved, *_ = envs.step(np.array([3, 3, 3]))
    again, infos = envs.reset(options={"reset_mask": np.array([False, True, False])})
    assert again[1].tobytes() != start[1].tobytes()  # a new scenario, drawn from its np_random
    assert again[0].tobytes() == moved[0].tobytes() and again[2].tobytes() == moved[2].tobytes()
    assert list(infos["tick"]) == [1, 0, 1]
    with pytest.raises(ValueError, match=r"reset_mask is a bool array of shape \(3,\)"):
        envs.reset(options={"reset_mask": [True]})


def test_a_callable_reward_replaces_the_chosen_one(write_scenario):
    env = roadsim.Env(write_scenario(short_road()), observation_type="ego",
                      reward=lambda observation, info: float(observation[0]))
    env.reset()
    observation, reward, *_ = env.step(roadsim.KEY_W)
    assert env.reward_type == "callable" and reward == float(observation[0])
