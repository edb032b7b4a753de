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
from ._roadsim import ARRIVAL_REWARD, CRASH_REWARD, TICK_COST, VEHICLE_ROWS, EpisodeOver
from ._roadsim import Env as _CoreEnv

try:
    import gymnasium as _gymnasium
except ImportError:
    _gymnasium = None

__all__ = ["Env", "EpisodeOver", "KEYS", "OUTCOMES", "CAR_FIELDS", "DESTINATION_FIELDS",
           "VEHICLE_FIELDS", "VEHICLE_ROWS", "ARRIVAL_REWARD", "CRASH_REWARD", "TICK_COST"]

# Action i of the "keys" action type presses KEYS[i] ("" is no key).
KEYS = ("", "w", "s", "e", "q", "a", "d")
KEY_NONE, KEY_W, KEY_S, KEY_E, KEY_Q, KEY_A, KEY_D = range(7)
OUTCOMES = ("running", "arrived", "crashed", "time_limit")

# Columns of observation["car"], observation["destination"] and each row of observation["vehicles"].
CAR_FIELDS = ("x", "y", "heading_x", "heading_y", "speed", "gear")
DESTINATION_FIELDS = ("x", "y", "size")
VEHICLE_FIELDS = ("x", "y", "heading_x", "heading_y", "speed", "size")
GEAR_NEUTRAL, GEAR_FORWARD, GEAR_REVERSE = 0, 1, 2

_INF = np.inf


def observation_space():
    """The space of every observation: a dict of float64 arrays and an int8 mask."""
    return spaces.Dict({
        "car": spaces.Box(low=np.array([-_INF, -_INF, -_INF, -_INF, -2.0, 0.0]),
                          high=np.array([_INF, _INF, _INF, _INF, 2.0, 2.0]), dtype=np.float64),
        "destination": spaces.Box(low=-_INF, high=_INF, shape=(3,), dtype=np.float64),
        "vehicles": spaces.Box(low=-_INF, high=_INF, shape=(VEHICLE_ROWS, 6), dtype=np.float64),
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
