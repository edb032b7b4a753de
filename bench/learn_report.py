"""The learned drivers' table and learning curves from bench/learn_families.py's results.

    python bench/learn_report.py DIR [--pictures docs] [--label recipe]

Reads DIR/LABEL-FAMILY-seedS.json, prints per family the mean and the worst seed's arrival and
crash rates on the held-out range, with steps, steps/s, wall time and load average, and draws
one learning curve per family with every seed (PICTURES/learning-FAMILY.png).
"""

import argparse
import glob
import json
import os
from collections import defaultdict


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--pictures", default=None)
    parser.add_argument("--label", default="recipe")
    args = parser.parse_args(argv)
    runs = defaultdict(list)
    for path in sorted(glob.glob(os.path.join(args.folder, f"{args.label}-*-seed*.json"))):
        with open(path) as f:
            result = json.load(f)
        runs[result["family"]].append(result)
    for family, results in sorted(runs.items()):
        results.sort(key=lambda r: r["seed"])
        arrived = [r["arrived"] for r in results]
        crashed = [r["crashed"] for r in results]
        worst = min(results, key=lambda r: (r["arrived"], -r["crashed"]))
        print(json.dumps({
            "family": family, "label": args.label, "seeds": [r["seed"] for r in results],
            "held_out": results[0]["held_out"],
            "arrived_mean": round(sum(arrived) / len(arrived), 3),
            "crashed_mean": round(sum(crashed) / len(crashed), 3),
            "worst_seed": worst["seed"], "worst_arrived": round(worst["arrived"], 3),
            "worst_crashed": round(worst["crashed"], 3),
            "per_seed": [[r["seed"], r["outcomes"]["arrived"], r["outcomes"]["crashed"],
                          r["outcomes"]["time_limit"]] for r in results],
            "steps": [r["steps"] for r in results],
            "steps_per_second": [r["steps_per_second"] for r in results],
            "wall_seconds": [r["wall_seconds"] for r in results],
            "load_average": [r["load_average"][0] for r in results],
            "sampled_per_seed": [[r["seed"]] + [r.get("sampled_outcomes", {}).get(k) for k in
                                 ("arrived", "crashed", "time_limit")] for r in results]}))
        if args.pictures:
            plot(family, results, os.path.join(args.pictures, f"learning-{family}.png"))


def plot(family, results, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    figure, axes = plt.subplots(figsize=(6.4, 3.6))
    for i, result in enumerate(results):
        colour = f"C{i}"
        steps = [point[0] / 1e6 for point in result["curve"]]
        axes.plot(steps, [point[2] for point in result["curve"]], color=colour,
                  label=f"seed {result['seed']} arrived")
        axes.plot(steps, [point[3] for point in result["curve"]], color=colour, linestyle=":",
                  label=f"seed {result['seed']} crashed")
    axes.set(xlabel="training steps (millions)", ylim=(0, 1),
             ylabel="share of the last 500 episodes",
             title=f"PPO on {family}, training episodes of every seed\nheld-out arrived: "
                   + ", ".join(f"{r['arrived']:.2f}" for r in results) + " deterministic"
                   + ("" if any("sampled_outcomes" not in r for r in results) else ", "
                      + ", ".join(f"{r['sampled_outcomes']['arrived'] / (r['held_out'][1] - r['held_out'][0] + 1):.2f}" for r in results)
                      + " sampled"))
    axes.title.set_fontsize(9)
    axes.legend(fontsize=7, ncol=2, loc="center right")
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)


if __name__ == "__main__":
    main()
