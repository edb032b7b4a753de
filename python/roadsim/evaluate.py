"""Runs a driver on the scenarios of a seed range of a family and counts how the runs ended.

    python -m roadsim.evaluate MODEL --family F [--param NAME=VALUE]... --seeds FIRST:COUNT
                               [--env ID] [--json] [--roadsim-eval PATH] [--seed S]

MODEL is one of:
  PATH            a Stable-Baselines3 PPO model (model.zip, or the folder holding one), run
                  deterministically
  MODULE:NAME     a Python callable policy(observation) -> action, for one car's observation
  built-in        roadsim's own driver, through roadsim-eval --driver auto
  rule            roadsim.rule_driver.RuleDriver with its own settings; rule:NAME=V,NAME=V
                  with settings of its SETTINGS changed
  tuned-rule      the rule driver with the settings tune() finds on the family first (on
                  seeds below 10**9, with examples/python/tune.py's default budget)
  random          random actions, seeded by --seed

Every scenario of the seeds FIRST .. FIRST + COUNT - 1 is run once; in a family of several cars
every car of every world is a run (roadsim.ParallelVectorEnv), each driven by the same policy.
A model and a callable see the observation of the environment id saved with the model (the
env.json that examples/python/train.py writes beside model.zip, or the args.yml of an RL Zoo
run; an --env that differs is refused), else of --env, else of roadsim/<Family>Family-v1,
with the family and its parameters given here; a model whose spaces differ from that
environment's is refused, and so is an RL Zoo model trained on normalised observations
(vecnormalize.pkl), which this command does not normalise. A seed range that
overlaps the model's training seeds (training_seeds.txt beside model.zip, as train.py writes
it) is refused; without that file the overlap is not checked, and a note says so.

It prints the arrived, crashed and time-limit counts with their rates and 95% (Wilson score)
intervals, and the mean tick of arrival (info["tick"] when the car arrived). With --json: one
JSON line per run, {"seed", "car" (several cars only), "outcome", "tick"}, then one with the
totals. Bad arguments are refused with exit code 2.
"""

import argparse
import importlib
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

import gymnasium
import numpy as np

from ._roadsim import OUTCOMES
from .env import SEED_LIMIT, Env
from .parallel_vector_env import ParallelVectorEnv
from .vector_env import VectorEnv

# Training seeds of the examples and of the rule driver's search are drawn below this; the
# examples evaluate from it on.
HELD_OUT = 10 ** 9
NAMES = ("arrived", "crashed", "time_limit")
DRIVERS = ("built-in", "rule", "tuned-rule", "random")
# Scenarios stepped together at a time: enough to batch a policy's forward pass, few enough to
# keep a long range's memory small.
CHUNK = 256


class Refused(ValueError):
    """An argument that cannot be evaluated; main() reports it as a usage error."""


def seed_range(text):
    """The seeds of FIRST:COUNT as a range; argparse.ArgumentTypeError when it is malformed,
    empty, reversed or outside a family's seeds (0 .. 2**64 - 1)."""
    first, colon, count = text.partition(":")
    try:
        first, count = int(first), int(count)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"expected FIRST:COUNT, two whole numbers (for example 1000000000:300), "
            f"not {text!r}") from None
    if not colon:
        raise argparse.ArgumentTypeError(f"expected FIRST:COUNT, not {text!r}")
    if count == 0:
        raise argparse.ArgumentTypeError(f"the seed range {text!r} is empty: COUNT is 0")
    if count < 0:
        raise argparse.ArgumentTypeError(
            f"the seed range {text!r} runs backwards: COUNT must be positive")
    if first < 0 or first + count > SEED_LIMIT:
        raise argparse.ArgumentTypeError(
            f"the seed range {text!r} leaves a family's seeds, 0 .. 2**64 - 1")
    return range(first, first + count)


def parameter(text):
    """NAME=NUMBER as (name, float); argparse.ArgumentTypeError otherwise."""
    name, _, value = text.partition("=")
    try:
        return name, float(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected NAME=NUMBER, not {text!r}") from None


def wilson(successes, trials, z=1.959964):
    """The 95% Wilson score interval of a rate of successes in trials."""
    if trials == 0:
        return 0.0, 1.0
    p = successes / trials
    centre = (p + z * z / (2 * trials)) / (1 + z * z / trials)
    spread = math.sqrt(p * (1 - p) / trials + z * z / (4 * trials * trials))
    half = z * spread / (1 + z * z / trials)
    # At a rate of 0 or 1 the bound on that side is exact, whatever the rounding.
    return (0.0 if successes == 0 else max(0.0, centre - half),
            1.0 if successes == trials else min(1.0, centre + half))


def summary(runs):
    """Counts, rates, intervals and mean tick of arrival of the runs' records."""
    total = len(runs)
    counts = {name: sum(run["outcome"] == name for run in runs) for name in NAMES}
    arrival_ticks = [run["tick"] for run in runs if run["outcome"] == "arrived"]
    return {"runs": total, "outcomes": counts,
            "rates": {name: counts[name] / total for name in NAMES},
            "intervals": {name: [round(x, 4) for x in wilson(counts[name], total)]
                          for name in NAMES},
            "mean_arrival_tick": (sum(arrival_ticks) / len(arrival_ticks)
                                  if arrival_ticks else None)}


def cars_of(family, params):
    """How many cars the family's scenarios have (ValueError for an unknown family or bad
    parameters, with roadsim's message)."""
    probe = ParallelVectorEnv(family=family, family_params=params, num_worlds=1, threads=1)
    try:
        return probe.num_cars
    finally:
        probe.close()


def env_kwargs(env_id):
    """The observation, action and reward choices of a roadsim environment id."""
    try:
        registered = gymnasium.registry[env_id]
    except KeyError:
        raise Refused(f"--env: no environment is registered as {env_id}") from None
    if registered.entry_point != "roadsim.env:Env":
        raise Refused(f"--env: {env_id} is not a roadsim environment id")
    return {k: v for k, v in registered.kwargs.items() if k not in ("scenario", "family",
                                                                "family_params")}


def saved_env(model_path):
    """(env id, extra kwargs) saved with a model, or None: train.py's env.json beside it, or
    the args.yml of an RL Zoo run (logs/ppo/ID_1/ID.zip beside logs/ppo/ID_1/ID/args.yml)."""
    folder = os.path.dirname(os.path.abspath(model_path))
    saved = os.path.join(folder, "env.json")
    if os.path.isfile(saved):
        with open(saved) as f:
            data = json.load(f)
        return data["id"], dict(data.get("kwargs") or {})
    zoo = os.path.join(folder, os.path.splitext(os.path.basename(model_path))[0], "args.yml")
    if os.path.isfile(os.path.join(os.path.dirname(zoo), "vecnormalize.pkl")):
        # Its policy reads normalised observations, with statistics this command does not apply.
        raise Refused(f"{model_path} was trained with VecNormalize (normalize: true), which "
                      f"this command does not apply")
    if os.path.isfile(zoo):
        args = read_zoo_args(zoo)
        return args["env"], dict(args.get("env_kwargs") or {})
    return None


def read_zoo_args(path):
    """An RL Zoo args.yml: a mapping written as a Python OrderedDict of (key, value) pairs,
    read without constructing anything else."""
    import yaml

    class Loader(yaml.SafeLoader):
        pass

    def ordered(loader, node):
        return dict(loader.construct_sequence(node.value[0], deep=True)) if isinstance(
            node, yaml.SequenceNode) else loader.construct_mapping(node, deep=True)

    Loader.add_constructor("tag:yaml.org,2002:python/object/apply:collections.OrderedDict",
                           ordered)
    with open(path) as f:
        data = yaml.load(f, Loader=Loader)
    return data if isinstance(data, dict) else {}


def training_seeds(model_path):
    """The model's training seeds (a set) from training_seeds.txt beside it, or None."""
    path = os.path.join(os.path.dirname(os.path.abspath(model_path)), "training_seeds.txt")
    if not os.path.isfile(path):
        return None
    with open(path) as f:
        return {int(line) for line in f if line.strip()}


def check_held_out(trained, seeds, whose):
    """Refused when a seed of `seeds` is one of the `trained` ones."""
    overlap = sorted(s for s in trained if s in seeds)
    if overlap:
        shown = ", ".join(str(s) for s in overlap[:5]) + (" ..." if len(overlap) > 5 else "")
        raise Refused(f"--seeds {seeds.start}:{len(seeds)} overlaps {len(overlap)} of "
                      f"{whose} training seeds ({shown}): choose a range it never trained on")


def load_model(path, observation_space, action_space):
    """A PPO model from `path`, refused unless its spaces are the environment's."""
    import torch
    from stable_baselines3 import PPO
    # A forward pass over a few hundred rows gains nothing from more threads, and a shared
    # machine's other cores are not this command's.
    torch.set_num_threads(1)
    try:
        model = PPO.load(path, device="cpu")
    except Exception as error:  # a zip that is not a model fails in many ways
        raise Refused(f"{path} is not a Stable-Baselines3 PPO model: {error}") from None
    for what, mine, env in (("observation", model.observation_space, observation_space),
                            ("action", model.action_space, action_space)):
        if mine != env:
            raise Refused(f"the model's {what} space {mine} is not the environment's {env}: "
                          f"give the id it was trained on with --env")
    return model


def load_callable(text):
    module_name, _, name = text.partition(":")
    try:
        policy = getattr(importlib.import_module(module_name), name)
    except (ImportError, AttributeError) as error:
        raise Refused(f"no policy {text!r}: {error}") from None
    if not callable(policy):
        raise Refused(f"{text!r} is not callable")
    return policy


def rule_settings(text):
    """The settings of "rule" or "rule:NAME=V,NAME=V"."""
    from .rule_driver import SETTINGS
    settings = {}
    for item in filter(None, text.partition(":")[2].split(",")):
        try:
            name, value = parameter(item)
        except argparse.ArgumentTypeError as error:
            raise Refused(f"rule driver: {error}") from None
        if name not in SETTINGS:
            raise Refused(f"the rule driver has no setting {name!r} (it has "
                          f"{', '.join(SETTINGS)})")
        settings[name] = value
    return settings


def run_single(family, params, seeds, kwargs, act, make_driver=None, threads=1):
    """One run per seed of a one-car family: [{"seed", "outcome", "tick"}]. act(observations,
    drivers) gives the actions of a chunk's environments; make_driver(envs, i), when given,
    makes environment i's driver after the chunk's reset."""
    runs = []
    for start in range(seeds.start, seeds.stop, CHUNK):
        chunk = range(start, min(start + CHUNK, seeds.stop))
        envs = VectorEnv(family=family, family_params=params, num_envs=len(chunk),
                         threads=threads, **kwargs)
        observations, _ = envs.reset(seed=list(chunk))
        drivers = [make_driver(envs, i) for i in range(envs.num_envs)] if make_driver else None
        outcome = np.full(envs.num_envs, -1)
        tick = np.zeros(envs.num_envs, dtype=np.int64)
        while (outcome < 0).any():
            actions = act(observations, drivers)
            observations, _, terminated, truncated, infos = envs.step(actions)
            # An environment that ended starts again in its next step: only its first episode
            # counts.
            ended = (terminated | truncated) & (outcome < 0)
            outcome[ended] = infos["outcome"][ended]
            tick[ended] = infos["tick"][ended]
        envs.close()
        runs += [{"seed": s, "outcome": OUTCOMES[o], "tick": int(t)}
                 for s, o, t in zip(chunk, outcome, tick)]
    return runs


def run_cars(family, params, seeds, kwargs, act, threads=1):
    """One run per car of every seed's world: [{"seed", "car", "outcome", "tick"}]."""
    kwargs = {k: v for k, v in kwargs.items() if k != "observation_type"}
    runs = []
    for start in range(seeds.start, seeds.stop, CHUNK):
        chunk = range(start, min(start + CHUNK, seeds.stop))
        envs = ParallelVectorEnv(family=family, family_params=params, num_worlds=len(chunk),
                                 threads=threads, **kwargs)
        observations, _ = envs.reset(seed=chunk.start)  # world w: the seed start + w
        outcome = np.full(envs.num_agents, -1)
        tick = np.zeros(envs.num_agents, dtype=np.int64)
        while (outcome < 0).any():
            observations, _, terminated, truncated, infos = envs.step(act(observations, None))
            # A world whose cars have all ended starts another scenario: only first endings.
            ended = (terminated | truncated) & (outcome < 0)
            outcome[ended] = infos["outcome"][ended]
            tick[ended] = infos["tick"][ended]
        envs.close()
        runs += [{"seed": chunk.start + row // envs.num_cars, "car": row % envs.num_cars,
                  "outcome": OUTCOMES[o], "tick": int(t)}
                 for row, (o, t) in enumerate(zip(outcome, tick))]
    return runs


def run_built_in(program, family, params, seeds):
    """The built-in driver's runs through roadsim-eval on the scenarios it generates."""
    if not program or not shutil.which(program):
        raise Refused("the built-in driver runs in roadsim-eval: give its path with "
                      "--roadsim-eval (none found on PATH)")
    folder = tempfile.mkdtemp()
    try:
        settings = [arg for k, v in params.items() for arg in ("--param", f"{k}={v:g}")]
        runs = []
        for start in range(seeds.start, seeds.stop, CHUNK):
            count = min(CHUNK, seeds.stop - start)
            chunk = os.path.join(folder, str(start))
            subprocess.run([program, "--generate", family, "--seed", str(start), "--count",
                            str(count), *settings, chunk], check=True)
            out = subprocess.run([program, "--driver", "auto", "--format", "jsonl", "--jobs", "1",
                                  *(os.path.join(chunk, n) for n in os.listdir(chunk))],
                                 check=True, capture_output=True, text=True).stdout
            runs += built_in_runs(out)
    finally:
        shutil.rmtree(folder)
    return runs


def built_in_runs(jsonl):
    """The runs of roadsim-eval's report lines (one per car of a scenario FAMILY-SEED that
    --generate wrote), in seed and car order. Its "ticks" counts the tick loop's turns, one
    more than an environment's tick when the run stopped on an arrival or a crash."""
    runs = []
    for line in jsonl.splitlines():
        report = json.loads(line)
        run = {"seed": int(os.path.basename(report["scenario"]).rpartition("-")[2])}
        if "car" in report:
            run["car"] = report["car"]
        run["outcome"] = report["outcome"]
        run["tick"] = report["ticks"] - (report["outcome"] in ("arrived", "crashed"))
        runs.append(run)
    return sorted(runs, key=lambda run: (run["seed"], run.get("car", 0)))


def evaluate(driver, family, params, seeds, env_id=None, roadsim_eval=None, seed=0,
             note=lambda text: None, details=None):
    """The runs of `driver` (MODEL as the command takes it) on the scenarios of `seeds` (a
    range): a list of {"seed", "car" (several cars), "outcome", "tick"}. Refused for what
    cannot be evaluated; note(text) hears what the caller should know (unchecked overlaps, the
    search's rounds), and the dict `details`, when given, gets the rule driver's "settings"
    and a model's or callable's "env" id."""
    details = {} if details is None else details
    try:
        cars = cars_of(family, params)
    except ValueError as error:
        raise Refused(str(error)) from None
    if driver == "built-in":
        return run_built_in(roadsim_eval, family, params, seeds)
    if driver == "rule" or driver.startswith("rule:") or driver == "tuned-rule":
        if cars > 1:
            raise Refused(f"the rule driver drives one car; {family} has {cars}")
        from .rule_driver import SETTINGS, OneOf, RuleDriver, tune, vectors_of
        if driver == "tuned-rule":
            trained = set()
            settings = tune(vectors_of(family, params), 3, 8, 6, seed, report=note,
                            trained=trained)
            check_held_out(trained, seeds, "the rule driver's search's")
        else:
            settings = rule_settings(driver)
        details["settings"] = dict(SETTINGS, **settings)
        return run_single(family, params, seeds, {"action_type": "continuous"},
                          lambda observations, drivers: np.array([
                              d.act({key: value[i] for key, value in observations.items()})
                              for i, d in enumerate(drivers)]),
                          lambda envs, i: RuleDriver(OneOf(envs, i), **settings))

    model_path = None
    extra = {}
    if driver == "random":
        pass
    elif os.path.exists(driver) or driver.endswith(".zip"):
        # A run's folder (train.py's DIR/FAMILY-seedS) stands for the model in it.
        model_path = os.path.join(driver, "model.zip") if os.path.isdir(driver) else driver
        if not os.path.isfile(model_path):
            raise Refused(f"no model file {model_path}")
        saved = saved_env(model_path)
        if saved is not None:
            if env_id is not None and env_id != saved[0]:
                raise Refused(f"the model was trained on {saved[0]} (saved beside it), not "
                              f"--env {env_id}")
            env_id, extra = saved
    elif ":" in driver:
        policy = load_callable(driver)
    else:
        raise Refused(f"no model file {driver!r}, and not a driver ({', '.join(DRIVERS)}) nor "
                      f"MODULE:NAME")
    if env_id is None:
        env_id = f"roadsim/{family.capitalize()}Family-v1"
    kwargs = dict(env_kwargs(env_id), **extra)
    details["env"] = env_id
    try:
        probe = Env(family=family, family_params=params, **kwargs)
    except (TypeError, ValueError) as error:
        raise Refused(f"{env_id} with {extra}: {error}" if extra else f"{env_id}: {error}") \
            from None
    observation_space, action_space = probe.observation_space, probe.action_space
    kwargs["action_type"] = probe.action_type  # the ids leave it to the environment's default
    probe.close()

    if model_path is not None:
        model = load_model(model_path, observation_space, action_space)
        trained = training_seeds(model_path)
        if trained is None:
            note(f"no training_seeds.txt beside {model_path}: its training seeds are unknown, "
                 f"and the range was not checked against them")
        else:
            check_held_out(trained, seeds, "the model's")

        def act(observations, drivers):
            return model.predict(observations, deterministic=True)[0]
    elif driver == "random":
        action_space.seed(seed)

        def act(observations, drivers):
            return np.array([action_space.sample() for _ in range(rows(observations))])
    else:
        def act(observations, drivers):
            if isinstance(observations, dict):
                return np.array([policy({k: v[i] for k, v in observations.items()})
                                 for i in range(rows(observations))])
            return np.array([policy(o) for o in observations])

    if cars > 1:
        return run_cars(family, params, seeds, kwargs, act)
    return run_single(family, params, seeds, kwargs, act)


def rows(observations):
    if isinstance(observations, dict):
        return len(next(iter(observations.values())))
    return len(observations)


class HelpFormatter(argparse.RawDescriptionHelpFormatter):
    """The whole description as written, and every option's default where it has one that its
    help does not say already."""

    def _get_help_string(self, action):
        text = action.help or ""
        # By identity: a default of 0 is shown, though 0 == False.
        if (not action.option_strings or "default" in text or action.default == []
                or any(action.default is nothing for nothing in (None, False, argparse.SUPPRESS))):
            return text
        return f"{text} (default: {action.default})"


def seed_arguments(parser, default=None):
    """--seeds FIRST:COUNT, as every command of the package and its examples takes it."""
    parser.add_argument("--seeds", type=seed_range, required=default is None, default=default,
                        metavar="FIRST:COUNT",
                        help="run the scenarios of seeds FIRST .. FIRST + COUNT - 1")


def report(label, family, params, seeds, runs, as_json, details=None, out=None):
    """The totals of the runs as text, or (as_json) every run and the totals as JSON lines."""
    out = out or sys.stdout
    totals = dict(summary(runs), **(details or {}))
    shown = ", ".join(f"{k}={v:g}" for k, v in params.items()) or "defaults"
    if as_json:
        for run in runs:
            print(json.dumps(run), file=out)
        print(json.dumps({"driver": label, "family": family, "params": params,
                          "seeds": [seeds.start, len(seeds)], **totals}), file=out)
        return
    print(f"{label} on {family} ({shown}), seeds {seeds.start}..{seeds.stop - 1}: "
          f"{totals['runs']} runs", file=out)
    if "env" in totals:
        print(f"  observing as {totals['env']}", file=out)
    if "settings" in totals:
        print("  settings: " + " ".join(f"{k}={v:.3g}" for k, v in totals["settings"].items()),
              file=out)
    for name in NAMES:
        low, high = totals["intervals"][name]
        print(f"  {name:<10} {totals['outcomes'][name]:>7}  {totals['rates'][name]:.3f}  "
              f"95% [{low:.3f}, {high:.3f}]", file=out)
    tick = totals["mean_arrival_tick"]
    print(f"  mean tick of arrival: {'-' if tick is None else f'{tick:.1f}'}", file=out)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m roadsim.evaluate", description=__doc__,
                                     formatter_class=HelpFormatter)
    parser.add_argument("model", metavar="MODEL",
                        help="a model.zip, MODULE:NAME, built-in, rule[:NAME=V,...], tuned-rule "
                             "or random")
    parser.add_argument("--family", metavar="NAME", required=True,
                        help="the scenario family (roadsim-eval --families lists them)")
    parser.add_argument("--param", type=parameter, action="append", default=[],
                        metavar="NAME=VALUE", help="a parameter of the family (repeatable); "
                        "the others keep their defaults")
    seed_arguments(parser)
    parser.add_argument("--env", metavar="ID", default=None,
                        help="the environment id whose observation a model or callable sees, "
                             "when none is saved with the model (default: "
                             "roadsim/<Family>Family-v1)")
    parser.add_argument("--json", action="store_true",
                        help="one JSON line per run, then one of the totals")
    parser.add_argument("--roadsim-eval", metavar="PATH",
                        default=shutil.which("roadsim-eval") or "roadsim-eval",
                        help="the roadsim-eval program that runs the built-in driver")
    parser.add_argument("--seed", metavar="S", type=int, default=0,
                        help="seeds the random driver and the rule driver's search")
    args = parser.parse_args(argv)
    params = dict(args.param)
    label = os.path.abspath(args.model) if os.path.exists(args.model) else args.model
    details = {}
    try:
        runs = evaluate(args.model, args.family, params, args.seeds, args.env, args.roadsim_eval,
                        args.seed, note=lambda text: print(text, file=sys.stderr, flush=True),
                        details=details)
    except Refused as error:
        parser.error(str(error))
    report(label, args.family, params, args.seeds, runs, args.json, details)


if __name__ == "__main__":
    main()
