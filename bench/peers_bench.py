"""roadsim's environments beside their peers, in one run: highway-env (pure Python) and EnvPool
(C++ threads) on their highway tasks, and roadsim's Env and VectorEnv (1 and 2 threads; 8, 64 and
600 environments; synchronous and asynchronous with a stand-in policy), all on random actions.
Prints env steps/s and simulated steps/s: a highway-env or EnvPool step runs
simulation_frequency / policy_frequency simulation steps, a roadsim step is one tick.
Then the scaling table: VectorEnv and EnvPool's HighwayFast-v0 on 1, 2, 4... threads up to the
cores this process may use (--threads), at 64, 600, 4,096 and 16,384 environments (--scale-envs),
each with its gain over one thread (the median of the rounds' own gains).

    build/python-venv/bin/python bench/peers_bench.py             # roadsim only
    build/peers-venv/bin/python bench/peers_bench.py              # with the peers
    taskset -c 0-7 build/peers-venv/bin/python bench/peers_bench.py --scaling-only

`scripts/test.sh python` makes build/python-venv; the peers' venv, with roadsim installed in it:

    python3 -m venv build/peers-venv
    build/peers-venv/bin/pip install -r python/requirements.txt -r bench/requirements-peers.txt
    build/peers-venv/bin/pip install --no-build-isolation --no-deps .

A peer that is not installed is left out of the table. Figures that are compared (1 against 2
threads, synchronous against asynchronous) are measured in turn, five rounds, and the median of
each is shown. The load average is printed before and after: on a busy machine the figures drift.
"""

import argparse
import os
import statistics
import tempfile
import time

import numpy as np

import python_bench  # bench/python_bench.py, beside this script
import roadsim

ROUNDS = 5


def load():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def largest_scenario(path):
    """bench/python_bench.py's largest scenario, written to path, long enough for any measure."""
    with open(path, "w") as out:
        out.write(python_bench.largest_scenario(1_000_000))
    return path


def rate(step, seconds, every=16):
    """Calls of step() a second over about `seconds`; step returns how many env steps it ran.
    The clock is read every `every` calls: 1 for steps long beside reading it."""
    done = 0
    start = time.perf_counter()
    end = start + seconds
    now = start
    while now < end:
        for _ in range(every):
            done += step()
        now = time.perf_counter()
    return done / (now - start)


def rounds(measures, seconds, count=ROUNDS):
    """{name: [rate of each round]}, the measures taken in turn, `count` times."""
    figures = {name: [] for name in measures}
    for _ in range(count):
        for name, measure in measures.items():
            figures[name].append(measure(seconds))
    return figures


def medians(measures, seconds):
    """{name: median rate}, the measures taken in turn, ROUNDS times."""
    return {name: statistics.median(values) for name, values in rounds(measures, seconds).items()}


def random_keys(num_envs, count=64, seed=0, keys=len(roadsim.KEYS)):
    generator = np.random.default_rng(seed)
    return [generator.integers(0, keys, num_envs) for _ in range(count)]


def stepping(step, num_envs, keys=len(roadsim.KEYS), every=16):
    """The measure of step(actions) on num_envs environments, with random actions."""
    actions = random_keys(num_envs, keys=keys)
    at = [0]

    def once():
        step(actions[at[0] & 63])
        at[0] += 1
        return num_envs
    return lambda seconds: rate(once, seconds, every)


# --- roadsim -----------------------------------------------------------------------------------

def env_measure(path):
    env = roadsim.Env(path)
    env.reset()
    actions = random_keys(1, 1024)
    at = [0]

    def step():
        observation, reward, terminated, truncated, info = env.step(int(actions[at[0] & 1023][0]))
        at[0] += 1
        if terminated or truncated:
            env.reset()
        return 1
    return lambda seconds: rate(step, seconds)


def vector_measure(num_envs, threads):
    envs = roadsim.VectorEnv(family="overtake", num_envs=num_envs, threads=threads, copy=False)
    envs.reset(seed=0)
    return stepping(envs.step, num_envs)


def spin(seconds):
    """The stand-in policy: a forward pass that keeps this thread busy for `seconds`."""
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        pass


def batch_seconds(num_envs):
    """The time of one synchronous step of num_envs environments on one thread."""
    return num_envs / vector_measure(num_envs, 1)(0.3)


def policy_sync_measure(num_envs, threads, policy):
    envs = roadsim.VectorEnv(family="overtake", num_envs=num_envs, threads=threads, copy=False)
    envs.reset(seed=0)

    def step(actions):
        spin(policy)
        envs.step(actions)
    return stepping(step, num_envs)


def policy_async_measure(num_envs, batch_size, threads, policy):
    """EnvPool's loop: recv a batch, run the policy on it, send its actions; meanwhile the other
    batches step."""
    envs = roadsim.VectorEnv(family="overtake", num_envs=num_envs, threads=threads, copy=False,
                             batch_size=batch_size)
    envs.async_reset(seed=0)
    actions = random_keys(batch_size)
    at = [0]

    def step():
        observations, rewards, terminated, truncated, infos = envs.recv()
        ids = infos["env_id"].copy()
        spin(policy)
        envs.send(actions[at[0] & 63], ids)
        at[0] += 1
        return batch_size
    return lambda seconds: rate(step, seconds)


# --- peers -------------------------------------------------------------------------------------

def highway_env_measure(name):
    import gymnasium
    import highway_env  # noqa: F401  (registers the ids)
    env = gymnasium.make(name)
    env.reset(seed=0)
    config = env.unwrapped.config
    ratio = config["simulation_frequency"] / config["policy_frequency"]

    def step():
        observation, reward, terminated, truncated, info = env.step(env.action_space.sample())
        if terminated or truncated:
            env.reset()
        return 1
    return (lambda seconds: rate(step, seconds)), ratio


def envpool_measure(task, num_envs, threads):
    import envpool
    envs = envpool.make_gymnasium(task, num_envs=num_envs, num_threads=threads, seed=0)
    envs.reset()
    # A step of 64 of its environments takes a millisecond or more.
    return stepping(envs.step, num_envs, keys=envs.action_space.n, every=1)


def envpool_ratio(task):
    """Simulation steps a step of EnvPool's task, from its own configuration."""
    import envpool
    config = envpool.make_spec(task).config
    return config.simulation_frequency / config.policy_frequency


def row(name, env_rate, ratio=1.0):
    simulated = "" if ratio is None else f"{env_rate * ratio:,.0f}"
    print(f"| {name} | {env_rate:,.0f} | {simulated} |", flush=True)


def usable_cores():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


def thread_counts(cores):
    """1, 2, 4... below `cores`, and `cores`."""
    counts = [1]
    while counts[-1] * 2 < cores:
        counts.append(counts[-1] * 2)
    return counts + [cores] if cores > 1 else counts


def scaling(envs, threads, seconds, peers, count):
    """The scaling table: for each number of environments, roadsim's VectorEnv and EnvPool's
    HighwayFast-v0 on each number of threads, every figure of a number of environments measured
    in the same interleaved rounds. Each cell is the median rate, and the median of the rounds'
    gains over the first thread count: a round's figures are taken close together, so that
    their ratio drifts less than the rates do on a busy machine."""
    header = " | ".join(f"{t} thread{'s' if t > 1 else ''}" for t in threads)
    print(f"| env steps/s (gain over {threads[0]} thread{'s' if threads[0] > 1 else ''}) "
          f"| {header} |")
    print("|---|" + "---|" * len(threads))
    for num_envs in envs:
        measures = {("roadsim", t): vector_measure(num_envs, t) for t in threads}
        if peers:
            try:
                measures.update({("EnvPool", t): envpool_measure("HighwayFast-v0", num_envs, t)
                                 for t in threads})
            except ImportError:
                peers = False
        figures = rounds(measures, seconds, count)
        for name in ("roadsim", "EnvPool") if peers else ("roadsim",):
            first = figures[(name, threads[0])]
            cells = []
            for t in threads:
                values = figures[(name, t)]
                rate = f"{statistics.median(values):,.0f}"
                gains = [value / one for value, one in zip(values, first)]
                cells.append(rate if t == threads[0] else
                             f"{rate} (x{statistics.median(gains):.2f})")
            print(f"| {name}, {num_envs:,} envs | " + " | ".join(cells) + " |", flush=True)
        del measures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=0.3, help="each measure's length")
    parser.add_argument("--envs", type=int, nargs="*", default=[8, 64, 600],
                        help="numbers of environments of the VectorEnv rows")
    parser.add_argument("--no-peers", action="store_true", help="roadsim only")
    parser.add_argument("--no-async", action="store_true", help="no asynchronous rows")
    parser.add_argument("--threads", type=int, nargs="*", default=thread_counts(usable_cores()),
                        help="thread counts of the scaling table, the first the one gains are of "
                             "(default 1, 2, 4... and the cores this process may use)")
    parser.add_argument("--scale-envs", type=int, nargs="*", default=[64, 600, 4096, 16384],
                        help="numbers of environments of the scaling table")
    parser.add_argument("--scaling-only", action="store_true", help="the scaling table alone")
    parser.add_argument("--rounds", type=int, default=ROUNDS,
                        help="interleaved rounds of the scaling table")
    arguments = parser.parse_args()
    seconds = arguments.seconds

    print(f"before: {load()}; {usable_cores()} cores this process may use "
          f"(of {os.cpu_count()}); medians of {ROUNDS}, of {arguments.rounds} in the scaling table")
    print()
    if not arguments.scaling_only:
        table(arguments, seconds)
        print()
    if arguments.threads and arguments.scale_envs:
        scaling(arguments.scale_envs, arguments.threads, seconds, not arguments.no_peers,
                arguments.rounds)
    print()
    print(f"after: {load()}")


def table(arguments, seconds):
    print("| environment | env steps/s | simulated steps/s |")
    print("|---|---|---|")
    if not arguments.no_peers:
        for name in ("highway-fast-v0", "highway-v0"):
            try:
                measure, ratio = highway_env_measure(name)
            except ImportError:
                print(f"| highway-env `{name}` | not installed | |")
                continue
            row(f"highway-env `{name}` (pure Python)", medians({0: measure}, seconds * 3)[0], ratio)
        for task in ("HighwayFast-v0", "Highway-v0"):
            try:
                ratio = envpool_ratio(task)
                figures = medians({"1": envpool_measure(task, 1, 1),
                                   "64x1": envpool_measure(task, 64, 1),
                                   "64x2": envpool_measure(task, 64, 2)}, seconds)
            except ImportError:
                print(f"| EnvPool `{task}` | not installed | |")
                continue
            row(f"EnvPool `{task}`, 1 env", figures["1"], ratio)
            row(f"EnvPool `{task}`, 64 envs, 1 thread", figures["64x1"], ratio)
            row(f"EnvPool `{task}`, 64 envs, 2 threads "
                f"(x{figures['64x2'] / figures['64x1']:.2f})", figures["64x2"], ratio)

    with_oncoming = roadsim.EXAMPLES["oncoming"]
    with tempfile.TemporaryDirectory() as folder:
        largest = largest_scenario(os.path.join(folder, "input.txt"))
        figures = medians({"oncoming": env_measure(with_oncoming),
                           "largest": env_measure(largest)}, seconds)
    row("`roadsim.Env`, Oncoming-v0, one environment from a Python loop", figures["oncoming"])
    row("`roadsim.Env`, largest scenario (100 vehicles in sight), from a Python loop",
        figures["largest"])

    for num_envs in arguments.envs:
        figures = medians({1: vector_measure(num_envs, 1), 2: vector_measure(num_envs, 2)}, seconds)
        row(f"`VectorEnv`, overtake family, {num_envs} envs, 1 thread", figures[1])
        row(f"the same, 2 threads (x{figures[2] / figures[1]:.2f})", figures[2])

    if not arguments.no_async:
        for num_envs in arguments.envs:
            batch = num_envs // 2
            if batch < 1:
                continue
            # A policy that costs as much as stepping its batch on one thread.
            policy = batch_seconds(batch)
            figures = medians({"sync": policy_sync_measure(num_envs, 2, policy * 2),
                               "async": policy_async_measure(num_envs, batch, 2, policy)}, seconds)
            row(f"`VectorEnv`, {num_envs} envs, 2 threads, synchronous, policy "
                f"{policy * 2e6:.1f} us a step of {num_envs}", figures["sync"])
            row(f"the same asynchronous, batch_size={batch}, policy {policy * 1e6:.1f} us a batch "
                f"(x{figures['async'] / figures['sync']:.2f})", figures["async"])


if __name__ == "__main__":
    main()
