"""The drivers that a learned one is measured against, on the held-out seeds train.py
evaluates on: random actions, the built-in driver (roadsim-eval --driver auto) and the rule-based
driver tuned by tune.py's search.

    python examples/python/baselines.py [--family NAME] [--param NAME=VALUE]... [--eval-seeds N]
                                        [--roadsim-eval PATH] [--seed S]

Prints one JSON line per driver: {"driver", "family", "params", "outcomes": {"arrived",
"crashed", "time_limit"}, "wall_seconds"}. The tuned rule driver's search uses tune.py's default
budget and trains only on seeds below HELD_OUT.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import roadsim  # noqa: E402
from rule_driver import RuleDriver  # noqa: E402
from tune import HELD_OUT, parameter, tune, vectors_of  # noqa: E402


def outcomes(env, act, seeds, start=lambda: None):
    counts = {"arrived": 0, "crashed": 0, "time_limit": 0}
    for seed in seeds:
        observation, _ = env.reset(seed=int(seed))
        start()
        terminated = truncated = False
        while not (terminated or truncated):
            observation, _, terminated, truncated, info = env.step(act(observation))
        counts[info["outcome"]] += 1
    return counts


def built_in(program, family, params, seeds):
    """The built-in driver through roadsim-eval on the scenarios it generates for the seeds."""
    counts = {"arrived": 0, "crashed": 0, "time_limit": 0}
    folder = tempfile.mkdtemp()
    try:
        settings = [arg for k, v in params.items() for arg in ("--param", f"{k}={v:g}")]
        subprocess.run([program, "--generate", family, "--seed", str(seeds.start), "--count",
                        str(len(seeds)), *settings, folder], check=True)
        runs = sorted(os.path.join(folder, name) for name in os.listdir(folder))
        out = subprocess.run([program, "--driver", "auto", "--format", "jsonl", "--jobs", "1",
                              *runs], check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            counts[json.loads(line)["outcome"]] += 1
    finally:
        shutil.rmtree(folder)
    return counts


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--family", default="overtake")
    parser.add_argument("--param", type=parameter, action="append", default=[],
                        metavar="NAME=VALUE")
    parser.add_argument("--eval-seeds", type=int, default=200)
    parser.add_argument("--roadsim-eval", default=shutil.which("roadsim-eval") or "roadsim-eval")
    parser.add_argument("--seed", type=int, default=0, help="seeds random actions and the search")
    args = parser.parse_args(argv)
    params = dict(args.param)
    seeds = range(HELD_OUT, HELD_OUT + args.eval_seeds)
    env = roadsim.Env(family=args.family, family_params=params, action_type="continuous")
    rng = np.random.default_rng(args.seed)

    def report(driver, run):
        started = time.monotonic()
        counts = run()
        print(json.dumps({"driver": driver, "family": args.family, "params": params,
                          "outcomes": counts, "wall_seconds": round(time.monotonic() - started, 1),
                          "load_average": [round(x, 2) for x in os.getloadavg()]}), flush=True)

    # Random keys: the actions PPO chooses from.
    keys = roadsim.Env(family=args.family, family_params=params)
    keys.action_space.seed(args.seed)
    report("random", lambda: outcomes(keys, lambda o: keys.action_space.sample(), seeds))
    report("built-in", lambda: built_in(args.roadsim_eval, args.family, params, seeds))

    def tuned_rule():
        settings = tune(vectors_of(args.family, params), 3, 8, 6, int(rng.integers(2 ** 31)),
                        report=lambda line: None)
        driver = RuleDriver(env, **settings)
        return outcomes(env, driver.act, seeds, driver.reset)
    report("tuned rule", tuned_rule)


if __name__ == "__main__":
    main()
