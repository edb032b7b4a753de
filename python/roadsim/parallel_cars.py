"""roadsim.parallel_cars: a world of several cars as a PettingZoo ParallelEnv, one agent per car."""

import threading

import numpy as np
import pettingzoo
from gymnasium.utils import seeding

from . import spaces
from ._roadsim import key_of as _key_of
from ._roadsim import EGO_RAYS, EGO_VEHICLES, KEYS, OUTCOMES
from .env import DEFAULT_RENDER_FPS, Pacer, _on_terminal, check_seed, draw_seed
from .parallel_vector_env import core

CRASHED = OUTCOMES.index("crashed")


def _action_rows(cars, action_type):
    """An array of actions for every row of `cars`, zero (no key, no pedal) everywhere."""
    rows = cars.num_worlds * cars.num_cars
    return np.zeros(rows, dtype=np.int64) if action_type == "keys" else np.zeros((rows, 3))


class ParallelEnv(pettingzoo.ParallelEnv):
    """A scenario of several cars as a PettingZoo ParallelEnv: agent "car_i" drives car i.

    Made by roadsim.parallel_env(...); the arguments are roadsim.Env's, for every car alike:
    scenario= (a file of several cars) or family= with family_params= (a family with a "cars"
    parameter: "crossing", or "overtake" with cars >= 2), action_type "keys" or "continuous",
    render_mode None, "ansi", "rgb_array" or "human", reward "shaped" (the default) or "sparse",
    gamma, ego_vehicles and ego_rays. Each agent observes its car's "ego" observation (the other
    cars are among the vehicles it sees) and earns its car's reward, both as roadsim.Env gives
    them for the one car; the world moves one tick per step, all cars at once.

    A car ends on its own, by arriving, crashing or the time limit: its agent's terminated (or
    truncated) is true in that step, and it leaves `agents`. A crashed car stays on the road as
    an obstacle, an arrived one leaves it (see the several cars guide). The episode is over when
    `agents` is empty. infos[agent] is roadsim.Env's info for that car: {"tick", "outcome"}, and
    "reason" and "vehicles" when it crashed.

    reset(seed=s) with a family starts the family's scenario of seed s (as roadsim.Env does);
    reset() one drawn from np_random. render() draws the frame of the terminal program: the
    lowest-numbered car still driving as its car, the others as the vehicles it sees.
    Calls from several threads take turns.
    """

    metadata = {"name": "roadsim_cars_v0", "render_modes": ["ansi", "rgb_array", "human"],
                "render_fps": DEFAULT_RENDER_FPS, "is_parallelizable": True}

    def __init__(self, scenario=None, action_type="continuous", render_mode=None,
                 reward="shaped", *, family=None, family_params=None, gamma=0.99,
                 ego_vehicles=EGO_VEHICLES, ego_rays=EGO_RAYS, screen_size=None):
        self._core = core(scenario, family, family_params, 1, action_type, 1, reward, gamma,
                          ego_vehicles, ego_rays, render_mode, screen_size)
        self.family = family
        self.family_params = dict(family_params or {})
        self.action_type = action_type
        self.render_mode = render_mode
        self.scenario_seed = None
        self.possible_agents = [f"car_{i}" for i in range(self._core.num_cars)]
        self.agents = []
        self._index = {agent: i for i, agent in enumerate(self.possible_agents)}
        self._observation_spaces = {agent: spaces.ego_observation_space(ego_vehicles, ego_rays)
                                    for agent in self.possible_agents}
        self._action_spaces = {agent: spaces.action_space(action_type)
                               for agent in self.possible_agents}
        self._actions = _action_rows(self._core, action_type)
        self._np_random = None
        self._pacer = Pacer(self, self._core.pause)
        # The world is stepped without the GIL: a second caller meanwhile would share it.
        self._lock = threading.Lock()

    def observation_space(self, agent):
        """The agent's "ego" observation space, roadsim.ego_observation_space(ego_vehicles, ego_rays)."""
        return self._observation_spaces[agent]

    def action_space(self, agent):
        """The agent's action space, as roadsim.action_space(action_type) gives it."""
        return self._action_spaces[agent]

    @property
    def scenario_text(self):
        """The current scenario as the text of an input.txt (for a family, what
        `roadsim-eval --generate FAMILY --seed {scenario_seed}` writes)."""
        return self._core.scenario_text

    def reset(self, seed=None, options=None):
        """Starts the world again: (observations, infos), each keyed by every agent of
        possible_agents, all of which drive again. With a family, reset(seed=s) starts the
        scenario of seed s, reset() one drawn from np_random (seeded by the last seed given);
        options is not read."""
        with self._lock:
            return self._reset(seed)

    def step(self, actions):
        """Moves the world one tick with actions[agent] for every agent in `agents` (a key index or
        (throttle, brake, steering), as action_type says): (observations, rewards, terminations,
        truncations, infos), keyed by the agents that drove in this step. An agent whose car
        ended leaves `agents`. A missing agent's action is a ValueError; a step once `agents` is
        empty is a RuntimeError until reset()."""
        with self._lock:
            return self._step(actions)

    def _reset(self, seed):
        if self.family is not None and seed is not None:
            check_seed(seed)
        if seed is not None or self._np_random is None:
            self._np_random, _ = seeding.np_random(seed)
        seeds = None
        if self.family is not None:
            self.scenario_seed = draw_seed(self._np_random) if seed is None else int(seed)
            seeds = np.array([self.scenario_seed], dtype=np.uint64)
        observations = self._core.reset(seeds).copy()
        self.agents = list(self.possible_agents)
        outcomes = self._core.outcomes
        tick = int(self._core.ticks[0])
        self._pacer.start()
        return ({agent: observations[i] for i, agent in enumerate(self.agents)},
                {agent: self._info(i, tick, outcomes[i]) for i, agent in enumerate(self.agents)})

    def _step(self, actions):
        if not self.agents:
            raise RuntimeError("every car's episode is over: call reset() first")
        rows = self._actions
        keys = self.action_type == "keys"
        for agent in self.agents:
            if agent not in actions:
                raise ValueError(f"no action for {agent}: every agent in env.agents acts")
            action = actions[agent]
            if keys and not (isinstance(action, (int, np.integer)) and 0 <= action < len(KEYS)):
                # One agent's action is one action, refused as Env.step refuses it: the rows
                # would cut a float (3.9 to E).
                _key_of(action)
            rows[self._index[agent]] = action
        observations, rewards, terminated, truncated = self._core.step(rows)
        observations = observations.copy()
        outcomes = self._core.outcomes
        tick = int(self._core.ticks[0])
        agents = self.agents
        indices = [self._index[agent] for agent in agents]
        self.agents = [agent for agent, i in zip(agents, indices)
                       if not (terminated[i] or truncated[i])]
        self._pacer.wait()
        return ({agent: observations[i] for agent, i in zip(agents, indices)},
                {agent: float(rewards[i]) for agent, i in zip(agents, indices)},
                {agent: bool(terminated[i]) for agent, i in zip(agents, indices)},
                {agent: bool(truncated[i]) for agent, i in zip(agents, indices)},
                {agent: self._info(i, tick, outcomes[i]) for agent, i in zip(agents, indices)})

    def _info(self, i, tick, outcome):
        info = {"tick": tick, "outcome": OUTCOMES[outcome]}
        if outcome == CRASHED:
            info["reason"], info["vehicles"] = self._core.crash_cause(i)
        return info

    def render(self):
        """As roadsim.Env.render(): "ansi" text, "rgb_array" pixels, "human" None."""
        with self._lock:
            return self._core.render()

    def close(self):
        """Frees the world and, with render_mode "human", gives the terminal back."""
        with self._lock:
            self._core.close()
        _on_terminal.discard(self)
