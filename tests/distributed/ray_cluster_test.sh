#!/usr/bin/env bash
# The docs' Ray cluster recipe, run for real: a head and two worker nodes, each a host of its own
# (tests/distributed/ray_lib.sh), `ray start --head` on one and `ray start --address` on the
# others. PPO (RLlib) trains from the head with its env runners on the workers; Ray's state API
# must show one env runner sampling on each worker, the mean return must rise, and the
# checkpoint must load and drive held-out scenarios. Then a Ray Tune sweep runs its trials over
# the workers and writes one table.
# usage: ray_cluster_test.sh VENV      (as root: it makes network namespaces)
#   VENV holds ray[rllib] and roadsim (scripts/test.sh's rllib step makes it). RAY_TEST_CORES
#   ("0-3 4-5 6-7" by default) pins the head and the two workers to their cores.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/ray_lib.sh"
venv=$(realpath "$1")
repo=$(cd "$here/../.." && pwd)
node_cores=${RAY_TEST_CORES:-0-3 4-5 6-7}

work=$(mktemp -d /tmp/roadsim-ray.XXXXXX)
finish() {
    local status=$?
    ray_stop
    [ "$status" -eq 0 ] || tail -n 20 "$work"/logs/* >&2 2>/dev/null || true
    rm -rf "$work"
    [ "$ray_left" -eq 0 ] || exit 1
    exit "$status"
}
trap finish EXIT

start=$SECONDS
ray_start
in_node 0 "$venv/bin/python" "$here/ray_state.py" nodes "$address" 3
echo "ray cluster: head and two workers up after $((SECONDS - start)) s"

run_start=$SECONDS
in_node 0 "$venv/bin/python" "$repo/examples/python/train_rllib.py" --address "$address" \
    --family oncoming --iterations 6 --env-runners 2 --envs-per-runner 16 \
    --runner-resource $resource --out "$work/run" 2> "$work/logs/train.log"
echo "ray cluster: PPO trained in $((SECONDS - run_start)) s"
# Task events reach the state API a little after the tasks end.
wait_for "the env runners' samples in the state API" 60 in_node 0 "$venv/bin/python" \
    "$here/ray_state.py" sampled "$address" $resource "$work/run/result.json"
in_node 0 "$venv/bin/python" "$here/ray_state.py" sampled "$address" $resource \
    "$work/run/result.json"
echo "ray cluster: the state API showed the env runners after $((SECONDS - run_start)) s"
"$venv/bin/python" - "$work/run/result.json" <<'CHECK'
import json, sys
rows = json.load(open(sys.argv[1]))["iterations"]
returns = [r["return"] for r in rows]
first, last = returns[0], sum(returns[-2:]) / 2
print(f"ray cluster: mean return {first:.3f} after the first iteration, {last:.3f} over the last two")
sys.exit(0 if last > first else "the mean return did not rise")
CHECK
in_node 0 "$venv/bin/python" "$repo/examples/python/train_rllib.py" \
    --evaluate "$work/run/checkpoint" --family oncoming --eval-seeds 50
test -s "$work/run/checkpoint/evaluation.json"

sweep_start=$SECONDS
in_node 0 "$venv/bin/python" "$repo/examples/python/sweep.py" --address "$address" \
    --families creep oncoming --seeds 1 2 --lr 0.0003 0.001 --iterations 2 \
    --out "$work/sweep" 2> "$work/logs/sweep.log"
"$venv/bin/python" - "$work/sweep/results.csv" <<'CHECK'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
nodes = {r["node_ip"] for r in rows}
print(f"ray cluster: {len(rows)} trials on nodes {', '.join(sorted(nodes))}")
if len(rows) != 8 or any(r["status"] != "TERMINATED" for r in rows):
    sys.exit("the sweep did not finish its 8 trials")
if len(nodes) < 2:
    sys.exit("the sweep's trials ran on one node")
CHECK
echo "ray cluster: sweep in $((SECONDS - sweep_start)) s; all in $((SECONDS - start)) s"
