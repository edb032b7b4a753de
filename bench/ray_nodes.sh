#!/usr/bin/env bash
# Env steps sampled a second by RLlib env runners over roadsim.VectorEnv on one and on two
# worker nodes of the same size: nodes as the Ray cluster test makes them (network namespaces,
# tests/distributed/ray_lib.sh), each worker pinned to its own two cores, the head apart.
# usage: bench/ray_nodes.sh VENV [bench/ray_nodes.py's arguments]     (as root)
#   RAY_BENCH_CORES ("0-3 4-5 6-7" by default): the head's cores, then the workers'.
set -euo pipefail
here=$(cd "$(dirname "$0")/../tests/distributed" && pwd)
bench=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/ray_lib.sh"
venv=$(realpath "$1")
shift
read -r -a all <<< "${RAY_BENCH_CORES:-0-3 4-5 6-7}"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for workers in 1 2; do
    work=$(mktemp -d /tmp/roadsim-ray-bench.XXXXXX)
    trap 'ray_stop; rm -rf "$work"' EXIT
    unset node_cores
    node_cores=${all[*]:0:$((workers + 1))}
    ray_nodes=()
    ray_start
    echo "worker cores: ${all[*]:1:$workers}"
    in_node 0 "$venv/bin/python" "$bench/ray_nodes.py" --address "$address" "$@" 2>/dev/null
    echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
    ray_stop
    rm -rf "$work"
    trap - EXIT
    [ "$ray_left" -eq 0 ] || exit 1
done
