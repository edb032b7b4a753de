"""roadsim.rllib: roadsim's environments for Ray RLlib (the new API stack).

    import roadsim.rllib
    from ray.rllib.algorithms.ppo import PPOConfig
    config = (PPOConfig()
              .environment("roadsim/CreepFamily-v1", env_config={"family_params": {"density": 0.4}})
              .env_runners(num_env_runners=2, num_envs_per_env_runner=16,
                           gym_env_vectorize_mode="vector_entry_point"))
    algo = config.build_algo()

Importing it registers every Gymnasium id of roadsim ("roadsim/CreepFamily-v1", ...) with Ray
Tune's registry under the same name, and the several-car worlds as "roadsim/Cars": the driver
sends the registry to the cluster, so an env runner on any node makes the environment by name
without importing roadsim first. env_config holds roadsim.Env's keyword arguments, added to the
id's own ("family_params", "action_type", ...).

With gym_env_vectorize_mode="vector_entry_point" an env runner steps its num_envs_per_env_runner
environments as one roadsim.VectorEnv, on roadsim's threads without the GIL (env_config
"threads" says how many; by default one per core the runner may use); with RLlib's default
"sync" each is a Python roadsim.Env in Gymnasium's SyncVectorEnv. Both autoreset as RLlib
expects (Gymnasium's "next step"), and both give RLlib the same episodes for the same seeds.

"roadsim/Cars" is roadsim.parallel_env(**env_config) (a family with several cars, such as
{"family": "crossing"}) as an RLlib MultiAgentEnv, one agent per car, "car_0", "car_1", ...;
shared_policy() and policy_per_car() are the two usual ways to map them to policies. Needs
pettingzoo. evaluate() drives a checkpoint's policy on chosen scenario seeds, without Ray.
Ray itself is imported only here.
"""

import os

import gymnasium
import numpy as np
from ray.rllib.env.multi_agent_env import MultiAgentEnv
from ray.tune.registry import register_env

from . import parallel_env
from ._roadsim import OUTCOMES
from .env import Env
from .vector_env import make_vector

CARS = "roadsim/Cars"


class EnvCreator:
    """Ray Tune's env creator for one of roadsim's Gymnasium ids. It holds the id only: the
    id's own arguments (a bundled scenario's path, say) are read on the node that makes it."""

    def __init__(self, env_id):
        self.env_id = env_id

    def __call__(self, config):
        kwargs = dict(gymnasium.registry[self.env_id].kwargs, **config)
        num_envs = kwargs.pop("num_envs", None)
        threads = kwargs.pop("threads", None)
        if num_envs is None:
            return Env(**kwargs)
        return make_vector(num_envs, threads=threads, **kwargs)


class CarsEnv(MultiAgentEnv):
    """roadsim.parallel_env(**config) as an RLlib MultiAgentEnv: agent "car_i" drives car i.

    Observations, actions, rewards and infos are the ParallelEnv's. A car that ended (arrived,
    crashed or out of time) gets its last observation with its terminated or truncated flag and
    then leaves the episode; "__all__" is set once every car has ended, under truncateds when
    the last cars ran out of time, else under terminateds.
    """

    def __init__(self, config=None):
        super().__init__()
        self.world = parallel_env(**dict(config or {}))
        self.possible_agents = list(self.world.possible_agents)
        self.agents = []
        self.observation_spaces = {a: self.world.observation_space(a) for a in self.possible_agents}
        self.action_spaces = {a: self.world.action_space(a) for a in self.possible_agents}

    def reset(self, *, seed=None, options=None):
        observations, infos = self.world.reset(seed=seed, options=options)
        self.agents = list(self.world.agents)
        return observations, infos

    def step(self, action_dict):
        observations, rewards, terminated, truncated, infos = self.world.step(action_dict)
        self.agents = list(self.world.agents)
        over = not self.agents
        timed_out = over and any(truncated.values())
        terminated["__all__"] = over and not timed_out
        truncated["__all__"] = timed_out
        return observations, rewards, terminated, truncated, infos

    def close(self):
        self.world.close()


def _to_shared(agent_id, episode=None, **kwargs):
    return "car"


def _to_own(agent_id, episode=None, **kwargs):
    return agent_id


def shared_policy():
    """Keyword arguments of AlgorithmConfig.multi_agent(): every car driven by one policy, "car",
    trained on all cars' experience."""
    return {"policies": {"car"}, "policy_mapping_fn": _to_shared}


def policy_per_car(env_config):
    """Keyword arguments of AlgorithmConfig.multi_agent(): a policy of its own for each car of
    the world env_config makes, named as its agent ("car_0", ...)."""
    world = parallel_env(**dict(env_config))
    agents = set(world.possible_agents)
    world.close()
    return {"policies": agents, "policy_mapping_fn": _to_own}


def register():
    """Registers roadsim's ids and "roadsim/Cars" with Ray Tune's registry (done on import)."""
    for env_id in gymnasium.registry:
        if env_id.startswith("roadsim/"):
            register_env(env_id, EnvCreator(env_id))
    register_env(CARS, CarsEnv)


def module_path(checkpoint, module_id="default_policy"):
    """Where an Algorithm checkpoint (algo.save()) keeps the RLModule `module_id`."""
    return os.path.join(os.fspath(checkpoint), "learner_group", "learner", "rl_module", module_id)


def evaluate(checkpoint, env_id, seeds, env_config=None, module_id="default_policy"):
    """Drives the checkpoint's policy (deterministic: its most likely action) once on each of
    `seeds`, the scenario seeds of a family id such as "roadsim/CreepFamily-v1", all stepped
    together in one roadsim.VectorEnv. Returns {"seeds", "outcomes" (names of roadsim.OUTCOMES),
    "returns", "ticks"}, one entry a seed, in the order given. Needs no running Ray."""
    import torch
    from ray.rllib.core.columns import Columns
    from ray.rllib.core.rl_module.rl_module import RLModule

    module = RLModule.from_checkpoint(module_path(checkpoint, module_id))
    seeds = [int(s) for s in seeds]
    kwargs = dict(gymnasium.registry[env_id].kwargs, **dict(env_config or {}))
    if "family" not in kwargs:
        raise ValueError(f"{env_id} is not a family's id: evaluate() runs a family's scenarios")
    envs = make_vector(len(seeds), **kwargs)
    observations, _ = envs.reset(seed=seeds)
    live = np.ones(len(seeds), dtype=bool)
    returns = np.zeros(len(seeds))
    outcomes = [None] * len(seeds)
    ticks = np.zeros(len(seeds), dtype=np.int64)
    # One thread for the small network: PyTorch's thread pool spins, and on cores that the
    # environments' threads or other work hold it made a drive many times slower.
    torch_threads = torch.get_num_threads()
    torch.set_num_threads(1)
    try:
        while live.any():
            with torch.no_grad():
                out = module.forward_inference({Columns.OBS: torch.as_tensor(observations)})
            actions = _greedy(module, out, envs.single_action_space)
            observations, rewards, terminated, truncated, infos = envs.step(actions)
            returns[live] += rewards[live]
            for i in np.flatnonzero(live & (terminated | truncated)):
                outcomes[i] = OUTCOMES[infos["outcome"][i]]
                ticks[i] = infos["tick"][i]
                live[i] = False
    finally:
        torch.set_num_threads(torch_threads)
        envs.close()
    return {"seeds": seeds, "outcomes": outcomes, "returns": returns.tolist(),
            "ticks": ticks.tolist()}


def _greedy(module, out, action_space):
    from ray.rllib.core.columns import Columns

    if Columns.ACTIONS in out:
        actions = out[Columns.ACTIONS].numpy()
    else:
        dist = module.get_inference_action_dist_cls().from_logits(out[Columns.ACTION_DIST_INPUTS])
        actions = dist.to_deterministic().sample().numpy()
    if isinstance(action_space, gymnasium.spaces.Box):
        actions = np.clip(actions, action_space.low, action_space.high)
    return actions


register()
