"""Trains PPO (Stable-Baselines3) on a scenario family's environment id with the settings
shipped for that id, then measures it on held-out seeds.

    python examples/python/train.py [--family NAME] [--env ID] [--param NAME=VALUE]...
                                    [--steps N] [--minutes M] [--seed S] [--envs N]
                                    [--sb3-defaults] [--threads N] [--eval-seeds N] [--casts N]
                                    [--out DIR] [--quiet]

The environment is --env's id (by default the family's -v2 id, roadsim/<Family>Family-v2:
"ego" observation, "progress" reward, gamma 0.995) with the family's parameters given by --param. PPO takes
the id's settings from the RL Zoo file that comes with the package (roadsim.hyperparams,
roadsim/hyperparams/ppo.yml: the number of environments, rollout and minibatch sizes, epochs,
learning rate, steps; `python -m rl_zoo3.train --conf-file` reads the same file), or with
--sb3-defaults SB3's own settings on 8 environments and 2,000,000 steps; --envs and --steps
change either. The environments step on roadsim's threads through roadsim.sb3.Sb3VecEnv, for
the steps or, with --minutes, until that much time has passed if sooner; a progress line
(steps, steps/s, the arrival and crash rates of the last 100 episodes, time left) goes to
standard error every 10 seconds unless --quiet. Training scenarios come from seeds that the
environments draw (64-bit, from --seed on); evaluation runs the trained policy
(deterministic) on the --eval-seeds scenarios from seed 10**9 on, the held-out range of
tune.py, and stops if any training episode ran one of them. It writes to DIR/FAMILY-seedS/
(DIR: runs/):
  model.zip       the trained policy (PPO.load reads it)
  env.json        the environment id and keyword arguments it trained on, which
                  `python -m roadsim.evaluate model.zip` observes as
  curve.csv/.png  the learning curve: arrival and crash rates of the last 100 training episodes
  result.json     outcomes on the held-out seeds, the settings, training steps, wall time,
                  steps/s, load average
  training_seeds.txt  the seed of every training scenario (roadsim.evaluate refuses them)
  casts/          the first --casts evaluation episodes as asciinema recordings (watch page)
"""

import argparse
import json
import math
import os
import sys
import time

import gymnasium
import numpy as np

import roadsim
import roadsim.hyperparams
from roadsim.evaluate import HELD_OUT, HelpFormatter, parameter

LEARNER = {"observation_type": "ego", "reward": "shaped"}
# Seconds between two progress lines.
PROGRESS_PERIOD = 10.0


def make_callback(envs, deadline=None, window=100):
    """A callback that keeps every training scenario's seed and each ended episode's outcome,
    and stops the training at `deadline` (time.monotonic()) when there is one."""
    from stable_baselines3.common.callbacks import BaseCallback

    class Record(BaseCallback):
        def __init__(self):
            super().__init__()
            self.seeds = set()
            self.curve = []  # (timesteps, arrival rate, crash rate) of the last `window` episodes
            self.outcomes = []

        def _on_training_start(self):
            self.seeds.update(int(s) for s in envs.venv.scenario_seeds)

        def _on_step(self):
            dones = self.locals["dones"]
            if dones.any():
                for i in np.flatnonzero(dones):
                    self.outcomes.append(self.locals["infos"][i]["outcome"])
                    # The adapter has started the next episode already.
                    self.seeds.add(int(envs.venv.scenario_seeds[i]))
                last = self.outcomes[-window:]
                self.curve.append((self.num_timesteps, last.count("arrived") / len(last),
                                   last.count("crashed") / len(last)))
            return deadline is None or time.monotonic() < deadline

    return Record()


def evaluate(policy, family, params, seeds, cast_folder=None, casts=0, env_kwargs=LEARNER):
    """Outcome counts of `policy(observation) -> action` on the scenarios of `seeds`."""
    env = roadsim.Env(family=family, family_params=params, **env_kwargs)
    if cast_folder and casts:
        env = roadsim.RecordCast(env, cast_folder, episode_trigger=lambda n: n < casts)
    counts = {"arrived": 0, "crashed": 0, "time_limit": 0}
    for seed in seeds:
        observation, _ = env.reset(seed=int(seed))
        terminated = truncated = False
        while not (terminated or truncated):
            observation, _, terminated, truncated, info = env.step(policy(observation))
        counts[info["outcome"]] += 1
    env.close()
    return counts


def plot(curve, path, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    steps, arrived, crashed = zip(*curve) if curve else ((), (), ())
    figure, axes = plt.subplots(figsize=(6, 3.5))
    axes.plot(steps, arrived, label="arrived")
    axes.plot(steps, crashed, label="crashed")
    axes.set(xlabel="training steps", ylabel="share of the last 100 episodes", ylim=(0, 1),
             title=title)
    axes.legend()
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)


def progress_callback(record, total, deadline, say):
    """A callback that gives say() a progress line every PROGRESS_PERIOD seconds and at the
    end: steps, steps/s, the arrival and crash rates of the last 100 episodes ended (record's
    outcomes) and the time left, by the steps or the deadline (time.monotonic()), if sooner."""
    from stable_baselines3.common.callbacks import BaseCallback

    class Progress(BaseCallback):
        def _on_training_start(self):
            self.started = self.last = time.monotonic()

        def _on_step(self):
            now = time.monotonic()
            if now - self.last >= PROGRESS_PERIOD:
                self.last = now
                say(self.line(now))
            return True

        def _on_training_end(self):
            say(self.line(time.monotonic()))

        def line(self, now):
            steps, elapsed = self.num_timesteps, max(now - self.started, 1e-9)
            rate = steps / elapsed
            left = (total - steps) / rate if rate > 0 else math.inf
            if deadline is not None:
                left = min(left, deadline - now)
            last = record.outcomes[-100:]
            rates = (f"arrived {last.count('arrived') / len(last):.2f} crashed "
                     f"{last.count('crashed') / len(last):.2f} (last {len(last)} of "
                     f"{len(record.outcomes):,} episodes)" if last else "no episode ended yet")
            return (f"steps {steps:,}/{total:,} ({100 * steps / total:.0f}%)  "
                    f"{rate:,.0f} steps/s  {rates}  {clock(max(0.0, left))} left")

    return Progress()


def clock(seconds):
    if math.isinf(seconds):
        return "?"
    minutes, seconds = divmod(int(round(seconds)), 60)
    return f"{minutes // 60}:{minutes % 60:02d}:{seconds:02d}" if minutes >= 60 else \
        f"{minutes}:{seconds:02d}"


def learn(envs, make_callback, args, out, policy="MlpPolicy", settings=None):
    """PPO (`policy`, the keyword arguments `settings`; SB3's defaults when None) trained on
    `envs` for args.steps steps or args.minutes (whichever ends first), saved as
    out/model.zip, with a progress line on standard error unless args.quiet: (model,
    callback, wall seconds, load)."""
    from stable_baselines3 import PPO
    from stable_baselines3.common.callbacks import CallbackList
    model = PPO(policy, envs, seed=args.seed, device="cpu", **(settings or {}))
    started = time.monotonic()
    deadline = None if args.minutes is None else started + 60 * args.minutes
    record = make_callback(envs, deadline)
    callbacks = [record]
    if not getattr(args, "quiet", False):
        callbacks.append(progress_callback(record, args.steps, deadline,
                                           lambda line: print(line, file=sys.stderr, flush=True)))
    model.learn(total_timesteps=args.steps, callback=CallbackList(callbacks))
    wall = time.monotonic() - started
    load = os.getloadavg()
    model.save(os.path.join(out, "model.zip"))
    return model, record, wall, load


def held_out_seeds(record, count):
    """The `count` held-out seeds; stops if a training scenario was one of them."""
    held_out = range(HELD_OUT, HELD_OUT + count)
    overlap = sorted(s for s in record.seeds if s in held_out)
    if overlap:
        sys.exit(f"training ran held-out seeds {overlap}: not evaluated")
    return held_out


def write_training(record, out, title):
    """The training seeds and the learning curve (CSV and PNG) of a callback's record."""
    with open(os.path.join(out, "training_seeds.txt"), "w") as f:
        f.writelines(f"{s}\n" for s in sorted(record.seeds))
    with open(os.path.join(out, "curve.csv"), "w") as f:
        f.write("timesteps,arrived,crashed\n")
        f.writelines(f"{s},{a:.4f},{c:.4f}\n" for s, a, c in record.curve)
    plot(record.curve, os.path.join(out, "curve.png"), title)


def describe(params):
    return ", ".join(f"{k}={v:g}" for k, v in params.items()) or "defaults"


def training_arguments(parser, steps=2_000_000, steps_help="training steps"):
    """The options that train.py and train_cars.py share."""
    parser.add_argument("--param", type=parameter, action="append", default=[],
                        metavar="NAME=VALUE",
                        help="a parameter of the family, repeatable (the others: defaults)")
    parser.add_argument("--steps", metavar="N", type=int, default=steps, help=steps_help)
    parser.add_argument("--minutes", metavar="M", type=float, default=None,
                        help="stop training after this long, whatever the steps")
    parser.add_argument("--seed", metavar="S", type=int, default=0,
                        help="seeds PPO and the environments' scenarios")
    parser.add_argument("--quiet", action="store_true",
                        help="no progress line while training")


def environment(parser, args):
    """(id, family, the environment's keyword arguments) of --env and --family; the id's
    family unless --family names one."""
    if args.family is not None and args.family not in roadsim.families():
        parser.error(f"no family {args.family!r} (there are {', '.join(roadsim.families())})")
    env_id = args.env or f"roadsim/{(args.family or 'overtake').capitalize()}Family-v2"
    try:
        registered = gymnasium.registry[env_id]
    except KeyError:
        parser.error(f"--env: no environment is registered as {env_id}")
    kwargs = dict(registered.kwargs)
    if registered.entry_point != "roadsim.env:Env" or "family" not in kwargs:
        parser.error(f"--env: {env_id} is not the id of a roadsim scenario family")
    own = kwargs.pop("family")
    return env_id, args.family or own, kwargs


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=HelpFormatter)
    parser.add_argument("--family", metavar="NAME", default=None,
                        help="the scenario family (default: the --env id's, else overtake)")
    parser.add_argument("--env", metavar="ID", default=None,
                        help="the environment id (default: roadsim/<Family>Family-v2)")
    training_arguments(parser, steps=None,
                       steps_help="training steps (default: the id's n_timesteps, or "
                                  "2,000,000 with --sb3-defaults)")
    parser.add_argument("--envs", metavar="N", type=int, default=None,
                        help="environments stepped together (default: the id's n_envs, or 8 "
                             "with --sb3-defaults)")
    parser.add_argument("--sb3-defaults", action="store_true",
                        help="SB3's own PPO settings instead of the id's from the RL Zoo file")
    parser.add_argument("--threads", metavar="N", type=int, default=2,
                        help="roadsim's stepping threads")
    parser.add_argument("--eval-seeds", metavar="N", type=int, default=200,
                        help="held-out scenarios evaluated, the seeds from 10**9 on")
    parser.add_argument("--casts", metavar="N", type=int, default=3,
                        help="evaluation episodes recorded as asciinema casts")
    parser.add_argument("--out", metavar="DIR", default="runs",
                        help="the folder the run's folder goes in")
    args = parser.parse_args(argv)
    env_id, family, env_kwargs = environment(parser, args)

    policy, settings, envs_default, steps_default, extra = "MlpPolicy", None, 8, 2_000_000, {}
    if not args.sb3_defaults:
        try:
            policy, envs_default, steps_default, extra, settings = \
                roadsim.hyperparams.ppo_arguments(roadsim.hyperparams.load(env_id))
        except (KeyError, ValueError) as error:
            parser.error(f"{error.args[0]}; --sb3-defaults trains with SB3's own settings")
        env_kwargs.update(extra)
    args.envs = args.envs or envs_default
    args.steps = args.steps or steps_default

    import torch

    from roadsim.sb3 import Sb3VecEnv

    # One thread for the network: the environments have the other core.
    torch.set_num_threads(1)
    params = dict(args.param)
    try:
        envs = Sb3VecEnv(roadsim.VectorEnv(family=family, family_params=params,
                                           num_envs=args.envs, threads=args.threads,
                                           **env_kwargs))
    except ValueError as error:
        parser.error(str(error))
    out = os.path.join(args.out, f"{family}-seed{args.seed}")
    os.makedirs(out, exist_ok=True)

    model, record, wall, load = learn(envs, make_callback, args, out, policy, settings)
    with open(os.path.join(out, "env.json"), "w") as f:
        json.dump({"id": env_id, "kwargs": extra}, f)
    held_out = held_out_seeds(record, args.eval_seeds)
    counts = evaluate(lambda o: model.predict(o, deterministic=True)[0], family, params,
                      held_out, os.path.join(out, "casts"), args.casts, env_kwargs)
    write_training(record, out, f"PPO on {family} ({describe(params)})")
    shown = "sb3-defaults" if settings is None else {
        k: (v if isinstance(v, (int, float, str, bool, type(None))) else repr(v))
        for k, v in settings.items()}
    result = {"family": family, "env": env_id, "params": params, "seed": args.seed,
              "hyperparameters": shown,
              "steps": model.num_timesteps, "envs": args.envs, "wall_seconds": round(wall, 1),
              "steps_per_second": round(model.num_timesteps / wall),
              "load_average": [round(x, 2) for x in load],
              "training_episodes": len(record.outcomes), "training_scenarios": len(record.seeds),
              "held_out": [held_out.start, held_out.stop - 1], "outcomes": counts}
    with open(os.path.join(out, "result.json"), "w") as f:
        json.dump(result, f, indent=1)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
