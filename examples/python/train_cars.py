"""Trains one PPO policy (Stable-Baselines3) shared by every car of a family of several cars,
then measures it, the built-in driver and the rule driver for several cars on held-out seeds.

PPO steps --worlds worlds of the family's cars through roadsim.ParallelVectorEnv and
roadsim.sb3.Sb3CarsVecEnv: every car is a row of the batch, each with its own "ego" observation
and "shaped" reward, all driven by the one policy. Its settings are the entry ENTRY of the
hyperparameter file (python/roadsim/hyperparams/ppo.yml, in RL Zoo's form: n_envs is the number
of worlds, n_timesteps the car-steps); --sb3-defaults trains with SB3's own settings on 4 worlds
instead, for --steps car-steps (2,000,000). Training runs for --steps car-steps or, with
--minutes, until that much time has passed if sooner, on scenarios of seeds the worlds draw
(64-bit, from --seed on); a line on standard error shows its progress.

Evaluation drives every car of the --eval-seeds scenarios from seed --held-out on, once each:
the trained policy (deterministic), the built-in driver (roadsim-eval --driver auto, every car
by it) and examples/python/rule_cars.py's driver. It stops if any training scenario was one of
them. It writes to DIR/FAMILY-cars-seedS/ (DIR: --out):
  model.zip       the trained policy (PPO.load reads it)
  curve.csv/.png  the learning curve of every car: arrival and crash rates of its last 100 runs
  result.json     outcomes on the held-out seeds (all cars, and per car) of each driver,
                  the settings, training steps, wall time, steps/s, load average
  training_seeds.txt  the seed of every training scenario
"""

import argparse
import ast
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
from rule_cars import DESTINATION_RANGE, CarsRuleDriver, counts_per_car, parameter  # noqa: E402

HELD_OUT = 4 * 10 ** 12  # a range no other example trains or tunes on
HERE = os.path.dirname(os.path.abspath(__file__))
HYPERPARAMS = [os.path.join(HERE, "..", "..", "python", "roadsim", "hyperparams", "ppo.yml"),
               os.path.join(os.path.dirname(roadsim.__file__), "hyperparams", "ppo.yml")]
SB3_DEFAULT_WORLDS = 4
SB3_DEFAULT_STEPS = 2_000_000
# Entries of the hyperparameter file that are not PPO's own arguments.
NOT_PPO = {"n_envs", "n_timesteps", "policy", "normalize", "env_wrapper", "frame_stack",
           "callback"}


def entry_name(family):
    return f"roadsim/{family.capitalize()}Cars-v2"


def recipe(family, path=None):
    """The hyperparameter file's entry for the family: (worlds, car-steps, PPO arguments)."""
    import yaml
    path = path or next((p for p in HYPERPARAMS if os.path.exists(p)), HYPERPARAMS[0])
    with open(path) as f:
        entries = yaml.safe_load(f) or {}
    name = entry_name(family)
    if name not in entries:
        raise KeyError(f"{path} has no entry {name!r} (it has {sorted(entries)})")
    entry = dict(entries[name])
    kwargs = {k: v for k, v in entry.items() if k not in NOT_PPO}
    return int(entry["n_envs"]), int(float(entry["n_timesteps"])), kwargs


class Record:
    """Every training scenario's seed, each ended car's outcome (by car), the learning curve,
    and a progress line on standard error every `every` seconds."""

    def __init__(self, envs, steps, deadline, window=100, every=10.0, out=sys.stderr):
        self.envs, self.steps, self.deadline = envs, steps, deadline
        self.window, self.every, self.out = window, every, out
        self.cars = envs.venv.num_cars
        self.seeds = set()
        self.outcomes = [[] for _ in range(self.cars)]
        self.curve = []  # (timesteps, car, arrival rate, crash rate) of that car's last runs
        self.started = self.shown = time.monotonic()

    def callback(self):
        from stable_baselines3.common.callbacks import BaseCallback
        record = self

        class Callback(BaseCallback):
            def _on_training_start(self):
                record.seeds.update(int(s) for s in record.envs.venv.scenario_seeds)

            def _on_step(self):
                return record.step(self.num_timesteps, self.locals["dones"], self.locals["infos"])

        return Callback()

    def step(self, timesteps, dones, infos):
        # A world draws its next scenario in the step after its last car ended.
        self.seeds.update(int(s) for s in self.envs.venv.scenario_seeds)
        for i in np.flatnonzero(dones):
            car = i % self.cars
            runs = self.outcomes[car]
            runs.append(infos[i]["outcome"])
            last = runs[-self.window:]
            self.curve.append((timesteps, car, last.count("arrived") / len(last),
                               last.count("crashed") / len(last)))
        now = time.monotonic()
        if now - self.shown >= self.every:
            self.shown = now
            self.progress(timesteps, now)
        return self.deadline is None or now < self.deadline

    def progress(self, timesteps, now):
        rate = timesteps / max(now - self.started, 1e-9)
        left = (self.steps - timesteps) / max(rate, 1e-9)
        if self.deadline is not None:
            left = min(left, self.deadline - now)
        cars = []
        for car, runs in enumerate(self.outcomes):
            last = runs[-self.window:]
            cars.append(f"car {car} " + (f"{last.count('arrived') / len(last):.2f}" if last else "-"))
        print(f"{timesteps:,} car-steps, {rate:,.0f}/s, arrived (last {self.window} runs): "
              f"{', '.join(cars)}; {max(left, 0):.0f} s left", file=self.out, flush=True)


def outcomes_of(policy, family, params, seeds):
    """Outcome indices, one per row (world w's car i in row w * cars + i), of
    `policy(observations) -> actions` driving every car of the scenarios of `seeds` to its end."""
    envs = roadsim.ParallelVectorEnv(family=family, family_params=params,
                                     num_worlds=len(seeds), threads=1)
    observations, _ = envs.reset(seed=seeds.start)  # world w: the scenario of seed start + w
    outcome = np.full(envs.num_agents, -1)
    left = np.zeros(envs.num_agents)
    while (outcome < 0).any():
        observations, _, terminated, truncated, infos = envs.step(policy(observations))
        # A world whose cars have all ended starts another scenario: only first endings count.
        ended = (terminated | truncated) & (outcome < 0)
        outcome[ended] = infos["outcome"][ended]
        left[ended] = DESTINATION_RANGE * np.hypot(observations[ended, 6], observations[ended, 7])
    envs.close()
    return outcome, envs.num_cars, left


def distance_left(outcome, cars, left):
    """Per car, the mean distance (cells) to the destination of its runs that met the time
    limit; None for a car that never did."""
    limit = np.array(outcome) == roadsim.OUTCOMES.index("time_limit")
    means = []
    for car in range(cars):
        runs = left[car::cars][limit[car::cars]]
        means.append(round(float(runs.mean()), 1) if len(runs) else None)
    return means


def built_in(program, family, params, seeds, cars):
    """Counts per car of the built-in driver (roadsim-eval) on the scenarios of the seeds."""
    per_car = [{"arrived": 0, "crashed": 0, "time_limit": 0} for _ in range(cars)]
    folder = tempfile.mkdtemp()
    try:
        settings = [arg for k, v in params.items() for arg in ("--param", f"{k}={v:g}")]
        subprocess.run([program, "--generate", family, "--seed", str(seeds.start), "--count",
                        str(len(seeds)), *settings, folder], check=True, stdout=subprocess.DEVNULL)
        runs = sorted(os.path.join(folder, name) for name in os.listdir(folder))
        out = subprocess.run([program, "--driver", "auto", "--format", "jsonl", "--jobs", "1",
                              *runs], check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            run = json.loads(line)
            per_car[run["car"]][run["outcome"]] += 1
    finally:
        shutil.rmtree(folder)
    return per_car


def total(per_car):
    return {name: sum(c[name] for c in per_car) for name in ("arrived", "crashed", "time_limit")}


def held_out_seeds(record, first, count):
    """The `count` held-out seeds from `first`; stops if a training scenario was one of them."""
    held_out = range(first, first + count)
    overlap = sorted(s for s in record.seeds if s in held_out)
    if overlap:
        sys.exit(f"training ran held-out seeds {overlap[:10]}: not evaluated")
    return held_out


def write_training(record, out, title):
    with open(os.path.join(out, "training_seeds.txt"), "w") as f:
        f.writelines(f"{s}\n" for s in sorted(record.seeds))
    with open(os.path.join(out, "curve.csv"), "w") as f:
        f.write("timesteps,car,arrived,crashed\n")
        f.writelines(f"{s},{c},{a:.4f},{k:.4f}\n" for s, c, a, k in record.curve)
    plot([(title, read_curve(os.path.join(out, "curve.csv")))], os.path.join(out, "curve.png"),
         title)


def read_curve(path):
    """{car: (timesteps, arrived, crashed)} of a curve.csv."""
    rows = np.loadtxt(path, delimiter=",", skiprows=1, ndmin=2)
    return {int(car): (rows[rows[:, 1] == car, 0], rows[rows[:, 1] == car, 2],
                       rows[rows[:, 1] == car, 3]) for car in np.unique(rows[:, 1])} if len(rows) else {}


def plot(runs, path, title):
    """The arrival (solid) and crash (dotted) rates of every car of every run on one picture."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    lines = 2 * sum(len(cars) for _, cars in runs)
    # Tall enough for the legend beside it.
    figure, axes = plt.subplots(figsize=(9.5, max(4.0, 0.2 * lines + 1.0)))
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    if lines // 2 > len(colours):
        colours = plt.get_cmap("tab20").colors  # a colour of its own for each car of each run
    n = 0
    for name, cars in runs:
        for car, (steps, arrived, crashed) in sorted(cars.items()):
            colour = colours[n % len(colours)]
            n += 1
            axes.plot(steps, arrived, color=colour, label=f"{name}, car {car} arrived")
            axes.plot(steps, crashed, color=colour, linestyle=":", label=f"{name}, car {car} crashed")
    axes.set(xlabel="training car-steps", ylabel="share of the car's last 100 runs",
             ylim=(0, 1.02), title=title)
    axes.legend(fontsize="small", loc="upper left", bbox_to_anchor=(1.01, 1.0))
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)


def literal_kwargs(text):
    """RL Zoo writes policy_kwargs as a Python expression, "dict(net_arch=[64, 64])": read
    here without running it, so only dict(...) or {...} of literals."""
    node = ast.parse(text, mode="eval").body
    if isinstance(node, ast.Call) and isinstance(node.func, ast.Name) and node.func.id == "dict" \
            and not node.args and all(k.arg for k in node.keywords):
        return {k.arg: ast.literal_eval(k.value) for k in node.keywords}
    value = ast.literal_eval(node)
    if not isinstance(value, dict):
        raise ValueError(f"expected dict(...) of literals, not {text!r}")
    return value


def schedule(value):
    """A learning rate or clip range as RL Zoo writes it: a number, or "lin_X" for X falling
    linearly to 0 over the training."""
    if isinstance(value, str) and value.startswith("lin_"):
        start = float(value[len("lin_"):])
        return lambda remaining: remaining * start
    return value


def ppo_setting(text):
    import yaml
    name, sep, value = text.partition("=")
    if not sep or not name:
        raise argparse.ArgumentTypeError(f"expected NAME=VALUE, not {text!r}")
    for kind in (int, float):
        try:
            return name, kind(value)
        except ValueError:
            pass
    return name, yaml.safe_load(value)


def shown_recipe(family="crossing"):
    """The entry's settings as the help text shows them."""
    try:
        worlds, steps, kwargs = recipe(family)
    except (ImportError, KeyError, OSError) as error:
        return f"(unread: {error})"
    settings = ", ".join(f"{k} {v}" for k, v in kwargs.items())
    return f"{entry_name(family)}: {worlds} worlds, {steps:,} car-steps, {settings}"


def parse(argv):
    epilog = "\n\n".join(__doc__.split("\n\n")[1:]).replace(
        "entry ENTRY", "entry roadsim/<Family>Cars-v2")
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0].replace("\n", " "),
        epilog=f"{epilog}\nThe recipe, {shown_recipe()}.",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--family", default="crossing",
                        help="a family of several cars (default: crossing, 2 cars)")
    parser.add_argument("--param", type=parameter, action="append", default=[],
                        metavar="NAME=VALUE", help="a family parameter (default: its own)")
    parser.add_argument("--steps", type=int, default=None,
                        help="car-steps to train (default: the entry's n_timesteps; "
                             f"{SB3_DEFAULT_STEPS:,} with --sb3-defaults)")
    parser.add_argument("--minutes", type=float, default=None,
                        help="stop training after this long, whatever the steps (default: no limit)")
    parser.add_argument("--seed", type=int, default=0, help="the training seed (default: 0)")
    parser.add_argument("--worlds", type=int, default=None,
                        help="worlds stepped together, num_cars rows each (default: the entry's "
                             f"n_envs; {SB3_DEFAULT_WORLDS} with --sb3-defaults)")
    parser.add_argument("--sb3-defaults", action="store_true",
                        help="SB3's own PPO settings instead of the entry's")
    parser.add_argument("--ppo", type=ppo_setting, action="append", default=[],
                        metavar="NAME=VALUE",
                        help="a PPO setting over the entry's or SB3's (e.g. batch_size=64)")
    parser.add_argument("--hyperparams", default=None, metavar="FILE",
                        help="the hyperparameter file (default: python/roadsim/hyperparams/ppo.yml)")
    parser.add_argument("--threads", type=int, default=1,
                        help="roadsim's stepping threads (default: 1)")
    parser.add_argument("--held-out", type=int, default=HELD_OUT, metavar="FIRST",
                        help=f"the first held-out seed (default: {HELD_OUT})")
    parser.add_argument("--eval-seeds", type=int, default=300, metavar="COUNT",
                        help="held-out scenarios to evaluate on (default: 300)")
    parser.add_argument("--roadsim-eval", default=shutil.which("roadsim-eval") or "roadsim-eval",
                        help="the roadsim-eval program for the built-in driver (default: on PATH)")
    parser.add_argument("--out", default="runs", help="where runs are written (default: runs)")
    parser.add_argument("--picture", default=None, metavar="PNG",
                        help="draw the learning curves of the runs --curves names on one "
                             "picture and train nothing")
    parser.add_argument("--curves", nargs="+", default=[], metavar="RUN",
                        help="finished runs' folders (with --picture)")
    args = parser.parse_args(argv)
    if bool(args.picture) != bool(args.curves):
        parser.error("--picture and --curves go together")
    return parser, args


def main(argv=None):
    parser, args = parse(argv)
    if args.picture:
        runs = []
        for folder in args.curves:
            with open(os.path.join(folder, "result.json")) as f:
                seed = json.load(f)["seed"]
            runs.append((f"seed {seed}", read_curve(os.path.join(folder, "curve.csv"))))
        plot(runs, args.picture, f"shared PPO on {args.family}, every training seed")
        return
    import torch
    from stable_baselines3 import PPO

    from roadsim.sb3 import Sb3CarsVecEnv

    # One thread for the network: the worlds step on their own.
    torch.set_num_threads(1)
    params = dict(args.param)
    if args.sb3_defaults:
        worlds, steps, kwargs = SB3_DEFAULT_WORLDS, SB3_DEFAULT_STEPS, {}
    else:
        try:
            worlds, steps, kwargs = recipe(args.family, args.hyperparams)
        except (KeyError, OSError) as error:
            parser.error(str(error))
    kwargs.update(args.ppo)
    if isinstance(kwargs.get("policy_kwargs"), str):
        try:
            kwargs["policy_kwargs"] = literal_kwargs(kwargs["policy_kwargs"])
        except (SyntaxError, ValueError) as error:
            parser.error(f"policy_kwargs: {error}")
    worlds = args.worlds or worlds
    steps = args.steps or steps
    gamma = kwargs.get("gamma", 0.99)  # the shaped reward discounts as the learner does
    try:
        envs = Sb3CarsVecEnv(roadsim.ParallelVectorEnv(family=args.family, family_params=params,
                                                       num_worlds=worlds, threads=args.threads,
                                                       gamma=gamma))
    except ValueError as error:
        parser.error(str(error))
    out = os.path.join(args.out, f"{args.family}-cars-seed{args.seed}")
    os.makedirs(out, exist_ok=True)

    if "batch_size" in kwargs and "n_steps" in kwargs:
        # Fewer worlds than the entry's: a minibatch is at most a whole rollout.
        kwargs["batch_size"] = min(kwargs["batch_size"], kwargs["n_steps"] * envs.num_envs)
    shown = {k: str(v) if k == "policy_kwargs" else v for k, v in kwargs.items()}
    for name in ("learning_rate", "clip_range"):
        if name in kwargs:
            kwargs[name] = schedule(kwargs[name])
    try:
        model = PPO("MlpPolicy", envs, seed=args.seed, device="cpu", **kwargs)
    except TypeError as error:
        parser.error(f"a PPO setting: {error}")
    started = time.monotonic()
    record = Record(envs, steps, None if args.minutes is None else started + 60 * args.minutes)
    model.learn(total_timesteps=steps, callback=record.callback())
    wall = time.monotonic() - started
    load = os.getloadavg()
    model.save(os.path.join(out, "model.zip"))
    envs.close()

    held_out = held_out_seeds(record, args.held_out, args.eval_seeds)
    outcome, cars, left = outcomes_of(lambda o: model.predict(o, deterministic=True)[0],
                                      args.family, params, held_out)
    learned = counts_per_car(outcome, cars)
    rule = counts_per_car(*outcomes_of(CarsRuleDriver().act, args.family, params, held_out)[:2])
    built = built_in(args.roadsim_eval, args.family, params, held_out, cars)
    settings = "SB3 defaults" if args.sb3_defaults else entry_name(args.family)
    settings += "".join(f", {k}={v}" for k, v in args.ppo)
    write_training(record, out, f"shared PPO on {args.family} ({settings}), seed {args.seed}")
    result = {"family": args.family, "params": params, "seed": args.seed, "settings": settings,
              "ppo": shown,
              "cars": cars, "worlds": worlds, "steps": model.num_timesteps,
              "wall_seconds": round(wall, 1), "steps_per_second": round(model.num_timesteps / wall),
              "load_average": [round(x, 2) for x in load],
              "training_car_runs": sum(len(r) for r in record.outcomes),
              "training_scenarios": len(record.seeds),
              "held_out": [held_out.start, held_out.stop - 1],
              "outcomes": total(learned), "outcomes_per_car": learned,
              "distance_left_at_time_limit": distance_left(outcome, cars, left),
              "built_in_outcomes": total(built), "built_in_outcomes_per_car": built,
              "rule_outcomes": total(rule), "rule_outcomes_per_car": rule}
    with open(os.path.join(out, "result.json"), "w") as f:
        json.dump(result, f, indent=1)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
