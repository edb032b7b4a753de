"""Runs train_rllib.py's PPO recipe over families x training seeds x learning rates as Ray Tune
trials, on one machine or across a Ray cluster, and writes one table of results.

    python examples/python/sweep.py [--address HOST:PORT] [--families NAME...] [--seeds S...]
        [--lr X...] [--iterations N] [--envs N] [--batch N] [--out DIR] [--wait-nodes N]

Each trial is one PPO run of train_rllib.py's recipe that samples in its own process (no env
runners of its own: one roadsim.VectorEnv of --envs environments) and takes one CPU, so Tune
spreads the trials over every node with a free CPU; a head started with --num-cpus=0 keeps them
on the workers. Tune's own files go to DIR/tune (on a cluster, a folder every node can write,
such as a shared file system). DIR/results.csv has one row a trial: family, seed, lr, its
status, the mean return of the last episodes after the last iteration, steps sampled, the node
it ran on and its seconds; the same table is printed in Markdown.
"""

import argparse
import csv
import math
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from train_rllib import family_id, ppo_config  # noqa: E402

COLUMNS = ["family", "seed", "lr", "status", "return", "steps", "node_ip", "seconds"]


def finite(value):
    """A mean return, or None where no episode ended yet (RLlib gives NaN)."""
    return None if value is None or math.isnan(value) else value


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", help="a running Ray cluster, HOST:PORT of its head")
    parser.add_argument("--families", nargs="+", default=["creep", "oncoming"])
    parser.add_argument("--seeds", nargs="+", type=int, default=[1, 2, 3])
    parser.add_argument("--lr", nargs="+", type=float, default=[3e-4, 1e-3])
    parser.add_argument("--iterations", type=int, default=10)
    parser.add_argument("--envs", type=int, default=8)
    parser.add_argument("--batch", type=int, default=2000)
    parser.add_argument("--out", default="sweep")
    parser.add_argument("--wait-nodes", type=int, default=0, metavar="N",
                        help="first wait (5 minutes at most) until the cluster has N nodes")
    args = parser.parse_args(argv)

    import ray
    from ray import tune

    if args.address:
        ray.init(address=args.address, log_to_driver=False)
    else:
        ray.init(object_store_memory=200 * 1024 * 1024, include_dashboard=False,
                 log_to_driver=False)
    deadline = time.time() + 300
    while len([n for n in ray.nodes() if n["Alive"]]) < args.wait_nodes:
        if time.time() > deadline:
            sys.exit(f"the cluster did not reach {args.wait_nodes} nodes in 5 minutes")
        time.sleep(1)
    config = ppo_config(args.families[0], env_runners=0, envs_per_runner=args.envs,
                        batch=args.batch)
    config.environment(tune.grid_search([family_id(f) for f in args.families]))
    config.training(lr=tune.grid_search(args.lr))
    config.debugging(seed=tune.grid_search(args.seeds))
    out = os.path.abspath(args.out)
    tuner = tune.Tuner(config.algo_class, param_space=config,
                       run_config=tune.RunConfig(storage_path=os.path.join(out, "tune"),
                                                 name="sweep", verbose=0,
                                                 stop={"training_iteration": args.iterations}))
    results = tuner.fit()

    rows = []
    for result in results:
        metrics = result.metrics or {}
        runners = metrics.get("env_runners", {})
        rows.append({"family": result.config["env"].split("/")[1].replace("Family-v1", "").lower(),
                     "seed": result.config["seed"], "lr": result.config["lr"],
                     "status": "ERROR" if result.error else "TERMINATED",
                     "return": finite(runners.get("episode_return_mean")),
                     "steps": int(metrics.get("num_env_steps_sampled_lifetime") or 0),
                     "node_ip": metrics.get("node_ip"),
                     "seconds": round(metrics.get("time_total_s", 0.0), 1)})
    rows.sort(key=lambda r: (r["family"], r["lr"], r["seed"]))
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "results.csv"), "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=COLUMNS)
        writer.writeheader()
        writer.writerows(rows)
    print("| " + " | ".join(COLUMNS) + " |")
    print("|" + "---|" * len(COLUMNS))
    for r in rows:
        shown = dict(r, **{"return": "-" if r["return"] is None else f"{r['return']:.3f}"})
        print("| " + " | ".join(str(shown[c]) for c in COLUMNS) + " |")
    ray.shutdown()
    return 1 if any(r["status"] != "TERMINATED" for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
