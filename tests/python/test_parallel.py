"""roadsim.parallel_env (several cars as PettingZoo agents) and roadsim.ParallelVectorEnv."""

import numpy as np
import pytest

pettingzoo = pytest.importorskip("pettingzoo")
from pettingzoo.test import parallel_api_test, parallel_seed_test, render_test  # noqa: E402
from pettingzoo.utils.conversions import parallel_to_aec  # noqa: E402

import roadsim  # noqa: E402
from conftest import ROAD, keys_to_actions  # noqa: E402

# Every family of several cars.
MULTI_CAR_FAMILIES = [("crossing", {"cars": 2}), ("crossing", {"cars": 4, "density": 1.0}),
                      ("overtake", {"cars": 2}), ("overtake", {"cars": 4})]
FAMILY_IDS = [f"{name}-{params['cars']}" for name, params in MULTI_CAR_FAMILIES]


@pytest.mark.parametrize("family,params", MULTI_CAR_FAMILIES, ids=FAMILY_IDS)
@pytest.mark.parametrize("action_type", ["continuous", "keys"])
def test_pettingzoo_api_and_seed_tests_pass(family, params, action_type):
    def make(**kwargs):
        return roadsim.parallel_env(family=family, family_params=params, action_type=action_type,
                                    **kwargs)

    parallel_api_test(make(), num_cycles=1000)
    parallel_seed_test(make)


@pytest.mark.parametrize("family,params", MULTI_CAR_FAMILIES, ids=FAMILY_IDS)
def test_pettingzoo_render_test_passes(family, params, capfd):
    render_test(lambda render_mode: parallel_to_aec(
        roadsim.parallel_env(family=family, family_params=params, render_mode=render_mode)))


# Two cars on one lane: car 0 as the one-car tests' car, which "we.......q" stops in its
# destination; car 1 standing still further on, bound for a destination it never reaches.
def two_cars(car1_x):
    car0 = "3 3.5 1 0 10 3.5 2 2 30 0.1 1 1 1 1 1 0.1\n"
    car1 = f"{car1_x} 3.5 1 0 19 3.5 0.5 2 30 0.1 1 1 1 1 1 0.1\n"
    return "cars 2\n30\n" + ROAD + car0 + car1 + "0\n"


@pytest.mark.parametrize("car1_x,ending", [
    # car 0 arrives and leaves the road; car 1, untouched, runs out of time
    (16, {"car_0": ("arrived", 10), "car_1": ("time_limit", 30)}),
    # car 0 runs into car 1 standing in its way: both crash, each naming the other
    (8, {"car_0": ("crashed", 5), "car_1": ("crashed", 5)}),
])
def test_each_car_ends_on_its_own_and_leaves_the_agents(write_scenario, car1_x, ending):
    env = roadsim.parallel_env(write_scenario(two_cars(car1_x)), action_type="keys")
    env.reset()
    keys = keys_to_actions("we.......q") + [roadsim.KEY_NONE] * 40
    seen = {}
    for step, key in enumerate(keys, 1):
        if not env.agents:
            break
        before = list(env.agents)
        _, rewards, terminated, truncated, infos = env.step(
            {agent: key if agent == "car_0" else roadsim.KEY_NONE for agent in env.agents})
        assert set(rewards) == set(before)
        for agent in before:
            if terminated[agent] or truncated[agent]:
                seen[agent] = (infos[agent]["outcome"], step)
                assert agent not in env.agents
                assert terminated[agent] == (infos[agent]["outcome"] != "time_limit")
            else:
                assert agent in env.agents
    assert seen == ending
    if ending["car_0"][0] == "crashed":
        assert infos["car_0"]["vehicles"] == ["car_1"] and infos["car_1"]["vehicles"] == ["car_0"]
    with pytest.raises(RuntimeError, match="reset"):
        env.step({})


def test_every_agent_in_play_must_act(write_scenario):
    env = roadsim.parallel_env(write_scenario(two_cars(16)))
    env.reset()
    with pytest.raises(ValueError, match="car_1"):
        env.step({"car_0": np.zeros(3)})


@pytest.mark.parametrize("threads", [1, 2])
def test_vector_rows_are_the_parallel_env_agents(threads):
    """World w of the vectorised form, seeded s + w, steps as a ParallelEnv reset with seed
    s + w, row for row, through an ending and the start of the next scenario."""
    family, params = "crossing", {"cars": 2}
    worlds, seed = 3, 11
    vector = roadsim.ParallelVectorEnv(family=family, family_params=params, num_worlds=worlds,
                                       threads=threads)
    singles = [roadsim.parallel_env(family=family, family_params=params) for _ in range(worlds)]
    observations, infos = vector.reset(seed=seed)
    expected = [env.reset(seed=seed + w)[0] for w, env in enumerate(singles)]
    rng = np.random.default_rng(0)
    restarted = np.zeros(worlds, dtype=bool)
    for _ in range(2000):
        for w in range(worlds):
            # Rows of a car that took part in the last step (or started) hold its observation.
            assert infos["active"][2 * w:2 * w + 2].tolist() == [a in expected[w] for a in
                                                                 singles[w].possible_agents]
            for i, agent in enumerate(singles[w].possible_agents):
                if agent in expected[w]:
                    assert np.array_equal(observations[2 * w + i], expected[w][agent])
        actions = rng.uniform(-0.2, 1.0, size=(worlds * 2, 3))
        observations, rewards, terminated, truncated, infos = vector.step(actions)
        for w, env in enumerate(singles):
            rows = slice(2 * w, 2 * w + 2)
            if not env.agents:
                # The vectorised world starts its next scenario in this step.
                restarted[w] = True
                expected[w], _ = env.reset(seed=int(vector.scenario_seeds[w]))
                assert rewards[rows].tolist() == [0.0, 0.0] and not terminated[rows].any()
                continue
            expected[w], *step = env.step({agent: actions[2 * w + env.possible_agents.index(agent)]
                                           for agent in env.agents})
            for i, agent in enumerate(env.possible_agents):
                assert rewards[2 * w + i] == step[0].get(agent, 0.0)
                assert terminated[2 * w + i] == step[1].get(agent, False)
                assert truncated[2 * w + i] == step[2].get(agent, False)
        if restarted.all():
            break
    assert restarted.all()
