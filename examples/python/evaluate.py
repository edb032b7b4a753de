"""Runs the rule-based driver on scenarios and prints how each run ended.

    python3 examples/python/evaluate.py [--keys] [--record DIR] PATH...

PATH is an input.txt or a directory holding one. --record writes each run's keys to
DIR/<n>.keys, a key script that `roadsim-eval --keys` (and `roadsim` itself) replays.
"""

import argparse
import collections
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import roadsim  # noqa: E402
from rule_driver import RuleDriver  # noqa: E402


def run(scenario, action_type="continuous"):
    """One episode; gives its last info and the keys pressed (for "keys")."""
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("paths", nargs="+")
    parser.add_argument("--keys", action="store_true", help="drive with the keys action type")
    parser.add_argument("--record", metavar="DIR", help="write each run's key script here")
    args = parser.parse_args()
    counts = collections.Counter()
    for n, path in enumerate(args.paths):
        try:
            info, keys = run(path, "keys" if args.keys or args.record else "continuous")
        except ValueError as error:
            print(f"{path}\terror\t{error}")
            counts["error"] += 1
            continue
        counts[info["outcome"]] += 1
        print(f"{path}\t{info['outcome']}\t{info['tick']}\t{' '.join(info.get('reason', []))}")
        if args.record:
            with open(os.path.join(args.record, f"{n}.keys"), "w", encoding="ascii") as script:
                script.write(keys)
    print(", ".join(f"{count} {outcome}" for outcome, count in sorted(counts.items())))


if __name__ == "__main__":
    main()
