"""Sampling throughput of one RLlib env runner on a family, roadsim.VectorEnv
(gym_env_vectorize_mode="vector_entry_point") against RLlib's default "sync" (Gymnasium's
SyncVectorEnv over Python roadsim.Env environments), same settings, and where a runner's time
goes. Run it pinned to one core, in the venv of scripts/test.sh's rllib step:

    taskset -c 4 build/rllib-venv/bin/python bench/rllib_sampling.py [--family NAME] [--envs N]
        [--steps N]

Each runner (PPO's default module, exploring; one roadsim thread) samples --steps steps after a
warm-up; the table gives env steps a second and, for one step of all --envs environments, the
time in the environments (RLlib's env_step_timer), the module's forward pass, the two connector
pipelines, and the rest (episode bookkeeping, callbacks), from the runner's own timers.
"""

import argparse
import os
import time

import roadsim.rllib  # noqa: F401
from ray.rllib.algorithms.ppo import PPOConfig
from ray.rllib.env.single_agent_env_runner import SingleAgentEnvRunner

PARTS = {"env": "env_step_timer", "module": "rlmodule_inference_timer",
         "env_to_module": "env_to_module_connector/connector_pipeline_timer",
         "module_to_env": "module_to_env_connector/connector_pipeline_timer"}


def peek(metrics, key):
    for part in key.split("/"):
        metrics = metrics[part]
    return float(metrics.peek())


def measure(family, mode, envs, steps):
    config = (PPOConfig().environment(f"roadsim/{family.capitalize()}Family-v1",
                                      env_config={"threads": 1})
              .env_runners(num_envs_per_env_runner=envs, gym_env_vectorize_mode=mode)
              .debugging(seed=1))
    runner = SingleAgentEnvRunner(config=config)
    runner.sample(num_timesteps=2000)
    runner.get_metrics()
    began = time.perf_counter()
    episodes = runner.sample(num_timesteps=steps)
    seconds = time.perf_counter() - began
    metrics = runner.get_metrics()
    runner.stop()
    sampled = sum(len(e) for e in episodes)
    per_step = seconds / (sampled / envs)
    parts = {name: peek(metrics, key) for name, key in PARTS.items()}
    parts["rest"] = per_step - sum(parts.values())
    return sampled / seconds, per_step, parts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--family", default="oncoming")
    parser.add_argument("--envs", type=int, default=16)
    parser.add_argument("--steps", type=int, default=40000)
    args = parser.parse_args()
    print(f"{args.family}, {args.envs} environments a runner, {args.steps} steps, "
          f"cores {sorted(os.sched_getaffinity(0))}, load average "
          f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print("| runner | env steps/s | one vector step | env | module | env-to-module "
          "| module-to-env | rest |")
    print("|---|---|---|---|---|---|---|---|")
    for mode in ("sync", "vector_entry_point"):
        rate, per_step, parts = measure(args.family, mode, args.envs, args.steps)
        shares = " | ".join(f"{parts[k] * 1e6:.0f} us ({parts[k] / per_step:.0%})"
                            for k in ("env", "module", "env_to_module", "module_to_env", "rest"))
        print(f"| {mode} | {rate:,.0f} | {per_step * 1e6:.0f} us | {shares} |", flush=True)


if __name__ == "__main__":
    main()
