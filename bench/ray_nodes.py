"""The driver of bench/ray_nodes.sh: on every worker node of a running Ray cluster (the nodes
holding the custom resource roadsim_runner), one RLlib env runner a CPU, each stepping a
roadsim.VectorEnv (vector_entry_point, one roadsim thread) with PPO's default module; all
sample at once, again and again, for --seconds after a warm-up. Prints the env steps sampled a
second, over all runners, counting the episodes' steps as they reach this driver.

    python bench/ray_nodes.py --address HOST:PORT [--family NAME] [--envs N] [--seconds S]
"""

import argparse
import time

import ray
from ray.util.scheduling_strategies import NodeAffinitySchedulingStrategy

import roadsim.rllib  # noqa: F401
from ray.rllib.algorithms.ppo import PPOConfig
from ray.rllib.env.single_agent_env_runner import SingleAgentEnvRunner


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", required=True)
    parser.add_argument("--family", default="oncoming")
    parser.add_argument("--envs", type=int, default=32)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--chunk", type=int, default=4096, help="steps a sample() call")
    args = parser.parse_args()
    ray.init(address=args.address, log_to_driver=False)
    workers = [n for n in ray.nodes() if n["Alive"] and "roadsim_runner" in n["Resources"]]
    for node in workers:
        print(f"worker {node['NodeManagerAddress']}: {node['Resources'].get('CPU')} CPUs")
    config = (PPOConfig().environment(f"roadsim/{args.family.capitalize()}Family-v1",
                                      env_config={"threads": 1})
              .env_runners(num_envs_per_env_runner=args.envs,
                           gym_env_vectorize_mode="vector_entry_point"))
    runners = []
    for node in workers:
        for _ in range(int(node["Resources"]["CPU"])):
            place = NodeAffinitySchedulingStrategy(node["NodeID"], soft=False)
            runners.append(ray.remote(SingleAgentEnvRunner)
                           .options(num_cpus=1, scheduling_strategy=place)
                           .remote(config=config, worker_index=len(runners) + 1))
    steps = lambda episodes: sum(len(e) for e in episodes)  # noqa: E731
    ray.get([r.sample.remote(num_timesteps=args.chunk) for r in runners])
    sampled, began = 0, time.perf_counter()
    pending = {r.sample.remote(num_timesteps=args.chunk): r for r in runners}
    while time.perf_counter() - began < args.seconds:
        done, _ = ray.wait(list(pending), num_returns=1)
        runner = pending.pop(done[0])
        sampled += steps(ray.get(done[0]))
        pending[runner.sample.remote(num_timesteps=args.chunk)] = runner
    seconds = time.perf_counter() - began
    ray.get(list(pending))
    print(f"{len(workers)} worker nodes, {len(runners)} env runners of {args.envs} environments: "
          f"{sampled / seconds:,.0f} env steps a second ({sampled} in {seconds:.1f} s)")
    ray.shutdown()


if __name__ == "__main__":
    main()
