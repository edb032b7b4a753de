"""roadsim.VectorEnv: many scenarios stepped together, as a Gymnasium vector environment."""

import numbers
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
from .env import check_seed, check_source, core_reward, draw_seeds, observation_space

# A family's scenario seeds drawn at a time for an environment, from its np_random: the threads
# take them as episodes start, and Python is called again only once they are used up.
SEEDS_AHEAD = 32


class VectorEnv(gymnasium.vector.VectorEnv):
    """Many environments stepped in one call, on `threads` threads without the GIL.

    Args:
        scenarios: a list of input.txt paths or directories (the same one may repeat); one
            environment each, as roadsim.Env would run it.
        action_type: "keys" or "continuous", as for roadsim.Env.
        threads: how many threads step the environments, at least 1; by default one per core
            this process may run on (os.sched_getaffinity). A batch too small to share out runs
            on the calling thread alone, so that more threads never make a step slower.
        reward: "sparse" (or None), "shaped" or "progress", as for roadsim.Env, or a callable
            reward(observations, infos) -> float array, one per row (ValueError otherwise).
        observation_type, gamma, ego_vehicles, ego_rays: as for roadsim.Env.
        copy: True hands out new arrays on every call; False hands out the same arrays every
            time, overwritten by the next call (faster; copy what you keep).
        family, family_params, num_envs: instead of scenarios (beside them, num_envs may only
            repeat their count), num_envs environments that draw their scenarios from a
            family, each as roadsim.Env(family=..., family_params=...) would: environment i
            has an np_random of its own, seeded by reset's seed i, and every new episode
            (reset, or the start after an ending) takes a new scenario.

    step(actions) takes an int array (num_envs,) ("keys") or a float array (num_envs, 3)
    ("continuous") and returns (observations, rewards, terminated, truncated, infos): each
    observation array with a first axis of num_envs, rewards float64 (num_envs,), the flags
    bool (num_envs,), and infos {"tick": int64, "outcome": int8, an index into
    roadsim.OUTCOMES} with their masks "_tick" and "_outcome" (all true), as Gymnasium's vector
    environments give infos; in a step where some environment crashed, also "reason" and
    "vehicles" with their masks "_reason" and "_vehicles", true for the environments that
    crashed: object arrays holding roadsim.Env's info["reason"] and info["vehicles"] lists for
    those and None for the others, as gymnasium.vector.SyncVectorEnv over roadsim.Env gives them.
    lanes(i), car_parameters(i) and time_limit(i) give environment i's current scenario's
    figures, as roadsim.Env's properties of the same names.

    Asynchronous stepping, as EnvPool offers it: with batch_size=M (1 .. num_envs, by default
    num_envs), async_reset() queues every environment's reset, send(actions, env_ids) queues one
    step of the environments env_ids, and recv() waits for the first M of them to finish and
    gives their results as step() does, one row each in the order they finished, with
    infos["env_id"] naming each row's environment. The environments step on threads of their
    own meanwhile (threads - 1 of them, at least one), so that the caller's policy computes the
    next actions of one batch while the others step; a recv() that finds its batch unfinished
    steps the environments still queued itself. With copy=False, recv() hands out the rows the
    threads wrote the batch into: they stay as they are until the recv() after the next one.
    Each environment goes through the same sequence as with step(): the same actions give the
    same observations, rewards and endings whatever the order of finishing.
    step() and reset() keep their synchronous meaning and are refused while environments are
    sent and not received.

    Autoreset is Gymnasium's "next step" (metadata["autoreset_mode"]): an environment whose
    episode ended in the last step starts its next episode in this step instead of using its
    action (its observation is the new start, reward 0, both flags false, tick 0).
    """

    metadata = {"autoreset_mode": AutoresetMode.NEXT_STEP, "render_modes": []}

    def __init__(self, scenarios=None, action_type="keys", threads=None, reward=None, copy=True, *,
                 family=None, family_params=None, num_envs=None, batch_size=None,
                 observation_type="raw", gamma=0.99, ego_vehicles=EGO_VEHICLES, ego_rays=EGO_RAYS):
        check_source(scenarios, family)
        threads = thread_count(threads)
        self.single_action_space = spaces.action_space(action_type)
        self.family = family
        callable_reward, reward_type = core_reward(reward)
        choice = dict(observation_type=observation_type, reward_type=reward_type,
                      ego_vehicles=ego_vehicles, ego_rays=ego_rays, gamma=gamma,
                      batch_size=batch_size)
        if family is None:
            self._core = _CoreVectorEnv(scenario_paths(scenarios, num_envs), action_type, threads,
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
        # A family's environments: each one's np_random, from which its scenario seeds are drawn.
        self._env_randoms = [None] * self._core.num_envs
        if family is not None:
            self._core.draw_seeds_with(seed_drawer(self._env_randoms), SEEDS_AHEAD)
        self.num_envs = self._core.num_envs
        self.action_type = action_type
        self.observation_space = batch_space(self.single_observation_space, self.num_envs)
        self.action_space = batch_space(self.single_action_space, self.num_envs)
        self._reward = callable_reward
        self._copy = copy
        self._masks = self._new_masks()
        self.batch_size = self.num_envs if batch_size is None else batch_size
        self._batch_masks = self._new_batch_masks()
        self._all_ids = np.arange(self.num_envs)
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
        with self._lock:
            chosen = self._start(seed, mask)
            observations, infos = self._core.reset(chosen, mask)
            return self._out(observations), self._infos(infos)

    @property
    def scenario_seeds(self):
        """Each environment's current scenario seed (uint64 array; zeros without a family)."""
        with self._lock:
            return self._core.scenario_seeds

    def _start(self, seed, mask=None):
        """Seeds np_random and, with a family, chooses the first scenario of every environment
        (of those `mask` marks), as reset() says; gives the scenario seeds for the core (None
        without a family)."""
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
        if mask is None:
            super().reset(seed=seed)
        if self.family is None:
            return None
        chosen = self._core.scenario_seeds.copy()
        for i, env_seed in enumerate(seeds):
            if mask is not None and not mask[i]:
                continue
            if env_seed is not None:
                self._env_randoms[i] = seeding.np_random(int(env_seed))[0]
                self._core.forget_seeds(i)
                chosen[i] = env_seed
            else:
                chosen[i] = self._core.take_seed(i)
        return chosen

    def async_reset(self, *, seed=None, options=None):
        """Queues a reset of every environment, as reset(seed=...) would do it, and returns at
        once; recv() hands back their first observations, batch_size at a time."""
        with self._lock:
            self._core.async_reset(self._start(seed))

    def send(self, actions, env_ids=None):
        """Queues one step of each environment of env_ids (every environment when None), with
        actions[k] for env_ids[k], and returns at once: the environments step on threads of
        their own while the caller goes on. An environment whose episode ended in its last step
        starts its next episode instead, as step() does. ValueError for actions of the wrong
        shape, an id that is not an environment's, or one sent before and not yet received."""
        with self._lock:
            self._core.send(actions, self._all_ids if env_ids is None else env_ids)

    def recv(self):
        """Waits for the next batch_size environments sent (or reset by async_reset()) to
        finish, and gives their results as step() does, one row per environment in the order
        they finished, with infos["env_id"] saying whose each row is. RuntimeError when fewer
        than batch_size environments are sent and not received."""
        with self._lock:
            observations, rewards, terminated, truncated, infos = self._core.recv()
            if self._copy:
                observations = self._out(observations)
                rewards, terminated, truncated = rewards.copy(), terminated.copy(), truncated.copy()
                infos = self._out(infos)
            infos.update(self._batch_masks if not self._copy else self._new_batch_masks())
        if self._reward is not None:
            rewards = self._called_reward(observations, infos, len(terminated))
        return observations, rewards, terminated, truncated, infos

    def lanes(self, i):
        """Environment i's road, as roadsim.Env.lanes gives it for its current scenario."""
        with self._lock:
            return self._core.lanes(i)

    def car_parameters(self, i):
        """Environment i's car's fixed figures, as roadsim.Env.car_parameters gives them."""
        with self._lock:
            return self._core.car_parameters(i)

    def time_limit(self, i):
        """Environment i's time limit in ticks, as roadsim.Env.time_limit."""
        with self._lock:
            return self._core.time_limit(i)

    def step(self, actions):
        """One tick of every environment (or the start of its next episode); see the class."""
        with self._lock:
            observations, rewards, terminated, truncated, infos = self._core.step(actions)
            infos = self._infos(infos)
            if self._copy:
                observations = self._out(observations)
                rewards, terminated, truncated = rewards.copy(), terminated.copy(), truncated.copy()
        if self._reward is not None:
            rewards = self._called_reward(observations, infos, len(terminated))
        return observations, rewards, terminated, truncated, infos

    def _called_reward(self, observations, infos, rows):
        rewards = np.asarray(self._reward(observations, infos), dtype=np.float64)
        if rewards.shape != (rows,):
            raise ValueError(f"reward(observations, infos) gave shape {rewards.shape}: a "
                             f"VectorEnv's reward callable gives one float per row, ({rows},)")
        return rewards

    def _out(self, arrays):
        if not self._copy:
            return arrays
        if isinstance(arrays, dict):
            return {key: value.copy() for key, value in arrays.items()}
        return arrays.copy()

    def _infos(self, infos):
        masks = self._new_masks() if self._copy else self._masks
        return dict(self._out(infos), **masks)

    def _new_batch_masks(self):
        return {key: np.ones(self.batch_size, dtype=bool)
                for key in ("_tick", "_outcome", "_env_id")}

    def _new_masks(self):
        return {"_tick": np.ones(self.num_envs, dtype=bool),
                "_outcome": np.ones(self.num_envs, dtype=bool)}


def seed_drawer(randoms):
    """draw(i): environment i's next SEEDS_AHEAD scenario seeds, from randoms[i], made from
    fresh entropy while no seed came. It holds the list and not the VectorEnv, whose core holds
    it: a cycle through the core would keep both, and the core's threads, alive."""
    def draw(i):
        if randoms[i] is None:
            randoms[i] = seeding.np_random()[0]
        return draw_seeds(randoms[i], SEEDS_AHEAD)
    return draw


def scenario_paths(scenarios, num_envs):
    """The paths of scenarios=, one environment each; num_envs, when given, is their count."""
    if isinstance(scenarios, (str, bytes, os.PathLike)):
        raise TypeError(f"scenarios is a list of scenarios, one per environment, not one path "
                        f"({scenarios!r}): give [path] * num_envs")
    paths = [os.fspath(s) for s in scenarios]
    if num_envs is not None and num_envs != len(paths):
        raise ValueError(f"num_envs={num_envs} with {len(paths)} scenarios: scenarios= makes one "
                         f"environment of each (num_envs= goes with family=)")
    return paths


def thread_count(threads):
    """threads= of a vector environment: a whole number from 1, or None for default_threads()."""
    if threads is None:
        return default_threads()
    if isinstance(threads, bool) or not isinstance(threads, numbers.Integral):
        raise TypeError(f"threads is a whole number of threads, not {threads!r}")
    if threads < 1:
        raise ValueError(f"threads is at least 1, not {threads}")
    return int(threads)


def default_threads():
    """The cores this process may run on."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def make_vector(num_envs, scenario=None, **kwargs):
    """num_envs environments of one scenario, or of one family (family=...);
    gymnasium.make_vec's entry point for roadsim's registered ids."""
    if scenario is None:
        return VectorEnv(num_envs=num_envs, **kwargs)
    return VectorEnv([scenario] * num_envs, **kwargs)
