"""The spaces of roadsim's observations and actions, as Gymnasium spaces."""

import numpy as np
from gymnasium import spaces

from ._roadsim import (DESTINATION_FIELDS, GEAR_NEUTRAL, GEAR_REVERSE, KEYS, MAX_SPEED,
                       VEHICLE_FIELDS, VEHICLE_ROWS, ego_size)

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


def ego_observation_space(vehicles, rays):
    """The space of the "ego" observation: Box float32 (ego_size(vehicles, rays),) in [-1, 1].

    Everything is in the car's frame: x along its heading, y to the side a positive steering
    turns towards; each figure is divided by its range (EGO_SIGHT_RANGE, EGO_SPEED_RANGE, ...)
    and clipped to [-1, 1]; a NaN of the world is 0. In order::

      car (EGO_CAR_FIELDS = 6): speed / EGO_SPEED_RANGE (negative in reverse); 1 when the speed
          is exactly 0 (as arrival needs), else 0; gear (-1 reverse, 0 neutral, 1 forward);
          throttle, brake, steering as the car holds them.
      destination (EGO_DESTINATION_FIELDS = 5): its centre / EGO_DESTINATION_RANGE (x, y); the
          same / EGO_DESTINATION_NEAR, which resolves the last cells; its size / EGO_SIZE_RANGE.
      vehicles: `vehicles` rows of EGO_VEHICLE_FIELDS = 8, the nearest seen first, absent rows 0:
          1 (present); centre / EGO_SIGHT_RANGE (x, y); velocity / EGO_SPEED_RANGE (x, y); unit
          heading (x, y); size / EGO_SIZE_RANGE.
      rays: `rays` figures, the free distance from the car's centre to the road's edge (the union
          of the lanes' rectangles) / EGO_SIGHT_RANGE, 0 off the road; ray i points
          2 * pi * i / rays from the heading, turning as a positive steering turns the car.
    """
    return spaces.Box(low=-1.0, high=1.0, shape=(ego_size(vehicles, rays),), dtype=np.float32)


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
