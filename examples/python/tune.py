"""Tunes the rule-based driver's settings on a scenario family by cross-entropy search, and shows
its arrival rate on held-out seeds before and after.

    python examples/python/tune.py [--family NAME] [--param NAME=VALUE]... [--rounds N]
                                   [--population N] [--train-seeds N] [--test-seeds N]
                                   [--seed S] [--long]

The driver is rule_driver.RuleDriver (continuous actions) with four of its SETTINGS searched:
its cruising speed, the room it keeps from vehicles, how many ticks ahead it looks for contact,
and how hard it steers. Each round draws a population of settings from a normal distribution (in
the settings' ranges scaled to 0..1, starting at the driver's own SETTINGS), runs each on the
same fresh training scenarios of the family, and refits the distribution to the few that arrived
most often; the scenarios of one run are stepped together, one environment of a
roadsim.VectorEnv each, the driver reading each one's lanes and car figures. The rate is then
measured on held-out seeds, scenarios no round trained on, with the driver's own settings
(before) and the tuned ones (after, the distribution's mean).

By default it tunes on "overtake" with dense traffic (density=0.8), where the hand-set cruising
speed is too fast to find gaps and the driver arrives in about half the scenarios; tuning
raises that visibly. The default budget runs in well under a minute on one core; --long runs
a larger search and measures on more held-out seeds. Only numpy and roadsim are needed.
"""

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import roadsim  # noqa: E402
from rule_driver import SETTINGS, RuleDriver  # noqa: E402

# The settings searched, with the range searched in.
SEARCHED = {"cruise": (0.2, 1.2), "margin": (0.0, 1.5), "horizon": (10, 80), "steer": (0.3, 3.0)}
LOW = np.array([low for low, _ in SEARCHED.values()], dtype=float)
HIGH = np.array([high for _, high in SEARCHED.values()], dtype=float)
ARRIVED = roadsim.OUTCOMES.index("arrived")
# Training seeds are drawn below this; the held-out seeds start at it.
HELD_OUT = 10 ** 9


def settings_of(unit):
    """The driver's settings for a point of the unit cube."""
    values = LOW + np.clip(unit, 0.0, 1.0) * (HIGH - LOW)
    return dict(zip(SEARCHED, (float(v) for v in values)))


def unit_of(settings):
    return (np.array([settings[name] for name in SEARCHED], dtype=float) - LOW) / (HIGH - LOW)


class OneOf:
    """Environment i of a VectorEnv as the driver reads its scenario: lanes and car figures."""

    def __init__(self, envs, i):
        self.action_type = envs.action_type
        self.lanes = envs.lanes(i)
        self.car_parameters = envs.car_parameters(i)


def arrivals(make, settings, seeds):
    """How many of the seeds' scenarios the driver with these settings arrives in: one
    environment of a VectorEnv for each seed, all stepped together."""
    envs = make(len(seeds))
    observations, _ = envs.reset(seed=[int(seed) for seed in seeds])
    drivers = [RuleDriver(OneOf(envs, i), **settings) for i in range(envs.num_envs)]
    done = np.zeros(envs.num_envs, dtype=bool)
    arrived = 0
    while not done.all():
        # An environment whose episode is over goes on idle: only its first episode counts.
        actions = np.zeros((envs.num_envs, 3))
        for i in np.flatnonzero(~done):
            actions[i] = drivers[i].act({key: value[i] for key, value in observations.items()})
        observations, _, terminated, truncated, infos = envs.step(actions)
        ended = (terminated | truncated) & ~done
        arrived += int(np.sum(infos["outcome"][ended] == ARRIVED))
        done |= ended
    return arrived


def vectors_of(family, params):
    """make(num_envs): a VectorEnv of num_envs environments of the family (continuous actions),
    made once for each size."""
    vectors = {}

    def make(num_envs):
        if num_envs not in vectors:
            vectors[num_envs] = roadsim.VectorEnv(family=family, family_params=params,
                                                  num_envs=num_envs, action_type="continuous")
        return vectors[num_envs]
    return make


def tune(make, rounds, population_size, train_seeds, seed, report=print):
    """The settings that the search finds on the family of `make` (vectors_of's), training on
    seeds below HELD_OUT only; `report` gets a line a round."""
    rng = np.random.default_rng(seed)
    elite = max(1, population_size // 3)
    mean = unit_of(SETTINGS)
    spread = np.full(len(SEARCHED), 0.3)
    for round_number in range(1, rounds + 1):
        seeds = rng.integers(HELD_OUT, size=train_seeds)
        population = np.clip(rng.normal(mean, spread, (population_size, len(SEARCHED))), 0, 1)
        scores = np.array([arrivals(make, settings_of(u), seeds) for u in population])
        best = population[np.argsort(-scores, kind="stable")[:elite]]
        # A floor on the spread keeps the search from settling on a lucky few scenarios.
        mean, spread = best.mean(axis=0), np.maximum(best.std(axis=0), 0.05)
        report(f"round {round_number}: best {scores.max()}/{train_seeds} arrived, "
               f"population mean {scores.mean():.2f}; next mean {describe(settings_of(mean))}")
    return settings_of(mean)


def describe(settings):
    return " ".join(f"{name}={settings[name]:.3g}" for name in SEARCHED)


def parameter(text):
    name, _, value = text.partition("=")
    try:
        return name, float(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected NAME=NUMBER, not {text!r}") from None


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--family", default="overtake")
    parser.add_argument("--param", type=parameter, action="append", metavar="NAME=VALUE",
                        help="a parameter of the family (default for overtake: density=0.8)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--population", type=int, default=8, help="settings tried each round")
    parser.add_argument("--train-seeds", type=int, default=6, help="scenarios each round")
    parser.add_argument("--test-seeds", type=int, default=40, help="held-out scenarios")
    parser.add_argument("--seed", type=int, default=0, help="seeds the search itself")
    parser.add_argument("--long", action="store_true",
                        help="a larger search: 8 rounds of 16 settings on 16 scenarios, "
                             "measured on 200 held-out scenarios")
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
    print(f"tuning the rule-based driver on {args.family} ({shown}): {args.rounds} rounds of "
          f"{args.population} settings on {args.train_seeds} training scenarios each")
    tuned = tune(make, args.rounds, args.population, args.train_seeds, args.seed)

    held_out = range(HELD_OUT, HELD_OUT + args.test_seeds)
    print(f"held-out seeds {held_out.start}..{held_out.stop - 1}, scenarios no round trained on:")
    for label, settings in (("before", SETTINGS), ("after", tuned)):
        arrived = arrivals(make, settings, held_out)
        rate = arrived / args.test_seeds
        print(f"{label + ':':7} {arrived}/{args.test_seeds} arrived ({rate:.2f})  "
              f"{describe(settings)}")


if __name__ == "__main__":
    main()
