#!/bin/bash
# sweep.py on a Slurm allocation: Ray's head on the first node, a Ray worker on each of the
# others (one task a node, with all its CPUs), then the sweep from the head's node. Every
# node needs the same venv (ray[rllib] and roadsim) at the same path, and a shared file system
# for this folder (Tune writes its trials' files to sweep/) and for Ray's token.
#
#   sbatch --nodes=4 examples/python/slurm_sweep.sh [sweep.py's arguments]
#
# It runs in the folder it was submitted from, writing sweep/ there. ROADSIM_REPO names the
# checkout (default: that folder), VENV the venv (default: the checkout's build/rllib-venv),
# RAY_PORT the head's port.
#SBATCH --job-name=roadsim-sweep
#SBATCH --ntasks-per-node=1
#SBATCH --cpus-per-task=8
#SBATCH --output=sweep-%j.log
set -euo pipefail
repo=${ROADSIM_REPO:-$PWD}
venv=${VENV:-$repo/build/rllib-venv}
port=${RAY_PORT:-6379}
# Ray's token authentication: a token on the shared file system that every node reads.
export RAY_AUTH_MODE=token
export RAY_AUTH_TOKEN_PATH=${RAY_AUTH_TOKEN_PATH:-$PWD/.ray-token-$SLURM_JOB_ID}
[ -s "$RAY_AUTH_TOKEN_PATH" ] ||
    (umask 077 && "$venv/bin/python" -c 'import secrets; print(secrets.token_hex(32))' > "$RAY_AUTH_TOKEN_PATH")

nodes=($(scontrol show hostnames "$SLURM_JOB_NODELIST"))
head=${nodes[0]}
head_ip=$(srun --nodes=1 --ntasks=1 -w "$head" hostname --ip-address | awk '{print $1}')
srun --nodes=1 --ntasks=1 -w "$head" "$venv/bin/ray" start --head --block \
    --node-ip-address="$head_ip" --port="$port" --num-cpus="$SLURM_CPUS_PER_TASK" \
    --include-dashboard=false --disable-usage-stats &
# The workers join once the head answers (within five minutes).
for ((i = 0; i < 300; i++)); do
    "$venv/bin/ray" health-check --address "$head_ip:$port" 2>/dev/null && break
    sleep 1
done
for node in "${nodes[@]:1}"; do
    srun --nodes=1 --ntasks=1 -w "$node" "$venv/bin/ray" start --block \
        --address="$head_ip:$port" --num-cpus="$SLURM_CPUS_PER_TASK" --disable-usage-stats &
done
"$venv/bin/python" "$repo/examples/python/sweep.py" --address "$head_ip:$port" \
    --wait-nodes "${#nodes[@]}" --out sweep "$@"
