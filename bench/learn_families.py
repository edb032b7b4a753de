"""The learned drivers' benchmark: PPO (Stable-Baselines3) with the settings of
python/roadsim/hyperparams/ppo.yml on a family's -v2 id, trained for a wall-time budget on one
core, then run deterministically on a held-out range of seeds.

    python bench/learn_families.py --family overtake --seed 0 [--minutes 8] [--held-out 3000000000000]
                                   [--eval-seeds 300] [--set NAME=VALUE]... [--env-set NAME=VALUE]...
                                   [--sb3-defaults] [--out DIR] [--label TEXT]

--set overrides one setting of the file's entry (a Python literal: --set ent_coef=0.02,
--set "policy_kwargs=dict(net_arch=[128, 128])"); --env-set one of its env_kwargs (--env-set
reward=shaped). --sb3-defaults trains with SB3's own settings (8 environments, no file) on the
-v1 id, as examples/python/train.py did before. Every run writes DIR/LABEL-FAMILY-seedS.json
(settings, outcomes on the held-out seeds, steps, steps/s, wall time, load average, the
learning curve) and the training scenarios' seeds beside it; it stops, unevaluated, if a
training episode ran a held-out seed. Learning is measured here, never in a test.
"""

import argparse
import ast
import json
import os
import sys
import time

import numpy as np

os.environ.setdefault("OMP_NUM_THREADS", "1")

import roadsim  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
HYPERPARAMS = os.path.join(os.path.dirname(HERE), "python", "roadsim", "hyperparams", "ppo.yml")
# Seeds no training episode draws in practice (training draws 64-bit seeds and starts from the
# model's seed + i) and that no other measurement of the project used.
HELD_OUT = 3 * 10 ** 12
WINDOW = 500  # episodes in one point of the learning curve


def entry(env_id, path=HYPERPARAMS):
    import yaml
    with open(path) as f:
        table = yaml.safe_load(f)
    if env_id not in table:
        sys.exit(f"{path} has no entry {env_id}")
    return dict(table[env_id])


def literal(text):
    name, _, value = text.partition("=")
    try:
        return name, ast.literal_eval(value)
    except (ValueError, SyntaxError):
        return name, value


def schedule(value):
    """RL Zoo's "lin_X" learning rates and clip ranges: X falling linearly to 0."""
    if isinstance(value, str) and value.startswith("lin_"):
        start = float(value[4:])
        return lambda remaining: remaining * start
    return value


def evaluate(model, family, env_kwargs, seeds, deterministic=True):
    """Outcomes of the policy (deterministic: its likeliest action; else actions sampled from it,
    PyTorch's generator seeded with 0) on every seed of `seeds`, all stepped together."""
    import torch
    torch.manual_seed(0)
    envs = roadsim.VectorEnv(family=family, num_envs=len(seeds), threads=1, **env_kwargs)
    observations, _ = envs.reset(seed=[int(s) for s in seeds])
    outcome = [None] * len(seeds)
    ticks = [0] * len(seeds)
    while any(o is None for o in outcome):
        actions, _ = model.predict(observations, deterministic=deterministic)
        observations, _, terminated, truncated, infos = envs.step(actions)
        for i in np.flatnonzero(terminated | truncated):
            if outcome[i] is None:
                outcome[i] = roadsim.OUTCOMES[infos["outcome"][i]]
                ticks[i] = int(infos["tick"][i])
    envs.close()
    counts = {k: outcome.count(k) for k in ("arrived", "crashed", "time_limit")}
    arrived = [t for o, t in zip(outcome, ticks) if o == "arrived"]
    return counts, (sum(arrived) / len(arrived) if arrived else None), outcome


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--family", required=True)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--minutes", type=float, default=8.0)
    parser.add_argument("--held-out", type=int, default=HELD_OUT)
    parser.add_argument("--eval-seeds", type=int, default=300)
    parser.add_argument("--set", type=literal, action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--env-set", type=literal, action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--sb3-defaults", action="store_true")
    parser.add_argument("--conf", default=HYPERPARAMS)
    parser.add_argument("--out", default="runs/bench")
    parser.add_argument("--label", default="recipe")
    parser.add_argument("--sampled-only", action="store_true",
                        help="only add the sampled policy's outcomes to an earlier run's result")
    args = parser.parse_args(argv)
    if args.sampled_only:
        return add_sampled(os.path.join(args.out, f"{args.label}-{args.family}-seed{args.seed}"))

    import torch
    from stable_baselines3 import PPO
    from stable_baselines3.common.callbacks import BaseCallback
    from roadsim.sb3 import Sb3VecEnv

    torch.set_num_threads(1)
    if args.sb3_defaults:
        settings = {"n_envs": 8, "n_timesteps": 2_000_000, "policy": "MlpPolicy",
                    "env_kwargs": {"observation_type": "ego", "reward": "shaped"}}
    else:
        settings = entry(f"roadsim/{args.family.capitalize()}Family-v2", args.conf)
    settings.update(dict(args.set))
    env_kwargs = dict(settings.pop("env_kwargs", None) or {})
    if not args.sb3_defaults:
        # The -v2 id's own defaults, which the file's env_kwargs may change.
        registered = __import__("gymnasium").registry[f"roadsim/{args.family.capitalize()}Family-v2"]
        env_kwargs = dict({k: v for k, v in registered.kwargs.items() if k != "family"}, **env_kwargs)
    env_kwargs.update(dict(args.env_set))
    n_envs = int(settings.pop("n_envs", 8))
    steps = int(float(settings.pop("n_timesteps", 10 ** 9)))
    policy = settings.pop("policy", "MlpPolicy")
    for key in ("normalize", "env_wrapper", "frame_stack", "callback"):
        settings.pop(key, None)
    if isinstance(settings.get("policy_kwargs"), str):
        settings["policy_kwargs"] = eval(settings["policy_kwargs"], {"nn": torch.nn})  # noqa: S307
    for key in ("learning_rate", "clip_range"):
        if key in settings:
            settings[key] = schedule(settings[key])
    if "gamma" in env_kwargs and "gamma" not in settings:
        settings["gamma"] = env_kwargs["gamma"]
    if "gamma" in settings:
        env_kwargs["gamma"] = settings["gamma"]

    venv = roadsim.VectorEnv(family=args.family, num_envs=n_envs, threads=1, **env_kwargs)
    envs = Sb3VecEnv(venv)
    deadline = time.monotonic() + 60 * args.minutes

    class Record(BaseCallback):
        def __init__(self):
            super().__init__()
            self.seeds = set()
            self.outcomes = []
            self.curve = []

        def _on_training_start(self):
            self.seeds.update(int(s) for s in venv.scenario_seeds)

        def _on_step(self):
            dones = self.locals["dones"]
            if dones.any():
                for i in np.flatnonzero(dones):
                    self.outcomes.append(self.locals["infos"][i]["outcome"])
                    self.seeds.add(int(venv.scenario_seeds[i]))
                if len(self.outcomes) // WINDOW > len(self.curve):
                    last = self.outcomes[-WINDOW:]
                    self.curve.append((self.num_timesteps, round(time.monotonic() - started, 1),
                                       last.count("arrived") / len(last),
                                       last.count("crashed") / len(last)))
            return time.monotonic() < deadline

    model = PPO(policy, envs, seed=args.seed, device="cpu", verbose=0, **settings)
    record = Record()
    started = time.monotonic()
    model.learn(total_timesteps=steps, callback=record)
    wall = time.monotonic() - started
    load = os.getloadavg()

    held_out = range(args.held_out, args.held_out + args.eval_seeds)
    overlap = sorted(s for s in record.seeds if s in held_out)
    os.makedirs(args.out, exist_ok=True)
    name = os.path.join(args.out, f"{args.label}-{args.family}-seed{args.seed}")
    with open(name + ".seeds.txt", "w") as f:
        f.writelines(f"{s}\n" for s in sorted(record.seeds))
    if overlap:
        sys.exit(f"training ran held-out seeds {overlap}: not evaluated")
    model.save(name + ".zip")
    counts, mean_ticks, _ = evaluate(model, args.family, env_kwargs, held_out)
    sampled, _, _ = evaluate(model, args.family, env_kwargs, held_out, deterministic=False)
    result = {"label": args.label, "family": args.family, "seed": args.seed,
              "settings": {k: (v if isinstance(v, (int, float, str, list, dict, type(None)))
                               else repr(v)) for k, v in settings.items()},
              "n_envs": n_envs, "env_kwargs": env_kwargs, "steps": model.num_timesteps,
              "wall_seconds": round(wall, 1), "steps_per_second": round(model.num_timesteps / wall),
              "load_average": [round(x, 2) for x in load], "cpu": sorted(os.sched_getaffinity(0)),
              "held_out": [held_out.start, held_out.stop - 1], "outcomes": counts,
              "arrived": counts["arrived"] / len(held_out), "crashed": counts["crashed"] / len(held_out),
              "mean_ticks_to_arrival": mean_ticks, "sampled_outcomes": sampled,
              "training_episodes": len(record.outcomes),
              "curve": record.curve}
    with open(name + ".json", "w") as f:
        json.dump(result, f)
    print(json.dumps({k: v for k, v in result.items() if k != "curve"}))


def add_sampled(name):
    """Adds "sampled_outcomes" to the result NAME.json of the model NAME.zip."""
    import torch
    from stable_baselines3 import PPO
    torch.set_num_threads(1)
    with open(name + ".json") as f:
        result = json.load(f)
    held_out = range(result["held_out"][0], result["held_out"][1] + 1)
    model = PPO.load(name + ".zip", device="cpu")
    result["sampled_outcomes"], _, _ = evaluate(model, result["family"], result["env_kwargs"],
                                                held_out, deterministic=False)
    with open(name + ".json", "w") as f:
        json.dump(result, f)
    print(json.dumps({k: result[k] for k in ("family", "seed", "outcomes", "sampled_outcomes")}))


if __name__ == "__main__":
    main()
