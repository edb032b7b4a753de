"""roadsim.sb3: a roadsim.VectorEnv as a Stable-Baselines3 VecEnv::

    from stable_baselines3 import PPO
    from roadsim.sb3 import Sb3VecEnv
    envs = Sb3VecEnv(roadsim.VectorEnv(family="overtake", num_envs=8, observation_type="ego",
                                       reward="shaped"))
    PPO("MlpPolicy", envs, seed=1).learn(100_000)

It steps every environment in one call on roadsim's threads, and gives a learner exactly what
SB3's DummyVecEnv over roadsim.Env environments of the same seeds gives: the same observations,
rewards (float32, as DummyVecEnv keeps them), dones and the infos SB3 reads
("terminal_observation" and "TimeLimit.truncated" where an episode ended; "tick" and "outcome",
a name of roadsim.OUTCOMES). An environment whose episode ended starts its next one in the same
step, as SB3 expects: its observation is the new episode's, its info holds the last one's.
Stable-Baselines3 itself is imported only here.
"""

import numpy as np
from stable_baselines3.common.vec_env import VecEnv

from ._roadsim import OUTCOMES


def _row(observations, i):
    """A copy of environment i's observation, an array or (the "raw" observation) a dict."""
    if isinstance(observations, dict):
        return {key: value[i].copy() for key, value in observations.items()}
    return observations[i].copy()


def _copied(observations):
    if isinstance(observations, dict):
        return {key: value.copy() for key, value in observations.items()}
    return observations.copy()


class Sb3VecEnv(VecEnv):
    """A roadsim.VectorEnv driven through SB3's VecEnv API, of any observation and action type
    ("raw", a Dict, takes SB3's MultiInputPolicy). With copy=False the adapter copies what it
    hands on, since SB3 keeps the last observations while it steps again."""

    def __init__(self, vector_env):
        self.venv = vector_env
        super().__init__(vector_env.num_envs, vector_env.single_observation_space,
                         vector_env.single_action_space)
        self._actions = None
        # SB3 keeps a step's observations as the next one's inputs: an array the VectorEnv
        # writes again would change under it.
        self._own = _copied if not getattr(vector_env, "_copy", True) else (lambda arrays: arrays)

    def reset(self):
        """Resets every environment (with the seeds of seed(), if any); returns the observations."""
        seeds = self._seeds
        seed = None if all(s is None for s in seeds) else seeds
        observations, infos = self.venv.reset(seed=seed)
        self.reset_infos = self._info_list(infos)
        self._reset_seeds()
        self._reset_options()
        return self._own(observations)

    def step_async(self, actions):
        """Keeps the actions, one per environment, for step_wait()."""
        self._actions = actions

    def step_wait(self):
        """Steps every environment with the actions of step_async(): observations, rewards, dones,
        infos, as SB3 reads them (see the module's text)."""
        observations, rewards, terminated, truncated, infos = self.venv.step(self._actions)
        # New arrays, all taken before a restart can write into the VectorEnv's own.
        dones = terminated | truncated
        rewards = rewards.astype(np.float32)
        info_list = self._info_list(infos)
        if dones.any():
            # Copies: the restart below may write the next episode's start into these arrays.
            for i in np.flatnonzero(dones):
                info_list[i]["terminal_observation"] = _row(observations, i)
                info_list[i]["TimeLimit.truncated"] = bool(truncated[i] and not terminated[i])
            observations, starts = self.venv.reset(options={"reset_mask": dones})
            start_infos = self._info_list(starts)
            for i in np.flatnonzero(dones):
                self.reset_infos[i] = start_infos[i]
        return self._own(observations), rewards, dones, info_list

    def close(self):
        """Closes the roadsim.VectorEnv."""
        self.venv.close()

    def get_attr(self, attr_name, indices=None):
        """The attribute of the roadsim.VectorEnv, once for each environment of indices."""
        return [getattr(self.venv, attr_name) for _ in self._get_indices(indices)]

    def set_attr(self, attr_name, value, indices=None):
        """Raises AttributeError: the environments share the roadsim.VectorEnv's attributes; set it there."""
        raise AttributeError(f"a roadsim VectorEnv's environments share their attributes; "
                             f"set {attr_name!r} on the VectorEnv")

    def env_method(self, method_name, *method_args, indices=None, **method_kwargs):
        """Raises AttributeError: the environments have no methods of their own."""
        raise AttributeError(f"a roadsim VectorEnv's environments have no methods of their own "
                             f"({method_name!r})")

    def env_is_wrapped(self, wrapper_class, indices=None):
        """False for each environment: a roadsim.VectorEnv wraps none in Gymnasium wrappers."""
        return [False for _ in self._get_indices(indices)]

    def _info_list(self, infos):
        ticks, outcomes = infos["tick"], infos["outcome"]
        return [{"tick": int(ticks[i]), "outcome": OUTCOMES[outcomes[i]]}
                for i in range(self.num_envs)]


class Sb3CarsVecEnv(Sb3VecEnv):
    """A roadsim.ParallelVectorEnv driven through SB3's VecEnv API, one SB3 environment per row
    (world w's car i in row w * num_cars + i).

    A car's ending is its row's done, reported once, in the step it happens, with the infos SB3
    reads ("terminal_observation", "TimeLimit.truncated") and the car's "outcome" and "tick".
    Its world goes on until every car in it has ended; meanwhile the row waits: observation
    zeros, reward 0, done false, its actions unused (as SuperSuit pads dead agents). The world's
    next scenario then comes as the row's next observation. So SB3 gets every row every step
    with nothing to mask; the waiting steps join the row's next episode as steps in which
    nothing happens, and cost their share of the rollouts.
    """

    def __init__(self, parallel_vector_env):
        self.venv = parallel_vector_env
        VecEnv.__init__(self, parallel_vector_env.num_agents,
                        parallel_vector_env.single_observation_space,
                        parallel_vector_env.single_action_space)
        self._actions = None

    def reset(self):
        # SB3's seed(s) gives row i the seed s + i; the worlds take s + w from reset(seed=s).
        observations, infos = self.venv.reset(seed=self._seeds[0])
        self.reset_infos = self._info_list(infos)
        self._reset_seeds()
        self._reset_options()
        return observations.copy()

    def step_wait(self):
        observations, rewards, terminated, truncated, infos = self.venv.step(self._actions)
        # An ended car's flags are set in the step that ends it only (its rows are zero after).
        dones = terminated | truncated
        observations = observations.copy()
        info_list = self._info_list(infos)
        for i in np.flatnonzero(dones):
            info_list[i]["terminal_observation"] = observations[i].copy()
            info_list[i]["TimeLimit.truncated"] = bool(truncated[i] and not terminated[i])
            observations[i] = 0  # what the row shows while it waits for the world's restart
        return observations, rewards.astype(np.float32), dones, info_list
