"""Speed of the Python module: Env.step from a Python loop on the largest scenario, directly and
through gymnasium.make, against the engine's own tick on the same scenario (bench/engine_bench,
the C++ core linked directly, run in between); VectorEnv on the bundled examples, and
Gymnasium's SyncVectorEnv over the same environments; Env.step drawing into an "ansi" screen on
the largest road and on the examples, against stepping without one; recording every episode
with roadsim.RecordCast on the examples, against stepping with "ansi" alone; the "ego"
observation and "shaped" reward beside "raw" and "sparse", and PPO through roadsim.sb3 against
SB3's DummyVecEnv.

    build/python-venv/bin/python bench/python_bench.py

`scripts/test.sh python` makes that venv with the package installed; for the engine's
tick `cmake --preset release && cmake --build --preset release --target engine_bench` (or name
another engine_bench in ROADSIM_ENGINE_BENCH). The machine's load average is printed before and
after: measure when it is quiet.
"""

import json
import math
import os
import pathlib
import statistics
import subprocess
import tempfile
import time

import gymnasium
import numpy as np

import roadsim

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[1]
EXAMPLES = [p for p in sorted((SOURCE_DIR / "examples").iterdir()) if (p / "input.txt").exists()]
ENGINE_BENCH = pathlib.Path(os.environ.get("ROADSIM_ENGINE_BENCH",
                                           SOURCE_DIR / "build" / "release" / "bench" / "engine_bench"))


def largest_scenario(ticks):
    """bench/largest_scenario.hpp's scenario: every list at its limit of 100 records; the car at
    rest on the last lane, the vehicles on a circle around it drifting outwards, all in sight."""
    lines = [str(ticks), "100"]
    lines += [f"0 {i * 3} 1000 2" for i in range(99)] + ["0 495 1000 10", "100"]
    lines += [f"{i} {i % 3} {i * 10} 50" for i in range(100)]
    lines += ["500 500 1 0 900 900 2 2 100 0.1 1 0.5 0.1 0.1 0.2 0.1", "100"]
    for i in range(100):
        dx, dy = math.cos(2 * math.pi * i / 100), math.sin(2 * math.pi * i / 100)
        lines.append(f"v{i} {500 + 40 * dx:.6f} {500 + 40 * dy:.6f} 3 {dx:.6f} {dy:.6f} 0.01")
    return "\n".join(lines) + "\n"


def largest_road():
    """bench/largest_road.hpp's road: 100 lanes of 1000 x 10, 100 signs, 100 vehicles keeping pace
    with the car, all within its sight."""
    lines = ["1000", "100"] + [f"0 {i * 10} 1000 10" for i in range(100)] + ["100"]
    lines += [f"{i} {i % 3} {(i * 37) % 1000} 50" for i in range(100)]
    lines += ["500 505 25 0 900 505 2 2 100 0.1 2 1 0.2 0.1 0.2 0.1", "100"]
    for i in range(100):
        row = i // 10
        dy = (row - 5 if row < 5 else row - 4) * 4
        lines.append(f"v{i} {500 + (i % 10) * 8 - 36}.5 {505 + dy} 1 1 0 {0.3 + 0.2 * (i % 3):.1f}")
    return "\n".join(lines) + "\n"


def median_of(runs, measure):
    return statistics.median(measure() for _ in range(runs))


def engine_tick_seconds():
    """One tick of the engine's loop on the same scenario, with no key and no observation; None
    when engine_bench is not built."""
    if not ENGINE_BENCH.exists():
        return None
    result = subprocess.run([str(ENGINE_BENCH), "--benchmark_format=json",
                             "--benchmark_repetitions=5"], check=True, capture_output=True, text=True)
    runs = [b for b in json.loads(result.stdout)["benchmarks"] if b.get("run_type") == "iteration"]
    return min(b["ns_per_tick"] for b in runs) * 1e-9


def env_step_seconds(path, steps, make=roadsim.Env):
    env = make(path)
    env.reset()
    step = env.step
    start = time.perf_counter()
    for _ in range(steps):
        if step(0)[3]:
            env.reset()
    return (time.perf_counter() - start) / steps


def made(path):
    """Through gymnasium.make, with Gymnasium's default wrappers (its checker, order enforcing)."""
    return gymnasium.make("roadsim/Scenario-v0", scenario=path)


def sync_vector(paths):
    return gymnasium.vector.SyncVectorEnv([lambda p=p: roadsim.Env(p) for p in paths])


def steps_per_second(path, steps, wrap=None, **options):
    env = roadsim.Env(path, **options)
    if wrap:
        env = wrap(env)
    env.reset()
    step = env.step
    start = time.perf_counter()
    for _ in range(steps):
        result = step(0)
        if result[2] or result[3]:
            env.reset()
    return steps / (time.perf_counter() - start)


def ansi_figures():
    """Goals: at least 20,000 steps/s on the largest road at 200 x 100; on every example at
    least half the speed of stepping without a screen. Medians of runs taken in turn."""
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "input.txt")
        pathlib.Path(path).write_text(largest_road())
        rate = statistics.median(
            steps_per_second(path, 20_000, render_mode="ansi", screen_size=(200, 100)) for _ in range(5))
    print(f"Env.step, render_mode=\"ansi\", largest road at 200 x 100: {rate:,.0f} steps/s")
    for example in EXAMPLES:
        scenario = str(example / "input.txt")
        runs = [(steps_per_second(scenario, 50_000, render_mode="ansi"), steps_per_second(scenario, 50_000))
                for _ in range(5)]
        drawn = statistics.median(run[0] for run in runs)
        plain = statistics.median(run[1] for run in runs)
        print(f"Env.step on {example.name}: {drawn:,.0f} steps/s with \"ansi\", {plain:,.0f} "
              f"without: {plain / drawn:.2f} x")


def cast_figures():
    """The cost of recording every episode as an asciinema recording (files in a scratch folder),
    against drawing the same frames into an "ansi" screen alone. Medians of runs taken in turn."""
    for example in EXAMPLES:
        scenario = str(example / "input.txt")
        runs = []
        for _ in range(5):
            with tempfile.TemporaryDirectory() as scratch:
                def record(env):
                    return roadsim.RecordCast(env, scratch, episode_trigger=lambda episode: True)
                recorded = steps_per_second(scenario, 50_000, wrap=record, render_mode="ansi")
                size = sum(p.stat().st_size for p in pathlib.Path(scratch).iterdir())
            runs.append((recorded, steps_per_second(scenario, 50_000, render_mode="ansi"), size))
        recorded = statistics.median(run[0] for run in runs)
        drawn = statistics.median(run[1] for run in runs)
        print(f"Env.step on {example.name} with \"ansi\": {drawn:,.0f} steps/s, recording every "
              f"episode too: {recorded:,.0f} steps/s ({drawn / recorded:.2f} x; "
              f"{runs[0][2] / 50_000:.0f} bytes a step)")


def learner_figures():
    """Goals: Env.step with the "ego" observation and the "shaped" reward at least 300,000
    steps/s on the examples and 100,000 on the largest scenario, beside "raw" and "sparse" in the
    same run; PPO (SB3's defaults, 8 environments) through roadsim.sb3.Sb3VecEnv against SB3's
    DummyVecEnv over roadsim.Env. Medians of runs taken in turn."""
    learner = {"observation_type": "ego", "reward": "shaped"}
    with tempfile.TemporaryDirectory() as scratch:
        largest = os.path.join(scratch, "input.txt")
        pathlib.Path(largest).write_text(largest_scenario(1000))
        for name, scenario in [("largest scenario", largest)] + [
                (example.name, str(example / "input.txt")) for example in EXAMPLES]:
            runs = [(steps_per_second(scenario, 100_000, **learner), steps_per_second(scenario, 100_000))
                    for _ in range(5)]
            ego = statistics.median(run[0] for run in runs)
            raw = statistics.median(run[1] for run in runs)
            print(f"Env.step on {name}: {ego:,.0f} steps/s \"ego\"+\"shaped\", {raw:,.0f} "
                  f"\"raw\"+\"sparse\" ({raw / ego:.2f} x)")
    try:
        import torch
        from stable_baselines3 import PPO
        from stable_baselines3.common.vec_env import DummyVecEnv
        from roadsim.sb3 import Sb3VecEnv
    except ImportError:
        print("PPO: stable_baselines3 is not installed")
        return
    torch.set_num_threads(1)

    def ppo_rate(envs, steps=2 * 2048 * 8):
        model = PPO("MlpPolicy", envs, seed=0, device="cpu")
        start = time.perf_counter()
        model.learn(total_timesteps=steps)
        return model.num_timesteps / (time.perf_counter() - start)
    family = {"family": "overtake", **learner}
    runs = [(ppo_rate(Sb3VecEnv(roadsim.VectorEnv(num_envs=8, threads=2, **family))),
             ppo_rate(DummyVecEnv([lambda: roadsim.Env(**family)] * 8))) for _ in range(3)]
    ours = statistics.median(run[0] for run in runs)
    theirs = statistics.median(run[1] for run in runs)
    print(f"PPO on overtake, 8 envs: {ours:,.0f} steps/s through Sb3VecEnv, {theirs:,.0f} through "
          f"DummyVecEnv ({ours / theirs:.2f} x)")


def vector_steps_per_second(threads, copy, envs_per_example=200, seconds=2.0, make=None):
    paths = EXAMPLES * envs_per_example
    vector = make(paths) if make else roadsim.VectorEnv(paths, threads=threads, copy=copy)
    vector.reset()
    actions = np.zeros(vector.num_envs, dtype=np.int64)
    calls = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        vector.step(actions)
        calls += 1
    return calls * vector.num_envs / (time.perf_counter() - start)


def main():
    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "input.txt")
        pathlib.Path(path).write_text(largest_scenario(1000))
        steps = 200_000
        step = median_of(5, lambda: env_step_seconds(path, steps))
        made_step = median_of(5, lambda: env_step_seconds(path, steps, made))
    tick = engine_tick_seconds()
    print(f"Env.step, largest scenario (100 vehicles in sight): {1 / step:,.0f} steps/s "
          f"({step * 1e6:.2f} us a step)")
    if tick is None:
        print(f"engine tick alone: {ENGINE_BENCH} is not built")
    else:
        print(f"engine tick alone, same scenario: {tick * 1e6:.2f} us; Python overhead per step "
              f"{(step - tick) * 1e6:.2f} us = {(step - tick) / tick:.1f} x the tick")
    print(f"Env.step through gymnasium.make, same scenario: {1 / made_step:,.0f} steps/s "
          f"({made_step * 1e6:.2f} us a step)")
    for threads in (1, 2):
        for copy in (True, False):
            rate = median_of(3, lambda: vector_steps_per_second(threads, copy))
            print(f"VectorEnv, {len(EXAMPLES) * 200} envs on the examples, {threads} thread(s), "
                  f"copy={copy}: {rate:,.0f} env steps/s")
    rate = median_of(3, lambda: vector_steps_per_second(1, True, make=sync_vector))
    print(f"gymnasium.vector.SyncVectorEnv over {len(EXAMPLES) * 200} roadsim.Env: "
          f"{rate:,.0f} env steps/s")
    ansi_figures()
    cast_figures()
    learner_figures()
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
