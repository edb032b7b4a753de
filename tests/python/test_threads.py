"""Two Python threads on one environment, of every kind and through every call: the calls take
turns, each one whole, and neither thread is refused what it would get alone."""

import threading

import numpy as np
import pytest

import roadsim
from conftest import short_road

pytest.importorskip("pettingzoo")

ROUNDS = 1000
# Generous: a guard against a hang, not a measure of speed.
DEADLINE = 60.0
# A car that stands still with no key or pedal, away from its destination, for longer than the
# tests run: no episode ends, so every call of every thread is one the environment accepts.
STANDING = short_road(time_limit=10 ** 6)
# Two such cars in one world.
TWO_STANDING = (f"{10 ** 6}\n1 0 2 40 3\n0\n2\n"
                "3 3.5 1 0 10 3.5 2 2 30 0.1 1 1 1 1 1 0.1\n"
                "20 3.5 1 0 30 3.5 2 2 30 0.1 1 1 1 1 1 0.1\n0\n")


def together(calls, others=None, rounds=ROUNDS, overlap=False):
    """Threads 0 and 1 each make `rounds` calls: thread 0 calls[n % len(calls)](0), thread 1
    the same of `others` (by default calls, one call ahead); with overlap, each goes on until
    both have made theirs, so that a quick thread's calls meet all of a slow one's. Gives the
    ticks that steps returned, per thread (only those: frames and starts would fill memory).
    Any error fails the test."""
    lists = [calls, others or calls[1:] + calls[:1]]
    ticks, counts, errors = [[], []], [0, 0], []
    start = threading.Barrier(2)

    def drive(k):
        start.wait()
        try:
            while counts[k] < rounds or (overlap and not errors and counts[1 - k] < rounds):
                result = lists[k][counts[k] % len(lists[k])](k)
                if isinstance(result, int):
                    ticks[k].append(result)
                counts[k] += 1
        except Exception as error:  # reported below, on the test's thread
            errors.append(error)

    workers = [threading.Thread(target=drive, args=(k,), daemon=True) for k in range(2)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join(DEADLINE)
    assert not any(worker.is_alive() for worker in workers), "the threads did not finish"
    assert errors == []
    return ticks


def env(path):
    made = roadsim.Env(path, render_mode="rgb_array")
    made.reset()
    return made, {"step": lambda k: made.step(0)[4]["tick"],
                  "reset": lambda k: made.reset(),
                  "render": lambda k: made.render()}


def vector_env(path):
    made = roadsim.VectorEnv([path] * 256, threads=2)
    made.reset()
    actions = np.zeros(made.num_envs, dtype=np.int64)
    return made, {"step": lambda k: int(made.step(actions)[4]["tick"][0]),
                  "reset": lambda k: made.reset(),
                  "figures": lambda k: (made.lanes(k), made.car_parameters(k), made.time_limit(k),
                                        made.scenario_seeds)}


def parallel_env(path):
    made = roadsim.parallel_env(path, render_mode="rgb_array")
    made.reset()
    actions = {agent: np.zeros(3) for agent in made.possible_agents}
    return made, {"step": lambda k: made.step(actions)[4]["car_0"]["tick"],
                  "reset": lambda k: made.reset(),
                  "render": lambda k: made.render()}


def parallel_vector_env(path):
    made = roadsim.ParallelVectorEnv(path, num_worlds=64, threads=2)
    made.reset()
    actions = np.zeros((made.num_agents, 3))
    return made, {"step": lambda k: made.step(actions),
                  "reset": lambda k: made.reset()}


# Each kind with the calls it has, and the scenario it runs.
KINDS = {"Env": (env, STANDING), "VectorEnv": (vector_env, STANDING),
         "parallel_env": (parallel_env, TWO_STANDING),
         "ParallelVectorEnv": (parallel_vector_env, TWO_STANDING)}
CALLS = {"Env": ["step", "reset", "render"], "VectorEnv": ["step", "reset", "figures"],
         "parallel_env": ["step", "reset", "render"], "ParallelVectorEnv": ["step", "reset"]}
CASES = [pytest.param(kind, call, id=f"{kind}-{call}")
         for kind, calls in CALLS.items() for call in calls + ["mixed"]]


@pytest.mark.parametrize("kind,call", CASES)
def test_two_threads_calling_one_environment_take_turns(write_scenario, kind, call):
    """Each call, made by one thread while the other steps; and every call, by both in turn."""
    make, text = KINDS[kind]
    made, calls = make(write_scenario(text))
    if call == "mixed":
        together(list(calls.values()))
    else:
        together([calls["step"]], [calls[call]], overlap=True)
    made.close()


@pytest.mark.parametrize("kind", ["Env", "VectorEnv", "parallel_env"])
def test_every_step_of_two_threads_is_a_step_of_its_own(write_scenario, kind):
    """Each thread's results are its own step's: the ticks of both threads together are every
    tick once."""
    make, text = KINDS[kind]
    made, calls = make(write_scenario(text))
    ticks = together([calls["step"]])
    assert sorted(ticks[0] + ticks[1]) == list(range(1, 2 * ROUNDS + 1))
    made.close()


def test_two_threads_stepping_several_worlds_step_them_once_each(write_scenario):
    made, calls = parallel_vector_env(write_scenario(TWO_STANDING))
    together([calls["step"]])
    assert made.step(np.zeros((made.num_agents, 3)))[4]["tick"].tolist() == [2 * ROUNDS + 1] * made.num_worlds
    made.close()


def test_two_threads_sending_and_receiving_take_turns(write_scenario):
    """Each thread sends the environments it last received, and receives a batch: whichever
    environments finished first, its own or the other's."""
    made = roadsim.VectorEnv([write_scenario(STANDING)] * 8, threads=3, batch_size=4)
    made.reset()
    held = [np.arange(0, 4), np.arange(4, 8)]
    seen = []

    def send_and_receive(k):
        made.send(np.zeros(4, dtype=np.int64), held[k])
        infos = made.recv()[4]
        held[k] = infos["env_id"].copy()
        seen.extend(zip(infos["env_id"].tolist(), infos["tick"].tolist()))

    together([send_and_receive])
    assert sorted(np.concatenate(held).tolist()) == list(range(8))
    # Every environment stepped once for each time it was sent: its ticks are 1, 2, ... once.
    assert len(seen) == 2 * ROUNDS * 4
    for i in range(8):
        ticks = sorted(tick for env_id, tick in seen if env_id == i)
        assert ticks == list(range(1, len(ticks) + 1))
