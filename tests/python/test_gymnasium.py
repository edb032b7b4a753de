"""roadsim against Gymnasium itself: its environment checker on every registered id, its
common wrappers, and seeding as it asks."""

import warnings

import gymnasium
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env
from gymnasium.wrappers import (FlattenObservation, NormalizeObservation, RecordEpisodeStatistics,
                                TimeLimit)

import roadsim
from conftest import EXAMPLES, RuleDriver

REGISTERED = sorted(env_id for env_id in gymnasium.registry
                    if env_id.startswith("roadsim/") and env_id.endswith("-v0"))
ACTION_TYPES = ["keys", "continuous"]

# The only warnings check_env may give: positions, headings and the vehicles' speeds have no
# bound (vehicles drive on past the road; one space serves every scenario).
UNBOUNDED = {"A Box observation space minimum value is -infinity. This is probably too low.",
             "A Box observation space maximum value is infinity. This is probably too high."}


def outdated(env_id):
    """What gymnasium.make says of an id that has a later version, naming the latest, -v2
    (test_learning.py checks the -v1 and -v2 ids)."""
    return f"The environment {env_id} is out of date. You should consider upgrading to version `v2`."


def make(env_id, **kwargs):
    if env_id == "roadsim/Scenario-v0":
        kwargs["scenario"] = EXAMPLES[0]
    return gymnasium.make(env_id, **kwargs)


def test_every_bundled_example_and_every_family_has_an_id():
    assert REGISTERED == sorted(["roadsim/Scenario-v0"] + [
        f"roadsim/{path.name.capitalize()}-v0" for path in EXAMPLES] + [
        f"roadsim/{name.capitalize()}Family-v0" for name in roadsim.families()])
    assert sorted(roadsim.EXAMPLES) == [path.name for path in EXAMPLES]


@pytest.mark.parametrize("action_type", ACTION_TYPES)
@pytest.mark.parametrize("env_id", REGISTERED)
def test_check_env_passes_with_only_the_unbounded_space_warnings(env_id, action_type):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        env = make(env_id, action_type=action_type)
        check_env(env.unwrapped)
        env.close()
    messages = {str(w.message).replace("\x1b[33mWARN: ", "").replace("\x1b[0m", "")
                for w in caught}
    assert messages == UNBOUNDED | {outdated(env_id)}


def run_episode(env, actions, seed=None):
    """Steps `actions` from reset(seed) until the episode ends; gives every step's result."""
    results = [env.reset(seed=seed)]
    for action in actions:
        results.append(env.step(action))
        if results[-1][2] or results[-1][3]:
            break
    return results


def driven_actions(example, action_type):
    """The rule-based driver's actions through one episode."""
    env = roadsim.Env(example, action_type=action_type)
    driver = RuleDriver(env)
    observation, _ = env.reset()
    actions = []
    while True:
        actions.append(driver.act(observation))
        observation, _, terminated, truncated, _ = env.step(actions[-1])
        if terminated or truncated:
            return actions


@pytest.mark.parametrize("example", EXAMPLES, ids=lambda p: p.name)
def test_flatten_and_normalize_observation_see_the_observations(example):
    actions = driven_actions(example, "continuous")
    raw = run_episode(roadsim.Env(example, action_type="continuous"), actions)
    flat_space = gymnasium.spaces.flatten_space(roadsim.observation_space())
    flat = [gymnasium.spaces.flatten(roadsim.observation_space(), r[0]) for r in raw]

    flattened = run_episode(FlattenObservation(roadsim.Env(example, action_type="continuous")),
                            actions)
    assert [r[0].tobytes() for r in flattened] == [f.tobytes() for f in flat]
    assert all(flat_space.contains(r[0]) for r in flattened)

    normalized = NormalizeObservation(FlattenObservation(
        roadsim.Env(example, action_type="continuous")))
    last = run_episode(normalized, actions)[-1][0]
    # The running figures start from mean 0 and variance 1 at a weight of 1e-4.
    prior, n = 1e-4, len(flat)
    mean = np.mean(flat, axis=0) * n / (prior + n)
    var = (prior + np.var(flat, axis=0) * n + np.mean(flat, axis=0) ** 2 * prior * n / (prior + n)) \
        / (prior + n)
    np.testing.assert_allclose(normalized.obs_rms.mean, mean, rtol=1e-9)
    np.testing.assert_allclose(normalized.obs_rms.var, var, rtol=1e-6)
    expected = (flat[-1] - normalized.obs_rms.mean) / np.sqrt(normalized.obs_rms.var + 1e-8)
    np.testing.assert_allclose(last, expected.astype(np.float32), rtol=1e-5, atol=1e-5)


@pytest.mark.parametrize("example", EXAMPLES, ids=lambda p: p.name)
def test_record_episode_statistics_counts_the_episode(example):
    actions = driven_actions(example, "keys")
    raw = run_episode(roadsim.Env(example), actions)
    env = RecordEpisodeStatistics(roadsim.Env(example))
    recorded = run_episode(env, actions)
    assert "episode" not in recorded[-2][4]
    episode = recorded[-1][4]["episode"]
    assert episode["l"] == len(raw) - 1 == raw[-1][4]["tick"]
    assert episode["r"] == pytest.approx(sum(r[1] for r in raw[1:]))
    assert raw[-1][4]["outcome"] in ("arrived", "crashed")


def test_time_limit_truncates_a_running_episode_and_leaves_the_scenarios_own_ending():
    env = TimeLimit(roadsim.Env(EXAMPLES[0]), max_episode_steps=5)
    results = run_episode(env, [roadsim.KEY_NONE] * 10)
    assert len(results) == 6
    *_, terminated, truncated, info = results[-1]
    assert (terminated, truncated, info) == (False, True, {"tick": 5, "outcome": "running"})
    scenario_limit = roadsim.Env(EXAMPLES[0]).time_limit
    env = TimeLimit(roadsim.Env(EXAMPLES[0]), max_episode_steps=scenario_limit + 50)
    results = run_episode(env, [roadsim.KEY_NONE] * (scenario_limit + 50))
    assert results[-1][4]["tick"] <= scenario_limit


def test_make_keeps_the_environments_own_arguments_and_warns_only_of_the_later_version():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        env = gymnasium.make("roadsim/Oncoming-v0", action_type="continuous", render_mode="ansi")
        env.reset()
        env.step(env.action_space.sample())
    assert [str(w.message) for w in caught] == [
        "\x1b[33mWARN: " + outdated("roadsim/Oncoming-v0") + "\x1b[0m"]
    assert isinstance(env.unwrapped, roadsim.Env)
    assert env.unwrapped.action_type == "continuous" and env.render_mode == "ansi"
    assert "@" in env.render()
    with pytest.raises(TypeError):
        gymnasium.make("roadsim/Scenario-v0")  # the scenario is not optional


def test_reset_seeds_np_random_and_nothing_else_changes():
    env = roadsim.Env(EXAMPLES[0])
    first, _ = env.reset(seed=7)
    draws = env.np_random.random(3)
    again, _ = env.reset(seed=7)
    assert np.array_equal(env.np_random.random(3), draws)
    other, _ = env.reset(seed=8)
    assert not np.array_equal(env.np_random.random(3), draws)
    for key in first:
        assert first[key].tobytes() == again[key].tobytes() == other[key].tobytes()
