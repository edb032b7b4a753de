"""Speed of several cars from Python: roadsim.parallel_env (one PettingZoo ParallelEnv stepped
from a Python loop, an action dict a step) and roadsim.ParallelVectorEnv (many worlds in one
call on the C++ threads), in agent-steps a second, on the crossing family with 4 cars.

    build/python-venv/bin/python bench/parallel_bench.py [--seconds S]

An agent-step is one car's step: a ParallelEnv step counts its agents in play; a vectorised
step counts the rows whose car took part (infos["active"]) and, beside it, every row. Each
figure is the median of five runs; the load average is printed with each.
"""

import argparse
import json
import os
import statistics
import time

import numpy as np

import roadsim

FAMILY, PARAMS = "crossing", {"cars": 4}


def parallel_env_rate(seconds):
    """Agent-steps a second of one ParallelEnv, actions a fixed dict of arrays (no sampling)."""
    env = roadsim.parallel_env(family=FAMILY, family_params=PARAMS)
    env.reset(seed=0)
    actions = {agent: np.array([0.6, 0.0, 0.0]) for agent in env.possible_agents}
    agent_steps = 0
    seed = 0
    start = time.perf_counter()
    end = start + seconds
    while True:
        for _ in range(100):
            if not env.agents:
                seed += 1
                env.reset(seed=seed)
            agent_steps += len(env.agents)
            env.step(actions)
        now = time.perf_counter()
        if now >= end:
            return agent_steps / (now - start)


def vector_rate(seconds, worlds, threads):
    """(active rows, all rows) a second of a ParallelVectorEnv of `worlds` worlds."""
    envs = roadsim.ParallelVectorEnv(family=FAMILY, family_params=PARAMS, num_worlds=worlds,
                                     threads=threads)
    envs.reset(seed=0)
    actions = np.tile([0.6, 0.0, 0.0], (envs.num_agents, 1))
    active = rows = 0
    start = time.perf_counter()
    end = start + seconds
    while True:
        for _ in range(20):
            infos = envs.step(actions)[4]
            active += int(infos["active"].sum())
            rows += envs.num_agents
        now = time.perf_counter()
        if now >= end:
            return active / (now - start), rows / (now - start)


def report(name, runs, **extra):
    print(json.dumps({"measure": name, "median": round(statistics.median(runs)),
                      "runs": [round(r) for r in runs],
                      "load_average": [round(x, 2) for x in os.getloadavg()], **extra}),
          flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=1.0, help="length of one run")
    args = parser.parse_args()
    report("parallel_env agent-steps/s (1 world x 4 cars, Python loop)",
           [parallel_env_rate(args.seconds) for _ in range(5)])
    for threads in (1, 2):
        runs = [vector_rate(args.seconds, 64, threads) for _ in range(5)]
        report(f"ParallelVectorEnv active agent-steps/s (64 worlds x 4 cars, {threads} threads)",
               [a for a, _ in runs],
               all_rows_per_second=round(statistics.median(r for _, r in runs)))


if __name__ == "__main__":
    main()
