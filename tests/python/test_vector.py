"""VectorEnv against Gymnasium's own vector environment over single environments, and with
Gymnasium's vector tools."""

import gc
import threading
import weakref

import gymnasium
import numpy as np
import pytest
from gymnasium.wrappers.vector import RecordEpisodeStatistics

import roadsim
from conftest import EXAMPLES, short_road

PARKED = "3 3.5 1 0 3 3.5 2 2 30 0.1 1 1 1 1 1 0.1\n"


def scenarios(write_scenario):
    # The examples, and short episodes that end often, at tick 0 too, so that auto-reset runs;
    # four times over, enough environments for the pool to share them out between threads.
    return 4 * (EXAMPLES * 2 + [write_scenario(short_road(time_limit=7)),
                                write_scenario(short_road(time_limit=0)),
                                write_scenario(short_road(car=PARKED)),
                                write_scenario(short_road(vehicles=["cone 12 3.5 1 1 0 0"]))])


def random_actions(action_type, n, rng):
    if action_type == "keys":
        return rng.integers(0, 7, size=n)
    # Small throttles keep the examples' runs going for a while.
    return np.stack([rng.uniform(-0.05, 0.3, n), rng.uniform(0, 0.2, n),
                     rng.uniform(-1, 1, n)], axis=1)


@pytest.mark.parametrize("threads", [1, 2, 3])
@pytest.mark.parametrize("action_type", ["keys", "continuous"])
def test_vector_env_equals_gymnasiums_sync_vector_env_over_env(write_scenario, action_type,
                                                                threads):
    paths = scenarios(write_scenario)
    vector = roadsim.VectorEnv(paths, action_type=action_type, threads=threads)
    sync = gymnasium.vector.SyncVectorEnv(
        [lambda p=p: roadsim.Env(p, action_type=action_type) for p in paths],
        autoreset_mode=gymnasium.vector.AutoresetMode.NEXT_STEP)
    assert vector.metadata["autoreset_mode"] == sync.metadata["autoreset_mode"]
    assert (vector.single_observation_space, vector.single_action_space) == \
        (sync.single_observation_space, sync.single_action_space)
    assert (vector.observation_space, vector.action_space) == \
        (sync.observation_space, sync.action_space)
    rng = np.random.default_rng(11)

    ours, theirs = vector.reset(seed=5), sync.reset(seed=5)
    crashes = 0
    for step in range(150):
        ours_observations, ours_infos = ours[0], ours[-1]
        theirs_observations, theirs_infos = theirs[0], theirs[-1]
        for key in theirs_observations:
            assert ours_observations[key].tobytes() == theirs_observations[key].tobytes(), (step, key)
        assert np.array_equal(ours_infos["tick"], theirs_infos["tick"])
        assert [roadsim.OUTCOMES[i] for i in ours_infos["outcome"]] == list(theirs_infos["outcome"])
        assert ours_infos["_tick"].all() and ours_infos["_outcome"].all()
        # A crash's reason and the vehicles touched, masked, in the steps where some crashed.
        for key in ("reason", "vehicles"):
            assert (key in ours_infos) == (key in theirs_infos), (step, key)
            if key in theirs_infos:
                assert np.array_equal(ours_infos["_" + key], theirs_infos["_" + key])
                assert list(ours_infos[key]) == list(theirs_infos[key]), (step, key)
        crashes += "reason" in theirs_infos
        for flags in range(1, len(ours) - 1):  # rewards, terminated, truncated
            assert np.array_equal(ours[flags], theirs[flags]), (step, flags)
        actions = random_actions(action_type, len(paths), rng)
        ours, theirs = vector.step(actions), sync.step(actions)
    assert vector.observation_space.contains(ours[0])
    assert crashes > 0


def test_make_vec_gives_a_vector_env_and_sync_vectorization_works_too():
    ours = gymnasium.make_vec("roadsim/Oncoming-v0", num_envs=3, action_type="continuous")
    assert isinstance(ours, roadsim.VectorEnv) and ours.num_envs == 3
    sync = gymnasium.make_vec("roadsim/Oncoming-v0", num_envs=3, vectorization_mode="sync",
                              action_type="continuous")
    actions = ours.action_space.sample()
    for a, b in zip((ours.reset(seed=[1, 2, 3]), ours.step(actions)),
                    (sync.reset(seed=[1, 2, 3]), sync.step(actions))):
        assert a[0]["car"].tobytes() == b[0]["car"].tobytes()
    with pytest.raises(ValueError):
        ours.reset(seed=[1, 2])


def test_gymnasiums_vector_wrappers_take_it():
    envs = RecordEpisodeStatistics(roadsim.VectorEnv([EXAMPLES[0]] * 2))
    envs.reset()
    rewards = np.zeros(2)
    while True:
        _, reward, terminated, truncated, infos = envs.step(np.zeros(2, dtype=np.int64))
        rewards += reward
        if (terminated | truncated).any():
            break
    assert infos["_episode"].all()
    assert np.allclose(infos["episode"]["r"], rewards)
    assert np.array_equal(infos["episode"]["l"], infos["tick"])


def test_two_threads_stepping_one_vector_env_take_turns(write_scenario):
    """Every step of either thread is one whole step of the sequence one thread would see."""
    paths = scenarios(write_scenario)
    actions = np.zeros(len(paths), dtype=np.int64)
    steps = 150

    def snapshot(result):
        observations, rewards, terminated, truncated, infos = result
        return b"".join(a.tobytes() for a in (observations["car"], observations["vehicles"], rewards,
                                              terminated, truncated, infos["tick"]))

    reference = roadsim.VectorEnv(paths, threads=2)
    reference.reset()
    expected = sorted(snapshot(reference.step(actions)) for _ in range(2 * steps))

    shared = roadsim.VectorEnv(paths, threads=2)
    shared.reset()
    results = [[], []]
    errors = []
    start = threading.Barrier(2)

    def drive(k):
        start.wait()
        try:
            for _ in range(steps):
                results[k].append(snapshot(shared.step(actions)))
        except Exception as error:  # reported below, on the test's thread
            errors.append(error)

    workers = [threading.Thread(target=drive, args=(k,)) for k in range(2)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert errors == []
    assert sorted(results[0] + results[1]) == expected


def test_vector_env_refuses_actions_of_the_wrong_shape():
    vector = roadsim.VectorEnv(EXAMPLES, action_type="continuous")
    vector.reset()
    with pytest.raises(ValueError):
        vector.step(np.zeros((len(EXAMPLES), 2)))
    keys = roadsim.VectorEnv(EXAMPLES)
    keys.reset()
    with pytest.raises(ValueError):
        keys.step(np.full(len(EXAMPLES), 9))


ONE = str(EXAMPLES[0])
REFUSED_ARGUMENTS = [
    # (arguments, error, words the message holds)
    (dict(scenarios=ONE), TypeError, "scenarios"),
    (dict(scenarios=EXAMPLES[0]), TypeError, "scenarios"),
    (dict(scenarios=ONE.encode()), TypeError, "scenarios"),
    (dict(scenarios=[ONE], num_envs=5), ValueError, "num_envs=5"),
    (dict(scenarios=[ONE], threads=0), ValueError, "threads"),
    (dict(scenarios=[ONE], threads=-1), ValueError, "threads"),
    (dict(scenarios=[ONE], threads=2.0), TypeError, "threads"),
    (dict(scenarios=[ONE], threads=True), TypeError, "threads"),
    (dict(family="creep", num_envs=2, threads=0), ValueError, "threads"),
]


@pytest.mark.parametrize("arguments,error,words", REFUSED_ARGUMENTS)
def test_vector_env_refuses_arguments_it_would_misread_naming_them(arguments, error, words):
    with pytest.raises(error, match=words):
        roadsim.VectorEnv(**arguments)


@pytest.mark.parametrize("threads", [0, -1, 1.5])
def test_parallel_vector_env_refuses_a_count_of_threads_that_is_none(threads):
    with pytest.raises((TypeError, ValueError), match="threads"):
        roadsim.ParallelVectorEnv(family="crossing", threads=threads)


def test_vector_env_takes_num_envs_beside_scenarios_when_they_agree():
    assert roadsim.VectorEnv([ONE] * 3, num_envs=3).num_envs == 3


@pytest.mark.parametrize("shape", [(), (5,), (2, 1), (1,)])
def test_a_reward_callable_of_the_wrong_shape_is_refused(shape):
    """One float per environment in step(), per row of the batch in recv()."""
    vector = roadsim.VectorEnv([ONE] * 2, reward=lambda observations, infos: np.zeros(shape),
                               batch_size=2)
    vector.reset()
    with pytest.raises(ValueError, match=r"reward.*\(2,\)"):
        vector.step(np.zeros(2, dtype=np.int64))
    vector.send(np.zeros(2, dtype=np.int64))
    with pytest.raises(ValueError, match=r"reward.*\(2,\)"):
        vector.recv()


def test_vector_env_hands_out_copies_unless_told_not_to():
    copying = roadsim.VectorEnv(EXAMPLES)
    first, _ = copying.reset()
    second = copying.step(np.full(len(EXAMPLES), roadsim.KEY_W))[0]
    assert first["car"] is not second["car"]
    sharing = roadsim.VectorEnv(EXAMPLES, copy=False)
    first, _ = sharing.reset()
    assert sharing.step(np.zeros(len(EXAMPLES), dtype=np.int64))[0]["car"] is first["car"]
    assert sharing.observation_space.contains(first)


def test_each_environments_scenario_figures_are_roadsim_envs():
    """lanes(i), car_parameters(i) and time_limit(i) follow environment i's scenario, also
    after an ending started a new one."""
    vector = roadsim.VectorEnv(family="overtake", num_envs=3, threads=2, batch_size=2)
    vector.reset(seed=7)
    singles = [roadsim.Env(family="overtake") for _ in range(3)]

    def same(i):
        env = singles[i]
        env.reset(seed=int(vector.scenario_seeds[i]))
        assert np.array_equal(vector.lanes(i), env.lanes)
        assert vector.car_parameters(i) == env.car_parameters
        assert vector.time_limit(i) == env.time_limit

    for i in range(3):
        same(i)
    # Drive off until each has started a second scenario.
    starts = np.zeros(3, dtype=int)
    while (starts < 2).any():
        _, _, terminated, truncated, _ = vector.step(np.full(3, roadsim.KEY_A))
        starts += terminated | truncated
    vector.step(np.zeros(3, dtype=np.int64))
    for i in range(3):
        same(i)
    with pytest.raises(IndexError):
        vector.lanes(3)
    # An environment stepping in the background is not read meanwhile.
    vector.async_reset()
    ids = vector.recv()[-1]["env_id"]
    busy = (set(range(3)) - set(ids)).pop()
    with pytest.raises(RuntimeError, match="recv"):
        vector.car_parameters(busy)
    vector.lanes(int(ids[0]))


def test_a_vector_env_dropped_is_freed_with_what_it_holds():
    # A family's core holds the drawer of its seeds: nothing it holds may lead back to the
    # VectorEnv, or neither would ever be freed (nor the core's threads stopped).
    makers = (lambda: roadsim.VectorEnv(family="creep", num_envs=3, threads=2),
              lambda: roadsim.VectorEnv([roadsim.EXAMPLES["creep"]] * 2, threads=2))
    for make in makers:
        envs = make()
        envs.reset(seed=0)
        envs.step(np.zeros(envs.num_envs, dtype=np.int64))
        gone = weakref.ref(envs)
        del envs
        gc.collect()
        assert gone() is None
