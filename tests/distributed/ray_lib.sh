# A Ray cluster on this one machine, each node a host of its own: a network namespace with a
# veth to a bridge in a namespace of its own, its own address and its own cores. Shared by the
# Ray cluster test and the nodes benchmark. Source lib.sh first; set before starting:
#   work        a scratch folder (the nodes' Ray folders and logs go in it)
#   venv        the venv holding ray[rllib] and roadsim
#   node_cores  one taskset core list a node, the head's first ("0-3 4-5 6-7": two workers)
# ray_start makes the namespaces and starts the head (head_ip, address; no CPUs, so that no work
# goes to it unasked) and the workers, each with a CPU a core and one unit of the custom resource
# $resource; ray_stop ends every process
# of the namespaces and deletes them, and sets ray_left=1 if anything was left behind.

ray_prefix=rs$$
ray_subnet=10.77.0
head_ip=$ray_subnet.1
address=$head_ip:6379
resource=roadsim_runner
ray_left=0
ray_nodes=()

# in_node I COMMAND...: runs COMMAND on node I (0 the head), on its cores.
in_node() {
    local i=$1
    shift
    ip netns exec "$ray_prefix-n$i" env "${ray_env[@]}" taskset -c "${node_cores[$i]}" "$@"
}

ray_start() {
    local i cores cpus store=$((100 * 1024 * 1024))
    read -r -a node_cores <<< "$node_cores"
    mkdir -p "$work/logs"
    # Token authentication as Ray sets it up, with a token of this cluster's own: nothing is
    # written to the home directory, and every node and driver is given the same one.
    python3 -c 'import secrets; print(secrets.token_hex(32))' > "$work/auth_token"
    # One OpenMP thread for the driver's learner too (Ray gives its workers one already): with
    # other work on the head's cores, PyTorch's spinning threads made an iteration 50 s, not 1.
    ray_env=(RAY_AUTH_MODE=token RAY_AUTH_TOKEN_PATH="$work/auth_token" RAY_USAGE_STATS_ENABLED=0
             PYTHONDONTWRITEBYTECODE=1 OMP_NUM_THREADS=1)
    ip netns add "$ray_prefix-sw"
    ip -n "$ray_prefix-sw" link add br0 type bridge
    ip -n "$ray_prefix-sw" link set br0 up
    for i in "${!node_cores[@]}"; do
        ray_nodes+=("$ray_prefix-n$i")
        ip netns add "$ray_prefix-n$i"
        ip link add "$ray_prefix-a$i" type veth peer name "$ray_prefix-b$i"
        ip link set "$ray_prefix-a$i" netns "$ray_prefix-n$i"
        ip link set "$ray_prefix-b$i" netns "$ray_prefix-sw"
        ip -n "$ray_prefix-n$i" link set "$ray_prefix-a$i" name eth0
        ip -n "$ray_prefix-n$i" addr add "$ray_subnet.$((i + 1))/24" dev eth0
        ip -n "$ray_prefix-n$i" link set eth0 up
        ip -n "$ray_prefix-n$i" link set lo up
        ip -n "$ray_prefix-sw" link set "$ray_prefix-b$i" master br0 up
    done
    # The docs' commands for the head and for each worker.
    in_node 0 "$venv/bin/ray" start --head --node-ip-address="$head_ip" --port=6379 \
        --num-cpus=0 --object-store-memory=$store --include-dashboard=true \
        --dashboard-host="$head_ip" --temp-dir="$work/ray-n0" --disable-usage-stats \
        > "$work/logs/n0.log" 2>&1
    for ((i = 1; i < ${#node_cores[@]}; i++)); do
        cpus=$(taskset -c "${node_cores[$i]}" env -u OMP_NUM_THREADS nproc)
        in_node "$i" "$venv/bin/ray" start --address="$address" \
            --node-ip-address="$ray_subnet.$((i + 1))" --num-cpus="$cpus" \
            --resources="{\"$resource\": 1}" --object-store-memory=$store \
            --temp-dir="$work/ray-n$i" --disable-usage-stats > "$work/logs/n$i.log" 2>&1
    done
    wait_for "${#node_cores[@]} Ray nodes" 120 \
        in_node 0 "$venv/bin/python" "$here/ray_state.py" nodes "$address" "${#node_cores[@]}"
}

# Every process of a node is one started there: ended by id, SIGKILL after a grace (Ray's
# gcs_server outlives SIGTERM for a while), as `ray stop --force` would but without touching
# Ray processes elsewhere on the machine.
ray_stop() {
    local ns i
    ray_killed=($(ray_pids))
    [ ${#ray_killed[@]} -eq 0 ] || kill "${ray_killed[@]}" 2>/dev/null || true
    wait_for "the nodes' processes to end" 10 ray_ended 2>/dev/null || {
        ray_killed+=($(ray_pids))
        [ -z "$(ray_pids)" ] || kill -9 $(ray_pids) 2>/dev/null || true
        wait_for "the nodes' processes to end after SIGKILL" 30 ray_ended || ray_left=1
    }
    # Gone from the namespaces, a process may still wait as a zombie to be reaped.
    wait_for "the nodes' processes to be reaped" 30 ray_reaped || ray_left=1
    for ns in "${ray_nodes[@]}" "$ray_prefix-sw"; do
        ip netns del "$ns" 2>/dev/null || true
    done
    for i in "${!ray_nodes[@]}"; do ip link del "$ray_prefix-a$i" 2>/dev/null || true; done
    if [ "$ray_left" -ne 0 ] || ip netns list | grep -q "^$ray_prefix-"; then
        echo "ray cluster: processes or namespaces were left behind" >&2
        ray_left=1
    fi
}

# The processes of every node.
ray_pids() {
    local ns
    for ns in "${ray_nodes[@]}"; do ip netns pids "$ns" 2>/dev/null || true; done
}
ray_ended() { [ -z "$(ray_pids)" ]; }
ray_reaped() {
    local pid
    for pid in "${ray_killed[@]}"; do [ ! -e "/proc/$pid" ] || return 1; done
}
