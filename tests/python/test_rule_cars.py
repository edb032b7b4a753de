"""examples/python/rule_cars.py: the rule driver for several cars drives every car, from each
car's own observation, in the vector rows and the PettingZoo agents alike."""

import sys

import numpy as np
import pytest

import roadsim
from conftest import SOURCE_DIR

sys.path.insert(0, str(SOURCE_DIR / "examples" / "python"))
from rule_cars import CarsRuleDriver, run, seed_range  # noqa: E402


@pytest.mark.parametrize("cars", [2, 3, 4])
def test_every_car_of_a_crossing_arrives_without_a_crash(cars):
    # The streams meet at the crossing in most of these scenarios: the south cars give way.
    counts = run("crossing", {"cars": cars}, range(7000, 7030))
    assert len(counts) == cars
    assert all(c == {"arrived": 30, "crashed": 0, "time_limit": 0} for c in counts), counts


def test_the_agents_of_a_parallel_env_driven_one_by_one_end_as_the_rows_do():
    driver = CarsRuleDriver()
    seeds = range(7100, 7110)
    rows = run("crossing", {"cars": 4}, seeds)
    counts = [{"arrived": 0, "crashed": 0, "time_limit": 0} for _ in range(4)]
    env = roadsim.parallel_env(family="crossing", family_params={"cars": 4})
    for seed in seeds:
        observations, _ = env.reset(seed=seed)
        while env.agents:
            actions = {a: driver.act(observations[a][None])[0] for a in env.agents}
            observations, _, terminated, truncated, infos = env.step(actions)
            for agent, info in infos.items():
                if terminated[agent] or truncated[agent]:
                    counts[int(agent.split("_")[1])][info["outcome"]] += 1
    env.close()
    assert counts == rows


def test_a_waiting_row_gets_no_pedal_and_an_action_is_in_the_space():
    envs = roadsim.ParallelVectorEnv(family="crossing", num_worlds=3, threads=1)
    observations, _ = envs.reset(seed=11)
    observations = observations.copy()
    observations[1] = 0
    actions = CarsRuleDriver().act(observations)
    assert actions.shape == (envs.num_agents, 3)
    assert np.array_equal(actions[1], np.zeros(3))
    assert all(envs.single_action_space.contains(a) for a in actions)
    envs.close()


@pytest.mark.parametrize("text", ["5", "a:3", "3:0", "-1:4"])
def test_a_bad_seed_range_is_refused(text):
    import argparse
    with pytest.raises(argparse.ArgumentTypeError):
        seed_range(text)


def test_an_unknown_setting_is_refused():
    with pytest.raises(TypeError, match="brave"):
        CarsRuleDriver(brave=1)
