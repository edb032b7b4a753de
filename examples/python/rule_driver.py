"""A small rule-based driver for roadsim environments.

Each tick it picks a line to drive along (the destination's own, or one beside it that stays on
the road and clear of the vehicles it sees coming, judged a few dozen ticks ahead), steers
towards it, keeps a speed it can stop from, and brakes to a standstill inside the destination.
It gives continuous controls, or one key a tick for the "keys" action type. Its settings
(SETTINGS) can be changed, as examples/python/tune.py does when it tunes them.
"""

import math

import numpy as np

import roadsim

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
            return roadsim.KEY_Q if speed != 0 else roadsim.KEY_NONE
        return np.array([0.0, 1.0, 0.0])

    def key(self, direction, speed, target, steering):
        """One key: the direction first, then a steering correction, then the speed."""
        if self.direction != direction:
            self.direction = direction
            return roadsim.KEY_W if direction > 0 else roadsim.KEY_S
        if abs(steering) >= 0.25 and abs(speed) > 0:
            return roadsim.KEY_D if steering > 0 else roadsim.KEY_A
        along = speed * direction
        if along < 0 or abs(speed) > target * 1.2:
            return roadsim.KEY_Q
        if along < target * 0.9:
            return roadsim.KEY_E
        return roadsim.KEY_NONE
