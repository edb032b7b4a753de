"""The spaces of roadsim's observations and actions, as Gymnasium spaces."""

import numpy as np
from gymnasium import spaces

from ._roadsim import (DESTINATION_FIELDS, GEAR_NEUTRAL, GEAR_REVERSE, KEYS, MAX_SPEED,
                       VEHICLE_FIELDS, VEHICLE_ROWS)

_INF = np.inf


def observation_space():
    """The space of every observation, the same for every scenario.

    A Dict of::

      "car": Box float64 (6,): x, y, heading_x, heading_y, speed, gear. x grows to the right
          (columns), y downwards (rows), one unit a cell. The heading is the car's direction
          vector at the scenario's own length; each tick the car moves by heading * speed, so
          speed is in heading lengths per tick, negative in reverse, within +-MAX_SPEED. gear is
          0 neutral, 1 forward, 2 reverse.
      "destination": Box float64 (3,): x, y, size. The car has arrived when it stands still
          (speed exactly 0) within size / 2 of (x, y).
      "vehicles": Box float64 (VEHICLE_ROWS, 6): one row per vehicle within the car's visible
          range, in scenario order: x, y, heading_x, heading_y, speed, size; the rows after
          them are 0. A vehicle moves by heading * speed every tick; the car touches it when
          their centres are within (car size + vehicle size) / 2.
      "vehicle_mask": MultiBinary(VEHICLE_ROWS), int8: 1 for each row of "vehicles" in use.

    Positions, headings and the vehicles' speeds are unbounded (-inf..inf): vehicles drive on past
    the road for as long as the time limit lasts, and one space serves every scenario.
    """
    return spaces.Dict({
        "car": spaces.Box(low=np.array([-_INF, -_INF, -_INF, -_INF, -MAX_SPEED, GEAR_NEUTRAL]),
                          high=np.array([_INF, _INF, _INF, _INF, MAX_SPEED, GEAR_REVERSE]),
                          dtype=np.float64),
        "destination": spaces.Box(low=-_INF, high=_INF, shape=(len(DESTINATION_FIELDS),),
                                  dtype=np.float64),
        "vehicles": spaces.Box(low=-_INF, high=_INF, shape=(VEHICLE_ROWS, len(VEHICLE_FIELDS)),
                               dtype=np.float64),
        "vehicle_mask": spaces.MultiBinary(VEHICLE_ROWS),
    })


def action_space(action_type):
    """The space of one action.

    "keys": Discrete(7), the keys of roadsim's key table: 0 no key, 1 W, 2 S, 3 E, 4 Q, 5 A, 6 D.
    "continuous": Box float64 (3,) of (throttle -1..1, brake 0..1, steering -1..1).
    """
    if action_type == "keys":
        return spaces.Discrete(len(KEYS))
    if action_type == "continuous":
        return spaces.Box(low=np.array([-1.0, 0.0, -1.0]), high=np.array([1.0, 1.0, 1.0]),
                          dtype=np.float64)
    raise ValueError(f'action_type must be "keys" or "continuous", not {action_type!r}')
