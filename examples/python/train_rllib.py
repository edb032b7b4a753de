"""Trains PPO (Ray RLlib) on a scenario family, on one machine or a Ray cluster, and evaluates a
checkpoint on held-out seeds.

    python examples/python/train_rllib.py [--address HOST:PORT] [--family NAME] [--iterations N]
        [--env-runners N] [--envs-per-runner N] [--vectorize vector_entry_point|sync]
        [--runner-resource NAME] [--batch N] [--lr X] [--seed S] [--out DIR]
    python examples/python/train_rllib.py --evaluate CHECKPOINT [--family NAME] [--eval-seeds N]

Training runs RLlib's PPO on the family's "-v1" id (the "ego" observation and the "shaped"
reward): --env-runners env runners, each stepping --envs-per-runner environments as one
roadsim.VectorEnv (--vectorize vector_entry_point, the default) or as Python roadsim.Env
environments one after another (sync, RLlib's default), and one learner in this process. With
--address it joins a running cluster (`ray start --head` on one machine, `ray start --address`
on the others) and with --runner-resource NAME each env runner takes one unit of the custom
resource NAME, so that the runners go only to the nodes started with
--resources '{"NAME": 1}'. It prints one line an iteration and writes DIR/result.json (the
iterations: steps sampled, the mean return of the last episodes, seconds; each env runner's
node, actor and steps) and the checkpoint DIR/checkpoint.

--evaluate loads the policy from a checkpoint (no Ray needed) and drives it, deterministic, on
the held-out scenarios: --eval-seeds seeds from 10^9 on (the held-out range of tune.py and
train.py). Training draws its scenario seeds at random from 0 .. 2^64 - 1, apart from the first
episode of each environment (the run's --seed and a few above it), so a held-out scenario is
never trained on but by a chance of about 10^-17 an episode. It prints the outcomes and writes
them as JSON next to the checkpoint (evaluation.json).
"""

import argparse
import collections
import json
import os
import sys
import time

HELD_OUT = 10 ** 9


def family_id(family):
    return f"roadsim/{family.capitalize()}Family-v1"


def ppo_config(family, *, env_runners=2, envs_per_runner=16, vectorize="vector_entry_point",
               runner_resource=None, batch=4000, lr=1e-3, seed=1, family_params=None):
    """RLlib's PPO on a family's "-v1" id, one learner, env runners as described above."""
    import roadsim.rllib  # noqa: F401  (the ids, by name, for every node)
    from ray.rllib.algorithms.ppo import PPOConfig

    resources = {runner_resource: 1} if runner_resource else {}
    return (PPOConfig()
            .environment(family_id(family), env_config={"family_params": dict(family_params or {})})
            .env_runners(num_env_runners=env_runners, num_envs_per_env_runner=envs_per_runner,
                         gym_env_vectorize_mode=vectorize, rollout_fragment_length="auto",
                         custom_resources_per_env_runner=resources)
            .training(train_batch_size_per_learner=batch, minibatch_size=max(batch // 8, 32),
                      num_epochs=6, lr=lr)
            .debugging(seed=seed))


def iteration_row(i, result, seconds):
    runners = result["env_runners"]
    return {"iteration": i, "steps": int(runners.get("num_env_steps_sampled", 0)),
            "return": runners.get("episode_return_mean"),
            "episodes": int(runners.get("num_episodes", 0)), "seconds": round(seconds, 2)}


def runner_record(runner):
    """Where an env runner ran (Ray's ids of its node and actor) and the steps it sampled."""
    import ray

    context = ray.get_runtime_context()
    return {"node_id": context.get_node_id(), "actor_id": context.get_actor_id(),
            "steps": int(runner.num_env_steps_sampled_lifetime)}


def train(args):
    import ray

    if args.address:
        ray.init(address=args.address, log_to_driver=False)
    else:
        ray.init(num_cpus=args.env_runners + 1, object_store_memory=200 * 1024 * 1024,
                 include_dashboard=False, log_to_driver=False)
    config = ppo_config(args.family, env_runners=args.env_runners,
                        envs_per_runner=args.envs_per_runner, vectorize=args.vectorize,
                        runner_resource=args.runner_resource, batch=args.batch, lr=args.lr,
                        seed=args.seed)
    algo = config.build_algo()
    rows = []
    start = time.time()
    for i in range(1, args.iterations + 1):
        began = time.time()
        row = iteration_row(i, algo.train(), time.time() - began)
        rows.append(row)
        shown = "-" if row["return"] is None else f"{row['return']:.3f}"
        print(f"iteration {i}: {row['steps']} steps sampled, mean return {shown} "
              f"({row['episodes']} episodes), {row['seconds']} s", flush=True)
    os.makedirs(args.out, exist_ok=True)
    checkpoint = os.path.join(os.path.abspath(args.out), "checkpoint")
    algo.save(checkpoint)
    runners = algo.env_runner_group.foreach_env_runner(runner_record, local_env_runner=False)
    algo.stop()
    ray.shutdown()
    result = {"family": args.family, "vectorize": args.vectorize,
              "env_runners": args.env_runners, "envs_per_runner": args.envs_per_runner,
              "seed": args.seed, "iterations": rows, "runners": runners, "checkpoint": checkpoint,
              "seconds": round(time.time() - start, 1)}
    with open(os.path.join(args.out, "result.json"), "w") as out:
        json.dump(result, out, indent=1)
    print(f"checkpoint: {checkpoint}")


def evaluate(args):
    from roadsim.rllib import evaluate as run

    seeds = range(HELD_OUT, HELD_OUT + args.eval_seeds)
    result = run(args.evaluate, family_id(args.family), seeds)
    counts = collections.Counter(result["outcomes"])
    result["family"] = args.family
    result["rates"] = {k: counts[k] / len(seeds) for k in sorted(counts)}
    with open(os.path.join(args.evaluate, "evaluation.json"), "w") as out:
        json.dump(result, out)
    rates = ", ".join(f"{k} {v:.3f}" for k, v in result["rates"].items())
    mean = sum(result["returns"]) / len(seeds)
    print(f"held-out seeds {seeds.start}..{seeds.stop - 1} ({args.family}): {rates}; "
          f"mean return {mean:.3f}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", help="a running Ray cluster, HOST:PORT of its head")
    parser.add_argument("--family", default="oncoming")
    parser.add_argument("--iterations", type=int, default=10)
    parser.add_argument("--env-runners", type=int, default=2)
    parser.add_argument("--envs-per-runner", type=int, default=16)
    parser.add_argument("--vectorize", choices=["vector_entry_point", "sync"],
                        default="vector_entry_point")
    parser.add_argument("--runner-resource", help="a custom resource each env runner takes")
    parser.add_argument("--batch", type=int, default=4000, help="steps an iteration")
    parser.add_argument("--lr", type=float, default=1e-3)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", default="rllib-run")
    parser.add_argument("--evaluate", metavar="CHECKPOINT")
    parser.add_argument("--eval-seeds", type=int, default=200)
    args = parser.parse_args(argv)
    evaluate(args) if args.evaluate else train(args)


if __name__ == "__main__":
    sys.exit(main())
