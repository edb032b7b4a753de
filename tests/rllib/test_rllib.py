"""roadsim.rllib against RLlib itself: its env runners making roadsim's ids by name in both
vectorize modes, its multi-agent checks and training with either mapping of cars to policies,
and a checkpoint's policy driven on chosen seeds. Runs in the venv of scripts/test.sh's rllib
step (RLlib pins its own Gymnasium)."""

import gymnasium
import numpy as np
import pytest
import ray

import roadsim
import roadsim.rllib
from ray.rllib.algorithms.ppo import PPOConfig
from ray.rllib.env.single_agent_env_runner import SingleAgentEnvRunner
from ray.rllib.utils.pre_checks.env import check_multiagent_environments

CROSSING = {"family": "crossing"}


@pytest.fixture(scope="module")
def local_ray():
    ray.init(num_cpus=2, object_store_memory=100 * 1024 * 1024, include_dashboard=False,
             log_to_driver=False)
    yield
    ray.shutdown()


def sample(env_id, mode, steps=1500, env_config=None, seed=3):
    config = (PPOConfig().environment(env_id, env_config=env_config or {})
              .env_runners(num_envs_per_env_runner=4, gym_env_vectorize_mode=mode)
              .debugging(seed=seed))
    runner = SingleAgentEnvRunner(config=config)
    episodes = runner.sample(num_timesteps=steps)
    kind = type(runner.env.unwrapped)
    runner.stop()
    return kind, episodes


@pytest.mark.parametrize("env_id, env_config", [
    ("roadsim/OncomingFamily-v1", None),
    ("roadsim/CreepFamily-v1", {"family_params": {"density": 0.8}}),
    ("roadsim/Oncoming-v1", {"action_type": "continuous"}),
])
def test_both_vectorize_modes_give_the_same_episodes(env_id, env_config):
    # The same seed, the same module weights: any difference in seeding, autoreset or the
    # arguments passed on shows as a different episode.
    sync_kind, sync = sample(env_id, "sync", env_config=env_config)
    vector_kind, vector = sample(env_id, "vector_entry_point", env_config=env_config)
    assert sync_kind is gymnasium.vector.SyncVectorEnv
    assert vector_kind is roadsim.VectorEnv
    assert len(sync) == len(vector) > 4
    assert any(e.is_done for e in sync), "no episode ended: autoreset went unchecked"
    for a, b in zip(sync, vector):
        assert len(a) == len(b) and a.is_done == b.is_done
        np.testing.assert_array_equal(a.get_observations(), b.get_observations())
        np.testing.assert_array_equal(a.get_actions(), b.get_actions())
        np.testing.assert_array_equal(a.get_rewards(), b.get_rewards())


def test_env_config_reaches_the_environments():
    _, episodes = sample("roadsim/CreepFamily-v1", "vector_entry_point", steps=64,
                         env_config={"family_params": {"distance": 30}, "threads": 1})
    direct = roadsim.Env(family="creep", family_params={"distance": 30},
                         observation_type="ego", reward="shaped")
    first, _ = direct.reset(seed=3)
    np.testing.assert_array_equal(episodes[0].get_observations(0), first)


def test_an_unknown_argument_fails_where_the_env_is_made():
    with pytest.raises(TypeError):
        sample("roadsim/CreepFamily-v1", "vector_entry_point", env_config={"densty": 1})


def test_cars_pass_rllibs_multi_agent_checks():
    env = roadsim.rllib.CarsEnv(CROSSING)
    check_multiagent_environments(env)
    assert env.possible_agents == ["car_0", "car_1"]


def test_cars_standing_still_end_the_episode_by_the_time_limit():
    env = roadsim.rllib.CarsEnv({"family": "crossing", "action_type": "keys"})
    env.reset(seed=5)
    terminated = truncated = {"__all__": False}
    steps = 0
    while not (terminated["__all__"] or truncated["__all__"]):
        # Key 0 is no key: the cars stand where they start.
        _, _, terminated, truncated, _ = env.step({a: 0 for a in env.agents})
        steps += 1
    assert truncated["__all__"] and not terminated["__all__"]
    assert all(truncated[a] for a in env.possible_agents)
    assert env.agents == []


@pytest.mark.parametrize("mapping, modules", [
    (lambda: roadsim.rllib.shared_policy(), {"car"}),
    (lambda: roadsim.rllib.policy_per_car(CROSSING), {"car_0", "car_1"}),
])
def test_cars_train_with_one_policy_or_one_per_car(local_ray, mapping, modules):
    config = (PPOConfig().environment(roadsim.rllib.CARS, env_config=CROSSING)
              .multi_agent(**mapping())
              .env_runners(num_env_runners=0)
              .training(train_batch_size_per_learner=256, minibatch_size=64, num_epochs=1)
              .debugging(seed=1))
    algo = config.build_algo()
    try:
        result = algo.train()
        trained = {m for m in result["learners"] if m in modules}
        assert trained == modules
        assert all(algo.get_module(m) is not None for m in modules)
    finally:
        algo.stop()


@pytest.fixture(scope="module")
def checkpoint(local_ray, tmp_path_factory):
    config = (PPOConfig().environment("roadsim/CreepFamily-v1")
              .env_runners(num_env_runners=0, num_envs_per_env_runner=2,
                           gym_env_vectorize_mode="vector_entry_point")
              .training(train_batch_size_per_learner=128, minibatch_size=64, num_epochs=1)
              .debugging(seed=1))
    algo = config.build_algo()
    algo.train()
    path = str(tmp_path_factory.mktemp("ppo") / "checkpoint")
    algo.save(path)
    algo.stop()
    return path


def test_evaluate_drives_each_seed_once_and_in_order(checkpoint):
    seeds = [10 ** 9 + i for i in range(6)]
    forward = roadsim.rllib.evaluate(checkpoint, "roadsim/CreepFamily-v1", seeds)
    backward = roadsim.rllib.evaluate(checkpoint, "roadsim/CreepFamily-v1", seeds[::-1])
    assert forward["seeds"] == seeds
    assert all(o in roadsim.OUTCOMES and o != "running" for o in forward["outcomes"])
    assert forward["outcomes"] == backward["outcomes"][::-1]
    assert forward["returns"] == backward["returns"][::-1]
    assert all(t > 0 for t in forward["ticks"])


def test_evaluate_refuses_an_id_without_a_family(checkpoint):
    with pytest.raises(ValueError, match="family"):
        roadsim.rllib.evaluate(checkpoint, "roadsim/Oncoming-v1", [1, 2])
