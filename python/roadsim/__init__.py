"""roadsim: the roadsim driving engine as a Gymnasium-style environment.

    env = roadsim.Env("examples/oncoming", action_type="keys")
    observation, info = env.reset()
    observation, reward, terminated, truncated, info = env.step(roadsim.KEY_E)

One step is one tick of the engine's own loop, with the action as that tick's controls. When the
gymnasium package can be imported, Env is a gymnasium.Env and its spaces are gymnasium spaces;
without it, the same interface works on its own.
"""

import atexit
import os
import weakref

import numpy as np

from . import spaces
# The constants of the engine and the key table: KEYS, OUTCOMES, CAR_FIELDS and the rest.
from ._roadsim import (ARRIVAL_REWARD, CAR_FIELDS, CRASH_REWARD, DESTINATION_FIELDS, GEAR_FORWARD,
                       GEAR_NEUTRAL, GEAR_REVERSE, KEY_A, KEY_D, KEY_E, KEY_NONE, KEY_Q, KEY_S,
                       KEY_W, KEYS, MAX_SPEED, OUTCOMES, TICK_COST, VEHICLE_FIELDS, VEHICLE_ROWS,
                       EpisodeOver)
from ._roadsim import Env as _CoreEnv
from ._roadsim import VectorEnv as _CoreVectorEnv

try:
    import gymnasium as _gymnasium
except ImportError:
    _gymnasium = None

__all__ = ["Env", "VectorEnv", "EpisodeOver", "KEYS", "OUTCOMES", "CAR_FIELDS", "DESTINATION_FIELDS",
           "VEHICLE_FIELDS", "VEHICLE_ROWS", "ARRIVAL_REWARD", "CRASH_REWARD", "TICK_COST"]

_INF = np.inf


def observation_space():
    """The space of every observation: a dict of float64 arrays and an int8 mask."""
    return spaces.Dict({
        "car": spaces.Box(low=np.array([-_INF, -_INF, -_INF, -_INF, -MAX_SPEED, GEAR_NEUTRAL]),
                          high=np.array([_INF, _INF, _INF, _INF, MAX_SPEED, GEAR_REVERSE]),
                          dtype=np.float64),
        "destination": spaces.Box(low=-_INF, high=_INF, shape=(len(DESTINATION_FIELDS),), dtype=np.float64),
        "vehicles": spaces.Box(low=-_INF, high=_INF, shape=(VEHICLE_ROWS, len(VEHICLE_FIELDS)), dtype=np.float64),
        "vehicle_mask": spaces.MultiBinary(VEHICLE_ROWS),
    })


def action_space(action_type):
    """Discrete(7) for "keys"; Box of (throttle, brake, steering) for "continuous"."""
    if action_type == "keys":
        return spaces.Discrete(len(KEYS))
    return spaces.Box(low=np.array([-1.0, 0.0, -1.0]), high=np.array([1.0, 1.0, 1.0]),
                      dtype=np.float64)


# Environments that show their episodes on the terminal give it back when the interpreter
# ends, however it ends (an uncaught exception, KeyboardInterrupt, sys.exit).
_on_terminal = weakref.WeakSet()


@atexit.register
def _give_back_terminals():
    for env in list(_on_terminal):
        env.close()


class Env(_gymnasium.Env if _gymnasium is not None else object):
    """One scenario as an environment; one step is one tick.

    scenario: an input.txt path, or a directory holding input.txt. It is read once, here; a
        scenario that cannot be read raises ValueError with the reader's "Cannot parse ..." text.
    action_type: "keys" (an int 0..6: no key, W, S, E, Q, A, D, with the program's key table)
        or "continuous" ((throttle, brake, steering); throttle -1..1, its sign chooses forward or
        reverse; brake 0..1; steering -1..1; values outside are clamped).
    render_mode: None; "ansi" (render() returns the current frame as text, drawn by the
        program's renderer into an in-memory screen); "human" (every frame is drawn on this
        terminal, which is given back on close() and when the interpreter exits).
    reward: None for the default (+1 on arrival, -1 on a crash, minus TICK_COST for every tick
        run), or a callable reward(observation, info) -> float.
    screen_size: (columns, rows) of the "ansi" screen; by default the scene's extent, at least
        80 x 24.
    """

    metadata = {"render_modes": ["ansi", "human"], "render_fps": 10}

    def __init__(self, scenario, action_type="keys", render_mode=None, reward=None,
                 screen_size=None):
        if render_mode not in (None, "ansi", "human"):
            raise ValueError(f"render_mode must be None, 'ansi' or 'human', not {render_mode!r}")
        self._core = _CoreEnv(os.fspath(scenario), action_type, render_mode or "", reward,
                              screen_size)
        self.render_mode = render_mode
        self.action_type = action_type
        self.observation_space = observation_space()
        self.action_space = action_space(action_type)
        if render_mode == "human":
            _on_terminal.add(self)

    @property
    def time_limit(self):
        return self._core.time_limit

    @property
    def screen_size(self):
        return self._core.screen_size

    @property
    def lanes(self):
        """The road as read: one row per lane, x, y of its corner, length along x, width along y."""
        return self._core.lanes

    @property
    def car_parameters(self):
        """The car's fixed figures as read (size, speeds, rates), a dict."""
        return self._core.car_parameters

    def reset(self, *, seed=None, options=None):
        """Back to the scenario as read. The run is deterministic: seed only seeds np_random."""
        if _gymnasium is not None:
            super().reset(seed=seed)
        return self._core.reset()

    def step(self, action):
        return self._core.step(action)

    def render(self):
        return self._core.render()

    def close(self):
        self._core.close()
        _on_terminal.discard(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def _batched(space, n):
    """The space of n observations of `space` stacked along a first axis."""
    if isinstance(space, spaces.Dict):
        return spaces.Dict({key: _batched(sub, n) for key, sub in space.spaces.items()})
    if isinstance(space, spaces.MultiBinary):
        return spaces.MultiBinary((n,) + tuple(space.shape))
    if isinstance(space, spaces.Discrete):
        return spaces.Box(low=0, high=space.n - 1, shape=(n,), dtype=np.int64)
    return spaces.Box(low=np.broadcast_to(space.low, (n,) + space.shape),
                      high=np.broadcast_to(space.high, (n,) + space.shape), dtype=space.dtype)


class VectorEnv:
    """Many environments stepped together in one call, on `threads` threads.

    scenarios: a list of input.txt paths or directories (the same one may repeat).
    step(actions) takes an int array of shape (n,) ("keys") or a float array of shape (n, 3)
    ("continuous") and returns (observations, rewards, terminated, truncated, infos): the
    observation arrays with a first axis of n, rewards float64 (n,), the flags bool (n,), and
    infos {"tick": int64 (n,), "outcome": int8 (n,), an index into OUTCOMES}.
    An environment whose episode ended in the last step starts its next episode in this step
    instead of using its action (reward 0, both flags false, tick 0).
    reward: None for the default, or a callable reward(observations, infos) -> (n,) array.
    copy: False hands out the same arrays on every call, overwritten by the next one.
    """

    def __init__(self, scenarios, action_type="keys", threads=2, reward=None, copy=True):
        self._core = _CoreVectorEnv([os.fspath(s) for s in scenarios], action_type, threads)
        self.num_envs = self._core.num_envs
        self.action_type = action_type
        self.single_observation_space = observation_space()
        self.single_action_space = action_space(action_type)
        self.observation_space = _batched(self.single_observation_space, self.num_envs)
        self.action_space = _batched(self.single_action_space, self.num_envs)
        self._reward = reward
        self._copy = copy

    def reset(self, *, seed=None, options=None):
        observations, infos = self._core.reset()
        return self._out(observations), self._out(infos)

    def step(self, actions):
        observations, rewards, terminated, truncated, infos = self._core.step(actions)
        if self._copy:
            observations, infos = self._out(observations), self._out(infos)
            rewards, terminated, truncated = rewards.copy(), terminated.copy(), truncated.copy()
        if self._reward is not None:
            rewards = np.asarray(self._reward(observations, infos), dtype=np.float64)
        return observations, rewards, terminated, truncated, infos

    def close(self):
        pass

    def _out(self, arrays):
        return {key: value.copy() for key, value in arrays.items()} if self._copy else arrays

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
