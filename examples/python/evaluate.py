"""Runs the rule-based driver (roadsim.rule_driver) on many scenarios and prints how each run
ended.

    python examples/python/evaluate.py [--keys] [--record DIR] [--random N [--seed S]] [PATH...]

PATH is an input.txt or a directory holding one; --random adds N random scenarios (two or three
lanes, oncoming and following traffic), written to a scratch directory. --record writes each
run's keys to DIR/<n>.keys beside a copy of its scenario, DIR/<n>.txt (DIR is made when
missing): a key script that `roadsim-eval --keys` and `roadsim` itself replay.
"""

import argparse
import collections
import os
import shutil
import tempfile

import numpy as np

import roadsim
from roadsim.rule_driver import RuleDriver


def run(scenario, action_type="continuous"):
    """One episode; gives its last info and the keys pressed ("." for none; "keys" only)."""
    with roadsim.Env(scenario, action_type=action_type) as env:
        driver = RuleDriver(env)
        observation, info = env.reset()
        pressed = []
        terminated = truncated = False
        while not (terminated or truncated):
            action = driver.act(observation)
            if action_type == "keys":
                pressed.append(roadsim.KEYS[action] or ".")
            observation, _, terminated, truncated, info = env.step(action)
        return info, "".join(pressed)


def random_scenario(rng):
    """A scenario text: lanes of width 5 stacked from y = 3, the car at the left end of one,
    its destination at the right of one, vehicles either way along the lanes."""
    lanes = int(rng.integers(2, 4))
    centre = lambda lane: 5.5 + 5 * lane  # noqa: E731
    lines = ["400", str(lanes)] + [f"1 {3 + 5 * i} 76 5" for i in range(lanes)] + ["0"]
    start, goal = centre(rng.integers(lanes)), centre(rng.integers(lanes))
    lines.append(f"{rng.uniform(3, 8):.2f} {start} 1 0 {rng.uniform(45, 74):.2f} {goal} 3 "
                 "2 30 0.3 1 0.6 0.1 0.1 0.3 0.15")
    count = int(rng.integers(0, 7))
    lines.append(str(count))
    for i in range(count):
        heading = rng.choice([-1, 1])
        lines.append(f"v{i} {rng.uniform(15, 78):.2f} {centre(rng.integers(lanes))} "
                     f"{rng.integers(1, 4)} {heading} 0 {rng.uniform(0, 0.5):.2f}")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("paths", nargs="*")
    parser.add_argument("--keys", action="store_true", help="drive with the keys action type")
    parser.add_argument("--record", metavar="DIR", help="write each run's key script here")
    parser.add_argument("--random", type=int, default=0, metavar="N", help="N random scenarios")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    scratch = tempfile.mkdtemp()
    paths = list(args.paths)
    rng = np.random.default_rng(args.seed)
    for n in range(args.random):
        path = os.path.join(scratch, f"random{n}.txt")
        with open(path, "w", encoding="ascii") as scenario:
            scenario.write(random_scenario(rng))
        paths.append(path)
    counts = collections.Counter()
    if args.record:
        os.makedirs(args.record, exist_ok=True)
    try:
        for n, path in enumerate(paths):
            try:
                info, keys = run(path, "keys" if args.keys or args.record else "continuous")
            except ValueError as error:
                print(f"{path}\terror\t{error}")
                counts["error"] += 1
                continue
            counts[info["outcome"]] += 1
            print(f"{path}\t{info['outcome']}\t{info['tick']}\t{' '.join(info.get('reason', []))}")
            if args.record:
                source = os.path.join(path, "input.txt") if os.path.isdir(path) else path
                shutil.copyfile(source, os.path.join(args.record, f"{n}.txt"))
                with open(os.path.join(args.record, f"{n}.keys"), "w", encoding="ascii") as script:
                    script.write(keys)
    finally:
        shutil.rmtree(scratch)
    print(f"{len(paths)} scenarios: " +
          ", ".join(f"{count} {outcome}" for outcome, count in sorted(counts.items())))


if __name__ == "__main__":
    main()
