"""VectorEnv's asynchronous stepping (async_reset, send, recv) against its synchronous steps."""

import subprocess
import sys
import textwrap

import numpy as np
import pytest

import roadsim
from test_vector import scenarios

STEPS = 60


def results(observations, rewards, terminated, truncated, infos, rows):
    """Each row's result as bytes, comparable across the two ways of stepping: its arrays, and
    where it crashed the reason and the vehicles touched."""
    arrays = observations.values() if isinstance(observations, dict) else [observations]
    return [b"".join(a[k].tobytes() for a in (*arrays, rewards, terminated, truncated,
                                               infos["tick"], infos["outcome"])) + crash(infos, k)
            for k in rows]


def crash(infos, k):
    if "reason" not in infos or not infos["_reason"][k]:
        return b""
    return repr((infos["reason"][k], infos["vehicles"][k])).encode()


def make(source, write_scenario, **options):
    if source == "family":
        return roadsim.VectorEnv(family="oncoming", num_envs=24, **options)
    return roadsim.VectorEnv(scenarios(write_scenario), **options)


def synchronous(envs, actions):
    """Every environment's results, first its reset, then STEPS - 1 steps of its actions."""
    n = envs.num_envs
    observations, infos = envs.reset(seed=3)
    zeros = np.zeros(n)
    flags = np.zeros(n, dtype=bool)
    seen = [[r] for r in results(observations, zeros, flags, flags, infos, range(n))]
    for t in range(STEPS - 1):
        for i, r in enumerate(results(*envs.step(actions[:, t]), range(n))):
            seen[i].append(r)
    return seen


# A family's scenario seeds drawn one at a time too: then every new episode takes a row's last
# seed, often while the caller draws the rows of others anew.
@pytest.mark.parametrize("source,ahead", [("scenarios", None), ("family", 1),
                                          ("family", roadsim.vector_env.SEEDS_AHEAD)])
@pytest.mark.parametrize("threads,batch_size", [(1, 1), (2, 1), (2, 5), (3, 16)])
@pytest.mark.parametrize("choice", [{}, dict(observation_type="ego", reward="shaped")])
def test_every_environment_steps_as_the_synchronous_ones_whatever_the_order(
        write_scenario, source, ahead, threads, batch_size, choice, monkeypatch):
    """The environments are sent back in a shuffled order, some held back for a while, so that
    they finish in many orders; each one's sequence is the one the synchronous steps give. Read
    with copy=False, straight from the batches the threads write, before the next recv()."""
    if ahead is not None:
        monkeypatch.setattr(roadsim.vector_env, "SEEDS_AHEAD", ahead)
    reference = make(source, write_scenario, threads=1, **choice)
    n = reference.num_envs
    rng = np.random.default_rng(batch_size)
    actions = rng.integers(0, len(roadsim.KEYS), size=(n, STEPS))
    expected = synchronous(reference, actions)

    envs = make(source, write_scenario, threads=threads, batch_size=batch_size, copy=False,
                **choice)
    envs.async_reset(seed=3)
    seen = [[] for _ in range(n)]
    flying, ready = n, []
    while flying >= batch_size:
        observations, rewards, terminated, truncated, infos = envs.recv()
        ids = infos["env_id"]
        assert len(ids) == batch_size and infos["_env_id"].all()
        flying -= batch_size
        for i, r in zip(ids, results(observations, rewards, terminated, truncated, infos,
                                     range(batch_size))):
            seen[i].append(r)
        ready += [i for i in ids if len(seen[i]) < STEPS]
        rng.shuffle(ready)
        # Send some, at least enough for the next batch when there are enough.
        count = int(rng.integers(min(len(ready), max(batch_size - flying, 0)), len(ready) + 1))
        sending, ready = np.array(ready[:count], dtype=np.int64), ready[count:]
        if count:
            envs.send(actions[sending, [len(seen[i]) - 1 for i in sending]], sending)
            flying += count
        if flying < batch_size and ready:
            envs.send(actions[ready, [len(seen[i]) - 1 for i in ready]], np.array(ready))
            flying, ready = flying + len(ready), []
    # None stepped twice, none lost: each one's results are a prefix of its sequence, and all
    # but those still in flight at the end ran it to the end.
    for i in range(n):
        assert seen[i] == expected[i][:len(seen[i])], i
    assert sum(len(s) < STEPS for s in seen) <= flying


def test_misuse_is_a_clear_error_and_leaves_the_environments_as_they_were():
    n = 4
    envs = roadsim.VectorEnv(EXAMPLES_ONCOMING * n, batch_size=2, threads=2)
    with pytest.raises(RuntimeError, match="sent and not received"):
        envs.recv()
    envs.async_reset()
    envs.recv()  # environments of the reset: 2 received, 2 in flight
    free = [i for i in range(n)]
    cases = [
        ("an id sent twice in one call", lambda: envs.send(np.zeros(2), [0, 0]), ValueError),
        ("an id in flight", lambda: envs.send(np.zeros(n), range(n)), ValueError),
        ("an unknown id", lambda: envs.send(np.zeros(1), [n]), ValueError),
        ("a negative id", lambda: envs.send(np.zeros(1), [-1]), ValueError),
        ("an id that is not a whole number", lambda: envs.send(np.zeros(1), [2.5]), ValueError),
        ("actions of the wrong shape", lambda: envs.send(np.zeros(3), free[:2]), ValueError),
        ("a synchronous step meanwhile", lambda: envs.step(np.zeros(n)), RuntimeError),
        ("a synchronous reset meanwhile", lambda: envs.reset(), RuntimeError),
        ("an async_reset meanwhile", lambda: envs.async_reset(), RuntimeError),
    ]
    for name, call, error in cases:
        with pytest.raises(error):
            call()
    # Nothing of the refused calls went through: the two in flight, then nothing.
    assert len(envs.recv()[-1]["env_id"]) == 2
    with pytest.raises(RuntimeError, match="sent and not received"):
        envs.recv()
    # One in flight is fewer than a batch: refused rather than waited for.
    envs.send(np.zeros(1), [3])
    with pytest.raises(RuntimeError):
        envs.recv()
    envs.send(np.zeros(1), [1])
    assert sorted(envs.recv()[-1]["env_id"]) == [1, 3]
    # All received: synchronous calls work again.
    envs.step(np.zeros(n))

    for batch_size in (0, n + 1, -1):
        with pytest.raises(ValueError, match="batch_size"):
            roadsim.VectorEnv(EXAMPLES_ONCOMING * n, batch_size=batch_size)


def test_a_refused_send_leaves_the_next_scenarios_as_they_were():
    """An environment of a family whose episode ended draws its next scenario when it is sent;
    a send refused for another reason draws nothing, so that what follows is what a twin
    VectorEnv without the refused call gives."""
    def make():
        envs = roadsim.VectorEnv(family="oncoming", num_envs=2, batch_size=2, threads=1)
        envs.async_reset(seed=4)
        return envs

    envs, twin = make(), make()
    both = [envs, twin]
    results = [e.recv() for e in both]
    while not (results[0][2] | results[0][3]).any():
        results = []
        for e in both:
            e.send(np.full(2, roadsim.KEY_D), [0, 1])
            results.append(e.recv())
    seeds = envs.scenario_seeds.copy()
    for call in (lambda: envs.send(np.zeros(3), [0, 1]), lambda: envs.send(np.zeros(2), [0, 0]),
                 lambda: envs.send(np.zeros(2), [0, 2])):
        with pytest.raises(ValueError):
            call()
        assert np.array_equal(envs.scenario_seeds, seeds)
    for e in both:
        e.send(np.zeros(2), [0, 1])
    ours, theirs = envs.recv(), twin.recv()
    assert np.array_equal(envs.scenario_seeds, twin.scenario_seeds)
    order = np.argsort(ours[-1]["env_id"]), np.argsort(theirs[-1]["env_id"])
    assert ours[0]["car"][order[0]].tobytes() == theirs[0]["car"][order[1]].tobytes()


def test_dropped_with_environments_in_flight_it_stops():
    """Dropped (and the interpreter left) while its threads step: with every environment in
    flight, with some received and sent again, with one or several threads. In a process of its
    own, so that a hang is a failure after a deadline and a crash a failed exit."""
    code = textwrap.dedent("""
        import gc
        import numpy as np
        import roadsim
        for threads in (1, 2, 3):
            for received in (0, 1, 3):
                envs = roadsim.VectorEnv(family="overtake", num_envs=64, threads=threads,
                                         batch_size=16)
                envs.async_reset(seed=0)
                for _ in range(received):
                    ids = envs.recv()[-1]["env_id"].copy()
                    envs.send(np.zeros(len(ids), dtype=np.int64), ids)
                del envs
                gc.collect()
        left = roadsim.VectorEnv(family="overtake", num_envs=600, threads=2, batch_size=300)
        left.async_reset(seed=0)
        print("stopped")
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "stopped"


EXAMPLES_ONCOMING = [roadsim.EXAMPLES["oncoming"]]
