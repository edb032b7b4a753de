#!/usr/bin/env bash
# The Slurm batch script of the docs' Ray page (examples/python/slurm_sweep.sh), run for real on
# a one-node cluster: munged, slurmctld and slurmd as tests/distributed/slurm_test.sh starts
# them, but inside a network namespace of their own, so that Ray's head (on the node's address,
# 127.0.0.1 there) has every port to itself and everything the job started ends with the
# namespace's processes. The sweep must write its table with every trial finished.
# usage: ray_slurm_test.sh VENV      (as root: slurmd runs jobs as their users)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
venv=$(realpath "$1")
repo=$(cd "$here/../.." && pwd)
cores=${RAY_SLURM_CORES:-4-7}

work=$(mktemp -d /tmp/roadsim-ray-slurm.XXXXXX)
ns=rs$$-slurm
export SLURM_CONF=$work/slurm.conf
left=0
# nsenter, not `ip netns exec`: the latter mounts a sysfs of its own, without the cgroup file
# system that slurmd reads.
in_ns() { nsenter --net="/run/netns/$ns" taskset -c "$cores" "$@"; }
ended() { [ -z "$(ip netns pids "$ns" 2>/dev/null)" ]; }
killed=()
reaped() {
    local pid
    for pid in "${killed[@]}"; do [ ! -e "/proc/$pid" ] || return 1; done
}
finish() {
    local status=$?
    if ip netns pids "$ns" >/dev/null 2>&1; then
        killed=($(ip netns pids "$ns"))
        [ ${#killed[@]} -eq 0 ] || kill "${killed[@]}" 2>/dev/null || true
        wait_for "the cluster's processes to end" 10 ended 2>/dev/null || {
            killed+=($(ip netns pids "$ns"))
            [ -z "$(ip netns pids "$ns")" ] || kill -9 $(ip netns pids "$ns") 2>/dev/null || true
            wait_for "the cluster's processes to end after SIGKILL" 30 ended || left=1
        }
        # Gone from the namespace, a process may still wait as a zombie to be reaped.
        wait_for "the cluster's processes to be reaped" 30 reaped || left=1
        ip netns del "$ns" || left=1
    fi
    [ "$status" -eq 0 ] || tail -n 30 "$work"/*.log "$work"/job/*.log >&2 2>/dev/null || true
    rm -rf "$work"
    [ "$left" -eq 0 ] || { echo "ray slurm: processes or the namespace were left behind" >&2; exit 1; }
    exit "$status"
}
trap finish EXIT
mkdir "$work/munge" "$work/state" "$work/spool" "$work/job"
chmod 700 "$work/munge"
ip netns add "$ns"
ip -n "$ns" link set lo up
# An address beside the loopback one: Slurm resolves names with AI_ADDRCONFIG, which finds
# nothing on a host that has only a loopback interface. A veth pair with both ends inside reaches
# nothing outside.
ip -n "$ns" link add eth0 type veth peer name eth1
ip -n "$ns" addr add 10.78.0.1/24 dev eth0
ip -n "$ns" link set eth0 up
ip -n "$ns" link set eth1 up

start=$SECONDS
dd if=/dev/urandom of="$work/munge/key" bs=1024 count=1 status=none
chmod 600 "$work/munge/key"
in_ns munged --force --socket="$work/munge/socket" --key-file="$work/munge/key" \
    --log-file="$work/munge/log" --pid-file="$work/munge/pid" --seed-file="$work/munge/seed"
wait_for "munged" 30 bash -c "munge -n -S '$work/munge/socket' | unmunge -S '$work/munge/socket'"

cpus=$(taskset -c "$cores" nproc)
slurm_conf "$work" 6817 6818 "$cpus" > "$work/slurm.conf"
in_ns slurmctld
in_ns slurmd -N node1
wait_for "node1 to be idle" 60 bash -c "[ \"\$(nsenter --net=/run/netns/$ns sinfo -h -n node1 -o %T)\" = idle ]"
echo "ray slurm: munged, slurmctld and slurmd ready after $((SECONDS - start)) s"

run_start=$SECONDS
(cd "$work/job" && in_ns env ROADSIM_REPO="$repo" VENV="$venv" RAY_USAGE_STATS_ENABLED=0 \
    PYTHONDONTWRITEBYTECODE=1 RAY_TMPDIR="$work/ray" \
    timeout 600 sbatch --wait --quiet --nodes=1 --cpus-per-task="$cpus" \
    "$repo/examples/python/slurm_sweep.sh" --families creep oncoming --seeds 1 2 --lr 0.0003 0.001 \
    --iterations 2)
grep -v '^20\|^\[20\|^(' "$work"/job/sweep-*.log | grep '^|' || true
"$venv/bin/python" - "$work/job/sweep/results.csv" <<'CHECK'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
print(f"ray slurm: {len(rows)} trials, {sum(r['status'] == 'TERMINATED' for r in rows)} finished")
if len(rows) != 8 or any(r["status"] != "TERMINATED" for r in rows):
    sys.exit("the Slurm sweep did not finish its 8 trials")
CHECK
echo "ray slurm: the job ran in $((SECONDS - run_start)) s"
