"""Tunes the rule-based driver's settings on a scenario family by cross-entropy search, and shows
its arrival rate on held-out seeds before and after.

    python examples/python/tune.py [--family NAME] [--param NAME=VALUE]... [--rounds N]
                                   [--population N] [--train-seeds N] [--test-seeds N]
                                   [--seed S] [--long] [--quiet]

The driver is roadsim.rule_driver.RuleDriver (continuous actions) and the search its tune(), with
four of its SETTINGS searched: its cruising speed, the room it keeps from vehicles, how many ticks
ahead it looks for contact, and how hard it steers. Each round draws a population of settings from
a normal distribution (in the settings' ranges scaled to 0..1, starting at the driver's own
SETTINGS), runs each on the same fresh training scenarios of the family, and refits the
distribution to the few that arrived most often; the scenarios of one run are stepped together,
one environment of a roadsim.VectorEnv each, the driver reading each one's lanes and car figures.
The rate is then measured on held-out seeds, scenarios no round trained on, with the driver's own
settings (before) and the tuned ones (after, the distribution's mean).

By default it tunes on "overtake" with dense traffic (density=0.8), where the hand-set cruising
speed is too fast to find gaps and the driver arrives in about half the scenarios; tuning
raises that visibly. The default budget runs in well under a minute on one core; --long runs
a larger search and measures on more held-out seeds. Only numpy and roadsim are needed.
"""

import argparse

from roadsim.evaluate import HELD_OUT, HelpFormatter, parameter
from roadsim.rule_driver import SETTINGS, arrivals, describe, tune, vectors_of


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=HelpFormatter)
    parser.add_argument("--family", metavar="NAME", default="overtake", help="the scenario family")
    parser.add_argument("--param", type=parameter, action="append", metavar="NAME=VALUE",
                        help="a parameter of the family, repeatable (when none is given: "
                             "density=0.8 for overtake, the defaults for the others)")
    parser.add_argument("--rounds", metavar="N", type=int, default=3, help="rounds of the search")
    parser.add_argument("--population", metavar="N", type=int, default=8,
                        help="settings tried each round")
    parser.add_argument("--train-seeds", metavar="N", type=int, default=6,
                        help="training scenarios each round, drawn below 10**9")
    parser.add_argument("--test-seeds", metavar="N", type=int, default=40,
                        help="held-out scenarios, the seeds from 10**9 on")
    parser.add_argument("--seed", metavar="S", type=int, default=0, help="seeds the search itself")
    parser.add_argument("--long", action="store_true",
                        help="a larger search: 8 rounds of 16 settings on 16 scenarios, "
                             "measured on 200 held-out scenarios")
    parser.add_argument("--quiet", action="store_true",
                        help="print only the held-out rates, not the search's rounds")
    args = parser.parse_args(argv)
    if args.long:
        args.rounds, args.population, args.train_seeds, args.test_seeds = 8, 16, 16, 200
    params = dict(args.param) if args.param else (
        {"density": 0.8} if args.family == "overtake" else {})

    make = vectors_of(args.family, params)
    try:
        make(args.train_seeds)
    except ValueError as error:
        parser.error(str(error))
    shown = ", ".join(f"{k}={v:g}" for k, v in params.items()) or "defaults"
    say = (lambda line: None) if args.quiet else (lambda line: print(line, flush=True))
    say(f"tuning the rule-based driver on {args.family} ({shown}): {args.rounds} rounds of "
        f"{args.population} settings on {args.train_seeds} training scenarios each")
    tuned = tune(make, args.rounds, args.population, args.train_seeds, args.seed, report=say)

    held_out = range(HELD_OUT, HELD_OUT + args.test_seeds)
    print(f"held-out seeds {held_out.start}..{held_out.stop - 1}, scenarios no round trained on:")
    for label, settings in (("before", SETTINGS), ("after", tuned)):
        arrived = arrivals(make, settings, held_out)
        rate = arrived / args.test_seeds
        print(f"{label + ':':7} {arrived}/{args.test_seeds} arrived ({rate:.2f})  "
              f"{describe(settings)}")


if __name__ == "__main__":
    main()
