"""Trains PPO (Stable-Baselines3) on a scenario family through its -v1 defaults ("ego"
observation, "shaped" reward), then measures it on held-out seeds.

    python examples/python/train.py [--family NAME] [--param NAME=VALUE]... [--steps N]
                                    [--minutes M] [--seed S] [--envs N] [--eval-seeds N]
                                    [--casts N] [--out DIR]

PPO keeps SB3's default settings (gamma 0.99, which the shaped reward discounts by too) and
steps --envs environments (8) on roadsim's threads through roadsim.sb3.Sb3VecEnv, for --steps
steps or, with --minutes, until that much time has passed if sooner. Training
scenarios come from seeds that the environments draw (64-bit, from --seed on); evaluation runs
the trained policy (deterministic) on the --eval-seeds scenarios from seed HELD_OUT = 10**9 on,
the held-out range of tune.py, and stops if any training episode ran one of them. It writes to
DIR/FAMILY-seedS/ (DIR: runs/):
  model.zip       the trained policy (PPO.load reads it)
  curve.csv/.png  the learning curve: arrival and crash rates of the last 100 training episodes
  result.json     outcomes on the held-out seeds, training steps, wall time, load average
  training_seeds.txt  the seed of every training scenario
  casts/          the first --casts evaluation episodes as asciinema recordings (watch page)
"""

import argparse
import json
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import roadsim  # noqa: E402
from tune import HELD_OUT, parameter  # noqa: E402

LEARNER = {"observation_type": "ego", "reward": "shaped"}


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


def evaluate(policy, family, params, seeds, cast_folder=None, casts=0):
    """Outcome counts of `policy(observation) -> action` on the scenarios of `seeds`."""
    env = roadsim.Env(family=family, family_params=params, **LEARNER)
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


def learn(envs, make_callback, args, out):
    """PPO with SB3's default settings trained on `envs` for args.steps steps or args.minutes
    (whichever ends first), saved as out/model.zip: (model, callback, wall seconds, load)."""
    from stable_baselines3 import PPO
    model = PPO("MlpPolicy", envs, seed=args.seed, device="cpu")
    started = time.monotonic()
    record = make_callback(envs, None if args.minutes is None else started + 60 * args.minutes)
    model.learn(total_timesteps=args.steps, callback=record)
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


def training_arguments(parser):
    """The options that train.py and train_cars.py share."""
    parser.add_argument("--param", type=parameter, action="append", default=[],
                        metavar="NAME=VALUE")
    parser.add_argument("--steps", type=int, default=2_000_000)
    parser.add_argument("--minutes", type=float, default=None,
                        help="stop training after this long, whatever the steps")
    parser.add_argument("--seed", type=int, default=0)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--family", default="overtake")
    training_arguments(parser)
    parser.add_argument("--envs", type=int, default=8)
    parser.add_argument("--threads", type=int, default=2, help="roadsim's stepping threads")
    parser.add_argument("--eval-seeds", type=int, default=200)
    parser.add_argument("--casts", type=int, default=3)
    parser.add_argument("--out", default="runs")
    args = parser.parse_args(argv)

    import torch

    from roadsim.sb3 import Sb3VecEnv

    # One thread for the network: the environments have the other core.
    torch.set_num_threads(1)
    params = dict(args.param)
    try:
        envs = Sb3VecEnv(roadsim.VectorEnv(family=args.family, family_params=params,
                                           num_envs=args.envs, threads=args.threads, **LEARNER))
    except ValueError as error:
        parser.error(str(error))
    out = os.path.join(args.out, f"{args.family}-seed{args.seed}")
    os.makedirs(out, exist_ok=True)

    model, record, wall, load = learn(envs, make_callback, args, out)
    held_out = held_out_seeds(record, args.eval_seeds)
    counts = evaluate(lambda o: model.predict(o, deterministic=True)[0], args.family, params,
                      held_out, os.path.join(out, "casts"), args.casts)
    write_training(record, out, f"PPO on {args.family} ({describe(params)})")
    result = {"family": args.family, "params": params, "seed": args.seed,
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
