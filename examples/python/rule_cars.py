"""A rule-based driver for every car of a world of several cars, from each car's "ego"
observation alone (what roadsim.ParallelVectorEnv and roadsim.parallel_env give).

Each tick, for each car, it steers towards the destination, and picks the highest speed from a
short list that keeps the car clear of every vehicle it sees for a few dozen ticks, taking each
vehicle on at its own speed and heading. Where two cars' ways cross, the car that has the other
on its right gives way: a vehicle that comes in from the car's left is left out of the look
ahead, but for its last few ticks, as that vehicle gives way itself. Near the destination it
slows to a speed that one full brake stops, and brakes to a standstill inside.

The observation does not hold the car's own figures (top speed, braking): the driver assumes
the slowest of the families' everyday cars, so that a throttle never asks for more than the car
gives and one full brake always stops it.

    driver = CarsRuleDriver()
    actions = driver.act(observations)  # (rows, F) -> (rows, 3) continuous actions

    python examples/python/rule_cars.py [--family NAME] [--param NAME=VALUE]...
                                        [--seeds FIRST:COUNT]

runs it on every car of the scenarios of the seeds and prints one JSON line of counts per car.
"""

import argparse
import json
import os
import time

import numpy as np

import roadsim
from roadsim.evaluate import parameter, seed_range

# The ego observation's layout and ranges (see the several cars guide).
CAR, DESTINATION, VEHICLE = 6, 5, 8
SPEED_RANGE, DESTINATION_RANGE, NEAR_RANGE, SIZE_RANGE, SIGHT_RANGE = 2.0, 100.0, 5.0, 10.0, 30.0
CAR_SIZE = 2.0  # every family's driven cars

SETTINGS = {
    "cruise": 0.8,      # cells per tick on the open road (the slowest everyday top speed)
    "top": 1.2,         # the fastest everyday top speed: throttle = speed / top never overshoots
    "approach": 0.12,   # cells per tick entering the destination (below the weakest brake)
    "slowdown": 0.25,   # cells per tick for each cell left to the destination, near it
    "margin": 0.5,      # cells kept clear of a vehicle beyond touching
    "horizon": 30,      # ticks looked ahead for contact
    "left_horizon": 4,  # ticks looked ahead for a vehicle coming in from the left
    "steer": 4.0,       # steering for a heading error of one radian
}
SPEEDS = np.array([1.0, 0.8, 0.6, 0.45, 0.3, 0.2, 0.12, 0.06, 0.0])


class CarsRuleDriver:
    def __init__(self, ego_vehicles=roadsim.EGO_VEHICLES, **settings):
        unknown = set(settings) - set(SETTINGS)
        if unknown:
            raise TypeError(f"no such settings: {sorted(unknown)}")
        self.settings = dict(SETTINGS, **settings)
        self.vehicles = ego_vehicles

    def act(self, observations):
        observations = np.asarray(observations, dtype=np.float64)
        return np.array([self.act_one(o) for o in observations]).reshape(-1, 3)

    def act_one(self, o):
        s = self.settings
        if not o.any():  # a row that waits for its world to start again
            return np.zeros(3)
        speed = o[0] * SPEED_RANGE
        d = DESTINATION_RANGE * o[CAR:CAR + 2]
        near = o[CAR + 2:CAR + 4]
        if np.all(np.abs(near) < 1):
            d = NEAR_RANGE * near  # finer within the last cells
        reach = o[CAR + 4] * SIZE_RANGE / 2
        to_goal = float(np.hypot(*d))
        if to_goal <= reach - 0.25:
            return np.array([0.0, 1.0, 0.0])

        heading_error = float(np.arctan2(d[1], d[0]))
        steering = float(np.clip(s["steer"] * heading_error, -1, 1))
        wanted = min(s["cruise"], max(s["approach"], s["slowdown"] * (to_goal - reach / 2)))
        if to_goal < reach + 1.0:
            wanted = min(wanted, s["approach"])
        target = self.clear_speed(o, wanted)
        if target <= 0.0:
            return np.array([0.0, 1.0, steering])
        throttle = min(1.0, target / s["top"])
        brake = 1.0 if speed > target + 1e-9 and speed - target > 0.3 else 0.0
        return np.array([throttle, brake, steering])

    def clear_speed(self, o, wanted):
        """The highest speed of SPEEDS up to `wanted` that no seen vehicle would touch for the
        horizon; when every one would be touched, the one touched latest."""
        s = self.settings
        rows = o[CAR + DESTINATION:CAR + DESTINATION + VEHICLE * self.vehicles].reshape(-1, VEHICLE)
        rows = rows[rows[:, 0] == 1]
        candidates = [v for v in SPEEDS if v <= wanted + 1e-9]
        if wanted not in candidates:
            candidates.insert(0, wanted)
        if len(rows) == 0:
            return candidates[0]
        position = rows[:, 1:3] * SIGHT_RANGE
        velocity = rows[:, 3:5] * SPEED_RANGE
        reach = (CAR_SIZE + rows[:, 7] * SIZE_RANGE) / 2 + s["margin"]
        # Coming in from the left: on the car's left side and moving over towards its line.
        from_left = (position[:, 1] < -reach) & (velocity[:, 1] > 1e-6)
        horizon = np.where(from_left, s["left_horizon"], s["horizon"])
        ticks = np.arange(1, int(s["horizon"]) + 1)[:, None]
        best, latest = candidates[-1], -1
        for v in candidates:
            gap_x = position[:, 0] + (velocity[:, 0] - v) * ticks
            gap_y = position[:, 1] + velocity[:, 1] * ticks
            touching = (np.hypot(gap_x, gap_y) <= reach) & (ticks <= horizon)
            if not touching.any():
                return v
            first = int(np.argmax(touching.any(axis=1)))
            if first > latest:
                best, latest = v, first
        return best


def run(family, params, seeds, driver=None):
    """Outcome counts per car of the driver on every car of the scenarios of `seeds`."""
    driver = driver or CarsRuleDriver()
    envs = roadsim.ParallelVectorEnv(family=family, family_params=params, num_worlds=len(seeds),
                                     threads=1)
    observations, _ = envs.reset(seed=seeds.start)
    outcome = np.full(envs.num_agents, -1)
    while (outcome < 0).any():
        observations, _, terminated, truncated, infos = envs.step(driver.act(observations))
        ended = (terminated | truncated) & (outcome < 0)
        outcome[ended] = infos["outcome"][ended]
    envs.close()
    return counts_per_car(outcome, envs.num_cars)


def counts_per_car(outcome, cars):
    """[{arrived, crashed, time_limit} of car i] from outcome indices, one per row."""
    result = []
    for car in range(cars):
        names = [roadsim.OUTCOMES[o] for o in outcome[car::cars]]
        result.append({name: names.count(name) for name in ("arrived", "crashed", "time_limit")})
    return result


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--family", default="crossing")
    parser.add_argument("--param", type=parameter, action="append", default=[],
                        metavar="NAME=VALUE")
    parser.add_argument("--seeds", type=seed_range, default=seed_range("4000000000000:300"),
                        metavar="FIRST:COUNT", help="the scenarios (default 4000000000000:300)")
    args = parser.parse_args(argv)
    started = time.monotonic()
    counts = run(args.family, dict(args.param), args.seeds)
    for car, car_counts in enumerate(counts):
        print(json.dumps({"driver": "rule", "family": args.family, "params": dict(args.param),
                          "seeds": [args.seeds.start, args.seeds.stop - 1], "car": car,
                          "outcomes": car_counts,
                          "wall_seconds": round(time.monotonic() - started, 1),
                          "load_average": [round(x, 2) for x in os.getloadavg()]}))


if __name__ == "__main__":
    main()
