"""roadsim.VectorEnv: many scenarios stepped together, as a Gymnasium vector environment."""

import os
import threading

import numpy as np
import gymnasium
from gymnasium.vector import AutoresetMode
from gymnasium.vector.utils import batch_space

from . import spaces
from ._roadsim import VectorEnv as _CoreVectorEnv


class VectorEnv(gymnasium.vector.VectorEnv):
    """Many environments stepped in one call, on `threads` threads without the GIL.

    Args:
        scenarios: a list of input.txt paths or directories (the same one may repeat); one
            environment each, as roadsim.Env would run it.
        action_type: "keys" or "continuous", as for roadsim.Env.
        threads: how many threads step the environments.
        reward: None for roadsim.Env's default reward, or a callable
            reward(observations, infos) -> float array (num_envs,).
        copy: True hands out new arrays on every call; False hands out the same arrays every
            time, overwritten by the next call (faster; copy what you keep).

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

    def __init__(self, scenarios, action_type="keys", threads=2, reward=None, copy=True):
        self.single_action_space = spaces.action_space(action_type)
        self.single_observation_space = spaces.observation_space()
        self._core = _CoreVectorEnv([os.fspath(s) for s in scenarios], action_type, threads)
        self.num_envs = self._core.num_envs
        self.action_type = action_type
        self.observation_space = batch_space(self.single_observation_space, self.num_envs)
        self.action_space = batch_space(self.single_action_space, self.num_envs)
        self._reward = reward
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
        """
        if seed is not None and not isinstance(seed, (int, np.integer)):
            seeds = list(seed)
            if len(seeds) != self.num_envs:
                raise ValueError(f"reset(seed=...) takes {self.num_envs} seeds, not {len(seeds)}")
            seed = seeds[0]
        with self._lock:
            super().reset(seed=seed)
            observations, infos = self._core.reset()
            return self._out(observations), self._infos(infos)

    def step(self, actions):
        """One tick of every environment (or the start of its next episode); see the class."""
        with self._lock:
            observations, rewards, terminated, truncated, infos = self._core.step(actions)
            infos = self._infos(infos)
            if self._copy:
                observations = self._out(observations)
                rewards, terminated, truncated = rewards.copy(), terminated.copy(), truncated.copy()
        if self._reward is not None:
            rewards = np.asarray(self._reward(observations, infos), dtype=np.float64)
        return observations, rewards, terminated, truncated, infos

    def _out(self, arrays):
        return {key: value.copy() for key, value in arrays.items()} if self._copy else arrays

    def _infos(self, infos):
        masks = self._new_masks() if self._copy else self._masks
        return dict(self._out(infos), **masks)

    def _new_masks(self):
        return {"_tick": np.ones(self.num_envs, dtype=bool),
                "_outcome": np.ones(self.num_envs, dtype=bool)}


def make_vector(num_envs, scenario, **kwargs):
    """num_envs environments of one scenario; gymnasium.make_vec's entry point for roadsim's
    registered ids."""
    return VectorEnv([scenario] * num_envs, **kwargs)
