"""roadsim.VectorEnv: many scenarios stepped together, as a Gymnasium vector environment."""

import os
import threading

import numpy as np
import gymnasium
from gymnasium.vector import AutoresetMode
from gymnasium.utils import seeding
from gymnasium.vector.utils import batch_space

from . import spaces
from ._roadsim import VectorEnv as _CoreVectorEnv
from ._roadsim import EGO_RAYS, EGO_VEHICLES
from .env import check_seed, check_source, core_reward, draw_seed, observation_space


class VectorEnv(gymnasium.vector.VectorEnv):
    """Many environments stepped in one call, on `threads` threads without the GIL.

    Args:
        scenarios: a list of input.txt paths or directories (the same one may repeat); one
            environment each, as roadsim.Env would run it.
        action_type: "keys" or "continuous", as for roadsim.Env.
        threads: how many threads step the environments.
        reward: "sparse" (or None) or "shaped", as for roadsim.Env, or a callable
            reward(observations, infos) -> float array (num_envs,).
        observation_type, gamma, ego_vehicles, ego_rays: as for roadsim.Env.
        copy: True hands out new arrays on every call; False hands out the same arrays every
            time, overwritten by the next call (faster; copy what you keep).
        family, family_params, num_envs: instead of scenarios, num_envs environments that draw
            their scenarios from a family, each as roadsim.Env(family=..., family_params=...)
            would: environment i has an np_random of its own, seeded by reset's seed i, and
            every new episode (reset, or the start after an ending) takes a new scenario.

    step(actions) takes an int array (num_envs,) ("keys") or a float array (num_envs, 3)
    ("continuous") and returns (observations, rewards, terminated, truncated, infos): each
    observation array with a first axis of num_envs, rewards float64 (num_envs,), the flags
    bool (num_envs,), and infos {"tick": int64, "outcome": int8, an index into
    roadsim.OUTCOMES} with their masks "_tick" and "_outcome" (all true), as Gymnasium's vector
    environments give infos. A crash's reason and the vehicles touched are not reported here;
    roadsim.Env reports them.

    Autoreset is Gymnasium's "next step" (metadata["autoreset_mode"]): an environment whose
    episode ended in the last step starts its next episode in this step instead of using its
    action (its observation is the new start, reward 0, both flags false, tick 0).
    """

    metadata = {"autoreset_mode": AutoresetMode.NEXT_STEP, "render_modes": []}

    def __init__(self, scenarios=None, action_type="keys", threads=2, reward=None, copy=True, *,
                 family=None, family_params=None, num_envs=None, observation_type="raw",
                 gamma=0.99, ego_vehicles=EGO_VEHICLES, ego_rays=EGO_RAYS):
        check_source(scenarios, family)
        self.single_action_space = spaces.action_space(action_type)
        self.family = family
        callable_reward, reward_type = core_reward(reward)
        choice = dict(observation_type=observation_type, reward_type=reward_type,
                      ego_vehicles=ego_vehicles, ego_rays=ego_rays, gamma=gamma)
        if family is None:
            self._core = _CoreVectorEnv([os.fspath(s) for s in scenarios], action_type, threads,
                                        **choice)
        else:
            if num_envs is None:
                raise TypeError("a family's VectorEnv needs num_envs=")
            self._core = _CoreVectorEnv(family, dict(family_params or {}), num_envs, action_type,
                                        threads, **choice)
        self.single_observation_space = observation_space(observation_type, ego_vehicles, ego_rays)
        self.observation_type = observation_type
        self.reward_type = reward_type if callable_reward is None else "callable"
        self.gamma = gamma
        # A family's environments: each one's np_random, and whether its episode ended in the
        # last step (the next step starts a new one, on a seed drawn from it).
        self._env_randoms = [None] * self._core.num_envs
        self._ended = np.zeros(self._core.num_envs, dtype=bool)
        self.scenario_seeds = np.zeros(self._core.num_envs, dtype=np.uint64)
        self.num_envs = self._core.num_envs
        self.action_type = action_type
        self.observation_space = batch_space(self.single_observation_space, self.num_envs)
        self.action_space = batch_space(self.single_action_space, self.num_envs)
        self._reward = callable_reward
        self._copy = copy
        self._masks = self._new_masks()
        # Calls from several threads take turns: the core's arrays are rewritten by every call,
        # so each call copies them before the next one starts.
        self._lock = threading.Lock()

    def reset(self, *, seed=None, options=None):
        """Starts every environment again; gives (observations, infos) of tick 0.

        seed: None, an int, or a list of num_envs ints or None, as gymnasium.vector.SyncVectorEnv
        takes them. The int, or the list's first, seeds self.np_random; the engine draws
        nothing, so every start is the scenario as read whatever the seed. options is accepted
        and unused.

        With a family, environment i starts as roadsim.Env(family=...).reset(seed=seed + i)
        (or seed[i]) would: on that seed's scenario, its np_random seeded with it; without a
        seed, on one drawn from its np_random. self.scenario_seeds holds each environment's
        current scenario seed.

        options={"reset_mask": mask}, a bool array (num_envs,), restarts only the environments
        it marks (as Gymnasium's vector environments take it); the others keep their episodes
        and their observations. A marked environment of a family starts on the seed given for
        it, else on one drawn from its np_random, as after an ending.
        """
        mask = None if options is None else options.get("reset_mask")
        if mask is not None:
            mask = np.asarray(mask, dtype=bool)
            if mask.shape != (self.num_envs,):
                raise ValueError(f"reset_mask is a bool array of shape ({self.num_envs},)")
        seeds = [None] * self.num_envs
        if seed is not None and not isinstance(seed, (int, np.integer)):
            seeds = list(seed)
            if len(seeds) != self.num_envs:
                raise ValueError(f"reset(seed=...) takes {self.num_envs} seeds, not {len(seeds)}")
            seed = seeds[0]
        elif seed is not None:
            seeds = [seed + i for i in range(self.num_envs)]
        if self.family is not None:
            for env_seed in seeds:
                if env_seed is not None:
                    check_seed(env_seed)
        with self._lock:
            if mask is None:
                super().reset(seed=seed)
            chosen = None
            if self.family is not None:
                for i, env_seed in enumerate(seeds):
                    if mask is not None and not mask[i]:
                        continue
                    if env_seed is not None:
                        self._env_randoms[i] = seeding.np_random(int(env_seed))[0]
                        self.scenario_seeds[i] = env_seed
                    else:
                        self.scenario_seeds[i] = draw_seed(self._random(i))
                chosen = self.scenario_seeds
            self._ended[mask if mask is not None else slice(None)] = False
            observations, infos = self._core.reset(chosen, mask)
            return self._out(observations), self._infos(infos)

    def step(self, actions):
        """One tick of every environment (or the start of its next episode); see the class."""
        with self._lock:
            chosen = None
            if self.family is not None:
                for i in np.flatnonzero(self._ended):
                    self.scenario_seeds[i] = draw_seed(self._random(i))
                chosen = self.scenario_seeds
            observations, rewards, terminated, truncated, infos = self._core.step(actions, chosen)
            self._ended = terminated | truncated
            infos = self._infos(infos)
            if self._copy:
                observations = self._out(observations)
                rewards, terminated, truncated = rewards.copy(), terminated.copy(), truncated.copy()
        if self._reward is not None:
            rewards = np.asarray(self._reward(observations, infos), dtype=np.float64)
        return observations, rewards, terminated, truncated, infos

    def _random(self, i):
        """Environment i's np_random, made from fresh entropy before any seed came."""
        if self._env_randoms[i] is None:
            self._env_randoms[i] = seeding.np_random()[0]
        return self._env_randoms[i]

    def _out(self, arrays):
        if not self._copy:
            return arrays
        if isinstance(arrays, dict):
            return {key: value.copy() for key, value in arrays.items()}
        return arrays.copy()

    def _infos(self, infos):
        masks = self._new_masks() if self._copy else self._masks
        return dict(self._out(infos), **masks)

    def _new_masks(self):
        return {"_tick": np.ones(self.num_envs, dtype=bool),
                "_outcome": np.ones(self.num_envs, dtype=bool)}


def make_vector(num_envs, scenario=None, **kwargs):
    """num_envs environments of one scenario, or of one family (family=...);
    gymnasium.make_vec's entry point for roadsim's registered ids."""
    if scenario is None:
        return VectorEnv(num_envs=num_envs, **kwargs)
    return VectorEnv([scenario] * num_envs, **kwargs)
