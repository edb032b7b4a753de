"""How many of a family's scenarios can be won at all: a lower bound, by running the rule driver
(examples/python/rule_driver.py) with many settings on each scenario of a sample and counting
the scenarios that any of them arrives in, continuous controls and keys alike.

    python bench/signs_winnable.py [--family signs] [--first 3000000000000] [--count 300]
                                   [--settings 60] [--seed 0]
"""

import argparse
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "examples", "python"))

import roadsim  # noqa: E402
from rule_driver import RuleDriver, SETTINGS  # noqa: E402
from tune import OneOf, settings_of, SEARCHED  # noqa: E402


def won(family, settings, seeds, action_type):
    envs = roadsim.VectorEnv(family=family, num_envs=len(seeds), action_type=action_type, threads=1)
    observations, _ = envs.reset(seed=[int(s) for s in seeds])
    drivers = [RuleDriver(OneOf(envs, i), **settings) for i in range(envs.num_envs)]
    done = np.zeros(envs.num_envs, dtype=bool)
    arrived = np.zeros(envs.num_envs, dtype=bool)
    while not done.all():
        if action_type == "keys":
            actions = np.zeros(envs.num_envs, dtype=np.int64)
        else:
            actions = np.zeros((envs.num_envs, 3))
        for i in np.flatnonzero(~done):
            actions[i] = drivers[i].act({key: value[i] for key, value in observations.items()})
        observations, _, terminated, truncated, infos = envs.step(actions)
        ended = (terminated | truncated) & ~done
        arrived |= ended & (infos["outcome"] == roadsim.OUTCOMES.index("arrived"))
        done |= ended
    envs.close()
    return arrived


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--family", default="signs")
    parser.add_argument("--first", type=int, default=3 * 10 ** 12)
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--settings", type=int, default=60)
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args(argv)
    rng = np.random.default_rng(args.seed)
    seeds = range(args.first, args.first + args.count)
    tried = [dict(SETTINGS)] + [settings_of(u) for u in rng.random((args.settings - 1, len(SEARCHED)))]
    any_won = np.zeros(args.count, dtype=bool)
    for settings in tried:
        for action_type in ("continuous", "keys"):
            any_won |= won(args.family, settings, seeds, action_type)
    print(json.dumps({"family": args.family, "seeds": [seeds.start, seeds.stop - 1],
                      "settings_tried": len(tried), "winnable_at_least": int(any_won.sum()),
                      "share": round(float(any_won.mean()), 3),
                      "load_average": [round(x, 2) for x in os.getloadavg()]}))


if __name__ == "__main__":
    main()
