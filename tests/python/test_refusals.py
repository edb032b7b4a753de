"""A refused call changes nothing: keys actions that are not integers are refused by every front
end with one message naming the keys, and a refused seed or action leaves the environment as
it was."""

import numpy as np
import pytest

import roadsim
from conftest import EXAMPLES

KEYS_NAMED = r"integer from 0 to 6 \(0 no key, 1 W, 2 S, 3 E, 4 Q, 5 A, 6 D\)"


def env_step(action):
    env = roadsim.Env(EXAMPLES[0], action_type="keys")
    env.reset()
    return env, lambda: env.step(action), lambda: env.step(0)[4]["tick"]


def vector_step(action):
    env = roadsim.VectorEnv([EXAMPLES[0]] * 2, threads=1)
    env.reset()
    return env, lambda: env.step(np.array([action, 0])), lambda: int(env.step([0, 0])[4]["tick"][0])


def vector_send(action):
    env = roadsim.VectorEnv([EXAMPLES[0]] * 2, threads=2)
    env.reset()

    def after():
        env.send([0, 0])
        return int(env.recv()[4]["tick"][0])
    return env, lambda: (env.send([action, 0]), env.recv()), after


def parallel_step(action):
    env = roadsim.parallel_env(family="crossing", action_type="keys")
    env.reset(seed=1)
    return env, lambda: env.step({"car_0": action, "car_1": 0}), \
        lambda: env.step({"car_0": 0, "car_1": 0})[4]["car_0"]["tick"]


def parallel_vector_step(action):
    env = roadsim.ParallelVectorEnv(family="crossing", num_worlds=2, action_type="keys", threads=1)
    env.reset(seed=1)
    rows = env.num_agents
    return env, lambda: env.step(np.array([action] + [0] * (rows - 1))), \
        lambda: int(env.step(np.zeros(rows, dtype=np.int64))[4]["tick"][0])


@pytest.mark.parametrize("front_end", [env_step, vector_step, vector_send, parallel_step,
                                       parallel_vector_step], ids=lambda f: f.__name__)
@pytest.mark.parametrize("action", [3.9, -0.5, np.float32(2.5), np.nan, np.inf, 7, -1, 2 ** 70])
def test_a_keys_action_that_is_no_key_is_refused_naming_the_keys(front_end, action):
    env, refused, tick_after = front_end(action)
    with pytest.raises(ValueError, match=KEYS_NAMED):
        refused()
    # Nothing moved: the next step is the first.
    assert tick_after() == 1


@pytest.mark.parametrize("front_end", [env_step, parallel_step], ids=lambda f: f.__name__)
@pytest.mark.parametrize("action", [3.0, np.float32(3.0)])
def test_one_action_given_as_a_float_is_refused(front_end, action):
    env, refused, tick_after = front_end(action)
    with pytest.raises(ValueError, match=KEYS_NAMED):
        refused()
    assert tick_after() == 1


@pytest.mark.parametrize("front_end", [env_step, vector_step, vector_send, parallel_step,
                                       parallel_vector_step], ids=lambda f: f.__name__)
@pytest.mark.parametrize("action", [3, np.int8(3), True])
def test_an_integer_is_a_key_however_it_is_typed(front_end, action):
    env, taken, tick_after = front_end(action)
    taken()
    assert tick_after() == 2


@pytest.mark.parametrize("front_end", [vector_step, vector_send, parallel_vector_step],
                         ids=lambda f: f.__name__)
def test_an_array_of_whole_floats_holds_keys(front_end):
    # np.zeros and the like make float arrays: their whole numbers are keys.
    env, taken, tick_after = front_end(3.0)
    taken()
    assert tick_after() == 2


def test_a_refused_reset_seed_changes_no_world():
    env = roadsim.ParallelVectorEnv(family="crossing", num_worlds=3, threads=1)
    twin = roadsim.ParallelVectorEnv(family="crossing", num_worlds=3, threads=1)
    for e in (env, twin):
        e.reset()
    seeds = env.scenario_seeds.copy()
    with pytest.raises(ValueError):
        env.reset(seed=2 ** 64 - 2)
    assert (env.scenario_seeds == seeds).all()
    # The worlds' generators too: both draw the same next scenarios as an untouched twin would.
    env.reset(seed=5)
    twin.reset(seed=5)
    assert (env.scenario_seeds == twin.scenario_seeds).all()


def test_a_refused_step_draws_no_seed():
    envs = [roadsim.ParallelVectorEnv(family="crossing", num_worlds=2, action_type="keys",
                                      threads=1) for _ in range(2)]
    for env in envs:
        env.reset(seed=3)
    rows = envs[0].num_agents
    # Every world ends at once (each car crashes or its time runs out), so that the next step
    # restarts them on seeds drawn from their generators.
    for env in envs:
        while not env._core.over.all():
            env.step(np.full(rows, 3))
    with pytest.raises(ValueError):
        envs[0].step(np.full(rows, 9))
    before = envs[0].scenario_seeds.copy()
    assert (before == envs[1].scenario_seeds).all()
    for env in envs:
        env.step(np.zeros(rows, dtype=np.int64))
    assert (envs[0].scenario_seeds == envs[1].scenario_seeds).all()
