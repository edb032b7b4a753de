"""roadsim.rule_driver: a small rule-based driver for roadsim environments, and the search
that tunes its settings on a family.

Each tick it picks a line to drive along (the destination's own, or one beside it that stays on
the road and clear of the vehicles it sees coming, judged a few dozen ticks ahead), steers
towards it, keeps a speed it can stop from, and brakes to a standstill inside the destination.
It gives continuous controls, or one key a tick for the "keys" action type. Its settings
(SETTINGS) can be changed; tune() searches four of them on a family's scenarios, as
examples/python/tune.py and `python -m roadsim.evaluate tuned-rule` run it.
"""

import math

import numpy as np

from ._roadsim import KEY_A, KEY_D, KEY_E, KEY_NONE, KEY_Q, KEY_S, KEY_W, OUTCOMES
from .evaluate import HELD_OUT
from .vector_env import VectorEnv

# Offsets from the destination's line that the driver may take to let vehicles pass.
OFFSETS = (0.0,) + tuple(sign * step * 0.5 for step in range(1, 17) for sign in (1, -1))
# The driver's settings and what they mean.
SETTINGS = {
    "cruise": 0.6,    # cells per tick on the open road
    "slowdown": 0.3,  # cells per tick for each cell left to the destination, near it
    "margin": 0.4,    # cells kept clear of a vehicle beyond touching
    "horizon": 40,    # ticks looked ahead for contact
    "steer": 1.0,     # steering for an error of one tick's turn
}


class RuleDriver:
    def __init__(self, env, **settings):
        unknown = set(settings) - set(SETTINGS)
        if unknown:
            raise TypeError(f"no such settings: {sorted(unknown)}")
        self.settings = dict(SETTINGS, **settings)
        self.horizon = max(1, int(round(self.settings["horizon"])))
        self.env = env
        self.keys = env.action_type == "keys"
        self.reset()

    def reset(self):
        """Forgets the last episode; call it after env.reset() (a family's scenarios differ)."""
        self.lanes = self.env.lanes
        self.car = self.env.car_parameters
        self.line = None
        self.direction = 0  # the drive direction chosen with W or S (keys only)

    def on_road(self, x, y):
        lanes = self.lanes
        return bool(np.any((lanes[:, 0] <= x) & (x <= lanes[:, 0] + lanes[:, 2]) &
                           (lanes[:, 1] + 0.3 <= y) & (y <= lanes[:, 1] + lanes[:, 3] - 0.3)))

    def first_contact(self, vehicles, x, y, line, goal_x, step):
        """The first tick ahead at which a seen vehicle would touch the car moving over to `line`
        and along it; self.horizon when none would."""
        ticks = np.arange(self.horizon)[:, None]
        car_x = x + np.clip(step * ticks, -abs(goal_x - x), abs(goal_x - x))
        car_y = y + np.clip(line - y, -0.5 * abs(step) * ticks, 0.5 * abs(step) * ticks)
        vx = vehicles[:, 0] + vehicles[:, 2] * vehicles[:, 4] * ticks
        vy = vehicles[:, 1] + vehicles[:, 3] * vehicles[:, 4] * ticks
        reach = (self.car["size"] + vehicles[:, 5]) / 2 + self.settings["margin"]
        touching = np.any(np.hypot(vx - car_x, vy - car_y) <= reach, axis=1)
        return int(np.argmax(touching)) if touching.any() else self.horizon

    def choose_line(self, observation, x, y, goal_x, goal_y, step):
        vehicles = observation["vehicles"][observation["vehicle_mask"] == 1]
        xs = np.linspace(x, goal_x, 12)
        # The destination's own line when it is clear, else the line already taken, else the
        # nearest clear one; when none is clear, the one that stays clear longest.
        lines = [goal_y] + ([self.line] if self.line is not None else [])
        lines += [goal_y + offset for offset in OFFSETS[1:]]
        best, latest = self.line if self.line is not None else goal_y, -1
        for line in lines:
            if not all(self.on_road(px, line) for px in xs):
                continue
            contact = self.first_contact(vehicles, x, y, line, goal_x, step)
            if contact == self.horizon:
                return line
            if contact > latest:
                best, latest = line, contact
        return best

    def act(self, observation):
        x, y, hx, hy, speed, _gear = observation["car"]
        goal_x, goal_y, goal_size = observation["destination"]
        length = math.hypot(hx, hy)  # cells moved per unit of speed
        to_goal = math.hypot(goal_x - x, goal_y - y)
        # Forward when the destination lies ahead of the car's heading, reverse when behind.
        direction = 1 if (goal_x - x) * hx + (goal_y - y) * hy >= 0 else -1

        if to_goal <= goal_size / 2 - 0.2:
            return self.stop(speed)

        cells = min(self.settings["cruise"], max(0.15, self.settings["slowdown"] * to_goal))
        self.line = self.choose_line(observation, x, y, goal_x, goal_y,
                                     math.copysign(cells, goal_x - x))
        # Aim a few cells ahead on the chosen line; near the end, at the destination itself.
        ahead = min(abs(goal_x - x), 6.0)
        aim_x = x + math.copysign(ahead, goal_x - x)
        aim_y = self.line if to_goal > 6 else goal_y
        mx, my = direction * hx / length, direction * hy / length
        dx, dy = aim_x - x, aim_y - y
        error = math.atan2(mx * dy - my * dx, mx * dx + my * dy)
        steering = float(np.clip(self.settings["steer"] * error / max(self.car["rotation_rate"], 1e-3),
                                 -1, 1))

        # A speed it stops from with one full brake once inside the zone.
        target = min(cells / length, self.car["deceleration"] if to_goal < 4 else math.inf)
        if self.keys:
            return self.key(direction, speed, target, steering)
        top = self.car["forward_max_speed" if direction > 0 else "reverse_max_speed"]
        throttle = min(1.0, target / top) if top > 0 else 0.0
        brake = 1.0 if speed * direction < 0 and abs(speed) > target else 0.0
        return np.array([direction * throttle, brake, steering])

    def stop(self, speed):
        if self.keys:
            return KEY_Q if speed != 0 else KEY_NONE
        return np.array([0.0, 1.0, 0.0])

    def key(self, direction, speed, target, steering):
        """One key: the direction first, then a steering correction, then the speed."""
        if self.direction != direction:
            self.direction = direction
            return KEY_W if direction > 0 else KEY_S
        if abs(steering) >= 0.25 and abs(speed) > 0:
            return KEY_D if steering > 0 else KEY_A
        along = speed * direction
        if along < 0 or abs(speed) > target * 1.2:
            return KEY_Q
        if along < target * 0.9:
            return KEY_E
        return KEY_NONE


# The settings the search tunes, with the range searched in.
SEARCHED = {"cruise": (0.2, 1.2), "margin": (0.0, 1.5), "horizon": (10, 80), "steer": (0.3, 3.0)}
LOW = np.array([low for low, _ in SEARCHED.values()], dtype=float)
HIGH = np.array([high for _, high in SEARCHED.values()], dtype=float)
ARRIVED = OUTCOMES.index("arrived")


def settings_of(unit):
    """The driver's settings for a point of the unit cube."""
    values = LOW + np.clip(unit, 0.0, 1.0) * (HIGH - LOW)
    return dict(zip(SEARCHED, (float(v) for v in values)))


def unit_of(settings):
    return (np.array([settings[name] for name in SEARCHED], dtype=float) - LOW) / (HIGH - LOW)


class OneOf:
    """Environment i of a VectorEnv as the driver reads its scenario: lanes and car figures."""

    def __init__(self, envs, i):
        self.action_type = envs.action_type
        self.lanes = envs.lanes(i)
        self.car_parameters = envs.car_parameters(i)


def arrivals(make, settings, seeds):
    """How many of the seeds' scenarios the driver with these settings arrives in: one
    environment of a VectorEnv for each seed, all stepped together."""
    envs = make(len(seeds))
    observations, _ = envs.reset(seed=[int(seed) for seed in seeds])
    drivers = [RuleDriver(OneOf(envs, i), **settings) for i in range(envs.num_envs)]
    done = np.zeros(envs.num_envs, dtype=bool)
    arrived = 0
    while not done.all():
        # An environment whose episode is over goes on idle: only its first episode counts.
        actions = np.zeros((envs.num_envs, 3))
        for i in np.flatnonzero(~done):
            actions[i] = drivers[i].act({key: value[i] for key, value in observations.items()})
        observations, _, terminated, truncated, infos = envs.step(actions)
        ended = (terminated | truncated) & ~done
        arrived += int(np.sum(infos["outcome"][ended] == ARRIVED))
        done |= ended
    return arrived


def vectors_of(family, params):
    """make(num_envs): a VectorEnv of num_envs environments of the family (continuous actions),
    made once for each size."""
    vectors = {}

    def make(num_envs):
        if num_envs not in vectors:
            vectors[num_envs] = VectorEnv(family=family, family_params=params, num_envs=num_envs,
                                          action_type="continuous")
        return vectors[num_envs]
    return make


def tune(make, rounds, population_size, train_seeds, seed, report=print, trained=None):
    """The settings that a cross-entropy search finds on the family of `make` (vectors_of's),
    training on seeds below HELD_OUT only; `report` gets a line a round, and the set `trained`,
    when given, every seed trained on.

    Each round draws a population of settings from a normal distribution (in the settings'
    ranges scaled to 0..1, starting at SETTINGS), runs each on the same fresh training
    scenarios, and refits the distribution to the few that arrived most often; the result is
    the distribution's mean."""
    rng = np.random.default_rng(seed)
    elite = max(1, population_size // 3)
    mean = unit_of(SETTINGS)
    spread = np.full(len(SEARCHED), 0.3)
    for round_number in range(1, rounds + 1):
        seeds = rng.integers(HELD_OUT, size=train_seeds)
        if trained is not None:
            trained.update(int(s) for s in seeds)
        population = np.clip(rng.normal(mean, spread, (population_size, len(SEARCHED))), 0, 1)
        scores = np.array([arrivals(make, settings_of(u), seeds) for u in population])
        best = population[np.argsort(-scores, kind="stable")[:elite]]
        # A floor on the spread keeps the search from settling on a lucky few scenarios.
        mean, spread = best.mean(axis=0), np.maximum(best.std(axis=0), 0.05)
        report(f"round {round_number}: best {scores.max()}/{train_seeds} arrived, "
               f"population mean {scores.mean():.2f}; next mean {describe(settings_of(mean))}")
    return settings_of(mean)


def describe(settings):
    return " ".join(f"{name}={settings[name]:.3g}" for name in SEARCHED)
