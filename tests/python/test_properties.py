"""Properties that hold for any scenario the reader accepts and any actions (Hypothesis)."""

import json
import subprocess

import numpy as np
import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

import roadsim
from conftest import EVAL

# Reproducible in CI, and no example database written into the tree.
settings.register_profile("roadsim", derandomize=True, database=None, deadline=None,
                          max_examples=200, suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("roadsim")

# Values around and past the ranges that the reader pulls values into, so that clamping runs.
coordinate = st.floats(-20, 140)
rate = st.floats(0, 1.5)


@st.composite
def scenarios(draw):
    """The text of a scenario: up to three lanes, a few signs and vehicles, the car often on the
    first lane and its destination often along it."""
    lanes = draw(st.lists(st.tuples(coordinate, coordinate, st.floats(0, 140), st.floats(0, 12)),
                          min_size=1, max_size=3))
    signs = draw(st.lists(st.tuples(st.integers(0, 4), st.integers(0, 3), st.floats(0, 100),
                                    st.floats(0, 100)), max_size=2))
    x, y, length, width = lanes[0]
    on_lane = st.tuples(st.floats(0, 1).map(lambda f: max(x, 0) + f * length),
                        st.floats(0, 1).map(lambda f: max(y, 0) + f * width))
    car = draw(st.one_of(on_lane, st.tuples(coordinate, coordinate)))
    heading = draw(st.tuples(st.floats(-0.5, 2), st.floats(-0.5, 2)))
    destination = draw(st.one_of(on_lane, st.tuples(coordinate, coordinate)))
    figures = draw(st.tuples(st.floats(0.5, 4), st.floats(0.5, 4), st.floats(0, 120),
                             rate, st.floats(0, 3), st.floats(0, 3), rate, rate, rate, rate))
    vehicles = draw(st.lists(st.tuples(st.from_regex(r"[a-z]{1,6}", fullmatch=True), coordinate,
                                       coordinate, st.floats(0.5, 4), st.floats(-1, 1),
                                       st.floats(-1, 1), st.floats(0, 2.5)), max_size=4))
    time_limit = draw(st.integers(-2, 40))

    def line(values):
        return " ".join(repr(v) if isinstance(v, float) else str(v) for v in values)

    rows = [str(time_limit), str(len(lanes))] + [line(lane) for lane in lanes]
    rows += [str(len(signs))] + [line(sign) for sign in signs]
    rows += [line(car + heading + destination + figures), str(len(vehicles))]
    rows += [line(vehicle) for vehicle in vehicles]
    return "\n".join(rows) + "\n"


continuous = st.tuples(st.floats(-2, 2), st.floats(-1, 2), st.floats(-2, 2)).map(np.array)


def run(env, actions):
    """Steps the actions, then no action, until the episode ends; gives every result and the
    actions used."""
    results = [env.reset()]
    used = []
    idle = 0 if env.action_type == "keys" else np.zeros(3)
    ended = False
    while not ended:
        used.append(actions[len(used)] if len(used) < len(actions) else idle)
        results.append(env.step(used[-1]))
        _, _, terminated, truncated, _ = results[-1]
        assert not (terminated and truncated)
        ended = terminated or truncated
    return results, used


@pytest.mark.parametrize("action_type", ["keys", "continuous"])
@given(text=scenarios(), data=st.data())
def test_any_scenario_and_actions(tmp_path_factory, action_type, text, data):
    action = st.integers(0, 6) if action_type == "keys" else continuous
    actions = data.draw(st.lists(action, max_size=50))
    path = tmp_path_factory.mktemp("scenario") / "input.txt"
    path.write_text(text)
    env = roadsim.Env(path, action_type=action_type)
    results, used = run(env, actions)
    event(results[-1][-1]["outcome"])
    # Every observation lies in the space; the episode ends once, with its last step.
    assert all(roadsim.observation_space().contains(r[0]) for r in results)
    with pytest.raises(roadsim.EpisodeOver):
        env.step(used[0])
    # reset() brings the start back bit for bit, and the same actions the same episode.
    again, _ = run(env, used)
    assert len(again) == len(results)
    for (observation, *rest), (repeated, *rest_again) in zip(results, again):
        assert all(observation[k].tobytes() == repeated[k].tobytes() for k in observation)
        assert rest == rest_again
    if action_type == "keys" and EVAL:
        same_as_roadsim_eval(path, used, results[-1][-1])


def same_as_roadsim_eval(path, actions, info):
    script = path.with_name("keys")
    script.write_text("".join(roadsim.KEYS[a] or "." for a in actions))
    result = subprocess.run([EVAL, "--keys", str(script), "--format", "jsonl", str(path)],
                            capture_output=True, text=True, check=True)
    report = json.loads(result.stdout)
    stopped = info["outcome"] in ("arrived", "crashed")
    assert (report["outcome"], report["ticks"]) == (info["outcome"], info["tick"] + stopped)
    assert (report.get("reason"), report.get("vehicles")) == (info.get("reason"),
                                                              info.get("vehicles"))
