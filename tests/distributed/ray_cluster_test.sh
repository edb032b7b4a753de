#!/usr/bin/env bash
# The docs' Ray cluster recipe, run for real: a head and two worker nodes, each a host of its own
# (a network namespace with a veth to a bridge in a fourth one, its own address, its own cores),
# `ray start --head` on one and `ray start --address` on the others. PPO (RLlib) trains from the
# head with its env runners on the workers; Ray's state API must show sampling on both workers,
# the mean return must rise, and the checkpoint must load and drive held-out scenarios. Then a
# Ray Tune sweep runs its trials over the workers and writes one table.
# usage: ray_cluster_test.sh VENV      (as root: it makes network namespaces)
#   VENV holds ray[rllib] and roadsim (scripts/test.sh's rllib step makes it). RAY_TEST_CORES
#   ("0-3 4-5 6-7" by default) pins the head and the two workers to their cores.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
venv=$(realpath "$1")
repo=$(cd "$here/../.." && pwd)
read -r -a cores <<< "${RAY_TEST_CORES:-0-3 4-5 6-7}"

work=$(mktemp -d /tmp/roadsim-ray.XXXXXX)
# Names of this run only: namespaces rs<pid>-head, -w1, -w2 and the switch rs<pid>-sw.
prefix=rs$$
names=(head w1 w2)
subnet=10.77.0
head_ip=$subnet.1
address=$head_ip:6379
resource=roadsim_runner
left=0

in_node() {  # in_node NAME COMMAND...: runs COMMAND on node NAME, on its cores
    local i
    for i in "${!names[@]}"; do [ "${names[$i]}" = "$1" ] && break; done
    shift
    ip netns exec "$prefix-${names[$i]}" env "${ray_env[@]}" taskset -c "${cores[$i]}" "$@"
}

# Every process of a node is one this test started there: ended by id, SIGKILL after a grace
# (Ray's gcs_server outlives SIGTERM for a while), as `ray stop --force` would but without
# touching Ray processes elsewhere on the machine.
stop() {
    local ns pids
    for ns in "${names[@]/#/$prefix-}"; do
        ip netns pids "$ns" >/dev/null 2>&1 || continue
        pids=$(ip netns pids "$ns")
        [ -n "$pids" ] && kill $pids 2>/dev/null
        wait_for "the processes of $ns to end" 10 bash -c "[ -z \"\$(ip netns pids $ns)\" ]" 2>/dev/null || {
            pids=$(ip netns pids "$ns")
            [ -n "$pids" ] && kill -9 $pids 2>/dev/null
            wait_for "the processes of $ns to end after SIGKILL" 30 \
                bash -c "[ -z \"\$(ip netns pids $ns)\" ]" || left=1
        }
    done
    for ns in "${names[@]/#/$prefix-}" "$prefix-sw"; do
        ip netns del "$ns" 2>/dev/null || true
    done
    for i in "${!names[@]}"; do ip link del "$prefix-a$i" 2>/dev/null || true; done
    if [ "$left" -ne 0 ] || ip netns list | grep -q "^$prefix-"; then
        echo "ray cluster: processes or namespaces were left behind" >&2
        left=1
    fi
}
finish() {
    local status=$?
    stop
    [ "$status" -ne 0 ] && [ -d "$work/logs" ] && tail -n 20 "$work"/logs/* >&2 2>/dev/null
    rm -rf "$work"
    [ "$left" -eq 0 ] || exit 1
    exit "$status"
}
trap finish EXIT
mkdir "$work/logs"

# Token authentication as Ray sets it up, with a token of this run's own: nothing is written to
# the home directory, and every node and driver is given the same one.
python3 -c 'import secrets; print(secrets.token_hex(32))' > "$work/auth_token"
ray_env=(RAY_AUTH_MODE=token RAY_AUTH_TOKEN_PATH="$work/auth_token" RAY_USAGE_STATS_ENABLED=0
         PYTHONDONTWRITEBYTECODE=1)

start=$SECONDS
ip netns add "$prefix-sw"
ip -n "$prefix-sw" link add br0 type bridge
ip -n "$prefix-sw" link set br0 up
for i in "${!names[@]}"; do
    ns=$prefix-${names[$i]}
    ip netns add "$ns"
    ip link add "$prefix-a$i" type veth peer name "$prefix-b$i"
    ip link set "$prefix-a$i" netns "$ns"
    ip link set "$prefix-b$i" netns "$prefix-sw"
    ip -n "$ns" link set "$prefix-a$i" name eth0
    ip -n "$ns" addr add "$subnet.$((i + 1))/24" dev eth0
    ip -n "$ns" link set eth0 up
    ip -n "$ns" link set lo up
    ip -n "$prefix-sw" link set "$prefix-b$i" master br0 up
done

# The docs' commands for the head and for each worker.
store=$((100 * 1024 * 1024))
in_node head "$venv/bin/ray" start --head --node-ip-address="$head_ip" --port=6379 \
    --num-cpus=0 --object-store-memory=$store --include-dashboard=true \
    --dashboard-host="$head_ip" --temp-dir="$work/ray-head" --disable-usage-stats \
    > "$work/logs/head.log" 2>&1
for i in 1 2; do
    in_node "${names[$i]}" "$venv/bin/ray" start --address="$address" \
        --node-ip-address="$subnet.$((i + 1))" --num-cpus=2 --resources="{\"$resource\": 1}" \
        --object-store-memory=$store --temp-dir="$work/ray-${names[$i]}" --disable-usage-stats \
        > "$work/logs/${names[$i]}.log" 2>&1
done
wait_for "three Ray nodes" 120 in_node head "$venv/bin/python" "$here/ray_state.py" nodes "$address" 3
in_node head "$venv/bin/python" "$here/ray_state.py" nodes "$address" 3
echo "ray cluster: head and two workers up after $((SECONDS - start)) s"

run_start=$SECONDS
in_node head "$venv/bin/python" "$repo/examples/python/train_rllib.py" --address "$address" \
    --family oncoming --iterations 6 --env-runners 2 --envs-per-runner 16 \
    --runner-resource $resource --out "$work/run" 2> "$work/logs/train.log"
echo "ray cluster: PPO trained in $((SECONDS - run_start)) s"
# Task events reach the state API a little after the tasks end.
wait_for "the env runners' samples in the state API" 60 \
    in_node head "$venv/bin/python" "$here/ray_state.py" sampled "$address" $resource "$work/run/result.json"
in_node head "$venv/bin/python" "$here/ray_state.py" sampled "$address" $resource "$work/run/result.json"
"$venv/bin/python" - "$work/run/result.json" <<'CHECK'
import json, sys
rows = json.load(open(sys.argv[1]))["iterations"]
returns = [r["return"] for r in rows]
first, last = returns[0], sum(returns[-2:]) / 2
print(f"ray cluster: mean return {first:.3f} after the first iteration, {last:.3f} over the last two")
sys.exit(0 if last > first else "the mean return did not rise")
CHECK
echo "ray cluster: the state API showed the env runners after $((SECONDS - run_start)) s"
in_node head "$venv/bin/python" "$repo/examples/python/train_rllib.py" --evaluate "$work/run/checkpoint" \
    --family oncoming --eval-seeds 50
test -s "$work/run/checkpoint/evaluation.json"

sweep_start=$SECONDS
in_node head "$venv/bin/python" "$repo/examples/python/sweep.py" --address "$address" \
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
