"""Properties of the "ego" observation and the "shaped" and "progress" rewards for any scenario
(Hypothesis): the observation sees the scenario from the car, so moving, turning or mirroring
the whole scenario maps it as documented, and leaves the "progress" potential as it is; its rays
agree with a walk through the lanes; both rewards add only a telescoping sum of potentials."""

import math

import numpy as np
import pytest
from hypothesis import HealthCheck, assume, given, settings
from hypothesis import strategies as st

import roadsim

settings.register_profile("roadsim-learning", derandomize=True, database=None, deadline=None,
                          max_examples=150, suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("roadsim-learning")

K, N = 4, 12
CAR_AT = 0
DESTINATION_AT = roadsim.EGO_CAR_FIELDS
VEHICLES_AT = DESTINATION_AT + roadsim.EGO_DESTINATION_FIELDS
RAYS_AT = VEHICLES_AT + K * roadsim.EGO_VEHICLE_FIELDS

# Eighths of a cell: every sum, difference and mirror of these is exact, so that a moved
# scenario is the same scenario to the last bit, edges included.
eighths = st.integers(0, 8 * 60).map(lambda n: n / 8)
extent = st.integers(0, 8 * 30).map(lambda n: n / 8)


@st.composite
def worlds(draw):
    """A scenario as records: lanes (x, y, length, width), the car (x, y, heading along +x of
    some length, destination x, y, size) and vehicles (x, y, size, heading x, y, speed); the car
    mostly on a lane."""
    lanes = draw(st.lists(st.tuples(eighths, eighths, extent, extent), min_size=1, max_size=4))
    x, y, length, width = lanes[0]
    on_lane = st.tuples(st.integers(0, 8).map(lambda f: x + f * length / 8),
                        st.integers(0, 8).map(lambda f: y + f * width / 8))
    car = draw(st.one_of(on_lane, on_lane, st.tuples(eighths, eighths)))
    heading = draw(st.integers(1, 16).map(lambda n: n / 8))
    destination = draw(st.tuples(eighths, eighths, st.integers(8, 24).map(lambda n: n / 8)))
    vehicles = draw(st.lists(st.tuples(eighths, eighths, st.integers(8, 24).map(lambda n: n / 8),
                                       st.integers(-8, 8), st.integers(-8, 8),
                                       st.integers(0, 16).map(lambda n: n / 8)), max_size=6))
    # Vehicles at the same distance from the car may come in either order.
    distances = [(vx - car[0]) ** 2 + (vy - car[1]) ** 2 for vx, vy, *_ in vehicles]
    assume(len(set(distances)) == len(distances))
    return {"lanes": lanes, "car": car, "heading": (heading, 0.0), "destination": destination,
            "vehicles": vehicles}


def text(world):
    """The scenario file of a world, lifted by 200 cells so that turned and mirrored copies stay
    within the reader's range of coordinates."""
    def line(values):
        return " ".join(repr(float(v)) for v in values)
    rows = ["50", str(len(world["lanes"]))]
    rows += [line((x + 200, y + 200, w, h)) for x, y, w, h in world["lanes"]]
    (cx, cy), (hx, hy) = world["car"], world["heading"]
    dx, dy, size = world["destination"]
    rows += ["0", line((cx + 200, cy + 200, hx, hy, dx + 200, dy + 200, size,
                        2, 30, 0.1, 1, 0.5, 0.3, 0.2, 0.3, 0.1))]
    rows += [str(len(world["vehicles"]))]
    rows += [f"v{i} " + line((x + 200, y + 200, s, a, b, v))
             for i, (x, y, s, a, b, v) in enumerate(world["vehicles"])]
    return "\n".join(rows) + "\n"


def moved(world, dx, dy):
    return {"lanes": [(x + dx, y + dy, w, h) for x, y, w, h in world["lanes"]],
            "car": (world["car"][0] + dx, world["car"][1] + dy), "heading": world["heading"],
            "destination": (world["destination"][0] + dx, world["destination"][1] + dy,
                            world["destination"][2]),
            "vehicles": [(x + dx, y + dy, s, a, b, v) for x, y, s, a, b, v in world["vehicles"]]}


def turned(world):
    """A quarter turn: (x, y) -> (-y, x), then moved back where coordinates are positive."""
    def point(x, y):
        return (100 - y, x)
    hx, hy = world["heading"]
    return {"lanes": [(100 - y - h, x, h, w) for x, y, w, h in world["lanes"]],
            "car": point(*world["car"]), "heading": (-hy, hx),
            "destination": point(*world["destination"][:2]) + (world["destination"][2],),
            "vehicles": [point(x, y) + (s, -b, a, v) for x, y, s, a, b, v in world["vehicles"]]}


def mirrored(world):
    """y -> 100 - y."""
    return {"lanes": [(x, 100 - y - h, w, h) for x, y, w, h in world["lanes"]],
            "car": (world["car"][0], 100 - world["car"][1]), "heading": world["heading"],
            "destination": (world["destination"][0], 100 - world["destination"][1],
                            world["destination"][2]),
            "vehicles": [(x, 100 - y, s, a, -b, v) for x, y, s, a, b, v in world["vehicles"]]}


def mirror_of(observation):
    """The observation of the mirrored scenario, as documented: every y (and the steering)
    changes sign, ray i becomes ray N - i."""
    out = observation.copy()
    out[CAR_AT + 5] *= -1
    out[DESTINATION_AT + 1] *= -1
    out[DESTINATION_AT + 3] *= -1
    rows = out[VEHICLES_AT:RAYS_AT].reshape(K, roadsim.EGO_VEHICLE_FIELDS)
    rows[:, [2, 4, 6]] *= -1
    rays = observation[RAYS_AT:]
    out[RAYS_AT:] = rays[(-np.arange(N)) % N]
    return out


def episode_observations(tmp_path_factory, world, keys):
    path = tmp_path_factory.mktemp("scenario") / "input.txt"
    path.write_text(text(world))
    env = roadsim.Env(path, observation_type="ego", ego_vehicles=K, ego_rays=N)
    observations = [env.reset()[0]]
    for key in keys:
        observation, _, terminated, truncated, _ = env.step(key)
        observations.append(observation)
        if terminated or truncated:
            break
    return np.array(observations)


# Steering stays 0 under a mirror only without A and D: W, E, Q and no key.
straight_keys = st.lists(st.sampled_from([0, 1, 3, 4]), max_size=12)


@given(world=worlds(), keys=straight_keys,
       shift=st.tuples(st.integers(-80, 80), st.integers(-80, 80)).map(lambda s: (s[0] / 8, s[1] / 8)))
def test_moving_the_whole_scenario_changes_nothing(tmp_path_factory, world, keys, shift):
    ours = episode_observations(tmp_path_factory, world, keys)
    assert ours.tobytes() == episode_observations(tmp_path_factory, moved(world, *shift), keys).tobytes()


@given(world=worlds(), keys=straight_keys)
def test_a_quarter_turn_changes_nothing_and_a_mirror_flips_every_y(tmp_path_factory, world, keys):
    ours = episode_observations(tmp_path_factory, world, keys)
    turn = episode_observations(tmp_path_factory, turned(world), keys)
    np.testing.assert_allclose(turn, ours, atol=1e-6)
    mirror = episode_observations(tmp_path_factory, mirrored(world), keys)
    np.testing.assert_allclose(mirror, np.array([mirror_of(o) for o in ours]), atol=1e-6)
    assert np.all(np.abs(ours) <= 1)


def episode_potentials(tmp_path_factory, world, keys):
    path = tmp_path_factory.mktemp("scenario") / "input.txt"
    path.write_text(text(world))
    env = roadsim.Env(path, observation_type="ego", reward="progress", ego_vehicles=K, ego_rays=N)
    env.reset()
    potentials = [env.potential]
    for key in keys:
        _, _, terminated, truncated, _ = env.step(key)
        if terminated or truncated:
            break
        potentials.append(env.potential)
    return np.array(potentials)


@given(world=worlds(), keys=straight_keys,
       shift=st.tuples(st.integers(-80, 80), st.integers(-80, 80)).map(lambda s: (s[0] / 8, s[1] / 8)))
def test_the_progress_potential_is_the_same_moved_turned_or_mirrored(tmp_path_factory, world, keys,
                                                                      shift):
    # |dx| + |dy| and the straight-line distance keep their values under all three.
    ours = episode_potentials(tmp_path_factory, world, keys)
    assert np.all((0 <= ours) & (ours <= 1))
    for other in (moved(world, *shift), turned(world), mirrored(world)):
        np.testing.assert_allclose(episode_potentials(tmp_path_factory, other, keys), ours,
                                   rtol=0, atol=1e-9)


def walk(lanes, origin, direction, limit=roadsim.EGO_SIGHT_RANGE, step=1e-3):
    """How far a walk from `origin` goes along `direction`, in steps, before it leaves every
    lane (edges count as the lane's); `limit` at most."""
    lanes = np.array(lanes)
    t = np.arange(0, limit + step / 2, step)
    px = origin[0] + t * direction[0]
    py = origin[1] + t * direction[1]
    inside = np.zeros(len(t), dtype=bool)
    for x, y, w, h in lanes:
        inside |= (x - 1e-9 <= px) & (px <= x + w + 1e-9) & (y - 1e-9 <= py) & (py <= y + h + 1e-9)
    if not inside[0]:
        return 0.0
    out = np.flatnonzero(~inside)
    return limit if len(out) == 0 else t[out[0] - 1]


@given(world=worlds(), heading=st.tuples(st.integers(0, 8), st.integers(0, 8)))
def test_rays_agree_with_a_walk_through_the_lanes(tmp_path_factory, world, heading):
    assume(heading != (0, 0))
    world = dict(world, heading=(heading[0] / 8, heading[1] / 8))
    rays = episode_observations(tmp_path_factory, world, [])[0][RAYS_AT:] * roadsim.EGO_SIGHT_RANGE
    lanes = [(x + 200, y + 200, w, h) for x, y, w, h in world["lanes"]]
    origin = (world["car"][0] + 200, world["car"][1] + 200)
    angle0 = math.atan2(*reversed(heading))
    for i, ray in enumerate(rays):
        angle = angle0 + 2 * math.pi * i / N
        expected = walk(lanes, origin, (math.cos(angle), math.sin(angle)))
        assert ray == pytest.approx(expected, abs=2e-3), i


continuous = st.tuples(st.floats(-1, 1), st.floats(0, 1), st.floats(-1, 1))


@pytest.mark.parametrize("reward", ["shaped", "progress"])
@pytest.mark.parametrize("gamma", [0.99, 0.5, 1.0])
@given(world=worlds(), actions=st.lists(continuous, max_size=40))
def test_the_shaped_return_is_the_sparse_return_plus_the_potentials_at_the_ends(
        tmp_path_factory, reward, gamma, world, actions):
    path = tmp_path_factory.mktemp("scenario") / "input.txt"
    path.write_text(text(world))
    shaped = roadsim.Env(path, action_type="continuous", reward=reward, gamma=gamma)
    sparse = roadsim.Env(path, action_type="continuous")
    shaped.reset(), sparse.reset()
    first = shaped.potential
    shaped_return = sparse_return = 0.0
    discount = 1.0
    terminated = truncated = False
    for action in actions + [(0.0, 0.0, 0.0)] * 60:
        _, r, terminated, truncated, _ = shaped.step(np.array(action))
        _, s, *_ = sparse.step(np.array(action))
        shaped_return += discount * r
        sparse_return += discount * s
        discount *= gamma
        if terminated or truncated:
            break
    assert terminated or truncated
    last = 0.0 if terminated else shaped.potential
    assert 0 <= first <= 1
    assert shaped_return == pytest.approx(sparse_return + discount * last - first, abs=1e-9)
