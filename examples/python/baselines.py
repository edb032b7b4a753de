"""The drivers that a learned one is measured against, on held-out seeds: random actions, the
built-in driver (roadsim-eval --driver auto) and the rule-based driver tuned by tune.py's search.

    python examples/python/baselines.py [--family NAME] [--param NAME=VALUE]...
                                        [--seeds FIRST:COUNT] [--roadsim-eval PATH] [--seed S]
                                        [--quiet]

Each runs once on every scenario of the seeds FIRST .. FIRST + COUNT - 1 (by default the 200
from 10**9 on, the held-out seeds of train.py and tune.py), through roadsim.evaluate, which
`python -m roadsim.evaluate` runs one driver at a time. Random keys are the actions PPO chooses
from (the family's -v1 id); the tuned rule driver's search uses tune.py's default budget and
trains only on seeds below 10**9 (a range that overlaps them is refused). In a family of
several cars the random and built-in drivers drive every car, and the rule driver none.

Prints one JSON line per driver: {"driver", "family", "params", "seeds": [FIRST, COUNT],
"outcomes": {"arrived", "crashed", "time_limit"}, "intervals" (95%, Wilson),
"mean_arrival_tick", "wall_seconds", "load_average"}; the tuned rule driver's also its
"settings". What it is running, and the search's rounds, go to standard error unless --quiet.
"""

import argparse
import json
import os
import shutil
import sys
import time

import numpy as np

from roadsim import evaluate
from roadsim.evaluate import HELD_OUT, HelpFormatter, parameter


def built_in(program, family, params, seeds):
    """Outcome counts of the built-in driver through roadsim-eval on the scenarios of `seeds`
    (a range), one per car."""
    runs = evaluate.run_built_in(program, family, params, seeds)
    return evaluate.summary(runs)["outcomes"]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=HelpFormatter)
    parser.add_argument("--family", metavar="NAME", default="overtake", help="the scenario family")
    parser.add_argument("--param", type=parameter, action="append", default=[],
                        metavar="NAME=VALUE",
                        help="a parameter of the family, repeatable (the others: defaults)")
    evaluate.seed_arguments(parser, default=f"{HELD_OUT}:200")
    parser.add_argument("--roadsim-eval", metavar="PATH",
                        default=shutil.which("roadsim-eval") or "roadsim-eval",
                        help="the roadsim-eval program that runs the built-in driver")
    parser.add_argument("--seed", metavar="S", type=int, default=0,
                        help="seeds the random actions and the rule driver's search")
    parser.add_argument("--quiet", action="store_true", help="print only the results")
    args = parser.parse_args(argv)
    params = dict(args.param)
    say = (lambda line: None) if args.quiet else (
        lambda line: print(line, file=sys.stderr, flush=True))
    seeds = args.seeds
    try:
        cars = evaluate.cars_of(args.family, params)
    except ValueError as error:
        parser.error(str(error))
    # The search's seed as this script has always drawn it, so that its settings stay the same.
    search_seed = int(np.random.default_rng(args.seed).integers(2 ** 31))
    drivers = [("random", "random", args.seed), ("built-in", "built-in", args.seed)]
    if cars == 1:
        drivers.append(("tuned rule", "tuned-rule", search_seed))
    for label, driver, seed in drivers:
        say(f"{label} on {args.family}, seeds {seeds.start}..{seeds.stop - 1} ...")
        started = time.monotonic()
        details = {}
        try:
            runs = evaluate.evaluate(driver, args.family, params, seeds,
                                     roadsim_eval=args.roadsim_eval, seed=seed, note=say,
                                     details=details)
        except evaluate.Refused as error:
            parser.error(str(error))
        totals = evaluate.summary(runs)
        result = {"driver": label, "family": args.family, "params": params,
                  "seeds": [seeds.start, len(seeds)], "outcomes": totals["outcomes"],
                  "intervals": totals["intervals"],
                  "mean_arrival_tick": totals["mean_arrival_tick"],
                  "wall_seconds": round(time.monotonic() - started, 1),
                  "load_average": [round(x, 2) for x in os.getloadavg()]}
        if "settings" in details:
            result["settings"] = details["settings"]
        print(json.dumps(result), flush=True)


if __name__ == "__main__":
    main()
