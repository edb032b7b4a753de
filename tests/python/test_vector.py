"""VectorEnv against single environments stepped one by one."""

import numpy as np
import pytest

import roadsim
from conftest import EXAMPLES, short_road

PARKED = "3 3.5 1 0 3 3.5 2 2 30 0.1 1 1 1 1 1 0.1\n"


def scenarios(write_scenario):
    # The examples, and short episodes that end often, at tick 0 too, so that auto-reset runs.
    return EXAMPLES * 2 + [write_scenario(short_road(time_limit=7)),
                           write_scenario(short_road(time_limit=0)),
                           write_scenario(short_road(car=PARKED)),
                           write_scenario(short_road(vehicles=["cone 12 3.5 1 1 0 0"]))]


def random_actions(action_type, n, rng):
    if action_type == "keys":
        return rng.integers(0, 7, size=n)
    # Small throttles keep the examples' runs going for a while.
    return np.stack([rng.uniform(-0.05, 0.3, n), rng.uniform(0, 0.2, n),
                     rng.uniform(-1, 1, n)], axis=1)


@pytest.mark.parametrize("threads", [1, 2, 3])
@pytest.mark.parametrize("action_type", ["keys", "continuous"])
def test_vector_env_equals_single_envs_stepped_one_by_one(write_scenario, action_type, threads):
    paths = scenarios(write_scenario)
    vector = roadsim.VectorEnv(paths, action_type=action_type, threads=threads)
    singles = [roadsim.Env(p, action_type=action_type) for p in paths]
    rng = np.random.default_rng(11)

    observations, infos = vector.reset()
    expected = [env.reset() for env in singles]
    ended = [False] * len(singles)
    for step in range(150):
        for i, (observation, info) in enumerate(expected):
            for key, value in observation.items():
                assert observations[key][i].tobytes() == value.tobytes(), (step, i, key)
            assert infos["tick"][i] == info["tick"]
            assert roadsim.OUTCOMES[infos["outcome"][i]] == info["outcome"]
        actions = random_actions(action_type, len(singles), rng)
        observations, rewards, terminated, truncated, infos = vector.step(actions)
        for i, env in enumerate(singles):
            if ended[i]:
                expected[i] = env.reset()
                flags = (0.0, False, False)
                ended[i] = False
            else:
                observation, reward, term, trunc, info = env.step(actions[i])
                expected[i] = (observation, info)
                flags = (reward, term, trunc)
                ended[i] = term or trunc
            assert (rewards[i], terminated[i], truncated[i]) == flags, (step, i)


def test_vector_env_refuses_actions_of_the_wrong_shape():
    vector = roadsim.VectorEnv(EXAMPLES, action_type="continuous")
    vector.reset()
    with pytest.raises(ValueError):
        vector.step(np.zeros((len(EXAMPLES), 2)))
    keys = roadsim.VectorEnv(EXAMPLES)
    keys.reset()
    with pytest.raises(ValueError):
        keys.step(np.full(len(EXAMPLES), 9))


def test_vector_env_hands_out_copies_unless_told_not_to():
    copying = roadsim.VectorEnv(EXAMPLES)
    first, _ = copying.reset()
    second = copying.step(np.full(len(EXAMPLES), roadsim.KEY_W))[0]
    assert first["car"] is not second["car"]
    sharing = roadsim.VectorEnv(EXAMPLES, copy=False)
    first, _ = sharing.reset()
    assert sharing.step(np.zeros(len(EXAMPLES), dtype=np.int64))[0]["car"] is first["car"]
    assert sharing.observation_space.contains(first)
