"""Trains one PPO policy (Stable-Baselines3) shared by every car of a family of several cars,
then measures it and the built-in driver on held-out seeds.

    python examples/python/train_cars.py [--family NAME] [--param NAME=VALUE]... [--steps N]
                                         [--minutes M] [--seed S] [--worlds N] [--eval-seeds N]
                                         [--roadsim-eval PATH] [--out DIR]

PPO keeps SB3's default settings and steps --worlds worlds (4) of the family's cars through
roadsim.ParallelVectorEnv and roadsim.sb3.Sb3CarsVecEnv: every car is a row of the batch, each
with its own "ego" observation and "shaped" reward, all driven by the one policy. Training runs
for --steps car-steps or, with --minutes, until that much time has passed if sooner, on scenarios
of seeds the worlds draw (64-bit, from --seed on). Evaluation runs the trained policy
(deterministic) on every car of the --eval-seeds scenarios from seed HELD_OUT = 10**9 on, once
each, and stops if any training scenario was one of them; the built-in driver is measured on the
same scenarios by roadsim-eval --driver auto (every car by it). It writes to DIR/FAMILY-cars-seedS/
(DIR: runs/):
  model.zip       the trained policy (PPO.load reads it)
  curve.csv/.png  the learning curve: arrival and crash rates of the last 100 cars' runs
  result.json     per car-run outcomes on the held-out seeds (PPO and built-in), training
                  steps, wall time, load average
  training_seeds.txt  the seed of every training scenario
"""

import argparse
import json
import os
import shutil
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import roadsim  # noqa: E402
from baselines import built_in  # noqa: E402
from train import describe, held_out_seeds, learn, training_arguments, write_training  # noqa: E402


def make_callback(envs, deadline=None, window=100):
    """A callback that keeps every training scenario's seed and each ended car's outcome, and
    stops the training at `deadline` (time.monotonic()) when there is one."""
    from stable_baselines3.common.callbacks import BaseCallback

    class Record(BaseCallback):
        def __init__(self):
            super().__init__()
            self.seeds = set()
            self.curve = []  # (timesteps, arrival rate, crash rate) of the last `window` runs
            self.outcomes = []

        def _on_training_start(self):
            self.seeds.update(envs.venv.scenario_seeds.tolist())

        def _on_step(self):
            # A world draws its next scenario in the step after its last car ended.
            self.seeds.update(envs.venv.scenario_seeds.tolist())
            dones = self.locals["dones"]
            if dones.any():
                self.outcomes += [self.locals["infos"][i]["outcome"] for i in np.flatnonzero(dones)]
                last = self.outcomes[-window:]
                self.curve.append((self.num_timesteps, last.count("arrived") / len(last),
                                   last.count("crashed") / len(last)))
            return deadline is None or time.monotonic() < deadline

    return Record()


def evaluate(policy, family, params, seeds):
    """Outcome counts, one per car, of `policy(observations) -> actions` (all rows at once)
    driving every car of the scenarios of `seeds` (a range) to its end."""
    envs = roadsim.ParallelVectorEnv(family=family, family_params=params,
                                     num_worlds=len(seeds))
    observations, _ = envs.reset(seed=seeds.start)  # world w: the scenario of seed start + w
    outcome = np.full(envs.num_agents, -1)
    while (outcome < 0).any():
        observations, _, terminated, truncated, infos = envs.step(policy(observations))
        # A world whose cars have all ended starts another scenario: only first endings count.
        ended = (terminated | truncated) & (outcome < 0)
        outcome[ended] = infos["outcome"][ended]
    envs.close()
    names = [roadsim.OUTCOMES[o] for o in outcome]
    return {name: names.count(name) for name in ("arrived", "crashed", "time_limit")}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--family", default="crossing")
    training_arguments(parser)
    parser.add_argument("--worlds", type=int, default=4)
    parser.add_argument("--threads", type=int, default=1, help="roadsim's stepping threads")
    parser.add_argument("--eval-seeds", type=int, default=100)
    parser.add_argument("--roadsim-eval", default=shutil.which("roadsim-eval") or "roadsim-eval")
    parser.add_argument("--out", default="runs")
    args = parser.parse_args(argv)

    import torch

    from roadsim.sb3 import Sb3CarsVecEnv

    # One thread for the network: the worlds have the other core.
    torch.set_num_threads(1)
    params = dict(args.param)
    try:
        envs = Sb3CarsVecEnv(roadsim.ParallelVectorEnv(family=args.family, family_params=params,
                                                       num_worlds=args.worlds,
                                                       threads=args.threads))
    except ValueError as error:
        parser.error(str(error))
    out = os.path.join(args.out, f"{args.family}-cars-seed{args.seed}")
    os.makedirs(out, exist_ok=True)

    model, record, wall, load = learn(envs, make_callback, args, out)
    held_out = held_out_seeds(record, args.eval_seeds)
    counts = evaluate(lambda o: model.predict(o, deterministic=True)[0], args.family, params,
                      held_out)
    built_in_counts = built_in(args.roadsim_eval, args.family, params, held_out)
    write_training(record, out, f"shared PPO on {args.family} ({describe(params)})")
    result = {"family": args.family, "params": params, "seed": args.seed,
              "cars": envs.venv.num_cars, "worlds": args.worlds, "steps": model.num_timesteps,
              "wall_seconds": round(wall, 1), "steps_per_second": round(model.num_timesteps / wall),
              "load_average": [round(x, 2) for x in load],
              "training_car_runs": len(record.outcomes), "training_scenarios": len(record.seeds),
              "held_out": [held_out.start, held_out.stop - 1],
              "outcomes": counts, "built_in_outcomes": built_in_counts}
    with open(os.path.join(out, "result.json"), "w") as f:
        json.dump(result, f, indent=1)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
