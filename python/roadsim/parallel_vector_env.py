"""roadsim.ParallelVectorEnv: many worlds of several cars stepped together, one row per car."""

import os
import threading

import numpy as np
from gymnasium.utils import seeding

from . import spaces
from ._roadsim import EGO_RAYS, EGO_VEHICLES
from ._roadsim import ParallelEnv as _CoreParallelEnv
from .env import check_seed, check_source, draw_seed
from .vector_env import thread_count


def core(scenario, family, family_params, worlds, action_type, threads, reward, gamma,
         ego_vehicles, ego_rays, render_mode=None, screen_size=None):
    """The C++ worlds of roadsim.ParallelEnv and roadsim.ParallelVectorEnv."""
    check_source(scenario, family)
    if render_mode not in (None, "ansi", "rgb_array", "human"):
        raise ValueError("render_mode must be None, 'ansi', 'rgb_array' or 'human', "
                         f"not {render_mode!r}")
    return _CoreParallelEnv("" if scenario is None else os.fspath(scenario), family or "",
                           dict(family_params or {}), worlds, action_type, threads, reward,
                           ego_vehicles, ego_rays, gamma, render_mode or "", screen_size)


class ParallelVectorEnv:
    """num_worlds worlds of several cars stepped in one call on `threads` threads without the
    GIL, flattened as SuperSuit's pettingzoo_env_to_vec_env_v1 and concat_vec_envs_v1 flatten
    a ParallelEnv: one row per car of every world (world w's car i in row w * num_cars + i),
    num_agents = num_worlds * num_cars rows in all.

    The arguments are roadsim.parallel_env's (no rendering): scenario= runs that scenario in
    every world, family= draws each world's scenarios from the family. reset(seed=s) starts
    world w on the family's scenario of seed s + w (without a seed, on one drawn from the
    world's own generator); it returns (observations, infos).

    step(actions): actions one row per car (keys: an int array (num_agents,); continuous:
    (num_agents, 3)); returns (observations float32 (num_agents, F), rewards float64,
    terminated, truncated, infos), each row what roadsim.ParallelEnv gives that car's agent. A
    car that ended in an earlier step is out until its world starts again: its rows are zero
    (observation, reward, flags) and its action is not used; infos["active"] marks the rows
    holding a car of this call (it took part in the step, or its world started). A world whose every car has ended starts its next scenario
    in the next step instead of moving (Gymnasium's "next step" autoreset): its rows are the new
    start, reward 0, flags false. infos["outcome"] holds each row's outcome (an index into
    roadsim.OUTCOMES) and infos["tick"] its world's tick. scenario_seeds holds each world's
    current scenario seed.

    The arrays handed out are the same every call, overwritten by the next one (copy what you
    keep). Calls from several threads take turns.
    """

    def __init__(self, scenario=None, num_worlds=1, action_type="continuous", reward="shaped",
                 threads=None, *, family=None, family_params=None, gamma=0.99,
                 ego_vehicles=EGO_VEHICLES, ego_rays=EGO_RAYS):
        self._core = core(scenario, family, family_params, num_worlds, action_type,
                          thread_count(threads), reward, gamma, ego_vehicles, ego_rays)
        self.family = family
        self.num_worlds = num_worlds
        self.num_cars = self._core.num_cars
        self.num_agents = num_worlds * self.num_cars
        self.action_type = action_type
        self.render_mode = None  # as a Gymnasium VectorEnv says it does not render
        self.single_observation_space = spaces.ego_observation_space(ego_vehicles, ego_rays)
        self.single_action_space = spaces.action_space(action_type)
        self.scenario_seeds = np.zeros(num_worlds, dtype=np.uint64)
        self._randoms = [None] * num_worlds
        self._infos = {"active": self._core.active, "outcome": self._core.outcomes,
                       "tick": self._core.ticks}
        # The worlds are stepped without the GIL: a second caller meanwhile would share them.
        self._lock = threading.Lock()

    def reset(self, seed=None, options=None):
        with self._lock:
            return self._reset(seed)

    def step(self, actions):
        with self._lock:
            return self._step(actions)

    def _reset(self, seed):
        seeds = None
        if self.family is not None:
            if seed is not None:
                # Every world's seed checked before any world's is taken: a refusal changes nothing.
                check_seed(seed)
                check_seed(seed + self.num_worlds - 1)
            for w in range(self.num_worlds):
                if seed is not None:
                    self._randoms[w] = seeding.np_random(check_seed(seed + w))[0]
                    self.scenario_seeds[w] = seed + w
                else:
                    self.scenario_seeds[w] = draw_seed(self._random(w))
            seeds = self.scenario_seeds
        observations = self._core.reset(seeds)
        return observations, self._infos

    def _step(self, actions):
        seeds = None
        if self.family is not None:
            # The worlds that start again in this step, on scenarios drawn from their generators;
            # drawn into a copy, and the generators put back, should the core refuse the actions.
            starting = np.flatnonzero(self._core.over)
            drawn = {w: self._random(w).bit_generator.state for w in starting}
            seeds = self.scenario_seeds.copy()
            for w in starting:
                seeds[w] = draw_seed(self._random(w))
            try:
                result = self._core.step(actions, seeds)
            except BaseException:
                for w, state in drawn.items():
                    self._randoms[w].bit_generator.state = state
                raise
            self.scenario_seeds[:] = seeds
            return result + (self._infos,)
        return self._core.step(actions, seeds) + (self._infos,)

    def _random(self, w):
        if self._randoms[w] is None:
            self._randoms[w] = seeding.np_random()[0]
        return self._randoms[w]

    def close(self):
        with self._lock:
            self._core.close()
