"""Episodes through the Env interface: outcomes, endings at tick 0, rewards, reset, spaces."""

import errno
import json
import subprocess

import numpy as np
import pytest

import roadsim
from conftest import EVAL, EXAMPLES, RuleDriver, keys_to_actions, short_road

# Car at rest on its destination point: the run is over before any tick moves it.
PARKED = "3 3.5 1 0 3 3.5 2 2 30 0.1 1 1 1 1 1 0.1\n"

# (name, scenario, keys, outcome, tick, reason, vehicles)
KNOWN_OUTCOMES = [
    ("arrival", short_road(), "we.......q", "arrived", 10, None, None),
    # From 3.8 at 0.8 a tick, past the lane's end at x = 20 with the move of tick 22.
    ("off the road", short_road(), "we" + "." * 40, "crashed", 23, ["off_road"], []),
    # Two vehicles touched at once by the move of tick 10 (car at x = 11).
    ("contact", short_road(vehicles=["cone 12 3.5 1 1 0 0", "post 12 4.5 1 1 0 0"]),
     "we" + "." * 20, "crashed", 11, ["contact"], ["cone", "post"]),
    ("contact and off the road", short_road(vehicles=["wall 21.8 3.5 1 1 0 0"]),
     "we" + "." * 40, "crashed", 23, ["off_road", "contact"], ["wall"]),
    ("time limit", short_road(time_limit=5), "." * 5, "time_limit", 5, None, None),
]


@pytest.mark.parametrize("name,text,keys,outcome,tick,reason,vehicles", KNOWN_OUTCOMES,
                         ids=[case[0] for case in KNOWN_OUTCOMES])
def test_episodes_end_as_the_program_would(write_scenario, name, text, keys, outcome, tick,
                                           reason, vehicles):
    env = roadsim.Env(write_scenario(text))
    _, info = env.reset()
    assert info == {"tick": 0, "outcome": "running"}
    for n, action in enumerate(keys_to_actions(keys)):
        _, reward, terminated, truncated, info = env.step(action)
        if terminated or truncated:
            break
        assert info == {"tick": n + 1, "outcome": "running"}
        assert reward == pytest.approx(-roadsim.TICK_COST)
    assert (info["outcome"], info["tick"]) == (outcome, tick)
    assert terminated == (outcome in ("arrived", "crashed"))
    assert truncated == (outcome == "time_limit")
    assert info.get("reason") == reason and info.get("vehicles") == vehicles
    ending = {"arrived": roadsim.ARRIVAL_REWARD, "crashed": roadsim.CRASH_REWARD}.get(outcome, 0)
    assert reward == pytest.approx(ending - roadsim.TICK_COST)
    with pytest.raises(RuntimeError, match="reset"):
        env.step(0)


@pytest.mark.skipif(not EVAL, reason="ROADSIM_EVAL names no built roadsim-eval")
@pytest.mark.parametrize("name,text,keys,outcome,tick,reason,vehicles", KNOWN_OUTCOMES,
                         ids=[case[0] for case in KNOWN_OUTCOMES])
def test_roadsim_eval_reports_the_same_ending_for_the_same_key_script(
        write_scenario, tmp_path, name, text, keys, outcome, tick, reason, vehicles):
    script = tmp_path / "keys"
    script.write_text(keys)
    result = subprocess.run([EVAL, "--keys", str(script), "--format", "jsonl",
                             str(write_scenario(text))], capture_output=True, text=True)
    report = json.loads(result.stdout)
    stopped = outcome in ("arrived", "crashed")
    assert (report["outcome"], report["ticks"]) == (outcome, tick + (1 if stopped else 0))
    assert (report.get("reason"), report.get("vehicles")) == (reason, vehicles)


@pytest.mark.parametrize("text,outcome,terminated,reward", [
    (short_road(car=PARKED), "arrived", True, roadsim.ARRIVAL_REWARD),
    (short_road(time_limit=0), "time_limit", False, 0.0),
    (short_road(time_limit=-3), "time_limit", False, 0.0),
])
def test_an_episode_over_at_tick_0_ends_in_its_first_step_without_moving(
        write_scenario, text, outcome, terminated, reward):
    env = roadsim.Env(write_scenario(text), action_type="continuous")
    first, info = env.reset()
    assert info == {"tick": 0, "outcome": outcome}
    observation, r, term, trunc, info = env.step(np.array([1.0, 0.0, 1.0]))
    assert (term, trunc, r, info) == (terminated, not terminated, reward,
                                      {"tick": 0, "outcome": outcome})
    for key in first:
        assert np.array_equal(observation[key], first[key])
    with pytest.raises(roadsim.EpisodeOver):
        env.step(np.zeros(3))
    assert env.reset()[1] == {"tick": 0, "outcome": outcome}


def test_an_unreadable_scenario_raises_the_readers_message(write_scenario, tmp_path):
    with pytest.raises(ValueError) as error:
        roadsim.Env(write_scenario("100\n1 0 2 20 3\n0\n3 3.5 1 zero\n"))
    assert str(error.value) == "Cannot parse car"


@pytest.mark.parametrize("given,missing", [("no such directory", "no such directory"),
                                           ("no such directory/input.txt", None),
                                           ("empty", "empty/input.txt")])
def test_a_missing_scenario_is_file_not_found(tmp_path, given, missing):
    (tmp_path / "empty").mkdir()
    with pytest.raises(FileNotFoundError) as error:
        roadsim.Env(tmp_path / given)
    assert error.value.filename == str(tmp_path / (missing or given))
    with pytest.raises(FileNotFoundError):
        roadsim.VectorEnv([EXAMPLES[0], tmp_path / given])


@pytest.mark.parametrize("lay, error, code", [
    (lambda d: (d / "input.txt").mkdir(), IsADirectoryError, errno.EISDIR),
    (lambda d: (d / "input.txt").symlink_to("input.txt"), OSError, errno.ELOOP),
], ids=["a directory", "a loop of links"])
def test_a_scenario_that_cannot_be_opened_names_the_cause(tmp_path, lay, error, code):
    """Not the reader's "Cannot parse time limit": the file was never read."""
    (tmp_path / "s").mkdir()
    lay(tmp_path / "s")
    with pytest.raises(error) as raised:
        roadsim.Env(tmp_path / "s")
    assert raised.value.errno == code
    assert raised.value.filename == str(tmp_path / "s" / "input.txt")


@pytest.mark.parametrize("mode,fps", [("1 50\n", 20), ("0 250\n", 4), ("1 0\n", 10), (None, 10)])
def test_render_fps_follows_the_pause_of_the_scenarios_mode_txt(write_scenario, mode, fps):
    directory = write_scenario(short_road())
    if mode is not None:
        (directory / "mode.txt").write_text(mode)
    assert roadsim.Env(directory).metadata["render_fps"] == pytest.approx(fps)
    # A scenario file has no run settings of its own, as for roadsim-eval.
    assert roadsim.Env(directory / "input.txt").metadata["render_fps"] == 10
    assert roadsim.Env.metadata["render_fps"] == 10


@pytest.mark.parametrize("kwargs", [{"action_type": "wheel"}, {"render_mode": "svg"},
                                    {"screen_size": (0, 24)}])
def test_wrong_arguments_are_refused(kwargs):
    with pytest.raises(ValueError):
        roadsim.Env(EXAMPLES[0], **kwargs)


@pytest.mark.parametrize("action_type,action", [("keys", 7), ("keys", -1), ("keys", 1.0),
                                                ("continuous", [1.0, 0.0]),
                                                ("continuous", [np.nan, 0.0, 0.0])])
def test_a_wrong_action_is_refused_and_moves_nothing(action_type, action):
    env = roadsim.Env(EXAMPLES[0], action_type=action_type)
    env.reset()
    with pytest.raises((ValueError, TypeError)):
        env.step(action)
    assert env.step(env.action_space.sample())[4]["tick"] == 1


def test_continuous_controls_choose_the_gear_by_the_throttles_sign(write_scenario):
    env = roadsim.Env(write_scenario(short_road()), action_type="continuous")
    env.reset()
    gears = []
    for throttle in (0.5, 0.0, -0.5):
        observation = env.step(np.array([throttle, 0.0, 0.0]))[0]
        gears.append(observation["car"][5])
    assert gears == [roadsim.GEAR_FORWARD, roadsim.GEAR_NEUTRAL, roadsim.GEAR_REVERSE]


def test_a_reward_callable_gets_the_observation_and_info_and_replaces_the_default(write_scenario):
    seen = []

    def reward(observation, info):
        seen.append((observation["car"][0], info["tick"]))
        return 10.0 * info["tick"]

    env = roadsim.Env(write_scenario(short_road()), reward=reward)
    env.reset()
    rewards = [env.step(action)[1] for action in keys_to_actions("we.")]
    assert rewards == [10.0, 20.0, 30.0]
    assert seen == [(3.0, 1), (3.8, 2), (pytest.approx(4.6), 3)]


def play(env, steps):
    """Observations and infos from reset on, the rule-based driver at the wheel."""
    driver = RuleDriver(env)
    observation, info = env.reset()
    history = [(observation, info)]
    for _ in range(steps):
        observation, _, terminated, truncated, info = env.step(driver.act(observation))
        history.append((observation, info))
        if terminated or truncated:
            break
    return history


@pytest.mark.parametrize("steps", [20, 10_000])
@pytest.mark.parametrize("example", EXAMPLES, ids=lambda p: p.name)
def test_reset_restores_the_first_observation_bit_for_bit(example, steps):
    env = roadsim.Env(example, action_type="continuous")
    first = play(env, steps)
    again = play(env, steps)
    assert len(again) == len(first) > 20
    for (a, info_a), (b, info_b) in zip(first, again):
        assert info_a == info_b
        for key in a:
            assert a[key].tobytes() == b[key].tobytes()


@pytest.mark.parametrize("action_type", ["keys", "continuous"])
@pytest.mark.parametrize("example", EXAMPLES, ids=lambda p: p.name)
def test_spaces_hold_every_observation_and_every_sampled_action(example, action_type):
    env = roadsim.Env(example, action_type=action_type)
    env.action_space.seed(3)
    for _ in range(3):
        observation, info = env.reset()
        assert env.observation_space.contains(observation)
        terminated = truncated = False
        while not (terminated or truncated):
            action = env.action_space.sample()
            assert env.action_space.contains(action)
            observation, _, terminated, truncated, info = env.step(action)
            assert env.observation_space.contains(observation), info
        mask = observation["vehicle_mask"]
        assert not observation["vehicles"][mask == 0].any()


def test_the_observation_shows_the_state_of_the_tick(write_scenario):
    env = roadsim.Env(write_scenario(short_road(vehicles=["far 18 3.5 1 -1 0 0.5",
                                                          "gone 200 3.5 1 1 0 0"])))
    observation, _ = env.reset()
    assert observation["car"].tolist() == [3, 3.5, 1, 0, 0, 0]
    assert observation["destination"].tolist() == [10, 3.5, 2]
    # The visible one only (range 30), with its heading, speed and size.
    assert observation["vehicle_mask"].sum() == 1
    assert observation["vehicles"][0].tolist() == [18, 3.5, -1, 0, 0.5, 1]
    observation = env.step(roadsim.KEY_W)[0]
    assert observation["car"].tolist() == [3, 3.5, 1, 0, 0, roadsim.GEAR_FORWARD]
    assert observation["vehicles"][0][:2].tolist() == [17.5, 3.5]
    assert observation["car"].dtype == np.float64 and observation["vehicle_mask"].dtype == np.int8


@pytest.mark.parametrize("observation_type", ["raw", "ego"])
def test_what_a_caller_keeps_from_a_step_stays_as_it_was_given(write_scenario, observation_type):
    # A replay buffer keeps every observation and info: no later step may write into them.
    env = roadsim.Env(write_scenario(short_road(vehicles=["ahead 18 3.5 1 1 0 0.5"])),
                      observation_type=observation_type)

    def arrays(observation):
        return list(observation.values()) if isinstance(observation, dict) else [observation]
    kept, given = [], []

    def keep(observation, info):
        kept.append((observation, info))
        given.append(([a.copy() for a in arrays(observation)], dict(info)))
    keep(*env.reset())
    for action in keys_to_actions("we....."):
        keep(*env.step(action)[::4])
    env.reset()
    env.step(roadsim.KEY_W)
    for (observation, info), (copies, info_copy) in zip(kept, given):
        assert info == info_copy
        for array, copy in zip(arrays(observation), copies):
            assert array.tobytes() == copy.tobytes()
            assert array.flags.writeable and array.flags.c_contiguous and array.flags.owndata
    held = [a for observation, _ in kept for a in arrays(observation)]
    assert not any(np.shares_memory(a, b) for i, a in enumerate(held) for b in held[i + 1:])


def test_a_step_put_in_place_of_envs_own_is_the_one_called(write_scenario, monkeypatch):
    # Env steps through its core directly when nothing is paced; a subclass's or a patched step
    # must still be called.
    path = write_scenario(short_road())
    calls = []

    class Counting(roadsim.Env):
        def step(self, action):
            calls.append(("subclass", action))
            return super().step(action)
    env = Counting(path)
    env.reset()
    assert env.step(roadsim.KEY_W)[4]["tick"] == 1
    own_step = roadsim.Env.step

    def patched(self, action):
        calls.append(("patched", action))
        return own_step(self, action)
    monkeypatch.setattr(roadsim.Env, "step", patched)
    env = roadsim.Env(path)
    env.reset()
    assert env.step(roadsim.KEY_E)[4]["tick"] == 1
    assert calls == [("subclass", roadsim.KEY_W), ("patched", roadsim.KEY_E)]


def test_step_takes_its_action_by_name_as_gymnasium_names_it(write_scenario):
    env = roadsim.Env(write_scenario(short_road()))
    env.reset()
    assert env.step(action=roadsim.KEY_W)[4]["tick"] == 1
